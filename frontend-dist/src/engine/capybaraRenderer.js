// The zen capybara at its desk, with the rubber duck that drops onto its head
// during a rest.
//
// The first half of this module holds the capybara's plain formulas (the
// duck's life, its quack, the key chips, the paws' targets, the springs and
// the head and eye goal tables) as pure exported functions, so they can be
// checked without WebGL. The `CapybaraDeskRenderer` class builds the model on
// the shared desk-pet scaffold and wires the formulas to the scene.
//
// Conventions as in the cat's module: x to the viewer's right, y up, z toward
// the camera; unlit materials; outlines are back-face shells; animated meshes
// keep fixed vertex counts and are rewritten in place.

import { PAW_TIMING, resolveDeskTheme } from './liquidCatConfig.js';
import { CAPYBARA_SKINS, CAPYBARA_TIMING } from './capybaraConfig.js';
import { computeVirtualDepthGaze } from './gazeMath.js';
import {
  ROWS_3D, KB, KEY_TOP, DESK_DX, KEY_UP_Y, KEY_DOWN_Y,
  clamp, mix, smooth, approach, blendRgb, chipWatchdogFades, chipVisual, strikePosition,
  makeProfileSpline, fillPatchPositions, shapeSausagePositions, makeSausageMesh, makePatchMesh,
  flatMat, backMat, decalMat, canvasTex,
} from './liquidCatRenderer.js';

export { ROWS_3D };

// ---------------------------------------------------------------------------
// Constants

export const QUACK_LABELS = Object.freeze(['嘎!', '嘎嘎!', '嘎 ♪', '嘎!']);
export const CAPY_HEAD_R = Object.freeze([0.88, 0.70, 0.76]);
// Face patches keep their centre inside these bounds on the head.
export const CAPY_PATCH_LIMIT = Object.freeze({ x: 0.82, y: 0.60 });
// Forelimb tubes: segments along the curve (50 rings of 14 vertices).
export const CAPY_TUBE_SEG = 44;
export const CAPY_LOOK = Object.freeze([0, 1.38, 0.45]);
export const CAPY_CHIP_STACK_PX = 20;
export const CAPY_BODY_H = 2.38;
// Heights above the head of the LED clock's crown point and anchor, without
// and with the duck on the crown.
export const CAPY_CLOCK_HEIGHTS = Object.freeze({ crown: 0.84, anchor: 1.18, duckCrown: 1.35, duckAnchor: 1.62 });

// Forelimb anchors in the capybara's space.
export const CAPY_ANCHORS = Object.freeze({
  SHOULDER: Object.freeze({ L: [-0.62, 1.32, 0.36], R: [0.62, 1.32, 0.36] }),
  REST: Object.freeze({ L: [-0.34, 1.04, 0.68], R: [0.34, 1.04, 0.68] }),
  UP: Object.freeze({ L: [-0.50, 0.78, 0.88], R: [0.50, 0.78, 0.88] }),
});

// Body profile: (height, value) pairs for half width, front z and back z.
export const CAPY_BODY_PROFILE = Object.freeze({
  halfW: [[0, 0.90], [0.08, 0.98], [0.34, 1.10], [0.68, 1.11], [1.04, 1.00], [1.40, 0.86], [1.76, 0.76], [2.05, 0.68], [2.38, 0.56]],
  frontZ: [[0, 0.44], [0.10, 0.50], [0.36, 0.58], [0.70, 0.62], [1.06, 0.58], [1.44, 0.54], [1.82, 0.50], [2.12, 0.46], [2.38, 0.40]],
  backZ: [[0, -1.16], [0.10, -1.24], [0.36, -1.36], [0.70, -1.38], [1.06, -1.24], [1.44, -1.02], [1.82, -0.80], [2.12, -0.66], [2.38, -0.54]],
});

// ---------------------------------------------------------------------------
// Body surface

