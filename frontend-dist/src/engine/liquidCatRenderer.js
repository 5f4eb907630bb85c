// The cat at its desk, drawn with three.js (the global THREE) in WebGL on a
// transparent background: its pure functions (body stages, head tables, yarn
// physics) and the class `LiquidBlackCatRenderer`, built on the desk-pet base
// in ./deskPet/. Every plain formula is a pure function so it can be checked
// without WebGL.
//
// This module also re-exports the desk-pet base and its helpers under the
// names it has always offered, so pages, tests and species that import them
// from here keep working.
//
// Conventions: x to the viewer's right, y up, z toward the camera, desk
// surface y = 0. Materials are unlit; outlines are back-face shells. Every
// animated mesh keeps a fixed vertex count and is rewritten in place, so no
// geometry, material or texture is created after construction.

import { computeVirtualDepthGaze } from './gazeMath.js';
import { CAT_SKINS, DEFAULT_CONFIG, PAW_TIMING } from './liquidCatConfig.js';
import { buildHeadAccessories, headwearWorn } from './deskPet/accessories.js';
import { DeskPetRenderer } from './deskPet/deskPetRenderer.js';
import {
  makeProfileSpline, uploadIfChanged, makeSausageMesh, makePatchMesh, HEAD_R, sphereSegments, LEG_TUBE_SEG, tubeSegments,
} from './deskPet/geometry.js';
import { KB, KEY_TOP } from './deskPet/keyboard.js';
import { flatMat, backMat, decalMat, canvasTex, radialShadowTex } from './deskPet/materials.js';
import {
  clamp, mix, smooth, ease, approach, deskHide, CAT_DRAG_SPRING, CAT_PET_SPRING,
} from './deskPet/maths.js';

// The desk-pet base and its helpers, offered from here as before.
export {
  clamp, mix, smooth, ease, approach, logicStep, renderStep, deskHide, keyboardJolt, stepDragPhysics, stepPetSpring,
  strikePosition,
} from './deskPet/maths.js';
export { isHexColor, hexToRgb01, hexLuma, accessoryColors, blendRgb } from './deskPet/colours.js';
export {
  ROWS_3D, KB, KEY_TOP, DESK_DX, KEY_UP_Y, KEY_DOWN_Y, keyRole, buildKeyLayout, deskLayoutFor, lookupKeyCode,
  resolvePawTarget,
} from './deskPet/keyboard.js';
export {
  CHIP_STACK_PX, chipStackOffset, chipWatchdogFades, chipVisual, chipReleaseAction, ledClockText, ledClockMode,
  ledColonOn,
} from './deskPet/overlays.js';
export { hitRectFromNdc, clockHitRect } from './deskPet/hitRects.js';
export {
  makeProfileSpline, PATCH_RINGS, PATCH_SEG, PATCH_VERTS, uploadIfChanged, fillPatchPositions, SAUSAGE_SEG,
  SAUSAGE_SIDES, SAUSAGE_CAP, SAUSAGE_RINGS, curveTangent, shapeSausagePositions, roundedSlabGeometry,
  makeSausageMesh, makePatchMesh, HEAD_R,
} from './deskPet/geometry.js';
export { flatMat, backMat, decalMat, canvasTex, disposeObjectTree } from './deskPet/materials.js';
export { HALO_SHADOW_OFFSETS, haloChainGlsl, canvasBoxPx } from './deskPet/canvas.js';
export { buildHeadAccessories } from './deskPet/accessories.js';
export { DeskPetRenderer } from './deskPet/deskPetRenderer.js';

// The cat and its own pure functions (declared below).
export {
  CAT_ACCESSORY_SHAPES, bellyTarget, bellyChoreography, tailActAmounts, pawBranch, headTargets, eyeGazeTargets,
  earAngles, lidTarget, YARN_R, YARN_Z, YARN_PAW_CLEAR, YARN_ROPE_COUNT, YARN_SEG_LEN, YARN_BAT_HIT_MS,
  YARN_BAT_END_MS, createYarnState, createYarnRope, layoutYarnRope, stepYarnBall, catmullRom1, pokeYarn, stepYarnRope,
  pushPawOutsideYarn, yarnPawGoal, deformBodyPositions, makeBodySurface, tailRadius, limbRadius,
  LiquidBlackCatRenderer, LiquidBlackCatRenderer as default,
};

