// The frog at its desk: a plump pastel-green frog that types with its stubby
// hands and an elastic tongue, croaks, catches a firefly during rests, dozes
// with a sleep bubble and hangs from an invisible hand while its window is
// dragged.
//
// It stands on the desk-pet base (canvas, camera, desk gear, overlay layer,
// frame loop, springs, skin step, hit tests) and says how the frog differs
// through the base's hooks and tuning tables. As in the cat's module, every plain
// formula (envelopes, tables, springs, tongue and firefly paths, chip timing)
// is a pure exported function so it can be checked without WebGL.

import { PAW_TIMING } from './liquidCatConfig.js';
import { FROG_SKINS, FROG_TIMING } from './frogConfig.js';
import { computeVirtualDepthGaze } from './gazeMath.js';
import { DeskPetRenderer } from './deskPet/deskPetRenderer.js';
import { headwearWorn } from './deskPet/accessories.js';
import { accessoryColors, hexLuma } from './deskPet/colours.js';
import {
  makeSausageMesh, makePatchMesh, makeProfileSpline, sphereSegments, patchRings, LEG_TUBE_SEG, tubeSegments,
} from './deskPet/geometry.js';
import { KB, KEY_TOP, DESK_DX } from './deskPet/keyboard.js';
import { flatMat, backMat, decalMat, canvasTex } from './deskPet/materials.js';
import { clamp, mix, smooth, approach, strikePosition, stepDragSpring, CAT_DRAG_SPRING } from './deskPet/maths.js';

// ---------------------------------------------------------------------------
// Constants

export const FROG_HEAD_R = Object.freeze([0.94, 0.62, 0.76]);
// The eyes' radius on the head, and at its largest (tracking, dragged).
const FROG_EYE_R = 0.132;
const FROG_EYE_R_MAX = FROG_EYE_R * 1.08 * 1.1;
export const FROG_BODY_H = 1.98;
// Segments along the tongue's tube, and along a front leg's at the default detail.
export const FROG_TUBE_SEG = 36;
export const FROG_LEG_SEG = LEG_TUBE_SEG;
export const FROG_CAM = Object.freeze([0, 5.0, 10.2]);
export const FROG_LOOK = Object.freeze([0, 1.32, 0.45]);
export const FROG_REST = Object.freeze({ L: Object.freeze([-0.46, 0.90, 0.67]), R: Object.freeze([0.46, 0.90, 0.67]) });
export const FROG_CHIP_MAX = 18;
export const FROG_CHIP_STACK_PX = 12;
export const FROG_BURST_MAX = 8;
export const FROG_TRAIL_MAX = 9;
export const FROG_CLOCK_HEIGHTS = Object.freeze([0.86, 1.15]);
export const FROG_ZZZ_OFFSET = Object.freeze([0.58, 0.46, 0]);

const SIGN = { L: -1, R: 1 };

// ---------------------------------------------------------------------------
// Easing and envelopes

// Overshoots to about 1.066 near t = 0.62 and ends at 1.
export function easeOutBack(t) {
  const x = clamp(t, 0, 1) - 1;
  return 1 + 2.35 * x * x * x + 1.35 * x * x;
}

// One croak at progress p (0..1): swell, hold with a small bulge, exhale with
// a jelly rebound.
export function croakEnvelopeAt(p) {
  p = clamp(p, 0, 1);
  if (p < 0.44) { const t = p / 0.44; return 1 - (1 - t) ** 3; }
  if (p < 0.62) { const t = (p - 0.44) / 0.18; return 1 + 0.06 * Math.sin(Math.PI * t); }
  const t = (p - 0.62) / 0.38;
  return Math.max(-0.08, (1 - t) ** 2.2 + 0.12 * (1 - t) * Math.sin(2.2 * Math.PI * t));
}

// The croak envelope at `now` for a machine whose act may be "croak".
export function croakEnvelope(act, croakStartAt, now, reduceMotion) {
  if (act !== 'croak' || reduceMotion) return 0;
  return croakEnvelopeAt((now - croakStartAt) / FROG_TIMING.CROAK_MS);
}

// A quick belly wobble after petting ends.
export function petRebound(now, petReleaseAt, reduceMotion) {
  const q = (now - petReleaseAt) / FROG_TIMING.PET_REBOUND_MS;
  if (reduceMotion || !(q >= 0 && q < 1)) return 0;
  return 0.14 * Math.sin(2.2 * Math.PI * q) * Math.exp(-3.4 * q);
}

// Three chews of about 230 ms with pauses, over the chew phase's progress p.
export function chewAmount(p, chewing, reduceMotion) {
  if (!chewing || reduceMotion) return 0;
  return Math.max(0, Math.sin(5 * Math.PI * p)) ** 1.4;
}

// Wake bounce from the machine's bounceAt.
export function wakeBounce(now, bounceAt) {
  const q = (now - bounceAt) / PAW_TIMING.WAKE_BOUNCE_MS;
  return q >= 0 && q < 1 ? Math.sin(Math.PI * q) : 0;
}

// Head shake after waking.
export function wakeShake(now, wokeAt) {
  if (!Number.isFinite(wokeAt) || wokeAt <= -1e8) return 0;
  const q = (now - wokeAt) / PAW_TIMING.WAKE_SHAKE_MS;
  return q > 0.15 && q < 1 ? 0.16 * (1 - q) * Math.sin(26 * q) : 0;
}

// The belly pulls in while the tongue flies out and springs out as it returns.
export function tongueTuck(c) {
  const m = c.tongueMode;
  if (m === 'shoot' || m === 'dwell' || (c.catching && (c.fireflyPhase === 'shoot' || c.fireflyPhase === 'reel'))) return -0.065;
  const sinceLand = c.now - c.landedAt;
  if (m === 'retract' || (sinceLand > 80 && sinceLand < 280)) return 0.085;
  return 0;
}

// Belly puff goals {front, side} handed to the belly deformation.
export function bellyPuffGoals(c) {
  const steady = c.asleep ? 0.155 * c.sleepBreath01 : 0.06 * c.breath01;
  const chewBelly = c.chewing ? 0.095 + 0.06 * c.chew : 0;
  const front = clamp(steady + 0.22 * c.c + c.rebound + c.tuck + chewBelly
    + c.db * (0.065 + 0.10 * Math.max(0, c.dragStretch)), -0.07, 0.30);
  const side = clamp((c.asleep ? 0.115 * c.sleepBreath01 : 0.72 * steady) + 0.16 * c.c + 0.13 * c.petSquash
    + 0.7 * c.rebound + 0.08 * c.chew + 0.055 * c.db, -0.05, 0.26);
  return { front, side };
}

export function cheekPuffGoal(c, chew, db, shake) {
  return Math.max(0, c, 0.92 * chew, db * (0.62 + 0.34 * shake));
}

// ---------------------------------------------------------------------------
// Lift physics: the frog hangs from an invisible hand while its window moves.
// The drag spring of the base (deskPet/maths.js `stepDragSpring`) with the
// frog's table: a little more swing damping than the cat, a wider stretch, a
// softer, larger bounce, its own shake, no tail; the desk is gone at 0.72 of
// the lift. `st` carries the renderer's field names, so the renderer passes itself.

export const FROG_DRAG_SPRING = Object.freeze({
  ...CAT_DRAG_SPRING, swingC: 11.5, stretchMin: -0.16, stretchMax: 0.28, bounceK: 195, bounceC: 11.8, bounceClamp: 0.38,
  shake: Object.freeze([1.1, 3.0, 0.22, 0.46, 14, 6]), tail: null, hideEnd: 0.72,
});

export function stepFrogLift(st, dt) {
  stepDragSpring(st, dt, FROG_DRAG_SPRING);
  return { db: st.db, deskVis: st.deskHideFactor, deskScale: st.deskScale };
}

// ---------------------------------------------------------------------------
// Half-rate idle gate: whether a calm idle frog may skip this frame (before
// the toggle).

export function frogMayHalveRate(c) {
  const e = 0.004;
  return !!c.calm && !c.isDragging && c.dragBlend < e && Math.abs(c.dragSwing) < e && Math.abs(c.dragBounce) < e
    && !c.tongueActive && c.act !== 'croak' && c.now - c.lastInput > PAW_TIMING.HALF_RATE_IDLE_MS
    && c.chips === 0 && c.particles === 0 && c.bursts === 0;
}

// ---------------------------------------------------------------------------
// Strike targets, lean and body pose

// The keyboard point {x, z} a hand or the tongue aims at. `key` is the
// looked-up key record (world x, z) or null; `d` the desk side factor.
export function frogResolveTarget(target, side, key, d = 1, unit = KB.unit, z0 = KB.z0) {
  const s = SIGN[side] || 1;
  if (!target) return { x: 0.46 * s, z: z0 + 2.5 * unit };
  if (Number.isFinite(target.privX) && Number.isFinite(target.privY)) {
    const u = clamp((target.privX - 300) / 460, 0, 1);
    const v = clamp((target.privY - 670) / 100, 0, 1);
    return { x: DESK_DX * d + 2.2 * (u - 0.5), z: z0 + (0.6 + 3.8 * v) * unit };
  }
  if (!key) return { x: DESK_DX * d + 0.5 * s, z: z0 + 2.4 * unit };
  return { x: key.x + 0.4 * (Number(target.spaceOffsetDir) || 0), z: key.z };
}

// Forward lean wanted for the farthest key in play at depth z.
export function frogLeanForKey(z, z0 = KB.z0) { return clamp(0.14 + 0.32 * (z - z0), 0.14, 0.42); }

export function frogForwardGoal(c) {
  if (c.asleep) return 0;
  if (c.tracking) return 0.04;
  if (c.mousing) return 0.2;
  if (c.hover || c.tongueActive) return c.fwdGoal;
  return 0;
}

export function frogSideGoal(c) {
  if (c.asleep) return 0;
  if (c.tracking) return clamp(0.12 * c.fireflyX, -0.14, 0.14);
  return clamp(0.13 * c.reach, -0.2, 0.2) - 0.24 * c.d * c.mouseLean;
}

// Body scale {x, y, z}: sleep, petting and lift multiply; the other terms add.
export function frogBodyScale(c) {
  const asleep = c.asleep; const br = c.breath; const cp = Math.max(0, c.c);
  const ds = c.dragStretch; const db = c.db;
  const mx = mix(1, 1.05, c.sleepBlend) * mix(1, 1.10, c.petSquash) * mix(1, 1.02 - 0.06 * Math.max(0, ds), db);
  const my = mix(1, 0.91, c.sleepBlend) * mix(1, 0.87, c.petSquash) * mix(1, 1.04 + 0.14 * Math.max(-0.04, ds), db);
  const mz = mix(1, 1.04, c.sleepBlend) * mix(1, 1.01, db);
  const ax = (asleep ? 0.026 : 0.022) * br + 0.035 * cp + 0.022 * c.thump - 0.22 * c.dragBounce;
  const ay = (asleep ? 0.028 : -0.015) * br + 0.042 * cp - 0.0242 * c.thump + 0.06 * c.wake + 0.22 * c.rebound
    + 0.25 * c.dragBounce;
  const az = (asleep ? 0.024 : 0.018) * br + 0.03 * cp;
  return { x: mx * (1 + ax), y: my * (1 + ay), z: mz * (1 + az) };
}

// The hanging pendulum: frog position offsets and roll.
export function frogHang(c) {
  const pivot = 1.87 * c.scaleY;
  const roll = 0.58 * c.dragSwing * c.db;
  const gx = 0.62 * c.dragOffsetX * c.db;
  const gy = c.db * (0.38 - 0.30 * c.dragOffsetY + (c.reduceMotion ? 0 : 0.025 * Math.sin(0.009 * c.now)))
    + 0.16 * c.dragBounce;
  return { roll, x: gx + Math.sin(roll) * pivot, y: gy + (1 - Math.cos(roll)) * pivot };
}

// Head pinch of one unit-sphere vertex while hanging; writes into out[o..o+2].
export function headPinchVertex(bx, by, bz, amount, sway, out, o) {
  const ax = Math.abs(bx); const sg = bx >= 0 ? 1 : -1;
  const D = (ax - 0.86) ** 2 / 0.14 + (by - 0.34) ** 2 / 0.17 + (bz - 0.08) ** 2 / 0.38;
  const dimple = Math.exp(-D);
  const cheek = smooth(-0.55, -0.04, by) * (1 - smooth(0.10, 0.36, by)) * smooth(0.30, 0.86, ax);
  const crown = -0.025 * smooth(0.55, 0.98, by);
  out[o] = bx + sg * (-0.16 * dimple + 0.095 * cheek) * amount - 0.022 * sway * dimple * amount;
  out[o + 1] = by + (0.024 * dimple + crown) * amount;
  out[o + 2] = bz + 0.045 * cheek * amount;
  return out;
}

