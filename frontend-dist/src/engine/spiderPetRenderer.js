// The ink spider at its desk: a round black spider perched behind a
// pet-facing 60 % keyboard, typing with its four front legs, with a mini
// spider in the mouse's place and a corner web it weaves on a 2D canvas
// behind the WebGL scene while the user rests.
//
// The first part of this module is plain maths (tables, leg choice, strike
// curve, web weaving, trail, hit boxes) exported for tests; the
// `SpiderPetRenderer` class wires it to three.js (the global THREE).
//
// Conventions: x to the viewer's right, y up, z toward the camera, desk top
// y = 0. The keyboard faces the spider, so the space row lies next to it and
// Esc sits at the viewer's right. Materials are unlit; outlines are back-face
// shells; nothing is created per frame.

import {
  HEADPHONE_COLORS, NUMPAD_GAP_U, NUMPAD_WIDTH_U, NUMPAD_TOTAL_U, PAW_TIMING, DEFAULT_CONFIG, getSkinById,
  resolveDeskTheme,
} from './liquidCatConfig.js';
import { computeVirtualDepthGaze } from './gazeMath.js';
import { DeskPetRenderer } from './deskPet/deskPetRenderer.js';
import { headwearWorn } from './deskPet/accessories.js';
import { canvasBoxPx, hostStageSize } from './deskPet/canvas.js';
import { hexToRgb01, rgb01ToHex } from './deskPet/colours.js';
import { uploadIfChanged, dynamicMesh, mergedPartsMesh, placeMergedParts } from './deskPet/geometry.js';
import { hitRectFromNdc } from './deskPet/hitRects.js';
import { KeyCaps, ROWS_3D, buildKeyLayout } from './deskPet/keyboard.js';
import { flatMat, backMat } from './deskPet/materials.js';
import { clamp, mix, ease, easeOutCubic, easeInOutCubic } from './deskPet/maths.js';

export { clamp, mix, easeOutCubic, easeInOutCubic };

// ---------------------------------------------------------------------------
// Tables

// Same 60 keys, widths and labels as the cat's keyboard.
export const SPIDER_ROWS_3D = ROWS_3D;

export const SPIDER_KB = Object.freeze({ unit: 0.185, z0: 0.96 });
export const SPIDER_KEY_TOP = 0.205;
export const SPIDER_DESK_DX = 0.32;
const KEY_Y = 0.15;
const KEY_TRAVEL = 0.05;
const BLOCK_W = 15 * SPIDER_KB.unit;
const KB_HALF_W = (BLOCK_W + 0.22) / 2;
const KB_HALF_W98 = (NUMPAD_TOTAL_U * SPIDER_KB.unit + 0.22) / 2;
// How far the wide base's centre lies from the 60 % block's centre.
export const WIDE_BASE_SHIFT = -(NUMPAD_GAP_U + NUMPAD_WIDTH_U) / 2 * SPIDER_KB.unit;

const legRow = (id, side, slot, role, homeNx, sx, sy, sz, outX, outZ) =>
  Object.freeze({ id, side, slot, role, homeNx, sx, sy, sz, outX, outZ, sign: side === 'L' ? -1 : 1 });
export const LEG_SPECS = Object.freeze([
  legRow('L0', 'L', 0, 'type', 0.18, -0.40, -0.07, 0.25, -0.78, 0.35),
  legRow('L1', 'L', 1, 'type', 0.38, -0.46, -0.05, 0.10, -0.95, 0.12),
  legRow('L2', 'L', 2, 'support', 0.08, -0.46, -0.04, -0.08, -0.96, -0.15),
  legRow('L3', 'L', 3, 'support', 0.16, -0.38, -0.02, -0.22, -0.82, -0.38),
  legRow('R0', 'R', 0, 'type', 0.82, 0.40, -0.07, 0.25, 0.78, 0.35),
  legRow('R1', 'R', 1, 'type', 0.62, 0.46, -0.05, 0.10, 0.95, 0.12),
  legRow('R2', 'R', 2, 'support', 0.92, 0.46, -0.04, -0.08, 0.96, -0.15),
  legRow('R3', 'R', 3, 'support', 0.84, 0.38, -0.02, -0.22, 0.82, -0.38),
]);

export const LEG_TIMING = Object.freeze({ RISE_MS: 28, FALL_MS: 44, STRIKE_MS: 72, DWELL_MS: 115, RETRACT_MS: 185 });
const DWELL_END_MS = LEG_TIMING.STRIKE_MS + LEG_TIMING.DWELL_MS; // 187
const STRIKE_END_MS = DWELL_END_MS + LEG_TIMING.RETRACT_MS; // 372

const DEG = Math.PI / 180;
export const WEB_SPOKE_ANGLES = Object.freeze([96, 115.5, 135, 154.5, 174].map((d) => d * DEG));
export const WEB_RING_FRACS = Object.freeze([0.25, 0.48, 0.72, 0.95]);
export const WEB_WEAVE_SEC = 4.5;
export const WEB_POKE_LIFE_MS = 850;
export const WEB_INSPECT_MS = 440;
export const MINI_TRAIL_LIFE_MS = 1850;
export const MINI_TRAIL_MIN_STEP = 0.012;
export const MINI_TRAIL_MAX_PTS = 64;
const MINI_Z = 1.34;

// ---------------------------------------------------------------------------
// Keyboard

// Key records in build order (60 main keys, then the 17 numpad keys) for a
// keyboard centred at `centreX`: `nx` is the column across the 60 % block
// (0 at its viewer-left edge), `row` the visual row (0 next to the spider).
export function buildSpiderKeyLayout(centreX = SPIDER_DESK_DX) {
  const { unit, z0 } = SPIDER_KB;
  return buildKeyLayout(unit, z0).map((k) => ({
    ...k,
    x: centreX + k.ox,
    nx: 0.5 + k.ox / (15 * unit),
    row: Math.round((k.z - z0) / unit - 0.5 + 1e-9),
  }));
}

// Keyboard centre, wide-base centre and mini-spider home for the numeric
// block and the handedness.
export function spiderDeskLayout(showNumpad, leftHanded) {
  const dir = leftHanded ? -1 : 1;
  const kbC = showNumpad ? (dir > 0 ? 0.56 : 0.04) : SPIDER_DESK_DX * dir;
  return {
    dir,
    kbC,
    base98X: showNumpad ? kbC + WIDE_BASE_SHIFT : null,
    baseX: showNumpad ? kbC + WIDE_BASE_SHIFT : kbC,
    baseHalfW: showNumpad ? KB_HALF_W98 : KB_HALF_W,
    miniHomeX: showNumpad ? (dir > 0 ? -2.14 : 1.94) : -1.76 * dir,
  };
}

// ---------------------------------------------------------------------------
// Legs

export function createLegStates() {
  return LEG_SPECS.map((s) => ({ ...s, tapAt: -1e9, held: false, code: null, targetNx: s.homeNx, targetRow: 1 }));
}

// The typing leg for a key at column nx: the viewer-left pair for the left
// half, scored by distance from home, busy-ness and how recently it struck.
export function chooseFrontLeg(legStates, nx, t) {
  const side = nx < 0.5 ? 'L' : 'R';
  let best = null; let bestScore = Infinity;
  for (const leg of legStates) {
    if (leg.side !== side || leg.role !== 'type') continue;
    const since = t - leg.tapAt;
    const busy = leg.held ? 1.5 : (since < DWELL_END_MS ? 0.9 : 0);
    const recent = since < 300 ? (1 - since / 300) * 0.28 : 0;
    const score = Math.abs(leg.homeNx - nx) + busy + recent;
    if (score < bestScore) { bestScore = score; best = leg; }
  }
  return best;
}

// Key-to-leg bookkeeping for one frame. `st` holds legStates, legByCode and
// _prevDownCodes; `down` is the machine's held-key map; `targetOf(code)`
// gives {nx, row, key} for a new key. Releases first (a leg stays held while
// any of its keys is), then one strike per newly held code. Answers whether a
// strike started, and sets _lastStruckNx / _lastStruckRow.
export function syncLegKeys(st, down, now, targetOf) {
  const prev = st._prevDownCodes;
  for (const code of prev) {
    if (down && down.has(code)) continue;
    prev.delete(code);
    const leg = st.legByCode.get(code);
    st.legByCode.delete(code);
    if (leg) {
      let still = false;
      for (const l of st.legByCode.values()) if (l === leg) { still = true; break; }
      if (!still) leg.held = false;
    }
  }
  if (!down) return false;
  let struck = false;
  for (const code of down.keys()) {
    if (prev.has(code)) continue;
    prev.add(code);
    const { nx, row, key } = targetOf(code);
    const leg = chooseFrontLeg(st.legStates, nx, now);
    leg.tapAt = now; leg.held = true; leg.code = key ? key.code : null; leg.targetNx = nx; leg.targetRow = row;
    st.legByCode.set(code, leg);
    st._lastStruckNx = nx; st._lastStruckRow = row;
    struck = true;
  }
  return struck;
}