// Each eye style's lids and blush: lid y and width ([happy, not]), lid
// height (x h), blush [x, y, height] (x er) and its depth offset.
const EYE_LIDS = Object.freeze({
  hollow_ring: { lidY: [0.38, 0.56], lidW: [0.82, 1.02], lidH: 0.92, blush: [1.48, 1.15, 0.23, 0.007] },
  round: { lidY: [0.34, 0.58], lidW: [0.84, 1.06], lidH: 0.95, blush: [1.56, 0.92, 0.22, 0.012] },
});

// The head accessories sized for the cat's head (see buildHeadAccessories).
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

// Segments along a front leg at the default detail (its tube bends gently;
// the tail keeps the default, its stripes are mapped by ring).
const CAT_LIMB_SEG = LEG_TUBE_SEG;
function limbRadius(t) { return 0.155 * mix(1.6, 0.8, smooth(0, 0.8, t)); }

// ---------------------------------------------------------------------------
// The cat renderer

const SIDES = ['L', 'R'];
const SIDE_SIGN = { L: -1, R: 1 };

class LiquidBlackCatRenderer extends DeskPetRenderer {
  // ---- construction -------------------------------------------------------

  _initPet() {
    this._refZ = new THREE.Vector3(0, 0, 1);
    this._refX = new THREE.Vector3(1, 0, 0);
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
  }

