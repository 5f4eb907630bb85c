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

import { PAW_TIMING, DEFAULT_CONFIG } from './liquidCatConfig.js';
import { CAPYBARA_SKINS, CAPYBARA_TIMING } from './capybaraConfig.js';
import { computeVirtualDepthGaze } from './gazeMath.js';
import { DeskPetRenderer } from './deskPet/deskPetRenderer.js';
import { canvasBoxPx, hostStageSize } from './deskPet/canvas.js';
import { buildHeadAccessories, headwearWorn } from './deskPet/accessories.js';
import {
  makeProfileSpline, makeSausageMesh, makePatchMesh, sphereSegments, LEG_TUBE_SEG, tubeSegments, patchRings,
  withoutTrianglesInside,
} from './deskPet/geometry.js';
import { ROWS_3D, KB, DESK_DX, KEY_UP_Y, KEY_DOWN_Y } from './deskPet/keyboard.js';
import { flatMat, backMat, decalMat, canvasTex } from './deskPet/materials.js';
import { clamp, mix, smooth, approach, stepDragSpring, stepPetSpringWith } from './deskPet/maths.js';

export { ROWS_3D };

// ---------------------------------------------------------------------------
// Constants

export const QUACK_LABELS = Object.freeze(['嘎!', '嘎嘎!', '嘎 ♪', '嘎!']);
export const CAPY_HEAD_R = Object.freeze([0.88, 0.70, 0.76]);
// Face patches keep their centre inside these bounds on the head.
export const CAPY_PATCH_LIMIT = Object.freeze({ x: 0.82, y: 0.60 });
// Forelimb tubes: segments along the curve at the default detail (24 rings
// of 14 vertices there).
export const CAPY_TUBE_SEG = LEG_TUBE_SEG;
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

