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
  clamp, mix, smooth, ease, approach, logicStep, renderStep, deskHide, keyboardJolt,
  stepDragPhysics, stepPetSpring, strikePosition,
};