  _initMaterials() {
    const texBody = canvasTex(256); const texHead = canvasTex(256); const texTail = canvasTex(256);
    this.bodyTex = texBody; this.headTex = texHead; this.tailTex = texTail;
    // The body's surface is wound inward (its outside is the back faces) and
    // closed but for the neck under the head, so only that side is drawn.
    this.M = {
      body: flatMat(0xffffff, { map: texBody.t, side: THREE.BackSide }),
      head: flatMat(0xffffff, { map: texHead.t }),
      tail: flatMat(0xffffff, { map: texTail.t }),
      // Fur on the open limb tubes shows both sides; on closed shapes, the outside.
      fur: flatMat('#111111', { side: THREE.DoubleSide }),
      furOut: flatMat('#111111'),
      ear: flatMat('#111111'),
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
      hpMain: flatMat(DEFAULT_CONFIG.headphoneColor),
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
      bellyBlend: 0, stretchBlend: 0, bellyRubBlend: 0, matAmount: 0,
      phase: 0, fwd: 0, sx: 0, fwdGoal: 0.16, tailDown: 0,
      _tailCacheK: -1, _tailCacheDyn: false,
      turn: 0, nod: 0, tilt: 0, lid: 0, lidDir: 1, gazeX: 0, gazeY: 0, happyBlend: 0,
      _wasBreak: false,
      _deformLast: { sag: -1, sway: -999, flop: -1, breath: -999 },
    });
    this.HEAD_R = HEAD_R;
    this.earBaseRotZ = 0.23;
    this.earBaseRotX = 0;
    this.activeSkin = CAT_SKINS[0];
  }

  _spline(pts) { return makeProfileSpline(pts); }
  _makeSausage(mat, order, seg) { return makeSausageMesh(mat, order, seg); }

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
      const seg = tubeSegments(CAT_LIMB_SEG, this.pxPerUnit);
      const rim = this._makeSausage(M.line, 1, seg);
      const core = this._makeSausage(M.fur, 2, seg);
      const root = this._ball(M.furOut, 1, 1, 1, sphereSegments(1.02 * limbRadius(0), [32, 22], this.pxPerUnit));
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

  _applyPetConfig() {
    if (this.tailGroup) this.tailGroup.scale.x = this.DESK_DIR;
  }

  // What a skin changes beyond the material table: the painted fur, the
  // head's proportions, the ears, muzzle, whiskers and forehead stripes.
  _skinPet(sk) {
    this._paintSkinTextures(sk);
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

  // Calm as the base has it, with no blend, act, spring or burst under way.
  _isCalm(now, flags) {
    if (!super._isCalm(now, flags)) return false;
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

    // Petting spring (integrated by the base before the frame's blends)
    const p = this.petSpringPos;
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
    this.headphonesGroup.visible = headwearWorn(this.config.headphoneMode, f.asleep, f.isFocus);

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
        this._fillLidsAndBlush(e, EYE_LIDS.hollow_ring, xc, yc, er, h, shut, happy, a, joy);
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
        this._fillLidsAndBlush(e, EYE_LIDS.round, xc, yc, er, h, shut, happy, a, joy);
      }
      this._fillPatch(this.nosePatch, 0, -0.05, ns[0], ns[1], 0, 0.018);
    }
  }

  // One eye's lid (shut), angry lid and blush, in the numbers of its style.
  _fillLidsAndBlush(e, L, xc, yc, er, h, shut, happy, a, joy) {
    const s = e.s;
    e.lid.visible = shut;
    if (shut) this._fillPatch(e.lid, xc, yc + this.lidDir * h * (happy ? L.lidY[0] : L.lidY[1]), er * (happy ? L.lidW[0] : L.lidW[1]), L.lidH * h, 0, 0.018);
    e.angryLid.visible = !shut && a > 0.04;
    if (e.angryLid.visible) {
      this._fillPatch(e.angryLid, xc - 0.14 * s * er * a, yc + mix(1.42 * h, 0.72 * h, a), 1.24 * er, 0.72 * h, 0.42 * s * a, 0.019);
    }
    e.blush.visible = joy > 0.02;
    if (e.blush.visible) this._fillPatch(e.blush, L.blush[0] * 0.34 * s, 0.14 - L.blush[1] * er, 0.44 * er * joy, L.blush[2] * er * joy, 0, L.blush[3]);
  }

  // Cat-local point -> world, into `out`.
  _catLocal(out, x, y, z) { return out.set(x, y, z).applyMatrix4(this.cat.matrixWorld); }

  _stepForelimbs(now, dt, f) {
    const sm = this.sm; const rm = this.reduceMotion;
    const db = this.db; const flop = this.flop; const stretch = this.stretchAmt;
    this.cat.updateMatrixWorld(true);
    for (const side of SIDES) {
      const s = SIDE_SIGN[side];
      const vp = this.vPaws[side];
      const rec = this._pawRecord(side, vp, now);
      const branch = pawBranch({
        db, flop, pushUp: this.pushUp, stretch, since: rec.since, held: rec.pw.held, isBreak: f.isBreak,
        isMousePaw: sm.mousePaw === side, mouseOn: f.mouseOn, act: sm.act, side, hover: f.hover,
      });
      const pos = vp.pos; const G = this._v2;
      const goTo = (k) => {
        const e = ease(dt, k);
        pos.x += (G.x - pos.x) * e; pos.y += (G.y - pos.y) * e; pos.z += (G.z - pos.z) * e;
      };
      // Strike, held, dwell and mouse: the base's moves on the paw record.
      if (!this._movePaw(vp, branch, rec, dt)) switch (branch) {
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
        case 'yarn': {
          const yg = yarnPawGoal(this.yarn, side, now);
          G.set(yg.x, yg.y, yg.z); goTo(yg.k); break;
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
    pokeYarn(this.yarn, this._eventTime());
    this.spawnParticle('heart');
    this._yarnSound('poke');
    return true;
  }

  hitTestToy(clientX, clientY) { return this.hitTestYarnBall(clientX, clientY); }
  pokeToy(clientX, clientY) { return this.pokeYarnBall(clientX, clientY); }

  // ---- taps and hit tests -------------------------------------------------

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
// The cat's skins and the materials a skin colours.
LiquidBlackCatRenderer.SKINS = Object.freeze(CAT_SKINS.filter((s) => (s.species || 'cat') === 'cat'));
LiquidBlackCatRenderer.SKIN_MATERIALS = Object.freeze({
  fur: 'fur', furOut: 'fur', ear: 'fur', lid: 'fur', earInner: ['earInner', 'fur'], paw: 'paw', muzzle: ['patch', 'fur'],
  line: 'line', eyeRing: 'eyeColor', eyeShut: 'shutColor', eyeHole: 'pupilColor', nose: 'noseColor', stripe: 'stripe',
  whisker: 'whiskerColor', whiskerOut: 'whiskerOut',
});
LiquidBlackCatRenderer.DRAG_SPRING = CAT_DRAG_SPRING;
LiquidBlackCatRenderer.PET_SPRING = CAT_PET_SPRING;
// A tap: the petting spring pushed down and kicked, a rub, a star, a heart
// and a star at a random offset.
LiquidBlackCatRenderer.PAT = Object.freeze({
  pos: -0.10, vel: 8.0, rub: 0.78, yShare: 0.36,
  sparkles: Object.freeze([['✦', -18, -12, 0, false, 0], ['♥', 18, -18, 65, true, 0], ['✦', -13, -24, 110, false, 26]]),
});