// Head aim targets {turn, nod, tilt}: the first row that applies.
export function frogHeadTargets(c) {
  const f = c.flags; const g = c.gaze;
  if (f.asleep) {
    return { turn: 0, nod: 0.16 - 0.048 * c.breath, tilt: 0.16 + (c.reduceMotion ? 0 : 0.02 * Math.sin(0.5 * c.phase)) };
  }
  if (c.tracking) {
    return {
      turn: clamp(0.42 * c.fx, -0.38, 0.38), nod: clamp(-0.32 * (c.fy - 1.92), -0.28, 0.20), tilt: clamp(-0.14 * c.fx, -0.16, 0.16),
    };
  }
  if (c.chewing) return { turn: 0, nod: -0.05 + 0.07 * c.chew, tilt: 0.12 * Math.sin(2.5 * Math.PI * c.chewP) };
  if (c.pet || f.happy) {
    const side = Number.isFinite(c.petSide) ? c.petSide : -1;
    return { turn: 0, nod: -0.12, tilt: 0.1 * side + 0.06 * Math.sin(c.now / 330) };
  }
  if (c.tongueActive && c.tongueTargetX !== null) return { turn: clamp(0.28 * c.tongueTargetX, -0.32, 0.32), nod: 0.26, tilt: 0 };
  if (c.croaking) return { turn: 0, nod: -0.10 * Math.max(0, c.c), tilt: 0.05 * Math.sin(c.now / 420) };
  if (f.follow && g.valid) return { turn: clamp(0.46 * g.dirX, -0.4, 0.4), nod: clamp(0.34 * g.dirY, -0.26, 0.34), tilt: 0 };
  if (f.mousing) return { turn: -0.36 * c.d, nod: 0.22, tilt: 0 };
  if (f.looking) return { turn: c.lastSide === 'L' ? -0.3 : 0.3, nod: 0.3, tilt: 0 };
  if (c.act === 'lookL') return { turn: -0.45, nod: 0, tilt: 0 };
  if (c.act === 'lookR') return { turn: 0.45, nod: 0, tilt: 0 };
  if (c.act === 'tilt') return { turn: 0, nod: 0, tilt: 0.2 };
  if (g.valid && !f.typing) return { turn: clamp(0.26 * g.dirX, -0.24, 0.24), nod: clamp(0.20 * g.dirY, -0.16, 0.20), tilt: 0 };
  return { turn: 0, nod: 0, tilt: 0 };
}

// Eye direction targets {x, y}: the first row that applies.
export function frogEyeTargets(c) {
  const f = c.flags; const g = c.gaze;
  if (f.asleep || f.happy || c.chewing) return { x: 0, y: 0 };
  if (c.db > 0.2) return { x: clamp(-1.45 * c.dragSwing, -0.78, 0.78), y: -0.82 };
  if (c.tracking) return { x: clamp(1.15 * c.fx, -1, 1), y: clamp(-1.35 * (c.fy - 1.95), -1, 1) };
  if (f.follow && g.valid) return { x: clamp(1.15 * g.dirX, -1, 1), y: clamp(1.15 * g.dirY, -1, 1) };
  if (f.mousing) return { x: -0.8 * c.d, y: 0.9 };
  if (f.looking) return { x: c.lastSide === 'L' ? -0.5 : 0.5, y: 0.9 };
  if (c.act === 'lookL') return { x: -0.75, y: 0 };
  if (c.act === 'lookR') return { x: 0.75, y: 0 };
  if (g.valid) return { x: clamp(0.95 * g.dirX, -1, 1), y: clamp(0.95 * g.dirY, -1, 1) };
  return { x: 0, y: 0 };
}

// Lid target: shut while asleep, blinking, happy or chewing; a squint while
// shaken hanging.
export function frogLidTarget(c) {
  const blinking = c.db < 0.15 && c.now < c.blinkUntil;
  const squint = c.db > 0.25 ? clamp(0.72 * (c.shake - 0.18), 0, 0.44) : 0;
  return (c.asleep || blinking || c.happy || c.chewing) ? 1 : squint;
}

// Which hand motion applies, first match wins.
export function frogHandCase(c, timing = PAW_TIMING) {
  if (c.db > 0.18) return 'hang';
  if (c.since < timing.STRIKE_MS) return 'strike';
  if (c.held) return 'held';
  if (c.since <= timing.STRIKE_MS + timing.DWELL_MS) return 'dwell';
  if (c.asleep) return 'belly';
  if (c.isBreak) return 'bob';
  if (c.isMousePaw && c.mouseOn) return 'mouse';
  return 'belly';
}

// The hands on the base's paw record: they aim 0.085 above the key top, arc
// only 0.42 above it, sink 0.025 into it, sit 0.035 (held) and 0.025
// (dwelling) below the aim, rest on the mouse at 0.28 (0.23 pressed), and a
// strike always starts where the hand is.
export const FROG_PAW = Object.freeze({
  keyLift: 0.085, apex: 0.42, sink: 0.025, held: 0.035, dwell: 0.025, mouse: Object.freeze([0.28, 0.23]), fromUp: false,
  timing: PAW_TIMING,
});

// A hand striking from `from` toward the key top ty: it stays high for 30 ms
// and drops onto the key by 76 ms.
export function frogStrikePosition(from, tx, ty, tz, since, out = {}) {
  return strikePosition(from, tx, ty, tz, since, out, FROG_PAW.timing, FROG_PAW.apex, FROG_PAW.sink);
}

// Where a resting hand sits on the belly (frog-local pose values in `live`).
export function frogBellyRestPos(side, live, out) {
  const s = SIGN[side] || 1;
  const bf = Math.max(0, live.bellyFront); const bs = Math.max(0, live.bellySide);
  out.x = (s * (0.46 + 0.24 * bs + 0.22 * bf) + 0.90 * live.sx) * live.scaleX;
  out.y = (0.90 + 0.095 * bf + (live.hop || 0)) * (1 - 0.35 * live.fwd * live.fwd) * live.scaleY + live.bounceY;
  out.z = (0.67 + 0.95 * bf + 0.16 * bs + 0.90 * live.fwd) * live.scaleZ + live.frogZ;
  return out;
}

// The shoulder's frog-local point.
export function frogShoulderLocal(side, c, out) {
  const s = SIGN[side] || 1;
  const bf = Math.max(0, c.bellyFront); const bs = Math.max(0, c.bellySide); const k = 1 - c.db;
  out.x = (s * (0.64 + 0.42 * bs + 0.28 * bf) + 1.14 * k * c.sx) * c.scaleX;
  out.y = (1.14 + 0.045 * bf) * (1 - 0.35 * c.fwd * c.fwd * k) * c.scaleY;
  out.z = (0.42 + 0.66 * bf + 0.14 * bs + 1.14 * k * c.fwd) * c.scaleZ;
  return out;
}

// Arm radii along the arm (t = 0 at the shoulder).
export function frogArmRadius(t) { return 0.130 * mix(1.24, 0.84, smooth(0, 0.85, t)); }
export function frogArmRimRadius(t, far) {
  return frogArmRadius(t) + mix(0.021, 0.012, smooth(0.45, 0.90, far)) * smooth(0.28, 0.58, t);
}

// ---------------------------------------------------------------------------
// Tongue

export const TONGUE_HIDE_DIST = 0.045;
// Stretch thinning of the tongue by its length d.
export function tongueThinning(d) { return clamp(1.02 - 0.08 * d, 0.72, 1.02); }
export function tongueCoreRadius(t, k) { return mix(0.040, 0.074, smooth(0.12, 0.95, t)) * k; }
export function tongueRimRadius(t, k) { return tongueCoreRadius(t, k) + 0.013 * smooth(0.08, 0.26, t); }
export function tongueTipScale(q, out = {}) {
  out.x = 1.18 * (1 + 0.34 * q); out.y = 0.84 * (1 - 0.36 * q); out.z = 1.24 * (1 + 0.28 * q);
  return out;
}

// The typing tongue's tip in flight: `u` of the way (0..1) from `from` to T,
// overshooting a little and raised in an arc. Writes {x, y, z} into out.
export function tongueShotTip(from, T, u, out, cap = 1.06, arc = 0.18) {
  const k = Math.min(cap, easeOutBack(u));
  out.x = from.x + (T.x - from.x) * k;
  out.y = from.y + (T.y - from.y) * k + arc * Math.sin(Math.PI * u);
  out.z = from.z + (T.z - from.z) * k;
  return out;
}

// Accelerating pull back: u² of the way from `from` to the mouth M.
export function tongueReelTip(from, M, u, out) {
  const k = u * u;
  out.x = from.x + (M.x - from.x) * k; out.y = from.y + (M.y - from.y) * k; out.z = from.z + (M.z - from.z) * k;
  return out;
}

// How the tongue is drawn in each phase at progress u: {arch, squash, wave,
// open (mouth wish), out}.
export function tongueDrawParams(phase, u) {
  switch (phase) {
    case 'shoot': return { arch: 0.25 * (1 - 0.42 * u), squash: 0.48 * u, wave: 0, open: 1, out: true };
    case 'dwell': return { arch: 0.13, squash: 1, wave: 0, open: 1, out: true };
    case 'retract': return {
      arch: 0.19 * (1 - u), squash: 0.18 * (1 - u), wave: 0.08 * (1 - u) * Math.sin(2.5 * Math.PI * u),
      open: 1 - 0.88 * u, out: u < 0.96,
    };
    case 'ffShoot': return { arch: 0.14 * (1 - 0.5 * u), squash: 0.55 * u, wave: 0, open: 1, out: true };
    case 'ffReel': return { arch: 0.10 * (1 - u), squash: 0.45 * (1 - u), wave: 0, open: 1 - 0.85 * u, out: u < 0.96 };
    default: return { arch: 0, squash: 0, wave: 0, open: 0, out: false };
  }
}

// Mouth shape for the open amount o: the bean mouth's scale while open, else
// the smile's.
export function mouthShape(mouthOpen, cheekPuff, db) {
  const o = clamp(mouthOpen, 0, 1);
  if (o > 0.10) return { open: true, x: 0.58 + 0.42 * o, y: 0.20 + 0.80 * o };
  return { open: false, x: 1 - 0.08 * cheekPuff - 0.12 * db, y: 1 + 0.06 * cheekPuff + 0.08 * db };
}

// ---------------------------------------------------------------------------
// Firefly

// A figure-eight loop in front of the head; `elapsed` ms since the orbit began.
export function fireflyOrbitPoint(elapsed, seed, reduceMotion, out) {
  const t = reduceMotion ? 0.8 + seed : 0.0022 * elapsed + seed;
  out.x = 0.92 * Math.sin(t);
  out.y = 2.52 + 0.22 * Math.sin(2 * t) + 0.08 * Math.cos(0.7 * t);
  out.z = 0.98 + 0.28 * Math.cos(t);
  return out;
}

// Trail history, newest first, in a fixed pool of points: `trail.pts` holds
// FROG_TRAIL_MAX points and `trail.n` how many are live. A point is added only
// when the newest one is more than 0.055 away.
export function createTrail() {
  return { n: 0, pts: Array.from({ length: FROG_TRAIL_MAX }, () => ({ x: 0, y: 0, z: 0 })) };
}
export function pushTrailPoint(trail, p) {
  if (trail.n > 0) {
    const a = trail.pts[0];
    if (Math.hypot(p.x - a.x, p.y - a.y, p.z - a.z) <= 0.055) return false;
  }
  const last = trail.pts[trail.pts.length - 1];
  for (let i = trail.pts.length - 1; i > 0; i--) trail.pts[i] = trail.pts[i - 1];
  trail.pts[0] = last;
  last.x = p.x; last.y = p.y; last.z = p.z;
  trail.n = Math.min(trail.pts.length, trail.n + 1);
  return true;
}
// The history point a trail mote stands at (the 3rd, 5th and 7th newest), or null.
export function trailMotePoint(trail, i) {
  const k = 2 * (i + 1);
  return k < trail.n ? trail.pts[k] : null;
}

export function fireflyGlow(now, reduceMotion) {
  const p = reduceMotion ? 0.5 : 0.5 + 0.5 * Math.sin(now / 170);
  return {
    innerScale: 0.86 + 0.38 * p, innerOpacity: 0.24 + 0.22 * p,
    outerScale: 0.88 + 0.32 * p, outerOpacity: 0.10 + 0.12 * p,
    flap: reduceMotion ? 0.3 : 0.62 * Math.sin(now / 16),
  };
}