// The pear-shaped body as a parametric surface (u around, v up).
export function makeCapybaraBodySurface() {
  const halfW = makeProfileSpline(CAPY_BODY_PROFILE.halfW);
  const frontZ = makeProfileSpline(CAPY_BODY_PROFILE.frontZ);
  const backZ = makeProfileSpline(CAPY_BODY_PROFILE.backZ);
  return (u, v, target) => {
    const y = CAPY_BODY_H * v; const a = 2 * Math.PI * u;
    const close = Math.sqrt(Math.max(0, 1 - (1 - Math.min(1, y / 0.13)) ** 2));
    const top = 1 - 0.74 * smooth(2.08, CAPY_BODY_H, y);
    const fz = frontZ(y); const bz = backZ(y);
    const halfD = (fz - bz) / 2; const midZ = (fz + bz) / 2;
    target.set(Math.cos(a) * halfW(y) * close * top, y, midZ + 0.08 * (1 - top) + Math.sin(a) * halfD * close * top);
    return target;
  };
}

// Forelimb radius along the limb (t = 0 at the shoulder) and its outline.
export function capyLimbRadius(t) { return 0.136 * mix(1.28, 0.86, smooth(0, 0.84, t)); }
export function capyLimbOutline(t, w) { return capyLimbRadius(t) + w * smooth(0.28, 0.58, t); }

// ---------------------------------------------------------------------------
// The rubber duck

export function createDuckState() {
  return {
    visible: false, enteredAt: -1e9, exiting: false, exitAt: -1e9, quackAt: -1e9, landImpactApplied: true,
    springPos: 0, springVel: 0, headNudgePos: 0, headNudgeVel: 0, earTwitchAt: -1e9,
  };
}

// One frame of the duck. Updates `d` and writes the pose into `out`:
// {shown, y, k, o, e, p, quacking}. Nothing allocated.
export function stepDuck(d, now, dt, isBreak, wasBreak, reduceMotion, out, timing = CAPYBARA_TIMING) {
  if (isBreak && !wasBreak) {
    d.visible = true; d.exiting = false; d.enteredAt = now; d.landImpactApplied = false;
    d.springPos = 0; d.springVel = 0;
  } else if (!isBreak && wasBreak && d.visible) {
    d.exiting = true; d.exitAt = now;
  }
  // The head nudge settles whether or not the duck is there.
  d.headNudgeVel += (-165 * d.headNudgePos - 14.5 * d.headNudgeVel) * dt;
  d.headNudgePos = clamp(d.headNudgePos + d.headNudgeVel * dt, -0.14, 0.08);
  out.y = 0; out.k = 1; out.o = 0.24; out.e = 0; out.p = 1; out.quacking = false;
  if (!d.visible) { out.shown = false; return out; }
  d.springVel += (-230 * d.springPos - 13.5 * d.springVel) * dt;
  d.springPos = clamp(d.springPos + d.springVel * dt, -0.42, 0.35);
  if (d.exiting) {
    const p = clamp((now - d.exitAt) / timing.DUCK_EXIT_MS, 0, 1);
    if (p >= 1) {
      d.visible = false; d.exiting = false;
      out.shown = false;
      return out;
    }
    out.y = 0.42 * Math.sin(0.75 * Math.PI * p) + 0.35 * p;
    out.k = Math.max(0.01, 1 - p * p);
    out.o = 0.24 * (1 - p);
  } else {
    const q = reduceMotion ? 1 : clamp((now - d.enteredAt) / timing.DUCK_DROP_MS, 0, 1);
    if (q < 1) {
      out.y = 1.18 * (1 - q) * (1 - q);
      out.k = mix(0.68, 1, smooth(0, 0.55, q));
      out.o = 0.24 * smooth(0.35, 1, q);
    } else if (!d.landImpactApplied) {
      d.landImpactApplied = true;
      if (!reduceMotion) {
        d.springPos = -0.18; d.springVel = -5.5;
        d.headNudgePos = -0.045; d.headNudgeVel = -2.6;
      }
    }
  }
  const p = clamp((now - d.quackAt) / timing.DUCK_QUACK_MS, 0, 1);
  const quacking = !reduceMotion && now >= d.quackAt && p < 1;
  out.p = p;
  out.quacking = quacking;
  out.e = quacking ? Math.max(0, Math.sin(Math.PI * p) * (0.68 + 0.32 * Math.abs(Math.sin(2.1 * Math.PI * p)))) : 0;
  out.shown = true;
  return out;
}