// What a release of its code at `at` does to a live chip: {fadeAt}, or
// {delay} until its minimum tap ends, or {} when its minimum tap already
// ends it (`tapUntil`).
export function capyChipReleaseAction(chip, at, timing = PAW_TIMING) {
  const age = at - chip.born;
  if (age < timing.CHIP_MIN_TAP_MS) {
    if (chip.tapUntil) return {};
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

// The capybara's drag spring: a gentler swing and stretch than the cat's, no
// shake, no tail; the desk is gone from a drag blend of 0.72 on.
export const CAPY_DRAG_SPRING = Object.freeze({
  blendUp: 14, blendDown: 11, swingGain: 0.16, swingMax: 0.36, swingK: 120, swingC: 11.5, swingClamp: 0.46,
  stretchGain: 0.07, stretchMin: -0.10, stretchMax: 0.18, stretchK: 11, bounceK: 185, bounceC: 12.2, bounceClamp: 0.32,
  shake: null, tail: null, cubic: false, hideEnd: 0.72,
});

// The petting spring: a pat squashes, letting go springs back.
export const CAPY_PET_SPRING = Object.freeze({ release: 5.8, target: -0.12, k: 180, c: 13.5, min: -0.30, max: 0.24 });

// One step of the drag spring: {db, dv (the desk's visibility), deskScale}.
export function stepCapyDrag(st, dt) {
  const db = stepDragSpring(st, dt, CAPY_DRAG_SPRING);
  return { db, dv: st.deskHideFactor, deskScale: st.deskScale };
}

export function stepCapyPetSpring(st, dt, petting, happy, petSide) {
  return stepPetSpringWith(st, dt, petting, happy, petSide, CAPY_PET_SPRING);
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
  const st = style || DEFAULT_CONFIG.headphoneStyle;
  const headband = st === 'classic' || st === 'retro';
  return headwearWorn(mode, asleep, isFocus) && !(headband && duckOnCrown);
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

// ---------------------------------------------------------------------------
// Accessory shapes sized for the capybara's broader head (glasses low, just
// above the snout; headbands wider).

export const CAPY_ACCESSORY_SHAPES = Object.freeze({
  band: [[0.95, -0.02], [0.90, 0.56], [0.46, 0.88], [0, 0.94]],
  cupX: 0.95, cushionX: 0.88, badgeX: 1.06,
  wire: [[0.93, -0.04], [0.88, 0.54], [0.44, 0.86], [0, 0.92]], wireZ: 0.042, padX: 0.93, capX: 0.985,
  lensR: 0.218, lensAt: [0.405, 0.088, 0.775], lensRot: [0.04, -0.23], lensOpacity: 0.16, gleamOpacity: 0.48,
  gleams: [[0.036, 0.155, -0.068, 0.056], [0.016, 0.125, -0.028, 0.034]],
  rivet: [0.022, 0.022, 0.018], rivetY: 0.022,
  temple: [[0.615, 0.105, 0.715], [0.835, 0.115, 0.44], [0.855, 0.120, 0.08], [0.79, 0.095, -0.18]], templeR: [0.018, 0.013],
  bridge: [[-0.195, 0.102, 0.838], [0, 0.132, 0.868], [0.195, 0.102, 0.838]], bridgeR: [0.020, 0.015],
  orders: { rim: 6, lens: 6, frame: 7, gleam: 7, rivet: 8, temple: [5, 6], bridge: [6, 7] },
});

// ---------------------------------------------------------------------------
// The capybara renderer

const SIDES = ['L', 'R'];
const BLUSH_STROKE_OFFSETS = [-0.052, 0, 0.052];
const SIDE_SIGN = { L: -1, R: 1 };
// The keyboard's jolt: the capybara's board neither dips nor shakes.
const NO_JOLT = Object.freeze({ y: 0, z: 0, rotX: 0, rotZ: 0 });

export class CapybaraDeskRenderer extends DeskPetRenderer {
  // ---- construction -------------------------------------------------------

  _initPet() {
    this.LOOK.set(...CAPY_LOOK);
    this.camera.lookAt(this.LOOK);
    this._refX = new THREE.Vector3(1, 0, 0);
    this._gazeInvalid = { valid: false, dirX: 0, dirY: 0 };
    this._initMaterials();
    this._initAnimState();
  }

  // The pet; the mouse starts from where the desk was built and follows its
  // home from the first frame on.
  _buildPet() {
    this._buildCapybara3D();
    this._buildRubberDuck3D();
    this._buildForelimbs3D();
    this.mousePos = { x: this._mouseHome.x, z: this._mouseHome.z };
  }

  // A new handedness or numeric block: the mouse is home at once (the
  // base's); keys and chips stay as they are.
  _onDeskLayoutChange() {}

  _initMaterials() {
    const sk = CAPYBARA_SKINS[0];
    this.bodyTex = canvasTex(256);
    this.headTex = canvasTex(256);
    const decal = (c, layer, extra) => decalMat(c, layer, extra);
    // The body's surface is wound inward (its outside is the back faces) and
    // closed but for the neck under the head, so only that side is drawn.
    this.M = {
      body: flatMat(0xffffff, { map: this.bodyTex.t, side: THREE.BackSide }),
      head: flatMat(0xffffff, { map: this.headTex.t }),
      // Fur on the open limb tubes shows both sides; on closed shapes, the outside.
      fur: flatMat(sk.fur, { side: THREE.DoubleSide }),
      furOut: flatMat(sk.fur),
      snout: flatMat(sk.snout),
      snoutShade: flatMat(sk.snoutShade),
      noseInk: flatMat(sk.noseInk),
      munchMouth: flatMat(sk.munchMouth),
      earOuter: flatMat(sk.earOuter),
      earRim: backMat(sk.earRim),
      earInner: decal(sk.earInner, 1),
      paw: flatMat(sk.paw),
      line: backMat(sk.line),
      eye: decal(sk.eye, 3),
      happyArc: flatMat(sk.eye),
      blush: decal(sk.blush, 1, { transparent: true, opacity: 0.72, depthWrite: false }),
      blushMark: decal(sk.blushMark, 2, { transparent: true, opacity: 0.78, depthWrite: false }),
      duckBody: flatMat(sk.duckBody),
      duckShade: flatMat(sk.duckShade),
      duckBill: flatMat(sk.duckBill),
      duckBillInner: flatMat(sk.duckBillInner),
      duckEye: flatMat(sk.duckEye),
      duckSpark: flatMat(sk.duckSpark),
      duckRim: backMat(sk.duckRim),
      duckShadow: flatMat('#5a3d2b', { transparent: true, opacity: 0.24, depthWrite: false }),
      duckHit: flatMat(0xffffff, { transparent: true, opacity: 0, depthWrite: false }),
      hpMain: flatMat(sk.headphones),
      hpAccent: flatMat('#b6dfc5'),
      hpCushion: flatMat('#2a2927'),
      hpMetal: flatMat('#c9cdd3'),
      hpRim: backMat('#241c17'),
    };
    this._baseBlushColor = new THREE.Color(sk.blush);
    this._petBlushColor = new THREE.Color(sk.blushPet);
  }

  _initAnimState() {
    Object.assign(this, {
      phase: 0, turn: 0, nod: 0, tilt: 0, lid: 0, gazeX: 0, gazeY: 0, sx: 0, fwd: 0, fwdGoal: 0.15,
      happyBlend: 0, _wasBreak: false, breath: 0, bounce: 0, sxEff: 0, fEff: 0, swingR: 0, pSpr: 0,
      _quackSeq: 0,
    });
    this.HEAD_R = CAPY_HEAD_R;
    this.earBaseRotZ = 0.56;
    this.activeSkin = CAPYBARA_SKINS[0];
    this.duck = createDuckState();
    this._duckPose = { shown: false, y: 0, k: 1, o: 0.24, e: 0, p: 1, quacking: false };
  }

  _makeSausage(mat, order) { return makeSausageMesh(mat, order, tubeSegments(CAPY_TUBE_SEG, this.pxPerUnit)); }

  _buildCapybara3D() {
    const M = this.M;
    const ball = (mat, rx, ry, rz, order, seg) => {
      const m = this._ball(mat, rx, ry, rz, seg);
      if (order !== undefined) m.renderOrder = order;
      return m;
    };
    this.capy = new THREE.Group();
    this.capy.position.set(0, 0, 0.08);
    this.scene.add(this.capy);
    this.upper = new THREE.Group();
    this.upper.matrixAutoUpdate = false;
    this.capy.add(this.upper);
    this.torso = new THREE.Group();
    this.upper.add(this.torso);

    // Body
    const geo = new THREE.ParametricGeometry(makeCapybaraBodySurface(), 56, 44);
    this.bodyMesh = new THREE.Mesh(geo, M.body);
    this.torso.add(this.bodyMesh);

    // Hind feet
    this.hindFeet = [-1, 1].map((s) => {
      const g = new THREE.Group();
      g.position.set(0.69 * s, 0.105, 0.34);
      g.rotation.y = 0.22 * s;
      const line = ball(M.line, 0.235, 0.125, 0.295, 0); line.position.set(0, -0.012, 0.018);
      const paw = ball(M.paw, 0.215, 0.115, 0.275, 1);
      g.add(line, paw);
      this.capy.add(g);
      return g;
    });

    // Head
    this.headFix = new THREE.Group();
    this.headFix.matrixAutoUpdate = false;
    this.upper.add(this.headFix);
    this.head = new THREE.Group();
    this.head.position.set(0, 2.18, 0.10);
    this.headFix.add(this.head);
    this.headMesh = ball(M.head, ...CAPY_HEAD_R);
    this.head.add(this.headMesh);
    // The jowls sit mostly inside the head: only what bulges out is drawn.
    for (const s of [-1, 1]) {
      const j = ball(M.furOut, 0.56, 0.44, 0.52); j.position.set(0.42 * s, -0.17, 0.05);
      j.geometry = withoutTrianglesInside(j, this.headMesh);
      this.head.add(j);
    }

    // Snout and mouth
    const V3 = (x, y, z) => new THREE.Vector3(x, y, z);
    this.snoutGroup = new THREE.Group();
    this.snoutGroup.position.set(0, -0.14, 0.62);
    this.head.add(this.snoutGroup);
    this.snoutGroup.add(ball(M.snout, 0.305, 0.285, 0.225, 1));
    const chin = ball(M.snoutShade, 0.255, 0.145, 0.195, 1); chin.position.set(0, -0.135, -0.015);
    this.snoutGroup.add(chin);
    for (const s of [-1, 1]) {
      const n = ball(M.noseInk, 0.034, 0.026, 0.018, 4); n.position.set(0.074 * s, 0.092, 0.205);
      n.rotation.set(0.18, 0.24 * s, -0.35 * s);
      this.snoutGroup.add(n);
    }
    this.mouthGroup = new THREE.Group();
    this.snoutGroup.add(this.mouthGroup);
    const tube = (curve, seg, r, mat, order) => {
      const m = new THREE.Mesh(new THREE.TubeGeometry(curve, seg, r, 8, false), mat);
      m.renderOrder = order;
      return m;
    };
    this.mouthGroup.add(tube(new THREE.QuadraticBezierCurve3(V3(0, 0.068, 0.224), V3(0, -0.008, 0.233), V3(0, -0.088, 0.218)),
      12, 0.020, M.noseInk, 4));
    const cap = ball(M.noseInk, 0.022, 0.022, 0.016, 4); cap.position.set(0, 0.068, 0.223);
    this.mouthGroup.add(cap);
    for (const s of [-1, 1]) {
      this.mouthGroup.add(tube(new THREE.QuadraticBezierCurve3(V3(0, -0.085, 0.219), V3(0.044 * s, -0.116, 0.210),
        V3(0.084 * s, -0.146, 0.194)), 10, 0.019, M.noseInk, 4));
      const tip = ball(M.noseInk, 0.019, 0.019, 0.016, 4); tip.position.set(0.084 * s, -0.146, 0.194);
      this.mouthGroup.add(tip);
    }
    this.munchDot = new THREE.Mesh(new THREE.SphereGeometry(0.030, 16, 12), M.munchMouth);
    this.munchDot.position.set(0, -0.124, 0.204);
    this.munchDot.renderOrder = 3;
    this.munchDot.visible = false;
    this.mouthGroup.add(this.munchDot);

    // Ears
    this.ears = [-1, 1].map((s) => {
      const g = new THREE.Group();
      g.position.set(0.58 * s, 0.455, -0.03);
      g.rotation.set(0.08, -0.24 * s, -0.56 * s);
      const rim = ball(M.earRim, 0.190, 0.180, 0.125, 0); rim.position.set(0, 0, -0.008);
      const outer = ball(M.earOuter, 0.178, 0.168, 0.112, 1);
      const inner = ball(M.earInner, 0.106, 0.104, 0.050, 2); inner.position.set(0, -0.018, 0.068);
      g.add(rim, outer, inner);
      g.userData.s = s;
      this.head.add(g);
      return g;
    });

    // Face: bar eyes, blush with three strokes, happy arcs
    this.eyes = [-1, 1].map((s) => {
      const bar = makePatchMesh(M.eye, 5);
      const blush = makePatchMesh(M.blush, 2);
      const blushStripes = [0, 1, 2].map(() => makePatchMesh(M.blushMark, 3, patchRings(0.038 * 1.16, CAPY_HEAD_R[1])));
      const pts = [];
      for (let i = 0; i <= 12; i++) {
        const u = 2 * i / 12 - 1;
        const x = 0.43 * s + 0.115 * u;
        const y = 0.095 + 0.056 * (1 - u * u) - 0.018;
        const z = 0.76 * Math.sqrt(Math.max(0.03, 1 - (x / 0.88) ** 2 - (y / 0.70) ** 2)) + 0.024;
        pts.push(V3(x, y, z));
      }
      const happyArc = tube(new THREE.CatmullRomCurve3(pts), 16, 0.023, M.happyArc, 6);
      happyArc.visible = false;
      this.head.add(bar, blush, ...blushStripes, happyArc);
      return { s, bar, happyArc, blush, blushStripes };
    });

    // Accessories
    this.headphonesGroup = new THREE.Group();
    this.headphonesGroup.visible = false;
    this.head.add(this.headphonesGroup);
    this.headphoneModels = buildHeadAccessories(M, (...a) => this._ball(...a), CAPY_ACCESSORY_SHAPES);
    for (const m of Object.values(this.headphoneModels)) this.headphonesGroup.add(m);
  }

  _buildRubberDuck3D() {
    const M = this.M;
    const seg = [28, 20];
    const ball = (mat, r, pos, order) => {
      const m = this._ball(mat, r[0], r[1], r[2], seg);
      m.position.set(pos[0], pos[1], pos[2]);
      m.renderOrder = order;
      return m;
    };
    this.duckAnchor = new THREE.Group();
    this.duckAnchor.position.set(0, 0.65, 0.02);
    this.duckAnchor.scale.setScalar(1.10);
    this.duckAnchor.visible = false;
    this.head.add(this.duckAnchor);

    this.duckShadow = new THREE.Mesh(new THREE.CircleGeometry(0.28, 22), M.duckShadow);
    this.duckShadow.rotation.x = -Math.PI / 2;
    this.duckShadow.position.set(0, 0.02, 0.01);
    this.duckShadow.renderOrder = 2;
    this.duckGroup = new THREE.Group();
    this.duckAnchor.add(this.duckShadow, this.duckGroup);

    this.duckModel = new THREE.Group();
    this.duckModel.rotation.y = 0.24;
    this.duckGroup.add(this.duckModel);
    this.duckModel.add(ball(M.duckRim, [0.345, 0.235, 0.275], [0.04, 0.20, 0], 2),
      ball(M.duckBody, [0.325, 0.218, 0.258], [0.04, 0.20, 0], 3));
    for (const [mat, r, order] of [[M.duckRim, [0.145, 0.095, 0.115], 2], [M.duckBody, [0.132, 0.082, 0.102], 3]]) {
      const tail = ball(mat, r, [0.31, 0.285, -0.02], order);
      tail.rotation.z = 0.52;
      this.duckModel.add(tail);
    }
    this.duckHead = new THREE.Group();
    this.duckHead.position.set(-0.08, 0.46, 0.03);
    this.duckModel.add(this.duckHead);
    this.duckHead.add(ball(M.duckRim, [0.232, 0.218, 0.218], [0, 0, 0], 2), ball(M.duckBody, [0.216, 0.202, 0.202], [0, 0, 0], 3));
    for (const e of [[-0.155, 0.032, 0.142], [-0.015, 0.032, 0.202]]) {
      this.duckHead.add(ball(M.duckEye, [0.027, 0.029, 0.018], e, 5),
        ball(M.duckSpark, [0.009, 0.009, 0.008], [e[0] - 0.005, e[1] + 0.009, e[2] + 0.013], 6));
    }
    this.duckBillPivot = new THREE.Group();
    this.duckBillPivot.position.set(-0.125, -0.030, 0.165);
    this.duckBillPivot.rotation.y = -0.58;
    this.duckHead.add(this.duckBillPivot);
    this.duckMouthInner = ball(M.duckBillInner, [0.068, 0.042, 0.064], [0, -0.004, 0.042], 4);
    this.duckMouthInner.visible = false;
    this.duckUpperBill = new THREE.Group();
    this.duckUpperBill.add(ball(M.duckBill, [0.098, 0.038, 0.092], [0, 0.014, 0.056], 5));
    this.duckLowerBill = new THREE.Group();
    this.duckLowerBill.add(ball(M.duckBill, [0.088, 0.030, 0.082], [0, -0.014, 0.048], 5));
    this.duckBillPivot.add(this.duckMouthInner, this.duckUpperBill, this.duckLowerBill);
    this.duckWings = [-1, 1].map((s) => {
      const g = new THREE.Group();
      g.position.set(0.06, 0.22, 0.235 * s);
      const out = ball(M.duckRim, [0.165, 0.098, 0.048], [0.04, -0.01, 0.012 * s], 3);
      const wing = ball(M.duckShade, [0.152, 0.086, 0.040], [0.04, -0.01, 0.018 * s], 4);
      out.rotation.z = 0.22; wing.rotation.z = 0.22;
      g.add(out, wing);
      this.duckModel.add(g);
      return g;
    });
    this.duckHitMesh = new THREE.Mesh(new THREE.SphereGeometry(0.46, 14, 12), M.duckHit);
    this.duckHitMesh.position.set(0, 0.34, 0.04);
    this.duckGroup.add(this.duckHitMesh);
  }

  _buildForelimbs3D() {
    const M = this.M;
    this.limbCurve = new THREE.QuadraticBezierCurve3(new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3());
    this.vPaws = {};
    for (const side of SIDES) {
      const rim = this._makeSausage(M.line, 1);
      const core = this._makeSausage(M.fur, 2);
      const root = this._ball(M.furOut, 1, 1, 1, sphereSegments(0.96 * capyLimbRadius(0), undefined, this.pxPerUnit));
      const foot = new THREE.Group();
      foot.scale.setScalar(0.80);
      const footRim = this._ball(M.line, 0.206, 0.124, 0.252, [32, 22]);
      footRim.position.set(0, -0.010, 0.014); footRim.renderOrder = 2;
      const mitten = this._ball(M.paw, 0.188, 0.114, 0.234, [32, 22]);
      mitten.renderOrder = 3;
      foot.add(footRim, mitten);
      this.scene.add(rim, core, root, foot);
      this.vPaws[side] = {
        side, rim, core, root, foot, footRim,
        pos: this.REST[side].clone(), from: this.REST[side].clone(), restBlend: 1, lastStrikeSeq: 0,
      };
    }
    const tmpShoulder = new THREE.Vector3();
    for (const side of SIDES) {
      this.capy.updateMatrixWorld(true);
      this._drawLimb(this.vPaws[side], this.capy.localToWorld(tmpShoulder.copy(this.SHOULDER[side])));
    }
  }

  // Reshapes one forelimb between its shoulder (world point) and its paw.
  _drawLimb(vp, shoulder) {
    const s = SIDE_SIGN[vp.side];
    const rb = vp.restBlend;
    const p = vp.pos;
    // A limb whose ends and blend did not move keeps its vertices.
    const last = vp.drawn || (vp.drawn = { sh: new THREE.Vector3(NaN, 0, 0), pos: new THREE.Vector3(), rb: NaN });
    if (last.rb === rb && last.sh.equals(shoulder) && last.pos.equals(p)) return;
    last.rb = rb; last.sh.copy(shoulder); last.pos.copy(p);
    vp.foot.position.copy(p);
    vp.foot.rotation.set(0.34 * rb, -0.44 * s * rb, 0.22 * s * rb);
    const end = this._limbEnd || (this._limbEnd = new THREE.Vector3());
    end.set(p.x, p.y + mix(0.036, 0.022, rb), p.z - mix(0.072, 0.044, rb));
    const dx = end.x - shoulder.x; const dz = end.z - shoulder.z;
    const drop = shoulder.y - end.y;
    const far = Math.sqrt(dx * dx + dz * dz);
    const c = this.limbCurve;
    c.v0.copy(shoulder);
    c.v1.set(shoulder.x + 0.46 * dx + s * (0.060 + 0.032 * far),
      mix(shoulder.y, end.y, 0.48) + 0.032 + 0.08 * Math.max(0, drop),
      mix(shoulder.z, end.z, 0.50) + 0.075 + 0.055 * rb);
    c.v2.copy(end);
    const out = smooth(0.48, 0.92, far);
    const lifted = smooth(0.25, 0.72, p.y);
    const lw = lifted * (1 - rb);
    vp.footRim.position.set(0, -0.010 - 0.014 * lw, 0.014 * (1 - lw));
    vp.footRim.scale.set(0.206 - 0.008 * lifted, 0.124, 0.252 - 0.008 * lifted);
    const w = mix(0.020, 0.011, Math.max(out, lw));
    if (!vp.radius) { vp.radius = capyLimbRadius; vp.outline = (t) => capyLimbOutline(t, vp.outlineW); }
    vp.outlineW = w;
    this._shapeSausage(vp.core, c, vp.radius, this._refX);
    this._shapeSausage(vp.rim, c, vp.outline, this._refX);
    vp.root.position.copy(shoulder);
    vp.root.scale.setScalar(0.96 * capyLimbRadius(0));
  }

  // ---- skin ---------------------------------------------------------------

  // What a skin changes beyond the material table: the painted body and
  // head, and the blush's two colours.
  _skinPet(sk) {
    this._paintSkinTextures(sk);
    this._baseBlushColor.set(sk.blush);
    this._petBlushColor.set(sk.blushPet);
  }

  _paintSkinTextures(skin) {
    const S = 256;
    const vgrad = (g, stops) => {
      const gr = g.createLinearGradient(0, 0, 0, S);
      for (const [at, col] of stops) gr.addColorStop(at, col);
      g.fillStyle = gr; g.fillRect(0, 0, S, S);
    };
    const bg = this.bodyTex.g;
    bg.globalAlpha = 1;
    bg.fillStyle = skin.fur; bg.fillRect(0, 0, S, S);
    vgrad(bg, [[0, 'rgba(255, 240, 220, 0.08)'], [0.65, 'rgba(198, 154, 111, 0.0)'], [1, 'rgba(155, 108, 72, 0.24)']]);
    bg.globalAlpha = 0.36;
    bg.fillStyle = skin.bellyWarm;
    bg.beginPath(); bg.ellipse(0.25 * S, 0.58 * S, 0.18 * S, 0.34 * S, 0, 0, Math.PI * 2); bg.fill();
    bg.globalAlpha = 1;
    const hg = this.headTex.g;
    hg.fillStyle = skin.fur; hg.fillRect(0, 0, S, S);
    vgrad(hg, [[0, 'rgba(255, 244, 228, 0.10)'], [0.7, 'rgba(219, 179, 137, 0)'], [1, 'rgba(158, 110, 74, 0.20)']]);
    this.bodyTex.t.needsUpdate = true;
    this.headTex.t.needsUpdate = true;
  }

  // ---- frame loop ---------------------------------------------------------

  _stageSize() { return hostStageSize(this.host); }

  // Munching and the rubber duck of a rest (the springs, and with them the
  // desk's hide, are the base's).
  _stepPetBlends(now, dt, f) {
    const isBreak = !!f.isBreak;
    this.munching = this.sm.act === 'lick' && !f.asleep && !isBreak && !f.happy && !this.isDragging;
    this._stepRubberDuck(now, dt, isBreak);
    this._wasBreak = isBreak;
  }

  _deskJolt() { return NO_JOLT; }

  // A key goes down while held and squashes to 0.55 of its height, easing
  // both ways; its glow is full while held and fades at 5/s once let go.
  _stepKey(k, on, dt) {
    if (dt !== this._keyDt) { this._keyDt = dt; this._keyEase = 1 - Math.exp(-dt * 30); }
    const e30 = this._keyEase;
    k.down = on;
    if (k.glow > 0 || on) {
      k.glow = on ? 1 : Math.max(0, k.glow - 5 * dt);
      this._showGlow(k);
    }
    const gy = on ? KEY_DOWN_Y : KEY_UP_Y; const gs = on ? 0.55 : 1;
    if (k.y !== gy) this.keyCaps.setY(k, Math.abs(gy - k.y) < 1e-4 ? gy : k.y + (gy - k.y) * e30);
    if (k.sy !== gs) this.keyCaps.setScaleY(k, Math.abs(gs - k.sy) < 1e-4 ? gs : k.sy + (gs - k.sy) * e30);
  }

  _stepPet(now, dt, f) {
    this._stepBody(now, dt, f);
    this._stepDragPose(now);
    this._stepLean(now, dt, f);
    this._stepHead(now, dt, f);
    this._stepForelimbs(now, dt, f);
    this._chooseDuckBox(now);
  }

  _isCalm(now, flags) {
    const sm = this.sm;
    return capyCalm({
      rendered: true, syncInit: false, isDragging: this.isDragging, dragBlend: this.dragBlend,
      dragSwing: this.dragSwing, dragBounce: this.dragBounce, now, lastInput: sm.lastInput ?? -1e9,
      petting: !!sm.isPetting, happy: !!flags.happy, duckActive: duckActive(this.duck, now),
      chips: this.chips.length, particles: this.particles.length, wigX: Number(sm.wigX) || 0, wigY: Number(sm.wigY) || 0,
    });
  }

  _stepBody(now, dt, f) {
    const sm = this.sm; const rm = this.reduceMotion;
    this.pSpr = this.petSpringPos + 0.55 * this.duck.headNudgePos;
    this.phase += dt * capyBreathSpeed(!!f.asleep, !!f.isBreak, sm.rate);
    this.breath = rm ? 0 : Math.sin(this.phase);
    const e = (now - (sm.bounceAt ?? -1e9)) / PAW_TIMING.WAKE_BOUNCE_MS;
    this.bounce = e >= 0 && e < 1 ? Math.sin(Math.PI * e) : 0;
    const db = this.db; const st = this.dragStretch;
    const sxd = mix(1, 0.97 - 0.04 * Math.max(0, st), db);
    const syd = mix(1, 1.05 + 0.12 * Math.max(-0.04, st), db);
    const szd = mix(1, 0.98, db);
    const b = this.breath; const bo = this.bounce; const p = this.pSpr; const thump = sm.thump || 0;
    this.torso.scale.set(
      0.92 * sxd * (1 + 0.015 * b - 0.03 * bo - 0.16 * p - 0.18 * this.dragBounce),
      0.98 * syd * (1 + 0.014 * b + 0.05 * bo - 0.012 * thump + 0.20 * p + 0.22 * this.dragBounce),
      1.00 * szd * (1 + 0.020 * b - 0.12 * p));
  }

  _stepDragPose(now) {
    const db = this.db;
    const r = 0.48 * this.dragSwing * db;
    this.swingR = r;
    const float = this.reduceMotion ? 0 : 0.028 * Math.sin(0.0052 * now);
    const hx = 0.55 * this.dragOffsetX * db;
    const hy = db * (0.36 - 0.26 * this.dragOffsetY + float) + 0.14 * this.dragBounce;
    this.capy.position.set(hx + 2.05 * Math.sin(r), hy + 2.05 * (1 - Math.cos(r)), 0.08 + 0.24 * db);
    this.capy.rotation.set(clamp(-0.035 * this.dragVy, -0.10, 0.10) * db, -0.16 * this.dragSwing * db, r);
    this.capy.updateMatrixWorld(true);
  }

  _targetZ(side) {
    return this._resolveTarget3D(this.sm.paws[side].target, side).z;
  }

  _stepLean(now, dt, f) {
    const sm = this.sm;
    let reach = 0;
    for (const side of SIDES) {
      const p = this.vPaws[side].pos;
      if (p.z > 0.86) reach += p.x - this.REST[side].x;
    }
    let zMax = -Infinity;
    for (const side of SIDES) {
      const paw = sm.paws && sm.paws[side];
      if (paw && (paw.held || now - paw.tapAt < 260)) zMax = Math.max(zMax, this._targetZ(side));
    }
    if (zMax > -Infinity) this.fwdGoal = capyFwdGoalFromZ(zMax, KB.z0);
    const still = f.asleep || f.isBreak || this.isDragging;
    const fwdGoal = still ? 0 : (f.mousing ? 0.17 : (f.hover ? this.fwdGoal : 0));
    const sideGoal = (f.isBreak || this.isDragging) ? 0
      : clamp(0.11 * reach, -0.18, 0.18) - 0.20 * this.DESK_DIR * this.mouseLean;
    this.fwd = approach(this.fwd, fwdGoal, dt, 7);
    this.sx = approach(this.sx, sideGoal, dt, 9);
    const db = this.db;
    const sx = (this.sx + 0.010 * (sm.thump || 0) * (sm.thumpSide || 0)) * (1 - db);
    const fe = this.fwd * (1 - db);
    this.sxEff = sx; this.fEff = fe;
    this.upper.matrix.set(1, sx, 0, 0, 0, 1 - 0.35 * fe * fe, 0, 0, 0, fe, 1, 0, 0, 0, 0, 1);
    this.upper.matrixWorldNeedsUpdate = true;
  }

  _headWorld(out) {
    this.head.updateWorldMatrix(true, false);
    return out.setFromMatrixPosition(this.head.matrixWorld);
  }

  _stepHead(now, dt, f) {
    const sm = this.sm; const rm = this.reduceMotion; const db = this.db;
    // Gaze
    let gaze = this._gazeInvalid;
    const pc = sm.pointerClient;
    if (pc) {
      const rect = this.host.getBoundingClientRect();
      if (rect.width > 0 && rect.height > 0) {
        const hp = this._headWorld(this._v1).project(this.camera);
        const g = computeVirtualDepthGaze(pc, rect, hp.x, hp.y);
        if (g && g.valid) gaze = g;
      }
    }
    const wiggle = rm ? 0 : Math.sin(now / 250) * (0.04 + 0.075 * this.petRubImpulse);
    const ctx = this._headCtx || (this._headCtx = {});
    Object.assign(ctx, {
      asleep: !!f.asleep, happy: !!f.happy, isBreak: !!f.isBreak, follow: !!f.follow, gazeValid: !!gaze.valid,
      dirX: gaze.dirX || 0, dirY: gaze.dirY || 0, mousing: !!f.mousing, looking: !!f.looking, lastSide: sm.lastSide,
      act: sm.act, typing: !!f.typing, petSideSmooth: this.petSideSmooth, wiggle, pSpr: this.pSpr, now, reduceMotion: rm,
      deskDir: this.DESK_DIR,
    });
    const hg = capyHeadGoals(ctx);
    this.turn = approach(this.turn, hg.turn, dt, f.happy ? 9 : 6);
    this.nod = approach(this.nod, hg.nod, dt, f.happy ? 9 : 5.5);
    this.tilt = approach(this.tilt, hg.tilt, dt, f.happy ? 8 : 4.5);
    const w = (now - (sm.wokeAt ?? -1e9)) / PAW_TIMING.WAKE_SHAKE_MS;
    const shake = w > 0.15 && w < 1 ? 0.14 * Math.sin(24 * w) * (1 - w) : 0;
    const thump = sm.thump || 0;
    const nudge = this.duck.headNudgePos;
    const head = this.head;
    head.rotation.set(mix(this.nod + 0.04 * thump - 0.65 * nudge, -0.04, db), (this.turn + shake) * (1 - 0.72 * db),
      this.tilt * (1 - db) - 0.62 * this.swingR);
    const hs = this.petSpringPos + nudge;
    head.scale.set(0.86 * (1 - 0.42 * hs), 0.88 * (1 + 0.48 * hs), 0.86 * (1 - 0.32 * hs));
    const py = 2.18 + 0.018 * this.breath + 0.08 * this.bounce + 0.34 * hs - (f.asleep ? 0.13 : 0) - 0.018 * thump;
    const fe = this.fEff; const sx = this.sxEff;
    head.position.set(0, py, 0.10 - 0.45 * fe);
    this.headFix.matrix.set(1, -sx, 0, sx * py, 0, 1, 0, 0, 0, -fe, 1, fe * py, 0, 0, 0, 1);
    this.headFix.matrixWorldNeedsUpdate = true;

    // Munching
    if (this.munching && !rm) {
      const e = munchOpen(now);
      this.mouthGroup.position.y = -0.015 * e;
      this.snoutGroup.scale.set(1 + 0.028 * e, 1 - 0.024 * e, 1);
      this.munchDot.visible = e > 0.08;
      if (this.munchDot.visible) this.munchDot.scale.set(0.78 + 0.35 * e, 0.35 + 0.52 * e, 0.55);
    } else {
      this.mouthGroup.position.y = 0;
      this.snoutGroup.scale.set(1, 1, 1);
      this.munchDot.visible = false;
    }

    // Accessory: the headbands step aside for the duck
    const duckOnCrown = this.duck.visible || !!f.isBreak;
    this.headphonesGroup.visible = capyAccessoryShown(this.config.headphoneMode, this.config.headphoneStyle,
      !!f.asleep, !!f.isFocus, duckOnCrown);

    // Ears
    this.happyBlend = approach(this.happyBlend, f.happy ? 1 : 0, dt, 10);
    const er = capyEarRoll({ act: sm.act, actUntil: sm.actUntil || 0, now, earTwitchAt: this.duck.earTwitchAt,
      reduceMotion: rm, happyBlend: this.happyBlend, asleep: !!f.asleep });
    this.ears[0].rotation.set(0.08, 0.24, er.left);
    this.ears[1].rotation.set(0.08, -0.24, er.right);

    // Lids (on the logic step)
    const blink = now < (sm.blinkUntil || 0);
    this.lid = capyLidStep(this.lid, f.asleep || blink ? 1 : 0, this.logicDt || dt);

    // Eye gaze
    const eg = capyEyeGoals(ctx);
    this.gazeX = approach(this.gazeX, eg.gx, dt, 7);
    this.gazeY = approach(this.gazeY, eg.gy, dt, 7);
    this._drawFace(f);
  }

  _drawFace(f) {
    const hb = this.happyBlend;
    const shiftX = clamp(0.042 * this.gazeX, -0.045, 0.045);
    const shiftY = clamp(-0.032 * this.gazeY, -0.035, 0.035);
    const arcs = hb > 0.35;
    this.M.blush.color.copy(this._baseBlushColor).lerp(this._petBlushColor, hb);
    this.M.blush.opacity = mix(0.68, 0.92, hb);
    const b = 1 + 0.16 * hb;
    const rx = 0.112 * (f.asleep ? 1.06 : 1);
    const ry = mix(f.isBreak ? 0.025 : 0.030, 0.013, this.lid);
    const cy = 0.095 + shiftY - (f.asleep ? 0.025 : 0);
    // Patches are rewritten only when their shape changed.
    const barKey = arcs ? '' : `${shiftX}|${cy}|${rx}|${ry}|${!!f.asleep}`;
    const barNew = barKey !== this._barKey; const blushNew = b !== this._blushB;
    this._barKey = barKey; this._blushB = b;
    for (const e of this.eyes) {
      const s = e.s;
      e.bar.visible = !arcs;
      e.happyArc.visible = arcs;
      if (!arcs && barNew) this._fillPatch(e.bar, 0.43 * s + shiftX, cy, rx, ry, s * (f.asleep ? -0.06 : 0.045), 0.012);
      if (!blushNew) continue;
      this._fillPatch(e.blush, 0.545 * s, -0.075, 0.162 * b, 0.112 * b, -0.10 * s, 0.008);
      e.blushStripes.forEach((st, i) => {
        st.visible = true;
        this._fillPatch(st, 0.545 * s + BLUSH_STROKE_OFFSETS[i] * b, -0.071, 0.011 * b, 0.038 * b, -0.28, 0.012);
      });
    }
  }

  _resolveTarget3D(target, side) {
    return capyResolveTarget(target, side, (code) => this._getKeyObj(code), this.DESK_DIR, KB.z0);
  }

  _stepForelimbs(now, dt, f) {
    const sm = this.sm; const rm = this.reduceMotion; const db = this.db;
    const sx = this.sxEff; const fe = this.fEff;
    const goal = this._v2; const sh = this._v3;
    for (const side of SIDES) {
      const s = SIDE_SIGN[side];
      const vp = this.vPaws[side];
      const pos = vp.pos;
      const rec = this._pawRecord(side, vp, now);
      const branch = capyPawBranch({ db, since: rec.since, held: rec.pw.held, isBreak: !!f.isBreak,
        mousePaw: sm.mousePaw === side, mouseOn: !!f.mouseOn, hover: !!f.hover });
      let resting = false;
      if (branch === 'lifted') {
        const sway = rm ? 0 : 0.026 * Math.sin(0.0065 * now + (side === 'L' ? 0 : 1.1));
        const r = this.REST[side];
        goal.set(r.x + 0.02 * s + 0.08 * this.dragSwing * db, r.y - 0.04 + sway, r.z - 0.08);
        this.capy.localToWorld(goal);
        pos.lerp(goal, 1 - Math.exp(-dt * 18));
        resting = true;
      } else if (branch === 'hover') {
        const u = this.UP[side];
        goal.set(u.x, u.y, u.z + 0.45 * fe);
        pos.lerp(goal, 1 - Math.exp(-dt * 20));
        if (!rm) pos.y += 0.004 * Math.sin(now / 250 + (side === 'L' ? 0 : 1.8));
      } else if (!this._movePaw(vp, branch, rec, dt)) {
        // Strike, held, dwell and mouse are the base's moves on the paw record.
        resting = true;
      }
      if (resting && branch !== 'lifted') {
        const r = this.REST[side];
        goal.set(r.x + sx * r.y,
          r.y + 0.018 * this.breath + 0.05 * this.bounce + 0.14 * this.pSpr - (f.asleep ? 0.04 : 0),
          r.z + 0.012 * this.breath + 0.5 * fe * r.y);
        pos.lerp(goal, 1 - Math.exp(-dt * 9));
      }
      vp.restBlend = approach(vp.restBlend, resting ? 1 : 0, dt, 11);
      const S = this.SHOULDER[side];
      sh.set(S.x + sx * S.y, S.y * (1 - 0.35 * fe * fe) + 0.02 * this.breath + 0.05 * this.bounce, S.z + fe * S.y - 0.08);
      this.capy.localToWorld(sh);
      this._drawLimb(vp, sh);
    }
  }

  // ---- the rubber duck ----------------------------------------------------

  _stepRubberDuck(now, dt, isBreak) {
    const d = this.duck; const rm = this.reduceMotion;
    const o = stepDuck(d, now, dt, isBreak, this._wasBreak, rm, this._duckPose);
    if (!o.shown) { this.duckAnchor.visible = false; return; }
    this.duckAnchor.visible = true;
    const e = o.e; const p = o.p;
    this.duckUpperBill.rotation.x = -0.36 * e;
    this.duckLowerBill.rotation.x = 0.44 * e;
    this.duckMouthInner.visible = e > 0.16;
    const fl = Math.abs(0.58 * e * Math.sin(4 * Math.PI * p));
    this.duckWings[0].rotation.set(-0.85 * fl, 0.35 * fl, 0);
    this.duckWings[1].rotation.set(0.85 * fl, -0.35 * fl, 0);
    this.duckHead.rotation.set(-0.12 * e, 0, -0.18 * e);
    const sg = d.springPos; const k = o.k;
    const g = this.duckGroup;
    g.scale.set(k * (1 - 0.44 * sg), k * (1 + 0.54 * sg), k * (1 - 0.36 * sg));
    const hop = o.quacking ? 0.065 * Math.sin(Math.PI * p) : 0;
    g.position.set(0, o.y + hop, 0);
    const sway = rm ? 0 : 0.045 * Math.sin(now / 1150);
    g.rotation.set(0, 0, sway + (o.quacking ? 0.09 * Math.sin(2 * Math.PI * p) : 0));
    this.duckShadow.scale.setScalar(clamp(k * (1 - 0.38 * o.y), 0.35, 1.15));
    this.M.duckShadow.opacity = clamp(o.o, 0, 0.24);
  }

  hitTestRubberDuck(clientX, clientY) {
    const d = this.duck;
    if (!d.visible || d.exiting || !this.duckAnchor.visible) return false;
    if (!this._setRayFromClient(clientX, clientY)) return false;
    return this._hits([this.duckGroup]).length > 0;
  }

  pokeRubberDuck(clientX, clientY) {
    if (!pokeDuck(this.duck, this._eventTime())) return false;
    this._spawnQuackNote(clientX, clientY);
    if (typeof this.handlers.onDuckQuack === 'function') this.handlers.onDuckQuack('poke');
    return true;
  }

  _spawnQuackNote(clientX, clientY) {
    const el = document.createElement('div');
    el.className = 'duck-quack-note';
    el.textContent = quackLabel(this._quackSeq);
    this._quackSeq += 1;
    this.overlay.appendChild(el);
    const r = this.host.getBoundingClientRect();
    let startX; let startY;
    if (Number.isFinite(clientX) && Number.isFinite(clientY) && r.width > 0 && r.height > 0) {
      startX = clientX - r.left - 14 + 16 * (Math.random() - 0.5);
      startY = clientY - r.top - 28;
    } else {
      const w = this.host.clientWidth || 480; const h = this.host.clientHeight || 340;
      this.duckHead.updateWorldMatrix(true, false);
      const v = this._v5.setFromMatrixPosition(this.duckHead.matrixWorld);
      v.y += 0.36;
      v.project(this.camera);
      startX = (v.x + 1) / 2 * w - 12 + 14 * (Math.random() - 0.5);
      startY = (1 - v.y) / 2 * h - 18;
    }
    this.particles.push({ el, kind: 'quack', age: 0, life: 0.78, startX, startY, driftX: -14 + 28 * Math.random() });
    this._placeQuackNote(this.particles[this.particles.length - 1]);
  }

  _placeQuackNote(q) {
    const p = q.age / q.life;
    const st = quackNoteStyle(p);
    const s = q.el.style;
    s.left = `${(q.startX + q.driftX * p).toFixed(1)}px`;
    s.top = `${(q.startY - st.rise).toFixed(1)}px`;
    s.transform = `translate(-50%, -50%) scale(${st.scale.toFixed(2)})`;
    s.opacity = st.opacity.toFixed(2);
  }

  // The canvas's box: `DUCK_CANVAS_BOX`, up to the stage's top, while the
  // rubber duck reaches above `CANVAS_BOX` (it falls onto the crown from
  // above the stage, hops off upwards, and rides a lift's landing bounce),
  // else `CANVAS_BOX`, which holds everything else. Chosen in `_stepPet` from
  // the duck as this frame places it; back to the usual box once the duck
  // has stayed inside it for `DUCK_BOX_HOLD_MS`, so a duck on the box's edge
  // does not resize the canvas back and forth.
  _canvasBox() {
    const C = this.constructor;
    return this._duckOut ? C.DUCK_CANVAS_BOX : C.CANVAS_BOX;
  }

  _chooseDuckBox(now) {
    const w = this._fullW; const h = this._fullH;
    if (!this.duckAnchor.visible || !(w > 0 && h > 0)) { this._duckOut = false; return; }
    const box = canvasBoxPx(this.constructor.CANVAS_BOX, w, h, this._usualBoxPx || (this._usualBoxPx = { x: 0, y: 0, w: 0, h: 0 }));
    // Three pixels for the halo and the edge's antialiasing.
    const out = box.y > 0 && this._duckTopPx(h) - 3 < box.y;
    if (out) this._duckInSince = undefined;
    else if (this._duckInSince === undefined) this._duckInSince = now;
    this._duckOut = out || (!!this._duckOut && now - this._duckInSince < this.constructor.DUCK_BOX_HOLD_MS);
  }

  // The duck's highest point on a stage `h` px tall (px from the top): the
  // bounding boxes of its shown meshes, placed as this frame places them,
  // through the whole stage's view.
  _duckTopPx(h) {
    this.duckAnchor.updateWorldMatrix(true, true);
    this.camera.updateMatrixWorld();
    this._duckTopNdc = -Infinity;
    this._growDuckTop(this.duckGroup);
    return (1 - this._duckTopNdc) / 2 * h;
  }

  _growDuckTop(o) {
    if (!o.visible) return;
    if (o.isMesh && o !== this.duckHitMesh) {
      const g = o.geometry;
      if (!g.boundingBox) g.computeBoundingBox();
      const min = g.boundingBox.min; const max = g.boundingBox.max; const v = this._v4;
      for (let k = 0; k < 8; k++) {
        v.set(k & 1 ? max.x : min.x, k & 2 ? max.y : min.y, k & 4 ? max.z : min.z).applyMatrix4(o.matrixWorld).project(this.camera);
        if (v.y > this._duckTopNdc) this._duckTopNdc = v.y;
      }
    }
    const ch = o.children;
    for (let i = 0; i < ch.length; i++) this._growDuckTop(ch[i]);
  }

  // ---- overlays -----------------------------------------------------------

  // The clock floats higher while the duck sits on the crown.
  _clockAnchors() {
    const H = CAPY_CLOCK_HEIGHTS;
    const duckOn = this.duck.visible || !!(this.flags && this.flags.isBreak);
    return duckOn ? [H.duckCrown, H.duckAnchor] : [H.crown, H.anchor];
  }

  // Hearts rise above the head; quack notes pop and rise from where the duck
  // was tapped.
  _placeParticle(p, headW, pt) {
    if (p.kind === 'quack') this._placeQuackNote(p);
    else super._placeParticle(p, headW, pt);
  }

  // ---- key chips ----------------------------------------------------------

  // A strike landed: its key lights and its chip rises (the capybara's
  // chips: a live chip of the code is reused, neighbours stack).
  _onLand(ev) {
    const k = this._getKeyObj(ev.code);
    if (k) k.glow = 1;
    this._spawnChip(ev.code, ev.label, !!ev.stillHeld, Number.isFinite(ev.at) ? ev.at : this._eventTime());
  }

  // The chip fades `ms` from now on the frames' clock (see `_stepChips`).
  _chipTimer(chip, ms) { chip.tapUntil = this._eventTime() + ms; }

  _spawnChip(code, label, stillHeld, now) {
    if (this.config.privacyMode || this.config.showKeyChips === false) return null;
    const k = this._getKeyObj(code);
    if (!k) return null;
    const live = this.chips.find((c) => !c.gone && c.code === code);
    if (live) {
      live.tapUntil = 0;
      live.born = now;
      if (!stillHeld) this._chipTimer(live, PAW_TIMING.CHIP_MIN_TAP_MS);
      return live;
    }
    const chip = this._newChip(k, code, label == null || label === '' ? k.label : label,
      { born: now, stackOffset: capyChipStack(this.chips, k) });
    if (!stillHeld) this._chipTimer(chip, PAW_TIMING.CHIP_MIN_TAP_MS);
    return chip;
  }

  // A key let go: its chips fade from the release's time, or once their
  // minimum tap is up.
  _onChipRelease(rel) {
    const at = Number.isFinite(rel.at) ? rel.at : this._eventTime();
    for (const c of this.chips) {
      if (c.gone || c.code !== rel.code) continue;
      const act = capyChipReleaseAction(c, at);
      if (act.fadeAt !== undefined) this._fadeChip(c, act.fadeAt);
      else if (act.delay !== undefined) this._chipTimer(c, act.delay);
    }
  }

  // ---- particles, pats and drags ------------------------------------------

  // Hearts only.
  _particleElement(kind) { return kind === 'heart' ? super._particleElement(kind) : null; }

  // A lift bounces the body up, a landing down; no swing kick.
  _onDragChange(lifted) { this.dragBounceVel += lifted ? 3.2 : -4.2; }

  // ---- hit tests ----------------------------------------------------------

  // A tap pats the head (not asleep, not where the duck sits in front).
  _patSide(clientX, clientY) {
    if (this.sm && this.sm.mode === 'sleepy') return 0;
    if (this.hitTestRubberDuck(clientX, clientY)) return 0;
    return this._headSideAt(clientX, clientY);
  }

  _petHitObjects() {
    return {
      head: [this.headMesh, this.snoutGroup, ...this.ears],
      body: [this.capy],
      rects: [this.head, this.torso],
      toys: this.duckAnchor.visible ? [this.duckGroup] : [],
    };
  }

  // The duck is the capybara's toy during a rest.
  hitTestToy(clientX, clientY) { return this.hitTestRubberDuck(clientX, clientY); }
  pokeToy(clientX, clientY) { return this.pokeRubberDuck(clientX, clientY); }

  // ---- pointer ------------------------------------------------------------

  // Grabbing while petted; asleep, 'pointer' on the body; in a rest,
  // 'pointer' on the duck and 'grab' on the head; else 'grab' on the head
  // and 'pointer' on a key or the mouse.
  _pointerCursor(clientX, clientY, petting) {
    if (petting) return 'grabbing';
    const mode = this.sm && this.sm.mode;
    if (mode === 'sleepy') return this.hitTestSleepBody(clientX, clientY) ? 'pointer' : 'default';
    if (mode === 'break_reminder') {
      if (this.hitTestRubberDuck(clientX, clientY)) return 'pointer';
      return this.hitTestHead(clientX, clientY) !== 0 ? 'grab' : 'default';
    }
    if (this.hitTestHead(clientX, clientY) !== 0) return 'grab';
    if (this.hitTestKey(clientX, clientY) || this.hitTestMouse(clientX, clientY)) return 'pointer';
    return 'default';
  }

  _disposePet() {
    for (const tx of [this.bodyTex, this.headTex]) if (tx) tx.t.dispose();
  }
}

CapybaraDeskRenderer.ZZZ_OFFSET = Object.freeze([0.55, 0.48, 0]);

// Everything the capybara draws: the desk in every layout, the rubber duck on
// the crown, lifted and swung; while the duck drops in or hops off, the same
// box up to the stage's top edge (see `_canvasBox`).
CapybaraDeskRenderer.CANVAS_BOX = Object.freeze([0.065, 0.055, 0.89, 0.895]);
CapybaraDeskRenderer.DUCK_CANVAS_BOX = Object.freeze([0.065, 0, 0.89, 0.895]);
// How long the duck stays inside `CANVAS_BOX` before the canvas shrinks to it
// again, in ms of the frame clock.
CapybaraDeskRenderer.DUCK_BOX_HOLD_MS = 600;
CapybaraDeskRenderer.FRAME_DT_MAX = 0.05;
CapybaraDeskRenderer.HEART_HEAD_Y = 0.82;
// Land events, releases and particles are taken on every frame, drawn or not.
CapybaraDeskRenderer.DRAIN_BEFORE_GATE = true;
CapybaraDeskRenderer.SKINS = CAPYBARA_SKINS;
// The materials a skin colours (material key: the skin's field).
CapybaraDeskRenderer.SKIN_MATERIALS = Object.freeze({
  fur: 'fur', furOut: 'fur', snout: 'snout', snoutShade: 'snoutShade', noseInk: 'noseInk', munchMouth: 'munchMouth',
  earOuter: 'earOuter', earRim: 'earRim', earInner: 'earInner', paw: 'paw', line: 'line', eye: 'eye', happyArc: 'eye',
  blush: 'blush', blushMark: 'blushMark', duckBody: 'duckBody', duckShade: 'duckShade', duckBill: 'duckBill',
  duckBillInner: 'duckBillInner', duckEye: 'duckEye', duckRim: 'duckRim',
});
CapybaraDeskRenderer.DRAG_SPRING = CAPY_DRAG_SPRING;
CapybaraDeskRenderer.PET_SPRING = CAPY_PET_SPRING;
// A tap: the petting spring pushed down and kicked, a rub, a star, a heart
// and a star at a random offset.
CapybaraDeskRenderer.PAT = Object.freeze({
  pos: -0.09, vel: 7.2, rub: 0.72, yShare: 0.36,
  sparkles: Object.freeze([['✦', -18, -12, 0, false, 0], ['♥', 18, -18, 65, true, 0], ['✦', -13, -24, 110, false, 26]]),
});
// The forelimbs: strikes arc 0.55 above the key; the paw sits a little
// lower on the mouse than the cat's.
CapybaraDeskRenderer.PAW = Object.freeze({
  ...DeskPetRenderer.PAW, apex: 0.55, mouse: Object.freeze([0.28, 0.23]),
});
CapybaraDeskRenderer.PAW_ANCHORS = CAPY_ANCHORS;
// Face patches on the broader head.
CapybaraDeskRenderer.PATCH = Object.freeze({
  r: CAPY_HEAD_R, x: CAPY_PATCH_LIMIT.x, y: CAPY_PATCH_LIMIT.y, yMin: -CAPY_PATCH_LIMIT.y, eps: 0,
});
// The drawing buffer follows the stage exactly: no minimum, no portrait
// field of view.
CapybaraDeskRenderer.VIEW = Object.freeze({ min: Object.freeze([1, 1]), portraitFov: null });
// Keys answer hit tests while the board is hidden; the mouse eases after
// its goal and a press squashes it and tints it toward the hit colour; a
// pointer holding a key counts once per pointer.
CapybaraDeskRenderer.DESK = Object.freeze({
  ...DeskPetRenderer.DESK, keysHitHidden: true, mouseFollow: 18, mousePress: Object.freeze({ squash: 0.88, tint: 0.4 }),
  distinctPointerKeys: false,
});
CapybaraDeskRenderer.DRAG_LIMITS = Object.freeze({ v: 4, offset: 0.45, numbersOnly: true });

export default CapybaraDeskRenderer;