// ---------------------------------------------------------------------------
// Overlays: chips, particles, bursts, clock rectangle

// A new chip: its stack offset from the n chips of the same key whose fade has
// not started, and when its fade starts (0 while its key is held).
export function frogChipSpawn(n, stillHeld, now, timing = PAW_TIMING) {
  return { born: now, stackOffset: FROG_CHIP_STACK_PX * n, gone: stillHeld ? 0 : now + timing.CHIP_MIN_TAP_MS };
}
// The fade start set by a release at `now`: never before the minimum tap.
export function frogChipReleaseGone(born, now, timing = PAW_TIMING) { return Math.max(now, born + timing.CHIP_MIN_TAP_MS); }
// Style of a chip at `now`: {out, lift, opacity}; out >= 1 means remove it.
// Before a fade start that lies ahead, out is negative and the chip stands a
// little lower, rising into place.
export function frogChipVisual(chip, now, timing = PAW_TIMING) {
  const out = chip.gone ? (now - chip.gone) / timing.CHIP_FADE_OUT_MS : 0;
  const fadeIn = Math.min(1, Math.max(0, (now - chip.born) / timing.CHIP_FADE_IN_MS));
  return { out, lift: chip.stackOffset + 10 * out, opacity: clamp(fadeIn * (1 - out), 0, 1) };
}

// A floating heart or croak note at progress p of its life: offset from its
// anchor and opacity.
export function frogParticleStyle(kind, p) {
  const note = kind === 'croak_note';
  return {
    dx: note ? 8 * Math.sin(2 * Math.PI * p) : 0,
    dy: -(note ? 42 : 48) * p,
    opacity: Math.sin(Math.min(1, 4 * p) * Math.PI / 2) * (1 - p ** 1.5),
  };
}

// A burst at progress p of its life: scale and opacity.
export function burstStyle(p) { return { scale: 0.55 + 0.82 * p, opacity: 1 - p ** 1.4 }; }

// ---------------------------------------------------------------------------
// Body geometry

// Body surface at (u, v); halfW and halfD are the profile splines.
export function frogBodyPoint(u, v, halfW, halfD, out) {
  const y = FROG_BODY_H * v; const a = -2 * Math.PI * u;
  const close = Math.sqrt(Math.max(0, 1 - (1 - Math.min(1, y / 0.14)) ** 2));
  const top = 1 - 0.52 * smooth(1.68, 1.98, y);
  const rx = halfW(y) * close * top; const rz = halfD(y) * close * top;
  out.x = rx * Math.cos(a); out.y = y; out.z = -0.18 + rz * Math.sin(a);
  return out;
}

// Belly weights of a body vertex with texture coordinates (u, v).
export function bellyWeights(u, v) {
  const a = -2 * Math.PI * u; const ca = Math.cos(a); const sa = Math.sin(a);
  const vBell = smooth(0.06, 0.34, v) * (1 - smooth(0.56, 0.86, v));
  return {
    front: vBell * smooth(0.05, 0.92, sa),
    side: vBell * Math.abs(ca) ** 1.15 * smooth(-0.45, 0.35, sa),
    dirX: ca, dirZ: sa,
  };
}