// A tap on the duck: restarts the quack, squashes it, dips the head and
// twitches the ears. Refused (false, nothing changed) while hidden or leaving.
export function pokeDuck(d, now) {
  if (!d.visible || d.exiting) return false;
  d.quackAt = now;
  d.springPos = Math.min(d.springPos, -0.22); d.springVel = -7.8;
  d.headNudgePos = Math.min(d.headNudgePos, -0.055); d.headNudgeVel = -3.6;
  d.earTwitchAt = now;
  return true;
}

// Whether the duck keeps the frame loop at full rate.
export function duckActive(d, now) {
  return d.visible && (now - d.quackAt < 800 || now - d.enteredAt < 900 || d.exiting);
}

export function quackLabel(seq) { return QUACK_LABELS[((seq % 4) + 4) % 4]; }

// A quack note at progress p (0..1): offsets from its start and its look.
export function quackNoteStyle(p) {
  const scale = p < 0.18 ? mix(0.55, 1.18, p / 0.18) : mix(1.18, 0.92, (p - 0.18) / 0.82);
  return { rise: 42 * Math.sin(Math.min(1, 1.15 * p) * Math.PI / 2), scale, opacity: 1 - Math.pow(p, 1.8) };
}

// ---------------------------------------------------------------------------
// Key chips (the capybara's rules)

// Stack offset of a new chip over key `k`: 20 px for every live chip whose
// key centre lies within 0.35 of it in x and z.
export function capyChipStack(chips, k) {
  let n = 0;
  for (const c of chips) {
    if (!c.gone && Math.abs(c.k.x - k.x) <= 0.35 && Math.abs(c.k.z - k.z) <= 0.35) n++;
  }
  return n * CAPY_CHIP_STACK_PX;
}

// What a release of its code at `at` does to a live chip: {fadeAt} or
// {delay} for a timer, or {} when its tap timer already ends it.
export function capyChipReleaseAction(chip, at, timing = PAW_TIMING) {
  const age = at - chip.born;
  if (age < timing.CHIP_MIN_TAP_MS) {
    if (chip.tapTimer) return {};
    return { delay: timing.CHIP_MIN_TAP_MS - Math.max(0, age) };
  }
  return { fadeAt: at };
}

// ---------------------------------------------------------------------------
// Paws

// The keyboard point (x, z) a paw aims at. `lookup(code)` gives a key record
// or null; `rand` a uniform draw (used for privacy strikes only).
export function capyResolveTarget(target, side, lookup, deskDir, z0 = KB.z0, rand = Math.random) {
  const home = { x: DESK_DX * deskDir, z: z0 + 0.45 };
  if (!target) return home;
  if (target.code) {
    const k = lookup(target.code);
    if (k) return { x: k.x + 0.25 * (Number(target.spaceOffsetDir) || 0), z: k.z };
    const fb = lookup(side === 'L' ? 'KeyJ' : 'KeyF');
    return fb ? { x: fb.x, z: fb.z } : home;
  }
  return { x: DESK_DX * deskDir + (side === 'L' ? -0.58 : 0.58) + 0.08 * (rand() - 0.5), z: z0 + 0.45 };
}

// Which forelimb pose applies, first match wins.
export function capyPawBranch(c, timing = PAW_TIMING) {
  if (c.db > 0.05) return 'lifted';
  if (c.since < timing.STRIKE_MS) return 'strike';
  if (c.held) return 'held';
  if (c.since <= timing.STRIKE_MS + timing.DWELL_MS) return 'dwell';
  if (c.isBreak) return 'rest';
  if (c.mousePaw && c.mouseOn) return 'mouse';
  if (c.hover) return 'hover';
  return 'rest';
}

