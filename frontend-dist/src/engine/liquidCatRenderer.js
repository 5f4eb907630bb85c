// The cat at its desk, drawn with three.js (the global THREE) in WebGL on a
// transparent background, and the desk-pet scaffold every species renderer is
// built on.
//
// A reader finds, in this order: the generic helpers (maths, colours, the
// keyboard layout and desk layouts, key lookup and paw targets, chip timing,
// hit-rectangle maths, frame steps, springs, geometry, material and accessory
// builders); the scaffold class `DeskPetRenderer` (its doc comment lists the
// hooks a species overrides); the one export list; then the cat: its own pure
// functions (body stages, head tables, yarn physics) and the class
// `LiquidBlackCatRenderer`, which extends the scaffold. The frog, spider and
// capybara renderers import the helpers and the scaffold from here. Every
// plain formula is a pure function so it can be checked without WebGL.
//
// Conventions: x to the viewer's right, y up, z toward the camera, desk
// surface y = 0. Materials are unlit; outlines are back-face shells. Every
// animated mesh keeps a fixed vertex count and is rewritten in place, so no
// geometry, material or texture is created after construction.

import {
  CAT_SKINS, getSkinById, resolveDeskTheme, NUMPAD_KEYS_3D, NUMPAD_GAP_U, NUMPAD_FALLBACK_MAP, PAW_TIMING,
} from './liquidCatConfig.js';
import { computeVirtualDepthGaze } from './gazeMath.js';
import { computeElectronicClockLayout, renderElectronicClockSVG } from './electronicClock.js';

// ---------------------------------------------------------------------------
// Small helpers

function clamp(v, a, b) { return v < a ? a : (v > b ? b : v); }
function mix(a, b, t) { return a + (b - a) * t; }
function smooth(a, b, v) {
  const t = clamp((v - a) / (b - a), 0, 1);
  return t * t * (3 - 2 * t);
}

// Fraction of the way an exponential blend moves in one step.
function ease(dt, k) { return 1 - Math.exp(-dt * k); }

// value += (goal - value) * ease(dt, k)
function approach(value, goal, dt, k) { return value + (goal - value) * (1 - Math.exp(-dt * k)); }

