// Hit rectangles in stage-normalised coordinates (0..1, y down) for the
// native click-through: a box from projected corners, and the LED clock's.

import { clamp } from './maths.js';

// Hit rectangles

const r4 = (v) => Math.round(v * 10000) / 10000;
// One rectangle from projected corners (NDC x, y pairs), padded by 0.015 and
// clamped to the stage; null when empty.
function hitRectFromNdc(corners, pad = 0.015) {
  let x0 = 1; let y0 = 1; let x1 = 0; let y1 = 0;
  for (const c of corners) {
    const nx = (c.x + 1) / 2; const ny = (1 - c.y) / 2;
    if (nx < x0) x0 = nx; if (nx > x1) x1 = nx;
    if (ny < y0) y0 = ny; if (ny > y1) y1 = ny;
  }
  x0 = clamp(x0 - pad, 0, 1); y0 = clamp(y0 - pad, 0, 1);
  x1 = clamp(x1 + pad, 0, 1); y1 = clamp(y1 + pad, 0, 1);
  if (!(x1 > x0 && y1 > y0)) return null;
  return { x: r4(x0), y: r4(y0), w: r4(x1 - x0), h: r4(y1 - y0) };
}

// The LED clock's rectangle: its on-screen box relative to the stage, as
// drawn (pad 0) or grown by `pad` of the stage on every side.
function clockHitRect(clock, stage, pad = 0) {
  if (!stage || !(stage.width > 0) || !(stage.height > 0) || !(clock.width > 0)) return null;
  if (pad) {
    const x0 = clamp((clock.left - stage.left) / stage.width - pad, 0, 1);
    const y0 = clamp((clock.top - stage.top) / stage.height - pad, 0, 1);
    const x1 = clamp((clock.left + clock.width - stage.left) / stage.width + pad, 0, 1);
    const y1 = clamp((clock.top + clock.height - stage.top) / stage.height + pad, 0, 1);
    if (!(x1 > x0 && y1 > y0) || !(clock.height > 0)) return null;
    return { x: r4(x0), y: r4(y0), w: r4(x1 - x0), h: r4(y1 - y0) };
  }
  return {
    x: r4(clamp((clock.left - stage.left) / stage.width, 0, 1)),
    y: r4(clamp((clock.top - stage.top) / stage.height, 0, 1)),
    w: r4(clamp(clock.width / stage.width, 0, 1)),
    h: r4(clamp(clock.height / stage.height, 0, 1)),
  };
}

export { hitRectFromNdc, clockHitRect };
