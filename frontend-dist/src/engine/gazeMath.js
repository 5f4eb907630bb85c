// Gaze solver: turns the cursor position and the projected head position into a
// smooth look direction. The cursor sits on a virtual plane `D` pixels in front
// of the head, so the direction stays smooth however far away the cursor is.

function finite(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

function clamp(v, a, b) {
  return Math.min(b, Math.max(a, v));
}

const INVALID = Object.freeze({ valid: false, dirX: 0, dirY: 0, vecX: 0, vecY: 0 });

/**
 * @param {{x:number,y:number}} pointerClient  pointer in page CSS pixels
 * @param {{left:number,top:number,width:number,height:number}} stageRect
 * @param {number} headNdcX  head position in normalised device coordinates (-1..1)
 * @param {number} headNdcY  (y up)
 * @param {{depth?:number}} opts
 * @returns {{valid:boolean,dirX:number,dirY:number,vecX:number,vecY:number}}
 */
export function computeVirtualDepthGaze(pointerClient, stageRect, headNdcX, headNdcY, opts = {}) {
  if (!pointerClient || !stageRect) return { ...INVALID };
  if (!finite(pointerClient.x) || !finite(pointerClient.y)) return { ...INVALID };
  const w = stageRect.width;
  const h = stageRect.height;
  if (!w || !h || !finite(w) || !finite(h)) return { ...INVALID };

  const left = finite(stageRect.left) ? stageRect.left : 0;
  const top = finite(stageRect.top) ? stageRect.top : 0;

  const headPx = (headNdcX + 1) * 0.5 * w;
  const headPy = (1 - headNdcY) * 0.5 * h;
  const vecX = (pointerClient.x - left) - headPx;
  const vecY = (pointerClient.y - top) - headPy;

  const depthOpt = opts ? opts.depth : undefined;
  const D = finite(depthOpt) ? Math.max(40, depthOpt) : clamp(Math.max(0.88 * w, 280), 260, 520);

  const r = Math.sqrt(vecX * vecX + vecY * vecY + D * D);
  return { valid: true, dirX: vecX / r, dirY: vecY / r, vecX, vecY };
}