// Foot goal of a typing leg during a strike: {x, y, z, knee} written into out,
// or null when the strike is over (not held and 372 ms past).
export function strikeFoot(since, held, rest, target, out = {}) {
  if (!held && since >= STRIKE_END_MS) return null;
  const { RISE_MS, STRIKE_MS } = LEG_TIMING;
  const toward = (f) => { out.x = mix(rest.x, target.x, f); out.z = mix(rest.z, target.z, f); };
  const down = SPIDER_KEY_TOP - 0.03;
  if (since < RISE_MS) {
    const e = easeOutCubic(since / RISE_MS);
    toward(0.85 * e); out.y = mix(0.44, 0.74, e); out.knee = mix(0.34, 0.52, e);
  } else if (since < STRIKE_MS) {
    const q = ((since - RISE_MS) / LEG_TIMING.FALL_MS) ** 2;
    toward(0.85 + 0.15 * q); out.y = mix(0.74, down, q); out.knee = mix(0.52, 0.38, q);
  } else if (held || since < DWELL_END_MS) {
    toward(1); out.y = down; out.knee = 0.38;
  } else {
    const r = easeInOutCubic((since - DWELL_END_MS) / LEG_TIMING.RETRACT_MS);
    toward(1 - r); out.y = mix(down, 0.44, r) + 0.14 * Math.sin(Math.PI * r); out.knee = mix(0.38, 0.34, r);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Corner web

export function webRadiusPx(w, h) { return Math.min(0.38 * w, 0.56 * h); }

// Weaving progress and fade for one render step (mutates st).
export function stepWebProgress(st, isBreak, dt) {
  if (isBreak) {
    st.webFade = Math.min(1, st.webFade + 4.5 * dt);
    st.weaveProgress = Math.min(1, st.weaveProgress + dt / (st.webFastFinish ? 0.35 : WEB_WEAVE_SEC));
    if (st.weaveProgress >= 1) st.webFastFinish = false;
    return false;
  }
  st.webFade = Math.max(0, st.webFade - 3.2 * dt);
  return st.webFade <= 0.01;
}

export function quadPoint(x0, y0, cx, cy, x1, y1, t, out = {}) {
  const a = (1 - t) * (1 - t); const b = 2 * (1 - t) * t; const c = t * t;
  out.x = a * x0 + b * cx + c * x1;
  out.y = a * y0 + b * cy + c * y1;
  return out;
}

// Ring arc `step` (0..15): its ring, the spoke slot it starts at, and whether
// it is laid from the last spoke back toward the first.
export function ringArc(step) {
  const ring = Math.floor(step / 4);
  const local = step % 4;
  const back = ring % 2 === 1;
  return { ring, slot: back ? 3 - local : local, back };
}

// The arc of ring `ring` between spokes slot and slot + 1 for origin (ox, oy)
// and radius R: {x0, y0, cx, cy, x1, y1}, sagging toward the hub.
export function ringArcPoints(ring, slot, ox, oy, R, out = {}) {
  const r = WEB_RING_FRACS[ring] * R;
  const a0 = WEB_SPOKE_ANGLES[slot]; const a1 = WEB_SPOKE_ANGLES[slot + 1];
  const am = (a0 + a1) / 2;
  out.x0 = ox + Math.cos(a0) * r; out.y0 = oy + Math.sin(a0) * r;
  out.x1 = ox + Math.cos(a1) * r; out.y1 = oy + Math.sin(a1) * r;
  out.cx = ox + Math.cos(am) * 0.875 * r; out.cy = oy + Math.sin(am) * 0.875 * r;
  return out;
}

// Where the weaving spider is at progress p (below 0.995) on a w x h stage:
// {x, y, crawling, phase}. `rest` is the resting point.
export function weaveSpiderPixel(p, w, h, R, rest, out = {}) {
  const ox = w - 2; const oy = 2;
  const spokeAt = (k, d) => { out.x = ox + Math.cos(WEB_SPOKE_ANGLES[k]) * d; out.y = oy + Math.sin(WEB_SPOKE_ANGLES[k]) * d; };
  out.crawling = true;
  if (p < 0.10) {
    const e = easeInOutCubic(p / 0.10);
    out.x = mix(0.56 * w, ox - 0.14 * R, e); out.y = mix(0.54 * h, oy + 0.14 * R, e);
    out.phase = 'approach';
  } else if (p < 0.44) {
    const sp = (p - 0.10) / 0.34;
    const k = Math.min(4, Math.floor(5 * sp));
    const l = 5 * sp - k;
    const e = l < 0.58 ? easeOutCubic(l / 0.58) : 1 - easeInOutCubic((l - 0.58) / 0.42);
    spokeAt(k, mix(0.12 * R, 0.96 * R, e));
    out.phase = 'spokes';
  } else if (p < 0.90) {
    const rp = (p - 0.44) / 0.46;
    const step = Math.min(15, Math.floor(16 * rp));
    const u = 16 * rp - step;
    const { ring, slot, back } = ringArc(step);
    const a = ringArcPoints(ring, slot, ox, oy, R, out._arc || (out._arc = {}));
    quadPoint(a.x0, a.y0, a.cx, a.cy, a.x1, a.y1, back ? 1 - u : u, out);
    out.phase = 'rings';
  } else {
    const st = easeInOutCubic((p - 0.90) / 0.095);
    spokeAt(0, 0.95 * R);
    out.x = mix(out.x, rest.x, st); out.y = mix(out.y, rest.y, st);
    out.crawling = st < 0.72;
    out.phase = 'settle';
  }
  return out;
}

// Displacement {vx, vy} in px of web point (x, y) by the live plucks.
export function evalWebVibration(pokes, x, y, ox, oy, R, now, reduceMotion, out = {}) {
  out.vx = 0; out.vy = 0;
  if (reduceMotion || !pokes || pokes.length === 0) return out;
  const s2 = Math.max(1, (0.36 * R) ** 2);
  for (const p of pokes) {
    const a = now - p.at;
    if (a < 0 || a > WEB_POKE_LIFE_MS) continue;
    const px = ox + Math.cos(p.ang) * p.rFrac * R; const py = oy + Math.sin(p.ang) * p.rFrac * R;
    const prox = Math.exp(-((x - px) ** 2 + (y - py) ** 2) / s2);
    if (prox < 0.02) continue;
    const amp = Math.sin(0.038 * a) * Math.exp(-a / 240) * 5.2 * prox;
    out.vx += -Math.sin(p.ang) * amp;
    out.vy += Math.cos(p.ang) * amp;
  }
  return out;
}

// Whether stage point (lx, ly) lies on the web's fan (radius + 22 px, the
// outer spokes widened by 0.18 rad).
export function webFanHit(lx, ly, w, radiusPx) {
  const ox = w - 2; const oy = 2;
  if (Math.hypot(lx - ox, ly - oy) > radiusPx + 22) return false;
  const a = Math.atan2(ly - oy, lx - ox);
  return a >= WEB_SPOKE_ANGLES[0] - 0.18 && a <= WEB_SPOKE_ANGLES[4] + 0.18;
}

// The resting spot a pluck at stage point (lx, ly) asks for.
export function webPluckPolar(lx, ly, w, radiusPx) {
  const ox = w - 2; const oy = 2;
  const R = Math.max(40, radiusPx);
  return {
    ang: clamp(Math.atan2(ly - oy, lx - ox), WEB_SPOKE_ANGLES[0] + 0.05, WEB_SPOKE_ANGLES[4] - 0.05),
    rFrac: clamp(Math.hypot(lx - ox, ly - oy) / R, 0.20, 0.90),
  };
}

// The web's corner rectangle of the hit rectangles, or null.
export function webHitRect(webFade, radiusPx, w, h) {
  if (!(webFade > 0.15) || !(w > 0) || !(h > 0)) return null;
  const r4 = (v) => Math.round(v * 10000) / 10000;
  const rw = clamp(radiusPx / w, 0.12, 0.45); const rh = clamp(radiusPx / h, 0.12, 0.6);
  return { x: r4(1 - rw), y: 0, w: r4(rw), h: r4(rh) };
}

// ---------------------------------------------------------------------------
// Mini spider

// Appends a trail point when the trail is empty or the last point is far
// enough away; keeps at most MINI_TRAIL_MAX_PTS.
export function pushTrailPoint(trail, x, z, now) {
  const last = trail[trail.length - 1];
  if (last && Math.hypot(x - last.x, z - last.z) < MINI_TRAIL_MIN_STEP) return false;
  trail.push({ x, z, at: now });
  while (trail.length > MINI_TRAIL_MAX_PTS) trail.shift();
  return true;
}

export function pruneTrail(trail, now) {
  while (trail.length && now - trail[0].at >= MINI_TRAIL_LIFE_MS) trail.shift();
}

// Goal of the mini spider, kept beside the keyboard on its own side.
export function miniSpiderGoal(lay, showNumpad, { isBreak, pointer, wigX = 0, wigY = 0 }) {
  let gx; let gz;
  if (isBreak) { gx = lay.miniHomeX; gz = MINI_Z; }
  else if (pointer) { gx = lay.miniHomeX - 1.15 * pointer.x; gz = MINI_Z - 1.12 * pointer.y; }
  else { gx = lay.miniHomeX + 2.8 * wigX; gz = MINI_Z + 2.8 * wigY; }
  const edge = lay.baseX + (lay.dir > 0 ? -1 : 1) * (lay.baseHalfW + 0.30);
  if (lay.dir > 0) gx = clamp(gx, showNumpad ? -2.62 : -2.38, edge);
  else gx = clamp(gx, edge, showNumpad ? 2.48 : 2.38);
  return { x: gx, z: clamp(gz, 0.66, 1.94) };
}

// ---------------------------------------------------------------------------
// Headwear colours

// The headwear colours for a preset id or "#rrggbb"; null when invalid.
export function spiderHeadwearColors(color) {
  if (typeof color !== 'string' || !color) return null;
  const preset = HEADPHONE_COLORS.find((c) => c.id === color);
  const hex = preset ? preset.hex : color.trim();
  const c = hexToRgb01(hex);
  if (!c) return null;
  const main = rgb01ToHex(c);
  const L = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  if (L < 0.16) return { hex: main, main, rim: '#ded8cb', cushion: '#3a3834', accent: '#d8d2c5' };
  return {
    hex: main, main, rim: rgb01ToHex(c.map((v) => v * 0.58)), cushion: rgb01ToHex(c.map((v) => v * 0.44)),
    accent: rgb01ToHex(c.map((v) => v + (1 - v) * 0.55)),
  };
}

// ---------------------------------------------------------------------------
// Hit rectangles, chips, idle gate

// The fixed boxes of the hit rectangles: [{c: [x, y, z], h: [hx, hy, hz]}].
export function spiderHitBoxes(lay, showNumpad, spiderPos, mini) {
  const zMid = SPIDER_KB.z0 + 2.5 * SPIDER_KB.unit;
  return [
    { c: [lay.baseX, 0.14, zMid], h: [showNumpad ? KB_HALF_W98 + 0.18 : 1.65, 0.22, 0.72] },
    { c: [spiderPos.x, spiderPos.y, spiderPos.z], h: [0.72, 0.52, 0.52] },
    { c: [mini.x, 0.16, mini.z], h: [0.28, 0.22, 0.28] },
  ];
}

// Rectangle of projected box corners (NDC), unpadded; null when thinner than
// 1 % of the stage either way.
export function boxHitRect(corners) {
  const r = hitRectFromNdc(corners, 0);
  return r && r.w > 0.01 && r.h > 0.01 ? r : null;
}

// A chip's look at `now`: out >= 1 means remove it. A tap's chip has its fade
// start in the future, so `out` is negative until then and it rises from
// below its anchor.
export function spiderChipVisual(chip, now, timing = PAW_TIMING) {
  const out = chip.gone ? (now - chip.gone) / timing.CHIP_FADE_OUT_MS : 0;
  const fadeIn = Math.min(1, (now - chip.born) / timing.CHIP_FADE_IN_MS);
  return { out, lift: 10 * out, opacity: fadeIn * (1 - out) };
}

// Grows the rectangle r {x0, y0, x1, y1} (NDC) by the points xyz a[from..to)
// through the matrix elements e (world or model to clip space).
export function growNdcRect(r, e, a, from, to) {
  for (let i = from; i < to; i += 3) {
    const x = a[i]; const y = a[i + 1]; const z = a[i + 2];
    const iw = 1 / (e[3] * x + e[7] * y + e[11] * z + e[15]);
    const nx = (e[0] * x + e[4] * y + e[8] * z + e[12]) * iw; const ny = (e[1] * x + e[5] * y + e[9] * z + e[13]) * iw;
    if (nx < r.x0) r.x0 = nx;
    if (nx > r.x1) r.x1 = nx;
    if (ny < r.y0) r.y0 = ny;
    if (ny > r.y1) r.y1 = ny;
  }
  return r;
}

// Whether a drawn rectangle {x0, y0, x1, y1} (stage px), grown by `pad` px,
// lies inside the canvas box {x, y, w, h} of a w x h stage. A box side on the
// stage's edge holds anything beyond it: the stage cuts it off either way.
export function rectInBox(r, box, w, h, pad = 2) {
  if (!(r.x1 >= r.x0) || !(r.y1 >= r.y0)) return true;
  return (box.x <= 0 || r.x0 - pad >= box.x) && (box.y <= 0 || r.y0 - pad >= box.y)
    && (box.x + box.w >= w || r.x1 + pad <= box.x + box.w) && (box.y + box.h >= h || r.y1 + pad <= box.y + box.h);
}

// Whether a frame may be skipped by the half-rate idle gate.
export function spiderIdleCalm(s) {
  const e = 0.004;
  return !!(s.calm && !s.pet && !s.isDragging && s.dragBlend < e && Math.abs(s.dragSwing) < e
    && Math.abs(s.dragBounce) < e && Math.abs(s.petSpringPos) < e && Math.abs(s.petSpringVel) < 0.01
    && !s.chips && !s.hearts && !s.trail && !s.pokes);
}

// ---------------------------------------------------------------------------
// Springs

// The drag spring (the base's, with the spider's numbers): the lift blends
// in a little slower than the cat's, the swing and bounce are wider and
// stiffer, and the blend is eased by easeInOutCubic; the desk is gone at a
// drag blend of 0.72.
export const SPIDER_DRAG_SPRING = Object.freeze({
  blendUp: 13, blendDown: 11, swingGain: 0.24, swingMax: 0.58, swingK: 135, swingC: 10.5, swingClamp: 0.78,
  stretchGain: 0.09, stretchMin: -0.18, stretchMax: 0.28, stretchK: 12, bounceK: 210, bounceC: 14, bounceClamp: 0.35,
  shake: null, tail: null, cubic: true, hideEnd: 0.72,
});
// The petting spring: a pat presses the body down a little deeper than the cat's.
export const SPIDER_PET_SPRING = Object.freeze({ release: 6.8, target: -0.145, k: 190, c: 13.5, min: -0.34, max: 0.28 });

// ---------------------------------------------------------------------------
// The renderer

const INK = '#111111';
const inkRgba = (a) => `rgba(26, 25, 24, ${clamp(a, 0, 1).toFixed(3)})`;

// The base's hooks carry the spider: `_initPet` adds the web canvas under
// the WebGL canvas and sets the spider's camera, materials and state;
// `_buildDeskGear` is its own keyboard (no mouse: the mini spider stands in);
// `_buildPet` the spider, its threads and the mini spider. The frame is the
// base's (machine step, half-rate gate, springs, drawn frame, overlays) with
// the spider's own steps, gate, keys, chips and hit shapes, and the tables
// after the class (springs, tap, skin, view, desk, canvas boxes).
export class SpiderPetRenderer extends DeskPetRenderer {
  _initPet() {
    this.webCanvas = document.createElement('canvas');
    this.webCanvas.className = 'spider-web-canvas';
    this.webCtx = this.webCanvas.getContext('2d');
    this.host.insertBefore(this.webCanvas, this.canvas);

    this.CAM.set(0, 4.95, 10.35);
    this.LOOK.set(0, 1.15, 0.45);
    this.camera.position.copy(this.CAM);
    this.camera.lookAt(this.LOOK);
    this._v = Array.from({ length: 8 }, () => new THREE.Vector3());
    this._tip = new THREE.Vector3();
    this._knee = new THREE.Vector3();
    this._out = new THREE.Vector3();
    this._crown = new THREE.Vector3();
    this._yAxis = new THREE.Vector3(0, 1, 0);
    this._corners = Array.from({ length: 8 }, () => new THREE.Vector3());
    this._strike = { x: 0, y: 0, z: 0, knee: 0 };
    this._weave = {};
    this._vib = { vx: 0, vy: 0 };
    this._arc = {};
    this._qp = {};
    this._gazeInvalid = { valid: false, dirX: 0, dirY: 0 };
    this._initMaterials();
    this._initState();
  }

  _buildPet() {
    this._buildBigSpider3D();
    this._buildSleepSilk3D();
    this._buildMiniSpider3D();
  }

  // Its own keyboard and no mouse: the mini spider stands in the mouse's
  // place, so the mouse's home is the mini spider's (`_deskLayout`).
  _buildDeskGear() {
    this._buildKeyboard3D();
    this.mouseGroup = null;
    this._mouseHome = { x: this.layout.miniHomeX, z: MINI_Z };
  }

  _initMaterials() {
    const off = (n, extra = {}) => ({ side: THREE.DoubleSide, polygonOffset: true, polygonOffsetFactor: -n, polygonOffsetUnits: -n, ...extra });
    this.M = {
      ink: flatMat(INK),
      halo: backMat('#6d6b65', { depthWrite: false }),
      eyeWhite: flatMat('#ffffff', off(4)),
      pupil: flatMat('#111111', off(8)),
      shutWhite: flatMat('#ffffff', off(8)),
      shutInk: flatMat('#111111', off(12)),
      blush: flatMat('#f08f9c', off(4)),
      hpMain: flatMat(DEFAULT_CONFIG.headphoneColor),
      hpRim: backMat('#3d634d'),
      hpCushion: flatMat('#314e3d'),
      hpAccent: flatMat('#e4efe8'),
      hpMetal: flatMat('#8e8b84'),
      sleepSilk: flatMat('#1e1d1b', { transparent: true, opacity: 0.88 }),
      shadow: flatMat('#e8e0cf', { transparent: true, opacity: 0.52, depthWrite: false }),
      hit: flatMat('#000000', { colorWrite: false, depthWrite: false }),
      dragSilkRim: flatMat('#5a5650', { transparent: true, opacity: 0.56 }),
      dragSilk: flatMat('#ffffff', { transparent: true, opacity: 0.96 }),
      lens: flatMat('#fffdf8', { transparent: true, opacity: 0.15, side: THREE.DoubleSide, depthWrite: false }),
      gleam: flatMat('#ffffff', { transparent: true, opacity: 0.46, side: THREE.DoubleSide, depthWrite: false }),
    };
  }

  _initState() {
    Object.assign(this, {
      KB: SPIDER_KB, KEY_TOP: SPIDER_KEY_TOP, DESK_DX: SPIDER_DESK_DX, DESK_DIR: this.config.leftHandedMouse ? -1 : 1,
      _prevDownCodes: new Set(), _legKeys: new Set(), _keyPress: 0, _keyFade: 0,
      _jolt: { y: 0, z: 0, rotX: 0, rotZ: 0 },
      legStates: createLegStates(), legByCode: new Map(),
      _squash: 0, sleepBlend: 0, breakBlend: 0, dragSpin: 0, dragSpinVel: 0,
      weaveProgress: 0, webFade: 0, webFastFinish: false,
      bodyShiftX: 0, turn: 0, nod: 0, gazeX: 0, gazeY: 0, miniGazeX: 0, miniGazeY: 0,
      spiderScale: 1, spiderRotX: 0.14, spiderRotY: 0, spiderRotZ: -0.04,
      _lastStruckNx: 0.5, _lastStruckRow: 2,
      _webRadiusPx: 150, webTargetPolar: { ang: WEB_SPOKE_ANGLES[2], rFrac: 0.48 }, webCurPx: null, webPokes: [],
      webArriveAt: -1e9, webTravelAngle: 0, _wasWebCrawling: false,
      _stageW: 0, _stageH: 0,
    });
    this.typingLegs = this.legStates.filter((l) => l.role === 'type');
    this.spiderPos = new THREE.Vector3(SPIDER_DESK_DX * this.DESK_DIR, 1.08, 0.06);
    this.miniState = {
      x: -1.76 * this.DESK_DIR, z: MINI_Z, vx: 0, vz: 0, heading: 0, walkPhase: 0,
      trail: [], ripples: [], lastClickSeen: -1e9,
    };
    this.layout = spiderDeskLayout(!!this.config.showNumpad, !!this.config.leftHandedMouse);
  }

  // The keyboard in its skin's desk colours (the theme sets them again).
  _buildKeyboard3D() {
    const { unit, z0 } = SPIDER_KB;
    const zMid = z0 + 2.5 * unit;
    const th = resolveDeskTheme(this.constructor.SKINS[0], {});
    this.baseMat = flatMat(th.base);
    this.keyCapColors = { plain: new THREE.Color(th.keyPlain), mod: new THREE.Color(th.keyMod), accent: new THREE.Color(th.keyAccent) };
    const board = new THREE.Group();
    this.board = board;
    this.scene.add(board);
    const shadow = (wu) => {
      const m = new THREE.Mesh(this._roundedSlab(wu * unit + 0.14, 5 * unit + 0.14, 0.16, 0.008), this.M.shadow);
      m.position.set(0, 0.002, zMid + 0.05);
      board.add(m);
      return m;
    };
    this.boardShadow = shadow(15);
    this.boardShadow98 = shadow(NUMPAD_TOTAL_U);
    this.boardShadow98.visible = false;
    const base = (wu) => {
      const m = new THREE.Mesh(this._roundedSlab(wu * unit + 0.22, 5 * unit + 0.22, 0.12, 0.105), this.baseMat);
      m.position.set(0, 0.01, zMid);
      board.add(m);
      return m;
    };
    this.boardBase = base(15);
    this.boardBase98 = base(NUMPAD_TOTAL_U);
    this.boardBase98.visible = false;
    this.uniqueKeys = buildSpiderKeyLayout(SPIDER_DESK_DX * this.DESK_DIR).map((k) => {
      const role = this.keyCapColors[k.role] ? k.role : 'plain';
      return {
        code: k.code, label: k.label, role, row: k.row, nx: k.nx, base: this.keyCapColors[role], w: k.w, h: k.h,
        ox: k.ox, x: k.x, z: k.z, press: 0, glow: 0, isNumpad: k.isNumpad, _shownGlow: 0, _shownPress: 0,
      };
    });
    this.keyCaps = new KeyCaps(this.uniqueKeys, { unit, gap: 0.034, radius: 0.034, y: KEY_Y });
    this.keyMeshes = this.keyCaps.meshes;
    board.add(this.keyCaps.group);
    this.keyMap = new Map(this.uniqueKeys.map((k) => [k.code, k]));
    this.keyMap.set('Backquote', this.keyMap.get('Escape'));
  }

  _buildBigSpider3D() {
    const M = this.M;
    this.spiderGroup = new THREE.Group();
    this.spiderGroup.position.copy(this.spiderPos);
    this.scene.add(this.spiderGroup);
    this.bodyGroup = new THREE.Group();
    this.spiderGroup.add(this.bodyGroup);

    this.spiderShadow = new THREE.Mesh(new THREE.CircleGeometry(0.52, 24), M.shadow);
    this.spiderShadow.rotation.x = -Math.PI / 2;
    this.spiderShadow.position.set(this.spiderPos.x, 0.01, this.spiderPos.z);
    this.scene.add(this.spiderShadow);

    const bodyGeo = new THREE.SphereGeometry(0.51, 32, 22);
    this.bodyMesh = new THREE.Mesh(bodyGeo, M.ink);
    this.bodyMesh.scale.set(1.08, 0.78, 0.86);
    this.bodyMesh.renderOrder = 0;
    this.bodyHalo = new THREE.Mesh(bodyGeo, M.halo);
    this.bodyHalo.scale.set(1.13, 0.83, 0.91);
    this.bodyHalo.renderOrder = -2;
    // The hit shape is only cast at: never drawn.
    this.bodyHitMesh = new THREE.Mesh(new THREE.SphereGeometry(0.57, 16, 12), M.hit);
    this.bodyHitMesh.scale.set(1.15, 0.88, 0.95);
    this.bodyHitMesh.visible = false;
    this.bodyGroup.add(this.bodyHalo, this.bodyMesh, this.bodyHitMesh);

    // Legs: one group per leg in world space; its segments and joints are
    // parts of one ink mesh with the mini spider's legs (`legParts`).
    const femurGeo = new THREE.CylinderGeometry(0.034, 0.040, 1, 10);
    const tibiaGeo = new THREE.CylinderGeometry(0.026, 0.034, 1, 10);
    const kneeGeo = new THREE.SphereGeometry(0.038, 10, 8);
    const footGeo = new THREE.SphereGeometry(0.030, 10, 8);
    this._legParts = [];
    this.legRig = {};
    for (const leg of this.legStates) {
      const group = new THREE.Group();
      const mk = (geometry) => { const node = new THREE.Object3D(); group.add(node); this._legParts.push({ node, geometry }); return node; };
      const rig = { leg, group, femur: mk(femurGeo), knee: mk(kneeGeo), tibia: mk(tibiaGeo), foot: mk(footGeo), curTip: new THREE.Vector3(), init: false };
      this.scene.add(group);
      this.legRig[leg.id] = rig;
    }

    // Eyes
    const disc = new THREE.CircleGeometry(1, 28);
    const arc = new THREE.TorusGeometry(0.10, 0.023, 8, 20, 0.82 * Math.PI);
    const blinkGeo = {};
    const eye = (pos, rx, ry, turn, tilt, pr) => {
      const g = new THREE.Group();
      g.position.set(...pos);
      g.rotation.set(-0.1, turn, tilt);
      const sclera = new THREE.Mesh(disc, M.eyeWhite); sclera.scale.set(rx, ry, 1);
      const pupil = new THREE.Mesh(disc, M.pupil); pupil.scale.set(pr, pr, 1); pupil.position.z = 0.012;
      const happy = new THREE.Mesh(arc, M.shutWhite); happy.rotation.z = 0.09 * Math.PI; happy.position.set(0, -0.028, 0.016);
      const sleep = new THREE.Mesh(arc, M.shutInk); sleep.scale.setScalar(0.84); sleep.rotation.z = 0.09 * Math.PI; sleep.position.set(0, -0.02, 0.018);
      const key = (1.45 * rx).toFixed(4);
      if (!blinkGeo[key]) blinkGeo[key] = new THREE.PlaneGeometry(1.45 * rx, 0.036);
      const blink = new THREE.Mesh(blinkGeo[key], M.shutWhite); blink.position.z = 0.016;
      happy.visible = false; sleep.visible = false; blink.visible = false;
      g.add(sclera, pupil, happy, sleep, blink);
      this.bodyGroup.add(g);
      return { group: g, sclera, pupil, happy, sleep, blink, rx, ry, pr };
    };
    this.eyeL = eye([-0.168, -0.02, 0.422], 0.168, 0.152, -0.22, -0.08, 0.064);
    this.eyeR = eye([0.156, 0.030, 0.422], 0.158, 0.158, 0.21, 0.06, 0.061);

    this.blushGroup = new THREE.Group();
    for (const [x, y, turn] of [[-0.32, -0.13, -0.45], [0.32, -0.10, 0.45]]) {
      const b = new THREE.Mesh(disc, M.blush);
      b.scale.set(0.065, 0.04, 1);
      b.position.set(x, y, 0.35);
      b.rotation.y = turn;
      this.blushGroup.add(b);
    }
    this.blushGroup.visible = false;
    this.bodyGroup.add(this.blushGroup);

    this._buildHeadwear(disc);
  }

  _buildHeadwear(disc) {
    const M = this.M;
    const unitSphere = new THREE.SphereGeometry(1, 18, 14);
    const ell = (parent, mat, a, b, c, x, y, z, order) => {
      const m = new THREE.Mesh(unitSphere, mat);
      m.scale.set(a, b, c); m.position.set(x, y, z);
      if (order !== undefined) m.renderOrder = order;
      parent.add(m);
      return m;
    };
    const tube = (parent, curve, r, seg, sides, mat, order) => {
      const m = new THREE.Mesh(new THREE.TubeGeometry(curve, seg, r, sides, false), mat);
      if (order !== undefined) m.renderOrder = order;
      parent.add(m);
      return m;
    };
    const path = (pts, z) => new THREE.CatmullRomCurve3(pts.map(([x, y, pz]) => new THREE.Vector3(x, y, pz === undefined ? z : pz)));
    this.headphonesGroup = new THREE.Group();
    this.headphonesGroup.visible = false;
    this.bodyGroup.add(this.headphonesGroup);

    // classic
    const classic = new THREE.Group();
    const band = path([[-0.565, 0.01], [-0.525, 0.255], [-0.31, 0.412], [0, 0.452], [0.31, 0.412], [0.525, 0.255], [0.565, 0.01]], -0.02);
    tube(classic, band, 0.044, 28, 10, M.hpMain);
    tube(classic, band, 0.056, 28, 10, M.hpRim);
    for (const s of [-1, 1]) {
      ell(classic, M.hpRim, 0.118, 0.192, 0.168, 0.575 * s, 0.005, -0.02);
      ell(classic, M.hpMain, 0.104, 0.176, 0.154, 0.575 * s, 0.005, -0.02);
      ell(classic, M.hpCushion, 0.056, 0.148, 0.132, 0.524 * s, 0.005, -0.02);
      ell(classic, M.hpAccent, 0.028, 0.074, 0.074, 0.654 * s, 0.005, -0.02);
    }

    // retro
    const retro = new THREE.Group();
    const wire = [[-0.555, 0], [-0.515, 0.245], [-0.30, 0.402], [0, 0.442], [0.30, 0.402], [0.515, 0.245], [0.555, 0]];
    for (const dz of [-0.028, 0.028]) tube(retro, path(wire, -0.02 + dz), 0.012, 28, 8, M.hpMetal);
    const cyl = (r, len, seg, mat, x) => {
      const m = new THREE.Mesh(new THREE.CylinderGeometry(r, r, len, seg), mat);
      m.rotation.z = Math.PI / 2; m.position.set(x, 0, -0.02);
      retro.add(m);
    };
    for (const s of [-1, 1]) {
      cyl(0.148, 0.068, 24, M.hpRim, 0.568 * s);
      cyl(0.136, 0.058, 24, M.hpMain, 0.568 * s);
      cyl(0.096, 0.026, 20, M.hpMetal, 0.608 * s);
    }

    // glasses
    const glasses = new THREE.Group();
    const lenses = [{ s: -1, c: [-0.205, -0.018, 0.482], r: 0.202, turn: -0.22 }, { s: 1, c: [0.195, 0.028, 0.482], r: 0.190, turn: 0.21 }];
    for (const L of lenses) {
      const g = new THREE.Group();
      g.position.set(...L.c);
      g.rotation.set(-0.06, L.turn, 0);
      const ring = (tubeR, rs, ts, mat, order) => {
        const m = new THREE.Mesh(new THREE.TorusGeometry(L.r, tubeR, rs, ts), mat);
        m.renderOrder = order; g.add(m);
      };
      ring(0.0195, 10, 34, M.hpRim, 6);
      ring(0.0145, 12, 36, M.hpMain, 7);
      const lens = new THREE.Mesh(disc, M.lens); lens.scale.set(0.95 * L.r, 0.95 * L.r, 1); lens.renderOrder = 6; g.add(lens);
      for (const [w, h, x, y] of [[0.028, 0.115, -0.34, 0.28], [0.013, 0.090, -0.14, 0.18]]) {
        const gl = new THREE.Mesh(new THREE.PlaneGeometry(w, h), M.gleam);
        gl.position.set(x * L.r, y * L.r, 0.008); gl.rotation.z = -0.60; gl.renderOrder = 7; g.add(gl);
      }
      ell(g, M.hpAccent, 0.018, 0.018, 0.014, L.s * (L.r + 0.006), 0.018, 0.010, 8);
      glasses.add(g);
      const [cx, cy, cz] = L.c; const s = L.s;
      const temple = new THREE.CatmullRomCurve3([
        new THREE.Vector3(cx + 0.94 * L.r * s, cy + 0.012, cz - 0.04), new THREE.Vector3(0.51 * s, cy + 0.02, 0.24),
        new THREE.Vector3(0.52 * s, cy + 0.02, 0), new THREE.Vector3(0.45 * s, cy + 0.01, -0.18),
      ]);
      tube(glasses, temple, 0.0155, 14, 8, M.hpRim, 5);
      tube(glasses, temple, 0.011, 14, 8, M.hpMain, 6);
    }
    const bridge = new THREE.QuadraticBezierCurve3(new THREE.Vector3(-0.015, 0.002, 0.528),
      new THREE.Vector3(-0.002, 0.042, 0.542), new THREE.Vector3(0.016, 0.024, 0.528));
    tube(glasses, bridge, 0.0175, 10, 8, M.hpRim, 6);
    tube(glasses, bridge, 0.0125, 10, 8, M.hpMain, 7);

    this.headphoneModels = { classic, retro, glasses };
    for (const m of Object.values(this.headphoneModels)) { m.visible = false; this.headphonesGroup.add(m); }
  }

  _buildSleepSilk3D() {
    const M = this.M;
    this.sleepSilk = new THREE.Mesh(new THREE.CylinderGeometry(0.013, 0.013, 1, 6), M.sleepSilk);
    this.sleepSilk.visible = false;
    this.scene.add(this.sleepSilk);
    const tubeMesh = (mat, order) => {
      const pos = new Float32Array(13 * 7 * 3);
      const idx = [];
      for (let i = 0; i < 12; i++) {
        for (let j = 0; j < 6; j++) { const a = 7 * i + j; const b = a + 7; idx.push(a, b, a + 1, a + 1, b, b + 1); }
      }
      const m = dynamicMesh(pos, idx, mat, order);
      m.visible = false;
      this.scene.add(m);
      return m;
    };
    this.dragSilkRim = tubeMesh(M.dragSilkRim, 0);
    this.dragSilk = tubeMesh(M.dragSilk, 2);
    this.dragSilkKnot = new THREE.Mesh(new THREE.SphereGeometry(0.042, 10, 8), M.dragSilk);
    this.dragSilkKnot.visible = false;
    this.scene.add(this.dragSilkKnot);
    this._silkPts = Array.from({ length: 13 }, () => new THREE.Vector3());
  }

  _buildMiniSpider3D() {
    const M = this.M;
    const x0 = -1.76 * this.DESK_DIR;
    this.miniGroup = new THREE.Group();
    this.miniGroup.position.set(x0, 0.15, MINI_Z);
    this.scene.add(this.miniGroup);
    this.miniShadow = new THREE.Mesh(new THREE.CircleGeometry(0.17, 20), M.shadow);
    this.miniShadow.rotation.x = -Math.PI / 2;
    this.miniShadow.position.set(x0, 0.006, 1.36);
    this.scene.add(this.miniShadow);

    const sph = new THREE.SphereGeometry(0.165, 22, 16);
    this.miniBodyMesh = new THREE.Mesh(sph, M.ink);
    this.miniBodyMesh.scale.set(1.06, 0.78, 0.9);
    const halo = new THREE.Mesh(sph, M.halo);
    halo.scale.set(1.13, 0.85, 0.97);
    halo.renderOrder = -2;
    this.miniGroup.add(halo, this.miniBodyMesh);

    const disc = new THREE.CircleGeometry(1, 20);
    const eye = (x, y, r, turn) => {
      const g = new THREE.Group();
      g.position.set(x, y, 0.138);
      g.rotation.set(-0.18, turn, 0);
      const sclera = new THREE.Mesh(disc, M.eyeWhite); sclera.scale.set(r, r, 1);
      const pupil = new THREE.Mesh(disc, M.pupil); pupil.scale.set(0.44 * r, 0.44 * r, 1); pupil.position.z = 0.008;
      g.add(sclera, pupil);
      this.miniGroup.add(g);
      return { group: g, pupil, r };
    };
    this.miniEyeL = eye(-0.053, 0.015, 0.055, -0.22);
    this.miniEyeR = eye(0.051, 0.025, 0.051, 0.22);

    const femurGeo = new THREE.CylinderGeometry(0.013, 0.015, 1, 7);
    const tibiaGeo = new THREE.CylinderGeometry(0.010, 0.013, 1, 7);
    const kneeGeo = new THREE.SphereGeometry(0.014, 7, 6);
    this.miniLegs = [];
    const mk = (geometry) => { const node = new THREE.Object3D(); this.miniGroup.add(node); this._legParts.push({ node, geometry }); return node; };
    for (const s of [-1, 1]) {
      for (let i = 0; i < 4; i++) this.miniLegs.push({ s, i, femur: mk(femurGeo), tibia: mk(tibiaGeo), knee: mk(kneeGeo) });
    }
    // Every leg of both spiders in one draw.
    this.legParts = mergedPartsMesh(this._legParts, M.ink, 1);
    this.scene.add(this.legParts);

    const ringGeo = new THREE.RingGeometry(0.84, 1.0, 28);
    ringGeo.rotateX(-Math.PI / 2);
    this.ripplePool = [];
    for (let j = 0; j < 5; j++) {
      const ring = () => {
        const m = new THREE.Mesh(ringGeo, flatMat('#f4a236', { transparent: true, opacity: 0, depthWrite: false }));
        m.visible = false;
        this.scene.add(m);
        return m;
      };
      this.ripplePool.push({ outer: ring(), inner: ring() });
    }
  }

  // ---- geometry helpers of the rig -----------------------------------------

  _alignCylinder(mesh, a, b, radiusScale = 1) {
    const d = this._v[7].subVectors(b, a);
    const len = d.length();
    if (len < 0.0005) { mesh.visible = false; return; }
    mesh.visible = true;
    mesh.position.addVectors(a, b).multiplyScalar(0.5);
    mesh.scale.set(radiusScale, len, radiusScale);
    mesh.quaternion.setFromUnitVectors(this._yAxis, d.divideScalar(len));
  }

  _updateCurvedDragSilk(topPt, botPt, bowX, bowZ) {
    const pts = this._silkPts;
    const cx = (topPt.x + botPt.x) / 2 + bowX; const cy = (topPt.y + botPt.y) / 2; const cz = (topPt.z + botPt.z) / 2 + bowZ;
    for (let i = 0; i <= 12; i++) {
      const t = i / 12; const a = (1 - t) * (1 - t); const b = 2 * (1 - t) * t; const c = t * t;
      pts[i].set(a * topPt.x + b * cx + c * botPt.x, a * topPt.y + b * cy + c * botPt.y, a * topPt.z + b * cz + c * botPt.z);
    }
    const T = this._v[4]; const N = this._v[5]; const B = this._v[6];
    const write = (mesh, radius) => {
      const arr = mesh.geometry.attributes.position.array;
      for (let i = 0; i <= 12; i++) {
        T.subVectors(pts[Math.min(12, i + 1)], pts[Math.max(0, i - 1)]);
        if (T.lengthSq() > 0) T.normalize();
        N.set(T.y, -T.x, 0);
        if (N.lengthSq() > 0) N.normalize();
        B.crossVectors(T, N);
        for (let j = 0; j < 7; j++) {
          const ang = (j % 6) * Math.PI / 3; const co = Math.cos(ang) * radius; const si = Math.sin(ang) * radius;
          const o = (7 * i + j) * 3;
          arr[o] = pts[i].x + N.x * co + B.x * si;
          arr[o + 1] = pts[i].y + N.y * co + B.y * si;
          arr[o + 2] = pts[i].z + N.z * co + B.z * si;
        }
      }
      uploadIfChanged(mesh.geometry.attributes.position);
    };
    write(this.dragSilkRim, 0.024);
    write(this.dragSilk, 0.015);
  }

  _placeLegIK(rig, rootW, tipW, kneeLift, outBias = 0.16, radiusScale = 1, useLocalOut = false) {
    const L = rig.leg;
    const knee = this._knee.subVectors(tipW, rootW).multiplyScalar(0.44).add(rootW);
    knee.y = Math.max(rootW.y, tipW.y) + kneeLift;
    const out = this._out.set(L.outX * outBias, 0, L.outZ * outBias * 0.65);
    if (useLocalOut) out.applyQuaternion(this.spiderGroup.quaternion);
    knee.add(out);
    this._alignCylinder(rig.femur, rootW, knee, radiusScale);
    this._alignCylinder(rig.tibia, knee, tipW, radiusScale);
    rig.knee.position.copy(knee); rig.knee.scale.setScalar(radiusScale);
    rig.foot.position.copy(tipW); rig.foot.scale.setScalar(radiusScale);
  }

  // ---- configuration -------------------------------------------------------

  // The spider's layout (keyboard centre, wide base, the mini spider's home
  // in the mouse's place), kept as `layout` for the frames.
  _deskLayout(numpad, leftHanded) {
    const lay = spiderDeskLayout(numpad, leftHanded);
    this.layout = lay;
    return { kbX: lay.kbC, base98X: lay.kbC + WIDE_BASE_SHIFT, mouseX: lay.miniHomeX };
  }

  // Handedness or the numeric block changed: the mini spider starts again at
  // its new home, without its trail (the keys and chips stay).
  _onDeskLayoutChange() {
    const ms = this.miniState;
    ms.trail.length = 0;
    ms.x = this._mouseHome.x; ms.z = this._mouseHome.z; ms.vx = 0; ms.vz = 0;
  }

  // The keyboard's shadows lie under its bases.
  _applyPetConfig() {
    const numpad = !!this.config.showNumpad; const kbC = this.layout.kbC;
    this.boardShadow.visible = !numpad; this.boardShadow98.visible = numpad;
    this.boardShadow.position.x = kbC; this.boardShadow98.position.x = kbC + WIDE_BASE_SHIFT;
  }

  // Headwear colours of a preset id or "#rrggbb", with its own rim.
  _headwearColours(colour) { return spiderHeadwearColors(colour); }

  // ---- keys ----------------------------------------------------------------

  // On every animation frame, drawn or not, after the machine's tick: the
  // key-to-leg bookkeeping (a new strike squashes the body).
  _followMachine(now) {
    const struck = syncLegKeys(this, this.sm && this.sm.down, now, (code) => {
      if (this.config.privacyMode) return { nx: 0.15 + Math.random() * 0.7, row: Math.floor(Math.random() * 5), key: null };
      const key = this._getKeyObj(code);
      return key ? { nx: key.nx, row: key.row, key } : { nx: 0.2 + Math.random() * 0.6, row: 2, key: null };
    });
    if (struck) this._squash = Math.min(1, Math.max(this._squash, 0.85));
  }

  // ---- frame loop ----------------------------------------------------------

  // Idleness counts from the machine's last input of any kind; a live chip,
  // heart, trail point or pluck keeps the full rate.
  _isCalm(now, flags) {
    if (!(now - (this.sm.lastInput ?? -1e9) > PAW_TIMING.HALF_RATE_IDLE_MS)) return false;
    return spiderIdleCalm({
      calm: flags.calm, pet: this.sm.pet, isDragging: this.isDragging, dragBlend: this.dragBlend, dragSwing: this.dragSwing,
      dragBounce: this.dragBounce, petSpringPos: this.petSpringPos, petSpringVel: this.petSpringVel,
      chips: this.chips.length > 0, hearts: this.particles.length > 0, trail: this.miniState.trail.length > 0,
      pokes: this.webPokes.length > 0,
    });
  }

  // The host's box; a host without a size counts as 480 wide, 0.72 as tall.
  _stageSize() { return hostStageSize(this.host); }

  // Blends (after the base's springs), the web's weaving, the mini spider
  // and the corner web (whose point the big spider and its legs follow).
  _stepPetBlends(t, dt, f) {
    this._stepBlends(t, dt, f);
    if (stepWebProgress(this, !!f.isBreak, dt)) this._resetWeb();
    this._stepMiniSpider(t, dt, f, this.layout);
    this._webPx = this._drawCornerWeb2DAndGetSpiderPx(this._stageW, this._stageH, t, dt);
  }

  _stepPet(t, dt, f) {
    const web = this._webPx;
    this._stepBigSpider(t, dt, f, web);
    this.spiderGroup.updateMatrixWorld(true);
    this._stepSilkAndHeadwear(t, f);
    this._stepEyes(t, dt, f);
    this._stepLegs(t, f, web);
    placeMergedParts(this.legParts);
    this._syncCanvasBox(t);
  }

  _resetWeb() {
    this.weaveProgress = 0; this.webFastFinish = false; this.webCurPx = null; this.webPokes.length = 0;
    this._wasWebCrawling = false;
    this.webTargetPolar.ang = WEB_SPOKE_ANGLES[2]; this.webTargetPolar.rFrac = 0.48;
  }

  // The tap's squash, the spin on the drag thread (its velocity is read only
  // while lifted, when nothing decays it), the pointer's stage and the sleep
  // and rest blends.
  _stepBlends(t, dt, f) {
    const sm = this.sm;
    this._squash *= Math.exp(-14 * dt);
    const spinGoal = this.isDragging ? clamp(-this.dragVx * 0.22 + Math.sin(t * 0.004) * 0.14, -0.55, 0.55) : 0;
    this.dragSpinVel += ((spinGoal - this.dragSpin) * 48 - this.dragSpinVel * 5.2) * dt;
    this.dragSpin = clamp(this.dragSpin + this.dragSpinVel * dt, -0.68, 0.68);

    const r = this.host.getBoundingClientRect();
    this._stageRect = r;
    this._hasPtr = !!(sm.pointerClient && r.width > 0 && r.height > 0);

    this.sleepBlend += ((f.asleep ? 1 : 0) - this.sleepBlend) * ease(dt, 7.5);
    this.breakBlend += ((f.isBreak ? 1 : 0) - this.breakBlend) * ease(dt, 6.5);
  }

  _stepMiniSpider(now, dt, f, lay) {
    const sm = this.sm; const ms = this.miniState;
    const numpad = !!this.config.showNumpad;
    let pointer = null;
    if ((sm.pointerNorm || sm.pointerClient) && now - (sm.lastMouse ?? -1e9) < 2800) {
      const pw = (typeof window !== 'undefined' && window.innerWidth) || 1;
      const ph = (typeof window !== 'undefined' && window.innerHeight) || 1;
      const px = sm.pointerNorm ? sm.pointerNorm.x : clamp(sm.pointerClient.x / Math.max(1, pw), 0, 1);
      const py = sm.pointerNorm ? sm.pointerNorm.y : clamp(sm.pointerClient.y / Math.max(1, ph), 0, 1);
      pointer = { x: px - 0.5, y: py - 0.5 };
    }
    const goal = miniSpiderGoal(lay, numpad, { isBreak: !!f.isBreak, pointer, wigX: Number(sm.wigX) || 0, wigY: Number(sm.wigY) || 0 });
    const k = ease(dt, 12);
    const sx = (goal.x - ms.x) * k; const sz = (goal.z - ms.z) * k;
    const len = Math.hypot(sx, sz);
    if (len > 0.0012) {
      ms.x += sx; ms.z += sz;
      ms.vx = sx / dt; ms.vz = sz / dt;
      let d = Math.atan2(sz, sx) - ms.heading;
      d = Math.atan2(Math.sin(d), Math.cos(d));
      ms.heading += d * ease(dt, 14);
      ms.walkPhase += 28 * len;
      if (!this.isDragging && this.dragBlend < 0.05) pushTrailPoint(ms.trail, ms.x, ms.z, now);
    } else { ms.vx *= 0.8; ms.vz *= 0.8; }

    const clickT = sm.mouseClickTime ?? -1e9;
    if (clickT > ms.lastClickSeen) {
      ms.lastClickSeen = clickT;
      ms.ripples.push({ x: ms.x, z: ms.z + 0.05, at: now });
      while (ms.ripples.length > 5) ms.ripples.shift();
    }
    const clicking = !!sm.mouseDown || now - clickT < 150;
    const hop = clicking ? 0.075 * Math.sin(Math.PI * clamp((now - clickT) / 150, 0, 1)) : 0;
    this.miniGroup.position.set(ms.x, 0.15 + hop, ms.z);
    this.miniGroup.rotation.set(0, 0.52 * Math.cos(ms.heading), 0);
    this.miniShadow.position.set(ms.x, 0.006, ms.z + 0.02);
    this.miniShadow.scale.setScalar(1 - 2.2 * hop);

    // Eyes
    let gx = clamp(Math.cos(ms.heading), -1, 1); let gy = clamp(Math.sin(ms.heading), -1, 1);
    if (this._hasPtr && !f.demoMouseActive) {
      const p = this._v[0].set(ms.x, 0.15 + hop, ms.z).project(this.camera);
      const g = computeVirtualDepthGaze(sm.pointerClient, this._stageRect, p.x, p.y);
      if (g.valid) { gx = clamp(1.15 * g.dirX, -1, 1); gy = clamp(1.15 * g.dirY, -1, 1); }
    }
    this.miniGazeX += (gx - this.miniGazeX) * ease(dt, 11);
    this.miniGazeY += (gy - this.miniGazeY) * ease(dt, 11);
    for (const e of [this.miniEyeL, this.miniEyeR]) {
      const m = 0.48 * e.r;
      let dx = this.miniGazeX * m; let dy = -this.miniGazeY * m;
      const l = Math.hypot(dx, dy);
      if (l > m) { dx *= m / l; dy *= m / l; }
      e.pupil.position.set(dx, dy, 0.008);
    }

    // Legs
    const speed = clamp(Math.hypot(ms.vx, ms.vz) / 1.35, 0, 1);
    const root = this._v[1]; const tip = this._v[2]; const knee = this._v[3];
    for (const L of this.miniLegs) {
      const { s, i } = L;
      const phase = ms.walkPhase + (i % 2 ? Math.PI : 0) + (s > 0 ? Math.PI : 0);
      const stepZ = 0.052 * Math.cos(phase) * speed;
      const lift = 0.042 * Math.max(0, Math.sin(phase)) * speed;
      const tap = (s > 0 && i === 0 && clicking) ? 0.065 : 0;
      root.set(0.135 * s, -0.02, 0.062 * (1.5 - i));
      tip.set(s * (0.275 - 0.018 * Math.abs(i - 1.5)) + 0.4 * tap, -0.138 + lift - 0.25 * tap, 0.10 * (1.5 - i) + stepZ + tap);
      knee.set(0.235 * s, 0.042 + 0.5 * lift, (root.z + tip.z) / 2);
      this._alignCylinder(L.femur, root, knee);
      this._alignCylinder(L.tibia, knee, tip);
      L.knee.position.copy(knee);
    }

    // Ripples: pair j shows the j-th newest.
    for (let j = 0; j < 5; j++) {
      const pair = this.ripplePool[j];
      const rp = ms.ripples[ms.ripples.length - 1 - j];
      const age = rp ? now - rp.at : Infinity;
      if (!rp || age >= 520) { pair.outer.visible = false; pair.inner.visible = false; continue; }
      const tt = age / 520; const e = easeOutCubic(tt); const alpha = 0.85 * (1 - tt);
      pair.outer.visible = true; pair.inner.visible = true;
      pair.outer.position.set(rp.x, 0.016, rp.z); pair.inner.position.set(rp.x, 0.016, rp.z);
      const so = 0.07 + 0.26 * e; const si = 0.04 + 0.15 * e;
      pair.outer.scale.set(so, 1, so); pair.inner.scale.set(si, 1, si);
      pair.outer.material.opacity = alpha; pair.inner.material.opacity = 0.62 * alpha;
    }
  }

  // World point on the plane z = targetZ seen at stage pixel (px, py).
  _cssToWorldOnZ(px, py, w, h, targetZ, out) {
    const p = this._v[6].set(px / Math.max(1, w) * 2 - 1, 1 - py / Math.max(1, h) * 2, 0.5).unproject(this.camera);
    const D = p.sub(this.camera.position).normalize();
    if (Math.abs(D.z) < 1e-5) return out.set(0, 1.5, targetZ);
    return out.copy(this.camera.position).addScaledVector(D, (targetZ - this.camera.position.z) / D.z);
  }

  _evalWebVibration(x, y, ox, oy, R, now, out = this._vib) {
    return evalWebVibration(this.webPokes, x, y, ox, oy, R, now, this.reduceMotion, out);
  }

  _quadPoint(x0, y0, cx, cy, x1, y1, t) { return quadPoint(x0, y0, cx, cy, x1, y1, t, this._qp); }

  _strokePartialQuad(ctx, x0, y0, cx, cy, x1, y1, t) {
    const c = clamp(t, 0, 1);
    if (c <= 0.001) return;
    const e = quadPoint(x0, y0, cx, cy, x1, y1, c, this._qp);
    ctx.beginPath();
    ctx.moveTo(x0, y0);
    ctx.quadraticCurveTo(mix(x0, cx, c), mix(y0, cy, c), e.x, e.y);
    ctx.stroke();
  }

  _drawMiniTrail2D(ctx, w, h, now) {
    const trail = this.miniState.trail;
    pruneTrail(trail, now);
    if (trail.length === 0) return;
    const pts = this._trailPx || (this._trailPx = Array.from({ length: MINI_TRAIL_MAX_PTS + 1 }, () => ({ x: 0, y: 0, at: 0 })));
    const n = trail.length + 1;
    const put = (i, x, z, at) => {
      const p = this._v[0].set(x, 0.02, z).project(this.camera);
      pts[i].x = (p.x + 1) / 2 * w; pts[i].y = (1 - p.y) / 2 * h; pts[i].at = at;
    };
    for (let i = 0; i < trail.length; i++) put(i, trail[i].x, trail[i].z, trail[i].at);
    put(trail.length, this.miniState.x, this.miniState.z, now);
    ctx.lineCap = 'round'; ctx.lineJoin = 'round';
    for (let i = 0; i < n - 1; i++) {
      const life = clamp(1 - (now - pts[i + 1].at) / MINI_TRAIL_LIFE_MS, 0, 1);
      const fade = life ** 1.2;
      if (fade <= 0.01) continue;
      const sx = i === 0 ? pts[0].x : (pts[i - 1].x + pts[i].x) / 2;
      const sy = i === 0 ? pts[0].y : (pts[i - 1].y + pts[i].y) / 2;
      const last = i === n - 2;
      const ex = last ? pts[i + 1].x : (pts[i].x + pts[i + 1].x) / 2;
      const ey = last ? pts[i + 1].y : (pts[i].y + pts[i + 1].y) / 2;
      ctx.strokeStyle = inkRgba(0.82 * fade);
      ctx.lineWidth = 0.65 + 1.45 * fade;
      ctx.beginPath(); ctx.moveTo(sx, sy); ctx.quadraticCurveTo(pts[i].x, pts[i].y, ex, ey); ctx.stroke();
    }
  }

  _drawCornerWeb2DAndGetSpiderPx(w, h, now, dt) {
    const ctx = this.webCtx; const cv = this.webCanvas;
    const d = Math.min(2, (typeof window !== 'undefined' && window.devicePixelRatio) || 1);
    const pw = Math.round(w * d); const ph = Math.round(h * d);
    if (cv.width !== pw || cv.height !== ph) { cv.width = pw; cv.height = ph; this._webKey = undefined; }
    const res = this._webResult || (this._webResult = { px: 0, py: 0, crawling: false, inspecting: false, travelAngle: 0 });
    if (!ctx) { res.crawling = false; res.inspecting = false; return res; }
    const trail = this.miniState.trail;
    pruneTrail(trail, now);
    while (this.webPokes.length && now - this.webPokes[0].at >= WEB_POKE_LIFE_MS) this.webPokes.shift();
    const webShown = !(this.webFade <= 0.01 && this.weaveProgress <= 0.001);
    // The canvas is drawn again only when its picture changes: a trail or a
    // pluck moves with the time, a web being woven or fading with its
    // progress; an empty canvas or a finished web stays as it is. Clearing an
    // unchanged canvas would still have the page painted and composited again.
    // An empty canvas is hidden, so the page is composited without it.
    let key = null;
    if (trail.length === 0 && !webShown) key = 'none';
    else if (trail.length === 0 && this.webPokes.length === 0) {
      key = `${pw}x${ph}|${d}|${this.weaveProgress}|${clamp(this.webFade, 0, 1)}`;
    }
    const redraw = key === null || key !== this._webKey;
    this._webKey = key;
    if (redraw) {
      ctx.setTransform(d, 0, 0, d, 0, 0);
      ctx.clearRect(0, 0, w, h);
      this._drawMiniTrail2D(ctx, w, h, now);
      const empty = key === 'none';
      if (empty !== this._webHidden) { cv.style.visibility = empty ? 'hidden' : ''; this._webHidden = empty; }
    }

    const ox = w - 2; const oy = 2;
    const R = webRadiusPx(w, h);
    this._webRadiusPx = R;
    const motion = this.reduceMotion ? 0 : 1;
    const tp = this.webTargetPolar;
    const rx0 = ox + Math.cos(tp.ang) * tp.rFrac * R; const ry0 = oy + Math.sin(tp.ang) * tp.rFrac * R;
    const v0 = this._evalWebVibration(rx0, ry0, ox, oy, R, now);
    const rest = this._restPx || (this._restPx = { x: 0, y: 0 });
    rest.x = rx0 + 3.8 * Math.sin(0.0020 * now) * motion + 0.55 * v0.vx;
    rest.y = ry0 + 2.6 * Math.cos(0.0028 * now) * motion + 0.55 * v0.vy;
    res.travelAngle = this.webTravelAngle;
    if (this.webFade <= 0.01 && this.weaveProgress <= 0.001) {
      res.px = rest.x; res.py = rest.y; res.crawling = false; res.inspecting = false; res.travelAngle = 0;
      return res;
    }
    const p = this.weaveProgress; const fa = clamp(this.webFade, 0, 1);
    if (p < 0.995) {
      const s = weaveSpiderPixel(p, w, h, R, rest, this._weave);
      this.webCurPx = this.webCurPx || { x: 0, y: 0 };
      this.webCurPx.x = s.x; this.webCurPx.y = s.y;
      res.crawling = s.crawling;
    } else {
      if (!this.webCurPx) this.webCurPx = { x: rest.x, y: rest.y };
      const dx = rest.x - this.webCurPx.x; const dy = rest.y - this.webCurPx.y; const n = Math.hypot(dx, dy);
      if (n > 3.5) {
        const m = Math.min(n, Math.max(n * (1 - Math.exp(-10 * dt)), 460 * dt));
        this.webCurPx.x += dx / n * m; this.webCurPx.y += dy / n * m;
        this.webTravelAngle = Math.atan2(dy, dx);
        this._wasWebCrawling = true;
        res.crawling = true;
      } else {
        this.webCurPx.x = rest.x; this.webCurPx.y = rest.y;
        if (this._wasWebCrawling) { this._wasWebCrawling = false; this.webArriveAt = now; }
        res.crawling = false;
      }
    }
    res.px = this.webCurPx.x; res.py = this.webCurPx.y;
    res.inspecting = now - this.webArriveAt < WEB_INSPECT_MS;
    res.travelAngle = this.webTravelAngle;
    if (!redraw) return res;

    // Spokes
    ctx.lineCap = 'round'; ctx.lineJoin = 'round';
    ctx.strokeStyle = inkRgba(0.86 * fa); ctx.lineWidth = 1.4;
    const spokePhase = clamp((p - 0.10) / 0.34, 0, 1);
    for (let i = 0; i < 5; i++) {
      const l = clamp(5 * spokePhase - i, 0, 1);
      const e = l < 0.58 ? easeOutCubic(l / 0.58) : 1;
      if (e <= 0.01) continue;
      const a = WEB_SPOKE_ANGLES[i];
      const ex = ox + Math.cos(a) * e * R; const ey = oy + Math.sin(a) * e * R;
      const mx = (ox + ex) / 2; const my = (oy + ey) / 2;
      const v = this._evalWebVibration(mx, my, ox, oy, R, now);
      ctx.beginPath(); ctx.moveTo(ox, oy); ctx.quadraticCurveTo(mx + v.vx, my + v.vy, ex, ey); ctx.stroke();
    }
    // Rings
    const ringPhase = clamp((p - 0.44) / 0.46, 0, 1);
    if (ringPhase > 0) {
      ctx.strokeStyle = inkRgba(0.78 * fa); ctx.lineWidth = 1.15;
      for (let step = 0; step < 16; step++) {
        const tt = clamp(16 * ringPhase - step, 0, 1);
        if (tt <= 0.001) continue;
        const { ring, slot, back } = ringArc(step);
        const a = ringArcPoints(ring, slot, ox, oy, R, this._arc);
        const v0e = this._evalWebVibration(a.x0, a.y0, ox, oy, R, now, this._vib);
        const x0 = a.x0 + 0.5 * v0e.vx; const y0 = a.y0 + 0.5 * v0e.vy;
        const v1e = this._evalWebVibration(a.x1, a.y1, ox, oy, R, now, this._vib);
        const x1 = a.x1 + 0.5 * v1e.vx; const y1 = a.y1 + 0.5 * v1e.vy;
        const vc = this._evalWebVibration(a.cx, a.cy, ox, oy, R, now, this._vib);
        const cx = a.cx + 1.15 * vc.vx; const cy = a.cy + 1.15 * vc.vy;
        if (back) this._strokePartialQuad(ctx, x1, y1, cx, cy, x0, y0, tt);
        else this._strokePartialQuad(ctx, x0, y0, cx, cy, x1, y1, tt);
      }
    }
    // Pluck rings
    for (const pk of this.webPokes) {
      const tt = (now - pk.at) / 720;
      if (tt < 0 || tt >= 1) continue;
      const px = ox + Math.cos(pk.ang) * pk.rFrac * R; const py = oy + Math.sin(pk.ang) * pk.rFrac * R;
      const e = easeOutCubic(tt);
      ctx.strokeStyle = inkRgba(0.58 * (1 - tt) * fa); ctx.lineWidth = 1.25 - 0.75 * tt;
      ctx.beginPath(); ctx.arc(px, py, 4 + 26 * e, 0, Math.PI * 2); ctx.stroke();
      if (tt > 0.12) {
        const t2 = (tt - 0.12) / 0.88;
        ctx.strokeStyle = inkRgba(0.34 * (1 - t2) * fa); ctx.lineWidth = 0.9 - 0.45 * t2;
        ctx.beginPath(); ctx.arc(px, py, 2 + 16 * easeOutCubic(t2), 0, Math.PI * 2); ctx.stroke();
      }
    }
    return res;
  }

  // With the desk: the mini spider shown and shrunk like it; the keys the
  // typing legs are on (to the end of their dwell) count as pressed.
  _stepDeskProps(now, dt) {
    const shown = this.deskHideFactor > 0.02;
    this.miniGroup.visible = shown;
    this.miniGroup.scale.setScalar(this.deskScale);
    this.miniShadow.visible = shown;
    const legKeys = this._legKeys;
    legKeys.clear();
    if (!this.config.privacyMode) {
      for (const leg of this.typingLegs) {
        if (leg.code && now - leg.tapAt < DWELL_END_MS) { const k = this._getKeyObj(leg.code); if (k) legKeys.add(k); }
      }
    }
    this._keyPress = ease(dt, 28); this._keyFade = ease(dt, 12);
  }

  // The keyboard dips with the machine's thump only.
  _deskJolt() {
    this._jolt.y = -0.02 * (Number(this.sm.thump) || 0);
    return this._jolt;
  }

  // A key sinks and lights while held or struck, and eases back up.
  _stepKey(k, pressed) {
    const on = pressed || this._legKeys.has(k);
    const want = on ? 1 : 0;
    k.press += (want - k.press) * this._keyPress;
    k.glow += (want - k.glow) * (on ? 0.65 : this._keyFade);
    if (Math.abs(k.press - k._shownPress) > 1e-4) { this.keyCaps.setY(k, KEY_Y - KEY_TRAVEL * k.press); k._shownPress = k.press; }
    this._showGlow(k);
  }

  _stepBigSpider(t, dt, f, web) {
    const sm = this.sm; const mo = this.reduceMotion ? 0 : 1;
    const kbC = this.layout.kbC;
    let gaze = this._gazeInvalid;
    if (this._hasPtr) {
      const p = this._v[0].copy(this.spiderPos).project(this.camera);
      gaze = computeVirtualDepthGaze(sm.pointerClient, this._stageRect, p.x, p.y);
    }
    this._gaze = gaze;
    const gv = !!gaze.valid; const dirX = gaze.dirX || 0; const dirY = gaze.dirY || 0;
    const rubWiggle = Math.sin(t * 0.015) * (0.045 + 0.085 * this.petRubImpulse) * mo;

    let turnGoal = 0;
    if (f.asleep) turnGoal = 0;
    else if (f.happy) turnGoal = 0.22 * this.petSideSmooth + rubWiggle;
    else if (f.isBreak) turnGoal = (!web.crawling && gv) ? clamp(0.28 * dirX, -0.26, 0.22) : 0;
    else if (f.follow && gv) turnGoal = clamp(0.40 * dirX, -0.34, 0.34);
    else if (f.mousing) turnGoal = -0.24 * this.DESK_DIR;
    else if (f.looking) turnGoal = clamp((this._lastStruckNx - 0.5) * 0.34, -0.24, 0.24);
    else if (sm.act === 'lookL') turnGoal = -0.34;
    else if (sm.act === 'lookR') turnGoal = 0.34;
    else if (gv && !f.typing) turnGoal = clamp(0.24 * dirX, -0.22, 0.22);
    let nodGoal = 0;
    if (f.asleep) nodGoal = 0;
    else if (f.happy) nodGoal = -0.09 - 0.38 * Math.max(0, -this.petSpringPos);
    else if (f.isBreak) nodGoal = (!web.crawling && gv) ? clamp(0.22 * dirY, -0.16, 0.20) : 0;
    else if (f.looking) nodGoal = 0.18;
    else if (f.follow && gv) nodGoal = clamp(0.30 * dirY, -0.20, 0.28);
    else if (f.mousing) nodGoal = 0.16;
    else if (gv && !f.typing) nodGoal = clamp(0.18 * dirY, -0.14, 0.18);
    this.turn += (turnGoal - this.turn) * ease(dt, f.happy ? 10 : 7);
    this.nod += (nodGoal - this.nod) * ease(dt, f.happy ? 10 : 6);
    const shiftGoal = (f.typing && !f.asleep && !f.isBreak) ? clamp((this._lastStruckNx - 0.5) * 0.62, -0.38, 0.38) : 0;
    this.bodyShiftX += (shiftGoal - this.bodyShiftX) * ease(dt, 7.5);

    const bb = easeInOutCubic(this.breakBlend); const sb = easeInOutCubic(this.sleepBlend); const db = this.db;
    const petDrop = 0.42 * this.petSpringPos;
    const perch = this._v[1].set(kbC + this.bodyShiftX + (f.happy ? 0.04 * this.petSideSmooth : 0),
      1.08 - 0.07 * this._squash + petDrop + Math.sin(t * 0.0038) * 0.016 * mo, 0.06);
    const sway = Math.sin(t * 0.0018) * 0.11 * mo; const bob = Math.cos(t * 0.0024) * 0.035 * mo;
    const sleepPt = this._v[2].set(kbC + sway, 1.78 + bob, 0.38);
    const webPt = this._cssToWorldOnZ(web.px, web.py, this._stageW, this._stageH, 0.52, this._v[3]);
    webPt.y += 0.65 * petDrop;
    const A = this._silkAnchor || (this._silkAnchor = new THREE.Vector3());
    A.set(kbC + 0.65 * this.dragOffsetX, 3.02 - 0.25 * this.dragOffsetY, 0.44);
    const Lsilk = 1.54 + 0.45 * this.dragStretch;
    const hang = this._v[4].set(A.x + Math.sin(this.dragSwing) * Lsilk * 0.92,
      A.y - Math.cos(this.dragSwing) * Lsilk + Math.sin(t * 0.0085) * 0.038 * mo, 0.44);
    const target = perch.lerp(webPt, bb).lerp(sleepPt, sb).lerp(hang, db);
    target.y += 0.16 * this.dragBounce;

    let yaw = mix(this.turn, -0.14 + this.turn + Math.sin(t * 0.0018) * 0.06 * mo, bb);
    yaw = mix(yaw, 0.8 * sway, sb); yaw = mix(yaw, this.dragSpin, db);
    let pitch = mix(0.12 + this.nod, -0.06 + this.nod, bb);
    pitch = mix(pitch, 0.04, sb); pitch = mix(pitch, 0.06 + clamp(-0.055 * this.dragVy, -0.18, 0.18), db);
    const inspect = (t - this.webArriveAt) / WEB_INSPECT_MS;
    const inspectTilt = (inspect >= 0 && inspect < 1 && !this.reduceMotion) ? Math.sin(2 * Math.PI * inspect) * 0.16 * (1 - inspect) : 0;
    const petTilt = f.happy ? 0.22 * this.petSideSmooth + 0.85 * rubWiggle : 0;
    const perchedRoll = -0.04 - 0.08 * this.bodyShiftX + petTilt;
    const webRoll = (web.crawling
      ? clamp(0.22 * Math.cos(web.travelAngle), -0.22, 0.22) + Math.sin(t * 0.022) * 0.12 * mo
      : 0.12 + inspectTilt + Math.sin(t * 0.002) * 0.05 * mo) + 0.75 * petTilt;
    let roll = mix(perchedRoll, webRoll, bb);
    roll = mix(roll, Math.PI - 0.45 * sway, sb); roll = mix(roll, 0.88 * this.dragSwing, db);
    const scaleGoal = mix(mix(1.0, 0.76, bb * (1 - sb)), 1.02, db);

    const k = db > 0.05 ? ease(dt, 20) : (f.isBreak && web.crawling ? ease(dt, 16) : ease(dt, 12));
    this.spiderPos.lerp(target, k);
    this.spiderRotX += (pitch - this.spiderRotX) * k;
    this.spiderRotY += (yaw - this.spiderRotY) * k;
    this.spiderRotZ += (roll - this.spiderRotZ) * k;
    this.spiderScale += (scaleGoal - this.spiderScale) * ease(dt, 10);
    this.spiderGroup.position.copy(this.spiderPos);
    this.spiderGroup.rotation.set(this.spiderRotX, this.spiderRotY, this.spiderRotZ);

    const s = this.spiderScale; const q = this._squash; const p = this.petSpringPos; const b = this.dragBounce;
    this.bodyGroup.scale.set(
      s * (1 + 0.085 * q - 0.68 * p - 0.06 * db - 0.22 * b),
      s * (1 - 0.105 * q + 0.82 * p + db * (0.10 + 0.28 * Math.max(0, this.dragStretch)) + 0.26 * b),
      s * (1 + 0.06 * q - 0.46 * p - 0.04 * db));

    const sh = this.spiderShadow;
    sh.visible = this.breakBlend < 0.72 && this.dragBlend < 0.62;
    if (sh.visible) {
      const fs = clamp(1.06 - 0.30 * (this.spiderPos.y - 1.08), 0.42, 1.08) * (1 - bb) * (1 - db);
      sh.position.set(this.spiderPos.x, 0.01, clamp(this.spiderPos.z, -0.25, 1.4));
      sh.scale.set(1.05 * fs, 0.72 * fs, 1);
    }
  }

  _stepSilkAndHeadwear(t, f) {
    const db = this.db; const sb = easeInOutCubic(this.sleepBlend);
    const kbC = this.layout.kbC;
    if (this.dragBlend > 0.04) {
      this.dragSilk.visible = true; this.dragSilkRim.visible = true; this.dragSilkKnot.visible = true;
      this.M.dragSilk.opacity = 0.96 * db; this.M.dragSilkRim.opacity = 0.54 * db;
      const crown = this.bodyGroup.localToWorld(this._crown.set(0, 0.36, -0.04));
      const bowX = clamp(-0.42 * this.dragSwing - 0.055 * this.dragVx, -0.45, 0.45);
      const bowZ = clamp(0.14 * Math.abs(this.dragSwing), 0, 0.18);
      this._updateCurvedDragSilk(this._silkAnchor, crown, bowX, bowZ);
      this.dragSilkKnot.position.copy(crown);
      this.dragSilkKnot.scale.setScalar(0.65 + 0.35 * db);
      this.sleepSilk.visible = false;
    } else {
      this.dragSilk.visible = false; this.dragSilkRim.visible = false; this.dragSilkKnot.visible = false;
      if (this.sleepBlend > 0.05) {
        this.M.sleepSilk.opacity = 0.88 * sb;
        const top = this._v[5].set(kbC, 2.75, 0.38);
        const bot = this.bodyGroup.localToWorld(this._v[6].set(0, -0.34, 0));
        this._alignCylinder(this.sleepSilk, top, bot);
      } else this.sleepSilk.visible = false;
    }
    this.headphonesGroup.visible = headwearWorn(this.config.headphoneMode, f.asleep, f.isFocus);
  }

  _stepEyes(t, dt, f) {
    const sm = this.sm; const mo = this.reduceMotion ? 0 : 1;
    const blinking = !f.asleep && !f.happy && t < (sm.blinkUntil || 0);
    this.blushGroup.visible = !!f.happy;
    if (f.happy) {
      const pulse = 1 + Math.sin(t * 0.012) * 0.14 * mo + 0.55 * Math.max(0, -this.petSpringPos);
      this.blushGroup.scale.set(pulse, pulse, 1);
    }
    const g = this._gaze || this._gazeInvalid; const gv = !!g.valid;
    let gx = 0; let gy = 0;
    if (f.asleep || f.happy) { gx = 0; gy = 0; }
    else if (this.dragBlend > 0.25) {
      gx = clamp(-1.9 * this.dragSwing, -0.9, 0.9); gy = -0.45 + clamp(-0.08 * this.dragVy, -0.25, 0.35);
    } else if (f.isBreak) {
      gx = gv ? clamp(1.1 * g.dirX, -1, 1) : -0.28 + 0.16 * Math.sin(t * 0.0012);
      gy = gv ? clamp(1.1 * g.dirY, -1, 1) : 0.22;
    } else if (f.follow && gv) {
      gx = clamp(1.15 * g.dirX, -1, 1); gy = clamp(1.15 * g.dirY, -1, 1);
    } else {
      // x: mousing before looking; y: looking before mousing.
      if (f.mousing) gx = clamp(0.55 * (this.miniState.x - this.spiderPos.x), -1, 1);
      else if (f.looking) gx = clamp(1.5 * (this._lastStruckNx - 0.5), -1, 1);
      else if (sm.act === 'lookL') gx = -0.75;
      else if (sm.act === 'lookR') gx = 0.75;
      else if (gv) gx = clamp(0.95 * g.dirX, -1, 1);
      if (f.looking) gy = clamp(0.42 + 0.45 * this._lastStruckRow / 4, -1, 1);
      else if (f.mousing) gy = 0.72;
      else if (sm.act === 'lookL' || sm.act === 'lookR') gy = 0;
      else if (gv) gy = clamp(0.95 * g.dirY, -1, 1);
    }
    this.gazeX += (gx - this.gazeX) * ease(dt, 10);
    this.gazeY += (gy - this.gazeY) * ease(dt, 10);
    for (const e of [this.eyeL, this.eyeR]) {
      e.sclera.visible = !f.happy && !blinking;
      e.pupil.visible = !f.happy && !blinking && !f.asleep;
      e.happy.visible = !!f.happy;
      e.sleep.visible = !!f.asleep;
      e.blink.visible = blinking;
      if (e.pupil.visible) {
        const mx = Math.max(0.01, e.rx - 1.08 * e.pr); const my = Math.max(0.01, e.ry - 1.08 * e.pr);
        let dx = clamp(0.92 * this.gazeX * mx, -mx, mx); let dy = clamp(-0.92 * this.gazeY * my, -my, my);
        const q = (dx / mx) ** 2 + (dy / my) ** 2;
        if (q > 1) { const r = Math.sqrt(q); dx /= r; dy /= r; }
        e.pupil.position.x = dx; e.pupil.position.y = dy;
      }
    }
  }

  _stepLegs(t, f, web) {
    const sm = this.sm; const mo = this.reduceMotion ? 0 : 1;
    const s = this.spiderScale; const db = this.db;
    const kbC = this.layout.kbC; const { unit, z0 } = SPIDER_KB;
    const rootScale = mix(0.84, 0.68, db);
    const root = this._v[0]; const goal = this._tip; const hangPt = this._v[2];
    const press = Math.max(0, -this.petSpringPos);
    for (const leg of this.legStates) {
      const rig = this.legRig[leg.id];
      const side = leg.sign; const slot = leg.slot; const rPh = side > 0 ? Math.PI : 0;
      root.set(leg.sx * rootScale, leg.sy * rootScale, leg.sz * rootScale);
      this.bodyGroup.localToWorld(root);
      let kneeLift = 0.26 * s; let bias = 0.20 * s;
      goal.set(0, 0, 0);
      if (db < 0.995) {
        if (this.sleepBlend > 0.5) {
          goal.set(this.spiderPos.x + side * (0.58 - 0.04 * slot),
            this.spiderPos.y + 0.16 - 0.09 * slot + Math.sin(t * 0.002 + slot) * 0.02 * mo,
            this.spiderPos.z + (1.5 - slot) * 0.14);
          kneeLift = -0.14; bias = 0.12;
        } else if (this.breakBlend > 0.35) {
          const frontInspect = web.inspecting && slot === 0 && !this.reduceMotion;
          let stp;
          if (web.crawling && !this.reduceMotion) stp = Math.sin(t * 0.026 + 1.55 * slot + rPh);
          else if (frontInspect) stp = 0.55 * Math.sin((t - this.webArriveAt) * 0.032 + rPh);
          else stp = 0.12 * Math.sin(t * 0.0025 + slot);
          const ang = side > 0 ? mix(0.75, -0.95, slot / 3) : mix(Math.PI - 0.75, Math.PI + 0.95, slot / 3);
          const reach = (0.76 + 0.08 * (slot % 2) + 0.08 * stp) * s;
          goal.set(this.spiderPos.x + Math.cos(ang) * reach,
            this.spiderPos.y + 0.85 * Math.sin(ang) * reach + 0.065 * Math.abs(stp) * s,
            this.spiderPos.z - 0.04 + (frontInspect ? 0.09 * Math.abs(stp) * s : 0));
          kneeLift = (web.crawling ? 0.16 : 0.12) * s; bias = 0.14 * s;
        } else {
          const w = f.happy ? Math.sin(t * 0.022 + 1.35 * slot + rPh) * 0.18 * mo : Math.sin(t * 0.004 + 1.35 * slot + rPh) * 0.025 * mo;
          if (leg.role === 'support') {
            goal.set(clamp(this.spiderPos.x + side * (slot === 2 ? 1.04 : 0.84) + (f.happy ? side * 0.14 * press : 0),
              kbC - KB_HALF_W - 0.18, kbC + KB_HALF_W + 0.18),
            0.03 + (f.happy ? 0.85 * Math.abs(w) : 0), slot === 2 ? 0.40 : -0.18);
            kneeLift = 0.34 + 0.05 * this._squash + 0.24 * press; bias = 0.28 + 0.12 * press;
          } else {
            bias = 0.18;
            const rest = this._restPt || (this._restPt = { x: 0, z: 0 });
            rest.x = kbC + (leg.homeNx - 0.5) * BLOCK_W;
            rest.z = z0 + (slot === 0 ? 0.85 : 1.55) * unit;
            const key = leg.code ? this._getKeyObj(leg.code) : null;
            const tgt = this._tgtPt || (this._tgtPt = { x: 0, z: 0 });
            if (key) { tgt.x = key.x; tgt.z = key.z; }
            else { tgt.x = kbC + (leg.targetNx - 0.5) * BLOCK_W; tgt.z = z0 + (leg.targetRow + 0.5) * unit; }
            const st = strikeFoot(t - leg.tapAt, leg.held, rest, tgt, this._strike);
            if (st) { goal.set(st.x, st.y, st.z); kneeLift = st.knee; }
            else if (f.happy) goal.set(rest.x + side * 0.35 * Math.abs(w), 0.52 + 1.15 * Math.abs(w), rest.z - 0.15 * Math.abs(w));
            else goal.set(rest.x, 0.44 + w, rest.z);
          }
        }
      }
      if (db > 0.005) {
        let hk; let hb;
        if (slot === 0) {
          hangPt.set(side * 0.055, 0.56 + Math.sin(t * 0.022 + rPh) * 0.10 * mo, 0.02);
          hk = 0.08 * s; hb = 0.16 * s;
        } else {
          const i = slot - 1;
          const kick = Math.sin(t * 0.022 + 1.55 * slot + rPh) * 0.08 * mo;
          hangPt.set(side * (0.44 - 0.05 * i), -0.40 - 0.05 * i + kick, 0.14 - 0.15 * i + Math.cos(t * 0.017 + slot) * 0.035 * mo);
          hk = (0.05 + 0.25 * Math.abs(kick)) * s; hb = 0.14 * s;
        }
        this.bodyGroup.localToWorld(hangPt);
        if (db >= 0.995) { goal.copy(hangPt); kneeLift = hk; bias = hb; }
        else { goal.lerp(hangPt, db); kneeLift = mix(kneeLift, hk, db); bias = mix(bias, hb, db); }
      }
      if (!rig.init) { rig.curTip.copy(goal); rig.init = true; }
      else {
        const rate = db > 0.05 ? 42 : (leg.role === 'type' && !f.asleep && !f.isBreak ? 36 : 18);
        rig.curTip.lerp(goal, ease(this.dt, rate));
      }
      this._placeLegIK(rig, root, rig.curTip, kneeLift, bias, s, db > 0.15);
    }
  }

  // ---- the canvas's box ----------------------------------------------------

  // The canvas covers the large box (`CANVAS_BOX`, everything the spider can
  // draw: the climb to its corner web, a lift swung either way, the mini
  // spider at the far end of its walk) only while something drawn reaches
  // outside the desk's box of the present layout (`DESK_CANVAS_BOXES`: the
  // keyboard, the spider perched, typing, petted and asleep on its thread,
  // the mini spider at home with its click ripples), which holds about half
  // the pixels WebKit has to present. The camera draws that part of the
  // stage's view, so the picture is the same to the pixel.
  _canvasBox() {
    return (this._atDesk && this._deskBoxFrac()) || this.constructor.CANVAS_BOX;
  }

  _deskBoxFrac() {
    const boxes = this.constructor.DESK_CANVAS_BOXES;
    return boxes ? boxes[(this.config.showNumpad ? 'numpad' : 'block') + (this.DESK_DIR < 0 ? '-left' : '')] || null : null;
  }

  // Once the pet is placed for a drawn frame, before it is drawn (the base
  // then moves the canvas): the desk's box when everything drawn lies inside
  // it, else the large box. Going back to the desk's box waits until
  // everything has stayed inside it for `DESK_BOX_HOLD_MS`, so a pet on the
  // box's edge does not resize the canvas (which reallocates its buffers)
  // back and forth.
  _syncCanvasBox(now) {
    const w = this._vpW; const h = this._vpH;
    if (!(w > 0 && h > 0)) return;
    const frac = this._deskBoxFrac();
    const box = frac && canvasBoxPx(frac, w, h, this._deskBoxPx || (this._deskBoxPx = { x: 0, y: 0, w: 0, h: 0 }));
    const fits = !!frac && rectInBox(this._drawnRect(w, h), box, w, h);
    if (!fits) this._deskSince = undefined;
    else if (this._deskSince === undefined) this._deskSince = now;
    this._atDesk = fits && (this._atDesk !== false || now - this._deskSince >= this.constructor.DESK_BOX_HOLD_MS);
  }

  // The rectangle (stage px) of everything the scene draws but the keyboard,
  // whose place the layout fixes: each shown mesh's bounding box through the
  // camera, and the vertices of those rewritten every frame (the legs, the
  // drag thread). Whole-stage view, as between frames.
  _drawnRect(w, h) {
    const r = this._drawn || (this._drawn = { x0: 0, y0: 0, x1: 0, y1: 0 });
    r.x0 = Infinity; r.y0 = Infinity; r.x1 = -Infinity; r.y1 = -Infinity;
    const cam = this.camera;
    cam.updateMatrixWorld();
    const vp = (this._vpMat || (this._vpMat = new THREE.Matrix4())).multiplyMatrices(cam.projectionMatrix, cam.matrixWorldInverse);
    for (const o of this.scene.children) {
      if (o === this.board || !o.visible) continue;
      o.updateMatrixWorld(true);
      this._addDrawn(o, vp, r);
    }
    // NDC to stage px (y down).
    const x0 = (r.x0 + 1) / 2 * w; const x1 = (r.x1 + 1) / 2 * w;
    const y0 = (1 - r.y1) / 2 * h; const y1 = (1 - r.y0) / 2 * h;
    r.x0 = x0; r.x1 = x1; r.y0 = y0; r.y1 = y1;
    return r;
  }

  // Grows r (NDC) by a shown object and its shown children.
  _addDrawn(o, vp, r) {
    if (!o.visible) return;
    if (o.isMesh) {
      const g = o.geometry; const pos = g.attributes.position;
      const e = (this._mvp || (this._mvp = new THREE.Matrix4())).multiplyMatrices(vp, o.matrixWorld).elements;
      if (pos.usage === THREE.DynamicDrawUsage) {
        const a = pos.array;
        // A merged mesh's hidden parts sit on one point and draw nothing.
        const parts = o.userData.parts;
        if (parts) {
          for (const { node, src, at } of parts) {
            if (this._shown(node)) growNdcRect(r, e, a, at, at + src.length);
          }
        } else growNdcRect(r, e, a, 0, a.length);
      } else {
        if (!g.boundingBox) g.computeBoundingBox();
        const { min, max } = g.boundingBox;
        const c = this._boxCorners || (this._boxCorners = new Float32Array(24));
        for (let k = 0; k < 8; k++) {
          c[3 * k] = k & 1 ? max.x : min.x; c[3 * k + 1] = k & 2 ? max.y : min.y; c[3 * k + 2] = k & 4 ? max.z : min.z;
        }
        growNdcRect(r, e, c, 0, 24);
      }
    }
    for (const c of o.children) this._addDrawn(c, vp, r);
  }

  _shown(node) {
    for (let o = node; o; o = o.parent) if (!o.visible) return false;
    return true;
  }

  // ---- overlays ------------------------------------------------------------

  // The pet's anchor for the clock, Zzz, hearts and the petting side.
  _headWorld(out) { return out.copy(this.spiderPos); }

  // The clock rides above the body and, while the spider rests on its web,
  // stays above the keyboard's centre.
  _clockPoints(crown, anchor) {
    const m = 0.85 * easeInOutCubic(this.breakBlend);
    const p = this.spiderPos; const s = this.spiderScale;
    const ax = mix(p.x, this.layout.kbC, m); const az = mix(p.z, 0.12, m);
    crown.set(ax, mix(p.y + 0.65 * s, 1.60, m), az);
    anchor.set(ax, mix(p.y + 0.88 * s, 1.88, m), az);
  }

  // A landed strike raises a chip (chips shown, not private: the base asks
  // only then) over its key: a chip never stacks, it fades the key's live
  // ones; a tap's starts fading after the minimum tap. The chip keeps the
  // struck code (`code`, what the watchdog asks the machine about) and its
  // key's (`keyCode`); the key's glow follows the legs, not the landing.
  _onLand(ev, now) {
    if (this.config.showKeyChips === false) return;
    const k = this._getKeyObj(ev.code);
    if (!k) return;
    const held = this._codeHeld(ev.code);
    for (const c of this.chips) if ((!c.gone || c.gone > now) && c.keyCode === k.code) c.gone = now;
    this._newChip(k, ev.code, ev.label || k.label,
      { keyCode: k.code, born: now, gone: held ? 0 : now + PAW_TIMING.CHIP_MIN_TAP_MS });
  }

  // A key let go: its key's chips fade once up for the minimum tap.
  _onChipRelease(rel, now) {
    const k = this._getKeyObj(rel.code);
    const code = k ? k.code : rel.code;
    for (const c of this.chips) {
      if (!c.gone && c.keyCode === code) c.gone = Math.max(now, c.born + PAW_TIMING.CHIP_MIN_TAP_MS);
    }
  }

  // Hearts only.
  _particleElement(kind) { return kind === 'heart' ? super._particleElement(kind) : null; }

  // A heart rises 46 px from above the body and fades.
  _placeParticle(p, headW, pt) {
    const q = p.age / p.life;
    this._project(this._v[1].set(headW.x, headW.y + 0.52, headW.z + 0.1), pt);
    const s = p.el.style;
    s.left = `${(pt.left + p.ox).toFixed(1)}px`; s.top = `${(pt.top - 46 * q).toFixed(1)}px`;
    s.opacity = (1 - q ** 1.6).toFixed(2);
  }

  // Chips never stack: a tap's chip rises from below its anchor as it fades.
  _chipStyle(chip, now) { return spiderChipVisual(chip, now); }

  // The keys follow the machine and the legs on every frame: nothing to reset.
  _resetKeys() {}

  // A tap also squashes the body.
  _onPat() { this._squash = Math.max(this._squash, 0.96); }

  // A lift also sweeps the mini spider's trail and ripples away.
  _onDragChange(lifted) {
    if (lifted) { this.miniState.trail.length = 0; this.miniState.ripples.length = 0; }
    super._onDragChange(lifted);
  }

  // ---- hit tests -----------------------------------------------------------

  // A tap pats where it meets the body (or the headwear worn), in any mode:
  // -1 left of the body's centre, +1 right of it.
  _patSide(clientX, clientY) {
    if (!this._setRayFromClient(clientX, clientY)) return 0;
    const hit = this._hits(this._petHitObjects().head)[0];
    if (!hit) return 0;
    return hit.point.x < this.spiderPos.x ? -1 : 1;
  }

  _webLocal(clientX, clientY) {
    const r = this._stageBox();
    if (!(r.width > 0) || !(r.height > 0)) return null;
    const lx = clientX - r.left; const ly = clientY - r.top;
    if (!(lx >= 0 && ly >= 0 && lx <= r.width && ly <= r.height)) return null;
    return { lx, ly, w: r.width };
  }

  hitTestCornerWeb(clientX, clientY) {
    if (this.webFade < 0.12 && this.breakBlend < 0.12) return false;
    const p = this._webLocal(clientX, clientY);
    return !!p && webFanHit(p.lx, p.ly, p.w, this._webRadiusPx);
  }

  pokeCornerWeb(clientX, clientY) {
    if (!this.hitTestCornerWeb(clientX, clientY)) return false;
    const p = this._webLocal(clientX, clientY);
    const polar = webPluckPolar(p.lx, p.ly, p.w, this._webRadiusPx);
    this.webTargetPolar = polar;
    this.webPokes.push({ ang: polar.ang, rFrac: polar.rFrac, at: this._eventTime() });
    while (this.webPokes.length > 4) this.webPokes.shift();
    if (this.weaveProgress < 0.995) this.webFastFinish = true;
    this._wasWebCrawling = true;
    return true;
  }

  // The rest's toy is the web, where a tap does not land on the spider itself.
  hitTestToy(clientX, clientY) {
    return this.hitTestCornerWeb(clientX, clientY) && this.hitTestHead(clientX, clientY) === 0;
  }

  pokeToy(clientX, clientY) {
    const plucked = this.pokeCornerWeb(clientX, clientY);
    if (plucked && typeof this.handlers.onWebPluck === 'function') this.handlers.onWebPluck();
    return plucked;
  }

  hitTestKeyboard(clientX, clientY) {
    if (!this._setRayFromClient(clientX, clientY)) return false;
    return this._hits([this.config.showNumpad ? this.boardBase98 : this.boardBase, ...this.keyMeshes]).length > 0;
  }

  hitTestWaterBowl(clientX, clientY) {
    return this.hitTestCornerWeb(clientX, clientY) || (this.breakBlend > 0.12 && this.hitTestHead(clientX, clientY) !== 0);
  }

  // The body's hit shape and the body (and the headwear worn) answer a tap
  // and, asleep, a press; the mini spider is the mouse.
  _petHitObjects() {
    const head = [this.bodyHitMesh, this.bodyMesh];
    if (this.headphonesGroup.visible) head.push(this.headphonesGroup);
    return { head, body: [this.bodyMesh], rects: [], toys: [], mouse: [this.miniBodyMesh], sleep: head };
  }

  // Fixed boxes (keyboard, spider, mini spider), then the web's corner.
  _hitRects(out) {
    const boxes = spiderHitBoxes(this.layout, !!this.config.showNumpad, this.spiderPos, this.miniState);
    const corners = this._corners;
    for (const b of boxes) {
      let i = 0;
      for (const sx of [-1, 1]) for (const sy of [-1, 1]) for (const sz of [-1, 1]) {
        corners[i++].set(b.c[0] + sx * b.h[0], b.c[1] + sy * b.h[1], b.c[2] + sz * b.h[2]).project(this.camera);
      }
      const r = boxHitRect(corners);
      if (r) out.push(r);
    }
    const wr = webHitRect(this.webFade, this._webRadiusPx, this._stageW, this._stageH);
    if (wr) out.push(wr);
    return out;
  }

  // ---- pointer -------------------------------------------------------------

  // No "pointer" cursor: grab over the spider or any solid part (over the
  // body only while asleep), grabbing while lifted or petted.
  _pointerCursor(clientX, clientY, petting) {
    if (this.isDragging || petting) return 'grabbing';
    if (this.sm && this.sm.mode === 'sleepy') return this.hitTestSleepBody(clientX, clientY) ? 'grab' : 'default';
    return (this.hitTestHead(clientX, clientY) !== 0 || this.hitTestAnySolid(clientX, clientY)) ? 'grab' : 'default';
  }

  // Besides the scene: the material table and the web canvas's backing store.
  _disposePet() {
    for (const m of Object.values(this.M)) m.dispose();
    this.webCanvas.width = 0; this.webCanvas.height = 0;
    this.webCtx = null;
  }
}

SpiderPetRenderer.CLOCK_MAX_PY_RATIO = 0.36;
SpiderPetRenderer.CLOCK_RECT_PAD = 0.012;
SpiderPetRenderer.ZZZ_OFFSET = Object.freeze([0.58, 0.22, 0.1]);
SpiderPetRenderer.ZZZ_FONT = 0.052;
SpiderPetRenderer.DRAG_LAND_KICK = -4.6;
SpiderPetRenderer.DRAG_SWING_KICK = 0.7;
SpiderPetRenderer.DRAG_SPRING = SPIDER_DRAG_SPRING;
SpiderPetRenderer.PET_SPRING = SPIDER_PET_SPRING;
// A tap: the petting spring pushed down and kicked (and the body squashed,
// `_onPat`), a rub, a star, a heart and a star at a random offset.
SpiderPetRenderer.PAT = Object.freeze({
  pos: -0.11, vel: 8.4, rub: 0.78, yShare: 0.45,
  sparkles: Object.freeze([['✦', -16, -12, 0, false, 0], ['♥', 18, -16, 65, true, 0], ['✦', -12, -22, 110, false, 24]]),
});
// Its one skin; its halo pass is off, so the skin's halo is only kept.
SpiderPetRenderer.SKINS = Object.freeze([getSkinById('ink_spider')]);
// No smallest stage and one field of view, whatever the stage's shape.
SpiderPetRenderer.VIEW = Object.freeze({ min: Object.freeze([1, 1]), portraitFov: null });
// Its desk: the hidden board sinks 0.24; its keys answer while it is hidden;
// a key's glow is shown when it moves by more than 1e-4; the petting side is
// -1 left of the body.
SpiderPetRenderer.DESK = Object.freeze({
  ...DeskPetRenderer.DESK, sink: 0.24, keysHitHidden: true, glowStep: 1e-4, patSideMirrored: true,
});

// Everything the spider draws in WebGL: the desk in every layout, the mini
// spider, the climb to the corner web at the top right, lifted and swung.
// The mini spider reaches farthest left with the numeric block shown and the
// pointer at the screen's right edge.
SpiderPetRenderer.CANVAS_BOX = Object.freeze([0.012, 0, 1, 0.875]);
// What it draws at its desk, by layout (60 % block or with the numeric
// block, right- or left-handed): see `_canvasBox`. The top is the sleeping
// spider's thread.
SpiderPetRenderer.DESK_CANVAS_BOXES = Object.freeze({
  block: Object.freeze([0.165, 0.194, 0.795, 0.843]),
  'block-left': Object.freeze([0.205, 0.194, 0.833, 0.843]),
  numpad: Object.freeze([0.11, 0.194, 0.833, 0.843]),
  'numpad-left': Object.freeze([0.135, 0.194, 0.862, 0.843]),
});
// How long everything drawn stays inside the desk's box before the canvas
// shrinks to it again, in ms of the frame clock.
SpiderPetRenderer.DESK_BOX_HOLD_MS = 600;
// The spider's outline is its own grey rim: no halo, no halo pass.
SpiderPetRenderer.HALO_PASS = false;
SpiderPetRenderer.FRAME_DT_MAX = 0.06;
// Asleep the spider is drawn on every display frame: its Zzz keep the style
// sheet's animation.
SpiderPetRenderer.ZZZ_FRAME_DRIVEN = false;
// Held keys, land events, releases and particles are taken on every frame,
// drawn or not.
SpiderPetRenderer.DRAIN_BEFORE_GATE = true;

export default SpiderPetRenderer;