// Pushes the belly oval forward by `front` and the flanks out by `side`.
// `w` holds per vertex [front weight, side weight, dirX, dirZ].
export function deformBellyPositions(rest, out, w, front, side) {
  for (let i = 0, j = 0; i < rest.length; i += 3, j += 4) {
    const f = w[j]; const s = w[j + 1];
    if (f === 0 && s === 0) { out[i] = rest[i]; out[i + 1] = rest[i + 1]; out[i + 2] = rest[i + 2]; continue; }
    out[i] = rest[i] + w[j + 2] * (s * side + 0.48 * f * front);
    out[i + 1] = rest[i + 1] + 0.085 * f * front;
    out[i + 2] = rest[i + 2] + w[j + 3] * (f * front + 0.24 * s * side);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Model builders: materials, bean mouth outline, accessories

// The frog's materials from its palette (the record M).
export function buildFrogMaterials(pal, bodyTexture) {
  const both = { side: THREE.DoubleSide };
  const ghost = { transparent: true, depthWrite: false };
  // The body (closed but for the neck under the head) and the skin's closed
  // shapes show only their outside.
  return {
    body: flatMat(0xffffff, { map: bodyTexture }),
    skin: flatMat(pal.body),
    vocalSac: flatMat(pal.vocalSac),
    line: backMat(pal.line),
    eye: decalMat(pal.eye, 2),
    eyeSpark: decalMat(pal.eyeSpark, 4),
    lid: decalMat(pal.lid, 3),
    blush: decalMat(pal.blush, 1),
    mouthLine: flatMat(pal.mouthLine),
    mouthRim: decalMat(pal.mouthRim, 1),
    mouthRimTube: flatMat(pal.mouthRim),
    mouthBean: decalMat(pal.mouthBean, 2),
    mouthGloss: decalMat(pal.mouthGloss, 3),
    sleepBubble: flatMat(pal.sleepBubble, { ...ghost, opacity: 0.72 }),
    sleepBubbleRim: backMat(pal.sleepBubbleRim, { ...ghost, opacity: 0.84 }),
    sleepBubbleSpark: flatMat('#ffffff', { ...ghost, opacity: 0.94 }),
    tongue: flatMat(pal.tongue),
    tongueTip: flatMat(pal.tongueTip),
    tongueSpark: flatMat(pal.tongueSpark),
    tongueRim: backMat(pal.tongueRim),
    fireflyBody: flatMat(pal.fireflyBody),
    fireflyGlow: flatMat(pal.fireflyGlow),
    fireflyAura: flatMat(pal.fireflyAura, { ...ghost, opacity: 0.34 }),
    fireflyAuraOuter: flatMat('#fff4c2', { ...ghost, opacity: 0.14 }),
    fireflyWing: flatMat(pal.fireflyWing, { ...ghost, opacity: 0.82, ...both }),
    fireflyHit: flatMat('#ffffff', { ...ghost, opacity: 0 }),
    hpMain: flatMat(pal.headphones),
    hpAccent: flatMat('#c6e6ce'),
    hpCushion: flatMat('#282d26'),
    hpMetal: flatMat('#ccd2d8'),
    hpRim: backMat('#242b22'),
    lens: flatMat('#fffdf8', { ...ghost, opacity: 0.16, ...both }),
    gleam: flatMat('#ffffff', { ...ghost, opacity: 0.48, ...both }),
  };
}

// The bean mouth: three cubic curves through the outline of half-width rx
// and half-height ry.
export function beanShape(rx, ry) {
  const s = new THREE.Shape();
  s.moveTo(0, 0.86 * ry);
  s.bezierCurveTo(0.72 * rx, 1.08 * ry, 1.12 * rx, 0.25 * ry, 0.96 * rx, -0.42 * ry);
  s.bezierCurveTo(0.82 * rx, -1.08 * ry, -0.82 * rx, -1.08 * ry, -0.96 * rx, -0.42 * ry);
  s.bezierCurveTo(-1.12 * rx, 0.25 * ry, -0.72 * rx, 1.08 * ry, 0, 0.86 * ry);
  return s;
}

// The cushion colour the accessory takes against its main colour.
export function frogCushionColor(lumaOfMain) { return lumaOfMain < 0.24 ? '#444b42' : '#282d26'; }

// ---------------------------------------------------------------------------
// The frog renderer

const SIDES = ['L', 'R'];
const NS = 'http://www.w3.org/2000/svg';

export class FrogDeskRenderer extends DeskPetRenderer {
  // ---- construction -------------------------------------------------------

  _initPet() {
    this.LOOK.set(...FROG_LOOK);
    this.camera.lookAt(this.LOOK);
    // The frog's one skin colours its materials as they are made; the skin
    // step (`SKINS`) paints the body and sets the hit colour and halo.
    this.pal = FROG_SKINS[0];
    this.bodyTex = canvasTex(256);
    this.M = buildFrogMaterials(this.pal, this.bodyTex.t);
    this._blushC = new THREE.Color(this.pal.blush);
    this._blushPetC = new THREE.Color(this.pal.blushPet);
    Object.assign(this, {
      phase: 0, turn: 0, nod: 0, tilt: 0, lid: 0, gazeX: 0, gazeY: 0, sx: 0, fwd: 0, fwdGoal: 0.14,
      happyBlend: 0, sleepBlend: 0, petSquash: 0,
      bellyFront: 0, bellySide: 0, cheekPuff: 0, mouthOpen: 0,
      _pinchAmount: -1, _pinchSway: -999, _bellyLast: { front: -999, side: -999 },
      _liveScaleX: 1, _liveScaleY: 1, _liveScaleZ: 1, _liveFrogZ: 0.08, _liveBounceY: 0, _liveSx: 0, _liveFwd: 0,
      _keyDt: -1, _keyEase: 0,
    });
    this._jolt = { y: 0, z: 0, rotX: 0, rotZ: 0 };
    this.bursts = [];
    this.fireflyPos = new THREE.Vector3(0, 2.55, 1.05);
    this.fireflyCatchPos = new THREE.Vector3(0, 2.55, 1.05);
    this.fireflyTrail = createTrail();
    this._refUp = new THREE.Vector3(0, 1, 0);
    this._refX = new THREE.Vector3(1, 0, 0);
    this._gazeInvalid = { valid: false, dirX: 0, dirY: 0 };
    this._live = { bellyFront: 0, bellySide: 0, sx: 0, fwd: 0, scaleX: 1, scaleY: 1, scaleZ: 1, bounceY: 0, frogZ: 0.08, hop: 0 };
    this._shoulderC = { bellyFront: 0, bellySide: 0, db: 0, sx: 0, fwd: 0, scaleX: 1, scaleY: 1, scaleZ: 1 };
    this._sh = { x: 0, y: 0, z: 0 };
    this._rest = { x: 0, y: 0, z: 0 };
    this._mouthPt = new THREE.Vector3();
    this._tgt = new THREE.Vector3();
    this._tipScale = { x: 1, y: 1, z: 1 };
  }

  // Body texture: a gradient that shades the lowest third, a soft back tone
  // and the cream belly oval at the front.
  _paintBodyTexture(pal) {
    const { g, t, size: S } = this.bodyTex;
    const gr = g.createLinearGradient(0, 0, 0, S);
    gr.addColorStop(0, pal.body); gr.addColorStop(0.68, pal.body); gr.addColorStop(1, pal.bodyShade);
    g.fillStyle = gr; g.fillRect(0, 0, S, S);
    g.fillStyle = 'rgba(130, 185, 76, 0.22)';
    g.beginPath(); g.ellipse(0.25 * S, 0.60 * S, 0.22 * S, 0.36 * S, 0, 0, Math.PI * 2); g.fill();
    g.fillStyle = pal.belly;
    g.beginPath(); g.ellipse(0.75 * S, 0.56 * S, 0.158 * S, 0.288 * S, 0, 0, Math.PI * 2); g.fill();
    t.needsUpdate = true;
  }

  _skinPet(skin) { this._paintBodyTexture(skin); }

  _buildPet() {
    this._buildFrog3D();
    this._buildForelimbs3D();
    this._buildTongue3D();
    this._buildFirefly3D();
  }

  _sphere(mat, r, ws, hs, order = 0) {
    const segMax = [ws, hs];
    [ws, hs] = sphereSegments(r, segMax, this.pxPerUnit);
    const m = new THREE.Mesh(new THREE.SphereGeometry(r, ws, hs), mat);
    m.renderOrder = order;
    m.userData.segMax = segMax;
    return m;
  }

  _unit(mat, sx, sy, sz, seg = [36, 26], order = 0) {
    const m = this._ball(mat, sx, sy, sz, seg);
    m.renderOrder = order;
    return m;
  }

  _buildFrog3D() {
    const M = this.M;
    this.frog = new THREE.Group();
    this.frog.position.set(0, 0, 0.08);
    this.scene.add(this.frog);
    this.upper = new THREE.Group();
    this.upper.matrixAutoUpdate = false;
    this.frog.add(this.upper);
    this.torso = new THREE.Group();
    this.upper.add(this.torso);
    this.headFix = new THREE.Group();
    this.headFix.matrixAutoUpdate = false;
    this.upper.add(this.headFix);

    // Body
    const halfW = makeProfileSpline([[0, 0.78], [0.12, 0.94], [0.42, 1.08], [0.82, 1.06], [1.24, 0.92], [1.62, 0.74], [1.86, 0.56], [1.98, 0.36]]);
    const halfD = makeProfileSpline([[0, 0.62], [0.14, 0.76], [0.46, 0.86], [0.88, 0.84], [1.28, 0.74], [1.66, 0.60], [1.88, 0.45], [1.98, 0.30]]);
    const bodyGeo = new THREE.ParametricGeometry((u, v, out) => frogBodyPoint(u, v, halfW, halfD, out), 52, 40);
    bodyGeo.attributes.position.setUsage(THREE.DynamicDrawUsage);
    this.bodyMesh = new THREE.Mesh(bodyGeo, M.body);
    this.bodyMesh.renderOrder = 1;
    this.torso.add(this.bodyMesh);
    this._registerBellyDeformMesh(this.bodyMesh);

    // Hind feet
    this.hindFeet = [];
    for (const s of [-1, 1]) {
      const g = new THREE.Group();
      g.position.set(0.50 * s, 0.11, 0.36);
      g.rotation.y = 0.22 * s;
      const rim = this._unit(M.line, 0.203, 0.112, 0.222, [36, 26], 0); rim.position.set(0, -0.006, 0.008);
      const foot = this._unit(M.skin, 0.185, 0.10, 0.205, [36, 26], 1);
      g.add(rim, foot);
      for (const tx of [-0.085, 0.085]) {
        const tr = this._unit(M.line, 0.074, 0.068, 0.080, [36, 26], 0); tr.position.set(tx, -0.010, 0.16);
        const to = this._unit(M.skin, 0.062, 0.056, 0.068, [36, 26], 1); to.position.set(tx, -0.008, 0.16);
        g.add(tr, to);
      }
      this.frog.add(g);
      this.hindFeet.push(g);
    }

    // Head: its own unit sphere so the pinch can rewrite it
    this.head = new THREE.Group();
    this.head.position.set(0, 1.84, -0.02);
    this.headFix.add(this.head);
    const headGeo = new THREE.SphereGeometry(1, 36, 26);
    headGeo.attributes.position.setUsage(THREE.DynamicDrawUsage);
    this._headRest = new Float32Array(headGeo.attributes.position.array);
    this.headMesh = new THREE.Mesh(headGeo, M.skin);
    this.headMesh.scale.set(...FROG_HEAD_R);
    this.headMesh.renderOrder = 1;
    this.head.add(this.headMesh);
    this.eyeBumps = [];
    for (const s of [-1, 1]) {
      const g = new THREE.Group();
      g.position.set(0.40 * s, 0.37, 0.08);
      g.add(this._unit(M.skin, 0.295, 0.275, 0.285, [36, 26], 1));
      this.head.add(g);
      this.eyeBumps.push(g);
    }
    this.vocalSac = this._unit(M.vocalSac, 0.36, 0.22, 0.22, [36, 26], 1);
    this.vocalSac.position.set(0, -0.46, 0.38);
    this.vocalSac.visible = false;
    this.head.add(this.vocalSac);

    // Face patches and arcs
    const V3 = (x, y, z) => new THREE.Vector3(x, y, z);
    const happyGeo = new THREE.TubeGeometry(new THREE.QuadraticBezierCurve3(V3(-0.12, -0.03, 0), V3(0, 0.095, 0.025), V3(0.12, -0.03, 0)), 14, 0.026, 8, false);
    const sleepGeo = new THREE.TubeGeometry(new THREE.QuadraticBezierCurve3(V3(-0.12, 0.025, 0), V3(0, -0.055, 0.02), V3(0.12, 0.025, 0)), 14, 0.024, 8, false);
    const arcZ = 0.76 * Math.sqrt(Math.max(0.1, 1 - (0.39 / 0.94) ** 2 - (0.24 / 0.62) ** 2)) + 0.025;
    this.eyes = [];
    for (const s of [-1, 1]) {
      const e = {
        s,
        dot: makePatchMesh(M.eye, 3), spark: makePatchMesh(M.eyeSpark, 4, patchRings(0.24 * FROG_EYE_R_MAX, FROG_HEAD_R[1])),
        lid: makePatchMesh(M.lid, 5),
        blush: makePatchMesh(M.blush, 2),
        happyArc: new THREE.Mesh(happyGeo, M.mouthLine), sleepArc: new THREE.Mesh(sleepGeo, M.mouthLine),
      };
      e.happyArc.position.set(0.39 * s, 0.24, arcZ); e.happyArc.rotation.y = 0.32 * s;
      e.sleepArc.position.set(0.39 * s, 0.22, arcZ); e.sleepArc.rotation.y = 0.32 * s;
      for (const k of ['happyArc', 'sleepArc']) { e[k].renderOrder = 6; e[k].visible = false; }
      for (const k of ['dot', 'spark', 'lid', 'blush', 'happyArc', 'sleepArc']) this.head.add(e[k]);
      this.eyes.push(e);
    }

    this._buildMouthShapes();
    this._buildAccessories();
  }

  _buildMouthShapes() {
    const M = this.M; const V3 = (x, y, z) => new THREE.Vector3(x, y, z);
    const g = new THREE.Group();
    g.position.set(0, 0.14, FROG_HEAD_R[2] + 0.008);
    this.mouthGroup = g;
    this.head.add(g);
    // Closed: the ω smile
    this.smileGroup = new THREE.Group();
    for (const pts of [[V3(-0.138, 0.022, -0.014), V3(-0.072, -0.042, 0.012), V3(0, 0.005, 0.018)],
      [V3(0, 0.005, 0.018), V3(0.072, -0.042, 0.012), V3(0.138, 0.022, -0.014)]]) {
      const m = new THREE.Mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(pts), 14, 0.024, 8, false), M.mouthLine);
      m.renderOrder = 8;
      this.smileGroup.add(m);
    }
    g.add(this.smileGroup);
    // Open: the rosy bean mouth
    this.beanMouthGroup = new THREE.Group();
    this.beanMouthGroup.visible = false;
    const rim = new THREE.Mesh(new THREE.ShapeGeometry(beanShape(0.180, 0.134), 24), M.mouthRim);
    rim.position.set(0, -0.035, 0.002); rim.renderOrder = 4;
    const fill = new THREE.Mesh(new THREE.ShapeGeometry(beanShape(0.162, 0.118), 24), M.mouthBean);
    fill.position.set(0, -0.035, 0.010); fill.renderOrder = 5;
    const gloss = new THREE.Mesh(new THREE.CircleGeometry(0.095, 20), M.mouthGloss);
    gloss.scale.set(1.18, 0.58, 1); gloss.position.set(0, -0.088, 0.014); gloss.renderOrder = 5;
    const lip = new THREE.Mesh(new THREE.TubeGeometry(new THREE.QuadraticBezierCurve3(V3(-0.148, 0.036, 0.01), V3(0, 0.064, 0.026),
      V3(0.148, 0.036, 0.01)), 14, 0.016, 8, false), M.mouthRimTube);
    lip.renderOrder = 9;
    this.beanMouthGroup.add(rim, fill, gloss, lip);
    g.add(this.beanMouthGroup);
    // Sleep bubble
    this.sleepBubblePivot = new THREE.Group();
    this.sleepBubblePivot.position.set(0.11, -0.02, 0.038);
    this.sleepBubblePivot.visible = false;
    const bubbleGeo = new THREE.SphereGeometry(0.145, 22, 16);
    const bRim = new THREE.Mesh(bubbleGeo, M.sleepBubbleRim); bRim.scale.setScalar(1.13); bRim.position.set(0.105, -0.015, 0.08); bRim.renderOrder = 9;
    const bCore = new THREE.Mesh(bubbleGeo, M.sleepBubble); bCore.position.set(0.105, -0.015, 0.08); bCore.renderOrder = 10;
    const bSpark = this._sphere(M.sleepBubbleSpark, 0.035, 12, 10, 11); bSpark.scale.set(1.25, 0.72, 0.55); bSpark.position.set(0.062, 0.042, 0.195);
    this.sleepBubblePivot.add(bRim, bCore, bSpark);
    g.add(this.sleepBubblePivot);
    // The tongue's root, inside the mouth behind the upper lip
    this.mouthAnchor = new THREE.Object3D();
    this.mouthAnchor.position.set(0, -0.062, -0.006);
    g.add(this.mouthAnchor);
    // The blep: the tongue tip poking out while the hanging frog is shaken
    this.dragBlepGroup = new THREE.Group();
    this.dragBlepGroup.position.set(0.035, -0.055, 0.048);
    this.dragBlepGroup.rotation.set(0.32, 0, -0.18);
    this.dragBlepGroup.visible = false;
    const blRim = this._sphere(M.tongueRim, 0.088, 16, 12, 9); blRim.scale.set(1.12, 0.85, 0.72);
    const blCore = this._sphere(M.tongueTip, 0.075, 16, 12, 10); blCore.scale.set(1.12, 0.85, 0.72);
    const blSpark = this._sphere(M.tongueSpark, 0.022, 10, 8, 11); blSpark.position.set(-0.024, 0.018, 0.044);
    this.dragBlepGroup.add(blRim, blCore, blSpark);
    g.add(this.dragBlepGroup);
  }

  _buildAccessories() {
    const M = this.M; const V3 = (x, y, z) => new THREE.Vector3(x, y, z);
    const tube = (curve, seg, r, sides, mat, order = 0) => {
      const m = new THREE.Mesh(new THREE.TubeGeometry(curve, seg, r, sides, false), mat);
      m.renderOrder = order;
      return m;
    };
    const cyl = (r, h, sides, mat) => {
      const m = new THREE.Mesh(new THREE.CylinderGeometry(r, r, h, sides), mat);
      m.rotation.z = Math.PI / 2;
      return m;
    };
    this.headphonesGroup = new THREE.Group();
    this.headphonesGroup.visible = false;
    this.head.add(this.headphonesGroup);

    // classic
    const classic = new THREE.Group();
    const band = new THREE.CatmullRomCurve3([V3(-0.95, -0.02, -0.04), V3(-0.92, 0.44, -0.14), V3(-0.54, 0.77, -0.18),
      V3(0, 0.86, -0.18), V3(0.54, 0.77, -0.18), V3(0.92, 0.44, -0.14), V3(0.95, -0.02, -0.04)]);
    classic.add(tube(band, 32, 0.080, 10, M.hpRim), tube(band, 32, 0.066, 10, M.hpMain));
    classic.add(tube(new THREE.CatmullRomCurve3([V3(-0.44, 0.75, -0.18), V3(0, 0.815, -0.18), V3(0.44, 0.75, -0.18)]),
      18, 0.044, 8, M.hpCushion));
    const yokeGeo = new THREE.CylinderGeometry(0.024, 0.024, 0.14, 10);
    for (const s of [-1, 1]) {
      const yoke = new THREE.Mesh(yokeGeo, M.hpMetal);
      yoke.position.set(0.95 * s, 0.13, -0.06); yoke.rotation.z = -0.08 * s;
      const cup = new THREE.Group();
      cup.position.set(0.95 * s, -0.06, -0.03); cup.rotation.z = 0.08 * s;
      const pad = this._unit(M.hpCushion, 0.076, 0.198, 0.172); pad.position.set(-0.072 * s, 0, 0);
      const badge = this._unit(M.hpAccent, 0.038, 0.105, 0.105); badge.position.set(0.112 * s, 0, 0);
      cup.add(this._unit(M.hpRim, 0.155, 0.255, 0.22), this._unit(M.hpMain, 0.14, 0.238, 0.204), pad, badge);
      classic.add(yoke, cup);
    }

    // retro
    const retro = new THREE.Group();
    for (const dz of [-0.036, 0.036]) {
      const wire = new THREE.CatmullRomCurve3([V3(-0.93, -0.04, -0.04 + dz), V3(-0.90, 0.42, -0.14 + dz), V3(-0.52, 0.75, -0.18 + dz),
        V3(0, 0.84, -0.18 + dz), V3(0.52, 0.75, -0.18 + dz), V3(0.90, 0.42, -0.14 + dz), V3(0.93, -0.04, -0.04 + dz)]);
      retro.add(tube(wire, 32, 0.025, 8, M.hpRim), tube(wire, 32, 0.017, 8, M.hpMetal));
    }
    const sliderRimGeo = new THREE.BoxGeometry(0.072, 0.118, 0.128);
    const sliderGeo = new THREE.BoxGeometry(0.055, 0.10, 0.11);
    for (const s of [-1, 1]) {
      for (const [geo, mat] of [[sliderRimGeo, M.hpRim], [sliderGeo, M.hpMain]]) {
        const m = new THREE.Mesh(geo, mat);
        m.position.set(0.91 * s, 0.34, -0.12); m.rotation.z = -0.12 * s;
        retro.add(m);
      }
      const cup = new THREE.Group();
      cup.position.set(0.93 * s, -0.07, -0.03); cup.rotation.z = 0.07 * s;
      const cap = cyl(0.132, 0.034, 20, M.hpMetal); cap.position.x = 0.052 * s;
      const dot = cyl(0.048, 0.038, 16, M.hpAccent); dot.position.x = 0.058 * s;
      cup.add(cyl(0.205, 0.094, 24, M.hpRim), cyl(0.19, 0.082, 24, M.hpMain), cap, dot);
      retro.add(cup);
    }

    // round glasses
    const glasses = new THREE.Group();
    const LR = 0.232;
    const frameRimGeo = new THREE.TorusGeometry(LR, 0.022, 10, 36);
    const frameGeo = new THREE.TorusGeometry(LR, 0.017, 12, 40);
    const lensGeo = new THREE.CircleGeometry(0.2204, 32);
    const gleamAGeo = new THREE.PlaneGeometry(0.036, 0.155);
    const gleamBGeo = new THREE.PlaneGeometry(0.016, 0.125);
    for (const s of [-1, 1]) {
      const lens = new THREE.Group();
      lens.position.set(0.39 * s, 0.245, 0.708);
      lens.rotation.set(0.03, -0.24 * s, 0);
      const fr = new THREE.Mesh(frameRimGeo, M.hpRim); fr.renderOrder = 7;
      const fm = new THREE.Mesh(frameGeo, M.hpMain); fm.renderOrder = 8;
      const disc = new THREE.Mesh(lensGeo, M.lens); disc.renderOrder = 7;
      const ga = new THREE.Mesh(gleamAGeo, M.gleam); ga.position.set(-0.072, 0.062, 0.008); ga.rotation.z = -0.60; ga.renderOrder = 8;
      const gb = new THREE.Mesh(gleamBGeo, M.gleam); gb.position.set(-0.032, 0.040, 0.008); gb.rotation.z = -0.60; gb.renderOrder = 8;
      const rivet = this._unit(M.hpAccent, 0.022, 0.022, 0.018, [36, 26], 9); rivet.position.set(0.24 * s, 0.024, 0.012);
      lens.add(fr, fm, disc, ga, gb, rivet);
      glasses.add(lens);
      const temple = new THREE.CatmullRomCurve3([V3(0.61 * s, 0.245, 0.64), V3(0.85 * s, 0.21, 0.36), V3(0.88 * s, 0.18, 0.04), V3(0.82 * s, 0.16, -0.20)]);
      glasses.add(tube(temple, 16, 0.018, 8, M.hpRim, 6), tube(temple, 16, 0.013, 8, M.hpMain, 7));
    }
    const bridge = new THREE.QuadraticBezierCurve3(V3(-0.168, 0.26, 0.772), V3(0, 0.292, 0.798), V3(0.168, 0.26, 0.772));
    glasses.add(tube(bridge, 12, 0.0195, 8, M.hpRim, 7), tube(bridge, 12, 0.0145, 8, M.hpMain, 8));

    this.headphoneModels = { classic, retro, glasses };
    for (const m of Object.values(this.headphoneModels)) { m.visible = false; this.headphonesGroup.add(m); }
    classic.visible = true;
  }

  _buildForelimbs3D() {
    const M = this.M;
    this.vPaws = {};
    for (const side of SIDES) {
      const seg = tubeSegments(FROG_LEG_SEG, this.pxPerUnit);
      const rim = makeSausageMesh(M.line, 1, seg);
      const core = makeSausageMesh(M.skin, 2, seg);
      const root = this._unit(M.skin, 1, 1, 1, sphereSegments(0.96 * frogArmRadius(0), [28, 20], this.pxPerUnit), 2);
      const rootRim = this._unit(M.line, 1, 1, 1, [28, 20], 1);
      rootRim.visible = false;
      const foot = new THREE.Group();
      foot.scale.setScalar(0.84);
      const palmRim = this._unit(M.line, 0.190, 0.112, 0.208, [36, 26], 2); palmRim.position.set(0, -0.006, 0.008);
      foot.add(palmRim, this._unit(M.skin, 0.172, 0.10, 0.19, [36, 26], 3));
      for (const [tx, tz] of [[-0.10, 0.145], [0, 0.185], [0.10, 0.145]]) {
        const tr = this._unit(M.line, 0.064, 0.060, 0.076, [36, 26], 2); tr.position.set(tx, -0.006, tz);
        const to = this._unit(M.skin, 0.052, 0.048, 0.064, [36, 26], 3); to.position.set(tx, -0.004, tz);
        foot.add(tr, to);
      }
      this.scene.add(rim, core, root, rootRim, foot);
      this.vPaws[side] = {
        side, rim, core, root, rootRim, foot, pos: this.REST[side].clone(), from: this.REST[side].clone(),
        restBlend: 1, lastStrikeSeq: 0,
      };
    }
    this.limbCurve = new THREE.QuadraticBezierCurve3(new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3());
    this._limbFar = 0;
    this._armCore = frogArmRadius;
    this._armRim = (t) => frogArmRimRadius(t, this._limbFar);
  }

  _buildTongue3D() {
    const M = this.M;
    this.tongueRimMesh = makeSausageMesh(M.tongueRim, 6, FROG_TUBE_SEG);
    this.tongueCoreMesh = makeSausageMesh(M.tongue, 7, FROG_TUBE_SEG);
    this.tongueTipGroup = new THREE.Group();
    const spark = this._sphere(M.tongueSpark, 0.026, 24, 18, 8);
    spark.scale.set(1.25, 0.72, 0.95); spark.position.set(-0.036, 0.068, 0.048);
    this.tongueTipGroup.add(this._sphere(M.tongueRim, 0.115, 24, 18, 6), this._sphere(M.tongueTip, 0.102, 24, 18, 7), spark);
    for (const o of [this.tongueRimMesh, this.tongueCoreMesh, this.tongueTipGroup]) { o.visible = false; this.scene.add(o); }
    this.tongueCurve = new THREE.QuadraticBezierCurve3(new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3());
    this._tongueK = 1;
    this._tongueCoreR = (t) => tongueCoreRadius(t, this._tongueK);
    this._tongueRimR = (t) => tongueRimRadius(t, this._tongueK);
    const start = () => new THREE.Vector3(0, 1.8, 0.8);
    this.vTongue = { tipPos: start(), from: start(), retractFrom: start(), lastStrikeSeq: 0, active: false, wasRetracting: false };
  }

  _buildFirefly3D() {
    const M = this.M;
    const g = new THREE.Group();
    g.visible = false;
    // The click target: rays hit it, the frame never draws it.
    this.fireflyHitMesh = this._sphere(M.fireflyHit, 0.32, 20, 14);
    this.fireflyHitMesh.visible = false;
    const body = this._sphere(M.fireflyBody, 0.068, 20, 14, 8);
    body.scale.set(0.88, 0.80, 1.15); body.position.set(0, 0.008, 0.03);
    this.fireflyLantern = this._sphere(M.fireflyGlow, 0.068, 20, 14, 9);
    this.fireflyLantern.scale.set(0.94, 0.90, 1.12); this.fireflyLantern.position.set(0, -0.012, -0.055);
    this.fireflyAura = this._sphere(M.fireflyAura, 0.165, 20, 14, 7);
    this.fireflyAuraOuter = this._sphere(M.fireflyAuraOuter, 0.255, 20, 14, 6);
    this.fireflyAura.position.copy(this.fireflyLantern.position);
    this.fireflyAuraOuter.position.copy(this.fireflyLantern.position);
    g.add(this.fireflyHitMesh, body, this.fireflyLantern, this.fireflyAura, this.fireflyAuraOuter);
    this.fireflyWings = [];
    for (const s of [-1, 1]) {
      const pivot = new THREE.Group();
      pivot.position.set(0.032 * s, 0.048, 0.012);
      const wing = this._sphere(M.fireflyWing, 0.066, 20, 14, 9);
      wing.scale.set(1.25, 0.14, 0.56); wing.position.set(0.058 * s, 0.006, -0.008);
      pivot.add(wing);
      pivot.userData.s = s;
      g.add(pivot);
      this.fireflyWings.push(pivot);
    }
    this.fireflyGroup = g;
    this.scene.add(g);
    this.fireflyTrailMeshes = [];
    this._trailMats = [];
    for (let i = 0; i < 3; i++) {
      const mat = new THREE.MeshBasicMaterial({ color: '#ffe88a', transparent: true, opacity: 0.65 - 0.18 * i, depthWrite: false });
      this._trailMats.push(mat);
      const m = this._sphere(mat, 0.026 - 0.005 * i, 10, 8, 7);
      m.visible = false;
      this.scene.add(m);
      this.fireflyTrailMeshes.push(m);
    }
  }

  // ---- shaping operations -------------------------------------------------

  _registerBellyDeformMesh(mesh) {
    const g = mesh.geometry;
    const pos = g.attributes.position; const uv = g.attributes.uv;
    const n = pos.count;
    const w = new Float32Array(n * 4);
    for (let i = 0; i < n; i++) {
      const b = bellyWeights(uv.getX(i), uv.getY(i));
      w[i * 4] = b.front; w[i * 4 + 1] = b.side; w[i * 4 + 2] = b.dirX; w[i * 4 + 3] = b.dirZ;
    }
    this._bellyTarget = { attr: pos, count: n, rest: new Float32Array(pos.array), w };
  }

  _deformBelly(front, side) {
    const L = this._bellyLast;
    if (Math.abs(front - L.front) < 0.0006 && Math.abs(side - L.side) < 0.0006) return;
    L.front = front; L.side = side;
    const t = this._bellyTarget;
    deformBellyPositions(t.rest, t.attr.array, t.w, front, side);
    t.attr.needsUpdate = true;
  }

  _getBellyRestPos(side, out, hop = 0) {
    const L = this._live;
    L.bellyFront = this.bellyFront; L.bellySide = this.bellySide; L.sx = this._liveSx; L.fwd = this._liveFwd;
    L.scaleX = this._liveScaleX; L.scaleY = this._liveScaleY; L.scaleZ = this._liveScaleZ;
    L.bounceY = this._liveBounceY; L.frogZ = this._liveFrogZ; L.hop = hop;
    return frogBellyRestPos(side, L, out);
  }

  _deformHeadPinch(amount, swayX = 0) {
    amount = clamp(amount, 0, 1.15); const sway = clamp(swayX, -1, 1);
    if (Math.abs(amount - this._pinchAmount) < 0.002 && Math.abs(sway - this._pinchSway) < 0.004) return;
    this._pinchAmount = amount; this._pinchSway = sway;
    const attr = this.headMesh.geometry.attributes.position; const a = attr.array; const rest = this._headRest;
    if (amount < 0.002) a.set(rest);
    else for (let i = 0; i < rest.length; i += 3) headPinchVertex(rest[i], rest[i + 1], rest[i + 2], amount, sway, a, i);
    attr.needsUpdate = true;
  }

  _drawLimb(vp, shoulder) {
    const s = SIGN[vp.side]; const rb = vp.restBlend;
    vp.foot.position.copy(vp.pos);
    vp.foot.rotation.set(0.36 * rb, -0.44 * s * rb, 0.20 * s * rb);
    const c = this.limbCurve;
    const E = c.v2.set(vp.pos.x, vp.pos.y + mix(0.032, 0.024, rb), vp.pos.z - mix(0.068, 0.042, rb));
    const S = c.v0.copy(shoulder);
    const dx = E.x - S.x; const dz = E.z - S.z; const drop = S.y - E.y;
    const far = Math.sqrt(dx * dx + dz * dz);
    c.v1.set(S.x + 0.46 * dx + s * (0.055 + 0.03 * far), mix(S.y, E.y, 0.48) + 0.035 + 0.08 * Math.max(0, drop),
      mix(S.z, E.z, 0.5) + 0.075 + 0.05 * rb);
    this._limbFar = far;
    this._shapeSausage(vp.core, c, this._armCore, this._refX, 1, true);
    this._shapeSausage(vp.rim, c, this._armRim, this._refX, 1, true);
    vp.root.position.copy(S);
    vp.root.scale.setScalar(0.96 * frogArmRadius(0));
    vp.rootRim.position.copy(S);
  }

  _drawTongue(origin, tip, arch, squash, wave = 0) {
    const d = origin.distanceTo(tip);
    const shown = d >= TONGUE_HIDE_DIST;
    this.tongueRimMesh.visible = shown; this.tongueCoreMesh.visible = shown; this.tongueTipGroup.visible = shown;
    if (!shown) return;
    const c = this.tongueCurve;
    c.v0.copy(origin); c.v2.copy(tip);
    c.v1.set(mix(origin.x, tip.x, 0.48) + wave, mix(origin.y, tip.y, 0.36) + arch, mix(origin.z, tip.z, 0.52) + 0.14);
    this._tongueK = tongueThinning(d);
    this._shapeSausage(this.tongueCoreMesh, c, this._tongueCoreR, this._refUp, 0.70, true);
    this._shapeSausage(this.tongueRimMesh, c, this._tongueRimR, this._refUp, 0.72, true);
    const sc = tongueTipScale(squash, this._tipScale);
    this.tongueTipGroup.position.copy(tip);
    this.tongueTipGroup.scale.set(sc.x, sc.y, sc.z);
  }

  _hideTongue() {
    this.tongueRimMesh.visible = false; this.tongueCoreMesh.visible = false; this.tongueTipGroup.visible = false;
  }

  _resolveTarget3D(target, side) {
    const key = target && target.code ? this._getKeyObj(target.code) : null;
    return frogResolveTarget(target, side, key, this.DESK_DIR);
  }

  _computeCroakEnvelope(now) {
    const sm = this.sm;
    return croakEnvelope(sm.act, sm.croakStartAt ?? -1e9, now, this.reduceMotion);
  }

  // ---- frame loop ---------------------------------------------------------

  // The frame's view of the machine and the firefly's flight (the lift, which
  // the desk follows, is the base's drag spring).
  _stepPetBlends(now, dt, flags) {
    const sm = this.sm;
    const ff = sm.firefly || null;
    const ffPhase = ff ? ff.phase : 'idle';
    const v = this._fv || (this._fv = {});
    v.catching = !!flags.isBreak && !flags.asleep;
    v.chewing = v.catching && ffPhase === 'chew';
    v.tracking = v.catching && (ffPhase === 'orbit' || ffPhase === 'shoot');
    v.tongueMode = (sm.tongue && sm.tongue.mode) || 'rest';
    v.tongueActive = v.tongueMode !== 'rest';
    v.croaking = sm.act === 'croak';
    v.ffPhase = ffPhase;

    this._stepFireflyFlight(now, v, ff);
    v.db = this.db;
  }

  _stepPet(now, dt, flags) {
    const v = this._fv; const ff = this.sm.firefly || null;
    this._stepBreath(now, dt, flags, v);
    this._stepPose(now, dt, flags, v);
    this._stepHead(now, dt, flags, v);
    this._stepFireflyMeshes(now, v, ff);
    this._stepEyes(now, dt, flags, v);
    this._stepHands(now, dt, flags, v);
    this.frog.updateMatrixWorld(true);
    this._stepTongueMouth(now, dt, flags, v, ff);
  }

  _isCalm(now, flags) {
    const sm = this.sm;
    return frogMayHalveRate({
      calm: flags.calm, isDragging: this.isDragging, dragBlend: this.dragBlend, dragSwing: this.dragSwing,
      dragBounce: this.dragBounce, tongueActive: !!(sm.tongue && sm.tongue.mode !== 'rest'), act: sm.act, now,
      lastInput: sm.lastInput ?? -1e9, chips: this.chips.length, particles: this.particles.length, bursts: this.bursts.length,
    });
  }

  // Stage size from the host's box; never below 160 x 120, never dropped.
  _stageSize() {
    const r = this.host.getBoundingClientRect();
    this._stageLeft = r.left || 0; this._stageTop = r.top || 0;
    return [Math.max(160, Math.round(r.width || 0)), Math.max(120, Math.round(r.height || 0))];
  }

  // The keyboard only dips when struck: no shake, no slide during a rest.
  _deskJolt(now) {
    const j = this._jolt;
    j.y = -(0.03 * Math.exp(-(now - (this.sm.joltAt ?? -1e9)) / 55));
    return j;
  }

  // Keys travel toward pressed or up and their glow fades: slowly while held.
  _stepKey(k, pressed, dt) {
    if (dt !== this._keyDt) { this._keyDt = dt; this._keyEase = 1 - Math.exp(-32 * dt); }
    this.keyCaps.setY(k, k.y + ((pressed || k.down ? 0.105 : 0.145) - k.y) * this._keyEase);
    if (k.glow > 0) k.glow = Math.max(0, k.glow - (pressed ? 0.4 : 4.2) * dt);
    this._showGlow(k);
  }

  _stepBreath(now, dt, f, v) {
    const sm = this.sm; const rm = this.reduceMotion; const ff = sm.firefly;
    this.phase += dt * (f.asleep ? 1.65 : 2.55);
    this.sleepBlend = approach(this.sleepBlend, f.asleep ? 1 : 0, dt, 6.5);
    this.petSquash = approach(this.petSquash, sm.pet ? 1 : (f.happy ? 0.35 : 0), dt, 12);
    this.happyBlend = approach(this.happyBlend, (f.happy || v.chewing) ? 1 : 0, dt, 11);
    v.chewP = v.chewing ? clamp((now - ff.phaseStartAt) / FROG_TIMING.FIREFLY_CHEW_MS, 0, 1) : 0;
    v.chew = chewAmount(v.chewP, v.chewing, rm);
    v.breath = rm ? 0 : Math.sin(this.phase);
    v.breath01 = rm ? 0 : 0.5 + 0.5 * v.breath;
    v.sleepBreath01 = rm ? 0.5 : v.breath01 ** 1.12;
    v.c = this._computeCroakEnvelope(now);
    v.wake = wakeBounce(now, sm.bounceAt ?? -1e9);
    v.thump = sm.thump || 0;
    v.rebound = petRebound(now, sm.petReleaseAt ?? -1e9, rm);
    const tg = sm.tongue || {};
    v.tuck = tongueTuck({ tongueMode: v.tongueMode, catching: v.catching, fireflyPhase: v.ffPhase, now, landedAt: tg.landedAt ?? -1e9 });
    const g = bellyPuffGoals({
      asleep: f.asleep, sleepBreath01: v.sleepBreath01, breath01: v.breath01, chewing: v.chewing, chew: v.chew, c: v.c,
      rebound: v.rebound, tuck: v.tuck, db: v.db, dragStretch: this.dragStretch, petSquash: this.petSquash,
    });
    this.bellyFront = approach(this.bellyFront, g.front, dt, 14);
    this.bellySide = approach(this.bellySide, g.side, dt, 14);
    this._deformBelly(this.bellyFront, this.bellySide);
    this.cheekPuff = approach(this.cheekPuff, cheekPuffGoal(v.c, v.chew, v.db, this.dragShakeIntensity), dt, 14);
  }

  _stepPose(now, dt, f, v) {
    const sm = this.sm; const rm = this.reduceMotion; const db = v.db;
    // Lean: sideways toward the reaching hands or the tongue, forward toward
    // the farthest key in play.
    let reach = 0;
    for (const side of SIDES) {
      const p = this.vPaws[side].pos;
      if (p.z > 0.86) reach += p.x - this.REST[side].x;
    }
    const vt = this.vTongue;
    if (v.tongueActive && vt.active) reach += 0.55 * vt.tipPos.x;
    let far = 0;
    for (const side of SIDES) {
      const pw = sm.paws && sm.paws[side];
      if (pw && (pw.held || now - (pw.tapAt ?? -1e9) < 260)) far = Math.max(far, this._resolveTarget3D(pw.target, side).z);
    }
    if (v.tongueActive && sm.tongue.target) far = Math.max(far, this._resolveTarget3D(sm.tongue.target, sm.tongue.sideHint).z);
    if (far !== 0) this.fwdGoal = frogLeanForKey(far);
    this.fwd = approach(this.fwd, frogForwardGoal({
      asleep: f.asleep, tracking: v.tracking, mousing: f.mousing, hover: f.hover, tongueActive: v.tongueActive, fwdGoal: this.fwdGoal,
    }), dt, 7);
    this.sx = approach(this.sx, frogSideGoal({
      asleep: f.asleep, tracking: v.tracking, fireflyX: this.fireflyPos.x, reach, d: this.DESK_DIR, mouseLean: this.mouseLean,
    }), dt, 9);
    v.sxE = this.sx + 0.012 * v.thump * (sm.thumpSide || 0);

    // Scale and the hanging pendulum
    const sc = frogBodyScale({
      asleep: f.asleep, breath: v.breath, c: v.c, dragStretch: this.dragStretch, db, sleepBlend: this.sleepBlend,
      petSquash: this.petSquash, thump: v.thump, wake: v.wake, rebound: v.rebound, dragBounce: this.dragBounce,
    });
    const hang = frogHang({
      scaleY: sc.y, dragSwing: this.dragSwing, db, dragOffsetX: this.dragOffsetX, dragOffsetY: this.dragOffsetY,
      dragBounce: this.dragBounce, reduceMotion: rm, now,
    });
    v.roll = hang.roll;
    const fr = this.frog;
    fr.scale.set(sc.x, sc.y, sc.z);
    fr.position.set(hang.x, 0.08 * v.wake + hang.y, 0.08 + 0.04 * this.sleepBlend + 0.30 * db);
    fr.rotation.set(clamp(-0.04 * this.dragVy, -0.14, 0.14) * db, -0.22 * this.dragSwing * db, hang.roll);
    this._liveScaleX = sc.x; this._liveScaleY = sc.y; this._liveScaleZ = sc.z;
    this._liveFrogZ = fr.position.z; this._liveBounceY = fr.position.y; this._liveSx = v.sxE; this._liveFwd = this.fwd;

    // Torso shear; the head rides it without shearing
    const a = v.sxE * (1 - db); const b = this.fwd * (1 - db); const k = 1 - 0.35 * this.fwd * this.fwd * (1 - db);
    this.upper.matrix.set(1, a, 0, 0, 0, k, 0, 0, 0, b, 1, 0, 0, 0, 0, 1);
    this.upper.matrixWorldNeedsUpdate = true;
    const hy = 1.84 + 0.018 * v.breath + 0.06 * v.wake - 0.02 * v.thump + 0.03 * db;
    this.head.position.set(0, hy, -0.02 - 0.42 * this.fwd * (1 - db));
    this.headFix.matrix.set(1, -a, 0, a * hy, 0, 1, 0, 0, 0, -b, 1, b * hy, 0, 0, 0, 1);
    this.headFix.matrixWorldNeedsUpdate = true;

    // Head pinch, eye bumps, head scale
    this._deformHeadPinch(db * (1 + 0.35 * Math.max(0, this.dragStretch)), 1.2 * this.dragSwing);
    for (let i = 0; i < 2; i++) {
      const g = this.eyeBumps[i]; const s = i === 0 ? -1 : 1;
      g.position.set(s * mix(0.40, 0.355, db), mix(0.37, 0.385, db), 0.08);
      g.rotation.z = -0.12 * s * db;
    }
    const cp = this.cheekPuff;
    this.head.scale.set(1 + 0.072 * cp, 1 + 0.022 * cp, 1 + 0.042 * cp);

    // Hind feet
    const sb = this.sleepBlend;
    this.hindFeet.forEach((g, i) => {
      const s = i === 0 ? -1 : 1;
      const ph = 0.024 * now + i * Math.PI;
      const kicking = db > 0.05 && !rm;
      const ky = kicking ? 0.11 * db * Math.sin(ph) : 0;
      const kr = kicking ? 0.44 * db * Math.cos(ph) : 0;
      g.position.set(s * mix(mix(0.50, 0.53, sb), 0.46, db), mix(mix(0.11, 0.105, sb), -0.05, db) + ky, mix(mix(0.36, 0.34, sb), 0.30, db));
      g.rotation.x = 0.56 * db + kr;
      g.rotation.z = 0.12 * s * db;
      g.scale.setScalar(mix(1, 0.96, sb));
    });
  }

  _headWorld(out) {
    this.head.updateWorldMatrix(true, false);
    return out.setFromMatrixPosition(this.head.matrixWorld);
  }

  _stepHead(now, dt, f, v) {
    const sm = this.sm; const db = v.db;
    let gaze = this._gazeInvalid;
    const pc = sm.pointerClient;
    if (pc) {
      const hp = this._headWorld(this._v1).project(this.camera);
      const rect = { left: this._stageLeft, top: this._stageTop, width: this._stageW, height: this._stageH };
      const g = computeVirtualDepthGaze(pc, rect, hp.x, hp.y);
      if (g && g.valid) gaze = g;
    }
    v.gaze = gaze;
    v.fx = this.fireflyPos.x; v.fy = this.fireflyPos.y;
    const tgt = v.tongueActive && sm.tongue.target ? this._resolveTarget3D(sm.tongue.target, sm.tongue.sideHint) : null;
    const ht = frogHeadTargets({
      flags: f, gaze, breath: v.breath, phase: this.phase, reduceMotion: this.reduceMotion, tracking: v.tracking,
      fx: v.fx, fy: v.fy, chewing: v.chewing, chew: v.chew, chewP: v.chewP, pet: sm.pet, petSide: sm.petSide, now,
      tongueActive: v.tongueActive, tongueTargetX: tgt ? tgt.x : null, croaking: v.croaking, c: v.c, d: this.DESK_DIR,
      lastSide: sm.lastSide, act: sm.act,
    });
    this.turn = approach(this.turn, ht.turn, dt, 7);
    this.nod = approach(this.nod, ht.nod, dt, 6);
    this.tilt = approach(this.tilt, ht.tilt, dt, 5);
    const shake = wakeShake(now, sm.wokeAt);
    this.head.rotation.set(mix(this.nod + 0.05 * v.thump, -0.05, db), this.turn * (1 - 0.7 * db) + shake,
      this.tilt * (1 - db) - 0.72 * v.roll);

    // Throat sac
    const p = Math.max(0, this.cheekPuff);
    this.vocalSac.visible = p > 0.06;
    if (this.vocalSac.visible) {
      this.vocalSac.scale.set(0.34 + 0.26 * p, 0.16 + 0.22 * p, 0.18 + 0.28 * p);
      this.vocalSac.position.set(0, -0.45 - 0.06 * p, 0.42 + 0.18 * p);
    }

    // Accessory (in focus: as the machine's mode is now, after its tick)
    this.headphonesGroup.visible = headwearWorn(this.config.headphoneMode, f.asleep, sm.mode === 'focus' && !f.asleep);
  }

  _stepEyes(now, dt, f, v) {
    const sm = this.sm; const db = v.db;
    const lt = frogLidTarget({
      db, now, blinkUntil: sm.blinkUntil || 0, shake: this.dragShakeIntensity, asleep: f.asleep, happy: f.happy, chewing: v.chewing,
    });
    this.lid += (lt - this.lid) * (1 - Math.exp(-(lt > this.lid ? 34 : 16) * this.logicDt));
    const et = frogEyeTargets({
      flags: f, gaze: v.gaze, chewing: v.chewing, db, dragSwing: this.dragSwing, tracking: v.tracking, fx: v.fx, fy: v.fy,
      d: this.DESK_DIR, lastSide: sm.lastSide, act: sm.act,
    });
    this.gazeX = approach(this.gazeX, et.x, dt, 9);
    this.gazeY = approach(this.gazeY, et.y, dt, 9);
    const er = FROG_EYE_R * (v.tongueActive || v.tracking ? 1.08 : 1) * (1 + 0.10 * db);
    const shX = clamp(0.068 * this.gazeX, -0.075, 0.075); const shY = clamp(-0.056 * this.gazeY, -0.062, 0.062);
    const happyArcs = (f.happy || v.chewing) && this.lid > 0.48;
    const sleepArcs = !happyArcs && f.asleep && this.lid > 0.48;
    const dots = !happyArcs && !sleepArcs;
    const cp = this.cheekPuff;
    this.M.blush.color.copy(this._blushC).lerp(this._blushPetC, clamp(Math.max(this.happyBlend, 0.45 * cp), 0, 1));
    const m = 1 + 0.24 * this.happyBlend + 0.16 * cp;
    for (const e of this.eyes) {
      const s = e.s;
      const cx = s * 0.39 + shX; const cy = 0.24 + shY;
      e.happyArc.visible = happyArcs; e.sleepArc.visible = sleepArcs;
      e.dot.visible = dots;
      e.spark.visible = dots && this.lid < 0.35;
      e.lid.visible = dots && this.lid > 0.06;
      if (dots) this._fillPatch(e.dot, cx, cy, 0.96 * er, 1.08 * er, 0, 0.012);
      if (e.spark.visible) this._fillPatch(e.spark, cx - 0.28 * er, cy + 0.30 * er, 0.24 * er, 0.24 * er, 0, 0.018);
      if (e.lid.visible) {
        const h = 1.2 * er * this.lid;
        this._fillPatch(e.lid, cx, cy + 1.1 * er - h, 1.12 * er, Math.max(0.01, h), 0, 0.022);
      }
      this._fillPatch(e.blush, s * (0.55 + 0.035 * cp), -0.02, 0.135 * m, 0.078 * m, -0.14 * s, 0.008);
    }
  }

  _stepHands(now, dt, f, v) {
    const sm = this.sm; const rm = this.reduceMotion; const db = v.db;
    const fr = this.frog; const roll = fr.rotation.z;
    const cr = Math.cos(roll); const sr = Math.sin(roll);
    const G = this._v2; const shoulder = this._v3;
    for (const side of SIDES) {
      const s = SIGN[side];
      const vp = this.vPaws[side];
      const rec = this._pawRecord(side, vp, now);
      const kase = frogHandCase({
        db, since: rec.since, held: rec.pw.held, asleep: f.asleep, isBreak: f.isBreak, isMousePaw: sm.mousePaw === side,
        mouseOn: f.mouseOn,
      });
      const pos = vp.pos;
      const goTo = (k) => { const e = 1 - Math.exp(-k * dt); pos.x += (G.x - pos.x) * e; pos.y += (G.y - pos.y) * e; pos.z += (G.z - pos.z) * e; };
      let resting = false;
      // Strike, held, dwell and mouse: the base's moves on the paw record.
      if (!this._movePaw(vp, kase, rec, dt)) switch (kase) {
        case 'hang': {
          const a = 0.028 * now + (side === 'R' ? Math.PI : 0);
          const ca = rm ? 0 : Math.cos(a); const sa = rm ? 0 : Math.sin(a);
          const lx = (0.66 * s + 0.08 * ca) * fr.scale.x; const ly = (1.16 + 0.17 * sa) * fr.scale.y; const lz = (0.76 + 0.12 * ca) * fr.scale.z;
          G.set(fr.position.x + lx * cr - ly * sr, fr.position.y + lx * sr + ly * cr, fr.position.z + lz);
          goTo(24); break;
        }
        default: {
          resting = true;
          this._getBellyRestPos(side, G, kase === 'bob' ? 0.055 * v.chew : 0);
          if (vp.restBlend > 0.95) pos.copy(G); else goTo(20);
        }
      }
      vp.restBlend = approach(vp.restBlend, resting ? 1 : 0, dt, 18);
      const C = this._shoulderC;
      C.bellyFront = this.bellyFront; C.bellySide = this.bellySide; C.db = db; C.sx = v.sxE; C.fwd = this.fwd;
      C.scaleX = fr.scale.x; C.scaleY = fr.scale.y; C.scaleZ = fr.scale.z;
      const L = frogShoulderLocal(side, C, this._sh);
      shoulder.set(fr.position.x + L.x * cr - L.y * sr, fr.position.y + L.x * sr + L.y * cr, fr.position.z + L.z);
      this._drawLimb(vp, shoulder);
    }
  }

  // ---- tongue, mouth, firefly ---------------------------------------------

  _stepFireflyFlight(now, v, ff) {
    const sm = this.sm;
    if (v.catching && typeof sm.consumeFireflyBurst === 'function' && sm.consumeFireflyBurst()) {
      this._spawnFireflyBurst(this.fireflyCatchPos, now);
    }
    if (v.catching && ff && ff.phase === 'orbit') {
      fireflyOrbitPoint(now - ff.phaseStartAt, ff.orbitSeed || 0, this.reduceMotion, this.fireflyPos);
      this.fireflyCatchPos.copy(this.fireflyPos);
      if (!this.reduceMotion) pushTrailPoint(this.fireflyTrail, this.fireflyPos);
    } else if (!v.catching || v.ffPhase === 'chew' || v.ffPhase === 'respawn') {
      this.fireflyTrail.n = 0;
    }
  }

  _stepFireflyMeshes(now, v, ff) {
    const rm = this.reduceMotion;
    const shown = v.catching && (v.ffPhase === 'orbit' || v.ffPhase === 'shoot' || v.ffPhase === 'reel');
    const g = this.fireflyGroup;
    g.visible = shown;
    if (shown) {
      const gl = fireflyGlow(now, rm);
      this.fireflyAura.scale.setScalar(gl.innerScale); this.M.fireflyAura.opacity = gl.innerOpacity;
      this.fireflyAuraOuter.scale.setScalar(gl.outerScale); this.M.fireflyAuraOuter.opacity = gl.outerOpacity;
      for (const w of this.fireflyWings) w.rotation.z = w.userData.s * (0.28 + gl.flap);
      if (v.ffPhase === 'orbit') {
        g.position.copy(this.fireflyPos);
        g.scale.setScalar(Math.max(0.01, smooth(0, 260, now - ff.phaseStartAt)));
      } else if (v.ffPhase === 'shoot') {
        g.position.copy(this.fireflyCatchPos);
        g.scale.setScalar(1);
      }
      if (v.ffPhase !== 'reel') g.rotation.y = 0.45 * Math.sin(now / 420);
    }
    const motes = v.catching && v.ffPhase === 'orbit' && !rm;
    this.fireflyTrailMeshes.forEach((m, i) => {
      const p = motes ? trailMotePoint(this.fireflyTrail, i) : null;
      m.visible = !!p;
      if (p) m.position.set(p.x, p.y, p.z);
    });
  }

  _stepTongueMouth(now, dt, f, v, ff) {
    const sm = this.sm; const tg = sm.tongue; const vt = this.vTongue; const db = v.db;
    const M = this.mouthAnchor.getWorldPosition(this._mouthPt);
    let w = 0;
    if (tg && v.tongueActive && !f.asleep && !v.catching) {
      w = 1;
      const t = frogResolveTarget(tg.target, tg.sideHint, tg.target && tg.target.code ? this._getKeyObj(tg.target.code) : null, this.DESK_DIR);
      const T = this._tgt.set(t.x, KEY_TOP + 0.045, t.z);
      if (tg.strikeSeq !== vt.lastStrikeSeq) {
        vt.from.copy(vt.active ? vt.tipPos : M);
        vt.lastStrikeSeq = tg.strikeSeq;
        vt.wasRetracting = false;
      }
      let dp;
      if (v.tongueMode === 'shoot') {
        const u = clamp((now - tg.tapAt) / FROG_TIMING.TONGUE_SHOOT_MS, 0, 1);
        tongueShotTip(vt.from, T, u, vt.tipPos);
        dp = tongueDrawParams('shoot', u);
      } else if (v.tongueMode === 'dwell') {
        vt.tipPos.lerp(T, 1 - Math.exp(-36 * dt));
        vt.wasRetracting = false;
        dp = tongueDrawParams('dwell', 0);
      } else {
        if (!vt.wasRetracting) { vt.retractFrom.copy(vt.tipPos); vt.wasRetracting = true; }
        const u = clamp((now - tg.retractStartAt) / FROG_TIMING.TONGUE_RETRACT_MS, 0, 1);
        tongueReelTip(vt.retractFrom, M, u, vt.tipPos);
        dp = tongueDrawParams('retract', u);
        w = dp.open;
      }
      vt.active = dp.out;
      this._drawTongue(M, vt.tipPos, dp.arch, dp.squash, dp.wave);
    } else if (v.catching && ff && (ff.phase === 'shoot' || ff.phase === 'reel')) {
      const Q = this.fireflyCatchPos;
      let dp;
      if (ff.phase === 'shoot') {
        const u = clamp((now - ff.phaseStartAt) / FROG_TIMING.FIREFLY_SHOOT_MS, 0, 1);
        tongueShotTip(M, Q, u, vt.tipPos, 1.03, 0);
        dp = tongueDrawParams('ffShoot', u);
      } else {
        const u = clamp((now - ff.phaseStartAt) / FROG_TIMING.FIREFLY_REEL_MS, 0, 1);
        tongueReelTip(Q, M, u, vt.tipPos);
        dp = tongueDrawParams('ffReel', u);
        this.fireflyGroup.position.copy(vt.tipPos);
        this.fireflyGroup.scale.setScalar(Math.max(0.15, 1 - 0.72 * u));
      }
      w = dp.open;
      vt.active = dp.out;
      this._drawTongue(M, vt.tipPos, dp.arch, dp.squash, dp.wave);
    } else {
      vt.active = false;
      vt.wasRetracting = false;
      this._hideTongue();
    }

    // Mouth: the blep while the hanging frog is shaken, then open or closed
    const b = db > 0.35 ? this.dragShakeIntensity : 0;
    if (b > 0.18) w = Math.max(w, 0.45 * b);
    this.mouthOpen = approach(this.mouthOpen, w, dt, 28);
    const blep = this.dragBlepGroup;
    blep.visible = b > 0.12 && !vt.active && !f.asleep;
    if (blep.visible) {
      blep.scale.setScalar(0.55 + 0.58 * b);
      blep.rotation.z = -0.18 + (this.reduceMotion ? 0 : 0.18 * Math.sin(0.028 * now));
    }
    const ms = mouthShape(this.mouthOpen, this.cheekPuff, db);
    this.beanMouthGroup.visible = ms.open;
    this.smileGroup.visible = !ms.open;
    (ms.open ? this.beanMouthGroup : this.smileGroup).scale.set(ms.x, ms.y, 1);

    // Sleep bubble
    const bub = this.sleepBubblePivot;
    bub.visible = this.sleepBlend > 0.08 && !ms.open;
    if (bub.visible) {
      const exhale = this.reduceMotion ? 0.65 : 1 - v.sleepBreath01;
      bub.scale.setScalar(Math.max(0.01, this.sleepBlend * (0.36 + 0.84 * exhale)));
      bub.rotation.z = this.reduceMotion ? 0 : 0.08 * Math.sin(now / 650);
    }
  }

  // ---- landings, chips, particles, bursts ---------------------------------

  _onLand(ev, now) {
    const k = this._getKeyObj(ev.code);
    if (!k) return;
    k.down = !!ev.stillHeld;
    k.glow = 1;
    if (!this.config.privacyMode && this.config.showKeyChips !== false) {
      // The chip stacks over the chips of its key not yet fading; the oldest
      // go beyond FROG_CHIP_MAX.
      let n = 0;
      for (const c of this.chips) if (c.k === k && !c.gone) n++;
      const label = ev.label == null || ev.label === '' ? k.label : ev.label;
      this._newChip(k, ev.code, label, frogChipSpawn(n, !!ev.stillHeld, now));
      while (this.chips.length > FROG_CHIP_MAX) this.chips.shift().el.remove();
    }
    if (ev.side === 'tongue') this._spawnTongueBurst(k, now);
  }

  _onChipRelease(rel, now) {
    const k = this._getKeyObj(rel.code);
    if (k && !this._isKeyObjHeld(k)) k.down = false;
    for (const c of this.chips) if (c.code === rel.code && !c.gone) c.gone = frogChipReleaseGone(c.born, now);
  }

  // Hearts and croak notes (no anger marks).
  _particleElement(kind) {
    if (kind === 'heart') return super._particleElement(kind);
    if (kind !== 'croak_note' || this.reduceMotion) return null;
    const el = document.createElement('div');
    el.className = 'frog-croak-note';
    el.textContent = '♪';
    return { el, ox: 34 + (-7 + 14 * Math.random()), life: 1.35 };
  }

  _burstElement(size, ring, strokes) {
    const el = document.createElement('div');
    el.className = 'frog-slap-burst';
    const svg = document.createElementNS(NS, 'svg');
    svg.setAttribute('width', String(size)); svg.setAttribute('height', String(size));
    svg.setAttribute('viewBox', '0 0 64 64'); svg.setAttribute('aria-hidden', 'true');
    const c = document.createElementNS(NS, 'circle');
    c.setAttribute('class', ring.cls);
    c.setAttribute('cx', String(ring.cx)); c.setAttribute('cy', String(ring.cy)); c.setAttribute('r', String(ring.r));
    c.setAttribute('fill', 'none'); c.setAttribute('stroke', ring.color); c.setAttribute('stroke-width', String(ring.width));
    svg.appendChild(c);
    for (const [cls, x1, y1, x2, y2, color] of strokes) {
      const l = document.createElementNS(NS, 'line');
      l.setAttribute('class', cls);
      l.setAttribute('x1', String(x1)); l.setAttribute('y1', String(y1)); l.setAttribute('x2', String(x2)); l.setAttribute('y2', String(y2));
      l.setAttribute('stroke', color); l.setAttribute('stroke-width', '3'); l.setAttribute('stroke-linecap', 'round');
      svg.appendChild(l);
    }
    el.appendChild(svg);
    return el;
  }

  _addBurst(el, pos, now, ttl) {
    el.style.opacity = '0';
    this.overlay.appendChild(el);
    this.bursts.push({ pos, el, born: now, ttl });
    while (this.bursts.length > FROG_BURST_MAX) this.bursts.shift().el.remove();
  }

  // The slap where the tongue hits a key.
  _spawnTongueBurst(key, now) {
    if (!key || this.reduceMotion) return;
    const el = this._burstElement(54, { cls: 'slap-ring', cx: 32, cy: 34, r: 14, color: '#ff8fab', width: 3.0 }, [
      ['slap-tick', 32, 12, 32, 3, '#7bc950'], ['slap-tick', 16, 18, 9, 11, '#ff8fab'], ['slap-tick', 48, 18, 55, 11, '#ff8fab'],
    ]);
    this._addBurst(el, new THREE.Vector3(key.x, 0.24, key.z), now, 260);
  }

  // The starburst where the firefly is caught.
  _spawnFireflyBurst(worldPos, now) {
    if (!worldPos || this.reduceMotion) return;
    const el = this._burstElement(60, { cls: 'slap-ring', cx: 32, cy: 32, r: 15, color: '#ffe37a', width: 3.2 }, [
      ['slap-tick', 32, 10, 32, 3, '#ffe37a'], ['slap-tick', 32, 54, 32, 61, '#ff8fab'], ['slap-tick', 12, 20, 6, 14, '#ff8fab'],
      ['slap-tick', 52, 20, 58, 14, '#ffe37a'], ['slap-tick', 12, 44, 6, 50, '#ffe37a'], ['slap-tick', 52, 44, 58, 50, '#ff8fab'],
    ]);
    this._addBurst(el, worldPos.clone(), now, 300);
  }

  // A heart or croak note over the head (notes lower, wobbling).
  _placeParticle(p, headW, pt) {
    const st = frogParticleStyle(p.kind, p.age / p.life);
    this._project(this._v2.copy(headW).setY(headW.y + (p.kind === 'croak_note' ? 0.55 : this.constructor.HEART_HEAD_Y)), pt);
    const s = p.el.style;
    s.left = `${(pt.left + p.ox + st.dx).toFixed(1)}px`;
    s.top = `${(pt.top + st.dy).toFixed(1)}px`;
    s.opacity = st.opacity.toFixed(2);
  }

  // The slap bursts pop where they were struck and fade.
  _stepOwnOverlays(now, dt, pt) {
    for (let i = this.bursts.length - 1; i >= 0; i--) {
      const b = this.bursts[i];
      const p = (now - b.born) / b.ttl;
      if (p >= 1) { b.el.remove(); this.bursts.splice(i, 1); continue; }
      const st = burstStyle(Math.max(0, p));
      this._project(b.pos, pt);
      const s = b.el.style;
      s.left = `${pt.left.toFixed(1)}px`;
      s.top = `${pt.top.toFixed(1)}px`;
      s.transform = `translate(-50%, -62%) scale(${st.scale.toFixed(3)})`;
      s.opacity = st.opacity.toFixed(3);
    }
  }

  _clearOwnOverlays() {
    for (const b of this.bursts) b.el.remove();
    this.bursts.length = 0;
  }

  // Chips end in the frame loop, without timers (and without the watchdog).
  _chipStyle(chip, now) { return frogChipVisual(chip, now); }

  // ---- hit tests ----------------------------------------------------------

  _petHitObjects() {
    const h = this._hitObjs || (this._hitObjs = { head: [this.head, this.torso], body: [this.frog], rects: [this.head, this.torso], toys: [] });
    h.toys.length = 0;
    if (this.fireflyGroup.visible) h.toys.push(this.fireflyGroup);
    return h;
  }

  _refreshBounds() {
    // The belly puff and the head pinch reshape these meshes.
    this.bodyMesh.geometry.computeBoundingSphere();
    this.bodyMesh.geometry.computeBoundingBox();
    this.headMesh.geometry.computeBoundingSphere();
    this.headMesh.geometry.computeBoundingBox();
  }

  // The belly puff and the head pinch reshape the head's meshes: their
  // bounds are refreshed before a pat is looked for.
  _patSide(clientX, clientY) {
    this._refreshBounds();
    return super._patSide(clientX, clientY);
  }

  hitTestFirefly(clientX, clientY) {
    if (!this.fireflyGroup.visible) return false;
    if (!this._setRayFromClient(clientX, clientY)) return false;
    return this._hits([this.fireflyHitMesh], false).length > 0;
  }

  // The frog has no tail, no belly-up and no tap squish: a pat only reaches
  // the machine, which makes the frog happy.
  // The firefly is the frog's toy: a tap on it makes the tongue snatch it.
  hitTestToy(clientX, clientY) { return this.hitTestFirefly(clientX, clientY); }
  pokeToy() { return !!(this.sm && typeof this.sm.snatchFireflyNow === 'function' && this.sm.snatchFireflyNow(this._eventTime())); }

  // ---- configuration and pointer -----------------------------------------

  // The accessory's colours; its cushion darkens or lightens against the
  // main colour in the frog's own greens.
  _headwearColours(colour) {
    const c = accessoryColors(colour);
    return c && { main: c.main, accent: c.accent, cushion: frogCushionColor(hexLuma(colour)) };
  }

  // Grabbing while lifted or petted, else a grab hand over anything solid.
  _pointerCursor(clientX, clientY, petting) {
    if (this.isDragging || petting) return 'grabbing';
    return this.hitTestAnySolid(clientX, clientY) ? 'grab' : 'default';
  }

  // ---- lifecycle ----------------------------------------------------------

  _disposePet() {
    this.bodyTex.t.dispose();
  }
}

