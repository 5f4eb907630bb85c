// Small maths for the desk-pet renderers: clamps and blends, the capped
// frame steps, the desk's hide and jolt, the drag and petting springs and the
// ballistic paw strike. Pure functions on numbers and plain objects.

import { PAW_TIMING } from '../liquidCatConfig.js';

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

// Frame loop pieces

function logicStep(now, last) { return Math.min(0.05, clamp((now - last) / 1000, 0.001, 1)); }
function renderStep(now, last, max = 0.08) { return Math.min(max, clamp((now - last) / 1000, 0.001, 1)); }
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

// Easing curves (0..1 in, 0..1 out, clamped).
function easeOutCubic(t) { const c = clamp(t, 0, 1); return 1 - (1 - c) ** 3; }
function easeInOutCubic(t) {
  const c = clamp(t, 0, 1);
  return c < 0.5 ? 4 * c * c * c : 1 - (2 - 2 * c) ** 3 / 2;
}

// Drag and petting springs. The state object carries the renderer's field
// names (the renderer passes itself); a species tunes the springs with a
// table of constants. The cat's tables are the ones a new species starts from.

// The drag spring's table: how fast the drag blend rises and falls
// (blendUp/blendDown), the swing toward -swingGain * dragVx (spring swingK,
// damping swingC, clamped to ±swingClamp), the stretch from dragVy, the
// bounce spring, optionally the shake ([vx from, vx to, swing from, swing to,
// rate up, rate down]), the tail's lag ([gain, rate]) and the desk's hide
// (the drag blend at which the desk is gone; null leaves the desk to the
// species), eased by smoothstep or, with `cubic`, easeInOutCubic.
const CAT_DRAG_SPRING = Object.freeze({
  blendUp: 14, blendDown: 11, swingGain: 0.22, swingMax: 0.52, swingK: 145, swingC: 11.2, swingClamp: 0.68,
  stretchGain: 0.09, stretchMin: -0.14, stretchMax: 0.26, stretchK: 12, bounceK: 205, bounceC: 13.0, bounceClamp: 0.34,
  shake: Object.freeze([1.5, 3.6, 0.28, 0.50, 12, 6]), tail: Object.freeze([1.2, 7.5]), cubic: false, hideEnd: null,
});

// The petting spring's table: the kick when a pat ends (release), where a
// pat pushes the pet (target), spring k and damping c, the limits.
const CAT_PET_SPRING = Object.freeze({ release: 6.4, target: -0.14, k: 185, c: 13.5, min: -0.32, max: 0.26 });

// One step of the drag spring with table `P`: writes dragBlend, the decay of
// the drag's velocity and offset after a landing, dragSwing(Vel),
// dragStretch, dragBounce(Vel), dragShakeIntensity and tailDragLag when the
// table has them, `db` (the eased drag blend) and, with `hideEnd`,
// deskHideFactor and deskScale. Returns `db`.
function stepDragSpring(st, dt, P) {
  const lifted = st.isDragging;
  st.dragBlend = approach(st.dragBlend, lifted ? 1 : 0, dt, lifted ? P.blendUp : P.blendDown);
  if (!lifted) {
    const dv = Math.exp(-12 * dt); const doff = Math.exp(-14 * dt);
    st.dragVx *= dv; st.dragVy *= dv; st.dragOffsetX *= doff; st.dragOffsetY *= doff;
  }
  const goal = lifted ? clamp(-P.swingGain * st.dragVx, -P.swingMax, P.swingMax) : 0;
  st.dragSwingVel += (P.swingK * (goal - st.dragSwing) - P.swingC * st.dragSwingVel) * dt;
  st.dragSwing = clamp(st.dragSwing + st.dragSwingVel * dt, -P.swingClamp, P.swingClamp);
  st.dragStretch = approach(st.dragStretch, lifted ? clamp(P.stretchGain * st.dragVy, P.stretchMin, P.stretchMax) : 0, dt, P.stretchK);
  st.dragBounceVel += (-P.bounceK * st.dragBounce - P.bounceC * st.dragBounceVel) * dt;
  st.dragBounce = clamp(st.dragBounce + st.dragBounceVel * dt, -P.bounceClamp, P.bounceClamp);
  const sh = P.shake;
  if (sh) {
    const want = lifted ? Math.max(smooth(sh[0], sh[1], Math.abs(st.dragVx)), smooth(sh[2], sh[3], Math.abs(st.dragSwing))) : 0;
    st.dragShakeIntensity = approach(st.dragShakeIntensity, want, dt, want > st.dragShakeIntensity ? sh[4] : sh[5]);
  }
  if (P.tail) st.tailDragLag = approach(st.tailDragLag, P.tail[0] * st.dragSwing, dt, P.tail[1]);
  const b = st.dragBlend;
  st.db = P.cubic ? easeInOutCubic(b) : smooth(0, 1, b);
  if (P.hideEnd) {
    const hide = clamp(1 - (P.cubic ? easeInOutCubic(b / P.hideEnd) : smooth(0, P.hideEnd, b)), 0, 1);
    st.deskHideFactor = hide;
    st.deskScale = Math.max(0.001, hide);
  }
  return st.db;
}

// One step of the petting spring with table `P`: a pat pushes the pet
// toward `target`, its end kicks it back; the rub fades; the smoothed side
// follows the pat's side while happy (a pat without a side counts as -1).
function stepPetSpringWith(st, dt, petting, happy, petSide, P) {
  if (st._wasPetting && !petting) st.petSpringVel += P.release;
  st._wasPetting = !!petting;
  st.petSpringVel += (P.k * ((petting ? P.target : 0) - st.petSpringPos) - P.c * st.petSpringVel) * dt;
  st.petSpringPos = clamp(st.petSpringPos + st.petSpringVel * dt, P.min, P.max);
  st.petRubImpulse *= Math.exp(-6.5 * dt);
  const side = Number.isFinite(petSide) && petSide !== 0 ? petSide : -1;
  st.petSideSmooth = approach(st.petSideSmooth, happy ? side : 0, dt, 11);
  return st.petSpringPos;
}

// The cat's springs (kept under their old names).
function stepDragPhysics(st, dt) { return stepDragSpring(st, dt, CAT_DRAG_SPRING); }
function stepPetSpring(st, dt, petting, happy, petSide) {
  return stepPetSpringWith(st, dt, petting, happy, petSide, CAT_PET_SPRING);
}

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

export {
  clamp, mix, smooth, ease, approach, logicStep, renderStep, deskHide, keyboardJolt, easeOutCubic, easeInOutCubic,
  CAT_DRAG_SPRING, CAT_PET_SPRING, stepDragSpring, stepPetSpringWith, stepDragPhysics, stepPetSpring, strikePosition,
};