const HEX_RE = /^#[0-9a-fA-F]{6}$/;
function isHexColor(v) { return typeof v === 'string' && HEX_RE.test(v.trim()); }
function hexToRgb01(hex) {
  const h = String(hex).trim();
  if (!HEX_RE.test(h)) return null;
  const n = parseInt(h.slice(1), 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

// Luminance 0.299 r + 0.587 g + 0.114 b on 0..1 components (0.5 when unreadable).
function hexLuma(hex) {
  const c = hexToRgb01(hex);
  return c ? 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2] : 0.5;
}

// The accessory's accent is its colour blended 45 % toward white; the ear
// cushion darkens or lightens against it.
function accessoryColors(hex) {
  const c = hexToRgb01(hex);
  if (!c) return null;
  const acc = c.map((v) => v + (1 - v) * 0.45);
  const toHex = (a) => '#' + a.map((v) => Math.round(clamp(v, 0, 1) * 255).toString(16).padStart(2, '0')).join('');
  return {
    main: toHex(c),
    accent: toHex(acc),
    cushion: hexLuma(hex) < 0.24 ? '#43413e' : '#262523',
  };
}

// ---------------------------------------------------------------------------
// Keyboard layout: 60 main keys in 5 rows of 15 units (code, width, label).

const row = (...items) => Object.freeze(items.map(([code, w, label]) => Object.freeze({ code, w, label })));
const letters = (s) => [...s].map((ch) => [`Key${ch}`, 1, ch]);
const ROWS_3D = Object.freeze([
  row(['Escape', 1, 'Esc'], ...'1234567890'.split('').map((d) => [`Digit${d}`, 1, d]),
    ['Minus', 1, '-'], ['Equal', 1, '='], ['Backspace', 2, '⌫']),
  row(['Tab', 1.5, '⇥'], ...letters('QWERTYUIOP'), ['BracketLeft', 1, '['], ['BracketRight', 1, ']'],
    ['Backslash', 1.5, '\\']),
  row(['CapsLock', 1.75, '⇪'], ...letters('ASDFGHJKL'), ['Semicolon', 1, ';'], ['Quote', 1, "'"],
    ['Enter', 2.25, '⏎']),
  row(['ShiftLeft', 2.25, '⇧'], ...letters('ZXCVBNM'), ['Comma', 1, ','], ['Period', 1, '.'], ['Slash', 1, '/'],
    ['ShiftRight', 2.75, '⇧']),
  row(['ControlLeft', 1.25, '⌃'], ['AltLeft', 1.25, '⌥'], ['MetaLeft', 1.25, '⌘'], ['Space', 7.5, 'space'],
    ['MetaRight', 1.25, '⌘'], ['AltRight', 1.25, '⌥'], ['ControlRight', 1.25, '⌃']),
]);

const KB = Object.freeze({ unit: 0.18, z0: 0.92 });
const KEY_TOP = 0.2;
const DESK_DX = 0.2825;
const KEY_UP_Y = 0.145;
const KEY_DOWN_Y = 0.10;
function keyRole(code, w) {
  if (code === 'Escape') return 'accent';
  if (/^(Alt|Meta|Control)/.test(code)) return 'mod';
  if (w > 1 && code !== 'Space') return 'mod';
  return 'plain';
}

// Key records in build order: 60 main keys then the 17 numpad keys. `ox` is
// the centre's offset from the keyboard centre, `z` its world depth.
function buildKeyLayout(unit = KB.unit, z0 = KB.z0, rows = ROWS_3D) {
  const out = [];
  rows.forEach((keys, r) => {
    let u = 0;
    for (const k of keys) {
      out.push({
        code: k.code, label: k.label, w: k.w, h: 1, role: keyRole(k.code, k.w),
        ox: (7.5 - (u + k.w / 2)) * unit, z: z0 + (4.5 - r) * unit, isNumpad: false,
      });
      u += k.w;
    }
  });
  for (const k of NUMPAD_KEYS_3D) {
    out.push({
      code: k.code, label: k.label, w: k.w, h: k.h, role: k.role,
      ox: (7.5 - (15 + NUMPAD_GAP_U + k.col + k.w / 2)) * unit,
      z: z0 + (4.5 - (k.row + (k.h - 1) / 2)) * unit, isNumpad: true,
    });
  }
  return out;
}

// Keyboard centre, wide-base centre and mouse home x by numpad and handedness.
const DESK_LAYOUTS = Object.freeze({
  'false,false': { kbX: 0.2825, base98X: null, mouseX: -1.5125 },
  'false,true': { kbX: -0.2825, base98X: null, mouseX: 1.5125 },
  'true,false': { kbX: 0.56, base98X: 0.173, mouseX: -2.06 },
  'true,true': { kbX: 0.04, base98X: -0.347, mouseX: 1.90 },
});

function deskLayoutFor(showNumpad, leftHandedMouse) {
  return DESK_LAYOUTS[`${!!showNumpad},${!!leftHandedMouse}`];
}

// The key shown for a code: numpad codes fall back to the main block while
// the numpad is hidden; "Backquote" is the Escape key.
function lookupKeyCode(code, keyMap, showNumpad) {
  if (!code) return null;
  if (!showNumpad && Object.prototype.hasOwnProperty.call(NUMPAD_FALLBACK_MAP, code)) {
    return keyMap.get(NUMPAD_FALLBACK_MAP[code]) || null;
  }
  return keyMap.get(code) || null;
}

// The point (x, z) on the keyboard a paw aims at. `key` is the looked-up key
// record (with world x, z) or null; `rest` the paw's rest point.
function resolvePawTarget(target, side, key, rest, z0 = KB.z0) {
  if (!target) return { x: rest.x, z: rest.z };
  const s = side === 'L' ? -1 : 1;
  if (target.code) {
    if (key) return { x: key.x + 0.3 * (Number(target.spaceOffsetDir) || 0), z: key.z };
    return { x: 0.8 * s, z: z0 + 0.55 };
  }
  const a = Number.isFinite(target.privX) ? (((target.privX % 100) + 100) % 100) / 100 : 0.5;
  const b = Number.isFinite(target.privY) ? (((target.privY % 100) + 100) % 100) / 100 : 0.5;
  return { x: s * (0.45 + 0.55 * a), z: z0 + 0.35 + 0.35 * b };
}

// Key colour: role colour blended toward the hit colour by glow, per channel.
function blendRgb(base, hit, glow, out) {
  out.r = base.r + (hit.r - base.r) * glow;
  out.g = base.g + (hit.g - base.g) * glow;
  out.b = base.b + (hit.b - base.b) * glow;
  return out;
}

// ---------------------------------------------------------------------------
// Key chips: timing and placement

const CHIP_STACK_PX = 26;
function chipStackOffset(n) { return Math.min(2, n) * CHIP_STACK_PX; }
// Whether the watchdog starts a live chip's fade now.
function chipWatchdogFades(chip, now, held, timing = PAW_TIMING) {
  if (chip.gone) return false;
  const age = now - chip.born;
  if (!held && age >= timing.CHIP_MIN_TAP_MS) return true;
  return age >= timing.HOLD_MAX_MS + 300;
}

// Style of a chip at `now`: {opacity, lift, out}; out >= 1 means remove it.
function chipVisual(chip, now, timing = PAW_TIMING) {
  const out = chip.gone ? (now - chip.gone) / timing.CHIP_FADE_OUT_MS : 0;
  const fadeIn = Math.min(1, Math.max(0, (now - chip.born) / timing.CHIP_FADE_IN_MS));
  const lift = chip.stackOffset + 10 * Math.max(0, out);
  return { out, lift, opacity: fadeIn * (1 - clamp(out, 0, 1)) };
}

// What a ChipRelease does to a live chip: {fadeAt} to fade now, or {delay}
// for a timer when the chip is younger than the minimum tap.
function chipReleaseAction(chip, at, now, timing = PAW_TIMING) {
  const earliest = chip.born + timing.CHIP_MIN_TAP_MS;
  if (at >= earliest) return { fadeAt: at };
  return { delay: Math.max(16, earliest - now) };
}

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// LED clock text and mode

function ledClockText(remainingSec) {
  const s = Math.max(0, Math.ceil(Number(remainingSec) || 0));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

function ledClockMode(sm) {
  if (sm.pomoPaused) return 'paused';
  return sm.pomoPhase === 'break' ? 'break' : 'focus';
}

function ledColonOn(paused, reduceMotion, now) {
  return !!(paused || reduceMotion || Math.floor(now / 500) % 2 === 0);
}

// ---------------------------------------------------------------------------
// Frame loop pieces

function logicStep(now, last) { return Math.min(0.05, clamp((now - last) / 1000, 0.001, 1)); }
// Animation-frame interval past which the frame before counts as overrun
// (a 60 Hz display frame and a half).
const HALF_RATE_LATE_MS = 25;
function renderStep(now, last) { return Math.min(0.08, clamp((now - last) / 1000, 0.001, 1)); }
// Desk hide factor, desk scale and mat amount from the drag blend and flop.
function deskHide(dragBlend, flop) {
  const hide = clamp(1 - Math.max(smooth(0, 0.68, dragBlend), smooth(0, 0.42, flop)), 0, 1);
  return {
    hide,
    scale: Math.max(0.001, hide),
    mat: smooth(0.28, 0.90, flop) * clamp(1 - smooth(0, 0.5, dragBlend), 0, 1),
  };
}

// Keyboard dip and shake: {y, z, rotX, rotZ} before the hide term.
function keyboardJolt(now, joltAt, shock, eb) {
  const jolt = 0.03 * Math.exp(-(now - joltAt) / 55) + 0.055 * shock;
  const vib = shock > 0.02 ? Math.sin(0.095 * now) * shock : 0;
  return { jolt, vib, y: -jolt - 0.05 * eb, z: 0.62 * eb + 0.014 * vib, rotX: 0.048 * shock, rotZ: 0.024 * vib };
}

// ---------------------------------------------------------------------------
// Drag and petting springs (state objects carry the renderer's field names,
// so the renderer passes itself)

function stepDragPhysics(st, dt) {
  st.dragBlend = approach(st.dragBlend, st.isDragging ? 1 : 0, dt, st.isDragging ? 14 : 11);
  if (!st.isDragging) {
    const dv = Math.exp(-12 * dt); const doff = Math.exp(-14 * dt);
    st.dragVx *= dv; st.dragVy *= dv; st.dragOffsetX *= doff; st.dragOffsetY *= doff;
  }
  const goal = st.isDragging ? clamp(-0.22 * st.dragVx, -0.52, 0.52) : 0;
  const acc = 145 * (goal - st.dragSwing) - 11.2 * st.dragSwingVel;
  st.dragSwingVel += acc * dt;
  st.dragSwing = clamp(st.dragSwing + st.dragSwingVel * dt, -0.68, 0.68);
  st.dragStretch = approach(st.dragStretch, st.isDragging ? clamp(0.09 * st.dragVy, -0.14, 0.26) : 0, dt, 12);
  const bacc = -205 * st.dragBounce - 13.0 * st.dragBounceVel;
  st.dragBounceVel += bacc * dt;
  st.dragBounce = clamp(st.dragBounce + st.dragBounceVel * dt, -0.34, 0.34);
  const want = st.isDragging ? Math.max(smooth(1.5, 3.6, Math.abs(st.dragVx)), smooth(0.28, 0.50, Math.abs(st.dragSwing))) : 0;
  st.dragShakeIntensity = approach(st.dragShakeIntensity, want, dt, want > st.dragShakeIntensity ? 12 : 6);
  st.tailDragLag = approach(st.tailDragLag, 1.2 * st.dragSwing, dt, 7.5);
  return smooth(0, 1, st.dragBlend);
}

function stepPetSpring(st, dt, petting, happy, petSide) {
  if (st._wasPetting && !petting) st.petSpringVel += 6.4;
  st._wasPetting = !!petting;
  const target = petting ? -0.14 : 0;
  const acc = 185 * (target - st.petSpringPos) - 13.5 * st.petSpringVel;
  st.petSpringVel += acc * dt;
  st.petSpringPos = clamp(st.petSpringPos + st.petSpringVel * dt, -0.32, 0.26);
  st.petRubImpulse *= Math.exp(-6.5 * dt);
  const side = Number.isFinite(petSide) ? petSide : -1;
  st.petSideSmooth = approach(st.petSideSmooth, happy ? side : 0, dt, 11);
  return st.petSpringPos;
}

// ---------------------------------------------------------------------------
// Paws

// Ballistic strike position `since` ms after the strike started from `from`
// toward (tx, ty, tz). Writes into `out` and returns it.
// `apexLift` is how far above the key the arc peaks, `sink` how far below
// its top the strike ends. A strike stamped a little after the frame's own
// time (input handled between frames) is at its start, never extrapolated
// backwards.
function strikePosition(from, tx, ty, tz, sinceMs, out = {}, timing = PAW_TIMING, apexLift = 0.7, sink = 0.03) {
  const since = Math.max(0, sinceMs);
  const k = 1 - Math.pow(1 - Math.min(1, since / 60), 3);
  out.x = mix(from.x, tx, k);
  out.z = mix(from.z, tz, k);
  const apex = Math.max(from.y, ty + apexLift);
  if (since < timing.RISE_MS) out.y = mix(from.y, apex, since / timing.RISE_MS);
  else { const f = (since - timing.RISE_MS) / timing.FALL_MS; out.y = mix(apex, ty - sink, f * f); }
  return out;
}

// ---------------------------------------------------------------------------
// Geometry maths (pure on typed arrays)

// Profile spline through (height, value) pairs, as a function of height.
function makeProfileSpline(pts) {
  const curve = new THREE.SplineCurve(pts.map(([h, v]) => new THREE.Vector2(h, v)));
  const s = curve.getPoints(120);
  const H = s.map((p) => p.x); const V = s.map((p) => p.y);
  const last = s.length - 1;
  return (y) => {
    if (y <= H[0]) return V[0];
    if (y >= H[last]) return V[last];
    let k = 0;
    while (k < last - 1 && H[k + 1] < y) k++;
    const span = Math.max(0.000001, H[k + 1] - H[k]);
    const f = clamp((y - H[k]) / span, 0, 1);
    return V[k] + (V[k + 1] - V[k]) * f;
  };
}

const PATCH_RINGS = 6;
const PATCH_SEG = 32;
const PATCH_VERTS = 1 + PATCH_RINGS * PATCH_SEG;
// Marks a vertex attribute for upload only when its values differ from the
// ones last uploaded (a copy is kept beside it): a shape rewritten each frame
// with the same numbers costs no upload. Returns whether it changed.
function uploadIfChanged(attr) {
  const a = attr.array;
  const prev = attr.lastUploaded;
  if (prev && prev.length === a.length) {
    let i = 0;
    while (i < a.length && a[i] === prev[i]) i++;
    if (i === a.length) return false;
    prev.set(a);
  } else {
    attr.lastUploaded = a.slice();
  }
  attr.needsUpdate = true;
  return true;
}

// Wraps an ellipse onto the head ellipsoid `headR`; writes PATCH_VERTS xyz
// triples. The centre is kept within ±limX and limYMin … limY.
function fillPatchPositions(arr, cx, cy, rx, ry, turn, lift, headR = HEAD_R, limX = 0.78, limY = 0.58, limYMin = -limY) {
  const [HX, HY, HZ] = headR;
  cx = clamp(cx, -limX, limX); cy = clamp(cy, limYMin, limY);
  const cz = HZ * Math.sqrt(Math.max(0.03, 1 - (cx / HX) ** 2 - (cy / HY) ** 2));
  let ax = 1; let az = -(cx / (HX * HX)) / (cz / (HZ * HZ));
  let la = Math.hypot(ax, az); ax /= la; az /= la;
  let by = 1; let bz = -(cy / (HY * HY)) / (cz / (HZ * HZ));
  let lb = Math.hypot(by, bz); by /= lb; bz /= lb;
  const ct = Math.cos(turn); const st = Math.sin(turn);
  const put = (i, lx, ly) => {
    let x = cx + ax * lx; let y = cy + by * ly; let z = cz + az * lx + bz * ly;
    const sc = 1 / Math.sqrt((x / HX) ** 2 + (y / HY) ** 2 + (z / HZ) ** 2);
    x *= sc; y *= sc; z *= sc;
    let nx = x / (HX * HX); let ny = y / (HY * HY); let nz = z / (HZ * HZ);
    const nl = Math.hypot(nx, ny, nz) || 1;
    nx /= nl; ny /= nl; nz /= nl;
    arr[i * 3] = x + nx * lift; arr[i * 3 + 1] = y + ny * lift; arr[i * 3 + 2] = z + nz * lift;
  };
  put(0, 0, 0);
  for (let r = 1; r <= PATCH_RINGS; r++) {
    for (let k = 0; k < PATCH_SEG; k++) {
      const th = 2 * Math.PI * k / PATCH_SEG;
      const ox = rx * Math.cos(th) * r / PATCH_RINGS; const oy = ry * Math.sin(th) * r / PATCH_RINGS;
      put(1 + (r - 1) * PATCH_SEG + k, ox * ct - oy * st, ox * st + oy * ct);
    }
  }
  return arr;
}

// Sausage tube: 48 segments, 14 sides, 5 cap rings.
const SAUSAGE_SEG = 48;

const SAUSAGE_SIDES = 14;
const SAUSAGE_CAP = 5;
const SAUSAGE_RINGS = SAUSAGE_SEG + 1 + SAUSAGE_CAP;
// Unit tangent by a central difference, into T (E is scratch); allocates nothing.
function curveTangent(path, t, T, E) {
  const t1 = Math.max(0, t - 0.0001); const t2 = Math.min(1, t + 0.0001);
  path.getPoint(t1, E); path.getPoint(t2, T);
  T.sub(E);
  const l = T.length();
  if (l > 1e-9) T.multiplyScalar(1 / l); else T.set(0, 1, 0);
  return T;
}

// Writes the tube's vertices along `path` (a THREE.Curve) with radius(t).
// `tmp` holds reusable vectors {P, T, N, B, E, ref}.
// `seg` is the number of segments along the curve (the tube's ring count
// follows from it: seg + 1 + SAUSAGE_CAP). `flatN` scales each ring along N,
// making it an ellipse; with `upFallback`, a ref parallel to the tangent
// rebuilds N from world up rather than from a perpendicular in the xy plane.
function shapeSausagePositions(arr, path, radiusFn, ref, tmp, seg = SAUSAGE_SEG, flatN = 1, upFallback = false) {
  const { P, T } = tmp;
  const ring = (r, px, py, pz, tx, ty, tz, rad) => {
    // N = ref minus its component along T, normalised; B = T x N
    const dot = ref.x * tx + ref.y * ty + ref.z * tz;
    let nx = ref.x - dot * tx; let ny = ref.y - dot * ty; let nz = ref.z - dot * tz;
    let nl = Math.hypot(nx, ny, nz);
    if (upFallback && nl * nl < 1e-6) { nx = -ty * tx; ny = 1 - ty * ty; nz = -ty * tz; nl = Math.hypot(nx, ny, nz) || 1; }
    else if (nl < 1e-6) { nx = ty; ny = -tx; nz = 0; nl = Math.hypot(nx, ny, nz) || 1; }
    nx /= nl; ny /= nl; nz /= nl;
    const bx = ty * nz - tz * ny; const by = tz * nx - tx * nz; const bz = tx * ny - ty * nx;
    for (let k = 0; k < SAUSAGE_SIDES; k++) {
      const a = 2 * Math.PI * k / SAUSAGE_SIDES; const c = Math.cos(a) * rad * flatN; const s = Math.sin(a) * rad;
      const o = (r * SAUSAGE_SIDES + k) * 3;
      arr[o] = px + nx * c + bx * s; arr[o + 1] = py + ny * c + by * s; arr[o + 2] = pz + nz * c + bz * s;
    }
  };
  for (let r = 0; r <= seg; r++) {
    const t = r / seg;
    path.getPoint(t, P);
    curveTangent(path, t, T, tmp.E);
    ring(r, P.x, P.y, P.z, T.x, T.y, T.z, radiusFn(t));
  }
  const R = radiusFn(1);
  path.getPoint(1, P); curveTangent(path, 1, T, tmp.E);
  for (let r = seg + 1; r <= seg + SAUSAGE_CAP; r++) {
    const a = ((r - seg) / SAUSAGE_CAP) * Math.PI / 2;
    ring(r, P.x + T.x * R * Math.sin(a), P.y + T.y * R * Math.sin(a), P.z + T.z * R * Math.sin(a),
      T.x, T.y, T.z, R * Math.cos(a));
  }
  return arr;
}

// ---------------------------------------------------------------------------
// Material and mesh builders shared by the species renderers

function flatMat(color, extra = {}) { return new THREE.MeshBasicMaterial({ color, ...extra }); }
function backMat(color, extra = {}) { return new THREE.MeshBasicMaterial({ color, side: THREE.BackSide, ...extra }); }
function decalMat(color, layer, extra = {}) {
  return new THREE.MeshBasicMaterial({
    color, side: THREE.DoubleSide, polygonOffset: true,
    polygonOffsetFactor: -4 * layer, polygonOffsetUnits: -4 * layer, ...extra,
  });
}

// Rounded slab w (x) by d (z), corners radius r, standing on y = 0 up to hgt.
function roundedSlabGeometry(w, d, r, hgt) {
  const s = new THREE.Shape();
  const x0 = -w / 2; const y0 = -d / 2; const x1 = w / 2; const y1 = d / 2;
  r = Math.min(r, w / 2, d / 2);
  s.moveTo(x0 + r, y0);
  s.lineTo(x1 - r, y0); s.quadraticCurveTo(x1, y0, x1, y0 + r);
  s.lineTo(x1, y1 - r); s.quadraticCurveTo(x1, y1, x1 - r, y1);
  s.lineTo(x0 + r, y1); s.quadraticCurveTo(x0, y1, x0, y1 - r);
  s.lineTo(x0, y0 + r); s.quadraticCurveTo(x0, y0, x0 + r, y0);
  const g = new THREE.ExtrudeGeometry(s, { depth: hgt, bevelEnabled: false, curveSegments: 6 });
  g.rotateX(-Math.PI / 2);
  return g;
}

// A tube with a fixed vertex count (SAUSAGE_RINGS x SAUSAGE_SIDES), open at
// its start, rewritten in place by shapeSausagePositions.
function makeSausageMesh(mat, order, seg = SAUSAGE_SEG) {
  const rings = seg + 1 + SAUSAGE_CAP;
  const n = rings * SAUSAGE_SIDES;
  const pos = new Float32Array(n * 3);
  const uv = new Float32Array(n * 2);
  for (let r = 0; r < rings; r++) {
    for (let k = 0; k < SAUSAGE_SIDES; k++) {
      const i = r * SAUSAGE_SIDES + k;
      uv[i * 2] = k / SAUSAGE_SIDES; uv[i * 2 + 1] = r / (rings - 1);
    }
  }
  const idx = [];
  for (let r = 0; r < rings - 1; r++) {
    for (let k = 0; k < SAUSAGE_SIDES; k++) {
      const a = r * SAUSAGE_SIDES + k; const b = r * SAUSAGE_SIDES + (k + 1) % SAUSAGE_SIDES;
      const c = a + SAUSAGE_SIDES; const d = b + SAUSAGE_SIDES;
      idx.push(a, b, c, b, d, c);
    }
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(pos, 3).setUsage(THREE.DynamicDrawUsage));
  g.setAttribute('uv', new THREE.BufferAttribute(uv, 2));
  g.setIndex(idx);
  const m = new THREE.Mesh(g, mat);
  m.frustumCulled = false;
  m.renderOrder = order;
  return m;
}

// A face patch: centre + 6 rings of 32, rewritten by fillPatchPositions.
function makePatchMesh(mat, order) {
  const pos = new Float32Array(PATCH_VERTS * 3);
  const idx = [];
  for (let k = 0; k < PATCH_SEG; k++) idx.push(0, 1 + k, 1 + (k + 1) % PATCH_SEG);
  for (let r = 1; r < PATCH_RINGS; r++) {
    for (let k = 0; k < PATCH_SEG; k++) {
      const a = 1 + (r - 1) * PATCH_SEG + k; const b = 1 + (r - 1) * PATCH_SEG + (k + 1) % PATCH_SEG;
      const c = a + PATCH_SEG; const d = b + PATCH_SEG;
      idx.push(a, c, b, b, c, d);
    }
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(pos, 3).setUsage(THREE.DynamicDrawUsage));
  g.setIndex(idx);
  const m = new THREE.Mesh(g, mat);
  m.frustumCulled = false;
  m.renderOrder = order;
  return m;
}

// A square canvas with its 2D context and texture: {c, g, t, size}.
function canvasTex(size) {
  const c = document.createElement('canvas');
  c.width = size; c.height = size;
  const g = c.getContext('2d');
  const t = new THREE.CanvasTexture(c);
  return { c, g, t, size };
}

// A 128 px soft round shadow: a radial gradient from radius `inner` to
// `outer` around the centre, with the given [offset, colour] stops.
function radialShadowTex(inner, outer, stops) {
  const tex = canvasTex(128);
  const gr = tex.g.createRadialGradient(64, 64, inner, 64, 64, outer);
  for (const [at, colour] of stops) gr.addColorStop(at, colour);
  tex.g.fillStyle = gr; tex.g.fillRect(0, 0, 128, 128);
  tex.t.needsUpdate = true;
  return tex;
}

// Releases every geometry, material and texture under `root`.
// The silhouette halo: four chained hard one-pixel shadows in one colour,
// offsets (1, 0), (-1, 0), (0, 1), (0, -1) in CSS pixels (y down), each laid
// under the result of the previous one, as a CSS `drop-shadow` chain does.
// The scene is drawn into a multisampled target; one full-stage pass then
// reads it once per pixel the chain reaches (9 for these four) and writes the
// final premultiplied colour. With the halo off the pass is a plain copy.
const HALO_SHADOW_OFFSETS = Object.freeze([[1, 0], [-1, 0], [0, 1], [0, -1]].map((o) => Object.freeze(o)));

// GLSL statements computing the chain at the fragment `p` into gl_FragColor.
// Result k at a point is result k-1 there with, under it, the halo colour at
// result k-1's coverage one offset back; drawing-buffer rows run bottom-up, so
// a CSS offset (dx, dy) reads (x - dx, y + dy). Each distinct (step, point)
// is computed once.
function haloChainGlsl(offsets) {
  const lines = []; const names = new Map(); let reads = 0;
  const f = (v) => (Number.isInteger(v) ? `${v}.0` : String(v));
  const at = (k, x, y) => {
    const key = `${k}|${x}|${y}`;
    if (names.has(key)) return names.get(key);
    let expr;
    if (k === 0) { expr = `px(p + vec2(${f(x)}, ${f(y)}) * uStep)`; reads++; }
    else {
      const [dx, dy] = offsets[k - 1];
      const self = at(k - 1, x, y);
      const back = at(k - 1, x - dx, y + dy);
      expr = `under(${self}, ${back}.a)`;
    }
    const name = `c${names.size}`;
    names.set(key, name);
    lines.push(`  vec4 ${name} = ${expr};`);
    return name;
  };
  const out = at(offsets.length, 0, 0);
  lines.push(`  gl_FragColor = ${out};`);
  return { source: lines.join('\n'), reads };
}

const HALO_VERTEX = 'void main() { gl_Position = vec4(position.xy, 0.0, 1.0); }';
function haloFragment(offsets) {
  return `
uniform sampler2D tScene;
uniform vec2 uTexel;
uniform float uStep;
uniform vec3 uHalo;
uniform float uOn;
vec4 px(vec2 p) { return texture2D(tScene, p * uTexel); }
// The halo colour at coverage a laid under s (premultiplied).
vec4 under(vec4 s, float a) { return s + (1.0 - s.a) * a * vec4(uHalo, 1.0); }
void main() {
  vec2 p = gl_FragCoord.xy;
  if (uOn < 0.5) { gl_FragColor = px(p); return; }
${haloChainGlsl(offsets).source}
}`;
}

// The canvas's box in whole CSS pixels of a w x h stage, from fractions
// [left, top, right, bottom] of the stage (outward-rounded, kept inside it).
// The fractions hold for the pet window's shape (420 x 330); a stage of
// another shape frames the scene otherwise and gets the whole stage.
const CANVAS_BOX_ASPECT = 420 / 330;
function canvasBoxPx(frac, w, h) {
  const f = frac && Math.abs(w / h / CANVAS_BOX_ASPECT - 1) <= 0.02 ? frac : [0, 0, 1, 1];
  const x0 = clamp(Math.floor(f[0] * w), 0, w - 1); const y0 = clamp(Math.floor(f[1] * h), 0, h - 1);
  const x1 = clamp(Math.ceil(f[2] * w), x0 + 1, w); const y1 = clamp(Math.ceil(f[3] * h), y0 + 1, h);
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

// The off-screen stage the pet is drawn into and the pass that lays the halo
// under it on the canvas.
class HaloPass {
  constructor(renderer) {
    this.renderer = renderer;
    // Depth and stencil as the canvas's own (24 + 8 bits: a 16-bit depth
    // buffer lets close layers such as keycaps and their gaps fight).
    const opts = { format: THREE.RGBAFormat, minFilter: THREE.NearestFilter, magFilter: THREE.NearestFilter, stencilBuffer: true };
    this.target = renderer.capabilities.isWebGL2
      ? new THREE.WebGLMultisampleRenderTarget(1, 1, opts)
      : new THREE.WebGLRenderTarget(1, 1, opts);
    this.target.texture.generateMipmaps = false;
    this.material = new THREE.ShaderMaterial({
      uniforms: {
        tScene: { value: this.target.texture }, uTexel: { value: new THREE.Vector2(1, 1) },
        uStep: { value: 1 }, uHalo: { value: new THREE.Color(0, 0, 0) }, uOn: { value: 0 },
      },
      vertexShader: HALO_VERTEX, fragmentShader: haloFragment(HALO_SHADOW_OFFSETS),
      blending: THREE.NoBlending, depthTest: false, depthWrite: false, transparent: false,
    });
    this.geometry = new THREE.PlaneGeometry(2, 2);
    this.quad = new THREE.Mesh(this.geometry, this.material);
    this.quad.frustumCulled = false;
    this.scene = new THREE.Scene();
    this.scene.add(this.quad);
    this.camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
    this.width = 0; this.height = 0;
  }

  // Colour (#rrggbb) of the halo, or null for none.
  setColor(hex) {
    const u = this.material.uniforms;
    if (isHexColor(hex)) { u.uHalo.value.set(hex.trim()); u.uOn.value = 1; } else u.uOn.value = 0;
  }

  // Drawing-buffer size in pixels; one CSS pixel is `ratio` of them.
  setSize(width, height, ratio) {
    const u = this.material.uniforms;
    u.uStep.value = Math.max(1, Math.round(ratio));
    if (width === this.width && height === this.height) return;
    this.width = width; this.height = height;
    this.target.depthBuffer = true; this.target.stencilBuffer = true;
    this.target.setSize(width, height);
    u.uTexel.value.set(1 / width, 1 / height);
  }

  render(scene, camera) {
    const r = this.renderer; const t = this.target;
    // The target is made with depth and stencil; the resolve that follows
    // the drawing copies only what these flags name, and only the colour is
    // read afterwards.
    t.depthBuffer = true; t.stencilBuffer = true;
    r.setRenderTarget(t);
    t.depthBuffer = false; t.stencilBuffer = false;
    r.render(scene, camera);
    r.setRenderTarget(null);
    // Every pixel of the canvas is written: no clear.
    const autoClear = r.autoClear;
    r.autoClear = false;
    r.render(this.scene, this.camera);
    r.autoClear = autoClear;
  }

  dispose() {
    this.target.dispose();
    this.material.dispose();
    this.geometry.dispose();
  }
}

function disposeObjectTree(root) {
  const mats = new Set();
  root.traverse((o) => {
    if (o.geometry) o.geometry.dispose();
    const m = o.material;
    if (Array.isArray(m)) m.forEach((x) => mats.add(x)); else if (m) mats.add(m);
  });
  for (const m of mats) {
    if (m.map) m.map.dispose();
    m.dispose();
  }
}

// ---------------------------------------------------------------------------
// Head accessories: over-ear headphones, retro wires with flat pads, round
// glasses. The shapes table sizes them for a head; the cat's is below.

const V3 = (x, y, z) => new THREE.Vector3(x, y, z);
const mirrorArch = (half, z = 0) => [...half.map(([x, y]) => V3(-x, y, z)),
  ...half.slice(0, -1).reverse().map(([x, y]) => V3(x, y, z))];

const CAT_ACCESSORY_SHAPES = Object.freeze({
  // Arches from the screen-left end to the crown (mirrored for the right).
  band: [[0.91, -0.02], [0.87, 0.55], [0.45, 0.89], [0, 0.96]],
  cupX: 0.91, cushionX: 0.84, badgeX: 1.02,
  wire: [[0.89, -0.04], [0.84, 0.53], [0.43, 0.87], [0, 0.94]], wireZ: 0.042, padX: 0.89, capX: 0.945,
  lensR: 0.268, lensAt: [0.365, 0.125, 0.728], lensRot: [0.04, -0.22], lensOpacity: 0.14, gleamOpacity: 0.44,
  gleams: [[0.038, 0.17, -0.090, 0.076], [0.017, 0.135, -0.046, 0.052]],
  rivet: [0.023, 0.023, 0.018], rivetY: 0.026,
  temple: [[0.62, 0.145, 0.665], [0.835, 0.145, 0.36], [0.855, 0.140, 0.04], [0.79, 0.115, -0.22]], templeR: [0.0175, 0.0125],
  bridge: [[-0.105, 0.142, 0.788], [0, 0.172, 0.808], [0.105, 0.142, 0.788]], bridgeR: [0.019, 0.014],
  // Render orders: frame outline, lens, frame, gleams, rivet, temple outline and core, bridge outline and core.
  orders: { rim: 7, lens: 7, frame: 8, gleam: 8, rivet: 9, temple: [6, 7], bridge: [7, 8] },
});

// Builds the three accessory models from materials `M` (hpMain, hpAccent,
// hpCushion, hpMetal, hpRim) and a ball factory (mat, rx, ry, rz, seg).
// Only "classic" starts visible. The lens and gleam materials are created
// here and returned in M.hpLens and M.hpGleam so the owner disposes them.
function buildHeadAccessories(M, ball, v) {
  const classic = new THREE.Group();
  const band = new THREE.CatmullRomCurve3(mirrorArch(v.band));
  classic.add(new THREE.Mesh(new THREE.TubeGeometry(band, 28, 0.068, 10, false), M.hpMain));
  classic.add(new THREE.Mesh(new THREE.TubeGeometry(band, 28, 0.084, 10, false), M.hpRim));
  for (const s of [-1, 1]) {
    const cupRim = ball(M.hpRim, 0.155, 0.265, 0.225, [24, 16]); cupRim.position.set(v.cupX * s, -0.05, 0);
    const cup = ball(M.hpMain, 0.14, 0.245, 0.205, [24, 16]); cup.position.set(v.cupX * s, -0.05, 0);
    const cush = ball(M.hpCushion, 0.078, 0.205, 0.175, [24, 16]); cush.position.set(v.cushionX * s, -0.05, 0);
    const badge = ball(M.hpAccent, 0.038, 0.105, 0.105, [24, 16]); badge.position.set(v.badgeX * s, -0.05, 0);
    classic.add(cupRim, cup, cush, badge);
  }
  const retro = new THREE.Group();
  for (const z of [-v.wireZ, v.wireZ]) {
    const wire = new THREE.CatmullRomCurve3(mirrorArch(v.wire, z));
    retro.add(new THREE.Mesh(new THREE.TubeGeometry(wire, 28, 0.017, 8, false), M.hpMetal));
  }
  for (const s of [-1, 1]) {
    const mk = (r, h, seg, mat, x) => {
      const m = new THREE.Mesh(new THREE.CylinderGeometry(r, r, h, seg), mat);
      m.rotation.z = Math.PI / 2; m.position.set(x, -0.06, 0); return m;
    };
    retro.add(mk(0.21, 0.092, 24, M.hpRim, v.padX * s), mk(0.195, 0.082, 24, M.hpMain, v.padX * s),
      mk(0.14, 0.034, 20, M.hpMetal, v.capX * s));
  }
  const glasses = new THREE.Group();
  const LR = v.lensR; const o = v.orders;
  M.hpLens = flatMat('#fffdf8', { transparent: true, opacity: v.lensOpacity, side: THREE.DoubleSide, depthWrite: false });
  M.hpGleam = flatMat('#ffffff', { transparent: true, opacity: v.gleamOpacity, side: THREE.DoubleSide, depthWrite: false });
  const order = (m, k) => { m.renderOrder = k; return m; };
  for (const s of [-1, 1]) {
    const lens = new THREE.Group();
    lens.position.set(v.lensAt[0] * s, v.lensAt[1], v.lensAt[2]);
    lens.rotation.set(v.lensRot[0], v.lensRot[1] * s, 0);
    lens.add(order(new THREE.Mesh(new THREE.TorusGeometry(LR, 0.0215, 10, 36), M.hpRim), o.rim));
    lens.add(order(new THREE.Mesh(new THREE.CircleGeometry(LR * 0.95, 32), M.hpLens), o.lens));
    lens.add(order(new THREE.Mesh(new THREE.TorusGeometry(LR, 0.0165, 12, 40), M.hpMain), o.frame));
    for (const [w, h, x, y] of v.gleams) {
      const g = order(new THREE.Mesh(new THREE.PlaneGeometry(w, h), M.hpGleam), o.gleam);
      g.position.set(x, y, 0.008); g.rotation.z = -0.60;
      lens.add(g);
    }
    const rivet = order(ball(M.hpAccent, ...v.rivet, [12, 8]), o.rivet);
    rivet.position.set((LR + 0.008) * s, v.rivetY, 0.012);
    lens.add(rivet);
    glasses.add(lens);
    const temple = new THREE.CatmullRomCurve3(v.temple.map(([x, y, z]) => V3(x * s, y, z)));
    glasses.add(order(new THREE.Mesh(new THREE.TubeGeometry(temple, 16, v.templeR[0], 8, false), M.hpRim), o.temple[0]));
    glasses.add(order(new THREE.Mesh(new THREE.TubeGeometry(temple, 16, v.templeR[1], 8, false), M.hpMain), o.temple[1]));
  }
  const bridge = new THREE.QuadraticBezierCurve3(...v.bridge.map((p) => V3(...p)));
  glasses.add(order(new THREE.Mesh(new THREE.TubeGeometry(bridge, 12, v.bridgeR[0], 8, false), M.hpRim), o.bridge[0]));
  glasses.add(order(new THREE.Mesh(new THREE.TubeGeometry(bridge, 12, v.bridgeR[1], 8, false), M.hpMain), o.bridge[1]));
  const models = { classic, retro, glasses };
  for (const m of Object.values(models)) m.visible = false;
  classic.visible = true;
  return models;
}

// ---------------------------------------------------------------------------
// The desk-pet scaffold

/**
 * `DeskPetRenderer`: the scaffold every species renderer is built on. It owns
 * everything but the pet: the WebGL canvas (class `cat-3d-canvas`) and the
 * overlay layer (`key-chip-layer`) with the Zzz and the LED clock button, the
 * camera, the desk gear (keyboard with optional numpad, mouse) with its
 * themes and layouts, key chips, hearts and anger marks, tap sparkles, the
 * LED clock, the frame-loop skeleton with the half-rate idle gate, pointer
 * handling on the canvas, the hit tests and hit rectangles, and `dispose`
 * (which gives the WebGL context back). A species is a subclass that adds
 * its pet through the hooks below and overrides only where it differs, as
 * three.js's `GlitchPass` extends `Pass`:
 *
 *   import { DeskPetRenderer, flatMat } from './liquidCatRenderer.js';
 *   export class FrogDeskRenderer extends DeskPetRenderer {
 *     _initPet() { ... }  _buildPet() { ... }  _stepPet(now, dt, flags) { ... }
 *   }
 *
 * Constructor `(hostEl, stateMachine, initialConfig, handlers)`, the same for
 * every species. It runs the whole start-up sequence: keep host, machine
 * (public field `sm`), a copy of the configuration and the handlers; read the
 * reduced-motion preference; throw "Three.js not loaded" without the global
 * THREE; empty the host; canvas, overlay layer, scene and camera; the desk
 * constants; `_initPet()`; the desk gear; `_buildPet()`; the canvas pointer
 * handlers; `applyConfig` with the whole configuration; the viewport; frame 0
 * drawn synchronously; then the `requestAnimationFrame` loop.
 *
 * BECAUSE THE HOOKS RUN INSIDE THE BASE CONSTRUCTOR, a subclass must set up
 * its own state inside `_initPet()` (or `_buildPet()`), never in its own
 * constructor after `super()`: by the time `super()` returns, frame 0 has
 * been drawn and `applyConfig` has run. Class fields of a subclass are also
 * assigned only after `super()` returns, so declare none that the hooks need.
 *
 * Hooks (all have working defaults; `flags` are the machine's `PetFlags`):
 * - `_initPet()`: construction step 6, before the desk gear exists: the pet's
 *   textures, materials, anchor points and animation state. May add stage
 *   layers of its own (e.g. a 2D canvas inserted before `this.canvas`).
 * - `_buildPet()`: construction step 7, after the desk gear: add the pet's
 *   meshes to `this.scene`, and give it its initial skin and accessory.
 * - `_applyPetConfig(patch, prev)`: the species part of `applyConfig`, run
 *   at its end (after the desk theme and layout): skin, accessory, anything
 *   mirrored by `DESK_DIR`. `prev` holds the previous `privacyMode`,
 *   `showKeyChips`, `leftHandedMouse` and `showNumpad`.
 * - `_deskThemeSkin()`: the skin record whose `deskTheme` the theme "auto"
 *   uses (default `this.activeSkin`).
 * - `_keyRows()`: the keyboard rows the desk gear is built from (default
 *   `ROWS_3D`; a species with its own row table returns it).
 * - `_stepPetBlends(now, dt, flags)`: each drawn frame before the desk:
 *   postures the desk follows. Sets `deskHideFactor`, `deskScale` and
 *   `matAmount` (defaults 1, 1, 0).
 * - `_stepDeskProps(now, dt, flags)`: each drawn frame inside the keyboard
 *   step, after `restBlend` moved: props that come with a rest (yarn ball,
 *   mat, ...).
 * - `_stepPet(now, dt, flags)`: each drawn frame after the desk and before
 *   rendering: the pet's body, head and limbs.
 * - `_canHalfRate(now, flags)`: the species' own conditions of the half-rate
 *   idle gate (its live blends, acts, springs); the scaffold checks idle
 *   time, drag, petting, particles and chips itself. Default true.
 * - `_headWorld(out)`: world position of the pet's head into the Vector3
 *   `out` (gaze, clock, Zzz, particles, petting side). Default (0, 1.4, 0.1).
 * - `_clockAnchors()`: [crown height, anchor height] of the LED clock above
 *   the head (default `static CLOCK_HEIGHTS`, [0.92, 1.24]); return other
 *   values while, say, a duck sits on the head. `_clockPoints(crown,
 *   anchor)` fills both world points and may be replaced whole;
 *   `static CLOCK_MAX_PY_RATIO` (0.34) and `static CLOCK_RECT_PAD` (0) tune
 *   the clock's layout and hit rectangle.
 * - `static ZZZ_OFFSET` ([0.55, 0.5, 0] from the head) and `static ZZZ_FONT`
 *   (0.055 of the stage width): the Zzz placement (or replace `_zzzAnchor`).
 * - `static DRAG_LAND_KICK` (-5.0) and `static DRAG_SWING_KICK` (0.55): the
 *   bounce kick when a drag ends and the spread of the swing kick when it starts.
 * - `_petHitObjects()`: {head, body, rects, toys}: lists of scene objects.
 *   `head` for `hitTestHead` (and the petting side), `body` for
 *   `hitTestSleepBody` and `hitTestAnySolid`, `rects` boxed into the hit
 *   rectangles before the desk, `toys` (only those shown) boxed after the
 *   mouse and counted as solid.
 * - `_refreshBounds()`: recompute bounds of meshes reshaped every frame
 *   before a ray test of the body.
 * - `_deskHitBlocked()`: true while keys and mouse must not answer hits
 *   (the cat lying belly-up). Default false.
 * - `_mouseStill(flags)`: true while the desk mouse ignores the machine's
 *   wiggle (default: during a rest; the cat also while belly-up).
 * - `_disposePet()`: release what the pet made besides the scene's
 *   geometries and materials (canvas textures, material tables, timers).
 * - `_onDeskLayoutChange()`: handedness or the numeric block changed, the
 *   mouse is already at its new home. Default: clear all keys and chips.
 * - Whole steps a species may replace when its own rules differ:
 *   `_logicStep(now)` (the machine's tick; returns the flags),
 *   `_halfRateSkip(now, syncInit, flags)`, `_drawFrame(now, syncInit,
 *   flags)` (everything of a drawn frame; false when nothing was drawn),
 *   `_drainQueues(now)` (land events, chip releases, particles),
 *   `spawnKeyChip`, `_releaseChips`, `_stepChips(now, pt)`, `spawnParticle`,
 *   `_stepParticles(now, dt, pt)`, `_canvasPointerMove(e)`,
 *   `_applyDeskTheme`.
 * - Helpers for species code: `_setRayFromClient(x, y)` then `_hits(objects,
 *   recursive)`; `_project(worldVec, out)` to stage px; `_pettingSide(x)`;
 *   `_stagePoint(x, y, yShare, yDefault)` and `_spawnSparkles(px, py, items)`
 *   for a tap's sparkles; `_getKeyObj(code)`, `_isKeyObjHeld(key)`;
 *   `_resolveTarget3D(target, side)` (needs `this.REST` = {L, R} paw rest
 *   points); `_roundedSlab`, `_ball`, `_shapeSausage`, `_fillPatch`.
 *
 * A drawn frame runs, in order: viewport, `_stepPetBlends`, `_drainQueues`,
 * the mouse, the keyboard (with `_stepDeskProps`), key travel and glow,
 * `_stepPet`, render, overlays (clock, Zzz, particles, chips). Every
 * animation frame first runs `_logicStep`, then the half-rate gate.
 *
 * Contract methods supplied here: `setReduceMotion`, `applyConfig`,
 * `releaseAllSvgKeys`, `hitTestHead`, `hitTestMouse`, `hitTestSleepBody`,
 * `hitTestKey`, `hitTestAnySolid`, `getNormalizedHitRects`, `setDragState`,
 * `updateDragMotion`, `dispose`; and the defaults of the optional ones:
 * `triggerPetImpact` does nothing; `hitTestBelly`, `hitTestTail`,
 * `hitTestYarnBall`, `pokeYarnBall`, `hitTestCornerWeb`, `pokeCornerWeb`,
 * `hitTestKeyboard`, `hitTestFirefly`, `hitTestRubberDuck`,
 * `pokeRubberDuck` answer false.
 *
 * Toys: `hitTestToy(clientX, clientY)` and `pokeToy(clientX, clientY)` are
 * the generic pair the pages use during a rest, so they need no branch per
 * toy (defaults false). A species maps them to its own toy (the cat to its
 * yarn ball). `hitTestToy` answers true only where a tap should go to the
 * toy rather than pat the pet (a toy under the pet answers false where the
 * pet is hit); `pokeToy` acts on the toy, makes its sound through the
 * handlers, and answers whether the toy took the poke (the page then keeps
 * the rest going).
 *
 * Shared fields the hooks may read: `scene`, `camera`, `canvas`, `overlay`,
 * `board`, `boardBase`, `boardBase98`, `numpadGroup`, `uniqueKeys`, `keyMap`,
 * `keyMeshes`, `numpadKeyMeshes`, `mouseGroup`, `DESK_DIR`, `MOUSE_AT`,
 * `hitColor`, `restBlend`, `deskHideFactor`, `deskScale`, `reduceMotion`,
 * `isDragging`, `dragVx`, `dragVy`, `dragOffsetX`, `dragOffsetY`,
 * `dragSwingVel`, `dragBounceVel`, `petSpringPos`, `petSpringVel`,
 * `petRubImpulse`, `petSideSmooth`, `particles`, `chips`, `flags`, and the
 * scratch vectors `_v1` … `_v5` (free between calls).
 */
class DeskPetRenderer {
  constructor(hostEl, stateMachine, initialConfig, handlers) {
    // 1. Host, machine, configuration and handlers
    this.host = hostEl;
    this.sm = stateMachine;
    this.config = { ...(initialConfig || {}) };
    this.handlers = handlers || {};
    this.disposed = false;
    this._halfToggle = false;
    this._canvasKeys = new Map();
    this.reduceMotion = false;
    try {
      if (typeof window !== 'undefined' && window.matchMedia) {
        this.reduceMotion = !!window.matchMedia('(prefers-reduced-motion: reduce)').matches;
      }
    } catch (_) { this.reduceMotion = false; }

    // 2. three.js and the host
    if (typeof THREE === 'undefined' || !THREE) throw new Error('Three.js not loaded');
    while (hostEl.firstChild) hostEl.removeChild(hostEl.firstChild);

    // 3. WebGL renderer
    // With the halo pass the scene is smoothed in the pass's multisampled
    // target and the canvas itself has no multisampling; without it (a
    // species with no halo) the scene goes straight onto a multisampled canvas.
    const haloPass = this.constructor.HALO_PASS !== false;
    this.renderer = new THREE.WebGLRenderer({ antialias: !haloPass, alpha: true });
    this.renderer.setClearColor(0x000000, 0);
    this.pixelRatio = Math.min(2, (typeof window !== 'undefined' && window.devicePixelRatio) || 1);
    this.renderer.setPixelRatio(this.pixelRatio);
    // One count per drawn frame (the scene and the halo pass together).
    this.renderer.info.autoReset = false;
    this._halo = haloPass ? new HaloPass(this.renderer) : null;
    this.canvas = this.renderer.domElement;
    this.canvas.className = 'cat-3d-canvas';
    hostEl.appendChild(this.canvas);

    // 4. Overlay layer, Zzz and LED clock
    this._buildOverlayLayer();

    // 5. Scene, camera and scratch objects
    this.scene = new THREE.Scene();
    this.camera = new THREE.PerspectiveCamera(29, 1, 0.1, 100);
    this.CAM = new THREE.Vector3(0, 5.0, 10.2);
    this.LOOK = new THREE.Vector3(0, 1.35, 0.45);
    this.camera.position.copy(this.CAM);
    this.camera.lookAt(this.LOOK);
    this.raycaster = new THREE.Raycaster();
    this._ndc = new THREE.Vector2();
    this._v1 = new THREE.Vector3(); this._v2 = new THREE.Vector3(); this._v3 = new THREE.Vector3();
    this._v4 = new THREE.Vector3(); this._v5 = new THREE.Vector3();
    this._q1 = new THREE.Quaternion(); this._qId = new THREE.Quaternion();
    this._m1 = new THREE.Matrix4();
    this._box = new THREE.Box3();
    this._tmpColor = new THREE.Color();

    // 6. Desk constants, drag and petting state, overlays; the pet's own state
    this.KB = KB;
    this.KEY_TOP = KEY_TOP;
    this.DESK_DX = DESK_DX;
    this.DESK_DIR = 1;
    this.MOUSE_AT = new THREE.Vector3(-1.795 + DESK_DX, 0, 1.08);
    this.hitColor = '#ffd166';
    this.capColor = '#fffdf9';
    this._hitColorObj = new THREE.Color(this.hitColor);
    this._capColorObj = new THREE.Color(this.capColor);
    Object.assign(this, {
      isDragging: false, dragVx: 0, dragVy: 0, dragOffsetX: 0, dragOffsetY: 0, dragSwingVel: 0, dragBounceVel: 0,
      petSpringPos: 0, petSpringVel: 0, petSideSmooth: 0, petRubImpulse: 0,
      restBlend: 0, mouseLean: 0, deskHideFactor: 1, deskScale: 1, matAmount: 0,
    });
    this.particles = [];
    this.chips = [];
    this._sparkles = new Set();
    this._initPet();

    // 7. Desk gear, the pet, pointer handlers
    this._buildDeskGear();
    this._buildPet();
    this._bindPointer();

    // 8. Configuration
    this.applyConfig({ ...this.config });

    // 9. Viewport
    const cw = hostEl.clientWidth || 480;
    const ch = hostEl.clientHeight || Math.round(cw * 0.72);
    this._syncViewportSize(cw, ch);
    this.scene.updateMatrixWorld(true);

    // 10. First frame, then the loop
    const t0 = performance.now();
    this._lastLogic = t0;
    this._lastRender = t0;
    this._hasRendered = false;
    this._raf = 0;
    this._animate(t0, true);
    this._overran = false;
    this._frameCb = (t) => this._onAnimationFrame(t);
    this._raf = requestAnimationFrame(this._frameCb);
  }

  // ---- species hooks (defaults) -------------------------------------------

  _initPet() { this.activeSkin = null; }
  _buildPet() {}
  _applyPetConfig(patch, prev) { void patch; void prev; }
  _deskThemeSkin() { return this.activeSkin; }
  _keyRows() { return ROWS_3D; }
  _stepPetBlends(now, dt, flags) { void now; void dt; void flags; }
  _stepDeskProps(now, dt, flags) { void now; void dt; void flags; }
  _stepPet(now, dt, flags) { void now; void dt; void flags; }
  _canHalfRate(now, flags) { void now; void flags; return true; }
  _headWorld(out) { return out.set(0, 1.4, 0.1); }
  _clockAnchors() { return this.constructor.CLOCK_HEIGHTS; }
  _petHitObjects() { return { head: [], body: [], rects: [], toys: [] }; }
  _refreshBounds() {}
  _deskHitBlocked() { return false; }
  _mouseStill(flags) { return !!flags.isBreak; }
  _disposePet() {}
  // Handedness or the numeric block changed (the mouse is already home).
  _onDeskLayoutChange() { this.clearVisualKeysAndChips(); }

  // ---- construction pieces ------------------------------------------------

  _buildOverlayLayer() {
    const layer = document.createElement('div');
    layer.className = 'key-chip-layer';
    const zzz = document.createElement('div');
    zzz.className = 'cat-zzz';
    for (let i = 0; i < 3; i++) { const s = document.createElement('span'); s.textContent = 'Z'; zzz.appendChild(s); }
    zzz.style.display = 'none';
    layer.appendChild(zzz);
    const clock = document.createElement('button');
    clock.type = 'button';
    clock.className = 'pomo-led-clock';
    clock.title = '点击暂停 / 继续番茄钟';
    clock.style.display = 'none';
    clock.addEventListener('pointerdown', (e) => { e.stopPropagation(); });
    clock.addEventListener('click', (e) => {
      e.stopPropagation();
      clock.blur();
      if (typeof this.handlers.onPomoClockClick === 'function') this.handlers.onPomoClockClick();
      else if (this.sm && typeof this.sm.togglePausePomodoro === 'function') this.sm.togglePausePomodoro();
    });
    layer.appendChild(clock);
    this.host.appendChild(layer);
    this.overlay = layer;
    this.zzzEl = zzz;
    this.clockEl = clock;
    this._clockKey = '';
    this._clockShown = false;
    this._zzzShown = false;
  }

  _roundedSlab(w, d, r, hgt) { return roundedSlabGeometry(w, d, r, hgt); }

  _buildDeskGear() {
    const unit = KB.unit;
    this.board = new THREE.Group();
    this.scene.add(this.board);
    this.baseMat = flatMat('#1e1d1b');
    this.boardBase = new THREE.Mesh(this._roundedSlab(15 * unit + 0.22, 5 * unit + 0.22, 0.12, 0.1), this.baseMat);
    this.boardBase.position.set(0, 0, KB.z0 + 2.5 * unit);
    this.board.add(this.boardBase);
    this.boardBase98 = new THREE.Mesh(this._roundedSlab(19.30 * unit + 0.22, 5 * unit + 0.22, 0.12, 0.1), this.baseMat);
    this.boardBase98.position.set(0, 0, KB.z0 + 2.5 * unit);
    this.boardBase98.visible = false;
    this.board.add(this.boardBase98);
    this.numpadGroup = new THREE.Group();
    this.numpadGroup.visible = false;
    this.board.add(this.numpadGroup);

    this.keyCapColors = { plain: new THREE.Color('#fffdf9'), mod: new THREE.Color('#f1ece0'), accent: new THREE.Color('#f39c2b') };
    this.uniqueKeys = [];
    this.keyMap = new Map();
    this.keyMeshes = [];
    this.numpadKeyMeshes = [];
    const capGeoms = new Map();
    for (const k of buildKeyLayout(unit, KB.z0, this._keyRows())) {
      const gk = `${k.w}x${k.h}`;
      if (!capGeoms.has(gk)) {
        const g = this._roundedSlab(k.w * unit - 0.038, k.h * unit - 0.038, 0.036, 0.095);
        g.translate(0, -0.045, 0);
        capGeoms.set(gk, g);
      }
      const mat = flatMat(this.keyCapColors[k.role].getHex());
      const mesh = new THREE.Mesh(capGeoms.get(gk), mat);
      mesh.userData = { code: k.code, label: k.label };
      const rec = {
        code: k.code, label: k.label, role: k.role, mesh, base: this.keyCapColors[k.role],
        ox: k.ox, x: DESK_DX + k.ox, z: k.z, down: false, glow: 0, isNumpad: k.isNumpad, _shownGlow: -1,
      };
      mesh.position.set(rec.x, KEY_UP_Y, rec.z);
      if (k.isNumpad) { this.numpadGroup.add(mesh); this.numpadKeyMeshes.push(mesh); }
      else { this.board.add(mesh); this.keyMeshes.push(mesh); }
      this.uniqueKeys.push(rec);
      this.keyMap.set(k.code, rec);
    }
    this.keyMap.set('Backquote', this.keyMap.get('Escape'));

    this.mouseGroup = new THREE.Group();
    this.mouseGroup.position.copy(this.MOUSE_AT);
    const sph = new THREE.SphereGeometry(0.3, 28, 18);
    this.mouseBodyMat = flatMat('#fffdf9');
    this.mouseBody = new THREE.Mesh(sph, this.mouseBodyMat);
    this.mouseBody.scale.set(0.72, 0.42, 1.18); this.mouseBody.position.y = 0.1;
    this.mouseRimMat = backMat('#1e1d1b');
    this.mouseRim = new THREE.Mesh(sph, this.mouseRimMat);
    this.mouseRim.scale.set(0.79, 0.47, 1.25); this.mouseRim.position.y = 0.1;
    this.mouseBtnMat = flatMat('#1e1d1b');
    this.mouseBtn = new THREE.Mesh(new THREE.BoxGeometry(0.016, 0.02, 0.14), this.mouseBtnMat);
    this.mouseBtn.position.set(0, 0.215, 0.24);
    this.mouseWheelMat = flatMat('#f39c2b');
    this.mouseWheel = new THREE.Mesh(new THREE.BoxGeometry(0.045, 0.032, 0.1), this.mouseWheelMat);
    this.mouseWheel.position.set(0, 0.224, 0.15);
    this.mouseGroup.add(this.mouseRim, this.mouseBody, this.mouseBtn, this.mouseWheel);
    this.scene.add(this.mouseGroup);
    this._mouseHome = { x: this.MOUSE_AT.x, z: this.MOUSE_AT.z };
  }

  _ball(mat, rx, ry, rz, seg = [40, 28]) {
    if (!this._ballGeo) this._ballGeo = {};
    const key = seg.join('x');
    if (!this._ballGeo[key]) this._ballGeo[key] = new THREE.SphereGeometry(1, seg[0], seg[1]);
    const m = new THREE.Mesh(this._ballGeo[key], mat);
    m.scale.set(rx, ry, rz);
    return m;
  }
  _shapeSausage(mesh, path, radiusFn, ref) {
    const attr = mesh.geometry.attributes.position;
    shapeSausagePositions(attr.array, path, radiusFn, ref, this._tubeTmp);
    uploadIfChanged(attr);
  }
  _fillPatch(mesh, cx, cy, rx, ry, turn, lift) {
    const attr = mesh.geometry.attributes.position;
    fillPatchPositions(attr.array, cx, cy, rx, ry, turn, lift);
    uploadIfChanged(attr);
  }

  // ---- configuration and desk theme ---------------------------------------

  setReduceMotion(value) { this.reduceMotion = !!value; }

  applyConfig(patch) {
    if (!patch || typeof patch !== 'object') return;
    const prev = {
      privacyMode: !!this.config.privacyMode, showKeyChips: this.config.showKeyChips,
      leftHandedMouse: !!this.config.leftHandedMouse, showNumpad: !!this.config.showNumpad,
    };
    Object.assign(this.config, patch);
    if (['deskThemePreset', 'deskBaseColor', 'deskKeyColor', 'deskAccentColor', 'deskMouseColor'].some((k) => k in patch)) {
      this._applyDeskTheme();
    }
    if (!prev.privacyMode && this.config.privacyMode) this.clearVisualKeysAndChips();
    else if (prev.showKeyChips !== false && this.config.showKeyChips === false) this.clearChipsOnly();

    const left = !!this.config.leftHandedMouse; const numpad = !!this.config.showNumpad;
    this.DESK_DIR = left ? -1 : 1;
    const lay = deskLayoutFor(numpad, left);
    this.board.position.x = 0;
    for (const k of this.uniqueKeys) { k.x = lay.kbX + k.ox; k.mesh.position.x = k.x; }
    this.boardBase.position.x = lay.kbX;
    this.boardBase98.position.x = lay.base98X === null ? lay.kbX : lay.base98X;
    this.boardBase.visible = !numpad;
    this.boardBase98.visible = numpad;
    this.numpadGroup.visible = numpad;
    this._mouseHome.x = lay.mouseX;
    this.MOUSE_AT.x = lay.mouseX;
    if (left !== prev.leftHandedMouse || numpad !== prev.showNumpad) {
      this.mouseGroup.position.x = lay.mouseX;
      this.mouseGroup.position.z = this._mouseHome.z;
      this._onDeskLayoutChange();
    }
    this._applyPetConfig(patch, prev);
  }

  // The head accessory: the style shown (one of `headphoneModels`, else
  // "classic"), its colour on hpMain, hpAccent and hpCushion, and when it is
  // worn ("focus", "always" or "off"; the head decides per frame).
  setHeadphoneConfig(style, color, mode) {
    const st = (this.headphoneModels && Object.prototype.hasOwnProperty.call(this.headphoneModels, style)) ? style : 'classic';
    this.config.headphoneStyle = st;
    for (const [id, m] of Object.entries(this.headphoneModels || {})) m.visible = id === st;
    if (color) {
      const c = accessoryColors(color);
      if (c) {
        this.config.headphoneColor = String(color).trim();
        this.M.hpMain.color.set(c.main);
        this.M.hpAccent.color.set(c.accent);
        this.M.hpCushion.color.set(c.cushion);
      }
    }
    if (mode === 'focus' || mode === 'always' || mode === 'off') this.config.headphoneMode = mode;
  }
  _applyDeskTheme() {
    const th = resolveDeskTheme(this.activeSkin, this.config);
    if (!th) return;
    this.baseMat.color.set(th.base);
    this.keyCapColors.plain.set(th.keyPlain);
    this.keyCapColors.mod.set(th.keyMod);
    this.keyCapColors.accent.set(th.keyAccent);
    for (const k of this.uniqueKeys) {
      blendRgb(k.base, this._hitColorObj, k.glow, k.mesh.material.color);
      k._shownGlow = k.glow;
    }
    this.capColor = th.mouseBody;
    this._capColorObj.set(th.mouseBody);
    this.mouseBodyMat.color.set(th.mouseBody);
    this.mouseRimMat.color.set(th.mouseRim);
    this.mouseBtnMat.color.set(th.mouseLine);
    this.mouseWheelMat.color.set(th.mouseWheel);
    this._mouseLit = false;
  }

  _syncViewportSize(w, h) {
    const sw = Math.max(120, Math.round(w)); const sh = Math.max(90, Math.round(h));
    const c = this.canvas;
    const box = this._crop;
    if (sw === this._vpW && sh === this._vpH && this.renderer.getPixelRatio() === this.pixelRatio && box
      && c.width === Math.round(box.w * this.pixelRatio) && c.height === Math.round(box.h * this.pixelRatio)) return;
    this._vpW = sw; this._vpH = sh;
    this.renderer.setPixelRatio(this.pixelRatio);
    this._setDrawSize(sw, sh);
    this.camera.aspect = sw / sh;
    this.camera.fov = this.camera.aspect < 1 ? 37 : 29;
    this.camera.updateProjectionMatrix();
  }

  // The stage's size in CSS pixels. The canvas covers only the part of the
  // stage the pet and its props can reach (the class's `CANVAS_BOX`); the
  // camera draws that part of the whole stage's view, so every pixel drawn is
  // where it would be on a canvas over the whole stage.
  _setDrawSize(w, h) {
    const box = canvasBoxPx(this.constructor.CANVAS_BOX, w, h);
    this._fullW = w; this._fullH = h; this._crop = box;
    this.renderer.setSize(box.w, box.h, false);
    const c = this.canvas; const st = c.style;
    st.position = 'absolute';
    st.left = `${box.x}px`; st.top = `${box.y}px`; st.width = `${box.w}px`; st.height = `${box.h}px`;
    if (this._halo) this._halo.setSize(c.width, c.height, this.renderer.getPixelRatio());
  }

  // The stage's box on the page: every hit test and hit rectangle is in
  // stage coordinates, whatever part of it the canvas covers.
  _stageBox() { return this.host.getBoundingClientRect(); }

  // The halo colour (#rrggbb) laid around everything drawn, or null for none.
  _setHalo(hex) {
    this.haloColor = isHexColor(hex) ? hex.trim() : null;
    if (this._halo) this._halo.setColor(this.haloColor);
  }

  // Draws the scene with its halo onto the canvas: one drawn frame.
  _renderScene() {
    this.renderer.info.reset();
    const cam = this.camera; const b = this._crop;
    const part = !!b && (b.w !== this._fullW || b.h !== this._fullH);
    if (part) cam.setViewOffset(this._fullW, this._fullH, b.x, b.y, b.w, b.h);
    if (this._halo) this._halo.render(this.scene, cam);
    else this.renderer.render(this.scene, cam);
    // Ray casts and projections between frames use the whole stage's view.
    if (part) cam.clearViewOffset();
  }

  _getKeyObj(code) { return lookupKeyCode(code, this.keyMap, !!this.config.showNumpad); }

  _isKeyObjHeld(key) {
    if (this.config.privacyMode || !this.sm || !this.sm.down) return false;
    for (const code of this.sm.down.keys()) if (this._getKeyObj(code) === key) return true;
    return false;
  }

  _resolveTarget3D(target, side) {
    const key = target && target.code ? this._getKeyObj(target.code) : null;
    return resolvePawTarget(target, side, key, this.REST[side], KB.z0);
  }

  // ---- frame loop ---------------------------------------------------------

  // The loop's callback: the display's frame times tell whether the frame
  // before overran, then the frame runs.
  _onAnimationFrame(t) {
    this._overran = this._rafAt !== undefined && t - this._rafAt >= HALF_RATE_LATE_MS;
    this._rafAt = t;
    this._animate(t, false);
  }

  // One animation frame: the machine advances on every frame; the half-rate
  // gate may skip the drawing.
  _animate(now, syncInit) {
    if (this.disposed) return;
    const flags = this._logicStep(now);
    if (this._halfRateSkip(now, syncInit, flags)) {
      this._raf = requestAnimationFrame(this._frameCb);
      return;
    }
    if (this._drawFrame(now, syncInit, flags) === false) {
      this._raf = requestAnimationFrame(this._frameCb);
      return;
    }
    this._hasRendered = true;
    if (!syncInit) this._raf = requestAnimationFrame(this._frameCb);
  }

  // The machine's tick with the capped logic step; its flags.
  _logicStep(now) {
    const ldt = logicStep(now, this._lastLogic);
    this._lastLogic = now;
    const flags = this.sm.tick(ldt, now);
    this.flags = flags;
    return flags;
  }

  // One drawn frame; false when the stage has no size (nothing drawn).
  _drawFrame(now, syncInit, flags) {
    let w = this.host.clientWidth; let h = this.host.clientHeight;
    if (!w || !h) {
      if (syncInit) { w = this._vpW || 480; h = this._vpH || 346; }
      else return false;
    }
    this._stageW = w; this._stageH = h;
    const dt = renderStep(now, this._lastRender);
    this._lastRender = now;
    this._realDt = clamp((now - (this._lastRealFrame ?? now - 16)) / 1000, 0.001, 1);
    this._lastRealFrame = now;
    this.dt = dt;
    this._syncViewportSize(w, h);

    this._stepPetBlends(now, dt, flags);
    this._drainQueues(now);
    this._stepMouse(now, dt, flags);
    this._stepKeyboard(now, dt, flags);
    this._stepKeys(dt);
    this._stepPet(now, dt, flags);

    this._renderScene();
    this._stepOverlays(now, dt, flags);
    return true;
  }

  // Land events (before releases, so a landing and a release of one key in
  // the same frame end in a fading chip), chip releases, particles.
  _drainQueues(now) {
    const sm = this.sm;
    const privacy = !!this.config.privacyMode;
    for (const ev of sm.consumeLandEvents()) {
      if (privacy) continue;
      const k = this._getKeyObj(ev.code);
      if (k) k.glow = 1;
      this.spawnKeyChip(ev.code, ev.label, ev.stillHeld, ev.at);
    }
    for (const rel of sm.consumeChipReleases()) this._releaseChips(rel.code, rel.at, now);
    for (const p of sm.consumeParticles()) this.spawnParticle(p && p.kind);
  }

  _halfRateSkip(now, syncInit, flags) {
    if (!this._hasRendered || syncInit) return false;
    const sm = this.sm;
    const lastAct = Math.max(sm.lastKey ?? -1e9, sm.lastMouse ?? -1e9, sm.wokeAt ?? -1e9);
    if (!(now - lastAct > PAW_TIMING.HALF_RATE_IDLE_MS)) return false;
    if (this.isDragging) return false;
    if (!this._canHalfRate(now, flags)) return false;
    if (sm.pet || now < (sm.happyUntil || 0)) return false;
    if (!flags.asleep && this.particles.length > 0) return false;
    if (this.chips.length > 0) return false;
    return this._halfRateFlip(now);
  }

  // The toggle of the half-rate gate, once all its conditions hold: every
  // second animation frame is skipped, so a calm pet is drawn about 30 times
  // a second on a 60 Hz display. When the animation frame before this one
  // overran a display frame (drawing took longer, as on software GL), this
  // frame is drawn: skipping it would wait for yet another display frame and
  // drop the pace far below 30 frames a second.
  _halfRateFlip(now) {
    void now;
    if (this._overran) { this._halfToggle = false; return false; }
    this._halfToggle = !this._halfToggle;
    return this._halfToggle;
  }


  _stepMouse(now, dt, flags) {
    const sm = this.sm;
    this.mouseLean = approach(this.mouseLean, flags.mousing ? 1 : 0, dt, 6);
    let ox = Number(sm.wigX) || 0; let oz = Number(sm.wigY) || 0;
    ox = this.DESK_DIR > 0 ? Math.min(ox, 0.05) : Math.max(ox, -0.05);
    if (this._mouseStill(flags)) { ox = 0; oz = 0; }
    const g = this.mouseGroup;
    g.visible = this.deskHideFactor > 0.02;
    g.scale.setScalar(this.deskScale);
    g.position.set(this._mouseHome.x + ox, -0.24 * (1 - this.deskHideFactor), this._mouseHome.z + oz);
    const lit = !!(sm.mouseDown && flags.mouseOn);
    if (lit !== this._mouseLit) {
      this.mouseBodyMat.color.copy(lit ? this._hitColorObj : this._capColorObj);
      this._mouseLit = lit;
    }
  }

  _stepKeyboard(now, dt, flags) {
    const sm = this.sm;
    this.restBlend = approach(this.restBlend, flags.isBreak ? 1 : 0, dt, 7.5);
    const b = this.restBlend; const eb = b * b * (3 - 2 * b);
    this._stepDeskProps(now, dt, flags);
    const shock = this.reduceMotion ? 0 : (sm.keyboardShock || 0);
    const j = keyboardJolt(now, sm.joltAt ?? -1e9, shock, eb);
    const bd = this.board;
    bd.visible = this.deskHideFactor > 0.02;
    bd.scale.setScalar(this.deskScale);
    bd.position.set(0, j.y - 0.26 * (1 - this.deskHideFactor), j.z);
    bd.rotation.set(j.rotX, 0, j.rotZ);
  }

  _stepKeys(dt) {
    const sm = this.sm;
    const active = this._activeKeys || (this._activeKeys = new Set());
    active.clear();
    if (!this.config.privacyMode && sm.down) {
      for (const code of sm.down.keys()) { const k = this._getKeyObj(code); if (k) active.add(k); }
    }
    for (const k of this.uniqueKeys) {
      k.down = active.has(k);
      if (!k.down) k.glow = Math.max(0, k.glow - 5 * dt);
      k.mesh.position.y = k.down ? KEY_DOWN_Y : KEY_UP_Y;
      if (k.glow !== k._shownGlow) {
        blendRgb(k.base, this._hitColorObj, k.glow, k.mesh.material.color);
        k._shownGlow = k.glow;
      }
    }
  }

  // ---- overlays -----------------------------------------------------------

  // Projects a world point to stage pixels into `out` ({left, top}).
  _project(v, out) {
    this._v4.copy(v).project(this.camera);
    out.left = (this._v4.x + 1) / 2 * this._stageW;
    out.top = (1 - this._v4.y) / 2 * this._stageH;
    out.ndcX = this._v4.x; out.ndcY = this._v4.y;
    return out;
  }

  // The clock's two world points above the pet: `crown` (the top of what the
  // pet wears) and `anchor` (where the read-out floats).
  _clockPoints(crown, anchor) {
    const [crownH, anchorH] = this._clockAnchors();
    const headW = this._headWorld(this._v5);
    crown.copy(headW).setY(headW.y + crownH);
    anchor.copy(headW).setY(headW.y + anchorH);
  }

  _zzzAnchor(out) {
    const o = this.constructor.ZZZ_OFFSET;
    return this._headWorld(out).add(this._v3.set(o[0], o[1], o[2]));
  }

  _stepOverlays(now, dt, f) {
    const sm = this.sm; const w = this._stageW; const h = this._stageH;
    const pt = this._projOut || (this._projOut = { left: 0, top: 0, ndcX: 0, ndcY: 0 });

    // LED clock
    const showClock = !!sm.pomoPhase && sm.pomoPhase !== 'idle';
    if (showClock !== this._clockShown) { this.clockEl.style.display = showClock ? '' : 'none'; this._clockShown = showClock; }
    if (showClock) {
      const text = ledClockText(sm.focusRemainingSec);
      const mode = ledClockMode(sm);
      const colon = ledColonOn(sm.pomoPaused, this.reduceMotion, now);
      const key = `${text}|${mode}|${colon}`;
      if (key !== this._clockKey) {
        this.clockEl.innerHTML = renderElectronicClockSVG(text, mode, colon);
        this._clockKey = key;
      }
      this._clockPoints(this._v1, this._v2);
      this._project(this._v1, pt);
      const crownPy = pt.top;
      this._project(this._v2, pt);
      const lay = computeElectronicClockLayout({
        stageW: w, stageH: h, projX: pt.ndcX, projY: pt.ndcY, mmss: text,
        maxPyRatio: this.constructor.CLOCK_MAX_PY_RATIO, crownPy,
      });
      const st = this.clockEl.style;
      st.width = `${lay.clockW}px`;
      st.left = `${lay.left.toFixed(1)}px`;
      st.top = `${lay.top.toFixed(1)}px`;
    }

    // Zzz
    const asleep = !!f.asleep;
    if (asleep !== this._zzzShown) { this.zzzEl.style.display = asleep ? '' : 'none'; this._zzzShown = asleep; }
    if (asleep) {
      this._project(this._zzzAnchor(this._v2), pt);
      const zs = this.zzzEl.style;
      zs.fontSize = `${Math.round(this.constructor.ZZZ_FONT * w)}px`;
      zs.left = `${pt.left.toFixed(1)}px`;
      zs.top = `${pt.top.toFixed(1)}px`;
    }

    this._stepParticles(now, dt, pt);
    this._stepChips(now, pt);
  }

  // Hearts and anger marks rise above the head and fade.
  _stepParticles(now, dt, pt) {
    if (this.particles.length === 0) return;
    const headW = this._headWorld(this._v1);
    for (let i = this.particles.length - 1; i >= 0; i--) {
      const p = this.particles[i];
      p.age += dt;
      if (p.age >= p.life) { p.el.remove(); this.particles.splice(i, 1); continue; }
      const q = p.age / p.life;
      const anger = p.kind === 'anger';
      this._project(this._v2.copy(headW).setY(headW.y + (anger ? 0.56 : 0.85)), pt);
      const s = p.el.style;
      s.left = `${(pt.left + p.ox).toFixed(1)}px`;
      s.top = `${(pt.top - q * (anger ? 22 : 48)).toFixed(1)}px`;
      s.opacity = (1 - Math.pow(q, 1.6)).toFixed(2);
    }
  }

  // Chips, newest first: watchdog, fade, placement over their keys.
  _stepChips(now, pt) {
    for (let i = this.chips.length - 1; i >= 0; i--) {
      const c = this.chips[i];
      if (!c.gone && chipWatchdogFades(c, now, this._codeHeld(c.code))) this._fadeChip(c, now);
      const vis = chipVisual(c, now);
      if (vis.out >= 1) {
        if (c.tapTimer) clearTimeout(c.tapTimer);
        c.el.remove();
        this.chips.splice(i, 1);
        continue;
      }
      this._project(this._v2.set(c.k.x, 0.72, c.k.z), pt);
      const s = c.el.style;
      s.left = `${pt.left.toFixed(1)}px`;
      s.top = `${pt.top.toFixed(1)}px`;
      s.transform = `translate(-50%, calc(-100% - ${vis.lift.toFixed(1)}px))`;
      s.opacity = vis.opacity.toFixed(3);
    }
  }

  _codeHeld(code) { return !!(this.sm && this.sm.down && this.sm.down.has(code)); }

  _fadeChip(chip, at) {
    if (chip.gone) return;
    chip.gone = at;
    if (chip.tapTimer) { clearTimeout(chip.tapTimer); chip.tapTimer = null; }
  }

  spawnKeyChip(code, label, stillHeld, time) {
    void stillHeld;
    if (this.config.privacyMode || this.config.showKeyChips === false) return;
    const k = this._getKeyObj(code);
    if (!k) return;
    const at = Number.isFinite(time) ? time : performance.now();
    const held = this._codeHeld(code);
    for (const c of this.chips) if (!c.gone && c.code === code) this._fadeChip(c, at);
    let n = 0;
    for (const c of this.chips) if (!c.gone && c.k === k) n++;
    const el = document.createElement('div');
    el.className = 'floating-key-chip';
    el.textContent = label == null || label === '' ? String(code) : String(label);
    el.style.opacity = '0';
    this.overlay.appendChild(el);
    const chip = { el, k, code, born: at, gone: 0, stackOffset: chipStackOffset(n), tapTimer: null };
    this.chips.push(chip);
    if (!held) {
      chip.tapTimer = setTimeout(() => { chip.tapTimer = null; if (!chip.gone) chip.gone = performance.now(); },
        PAW_TIMING.CHIP_MIN_TAP_MS);
    }
    return chip;
  }

  _releaseChips(code, at, now) {
    for (const c of this.chips) {
      if (c.gone || c.code !== code) continue;
      const act = chipReleaseAction(c, at, now);
      if (act.fadeAt !== undefined) this._fadeChip(c, act.fadeAt);
      else if (!c.tapTimer) {
        c.tapTimer = setTimeout(() => { c.tapTimer = null; if (!c.gone) c.gone = performance.now(); }, act.delay);
      }
    }
  }

  clearChipsOnly() {
    for (const c of this.chips) { if (c.tapTimer) clearTimeout(c.tapTimer); c.el.remove(); }
    this.chips.length = 0;
  }

  clearVisualKeysAndChips() {
    this.clearChipsOnly();
    if (!this.uniqueKeys) return;
    for (const k of this.uniqueKeys) {
      k.down = false; k.glow = 0; k.mesh.position.y = KEY_UP_Y;
      k.mesh.material.color.copy(k.base); k._shownGlow = 0;
    }
  }

  spawnParticle(kind) {
    let el; let ox; let life;
    if (kind === 'heart') {
      el = document.createElement('div');
      el.className = 'cat-heart-float';
      el.textContent = '♥';
      ox = -22 + 44 * Math.random();
      life = 1.05;
    } else if (kind === 'anger') {
      el = document.createElement('div');
      el.className = 'cat-anger-float';
      const NS = 'http://www.w3.org/2000/svg';
      const svg = document.createElementNS(NS, 'svg');
      svg.setAttribute('width', '22'); svg.setAttribute('height', '22'); svg.setAttribute('viewBox', '0 0 28 28');
      const d = 'M5 10.5 Q10.5 10.5 10.5 5 M23 10.5 Q17.5 10.5 17.5 5 M5 17.5 Q10.5 17.5 10.5 23 M23 17.5 Q17.5 17.5 17.5 23';
      for (const [col, wd] of [['#1e1d1b', '5.2'], ['#e85a4f', '2.7']]) {
        const p = document.createElementNS(NS, 'path');
        p.setAttribute('d', d); p.setAttribute('fill', 'none'); p.setAttribute('stroke', col);
        p.setAttribute('stroke-width', wd); p.setAttribute('stroke-linecap', 'round');
        svg.appendChild(p);
      }
      el.appendChild(svg);
      ox = -(28 + 10 * Math.random()) * this.DESK_DIR;
      life = 0.92;
    } else {
      return;
    }
    el.style.opacity = '0';
    this.overlay.appendChild(el);
    this.particles.push({ el, kind: kind === 'anger' ? 'anger' : undefined, ox, age: 0, life });
  }

  // The point of a tap in stage px; where the event has no usable point,
  // x falls back to the middle and y to `yShare` of the stage (or `yDefault`).
  _stagePoint(clientX, clientY, yShare, yDefault) {
    const r = this.host.getBoundingClientRect();
    const px = (Number.isFinite(clientX) && r.width > 0) ? clientX - r.left : (this.host.clientWidth || 480 * 2) / 2;
    const py = (Number.isFinite(clientY) && r.height > 0) ? clientY - r.top
      : (this.host.clientHeight ? yShare * this.host.clientHeight : yDefault);
    return { px, py };
  }

  // Tap sparkles at (px, py): [char, dx, dy, delay ms, heart] each; every
  // element removes itself 760 ms after its delay.
  _spawnSparkles(px, py, items) {
    for (const [ch, dx, dy, delay, heart] of items) {
      const el = document.createElement('div');
      el.className = heart ? 'pet-sparkle-float is-heart' : 'pet-sparkle-float';
      el.textContent = ch;
      el.style.left = `${(px + dx).toFixed(1)}px`;
      el.style.top = `${(py + dy).toFixed(1)}px`;
      el.style.animationDelay = `${delay}ms`;
      this.overlay.appendChild(el);
      this._sparkles.add(el);
      setTimeout(() => { el.remove(); this._sparkles.delete(el); }, 760 + delay);
    }
  }

  setDragState(active) {
    const next = !!active;
    if (this.isDragging && !next) {
      this.dragBounceVel = this.constructor.DRAG_LAND_KICK;
      this.dragVx = 0; this.dragVy = 0; this.dragOffsetX = 0; this.dragOffsetY = 0;
      this.canvas.style.cursor = 'default';
    } else if (!this.isDragging && next) {
      const kick = this.constructor.DRAG_SWING_KICK;
      this.dragSwingVel += -kick + 2 * kick * Math.random();
      this.canvas.style.cursor = 'grabbing';
    }
    this.isDragging = next;
  }

  updateDragMotion(vx = 0, vy = 0, offsetX = 0, offsetY = 0) {
    const num = (v) => { const n = Number(v); return Number.isFinite(n) ? n : 0; };
    this.dragVx = clamp(num(vx), -8, 8); this.dragVy = clamp(num(vy), -8, 8);
    this.dragOffsetX = clamp(num(offsetX), -1, 1); this.dragOffsetY = clamp(num(offsetY), -1, 1);
  }

  // ---- hit tests ----------------------------------------------------------

  _setRayFromClient(clientX, clientY) {
    const r = this._stageBox();
    if (!r.width || !r.height || !Number.isFinite(clientX) || !Number.isFinite(clientY)) return false;
    this._ndc.set((clientX - r.left) / r.width * 2 - 1, -((clientY - r.top) / r.height * 2 - 1));
    this.raycaster.setFromCamera(this._ndc, this.camera);
    return true;
  }

  _hits(objs, recursive = true) {
    return this.raycaster.intersectObjects(objs, recursive);
  }

  hitTestKey(clientX, clientY) {
    if (!this.board.visible || this._deskHitBlocked()) return null;
    if (!this._setRayFromClient(clientX, clientY)) return null;
    const meshes = this.config.showNumpad ? this.keyMeshes.concat(this.numpadKeyMeshes) : this.keyMeshes;
    const hit = this._hits(meshes, false)[0];
    if (!hit) return null;
    return { code: hit.object.userData.code, label: hit.object.userData.label };
  }

  // The petting side of a point: -1 right of the projected head centre, else +1.
  _pettingSide(clientX) {
    const hp = this._headWorld(this._v1).project(this.camera);
    const r = this._stageBox();
    return clientX > r.left + (hp.x + 1) / 2 * r.width ? -1 : 1;
  }

  hitTestHead(clientX, clientY) {
    const mode = this.sm && this.sm.mode;
    if (mode === 'sleepy' || mode === 'break_reminder') return 0;
    if (!this._setRayFromClient(clientX, clientY)) return 0;
    if (this._hits(this._petHitObjects().head).length === 0) return 0;
    return this._pettingSide(clientX);
  }

  hitTestSleepBody(clientX, clientY) {
    if (!this.sm || this.sm.mode !== 'sleepy') return false;
    if (!this._setRayFromClient(clientX, clientY)) return false;
    this._refreshBounds();
    return this._hits(this._petHitObjects().body).length > 0;
  }

  hitTestMouse(clientX, clientY) {
    if (this._deskHitBlocked()) return false;
    if (!this._setRayFromClient(clientX, clientY)) return false;
    return this._hits([this.mouseGroup]).length > 0;
  }

  hitTestAnySolid(clientX, clientY) {
    if (!this._setRayFromClient(clientX, clientY)) return false;
    this._refreshBounds();
    const pet = this._petHitObjects();
    const objs = [...pet.body, this.config.showNumpad ? this.boardBase98 : this.boardBase, this.mouseGroup];
    if (this._hits(objs).length > 0) return true;
    if (this._hits(this.keyMeshes, false).length > 0) return true;
    if (this.config.showNumpad && this._hits(this.numpadKeyMeshes, false).length > 0) return true;
    if (pet.toys.length > 0 && this._hits(pet.toys).length > 0) return true;
    return false;
  }

  // Hit rectangles: the pet's boxes, the active base, the mouse, the shown
  // toys, then the LED clock while it is shown.
  getNormalizedHitRects() {
    const out = [];
    const pet = this._petHitObjects();
    const objs = [...pet.rects, this.config.showNumpad ? this.boardBase98 : this.boardBase, this.mouseGroup, ...pet.toys];
    this.scene.updateMatrixWorld(true);
    this.camera.updateMatrixWorld();
    const corners = this._corners || (this._corners = Array.from({ length: 8 }, () => new THREE.Vector3()));
    for (const o of objs) {
      const box = this._box.makeEmpty();
      box.expandByObject(o);
      if (box.isEmpty()) continue;
      let i = 0;
      for (const x of [box.min.x, box.max.x]) for (const y of [box.min.y, box.max.y]) for (const z of [box.min.z, box.max.z]) {
        corners[i++].set(x, y, z).project(this.camera);
      }
      const r = hitRectFromNdc(corners);
      if (r) out.push(r);
    }
    if (this._clockShown) {
      const sr = this.host.getBoundingClientRect();
      const cr = this.clockEl.getBoundingClientRect();
      const r = clockHitRect(cr, sr, this.constructor.CLOCK_RECT_PAD);
      if (r) out.push(r);
    }
    return out;
  }

  // Defaults of the optional contract methods.
  triggerPetImpact(clientX, clientY, side = -1) { void clientX; void clientY; void side; }
  hitTestBelly() { return false; }
  hitTestTail() { return false; }
  hitTestYarnBall() { return false; }
  pokeYarnBall() { return false; }
  hitTestCornerWeb() { return false; }
  pokeCornerWeb() { return false; }
  hitTestKeyboard() { return false; }
  hitTestFirefly() { return false; }
  hitTestRubberDuck() { return false; }
  pokeRubberDuck() { return false; }
  hitTestToy() { return false; }
  pokeToy() { return false; }

  // ---- pointer ------------------------------------------------------------

  _bindPointer() {
    const c = this.canvas;
    this._onCanvasDown = (e) => {
      if (this.handlers.externalKeyPointer) return;
      if (e.button !== 0) return;
      const k = this.hitTestKey(e.clientX, e.clientY);
      if (!k) return;
      e.preventDefault(); e.stopPropagation();
      this._canvasKeys.set(e.pointerId, k.code);
      if (typeof this.handlers.onSvgKeyDown === 'function') this.handlers.onSvgKeyDown(k.code, k.label);
      else if (this.sm && this.sm.keyDown) this.sm.keyDown(k.code, k.label);
    };
    this._onCanvasUp = (e) => {
      if (!this._canvasKeys.has(e.pointerId)) return;
      const code = this._canvasKeys.get(e.pointerId);
      this._canvasKeys.delete(e.pointerId);
      if (typeof this.handlers.onSvgKeyUp === 'function') this.handlers.onSvgKeyUp(code);
      else if (this.sm && this.sm.keyUp) this.sm.keyUp(code);
    };
    this._onCanvasMove = (e) => this._canvasPointerMove(e);
    this._onCanvasLeave = () => { if (!(this.sm && this.sm.pet)) c.style.cursor = 'default'; };
    this._onWindowUp = (e) => {
      this._onCanvasUp(e);
      if (c.style.cursor === 'grabbing') c.style.cursor = this.hitTestHead(e.clientX, e.clientY) !== 0 ? 'grab' : 'default';
    };
    c.addEventListener('pointerdown', this._onCanvasDown);
    c.addEventListener('pointermove', this._onCanvasMove);
    c.addEventListener('pointerleave', this._onCanvasLeave);
    window.addEventListener('pointerup', this._onWindowUp);
    window.addEventListener('pointercancel', this._onWindowUp);
  }

  // Cursor over the canvas; while petted the pointer also sets the petting
  // side and rubs.
  _canvasPointerMove(e) {
    const c = this.canvas; const sm = this.sm;
    if (this.isDragging || (sm && sm.pet)) {
      c.style.cursor = 'grabbing';
      if (sm && sm.pet) {
        sm.petSide = this._pettingSide(e.clientX);
        const len = Math.hypot(e.movementX || 0, e.movementY || 0);
        if (len > 0.5) this.petRubImpulse = clamp(this.petRubImpulse + Math.min(0.35, 0.018 * len), 0, 1);
      }
      return;
    }
    if ((sm && sm.mode === 'break_reminder' && this.hitTestToy(e.clientX, e.clientY)) || this.hitTestBelly(e.clientX, e.clientY)) {
      c.style.cursor = 'pointer';
    } else if (this.hitTestAnySolid(e.clientX, e.clientY)) c.style.cursor = 'grab';
    else c.style.cursor = 'default';
  }

  releaseAllSvgKeys() {
    const codes = [...new Set(this._canvasKeys.values())];
    this._canvasKeys.clear();
    return codes;
  }

  // ---- lifecycle ----------------------------------------------------------

  dispose() {
    if (this.disposed) return;
    this.disposed = true;
    if (this._raf) cancelAnimationFrame(this._raf);
    this._raf = 0;
    window.removeEventListener('pointerup', this._onWindowUp);
    window.removeEventListener('pointercancel', this._onWindowUp);
    this.clearVisualKeysAndChips();
    for (const p of this.particles) p.el.remove();
    this.particles.length = 0;
    this._disposePet();
    disposeObjectTree(this.scene);
    if (this._halo) this._halo.dispose();
    this.renderer.dispose();
    // Give the context back now: switching species many times must never
    // exhaust the browser's WebGL contexts.
    if (typeof this.renderer.forceContextLoss === 'function') this.renderer.forceContextLoss();
  }
}

DeskPetRenderer.CLOCK_HEIGHTS = Object.freeze([0.92, 1.24]);
// The part of the stage the canvas covers, [left, top, right, bottom] in
// fractions of the stage: everything the species draws in any state.
DeskPetRenderer.CANVAS_BOX = Object.freeze([0, 0, 1, 1]);
// False for a species that never has a halo: no off-screen pass.
DeskPetRenderer.HALO_PASS = true;
DeskPetRenderer.CLOCK_MAX_PY_RATIO = 0.34;
DeskPetRenderer.CLOCK_RECT_PAD = 0;
DeskPetRenderer.ZZZ_OFFSET = Object.freeze([0.55, 0.5, 0]);
DeskPetRenderer.ZZZ_FONT = 0.055;
// setDragState: the bounce kick on landing and the spread of the swing kick on lifting.
DeskPetRenderer.DRAG_LAND_KICK = -5.0;
DeskPetRenderer.DRAG_SWING_KICK = 0.55;

// ---------------------------------------------------------------------------
// Exports: the shared helpers and the scaffold, then the cat and its own pure
// functions (declared below).

export {
  clamp, mix, smooth, ease, approach, isHexColor, hexToRgb01, hexLuma, accessoryColors, ROWS_3D, KB, KEY_TOP,
  DESK_DX, KEY_UP_Y, KEY_DOWN_Y, keyRole, buildKeyLayout, deskLayoutFor, lookupKeyCode, resolvePawTarget, blendRgb,
  CHIP_STACK_PX, chipStackOffset, chipWatchdogFades, chipVisual, chipReleaseAction, hitRectFromNdc, clockHitRect,
  ledClockText, ledClockMode, ledColonOn, logicStep, renderStep, deskHide, keyboardJolt, stepDragPhysics,
  stepPetSpring, strikePosition, makeProfileSpline, PATCH_RINGS, PATCH_SEG, PATCH_VERTS, uploadIfChanged, fillPatchPositions,
  SAUSAGE_SEG, SAUSAGE_SIDES, SAUSAGE_CAP, SAUSAGE_RINGS, curveTangent, shapeSausagePositions, flatMat, backMat,
  decalMat, roundedSlabGeometry, makeSausageMesh, makePatchMesh, canvasTex, disposeObjectTree, CAT_ACCESSORY_SHAPES,
  buildHeadAccessories, HALO_SHADOW_OFFSETS, haloChainGlsl, canvasBoxPx,
  DeskPetRenderer,
  bellyTarget, bellyChoreography, tailActAmounts, pawBranch, headTargets, eyeGazeTargets, earAngles, lidTarget,
  YARN_R, YARN_Z, YARN_PAW_CLEAR, YARN_ROPE_COUNT, YARN_SEG_LEN, YARN_BAT_HIT_MS, YARN_BAT_END_MS, createYarnState,
  createYarnRope, layoutYarnRope, stepYarnBall, catmullRom1, pokeYarn, stepYarnRope, pushPawOutsideYarn, yarnPawGoal,
  HEAD_R, deformBodyPositions, makeBodySurface, tailRadius, limbRadius,
  LiquidBlackCatRenderer,
  LiquidBlackCatRenderer as default,
};

// ---------------------------------------------------------------------------
// The cat: body stages and tail envelopes

// Belly-up timeline at `elapsed` ms into the act with `remaining` ms left.
function bellyTarget(isBellyAct, elapsed, remaining, bellyRub) {
  if (!isBellyAct) return 0;
  return smooth(180, 880, elapsed) * (bellyRub ? 1 : smooth(0, 680, remaining));
}

function bellyChoreography(isBellyAct, elapsed, remaining, bellyRub, reduceMotion) {
  if (!isBellyAct) return { crouch: 0, landBounce: 0, pushUp: 0 };
  const crouch = reduceMotion ? 0
    : Math.sin(Math.PI * clamp(elapsed / 520, 0, 1)) * (1 - smooth(260, 720, elapsed));
  const landBounce = (!reduceMotion && elapsed > 820 && elapsed < 1180)
    ? 0.055 * Math.sin(Math.PI * clamp((elapsed - 820) / 360, 0, 1)) : 0;
  const pushUp = (remaining > 0 && remaining < 680 && !bellyRub)
    ? Math.sin(Math.PI * (1 - clamp(remaining / 680, 0, 1))) : 0;
  return { crouch, landBounce, pushUp };
}

// Tail act envelopes at progress q (0..1).
function tailActAmounts(act, q) {
  const r = { sweep: 0, sweepPhase: 0, flick: 0, flickPhase: 0, poke: 0, pokePhase: 0, tap: 0, windup: 0, heavy: 0 };
  switch (act) {
    case 'sweep':
      r.sweep = smooth(0, 0.18, q) * (1 - smooth(0.82, 1, q)); r.sweepPhase = 3.4 * Math.PI * q; break;
    case 'flick':
      r.flick = Math.sin(Math.PI * q); r.flickPhase = 10 * Math.PI * q; break;
    case 'poke_fluff':
      r.poke = Math.sin(Math.PI * Math.pow(q, 0.68)); r.pokePhase = 7.5 * Math.PI * q; break;
    case 'slam_key':
      r.heavy = 1;
      if (q < 0.20) { r.windup = Math.sin((q / 0.20) * Math.PI / 2); r.tap = 0; }
      else if (q < 0.34) { const u = (q - 0.20) / 0.14; r.windup = (1 - u) * (1 - u); r.tap = Math.pow(u, 1.75); }
      else if (q < 0.70) { r.windup = 0; r.tap = 1; }
      else { const u = (q - 0.70) / 0.30; r.tap = Math.pow(Math.max(0, 1 - u), 1.3); }
      break;
    case 'tap_key':
      if (q < 0.32) r.tap = Math.pow(q / 0.32, 0.72);
      else if (q < 0.52) r.tap = 1;
      else r.tap = Math.pow(Math.max(0, 1 - (q - 0.52) / 0.48), 1.25);
      break;
    default: break;
  }
  return r;
}

// ---------------------------------------------------------------------------
// The cat: forelimb poses

// Which forelimb pose applies, first match wins.
function pawBranch(c, timing = PAW_TIMING) {
  if (c.db > 0.16) return 'drag';
  if (c.flop > 0.15 || c.pushUp > 0.15) return c.pushUp > 0.22 ? 'pushup' : 'knead';
  if (c.stretch > 0.18) return 'stretch';
  if (c.since < timing.STRIKE_MS) return 'strike';
  if (c.held) return 'held';
  if (c.since <= timing.STRIKE_MS + timing.DWELL_MS) return 'dwell';
  if (c.isBreak) return 'yarn';
  if (c.isMousePaw && c.mouseOn) return 'mouse';
  if (c.act === 'lick' && c.side === 'R') return 'lick';
  if (c.hover) return 'hover';
  return 'rest';
}

// ---------------------------------------------------------------------------
// The cat: head priority tables

function headTargets(c) {
  const { flags: f, db, flop, crouch, stretch, gaze, d, now } = c;
  const dirX = gaze.dirX; const dirY = gaze.dirY;
  let turn;
  if (f.asleep) turn = 0;
  else if (db > 0.2) turn = clamp(-0.42 * c.swing, -0.35, 0.35);
  else if (flop > 0.2) turn = 0.28 + 0.07 * Math.sin(now / 740);
  else if (f.happy || f.bellyRub) turn = -0.18 * c.petSide + 0.65 * c.rubWiggle;
  else if (f.isBreak) turn = c.yarnTurn;
  else if (f.tailPoked) turn = 0.48 * d;
  else if (f.follow && gaze.valid) turn = clamp(0.48 * dirX, -0.42, 0.42);
  else if (f.mousing) turn = -0.36 * d;
  else if (f.looking) turn = c.lastSide === 'L' ? -0.3 : 0.3;
  else if (c.act === 'lookL') turn = -0.45;
  else if (c.act === 'lookR') turn = 0.45;
  else if (gaze.valid && !f.typing) turn = clamp(0.28 * dirX, -0.26, 0.26);
  else turn = 0;

  let nod;
  if (f.asleep) nod = 0.36;
  else if (db > 0.2) nod = 0.24 + clamp(-0.05 * c.vy, -0.14, 0.16);
  else if (crouch > 0.15) nod = 0.28 * crouch;
  else if (flop > 0.2) nod = 0.22;
  else if (stretch > 0.2) nod = -0.22 * stretch;
  else if (f.happy) nod = -0.15 - 0.32 * Math.max(0, -c.p);
  else if (f.isBreak) nod = c.yarnNod;
  else if (f.tailPoked) nod = -0.06;
  else if (c.act === 'lick') nod = 0.34 + 0.09 * Math.sin(now / 140);
  else if (f.looking) nod = 0.3 + 0.06 * c.anger + c.enterNodPulse;
  else if (f.follow && gaze.valid) nod = clamp(0.36 * dirY, -0.28, 0.36) + 0.06 * c.mouseFocus;
  else if (f.mousing) nod = 0.22 + 0.06 * c.mouseFocus;
  else if (gaze.valid && !f.typing) nod = clamp(0.22 * dirY, -0.18, 0.22) + c.enterNodPulse;
  else nod = c.enterNodPulse;

  let tilt;
  if (f.asleep) tilt = 0.16;
  else if (db > 0.2) tilt = -0.25 * c.swing;
  else if (flop > 0.2) tilt = -0.52 + 0.10 * Math.sin(now / 620);
  else if (f.isBreak) tilt = c.yarnTilt;
  else if (f.tailPoked) tilt = -0.16 * d;
  else if (c.act === 'lick') tilt = -0.12;
  else if (c.act === 'tilt') tilt = 0.2;
  else if (f.happy) tilt = 0.18 * c.petSide + c.rubWiggle;
  else tilt = 0;
  return { turn, nod, tilt };
}

function eyeGazeTargets(c) {
  const { flags: f, db, gaze, d } = c;
  let gx; let gy;
  if (f.asleep || f.happy) gx = 0;
  else if (db > 0.18) gx = clamp(-1.8 * c.swing, -0.88, 0.88);
  else if (f.tailPoked) gx = 0.85 * d;
  else if (c.playing) gx = clamp(1.05 * c.yarnX, -1, 1);
  else if (f.follow && gaze.valid) gx = clamp(1.15 * gaze.dirX, -1, 1);
  else if (f.mousing) gx = -0.8 * d;
  else if (f.looking) gx = c.lastSide === 'L' ? -0.5 : 0.5;
  else if (c.act === 'lookL') gx = -0.75;
  else if (c.act === 'lookR') gx = 0.75;
  else if (c.act === 'lick') gx = 0.25;
  else if (gaze.valid) gx = clamp(0.95 * gaze.dirX, -1, 1);
  else gx = 0;

  if (f.asleep || f.happy) gy = 0;
  else if (db > 0.18) gy = -0.58 + clamp(-0.08 * c.vy, -0.22, 0.26);
  else if (f.tailPoked) gy = -0.22;
  else if (c.playing) gy = clamp(0.85 - 1.15 * (c.yarnY - 0.23), -0.35, 0.95);
  else if (f.follow && gaze.valid) gy = clamp(1.15 * gaze.dirY, -1, 1);
  else if (f.looking || f.mousing) gy = 0.9;
  else if (c.act === 'lick') gy = 0.85;
  else if (c.act === 'lookL' || c.act === 'lookR') gy = 0;
  else if (gaze.valid) gy = clamp(0.95 * gaze.dirY, -1, 1);
  else gy = 0;
  return { gx, gy };
}

// Ear rotation terms for one frame: {left, right} z rotations added to the base.
function earAngles(c) {
  const folded = c.earStyle === 'folded';
  const perk = c.playing ? (c.justPoked ? (folded ? -0.07 : -0.14) : (folded ? -0.025 : -0.05)) : 0;
  const airplane = folded ? 0.18 * c.db : (0.42 + 0.22 * c.shake) * c.db;
  const w = c.reduceMotion ? 0 : 0.045 * Math.sin(0.07 * c.now) * c.shock;
  const angry = c.anger * ((folded ? 0.24 : 0.52) + w);
  const focus = (folded ? -0.05 : -0.10) * c.mouseFocus;
  let S = 0;
  if (c.postBurstSigh && !c.reduceMotion && c.sighProg > 0.28 && c.sighProg < 0.72) {
    S = Math.sin(((c.sighProg - 0.28) / 0.44) * 3 * Math.PI);
  }
  const sighFlick = (folded ? 0.11 : 0.22) * S;
  const pokeTwitch = (c.tailPoked && !c.reduceMotion) ? (folded ? 0.08 : 0.16) * Math.sin(c.now / 45) : 0;
  const F = c.act === 'ear' ? Math.sin(((c.actUntil - c.now) / 420) * 2 * Math.PI) : 0;
  const flick = (folded ? 0.14 : 0.28) * F;
  const relax = (folded ? 0.1 : 0.22) * c.happyBlend;
  return {
    left: relax + perk + airplane + angry + focus + flick + sighFlick + pokeTwitch,
    right: -relax - perk - airplane - angry - focus - 0.5 * flick - 0.4 * sighFlick - 0.6 * pokeTwitch,
  };
}

function lidTarget(c) {
  if (c.db > 0.18) return c.db > 0.25 ? 0.72 * c.shake : 0;
  const f = c.flags;
  const naturalBlink = !c.justPoked && !f.angry && c.db < 0.15 && c.now < c.blinkUntil;
  if (f.asleep || naturalBlink || f.happy || c.act === 'lick' || f.bellyRub || c.stretch > 0.38) return 1;
  return 0.26 * c.mouseFocus;
}

// ---------------------------------------------------------------------------
// The cat: yarn ball, a 2.5-D toy on the lane z = 1.00 with a 12-node rope

const YARN_R = 0.23;
const YARN_Z = 1.00;
const YARN_PAW_CLEAR = 0.155;
const YARN_ROPE_COUNT = 12;
const YARN_SEG_LEN = 0.070;
const YARN_BAT_HIT_MS = 78;
const YARN_BAT_END_MS = 280;
function createYarnState() {
  return {
    x: 2.2, y: 0.23, z: YARN_Z, vx: 0, vy: 0, spinZ: 0, spinX: 0,
    nextBatAt: 0, batSide: null, batAt: -1e9, batApplied: true, batCount: 0,
    pokeAt: -1e9, lastSide: 'R', leaving: false,
  };
}

function createYarnRope() {
  const nodes = [];
  for (let i = 0; i < YARN_ROPE_COUNT; i++) nodes.push({ x: 2.2, y: 0.032, z: YARN_Z, px: 2.2, py: 0.032, pz: YARN_Z });
  return nodes;
}

function layoutYarnRope(nodes, ball, deskDir) {
  const R = YARN_R;
  for (let i = 0; i < nodes.length; i++) {
    const t = i / (nodes.length - 1);
    const n = nodes[i];
    n.x = ball.x + deskDir * (0.85 * R + 0.94 * i * YARN_SEG_LEN);
    n.y = i === 0 ? Math.max(0.055, ball.y - 0.42 * R) : 0.032;
    n.z = clamp(ball.z - 0.02 + 0.085 * Math.sin(1.65 * Math.PI * t), 0.76, 1.28);
    n.px = n.x; n.py = n.y; n.pz = n.z;
  }
}

// One step of the ball. `env` = {now, dt, isBreak, wasBreak, deskDir,
// reduceMotion, restBlend, random, onBat}. Returns {visible} — the caller
// shows or hides the group. `y.visible` carries the group's visibility.
function stepYarnBall(y, env) {
  const R = YARN_R;
  const { now, dt, isBreak, wasBreak, deskDir } = env;
  const rnd = env.random || Math.random;
  let entered = false;
  if (isBreak && !wasBreak) {
    y.x = 2.05 * deskDir; y.y = R + 0.12; y.z = YARN_Z;
    y.vx = -2.35 * deskDir; y.vy = 1.35;
    y.batSide = null; y.batAt = -1e9; y.batApplied = true; y.batCount = 0;
    y.nextBatAt = now + 720; y.leaving = false;
    y.visible = true; entered = true;
  } else if (!isBreak && wasBreak) {
    y.leaving = true; y.batSide = null;
    y.vx = y.x >= 0 ? 4.2 : -4.2; y.vy = 0.75;
  }
  if (!y.visible) return { entered, hidden: true };
  if (env.reduceMotion) {
    y.x = isBreak ? 0.18 * deskDir : 2.5 * deskDir; y.y = R; y.vx = 0; y.vy = 0;
    y.visible = !!isBreak;
    if (!isBreak) y.leaving = false;
    return { entered, hidden: !y.visible, still: true };
  }
  // Flight
  y.vy -= 10.2 * dt; y.x += y.vx * dt; y.y += y.vy * dt;
  if (y.y <= R) {
    y.y = R;
    if (y.vy < -0.72) y.vy = -y.vy * 0.54; else if (y.vy < 0) y.vy = 0;
    y.vx *= Math.exp(-1.42 * dt);
  } else {
    y.vx *= Math.exp(-0.22 * dt);
  }
  if (!y.leaving) {
    if (y.x > 0.88) { y.x = 0.88; y.vx = -0.65 * Math.abs(y.vx) - 0.35; }
    else if (y.x < -0.88) { y.x = -0.88; y.vx = 0.65 * Math.abs(y.vx) + 0.35; }
    if (!y.batSide && now >= y.nextBatAt && y.y <= R + 0.24 && Math.abs(y.x) <= 0.86
      && (Math.abs(y.vx) < 0.82 || (y.x < -0.26 && y.vx <= 0.15) || (y.x > 0.26 && y.vx >= -0.15))) {
      const side = Math.abs(y.x) < 0.16 ? (y.lastSide === 'L' ? 'R' : 'L') : (y.x < 0 ? 'L' : 'R');
      y.batSide = side; y.lastSide = side; y.batAt = now; y.batApplied = false;
    }
    if (y.batSide && !y.batApplied && now - y.batAt >= YARN_BAT_HIT_MS) {
      y.batApplied = true;
      y.batCount += 1;
      const dir = y.batSide === 'L' ? 1 : -1;
      if (y.batCount % 3 === 0) { y.vx = dir * (1.65 + 0.45 * rnd()); y.vy = 2.65 + 0.45 * rnd(); }
      else { y.vx = dir * (1.95 + 0.55 * rnd()); y.vy = 0.72 + 0.35 * rnd(); }
      if (env.onBat) env.onBat(y.batCount % 3 === 0);
    }
    if (y.batSide && now - y.batAt >= YARN_BAT_END_MS) {
      y.batSide = null;
      y.nextBatAt = now + 680 + 480 * rnd();
    }
  } else if (Math.abs(y.x) > 2.45 || env.restBlend < 0.02) {
    y.visible = false; y.leaving = false;
    return { entered, hidden: true };
  }
  y.spinZ -= y.vx * dt / R;
  y.spinX += (0.32 * Math.abs(y.vx) + 0.4 * Math.max(0, y.vy)) * dt;
  return { entered, hidden: false };
}

// Uniform Catmull-Rom through b (u = 0) and c (u = 1).
function catmullRom1(a, b, c, d, u) {
  const u2 = u * u; const u3 = u2 * u;
  return 0.5 * ((2 * b) + (-a + c) * u + (2 * a - 5 * b + 4 * c - d) * u2 + (-a + 3 * b - 3 * c + d) * u3);
}

function pokeYarn(y, now, random = Math.random) {
  const dir = y.x >= 0 ? -1 : 1;
  y.vx = dir * (2.25 + 0.55 * random());
  y.vy = 3.25 + 0.55 * random();
  y.y = Math.max(y.y, YARN_R + 0.04);
  y.pokeAt = now;
  y.nextBatAt = now + 380;
  y.batSide = null; y.batApplied = true;
}

function stepYarnRope(nodes, ball, dt, now, reduceMotion) {
  const R = YARN_R; const n = nodes.length; const L = YARN_SEG_LEN;
  let dx = nodes[1].x - ball.x; let dz = nodes[1].z - ball.z;
  let len = Math.hypot(dx, dz) || 1;
  dx /= len; dz /= len;
  const ax = ball.x + 0.86 * R * dx;
  const ay = Math.max(0.055, ball.y - 0.44 * R);
  const az = clamp(ball.z + 0.42 * R * dz, 0.76, 1.28);
  const a0 = nodes[0];
  a0.x = a0.px = ax; a0.y = a0.py = ay; a0.z = a0.pz = az;
  if (reduceMotion) {
    for (let i = 1; i < n; i++) {
      const p = nodes[i];
      p.x = p.px = ax + 0.92 * i * L; p.y = p.py = 0.032;
      p.z = p.pz = clamp(ball.z + 0.085 * Math.sin(1.6 * Math.PI * i / (n - 1)), 0.76, 1.28);
    }
    return;
  }
  const damp = Math.exp(-5.4 * dt); const g = 7.8 * dt * dt;
  for (let i = 1; i < n; i++) {
    const p = nodes[i];
    const vx = (p.x - p.px) * damp; const vy = (p.y - p.py) * damp; const vz = (p.z - p.pz) * damp;
    p.px = p.x; p.py = p.y; p.pz = p.z;
    p.x += vx; p.y += vy; p.z += vz;
    p.y -= g;
    if (i >= 8) p.z += (i % 2 === 0 ? 0.0018 : -0.0018) + 0.0014 * Math.sin(now / 520);
    if (p.y < 0.032) {
      p.y = 0.032;
      p.x += (p.px - p.x) * 0.22; p.z += (p.pz - p.z) * 0.22;
    }
  }
  const minD = R + 0.034;
  for (let pass = 0; pass < 4; pass++) {
    a0.x = ax; a0.y = ay; a0.z = az;
    for (let i = 0; i < n - 1; i++) {
      const p = nodes[i]; const q = nodes[i + 1];
      const sx = q.x - p.x; const sy = q.y - p.y; const sz = q.z - p.z;
      const l = Math.hypot(sx, sy, sz) || 1e-4;
      const c = (l - L) / l;
      if (i === 0) { q.x -= c * sx; q.y -= c * sy; q.z -= c * sz; }
      else {
        p.x += 0.45 * c * sx; p.y += 0.45 * c * sy; p.z += 0.45 * c * sz;
        q.x -= 0.55 * c * sx; q.y -= 0.55 * c * sy; q.z -= 0.55 * c * sz;
      }
    }
    for (let i = 1; i < n; i++) {
      const p = nodes[i];
      if (p.y < 0.032) p.y = 0.032;
      p.z = clamp(p.z, 0.74, 1.30);
      const ox = p.x - ball.x; const oy = p.y - ball.y; const oz = p.z - ball.z;
      const dd = Math.hypot(ox, oy, oz);
      if (dd < minD && dd > 1e-9) {
        const k = minD / dd;
        p.x = ball.x + ox * k; p.y = Math.max(0.032, ball.y + oy * k); p.z = clamp(ball.z + oz * k, 0.74, 1.30);
      }
    }
  }
}

// Moves a paw point out of the ball (in place); true when it moved it.
function pushPawOutsideYarn(pos, sideSign, ball, active) {
  if (!active) return false;
  const minD = YARN_R + YARN_PAW_CLEAR;
  let dx = pos.x - ball.x; let dy = pos.y - ball.y; let dz = pos.z - ball.z;
  let d = Math.hypot(dx, dy, dz);
  if (d >= minD) return false;
  if (d < 0.001) { dx = sideSign; dy = 0.5; dz = -0.35; d = Math.hypot(dx, dy, dz); }
  const k = minD / d;
  pos.x = ball.x + dx * k; pos.y = Math.max(0.11, ball.y + dy * k); pos.z = ball.z + dz * k;
  return true;
}

// Target of a paw during the rest (side sign s), and its approach rate.
function yarnPawGoal(ball, side, now) {
  const R = YARN_R; const s = side === 'L' ? -1 : 1;
  if (ball.batSide === side) {
    if (now - ball.batAt < YARN_BAT_HIT_MS) {
      return { x: clamp(ball.x + s * (R + 0.18), -1.05, 1.05), y: clamp(ball.y + 0.46, 0.68, 1.32), z: ball.z - 0.08, k: 24 };
    }
    return { x: clamp(ball.x + s * (R + 0.145), -1.02, 1.02), y: Math.max(0.22, ball.y + 0.03), z: ball.z - 0.02, k: 26 };
  }
  const onSide = side === 'L' ? ball.x < 0.08 : ball.x > -0.08;
  if (onSide) return { x: clamp(ball.x + s * (R + 0.24), -0.96, 0.96), y: clamp(0.48 + 0.45 * (ball.y - R), 0.44, 1.02), z: 0.74, k: 11 };
  return { x: 0.42 * s, y: 0.22, z: 0.74, k: 11 };
}

// ---------------------------------------------------------------------------
// The cat: head radii, body surface and deformation, tube radii

const HEAD_R = Object.freeze([0.88, 0.68, 0.72]);
// Body deformation: recomputes `out` from `base` (xyz triples). Inputs are
// already clamped. Sag and flop both ~0 restore the base exactly.
function deformBodyPositions(base, out, sag, sway, flop, breath) {
  if (sag < 0.002 && flop < 0.002) { out.set(base); return out; }
  for (let i = 0; i < base.length; i += 3) {
    let bx = base[i]; let by = base[i + 1]; let bz = base[i + 2];
    if (sag >= 0.002) {
      const upper = smooth(1.15, 2.35, by);
      const lower = Math.sin(Math.PI * clamp(by / 1.35, 0, 1));
      bx = bx * (1 - 0.14 * upper * sag + 0.10 * lower * sag) + sway * (1 - clamp(by / 2.3, 0, 1)) * 0.16 * sag;
      const ny = by + (0.12 * upper - 0.16 * lower) * sag;
      bz = bz * (1 - 0.08 * upper * sag + 0.06 * lower * sag) + 0.09 * lower * sag;
      by = ny;
    }
    if (flop >= 0.002) {
      const t = 1 - smooth(0, 0.72, by);
      if (t > 0.001) {
        const k = 1 - 0.46 * t * t * flop;
        bx *= k; bz = -0.34 + (bz + 0.34) * k;
        const rho = Math.sqrt(bx * bx + (bz + 0.34) * (bz + 0.34));
        by -= Math.max(0, 1 - 0.92 * rho) * t * 0.26 * flop;
      }
      const c = Math.sin(Math.PI * clamp(by / 2.45, 0, 1));
      bx -= 0.16 * c * flop;
      bz += (0.14 + 0.055 * breath) * c * flop;
      bx *= 1 + (0.07 + 0.025 * breath) * c * flop;
      const dd = smooth(-0.22, -0.90, bx) * flop;
      if (dd > 0.001) { bx += 0.16 * dd; bz += 0.07 * dd; }
    }
    out[i] = bx; out[i + 1] = by; out[i + 2] = bz;
  }
  return out;
}

// Body surface point for (u, v).
function makeBodySurface() {
  const halfW = makeProfileSpline([[0, 0.86], [0.07, 0.9], [0.3, 1.0], [0.62, 1.03], [0.95, 0.93], [1.3, 0.75],
    [1.6, 0.58], [1.85, 0.47], [2.02, 0.41], [2.5, 0.37]]);
  const frontZ = makeProfileSpline([[0, 0.4], [0.07, 0.43], [0.3, 0.5], [0.6, 0.54], [0.95, 0.52], [1.3, 0.48],
    [1.6, 0.46], [1.9, 0.42], [2.02, 0.4], [2.5, 0.36]]);
  const backZ = makeProfileSpline([[0, -1.14], [0.07, -1.19], [0.3, -1.32], [0.6, -1.38], [0.95, -1.24], [1.3, -1.0],
    [1.6, -0.76], [1.9, -0.56], [2.02, -0.5], [2.5, -0.44]]);
  return (u, v, target) => {
    const y = 2.5 * v; const a = 2 * Math.PI * u;
    const close = Math.sqrt(Math.max(0, 1 - (1 - Math.min(1, y / 0.12)) ** 2));
    const flare = 1 + 0.34 * smooth(1.72, 2.2, y);
    const f = (1 + 0.24 * smooth(1.15, 1.95, y)) * (1 + 0.12 * smooth(0.55, 1.4, y) * (1 - smooth(1.6, 2.25, y))) * flare;
    const g = 1 + (f / flare - 1) * 0.3;
    const top = 1 - 0.8 * smooth(2.17, 2.46, y);
    const fz = frontZ(y); const bz = backZ(y);
    const halfD = (fz - bz) / 2; const midZ = (fz + bz) / 2;
    target.set(Math.cos(a) * halfW(y) * f * close * top, y, midZ + 0.1 * (1 - top) + Math.sin(a) * halfD * g * close * top);
    return target;
  };
}

function tailRadius(t, fluff) {
  const p = 1 + 0.26 * clamp(fluff, 0, 1);
  const a = 1 - smooth(0, 0.2, t);
  return 0.145 * (1 + (p - 1) * smooth(0.15, 0.85, t)) * (1 + 0.55 * a * a + 0.18 * smooth(0.75, 1, t));
}

function limbRadius(t) { return 0.155 * mix(1.6, 0.8, smooth(0, 0.8, t)); }

// ---------------------------------------------------------------------------
// The cat renderer

const SIDES = ['L', 'R'];
const SIDE_SIGN = { L: -1, R: 1 };

class LiquidBlackCatRenderer extends DeskPetRenderer {
  // ---- construction -------------------------------------------------------

  _initPet() {
    this._tubeTmp = { P: new THREE.Vector3(), T: new THREE.Vector3(), N: new THREE.Vector3(), B: new THREE.Vector3(), E: new THREE.Vector3() };
    this._refZ = new THREE.Vector3(0, 0, 1);
    this._refX = new THREE.Vector3(1, 0, 0);
    this._strikeOut = { x: 0, y: 0, z: 0 };
    this._gazeInvalid = { valid: false, dirX: 0, dirY: 0 };
    this._initMaterials();
    this._initAnimState();
    this.yarn = createYarnState();
    this.yarn.visible = false;
    this.yarnTailNodes = createYarnRope();
  }

  _buildPet() {
    this._buildCat3D();
    this._buildForelimbs3D();
    this.setSkin(this.config.skin || 'liquid_black');
    this.setHeadphoneConfig(this.config.headphoneStyle || 'classic', this.config.headphoneColor || '#6fa382',
      this.config.headphoneMode || 'focus');
  }

  _initMaterials() {
    const texBody = canvasTex(256); const texHead = canvasTex(256); const texTail = canvasTex(256);
    this.bodyTex = texBody; this.headTex = texHead; this.tailTex = texTail;
    this.M = {
      body: flatMat(0xffffff, { map: texBody.t, side: THREE.DoubleSide }),
      head: flatMat(0xffffff, { map: texHead.t }),
      tail: flatMat(0xffffff, { map: texTail.t }),
      fur: flatMat('#111111', { side: THREE.DoubleSide }),
      ear: flatMat('#111111', { side: THREE.DoubleSide }),
      earInner: decalMat('#9e959a', 1),
      paw: flatMat('#111111'),
      muzzle: flatMat('#f7f5ef'),
      line: backMat('#6d6b65'),
      eyeRing: decalMat('#ffffff', 1),
      eyeShut: decalMat('#ffffff', 1),
      eyeHole: decalMat('#111111', 2),
      eyeSpark: decalMat('#ffffff', 4),
      lid: decalMat('#111111', 3),
      nose: decalMat('#ffffff', 2),
      stripe: decalMat('#585652', 1),
      blush: decalMat('#f08f9c', 1),
      whisker: flatMat('#f7f5ef'),
      whiskerOut: flatMat('#7d7a74'),
      tongue: flatMat('#f08a98'),
      hpMain: flatMat('#6fa382'),
      hpAccent: flatMat('#b6dfc5'),
      hpCushion: flatMat('#2a2927'),
      hpMetal: flatMat('#c9cdd3'),
      hpRim: backMat('#1b1a18'),
    };
    // Yarn
    this.yarnTex = canvasTex(512);
    this._paintYarnTexture();
    Object.assign(this.M, {
      yarnBall: flatMat(0xffffff, { map: this.yarnTex.t }),
      yarnRibbonA: flatMat('#f2816c'),
      yarnRibbonB: flatMat('#e46753'),
      yarnRibbonC: flatMat('#f6937e'),
      yarnRim: backMat('#1e1d1b'),
      yarnTail: flatMat('#ef7560'),
      yarnTailOut: backMat('#1e1d1b'),
      yarnShadow: flatMat('#1e1d1b', { transparent: true, opacity: 0.18, depthWrite: false }),
      yarnHit: flatMat(0xffffff, { transparent: true, opacity: 0, depthWrite: false }),
    });
  }

  _paintYarnTexture() {
    const { g, t } = this.yarnTex;
    t.wrapS = THREE.RepeatWrapping; t.wrapT = THREE.RepeatWrapping;
    t.encoding = THREE.sRGBEncoding;
    g.fillStyle = '#ef7560'; g.fillRect(0, 0, 512, 512);
    const gr = g.createLinearGradient(0, 0, 0, 512);
    gr.addColorStop(0, 'rgba(255, 220, 208, 0.34)');
    gr.addColorStop(0.55, 'rgba(239, 117, 96, 0)');
    gr.addColorStop(1, 'rgba(150, 44, 30, 0.24)');
    g.fillStyle = gr; g.fillRect(0, 0, 512, 512);
    const bundles = [[-30, -44, 21, 6], [26, 32, 21, 6], [-10, 82, 19, 4], [56, -24, 22, 5]];
    g.lineCap = 'round';
    for (const [ang, off, sp, count] of bundles) {
      g.save();
      g.translate(256, 256 + off);
      g.rotate(ang * Math.PI / 180);
      for (let i = -count; i <= count; i++) {
        const y = i * sp;
        const stroke = (col, w, dy, c1, c2) => {
          g.strokeStyle = col; g.lineWidth = w;
          g.beginPath(); g.moveTo(-420, y + dy);
          g.bezierCurveTo(-150, y + c1, 150, y + c2, 420, y + dy); g.stroke();
        };
        stroke('#b44030', 5.4, 4, -8, 10);
        stroke(i % 2 === 0 ? '#f3826d' : '#ea6d58', 8.4, 0, -12, 8);
        stroke('rgba(255, 224, 212, 0.62)', 2.6, -2.6, -14.6, 5.4);
      }
      g.restore();
    }
    t.needsUpdate = true;
  }

  _initAnimState() {
    Object.assign(this, {
      angryBlend: 0, mouseFocusBlend: 0, tailFluffBlend: 0,
      dragBlend: 0, dragSwing: 0, dragStretch: 0, dragBounce: 0,
      dragShakeIntensity: 0, tailDragLag: 0,
      bellyBlend: 0, stretchBlend: 0, bellyRubBlend: 0, _wasPetting: false,
      phase: 0, fwd: 0, sx: 0, fwdGoal: 0.16, tailDown: 0,
      _tailCacheK: -1, _tailCacheDyn: false,
      turn: 0, nod: 0, tilt: 0, lid: 0, lidDir: 1, gazeX: 0, gazeY: 0, happyBlend: 0,
      _wasBreak: false,
      _deformLast: { sag: -1, sway: -999, flop: -1, breath: -999 },
    });
    this.SHOULDER = { L: new THREE.Vector3(-0.26, 1.5, 0.2), R: new THREE.Vector3(0.26, 1.5, 0.2) };
    this.REST = { L: new THREE.Vector3(-0.24, 0.11, 0.76), R: new THREE.Vector3(0.24, 0.11, 0.76) };
    this.UP = { L: new THREE.Vector3(-0.46, 1.08, 0.9), R: new THREE.Vector3(0.46, 1.08, 0.9) };
    this.HEAD_R = HEAD_R;
    this.earBaseRotZ = 0.23;
    this.earBaseRotX = 0;
    this.activeSkin = CAT_SKINS[0];
  }

  _spline(pts) { return makeProfileSpline(pts); }
  _makeSausage(mat, order) { return makeSausageMesh(mat, order); }

  _buildCat3D() {
    const M = this.M;
    this.cat = new THREE.Group();
    this.cat.position.set(0, 0, 0.08);
    this.scene.add(this.cat);
    this.upper = new THREE.Group();
    this.upper.matrixAutoUpdate = false;
    this.cat.add(this.upper);
    this.torso = new THREE.Group();
    this.upper.add(this.torso);
    this.headFix = new THREE.Group();
    this.headFix.matrixAutoUpdate = false;
    this.upper.add(this.headFix);

    // Body
    const surf = makeBodySurface();
    const bodyGeo = new THREE.ParametricGeometry(surf, 56, 44);
    bodyGeo.attributes.position.setUsage(THREE.DynamicDrawUsage);
    this.bodyMesh = new THREE.Mesh(bodyGeo, M.body);
    this.bodyMesh.frustumCulled = false;
    this.torso.add(this.bodyMesh);
    this._bodyBasePos = new Float32Array(bodyGeo.attributes.position.array);

    // Hind feet
    this.hindFeet = [];
    for (const s of [-1, 1]) {
      const g = new THREE.Group();
      g.position.set(0.56 * s, 0.1, 0.28);
      g.scale.setScalar(0.92);
      const thigh = this._ball(M.paw, 0.24, 0.19, 0.26);
      thigh.position.set(-0.07 * s, 0.03, -0.14); thigh.scale.setScalar(0.001); thigh.visible = false;
      const rim = this._ball(M.line, 0.218, 0.12, 0.33); rim.position.set(0, -0.012, 0.024);
      const foot = this._ball(M.paw, 0.2, 0.11, 0.31); foot.renderOrder = 1;
      g.add(thigh, rim, foot);
      g.userData = { thigh, rim, foot };
      this.cat.add(g);
      this.hindFeet.push(g);
    }

    // Head
    this.head = new THREE.Group();
    this.head.position.set(0, 2.28, 0.1);
    this.headFix.add(this.head);
    this.headMesh = this._ball(M.head, HEAD_R[0], HEAD_R[1], HEAD_R[2]);
    this.head.add(this.headMesh);
    this.muzzleGroup = new THREE.Group();
    for (const s of [-1, 1]) {
      const pad = this._ball(M.muzzle, 0.16, 0.11, 0.10); pad.position.set(0.105 * s, -0.185, 0.61);
      this.muzzleGroup.add(pad);
    }
    const chin = this._ball(M.muzzle, 0.12, 0.085, 0.095); chin.position.set(0, -0.245, 0.59);
    this.muzzleGroup.add(chin);
    this.head.add(this.muzzleGroup);
    this.tongue = this._ball(M.tongue, 0.06, 0.085, 0.04);
    this.tongue.position.set(0.02, -0.36, 0.62);
    this.tongue.visible = false;
    this.head.add(this.tongue);

    // Ears
    const earR = this._spline([[0, 0.32], [0.14, 0.30], [0.36, 0.225], [0.54, 0.135], [0.64, 0.064], [0.675, 0]]);
    const prof = [];
    for (let i = 0; i <= 28; i++) { const h = 0.675 * i / 28; prof.push(new THREE.Vector2(Math.max(0, earR(h)), h)); }
    const earGeo = new THREE.LatheGeometry(prof, 32);
    const innerGeo = new THREE.ParametricGeometry((u, v, t) => {
      const y = mix(0.08, 0.52, v); const r = Math.max(0, earR(y));
      const a = (u - 0.5) * 2 * 0.74 * Math.sqrt(Math.max(0, 1 - v ** 5)) * (0.72 + 0.28 * Math.min(1, 6 * v));
      t.set(r * Math.sin(a), y, 0.48 * r * Math.cos(a) + 0.015);
    }, 18, 24);
    this.ears = [];
    for (const s of [-1, 1]) {
      const g = new THREE.Group();
      const outer = new THREE.Mesh(earGeo, M.ear); outer.scale.z = 0.48;
      const inner = new THREE.Mesh(innerGeo, M.earInner); inner.renderOrder = 3;
      g.add(outer, inner);
      g.userData = { inner, s };
      g.position.set(0.44 * s, 0.28, -0.04);
      g.rotation.z = -0.23 * s;
      this.head.add(g);
      this.ears.push(g);
    }

    // Whiskers
    this.whiskerGroup = new THREE.Group();
    for (const s of [-1, 1]) {
      for (let i = 0; i < 3; i++) {
        const x = 0.42 * s; const y = -0.12 - 0.075 * i;
        const z = 0.72 * Math.sqrt(Math.max(0.03, 1 - (x / 0.88) ** 2 - (y / 0.68) ** 2)) + 0.01;
        const pivot = new THREE.Group();
        pivot.position.set(x, y, z);
        pivot.rotation.set(0, -0.46 * s, s * (0.16 - 0.18 * i));
        pivot.scale.setScalar(0.88);
        const bz = new THREE.QuadraticBezierCurve3(new THREE.Vector3(0, 0, 0), new THREE.Vector3(0.25 * s, 0.005, 0),
          new THREE.Vector3(0.48 * s, -0.07, 0));
        const pts = bz.getPoints(14);
        const inner = new THREE.Mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(pts.slice(0, 7)), 8, 0.010, 5, false), M.whisker);
        const outer = new THREE.Mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(pts.slice(6, 15)), 10, 0.009, 5, false), M.whiskerOut);
        pivot.add(inner, outer);
        this.whiskerGroup.add(pivot);
      }
    }
    this.head.add(this.whiskerGroup);

    // Face patches
    this.eyes = [];
    for (const s of [-1, 1]) {
      const e = {
        s,
        ring: makePatchMesh(M.eyeRing, 3), hole: makePatchMesh(M.eyeHole, 4), spark: makePatchMesh(M.eyeSpark, 5),
        lid: makePatchMesh(M.lid, 6), angryLid: makePatchMesh(M.lid, 6), blush: makePatchMesh(M.blush, 4),
      };
      e.angryLid.visible = false;
      for (const k of ['ring', 'hole', 'spark', 'lid', 'angryLid', 'blush']) this.head.add(e[k]);
      this.eyes.push(e);
    }
    this.nosePatch = makePatchMesh(M.nose, 5);
    this.head.add(this.nosePatch);
    this.foreheadStripes = [];
    for (const [cx, cy, rx, ry, turn] of [[-0.25, 0.43, 0.028, 0.115, 0.34], [-0.09, 0.47, 0.026, 0.13, 0.11],
      [0.09, 0.47, 0.026, 0.13, -0.11], [0.25, 0.43, 0.028, 0.115, -0.34], [-0.63, 0.05, 0.105, 0.021, -0.18],
      [0.63, 0.05, 0.105, 0.021, 0.18], [-0.61, -0.06, 0.088, 0.018, -0.28], [0.61, -0.06, 0.088, 0.018, 0.28]]) {
      const p = makePatchMesh(M.stripe, 2);
      this._fillPatch(p, cx, cy, rx, ry, turn, 0.006);
      p.visible = false;
      this.head.add(p);
      this.foreheadStripes.push(p);
    }

    this._buildAccessories();
    this._buildYarn();

    // Tail
    this.tailGroup = new THREE.Group();
    this.cat.add(this.tailGroup);
    const V = (a) => a.map(([x, y, z]) => new THREE.Vector3(x, y, z));
    this.TAIL_UP = V([[0.32, 0.34, -0.68], [0.88, 0.24, -0.58], [1.36, 0.42, -0.45], [1.62, 0.92, -0.34],
      [1.48, 1.48, -0.28], [1.06, 1.56, -0.26], [0.92, 1.30, -0.25]]);
    this.TAIL_DOWN = V([[0.32, 0.34, -0.68], [0.84, 0.15, -0.60], [1.22, 0.12, -0.42], [1.44, 0.12, -0.10],
      [1.46, 0.12, 0.22], [1.36, 0.12, 0.44], [1.22, 0.12, 0.56]]);
    this.TAIL_DRAG = V([[0.28, 0.30, -0.66], [0.56, 0.08, -0.72], [0.68, -0.22, -0.68], [0.60, -0.52, -0.60],
      [0.42, -0.76, -0.50], [0.20, -0.90, -0.40], [0.06, -0.94, -0.32]]);
    this.tailCurve = new THREE.CatmullRomCurve3(this.TAIL_UP.map((p) => p.clone()), false, 'catmullrom', 0.5);
    this.tailMesh = this._makeSausage(M.tail, 1);
    this.tailGroup.add(this.tailMesh);
    this._tailFluff = 0;
    this._tailRadius = (t) => tailRadius(t, this._tailFluff);
    this._tailWorldRoot = new THREE.Vector3();
    this._tailInv = new THREE.Matrix4();

    // Mat and floor shadow
    this._buildMat();

    this._poseTail(0, null);
  }

  _buildAccessories() {
    this.headphonesGroup = new THREE.Group();
    this.headphonesGroup.visible = false;
    this.head.add(this.headphonesGroup);
    this.headphoneModels = buildHeadAccessories(this.M, (...a) => this._ball(...a), CAT_ACCESSORY_SHAPES);
    for (const m of Object.values(this.headphoneModels)) this.headphonesGroup.add(m);
  }

  _buildMat() {
    // Mat drop shadow
    this.catMatGroup = new THREE.Group();
    this.catMatGroup.position.set(0.08, 0, 0.90);
    this.catMatGroup.visible = false;
    this.matShadowTex = radialShadowTex(24, 62,
      [[0, 'rgba(46, 36, 26, 0.16)'], [0.76, 'rgba(46, 36, 26, 0.09)'], [1, 'rgba(46, 36, 26, 0.0)']]);
    this.matShadowMat = flatMat(0xffffff, { map: this.matShadowTex.t, transparent: true, opacity: 0, depthWrite: false });
    this.matShadow = new THREE.Mesh(new THREE.PlaneGeometry(5.05, 3.22), this.matShadowMat);
    this.matShadow.rotation.x = -Math.PI / 2;
    this.matShadow.position.set(0, 0.004, 0.04);
    this.matShadow.renderOrder = -4;
    // Mat top
    this.matTex = canvasTex(512);
    {
      const { g } = this.matTex;
      g.clearRect(0, 0, 512, 512);
      const gr = g.createRadialGradient(256, 240, 40, 256, 256, 252);
      gr.addColorStop(0, '#f7efe0'); gr.addColorStop(0.74, '#f0e4cf'); gr.addColorStop(0.90, '#e3d3b9'); gr.addColorStop(1.0, '#d8c5a8');
      g.fillStyle = gr; g.beginPath(); g.arc(256, 256, 250, 0, Math.PI * 2); g.fill();
      g.strokeStyle = 'rgba(154, 128, 98, 0.42)'; g.lineWidth = 4; g.setLineDash([12, 10]);
      g.beginPath(); g.arc(256, 256, 212, 0, Math.PI * 2); g.stroke();
      g.setLineDash([]);
      g.strokeStyle = 'rgba(255, 252, 245, 0.55)'; g.lineWidth = 3;
      g.beginPath(); g.arc(256, 256, 174, 0, Math.PI * 2); g.stroke();
      this.matTex.t.needsUpdate = true;
    }
    this.matTopMat = flatMat(0xffffff, { map: this.matTex.t, transparent: true, opacity: 0 });
    this.matSideMat = flatMat('#d6c3a5', { transparent: true, opacity: 0 });
    this.matMesh = new THREE.Mesh(new THREE.CylinderGeometry(1, 1.03, 0.056, 48), [this.matSideMat, this.matTopMat, this.matSideMat]);
    this.matMesh.scale.set(2.32, 1, 1.42);
    this.matMesh.position.set(0, 0.028, 0);
    this.matMesh.renderOrder = -3;
    this.catMatGroup.add(this.matShadow, this.matMesh);
    this.scene.add(this.catMatGroup);
    // Contact shadow
    this.floorShadowTex = radialShadowTex(6, 60,
      [[0, 'rgba(34, 27, 20, 0.30)'], [0.54, 'rgba(34, 27, 20, 0.14)'], [1, 'rgba(34, 27, 20, 0.0)']]);
    this.floorShadowMat = flatMat(0xffffff, { map: this.floorShadowTex.t, transparent: true, opacity: 0, depthWrite: false });
    this.catFloorShadow = new THREE.Mesh(new THREE.PlaneGeometry(2.85, 1.58), this.floorShadowMat);
    this.catFloorShadow.rotation.x = -Math.PI / 2;
    this.catFloorShadow.position.set(0, 0.062, 0.92);
    this.catFloorShadow.renderOrder = -1;
    this.catFloorShadow.visible = false;
    this.scene.add(this.catFloorShadow);
  }

  _buildYarn() {
    const M = this.M; const R = YARN_R;
    this.yarnGroup = new THREE.Group();
    this.yarnGroup.visible = false;
    this.scene.add(this.yarnGroup);
    this.yarnBallPivot = new THREE.Group();
    this.yarnBallPivot.position.set(0, R, YARN_Z);
    const rim = new THREE.Mesh(new THREE.SphereGeometry(1.11 * R, 28, 22), M.yarnRim);
    const ball = new THREE.Mesh(new THREE.SphereGeometry(R, 28, 22), M.yarnBall);
    this.yarnHitSphere = new THREE.Mesh(new THREE.SphereGeometry(1.62 * R, 14, 12), M.yarnHit);
    this.yarnBallPivot.add(rim, ball, this.yarnHitSphere);
    const ribbonGeo = new THREE.TorusGeometry(0.945 * R, 0.029, 10, 36);
    const ribbonRimGeo = new THREE.TorusGeometry(0.945 * R, 0.041, 10, 36);
    [[M.yarnRibbonA, [0.48, 0.08, 0.32]], [M.yarnRibbonB, [-0.62, 0.92, -0.38]], [M.yarnRibbonC, [1.12, -0.66, 0.22]]]
      .forEach(([mat, rot]) => {
        const o = new THREE.Mesh(ribbonRimGeo, M.yarnRim); o.rotation.set(...rot);
        const r = new THREE.Mesh(ribbonGeo, mat); r.rotation.set(...rot);
        this.yarnBallPivot.add(o, r);
      });
    this.yarnGroup.add(this.yarnBallPivot);
    this.yarnShadow = new THREE.Mesh(new THREE.CircleGeometry(1.06 * R, 24), M.yarnShadow);
    this.yarnShadow.rotation.x = -Math.PI / 2;
    this.yarnShadow.position.set(0, 0.015, YARN_Z);
    this.yarnGroup.add(this.yarnShadow);
    // Strand tubes: 23 rings of 8 vertices (the last on the first)
    const mkStrand = (mat) => {
      const pos = new Float32Array(23 * 8 * 3);
      const idx = [];
      for (let i = 0; i < 22; i++) {
        for (let j = 0; j < 7; j++) {
          const a = i * 8 + j; const b = (i + 1) * 8 + j;
          idx.push(a, a + 1, b, a + 1, b + 1, b);
        }
      }
      const g = new THREE.BufferGeometry();
      g.setAttribute('position', new THREE.BufferAttribute(pos, 3).setUsage(THREE.DynamicDrawUsage));
      g.setIndex(idx);
      const m = new THREE.Mesh(g, mat);
      m.frustumCulled = false;
      return m;
    };
    this.yarnStrandOut = mkStrand(M.yarnTailOut);
    this.yarnStrand = mkStrand(M.yarnTail);
    this.yarnTailCap = new THREE.Group();
    this.yarnTailCap.add(new THREE.Mesh(new THREE.SphereGeometry(0.034, 10, 8), M.yarnTailOut),
      new THREE.Mesh(new THREE.SphereGeometry(0.023, 10, 8), M.yarnTail));
    this.yarnGroup.add(this.yarnStrandOut, this.yarnStrand, this.yarnTailCap);
    this._strandSamples = [];
    for (let i = 0; i < 23; i++) this._strandSamples.push(new THREE.Vector3());
  }

  _buildForelimbs3D() {
    const M = this.M;
    this.vPaws = {};
    for (const side of SIDES) {
      const rim = this._makeSausage(M.line, 1);
      const core = this._makeSausage(M.fur, 2);
      const root = this._ball(M.fur, 1, 1, 1, [32, 22]);
      const foot = new THREE.Group();
      foot.scale.setScalar(0.92);
      const fRim = this._ball(M.line, 0.216, 0.118, 0.325, [32, 22]); fRim.position.set(0, -0.012, 0.022); fRim.renderOrder = 2;
      const fBall = this._ball(M.paw, 0.2, 0.11, 0.31, [32, 22]); fBall.renderOrder = 3;
      foot.add(fRim, fBall);
      foot.userData = { rim: fRim, ball: fBall };
      this.scene.add(rim, core, root, foot);
      this.vPaws[side] = {
        side, rim, core, root, foot, pos: this.REST[side].clone(), from: this.REST[side].clone(), lastStrikeSeq: 0,
        curve: new THREE.QuadraticBezierCurve3(new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3()),
      };
    }
    this._limbOut = 0.028;
    this._limbRimRadius = (t) => limbRadius(t) + this._limbOut * smooth(0.3, 0.6, t);
    this._limbCoreRadius = limbRadius;
  }

  // ---- configuration, skin, accessory -------------------------------------

  _applyPetConfig(patch) {
    if (typeof patch.skin === 'string' && patch.skin) this.setSkin(patch.skin);
    if (['headphoneStyle', 'headphoneColor', 'headphoneMode'].some((k) => k in patch)) {
      this.setHeadphoneConfig(this.config.headphoneStyle || 'classic', this.config.headphoneColor || '#6fa382',
        this.config.headphoneMode || 'focus');
    }
    if (this.tailGroup) this.tailGroup.scale.x = this.DESK_DIR;
  }


  setSkin(skinId) {
    const skin = CAT_SKINS.find((s) => s.id === skinId && (s.species || 'cat') === 'cat') || getSkinById(skinId);
    const sk = (skin && (skin.species || 'cat') === 'cat') ? skin : CAT_SKINS[0];
    this.activeSkin = sk;
    this.config.skin = sk.id;
    this._paintSkinTextures(sk);
    const M = this.M;
    M.fur.color.set(sk.fur); M.ear.color.set(sk.fur); M.lid.color.set(sk.fur);
    M.earInner.color.set(sk.earInner || sk.fur);
    M.paw.color.set(sk.paw);
    M.muzzle.color.set(sk.patch || sk.fur);
    M.line.color.set(sk.line);
    M.eyeRing.color.set(sk.eyeColor); M.eyeShut.color.set(sk.shutColor); M.eyeHole.color.set(sk.pupilColor);
    M.nose.color.set(sk.noseColor);
    if (sk.stripe) M.stripe.color.set(sk.stripe);
    if (sk.whiskerColor) M.whisker.color.set(sk.whiskerColor);
    if (sk.whiskerOut) M.whiskerOut.color.set(sk.whiskerOut);
    this.hitColor = sk.hitColor || '#ffd166';
    this._hitColorObj.set(this.hitColor);
    this._applyDeskTheme();
    this._setHalo(sk.halo || '#efe9dc');
    const hs = sk.headScale || [1, 1, 1];
    this.head.scale.set(hs[0], hs[1], hs[2]);
    let rz; let rx; let pos; let scl; let inner;
    if (sk.earStyle === 'folded') { rz = 1.15; rx = 0.66; pos = (s) => [0.48 * s, 0.42, 0.08]; scl = [0.76, 0.58, 0.84]; inner = false; }
    else if (sk.earStyle === 'british') { rz = 0.24; rx = 0; pos = (s) => [0.44 * s, 0.28, -0.04]; scl = [1.02, 1.0, 1.02]; inner = true; }
    else { rz = 0.23; rx = 0; pos = (s) => [0.44 * s, 0.28, -0.04]; scl = [1.06, 1.06, 1.06]; inner = false; }
    this.earBaseRotZ = rz; this.earBaseRotX = rx;
    for (const e of this.ears) {
      const s = e.userData.s;
      e.position.set(...pos(s));
      e.scale.set(...scl);
      e.userData.inner.visible = inner;
      e.rotation.set(rx, 0, s < 0 ? rz : -rz);
    }
    this.muzzleGroup.visible = !!sk.hasMuzzle;
    this.whiskerGroup.visible = !!sk.hasWhiskers;
    for (const p of this.foreheadStripes) p.visible = sk.pattern === 'silver_tabby_bi';
  }

  _paintSkinTextures(skin) {
    const S = 256;
    const all = [this.bodyTex, this.headTex, this.tailTex];
    for (const tx of all) { tx.g.fillStyle = skin.fur; tx.g.fillRect(0, 0, S, S); }
    const ell = (g, col, cx, cy, rx, ry) => {
      g.fillStyle = col; g.beginPath(); g.ellipse(cx * S, cy * S, rx * S, ry * S, 0, 0, Math.PI * 2); g.fill();
    };
    if (skin.pattern === 'silver_tabby_bi') {
      const leaf = (g, ax, ay, bx, by, th) => {
        for (const shift of [-1, 0, 1]) {
          const Ax = (ax + shift) * S; const Ay = (1 - ay) * S; const Bx = (bx + shift) * S; const By = (1 - by) * S;
          const dx = Bx - Ax; const dy = By - Ay; const len = Math.hypot(dx, dy) || 1;
          const nx = (-dy / len) * th * S; const ny = (dx / len) * th * S;
          const mx = (Ax + Bx) / 2; const my = (Ay + By) / 2;
          g.fillStyle = skin.stripe;
          g.beginPath(); g.moveTo(Ax, Ay);
          g.quadraticCurveTo(mx + nx, my + ny, Bx, By);
          g.quadraticCurveTo(mx - 0.9 * nx, my - 0.9 * ny, Ax, Ay);
          g.closePath(); g.fill();
        }
      };
      const bg = this.bodyTex.g;
      for (const [v, len, droop] of [[0.2, 0.18, 0.05], [0.3, 0.14, 0.035], [0.4, 0.20, 0.06], [0.5, 0.14, 0.035], [0.6, 0.18, 0.05]]) {
        leaf(bg, 0.86, v + 0.02, 0.96 + len, v - droop, 0.022);
        leaf(bg, 0.64, v + 0.02, 0.54 - len, v - droop, 0.022);
      }
      leaf(bg, 0.75, 0.12, 0.75, 0.72, 0.024);
      ell(bg, skin.patch, 0.25, 0.56, 0.175, 0.36);
      ell(bg, skin.patch, 0.25, 0.28, 0.12, 0.15);
      const hg = this.headTex.g;
      leaf(hg, 0.75, 0.35, 0.75, 0.86, 0.024);
      leaf(hg, 0.67, 0.45, 0.61, 0.74, 0.018);
      leaf(hg, 0.83, 0.45, 0.89, 0.74, 0.018);
      ell(hg, skin.patch, 0.25, 0.72, 0.175, 0.155);
      ell(hg, skin.patch, 0.25, 0.84, 0.24, 0.13);
    } else if (skin.pattern === 'british_plush') {
      ell(this.bodyTex.g, '#797d85', 0.25, 0.52, 0.18, 0.30);
      ell(this.headTex.g, '#787c84', 0.25, 0.62, 0.19, 0.16);
      this.tailTex.g.fillStyle = '#5c6067';
      this.tailTex.g.fillRect(0, 0, S, Math.round(0.14 * S));
    }
    for (const tx of all) tx.t.needsUpdate = true;
  }

  // ---- frame hooks --------------------------------------------------------

  _stepPetBlends(now, dt, flags) {
    this._stepBlends(now, dt, flags);
    const dh = deskHide(this.dragBlend, this.flop);
    this.deskHideFactor = dh.hide; this.deskScale = dh.scale; this.matAmount = dh.mat;
  }

  // The yarn ball of a rest, and the mat the cat lies on belly-up.
  _stepDeskProps(now, dt, flags) {
    this._stepYarnPlay(now, dt, !!flags.isBreak, this.DESK_DIR);
    this._wasBreak = !!flags.isBreak;
    const m = this.matAmount;
    this.catMatGroup.visible = m > 0.015;
    if (this.catMatGroup.visible) {
      const s = mix(0.72, 1.0, m);
      this.catMatGroup.scale.set(s, 1, s);
      this.matTopMat.opacity = clamp(0.98 * m, 0, 0.98);
      this.matSideMat.opacity = clamp(0.96 * m, 0, 0.96);
      this.matShadowMat.opacity = clamp(0.92 * m, 0, 0.92);
    }
  }

  _mouseStill(flags) { return !!flags.isBreak || this.flop > 0.05; }

  _stepPet(now, dt, flags) {
    this._stepBody(now, dt, flags);
    this._stepHead(now, dt, flags);
  }

  _canHalfRate(now, flags) {
    const sm = this.sm;
    const e = 0.004;
    if (this.dragBlend > e || Math.abs(this.dragSwing) > e || Math.abs(this.dragBounce) > e || this.bellyBlend > e
      || this.stretchBlend > e || this.angryBlend > e || this.mouseFocusBlend > e || this.tailFluffBlend > e
      || (sm.keyboardShock || 0) > e) return false;
    if (sm.act || sm.tailAct) return false;
    if (flags.postBurstSigh || flags.tailPoked || flags.enterNod) return false;
    if (Math.abs(this.petSpringPos) >= 0.004 || Math.abs(this.petSpringVel) >= 0.01) return false;
    return true;
  }

  // ---- body, belly-up and tail --------------------------------------------

  _stepBlends(now, dt, f) {
    const sm = this.sm;
    this.angryBlend = approach(this.angryBlend, f.angry ? 1 : 0, dt, f.angry ? 12 : 5.5);
    this.mouseFocusBlend = approach(this.mouseFocusBlend, f.mouseFocus ? 1 : 0, dt, f.mouseFocus ? 10 : 5);
    const fluff = f.angry || sm.tailAct === 'slam_key' || sm.tailAct === 'poke_fluff';
    this.tailFluffBlend = approach(this.tailFluffBlend, fluff ? 1 : 0, dt, fluff ? 16 : 5.5);
    this.db = stepDragPhysics(this, dt);

    const belly = sm.act === 'belly_up';
    const elapsed = sm.actStartAt ? Math.max(0, now - sm.actStartAt) : 0;
    const remaining = sm.actUntil ? Math.max(0, sm.actUntil - now) : 0;
    const target = bellyTarget(belly, elapsed, remaining, !!f.bellyRub);
    this.bellyBlend = approach(this.bellyBlend, target, dt, target > this.bellyBlend ? 8.5 : 10.5);
    if (target === 0 && this.bellyBlend < 0.001) this.bellyBlend = 0;
    const stretching = sm.act === 'stretch';
    this.stretchBlend = approach(this.stretchBlend, stretching ? 1 : 0, dt, stretching ? 5.8 : 12);
    this.bellyRubBlend = approach(this.bellyRubBlend, f.bellyRub ? 1 : 0, dt, 10);
    this.flop = smooth(0, 1, this.bellyBlend);
    this.stretchAmt = smooth(0, 1, this.stretchBlend);
    this.bigPose = Math.max(this.flop, this.db);
    const ch = bellyChoreography(belly, elapsed, remaining, !!f.bellyRub, this.reduceMotion);
    this.crouch = ch.crouch; this.landBounce = ch.landBounce; this.pushUp = ch.pushUp;
  }

  _stepBody(now, dt, f) {
    const sm = this.sm; const rm = this.reduceMotion;
    const db = this.db; const flop = this.flop; const stretch = this.stretchAmt; const d = this.DESK_DIR;

    // Petting spring
    const p = stepPetSpring(this, dt, !!sm.pet, !!f.happy, sm.petSide);
    this.petP = p;

    // Breath, sigh, tremor, bounce
    this.phase += dt * (f.asleep ? 0.9 : 1.7 + Math.min(1.4, 0.14 * (sm.rate || 0)) + 0.85 * this.angryBlend);
    this.sighProg = f.postBurstSigh ? clamp((now - (sm.postBurstSighAt ?? -1e9)) / 1050, 0, 1) : 0;
    const sighWave = (f.postBurstSigh && !rm) ? 1.85 * Math.sin(Math.PI * this.sighProg) : 0;
    const breath = (rm ? 0 : Math.sin(this.phase)) + sighWave;
    this.breath = breath;
    const shock = rm ? 0 : (sm.keyboardShock || 0);
    this.shock = shock;
    const tremor = (this.angryBlend > 0.15 && !rm) ? 0.012 * Math.sin(0.058 * now) * this.angryBlend * (0.4 + 0.8 * shock) : 0;
    const e = (now - (sm.bounceAt ?? -1e9)) / PAW_TIMING.WAKE_BOUNCE_MS;
    const bounce = (e >= 0 && e < 1) ? Math.sin(Math.PI * e) : 0;
    this.bounce = bounce;
    const crouch = this.crouch; const landBounce = this.landBounce;

    // Body deformation
    const bellyBreath = (flop > 0.01 && !rm) ? 0.65 * breath + 0.38 * Math.sin(now / 150) * this.bellyRubBlend : 0;
    this._deformCatBody(db * (1 + 0.45 * Math.max(0, this.dragStretch)), 1.3 * this.dragSwing, flop, bellyBreath);

    // Torso scale
    const bs = this.activeSkin.bodyScale || [1, 1, 1];
    const dX = mix(1, 0.96 - 0.05 * Math.max(0, this.dragStretch), db);
    const dY = mix(1, 1.08 + 0.16 * Math.max(-0.05, this.dragStretch), db);
    const dZ = mix(1, 0.97, db);
    const sX = 1 - 0.07 * stretch; const sY = 1 + 0.16 * stretch;
    const squish = rm ? 0 : this.bellyRubBlend * 0.028 * Math.sin(now / 150);
    const thump = sm.thump || 0;
    this.torso.scale.set(
      bs[0] * dX * sX * (1 + 0.012 * breath - 0.03 * bounce - 0.18 * p - 0.18 * this.dragBounce + 0.08 * crouch + 0.9 * landBounce + squish),
      bs[1] * dY * sY * (1 + 0.012 * breath + 0.05 * bounce - 0.014 * thump + 0.22 * p + 0.22 * this.dragBounce - 0.11 * crouch - 0.7 * landBounce - 0.65 * squish),
      bs[2] * dZ * (1 + 0.02 * breath - 0.14 * p + 0.05 * crouch + 0.05 * flop));

    // Whole-cat transform
    const bellySway = rm ? 0 : 0.05 * Math.sin(now / 760) + 0.042 * Math.sin(now / 160) * this.bellyRubBlend;
    const roll = 0.62 * this.dragSwing * db;
    this.dragRoll = roll;
    const cat = this.cat;
    cat.rotation.set(
      clamp(-0.042 * this.dragVy, -0.14, 0.14) * db - (0.56 + (rm ? 0 : 0.038 * Math.sin(now / 760))) * flop,
      -0.20 * this.dragSwing * db - 0.14 * flop,
      roll + (1.45 + bellySway) * flop);
    cat.position.set(
      0.62 * this.dragOffsetX * db + 0.48 * Math.sin(roll) + 1.16 * flop,
      db * (0.44 - 0.34 * this.dragOffsetY + (rm ? 0 : 0.03 * Math.sin(0.0085 * now))) + 0.15 * this.dragBounce
        + (0.54 - 0.8 * landBounce) * flop - 0.04 * crouch,
      0.08 * (1 - flop) + 0.28 * db + 0.94 * flop);
    cat.updateMatrixWorld(true);

    // Contact shadow
    const fs = this.catFloorShadow;
    fs.visible = flop > 0.02;
    if (fs.visible) {
      fs.position.set(cat.position.x - 1.12 * Math.sin(cat.rotation.z), 0.062, cat.position.z - 0.08);
      const k = mix(0.68, 1.02, flop);
      fs.scale.set(k, k, 1);
      this.floorShadowMat.opacity = clamp(0.94 * flop, 0, 0.94);
    }

    // Hind feet
    for (let i = 0; i < 2; i++) {
      const s = i === 0 ? -1 : 1; const ft = this.hindFeet[i];
      const lk = (!rm && db > 0.05) ? 0.055 * Math.sin(0.018 * now + i * Math.PI) * db : 0;
      const P = f.bellyRub ? 145 : 300; const A = f.bellyRub ? 0.085 : 0.042;
      const yk = (!rm && flop > 0.05) ? A * Math.sin(now / P + i * Math.PI) * flop : 0;
      ft.position.set(s * mix(mix(0.56, 0.38, 0.9 * db), 0.64, flop),
        mix(0.1 + 0.04 * db + lk, 0.34 + yk, flop),
        mix(0.28 + 0.12 * db, 0.22 + 0.5 * Math.abs(yk), flop));
      ft.rotation.set(db * (0.28 + 1.6 * lk) - 0.52 * flop + 1.6 * yk, 0.28 * s * flop, -0.18 * s * db + 0.42 * s * flop);
      const th = ft.userData.thigh;
      th.visible = flop > 0.05;
      if (th.visible) th.scale.set(0.24 * flop, 0.19 * flop, 0.26 * flop);
    }

    // Lean of the upper body
    let reach = 0;
    for (const side of SIDES) {
      const vp = this.vPaws[side];
      if (vp.pos.z > 0.86) reach += vp.pos.x - this.REST[side].x;
    }
    let maxZ = -Infinity;
    for (const side of SIDES) {
      const pw = sm.paws && sm.paws[side];
      if (!pw) continue;
      if (pw.held || now - pw.tapAt < 260) {
        const t = this._resolveTarget3D(pw.target, side);
        if (t.z > maxZ) maxZ = t.z;
      }
    }
    if (maxZ > -Infinity) this.fwdGoal = clamp(0.14 + 0.32 * (maxZ - KB.z0), 0.14, 0.42);
    this.playing = !!(f.isBreak && this.restBlend > 0.12 && this.yarnGroup.visible);
    let fwdT; let sxT;
    if (this.bigPose > 0.15) fwdT = 0;
    else if (stretch > 0.05) fwdT = 0.30 * stretch;
    else if (f.asleep) fwdT = 0;
    else if (f.isBreak) fwdT = 0.08;
    else if (f.mousing) fwdT = 0.2 + 0.09 * this.mouseFocusBlend;
    else if (f.hover) fwdT = this.fwdGoal + 0.08 * this.angryBlend;
    else fwdT = 0;
    if (this.bigPose > 0.15) sxT = 0;
    else if (f.isBreak) sxT = this.playing ? clamp(0.08 * this.yarn.x, -0.08, 0.08) : 0;
    else sxT = clamp(0.13 * reach, -0.2, 0.2) - 0.24 * d * this.mouseLean;
    this.fwd = approach(this.fwd, fwdT, dt, 7);
    this.sx = approach(this.sx, sxT, dt, 9);
    this.sxEff = this.sx + 0.014 * thump * (sm.thumpSide || 0) + tremor;
    const sx = this.sxEff; const fwd = this.fwd;
    this.upper.matrix.set(1, sx, 0, 0, 0, 1 - 0.35 * fwd * fwd, 0, 0, 0, fwd, 1, 0, 0, 0, 0, 1);
    this.upper.matrixWorldNeedsUpdate = true;

    // Tail
    this.tailDown = approach(this.tailDown, f.asleep ? 1 : 0, dt, 2.6);
    const hasDyn = db > 0.01 || !!sm.tailAct || stretch > 0.01 || flop > 0.01 || this.tailFluffBlend > 0.01;
    let dyn = null;
    if (hasDyn) {
      let amt = tailActAmounts(null, 0);
      if (!rm && sm.tailAct) {
        const D = Math.max(1, (sm.tailActUntil || 0) - (sm.tailActStartAt || 0));
        amt = tailActAmounts(sm.tailAct, clamp((now - (sm.tailActStartAt || 0)) / D, 0, 1));
      }
      let tapTarget = null;
      if (sm.tailAct === 'tap_key' || sm.tailAct === 'slam_key') {
        const code = sm.tailTapKey && sm.tailTapKey.code;
        const key = code ? this._getKeyObj(code) : null;
        tapTarget = this._v5;
        if (key) {
          tapTarget.set((key.x + this.board.position.x + (key.code === 'Space' ? 0.14 * d : 0)) * d,
            KEY_TOP + (sm.tailAct === 'slam_key' ? 0.03 : 0.06), key.z + this.board.position.z);
        } else {
          tapTarget.set(0.82, KEY_TOP + 0.05, KB.z0 + 2.2 * KB.unit);
        }
      }
      const lyingTail = flop > 0.01 && !rm;
      const nf = 1 - flop;
      dyn = {
        drag: db, dragLag: this.tailDragLag * d,
        sweep: amt.sweep * nf, flick: amt.flick * nf, tap: amt.tap * nf, windup: amt.windup * nf, heavy: amt.heavy * nf,
        fluff: this.tailFluffBlend * nf, poke: amt.poke * nf,
        sweepPhase: amt.sweepPhase, flickPhase: amt.flickPhase, pokePhase: amt.pokePhase,
        target: tapTarget, stretch, flop,
        wagZ: lyingTail ? (f.bellyRub ? 0.28 : 0.20) * Math.sin(now / (f.bellyRub ? 260 : 520)) * flop : 0,
        tapLift: lyingTail ? (f.bellyRub ? 0.06 : 0.038) * Math.abs(Math.sin(now / (f.bellyRub ? 240 : 480))) * flop : 0,
      };
    }
    const playing = this.playing;
    const hb = this.happyBlend;
    if (rm) this.tailGroup.rotation.z = 0;
    else {
      const A = playing ? 0.095 : 0.05; const P = playing ? 420 : 900;
      const keep = (1 - this.tailDown) * (1 - db);
      const swish = hb > 0.02 ? 0.14 * Math.sin(now / 260) * hb : 0;
      const lash = (this.angryBlend > 0.05 && sm.tailAct !== 'slam_key' && sm.tailAct !== 'tap_key')
        ? 0.16 * Math.sin(now / 95) * this.angryBlend : 0;
      this.tailGroup.rotation.z = (A * Math.sin(now / P) * keep + swish * keep + lash * keep
        + (f.typing ? 0.03 * Math.sin(now / 160) : 0)) * (1 - flop) * d;
    }
    if (flop > 0.005) this.tailGroup.updateMatrixWorld(true);
    let k = this.tailDown;
    if (k < 0.003) k = 0; else if (k > 0.997) k = 1;
    this._poseTail(k, dyn);
  }

  _deformCatBody(sagAmt, swayX = 0, flopAmt = 0, bellyBreath = 0) {
    const sag = clamp(sagAmt, 0, 1.2); const sway = clamp(swayX, -1, 1);
    const flop = clamp(flopAmt, 0, 1); const breath = clamp(bellyBreath, -1, 1);
    const L = this._deformLast;
    if (Math.abs(sag - L.sag) < 0.002 && Math.abs(sway - L.sway) < 0.004 && Math.abs(flop - L.flop) < 0.002
      && Math.abs(breath - L.breath) < 0.008) return;
    L.sag = sag; L.sway = sway; L.flop = flop; L.breath = breath;
    const attr = this.bodyMesh.geometry.attributes.position;
    deformBodyPositions(this._bodyBasePos, attr.array, sag, sway, flop, breath);
    attr.needsUpdate = true;
  }

  _poseTail(k, dyn = null) {
    const has = !!dyn;
    if (!has && !this._tailCacheDyn && Math.abs(k - this._tailCacheK) < 0.002) return;
    this._tailCacheK = k; this._tailCacheDyn = has;
    const e = k * k * (3 - 2 * k);
    const pts = this.tailCurve.points;
    const flop = has ? dyn.flop : 0;
    const W = this._tailWorldRoot;
    if (flop > 0.005) {
      W.copy(this.TAIL_UP[0]).applyMatrix4(this.tailGroup.matrixWorld);
      this._tailInv.copy(this.tailGroup.matrixWorld).invert();
    }
    const goal = this._v4;
    for (let i = 0; i < 7; i++) {
      const f = i / 6;
      const pt = pts[i];
      pt.copy(this.TAIL_UP[i]).lerp(this.TAIL_DOWN[i], e);
      if (!has) continue;
      if (dyn.stretch > 0.005) { const S = dyn.stretch; pt.y += 0.36 * S * f * f; pt.x -= 0.22 * S * f; }
      if (dyn.sweep > 0.005) {
        const A = dyn.sweep; const ph = dyn.sweepPhase;
        pt.x += 0.56 * A * f * Math.sin(ph - 2.45 * f);
        pt.y += A * f * (0.18 * Math.cos(0.7 * ph - 1.6 * f) - 0.14);
        pt.z += 0.32 * A * f * Math.sin(ph - 1.8 * f);
      }
      if (dyn.flick > 0.005 && i >= 3) {
        const A = dyn.flick; const g = (i - 2) / 4; const w = Math.sin(dyn.flickPhase - 1.3 * g);
        pt.x += 0.26 * w * A * g * g; pt.y += 0.10 * Math.abs(w) * A * g;
      }
      if (dyn.poke > 0.005) {
        const A = dyn.poke; const ph = dyn.pokePhase;
        pt.y += A * (0.44 * f + 0.16 * Math.sin(Math.PI * f));
        pt.x += 0.34 * A * f * Math.sin(ph - 3.1 * f);
        pt.z -= 0.18 * A * f;
      }
      if (dyn.windup > 0.005) {
        const Wd = dyn.windup; const l = Math.pow(f, 1.15);
        pt.y += 0.84 * Wd * l; pt.x += 0.34 * Wd * Math.sin(Math.PI * f); pt.z -= 0.24 * Wd * l;
      }
      if (dyn.tap > 0.005 && dyn.target) {
        const T = dyn.tap; const H = dyn.heavy; const P = dyn.target;
        const arc = Math.sin(Math.PI * f); const boost = H > 0 ? 1 + 0.56 * H : 1;
        goal.set(mix(pt.x, P.x, Math.pow(f, 1.28)) + 0.48 * arc * boost,
          mix(pt.y, P.y - 0.04 * H, Math.pow(f, 1.18)) + arc * (0.36 + 0.34 * H),
          mix(pt.z, P.z, Math.pow(f, 1.05)) + arc * (0.18 + 0.16 * H));
        pt.lerp(goal, T);
      }
      if (dyn.drag > 0.005) {
        pt.lerp(this.TAIL_DRAG[i], dyn.drag);
        pt.x += 0.72 * dyn.dragLag * f * f;
        pt.z += 0.14 * Math.abs(dyn.dragLag) * f;
      }
      if (flop > 0.005) {
        goal.set(W.x + 1.16 * f - 0.09 * Math.sin(0.85 * Math.PI * f),
          Math.max(0.13, mix(W.y, 0.145, smooth(0, 0.40, f)) + dyn.tapLift * f * f),
          W.z + 0.12 * f + 0.26 * Math.sin(1.25 * Math.PI * f) + dyn.wagZ * f * f);
        goal.applyMatrix4(this._tailInv);
        pt.lerp(goal, flop);
      }
    }
    this._tailFluff = has ? dyn.fluff : 0;
    this._shapeSausage(this.tailMesh, this.tailCurve, this._tailRadius, this._refZ);
  }

  // ---- head, gaze, eyes, forelimbs ----------------------------------------

  _headWorld(out) {
    this.head.updateWorldMatrix(true, false);
    return out.setFromMatrixPosition(this.head.matrixWorld);
  }

  _stepHead(now, dt, f) {
    const sm = this.sm; const rm = this.reduceMotion;
    const db = this.db; const flop = this.flop; const stretch = this.stretchAmt; const d = this.DESK_DIR;
    const p = this.petP; const y = this.yarn;

    // 1. Gaze direction
    let gaze = this._gazeInvalid;
    const pc = sm.pointerClient;
    if (pc) {
      const rect = this.host.getBoundingClientRect();
      if (rect.width > 0 && rect.height > 0) {
        const hp = this._headWorld(this._v1).project(this.camera);
        gaze = computeVirtualDepthGaze(pc, rect, hp.x, hp.y);
        if (!gaze || !gaze.valid) gaze = this._gazeInvalid;
      }
    }
    this.gaze = gaze;

    // 2-3. Head targets
    const rubWiggle = rm ? 0 : Math.sin(now / 230) * (0.045 + 0.085 * this.petRubImpulse);
    const enterNodPulse = (f.enterNod && !rm)
      ? Math.sin(Math.PI * clamp((now - (sm.enterNodAt ?? -1e9)) / 260, 0, 1)) * 0.22 : 0;
    const ht = headTargets({
      flags: f, db, flop, crouch: this.crouch, stretch, gaze, d, now,
      swing: this.dragSwing, vy: this.dragVy, petSide: this.petSideSmooth, rubWiggle, p,
      yarnTurn: clamp(0.46 * y.x, -0.44, 0.44), yarnNod: clamp(0.36 - 0.58 * (y.y - 0.23), -0.18, 0.38),
      yarnTilt: clamp(-0.15 * y.x, -0.15, 0.15),
      lastSide: sm.lastSide, act: sm.act, anger: this.angryBlend, mouseFocus: this.mouseFocusBlend, enterNodPulse,
    });
    // 4. Head pose
    const playing = this.playing;
    this.turn = approach(this.turn, ht.turn, dt, playing ? 12 : (f.happy ? 10 : 7));
    this.nod = approach(this.nod, ht.nod, dt, playing ? 11 : (f.happy ? 10 : 6));
    this.tilt = approach(this.tilt, ht.tilt, dt, playing ? 9 : (f.happy ? 9 : 5));
    const w = (now - (sm.wokeAt ?? -1e9)) / PAW_TIMING.WAKE_SHAKE_MS;
    const shake = (w > 0.15 && w < 1) ? Math.sin(26 * w) * 0.16 * (1 - w) : 0;
    const thump = sm.thump || 0;
    const head = this.head;
    head.rotation.set(this.nod + 0.05 * thump, this.turn + shake, this.tilt);
    const hs = this.activeSkin.headScale || [1, 1, 1];
    head.scale.set(hs[0] * (1 - 0.48 * p), hs[1] * (1 + 0.56 * p), hs[2] * (1 - 0.36 * p));
    const py = 2.28 + 0.018 * this.breath + 0.09 * this.bounce + 0.36 * p - (f.asleep ? 0.14 : 0) - 0.06 * db
      - 0.14 * this.crouch - 0.02 * thump;
    head.position.set(-0.05 * flop, py, 0.1 - 0.5 * this.fwd + 0.08 * db + 0.06 * flop);
    const sx = this.sxEff; const fwd = this.fwd;
    this.headFix.matrix.set(1, -sx, 0, sx * py, 0, 1, 0, 0, 0, -fwd, 1, fwd * py, 0, 0, 0, 1);
    this.headFix.matrixWorldNeedsUpdate = true;

    // 5. Accessory
    const hm = this.config.headphoneMode || 'focus';
    this.headphonesGroup.visible = hm === 'always' ? !f.asleep : (hm === 'focus' ? !!f.isFocus : false);

    // 6. Contentment
    const content = f.happy || f.bellyRub || stretch > 0.35;
    this.happyBlend = approach(this.happyBlend, content ? 1 : 0, dt, 11);

    // 7. Ears
    const justPoked = playing && now - y.pokeAt < 340;
    const ea = earAngles({
      earStyle: this.activeSkin.earStyle, playing, justPoked, db, shake: this.dragShakeIntensity, anger: this.angryBlend,
      reduceMotion: rm, now, shock: this.shock, mouseFocus: this.mouseFocusBlend, postBurstSigh: f.postBurstSigh,
      sighProg: this.sighProg, tailPoked: f.tailPoked, act: sm.act, actUntil: sm.actUntil, happyBlend: this.happyBlend,
    });
    this.ears[0].rotation.set(this.earBaseRotX, 0, this.earBaseRotZ + ea.left);
    this.ears[1].rotation.set(this.earBaseRotX, 0, -this.earBaseRotZ + ea.right);

    // 8. Eyelids (on the real frame step)
    const lt = lidTarget({
      db, shake: this.dragShakeIntensity, flags: f, justPoked, now, blinkUntil: sm.blinkUntil || 0,
      act: sm.act, stretch, mouseFocus: this.mouseFocusBlend,
    });
    const realDt = this._realDt || dt;
    this.lid += (lt - this.lid) * (1 - Math.exp(-realDt * (lt > this.lid ? 34 : 16)));
    this.lidDir = this.happyBlend > 0.25 ? -1 : 1;

    // 9. Eye gaze
    const eg = eyeGazeTargets({
      flags: f, db, gaze, d, swing: this.dragSwing, vy: this.dragVy, playing, yarnX: y.x, yarnY: y.y,
      lastSide: sm.lastSide, act: sm.act,
    });
    this.gazeX = approach(this.gazeX, eg.gx, dt, 9);
    this.gazeY = approach(this.gazeY, eg.gy, dt, 9);

    // 10. Eyes
    this._drawEyes(f);

    // 11. Forelimbs
    this._stepForelimbs(now, dt, f);

    // 12. Tongue
    const lick = sm.act === 'lick' && sm.paws && sm.paws.R && sm.paws.R.mode === 'lick';
    this.tongue.visible = !!lick;
    if (lick) {
      const k = Math.sin(now / 140);
      this.tongue.position.set(0.02, -0.38 - 0.05 * k, 0.62);
      this.tongue.scale.set(0.06, 0.085 + 0.03 * k, 0.04);
    }
  }

  _drawEyes(f) {
    const sk = this.activeSkin;
    const c = this.lid; const happy = this.lidDir < 0; const shut = c > 0.65;
    const sleepLift = f.asleep ? 0.06 : 0; const a = this.angryBlend;
    const joy = this.happyBlend * smooth(0.35, 1, c);
    const ns = sk.noseScale || [0.04, 0.035];
    if (sk.eyeStyle === 'hollow_ring') {
      const er = 0.215 * (f.looking ? 1.06 : 1);
      const shiftX = clamp(0.085 * this.gazeX, -0.09, 0.09); const shiftY = clamp(-0.065 * this.gazeY, -0.07, 0.07);
      const h = er * mix(1, happy ? 0.62 : 0.34, smooth(0, 0.8, c)) * (1 - 0.12 * a);
      for (const e of this.eyes) {
        const s = e.s;
        const xc = 0.34 * s + shiftX;
        const yc = 0.14 + shiftY + sleepLift + (this.lidDir * h * (happy ? 0.75 : 0.62) - 0.85 * er) * smooth(0.35, 0.7, c);
        e.ring.material = this.M.eyeRing;
        this._fillPatch(e.ring, xc, yc, er * (shut ? (happy ? 0.82 : 0.9) : 1), h, 0, 0.008);
        e.hole.visible = !shut;
        if (!shut) { const k = 0.72 * (1 - 0.10 * a); this._fillPatch(e.hole, xc, yc, er * k, h * k, 0, 0.013); }
        e.spark.visible = false;
        e.lid.visible = shut;
        if (shut) this._fillPatch(e.lid, xc, yc + this.lidDir * h * (happy ? 0.38 : 0.56), er * (happy ? 0.82 : 1.02), 0.92 * h, 0, 0.018);
        e.angryLid.visible = !shut && a > 0.04;
        if (e.angryLid.visible) {
          this._fillPatch(e.angryLid, xc - 0.14 * s * er * a, yc + mix(1.42 * h, 0.72 * h, a), 1.24 * er, 0.72 * h, 0.42 * s * a, 0.019);
        }
        e.blush.visible = joy > 0.02;
        if (e.blush.visible) this._fillPatch(e.blush, 1.48 * 0.34 * s, 0.14 - 1.15 * er, 0.44 * er * joy, 0.23 * er * joy, 0, 0.007);
      }
      this._fillPatch(this.nosePatch, 1.25 * shiftX, -0.02 + 1.25 * shiftY, ns[0], ns[1], 0, 0.012);
    } else {
      const er = 0.215; const iry = 0.88 * er;
      const widen = (f.looking ? 1.18 : 1) * (1 - 0.22 * a);
      const h = iry * mix(1, happy ? 0.66 : 0.32, smooth(0, 0.8, c)) * (1 - 0.10 * a);
      for (const e of this.eyes) {
        const s = e.s;
        const xc = 0.34 * s;
        const yc = 0.14 + sleepLift + (this.lidDir * h * (happy ? 0.82 : 0.68) - iry) * smooth(0.35, 0.7, c);
        e.ring.material = shut ? this.M.eyeShut : this.M.eyeRing;
        this._fillPatch(e.ring, xc, yc, er * (shut ? (happy ? 0.82 : 0.92) : 1), h, 0, 0.008);
        const prx = 0.44 * er * widen;
        const lim = 0.88 * er - prx;
        const dx = clamp(0.42 * er * this.gazeX, -lim, lim);
        const room = h * Math.sqrt(Math.max(0, 1 - ((Math.abs(dx) + 0.65 * prx) / er) ** 2));
        const pry = Math.min(0.56 * er * widen, 0.78 * room);
        const dy = clamp(-0.36 * iry * this.gazeY, -(room - pry), room - pry);
        e.hole.visible = c < 0.48;
        if (e.hole.visible) this._fillPatch(e.hole, xc + dx, yc + dy, prx, pry, 0, 0.013);
        e.spark.visible = c < 0.42 && pry > 0.035;
        if (e.spark.visible) {
          const sr = 0.145 * er;
          this._fillPatch(e.spark, xc + dx - 0.42 * prx, yc + dy + 0.38 * pry, sr, 0.92 * sr, 0, 0.017);
        }
        e.lid.visible = shut;
        if (shut) this._fillPatch(e.lid, xc, yc + this.lidDir * h * (happy ? 0.34 : 0.58), er * (happy ? 0.84 : 1.06), 0.95 * h, 0, 0.018);
        e.angryLid.visible = !shut && a > 0.04;
        if (e.angryLid.visible) {
          this._fillPatch(e.angryLid, xc - 0.14 * s * er * a, yc + mix(1.42 * h, 0.72 * h, a), 1.24 * er, 0.72 * h, 0.42 * s * a, 0.019);
        }
        e.blush.visible = joy > 0.02;
        if (e.blush.visible) this._fillPatch(e.blush, 1.56 * 0.34 * s, 0.14 - 0.92 * er, 0.44 * er * joy, 0.22 * er * joy, 0, 0.012);
      }
      this._fillPatch(this.nosePatch, 0, -0.05, ns[0], ns[1], 0, 0.018);
    }
  }

  // Cat-local point -> world, into `out`.
  _catLocal(out, x, y, z) { return out.set(x, y, z).applyMatrix4(this.cat.matrixWorld); }

  _stepForelimbs(now, dt, f) {
    const sm = this.sm; const rm = this.reduceMotion;
    const db = this.db; const flop = this.flop; const stretch = this.stretchAmt;
    this.cat.updateMatrixWorld(true);
    const ty = KEY_TOP + 0.09;
    for (const side of SIDES) {
      const s = SIDE_SIGN[side];
      const vp = this.vPaws[side];
      const pw = (sm.paws && sm.paws[side]) || { tapAt: -1e9, strikeSeq: 0, held: 0, target: null };
      const since = now - (pw.tapAt ?? -1e9);
      if (pw.strikeSeq !== vp.lastStrikeSeq) {
        if (pw.startedFromUp && vp.pos.distanceTo(this.UP[side]) <= 0.65) vp.from.copy(this.UP[side]);
        else vp.from.copy(vp.pos);
        vp.lastStrikeSeq = pw.strikeSeq;
      }
      const tgt = this._resolveTarget3D(pw.target, side);
      const tx = tgt.x; const tz = tgt.z;
      const branch = pawBranch({
        db, flop, pushUp: this.pushUp, stretch, since, held: pw.held, isBreak: f.isBreak,
        isMousePaw: sm.mousePaw === side, mouseOn: f.mouseOn, act: sm.act, side, hover: f.hover,
      });
      const pos = vp.pos; const G = this._v2;
      const goTo = (k) => {
        const e = ease(dt, k);
        pos.x += (G.x - pos.x) * e; pos.y += (G.y - pos.y) * e; pos.z += (G.z - pos.z) * e;
      };
      switch (branch) {
        case 'drag': {
          const psi = side === 'L' ? 0 : Math.PI; const phi = side === 'L' ? 0 : 1.7;
          const kick = rm ? 0 : 0.11 * Math.sin(0.017 * now + psi);
          this._catLocal(G, 0.34 * s + 0.14 * Math.sin(this.dragRoll), 0.64 + kick, 0.62 + 0.06 * Math.cos(0.015 * now + phi));
          goTo(22); break;
        }
        case 'pushup':
          this._catLocal(G, 0.42 * s, 0.32, 0.86);
          G.y = Math.max(0.08, G.y);
          goTo(18); break;
        case 'knead': {
          const psi = side === 'L' ? 0 : Math.PI;
          const P = f.bellyRub ? 145 : 290; const A = f.bellyRub ? 0.11 : 0.08;
          const n = rm ? 0 : A * Math.sin(now / P + psi);
          this._catLocal(G, 0.38 * s, 1.36 + n, 0.78 + 0.46 * Math.abs(n));
          goTo(18); break;
        }
        case 'stretch':
          this._catLocal(G, 0.56 * s, 0.52 + 0.18 * stretch, 1.12);
          goTo(14); break;
        case 'strike':
          strikePosition(vp.from, tx, ty, tz, since, this._strikeOut);
          pos.set(this._strikeOut.x, this._strikeOut.y, this._strikeOut.z);
          break;
        case 'held': G.set(tx, ty - 0.04, tz); goTo(30); break;
        case 'dwell': G.set(tx, ty - 0.03, tz); goTo(26); break;
        case 'yarn': {
          const yg = yarnPawGoal(this.yarn, side, now);
          G.set(yg.x, yg.y, yg.z); goTo(yg.k); break;
        }
        case 'mouse': {
          const mg = this.mouseGroup.position;
          G.set(mg.x, sm.mouseDown ? 0.25 : 0.3, mg.z + 0.02); goTo(16); break;
        }
        case 'lick':
          this._headWorld(G).add(this._v3.set(0.06, -0.44 - 0.06 * Math.sin(now / 140), 0.58));
          goTo(12); break;
        case 'hover':
          G.copy(this.UP[side]); G.z += 0.6 * this.fwd; goTo(20);
          if (!rm) pos.y += 0.004 * Math.sin(now / 240 + (side === 'L' ? 0 : 1.8));
          break;
        default:
          G.copy(this.REST[side]); goTo(9);
      }
      this._pushPawOutsideYarn(pos, s);
      const sh = this.SHOULDER[side];
      const shoulder = this._v3.set(sh.x + this.sxEff * sh.y,
        sh.y * (1 - 0.35 * this.fwd * this.fwd) + 0.02 * this.breath + 0.06 * this.bounce,
        sh.z + this.fwd * sh.y).applyMatrix4(this.cat.matrixWorld);
      this._drawLimb(vp, shoulder, Math.max(db, flop));
    }
  }

  _drawLimb(vp, shoulder, catPoseBlend = 0) {
    const s = vp.side === 'L' ? -1 : 1; const b = catPoseBlend;
    const foot = vp.foot;
    foot.position.copy(vp.pos);
    if (b > 0.01) {
      this.cat.getWorldQuaternion(this._q1);
      foot.quaternion.copy(this._qId).slerp(this._q1, clamp(b, 0, 1));
    } else {
      foot.quaternion.copy(this._qId);
    }
    const end = vp.curve.v2.set(vp.pos.x, vp.pos.y + 0.046 * (1 - 0.6 * b), vp.pos.z - 0.092 * (1 - 0.5 * b));
    const st = vp.curve.v0.copy(shoulder);
    const dx = end.x - st.x; const dz = end.z - st.z;
    const drop = st.y - end.y;
    const slack = clamp(1 - drop / 1.25, 0, 1);
    const far = Math.sqrt(dx * dx + dz * dz);
    const E = vp.curve.v1.set(st.x + dx / 2 + s * (0.1 * slack + 0.04 * far),
      end.y + drop * (0.5 - 0.35 * slack) + 0.16 * far,
      st.z + dz / 2 + 0.08 + 0.45 * slack + 0.1 * far);
    if (b > 0.05) {
      this.cat.getWorldQuaternion(this._q1);
      const Mv = this._v4.set(0.16 * s, 0.04, 0.24).applyQuaternion(this._q1);
      Mv.x += (st.x + end.x) / 2; Mv.y += (st.y + end.y) / 2; Mv.z += (st.z + end.z) / 2;
      E.lerp(Mv, b);
    }
    const out = smooth(0.6, 1.0, far);
    const lifted = Math.max(smooth(0.25, 0.7, vp.pos.y), b);
    const fr = foot.userData.rim;
    fr.position.set(0, -0.012 - 0.024 * lifted, 0.022 * (1 - lifted));
    fr.scale.set(0.216 - 0.01 * lifted, 0.118, 0.325 - 0.01 * lifted);
    if (b < 0.5) E.z = mix(Math.max(E.z, end.z + 0.32), E.z, Math.max(out, lifted));
    this._limbOut = mix(0.028, 0.013, Math.max(out, lifted));
    this._shapeSausage(vp.core, vp.curve, this._limbCoreRadius, this._refX);
    this._shapeSausage(vp.rim, vp.curve, this._limbRimRadius, this._refX);
    vp.root.position.copy(st);
    vp.root.scale.setScalar(1.02 * limbRadius(0));
  }

  // ---- yarn ball ----------------------------------------------------------

  _stepYarnPlay(now, dt, isBreak, deskDir) {
    const y = this.yarn;
    y.visible = this.yarnGroup.visible;
    const res = stepYarnBall(y, {
      now, dt, isBreak, wasBreak: this._wasBreak, deskDir, reduceMotion: this.reduceMotion, restBlend: this.restBlend,
      onBat: () => this._yarnSound('bat'),
    });
    if (res.entered) layoutYarnRope(this.yarnTailNodes, y, deskDir);
    this.yarnGroup.visible = !!y.visible;
    if (!y.visible) return;
    stepYarnRope(this.yarnTailNodes, y, dt, now, this.reduceMotion);
    this._updateStrandMesh();
    const s = clamp(1.15 * this.restBlend, 0.01, 1);
    const pv = this.yarnBallPivot;
    pv.position.set(y.x, y.y, y.z);
    pv.rotation.set(y.spinX, 0.25 * Math.sin(0.5 * y.spinZ), y.spinZ);
    pv.scale.setScalar(s);
    this.yarnTailCap.scale.setScalar(s);
    const hgt = Math.max(0, y.y - YARN_R);
    const k = clamp(1 - 0.42 * hgt, 0.35, 1) * s;
    this.yarnShadow.position.set(y.x, 0.015, y.z);
    this.yarnShadow.scale.set(1.12 * k, 0.82 * k, 1);
    this.M.yarnShadow.opacity = clamp(0.19 * (1 - 0.55 * hgt), 0.04, 0.19) * s;
  }

  _yarnSound(kind) {
    const h = this.handlers.onYarnSound;
    if (typeof h === 'function') { try { h(kind); } catch (_) { /* the sound is optional */ } }
  }

  _updateStrandMesh() {
    const nodes = this.yarnTailNodes; const S = this._strandSamples; const n = nodes.length;
    for (let i = 0; i < 23; i++) {
      const t = (i / 22) * (n - 1);
      const k = Math.min(n - 2, Math.floor(t)); const u = t - k;
      const p0 = nodes[Math.max(0, k - 1)]; const p1 = nodes[k]; const p2 = nodes[k + 1]; const p3 = nodes[Math.min(n - 1, k + 2)];
      S[i].set(catmullRom1(p0.x, p1.x, p2.x, p3.x, u), Math.max(0.030, catmullRom1(p0.y, p1.y, p2.y, p3.y, u)),
        clamp(catmullRom1(p0.z, p1.z, p2.z, p3.z, u), 0.74, 1.30));
    }
    const outA = this.yarnStrandOut.geometry.attributes.position; const coreA = this.yarnStrand.geometry.attributes.position;
    const T = this._v1; const Sd = this._v2; const B = this._v3;
    for (let i = 0; i < 23; i++) {
      const prev = S[Math.max(0, i - 1)]; const next = S[Math.min(22, i + 1)];
      T.subVectors(next, prev);
      if (T.lengthSq() < 1e-12) T.set(1, 0, 0); else T.normalize();
      Sd.set(T.z, 0, -T.x);
      if (Sd.length() < 0.001) Sd.set(1, 0, 0); else Sd.normalize();
      B.crossVectors(T, Sd);
      const taper = 1 - 0.20 * i / 22;
      for (let j = 0; j < 8; j++) {
        const a = j / 7 * Math.PI * 2; const c = Math.cos(a); const sn = Math.sin(a);
        const o = (i * 8 + j) * 3;
        const ox = Sd.x * c + B.x * sn; const oy = Sd.y * c + B.y * sn; const oz = Sd.z * c + B.z * sn;
        const ro = 0.041 * taper; const rc = 0.027 * taper;
        outA.array[o] = S[i].x + ox * ro; outA.array[o + 1] = S[i].y + oy * ro; outA.array[o + 2] = S[i].z + oz * ro;
        coreA.array[o] = S[i].x + ox * rc; coreA.array[o + 1] = S[i].y + oy * rc; coreA.array[o + 2] = S[i].z + oz * rc;
      }
    }
    uploadIfChanged(outA); uploadIfChanged(coreA);
    this.yarnTailCap.position.copy(S[22]);
  }

  _pushPawOutsideYarn(pos, sideSign) {
    const y = this.yarn;
    return pushPawOutsideYarn(pos, sideSign, y, this.yarnGroup.visible && !y.leaving);
  }

  hitTestYarnBall(clientX, clientY) {
    if (!this.yarnGroup.visible || this.yarn.leaving) return false;
    if (!this._setRayFromClient(clientX, clientY)) return false;
    return this.raycaster.intersectObject(this.yarnBallPivot, true).length > 0;
  }

  pokeYarnBall(clientX, clientY) {
    void clientX; void clientY;
    if (!this.yarnGroup.visible || this.yarn.leaving) return false;
    pokeYarn(this.yarn, performance.now());
    this.spawnParticle('heart');
    this._yarnSound('poke');
    return true;
  }

  hitTestToy(clientX, clientY) { return this.hitTestYarnBall(clientX, clientY); }
  pokeToy(clientX, clientY) { return this.pokeYarnBall(clientX, clientY); }

  // ---- taps and hit tests -------------------------------------------------

  triggerPetImpact(clientX, clientY, side = -1) {
    this.canvas.style.cursor = 'grabbing';
    this.petSpringPos = Math.min(this.petSpringPos, -0.10);
    this.petSpringVel -= 8.0;
    this.petRubImpulse = Math.max(this.petRubImpulse, 0.78);
    if (side !== 0 && Number.isFinite(side)) this.petSideSmooth += (side - this.petSideSmooth) * 0.45;
    const { px, py } = this._stagePoint(clientX, clientY, 0.36, 340);
    this._spawnSparkles(px, py, [['✦', -18, -12, 0, false], ['♥', 18, -18, 65, true], ['✦', -13 + 26 * Math.random(), -24, 110, false]]);
  }

  _petHitObjects() {
    return {
      head: [this.head], body: [this.cat], rects: [this.head, this.torso],
      toys: this.yarnGroup.visible ? [this.yarnBallPivot] : [],
    };
  }

  _deskHitBlocked() { return this.bellyBlend > 0.25; }

  _refreshBounds() {
    // Reshaped meshes: keep their bounding spheres current for the ray.
    this.bodyMesh.geometry.computeBoundingSphere();
    this.tailMesh.geometry.computeBoundingSphere();
  }

  hitTestTail(clientX, clientY) {
    const mode = this.sm && this.sm.mode;
    if (!this.tailMesh || mode === 'sleepy' || mode === 'break_reminder' || this.bellyBlend > 0.25) return false;
    if (!this._setRayFromClient(clientX, clientY)) return false;
    this.tailMesh.geometry.computeBoundingSphere();
    return this._hits([this.tailMesh], false).length > 0;
  }

  hitTestBelly(clientX, clientY) {
    if (!(this.sm && this.sm.act === 'belly_up') && this.bellyBlend < 0.32) return false;
    if (!this._setRayFromClient(clientX, clientY)) return false;
    this._refreshBounds();
    return this._hits([this.torso, this.head]).length > 0;
  }

  _disposePet() {
    for (const tx of [this.bodyTex, this.headTex, this.tailTex, this.floorShadowTex, this.matTex, this.matShadowTex, this.yarnTex]) {
      if (tx) tx.t.dispose();
    }
    for (const m of Object.values(this.M)) m.dispose();
  }
}

// Everything the cat draws: the keyboard with the numeric block either side,
// the mat and yarn ball of a rest, belly-up, lifted and swung.
LiquidBlackCatRenderer.CANVAS_BOX = Object.freeze([0.06, 0, 0.97, 0.97]);