// Forward lean goal from the z of the keys the paws work on.
export function capyFwdGoalFromZ(z, z0 = KB.z0) { return clamp(0.12 + 0.28 * (z - z0), 0.12, 0.36); }

// ---------------------------------------------------------------------------
// Springs and drag

export function stepCapyDrag(st, dt) {
  st.dragBlend = approach(st.dragBlend, st.isDragging ? 1 : 0, dt, st.isDragging ? 14 : 11);
  if (!st.isDragging) {
    const dv = Math.exp(-12 * dt); const doff = Math.exp(-14 * dt);
    st.dragVx *= dv; st.dragVy *= dv; st.dragOffsetX *= doff; st.dragOffsetY *= doff;
  }
  const goal = st.isDragging ? clamp(-0.16 * st.dragVx, -0.36, 0.36) : 0;
  st.dragSwingVel += (120 * (goal - st.dragSwing) - 11.5 * st.dragSwingVel) * dt;
  st.dragSwing = clamp(st.dragSwing + st.dragSwingVel * dt, -0.46, 0.46);
  st.dragStretch = approach(st.dragStretch, st.isDragging ? clamp(0.07 * st.dragVy, -0.10, 0.18) : 0, dt, 11);
  st.dragBounceVel += (-185 * st.dragBounce - 12.2 * st.dragBounceVel) * dt;
  st.dragBounce = clamp(st.dragBounce + st.dragBounceVel * dt, -0.32, 0.32);
  const db = smooth(0, 1, st.dragBlend);
  const dv = clamp(1 - smooth(0, 0.72, st.dragBlend), 0, 1);
  return { db, dv, deskScale: Math.max(0.001, dv) };
}

// The petting spring: a pat squashes, letting go springs back.
export function stepCapyPetSpring(st, dt, petting, happy, petSide) {
  if (st._wasPetting && !petting) st.petSpringVel += 5.8;
  st._wasPetting = !!petting;
  const goal = petting ? -0.12 : 0;
  st.petSpringVel += (180 * (goal - st.petSpringPos) - 13.5 * st.petSpringVel) * dt;
  st.petSpringPos = clamp(st.petSpringPos + st.petSpringVel * dt, -0.30, 0.24);
  st.petRubImpulse *= Math.exp(-6.5 * dt);
  st.petSideSmooth = approach(st.petSideSmooth, happy ? (petSide || -1) : 0, dt, 11);
  return st.petSpringPos;
}

export function capyBreathSpeed(asleep, isBreak, rate) {
  if (asleep) return 0.82;
  if (isBreak) return 0.95;
  return 1.45 + Math.min(1.1, 0.11 * (Number(rate) || 0));
}

// ---------------------------------------------------------------------------
// Head, eyes, ears, mouth

// Head goals {turn, nod, tilt}; the first row that applies in each column.
export function capyHeadGoals(c) {
  const gz = c.gazeValid;
  const lookAct = c.act === 'lookL' ? -0.34 : (c.act === 'lookR' ? 0.34 : null);
  const isBreakSway = (k, per) => (c.reduceMotion ? 0 : k * Math.sin(c.now / per));
  let turn;
  if (c.asleep) turn = 0;
  else if (c.happy) turn = -0.15 * c.petSideSmooth + 0.55 * c.wiggle;
  else if (c.isBreak) turn = isBreakSway(0.045, 2600);
  else if (c.follow && gz) turn = clamp(0.40 * c.dirX, -0.34, 0.34);
  else if (c.mousing) turn = -0.30 * c.deskDir;
  else if (c.looking) turn = c.lastSide === 'L' ? -0.24 : 0.24;
  else if (lookAct !== null) turn = lookAct;
  else if (gz && !c.typing) turn = clamp(0.22 * c.dirX, -0.20, 0.20);
  else turn = 0;
  let nod;
  if (c.asleep) nod = 0.32;
  else if (c.happy) nod = -0.12 - 0.26 * Math.max(0, -c.pSpr);
  else if (c.isBreak) nod = -0.05;
  else if (c.looking) nod = 0.24;
  else if (c.follow && gz) nod = clamp(0.30 * c.dirY, -0.22, 0.30);
  else if (c.mousing) nod = 0.18;
  else if (gz && !c.typing) nod = clamp(0.18 * c.dirY, -0.14, 0.16);
  else nod = 0;
  let tilt;
  if (c.asleep) tilt = 0.14;
  else if (c.isBreak) tilt = isBreakSway(0.035, 3200);
  else if (c.act === 'tilt') tilt = 0.16;
  else if (c.happy) tilt = 0.15 * c.petSideSmooth + c.wiggle;
  else tilt = 0;
  return { turn, nod, tilt };
}