FrogDeskRenderer.CLOCK_HEIGHTS = FROG_CLOCK_HEIGHTS;
FrogDeskRenderer.CLOCK_RECT_PAD = 0.012;
FrogDeskRenderer.ZZZ_OFFSET = FROG_ZZZ_OFFSET;
// Asleep the frog is drawn on every display frame: its Zzz keep the style
// sheet's animation.
FrogDeskRenderer.ZZZ_FRAME_DRIVEN = false;
// The drop that starts the landing bounce, and the spread of the swing kick on lifting.
FrogDeskRenderer.DRAG_LAND_KICK = -5.8;
FrogDeskRenderer.DRAG_SWING_KICK = 0.5;

// The frog's skin, its lift, its hands and their resting place on the belly.
FrogDeskRenderer.SKINS = FROG_SKINS;
FrogDeskRenderer.DRAG_SPRING = FROG_DRAG_SPRING;
FrogDeskRenderer.PAW = FROG_PAW;
FrogDeskRenderer.PAW_ANCHORS = Object.freeze({ REST: FROG_REST });
// Face patches on the frog's wide head; inputs that moved by less than 1e-5
// (far below a pixel) give the same patch: nothing to rewrite or upload.
FrogDeskRenderer.PATCH = Object.freeze({ r: FROG_HEAD_R, x: 0.84, y: 0.56, yMin: -0.54, eps: 1e-5 });
// The drawing buffer follows the stage with no portrait field of view.
FrogDeskRenderer.VIEW = Object.freeze({ ...DeskPetRenderer.VIEW, portraitFov: null });
// Keys answer hit tests whether or not the board shows (hanging, they are
// shrunk to nothing and out of reach anyway); chips have no watchdog; the
// pointer does not steer a pat.
FrogDeskRenderer.DESK = Object.freeze({
  ...DeskPetRenderer.DESK, keysHitHidden: true, chipWatchdog: false, patFollowsPointer: false,
});

// Everything the frog draws: the desk in every layout, the firefly, lifted and swung.
FrogDeskRenderer.CANVAS_BOX = Object.freeze([0.065, 0.015, 0.89, 0.885]);
FrogDeskRenderer.FRAME_DT_MAX = 0.05;
// Land events, releases and particles are taken on every frame, drawn or not.
FrogDeskRenderer.DRAIN_BEFORE_GATE = true;

export default FrogDeskRenderer;