// Eye gaze goals {gx, gy}.
export function capyEyeGoals(c) {
  const gz = c.gazeValid;
  let gx; let gy;
  if (c.asleep || c.happy) { gx = 0; gy = 0; }
  else if (c.isBreak) { gx = 0.22; gy = -0.25; }
  else if (c.follow && gz) { gx = clamp(1.1 * c.dirX, -1, 1); gy = clamp(1.1 * c.dirY, -1, 1); }
  else if (c.mousing) { gx = -0.65 * c.deskDir; gy = 0.65; }
  else if (c.looking) { gx = c.lastSide === 'L' ? -0.45 : 0.45; gy = 0.65; }
  else if (c.act === 'lookL' || c.act === 'lookR') { gx = c.act === 'lookL' ? -0.65 : 0.65; gy = 0; }
  else if (gz) { gx = clamp(0.9 * c.dirX, -1, 1); gy = clamp(0.9 * c.dirY, -1, 1); }
  else { gx = 0; gy = 0; }
  return { gx, gy };
}

// Ear rotations about z (screen-left ear, screen-right ear).
export function capyEarRoll(c) {
  const idle = c.act === 'ear' ? 0.20 * Math.sin(2 * Math.PI * (c.actUntil - c.now) / 420) : 0;
  const a = c.now - c.earTwitchAt;
  const duck = !c.reduceMotion && a >= 0 && a < 320 ? 0.16 * Math.sin(2 * Math.PI * a / 320) : 0;
  const relax = 0.18 * c.happyBlend + (c.asleep ? 0.12 : 0);
  return { left: 0.56 + relax + idle + duck, right: -0.56 - relax - 0.5 * idle - 0.85 * duck };
}

// One chew: {e, dot} with e the mouth opening 0..1 at `now`.
export function munchOpen(now, period = CAPYBARA_TIMING.MUNCH_PERIOD_MS) {
  const o = Math.max(0, Math.sin(2 * Math.PI * now / period));
  return o * o * (3 - 2 * o);
}

// Which accessory shows: {wanted, shown}.
export function capyAccessoryShown(mode, style, asleep, isFocus, duckOnCrown) {
  const m = mode || 'focus'; const st = style || 'classic';
  const wanted = m === 'always' ? !asleep : (m === 'focus' ? !!isFocus : false);
  const headband = st === 'classic' || st === 'retro';
  return wanted && !(headband && duckOnCrown);
}

// The lid's step toward its goal (closing fast, opening slower), on logic dt.
export function capyLidStep(lid, goal, ldt) {
  const k = goal > lid ? 30 : 14;
  return lid + (goal - lid) * (1 - Math.exp(-ldt * k));
}

// Whether every condition of the half-rate idle gate but its toggle holds.
export function capyCalm(c) {
  if (!c.rendered || c.syncInit) return false;
  if (c.isDragging || c.dragBlend > 0.008 || Math.abs(c.dragSwing) > 0.005 || Math.abs(c.dragBounce) > 0.005) return false;
  if (!(c.now - c.lastInput > PAW_TIMING.HALF_RATE_IDLE_MS)) return false;
  if (c.petting || c.happy) return false;
  if (c.duckActive) return false;
  if (c.chips > 0 || c.particles > 0) return false;
  return Math.abs(c.wigX) < 0.002 && Math.abs(c.wigY) < 0.002;
}
