// The desk-pet base's one drag spring and one petting spring: with each
// species' table they give, bit for bit, the numbers of the four springs the
// species integrated themselves (frozen below as the oracles).

import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const M = await import(path.join(root, 'frontend-dist/src/engine/deskPet/maths.js'));
const { stepDragSpring, stepPetSpringWith, stepDragPhysics, stepPetSpring, CAT_DRAG_SPRING, CAT_PET_SPRING } = M;

// ---- frozen oracles: the springs as each species wrote them ----------------

const clamp = (v, a, b) => (v < a ? a : (v > b ? b : v));
const smooth = (a, b, v) => { const t = clamp((v - a) / (b - a), 0, 1); return t * t * (3 - 2 * t); };
const ease = (dt, k) => 1 - Math.exp(-dt * k);
const approach = (v, g, dt, k) => v + (g - v) * (1 - Math.exp(-dt * k));
const easeInOutCubic = (t) => { const c = clamp(t, 0, 1); return c < 0.5 ? 4 * c * c * c : 1 - (2 - 2 * c) ** 3 / 2; };

function catDrag(st, dt) {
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
  st.db = smooth(0, 1, st.dragBlend);
}

function frogDrag(st, dt) {
  st.dragBlend = approach(st.dragBlend, st.isDragging ? 1 : 0, dt, st.isDragging ? 14 : 11);
  if (!st.isDragging) {
    const dv = Math.exp(-12 * dt); const doff = Math.exp(-14 * dt);
    st.dragVx *= dv; st.dragVy *= dv; st.dragOffsetX *= doff; st.dragOffsetY *= doff;
  }
  const goal = st.isDragging ? clamp(-0.22 * st.dragVx, -0.52, 0.52) : 0;
  st.dragSwingVel += (145 * (goal - st.dragSwing) - 11.5 * st.dragSwingVel) * dt;
  st.dragSwing = clamp(st.dragSwing + st.dragSwingVel * dt, -0.68, 0.68);
  st.dragStretch = approach(st.dragStretch, st.isDragging ? clamp(0.09 * st.dragVy, -0.16, 0.28) : 0, dt, 12);
  st.dragBounceVel += (-195 * st.dragBounce - 11.8 * st.dragBounceVel) * dt;
  st.dragBounce = clamp(st.dragBounce + st.dragBounceVel * dt, -0.38, 0.38);
  const want = st.isDragging
    ? Math.max(smooth(1.1, 3.0, Math.abs(st.dragVx)), smooth(0.22, 0.46, Math.abs(st.dragSwing))) : 0;
  st.dragShakeIntensity = approach(st.dragShakeIntensity, want, dt, want > st.dragShakeIntensity ? 14 : 6);
  const vis = clamp(1 - smooth(0, 0.72, st.dragBlend), 0, 1);
  st.db = smooth(0, 1, st.dragBlend); st.deskHideFactor = vis; st.deskScale = Math.max(0.001, vis);
}

function capyDrag(st, dt) {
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
  st.db = db; st.deskHideFactor = dv; st.deskScale = Math.max(0.001, dv);
}

function spiderDrag(st, dt) {
  const lifted = st.isDragging;
  st.dragBlend += ((lifted ? 1 : 0) - st.dragBlend) * ease(dt, lifted ? 13 : 11);
  if (!lifted) {
    const kv = Math.exp(-12 * dt); const ko = Math.exp(-14 * dt);
    st.dragVx *= kv; st.dragVy *= kv; st.dragOffsetX *= ko; st.dragOffsetY *= ko;
  }
  const swingGoal = lifted ? clamp(-st.dragVx * 0.24, -0.58, 0.58) : 0;
  st.dragSwingVel += ((swingGoal - st.dragSwing) * 135 - st.dragSwingVel * 10.5) * dt;
  st.dragSwing = clamp(st.dragSwing + st.dragSwingVel * dt, -0.78, 0.78);
  st.dragStretch += ((lifted ? clamp(st.dragVy * 0.09, -0.18, 0.28) : 0) - st.dragStretch) * ease(dt, 12);
  st.dragBounceVel += (-st.dragBounce * 210 - st.dragBounceVel * 14) * dt;
  st.dragBounce = clamp(st.dragBounce + st.dragBounceVel * dt, -0.35, 0.35);
  st.db = easeInOutCubic(st.dragBlend);
  const dv = clamp(1 - easeInOutCubic(st.dragBlend / 0.72), 0, 1);
  st.deskHideFactor = dv; st.deskScale = Math.max(0.001, dv);
}

function catPet(st, dt, petting, happy, petSide) {
  if (st._wasPetting && !petting) st.petSpringVel += 6.4;
  st._wasPetting = !!petting;
  const target = petting ? -0.14 : 0;
  const acc = 185 * (target - st.petSpringPos) - 13.5 * st.petSpringVel;
  st.petSpringVel += acc * dt;
  st.petSpringPos = clamp(st.petSpringPos + st.petSpringVel * dt, -0.32, 0.26);
  st.petRubImpulse *= Math.exp(-6.5 * dt);
  const side = Number.isFinite(petSide) ? petSide : -1;
  st.petSideSmooth = approach(st.petSideSmooth, happy ? side : 0, dt, 11);
}

function spiderPet(st, dt, pressed, happy, petSide) {
  if (st._wasPetting && !pressed) st.petSpringVel += 6.8;
  st._wasPetting = pressed;
  const acc = ((pressed ? -0.145 : 0) - st.petSpringPos) * 190 - st.petSpringVel * 13.5;
  st.petSpringVel += acc * dt;
  st.petSpringPos = clamp(st.petSpringPos + st.petSpringVel * dt, -0.34, 0.28);
  st.petRubImpulse *= Math.exp(-6.5 * dt);
  const side = happy ? (petSide ? petSide : -1) : 0;
  st.petSideSmooth += (side - st.petSideSmooth) * ease(dt, 11);
}

function capyPet(st, dt, petting, happy, petSide) {
  if (st._wasPetting && !petting) st.petSpringVel += 5.8;
  st._wasPetting = !!petting;
  const goal = petting ? -0.12 : 0;
  st.petSpringVel += (180 * (goal - st.petSpringPos) - 13.5 * st.petSpringVel) * dt;
  st.petSpringPos = clamp(st.petSpringPos + st.petSpringVel * dt, -0.30, 0.24);
  st.petRubImpulse *= Math.exp(-6.5 * dt);
  st.petSideSmooth = approach(st.petSideSmooth, happy ? (petSide || -1) : 0, dt, 11);
}

// ---- the species' tables ---------------------------------------------------

// The frog's table is the one its renderer integrates with.
const FROG_DRAG = (await import(path.join(root, 'frontend-dist/src/engine/frogRenderer.js'))).FrogDeskRenderer.DRAG_SPRING;
const CAPY_DRAG = {
  ...CAT_DRAG_SPRING, swingGain: 0.16, swingMax: 0.36, swingK: 120, swingC: 11.5, swingClamp: 0.46,
  stretchGain: 0.07, stretchMin: -0.10, stretchMax: 0.18, stretchK: 11, bounceK: 185, bounceC: 12.2, bounceClamp: 0.32,
  shake: null, tail: null, hideEnd: 0.72,
};
const { SPIDER_DRAG_SPRING: SPIDER_DRAG, SPIDER_PET_SPRING: SPIDER_PET } = await import(
  path.join(root, 'frontend-dist/src/engine/spiderPetRenderer.js'));
const CAPY_PET = { release: 5.8, target: -0.12, k: 180, c: 13.5, min: -0.30, max: 0.24 };

// ---- the runs --------------------------------------------------------------

const DRAG_FIELDS = ['dragBlend', 'dragVx', 'dragVy', 'dragOffsetX', 'dragOffsetY', 'dragSwing', 'dragSwingVel',
  'dragStretch', 'dragBounce', 'dragBounceVel', 'dragShakeIntensity', 'tailDragLag', 'db', 'deskHideFactor', 'deskScale'];
const PET_FIELDS = ['petSpringPos', 'petSpringVel', 'petRubImpulse', 'petSideSmooth', '_wasPetting'];

function dragState() {
  return { isDragging: false, dragBlend: 0, dragVx: 0, dragVy: 0, dragOffsetX: 0, dragOffsetY: 0, dragSwing: 0,
    dragSwingVel: 0, dragStretch: 0, dragBounce: 0, dragBounceVel: 0, dragShakeIntensity: 0, tailDragLag: 0,
    db: 0, deskHideFactor: 1, deskScale: 1 };
}

// 200 steps: a lift, a swinging drag with the window's velocity changing
// every step, a still hold, the landing with its kick, the settling; steps
// of uneven length.
function dragScript(i, st) {
  if (i === 0) st.isDragging = true;
  if (i < 110) {
    st.dragVx = 4.5 * Math.sin(i * 0.37); st.dragVy = -3.1 * Math.cos(i * 0.23);
    st.dragOffsetX = 0.6 * Math.sin(i * 0.11); st.dragOffsetY = -0.4 * Math.cos(i * 0.13);
  } else if (i < 130) {
    st.dragVx = 0; st.dragVy = 0;
  } else if (i === 130) {
    st.isDragging = false; st.dragBounceVel = -5.0;
  }
  return [1 / 60, 1 / 30, 0.0123, 0.08, 0.001][i % 5];
}

function sameBits(a, b, fields, what) {
  for (const f of fields) assert.ok(Object.is(a[f], b[f]), `${what}: ${f} ${a[f]} vs ${b[f]}`);
}

test('the drag spring with each species\' table is its old spring to the bit', () => {
  for (const [name, table, oracle] of [
    ['cat', CAT_DRAG_SPRING, catDrag], ['frog', FROG_DRAG, frogDrag],
    ['capybara', CAPY_DRAG, capyDrag], ['spider', SPIDER_DRAG, spiderDrag],
  ]) {
    const a = dragState(); const b = dragState();
    for (let i = 0; i < 200; i++) {
      const dt = dragScript(i, a); dragScript(i, b);
      const ret = stepDragSpring(a, dt, table);
      oracle(b, dt);
      sameBits(a, b, DRAG_FIELDS, `${name} step ${i}`);
      assert.ok(Object.is(ret, a.db), `${name}: returns db`);
    }
    assert.ok(a.dragBounce !== 0 && a.dragSwing !== 0, `${name}: the run moved the springs`);
  }
});

test('the cat\'s drag spring keeps its old name', () => {
  const a = dragState(); const b = dragState();
  for (let i = 0; i < 200; i++) {
    const dt = dragScript(i, a); dragScript(i, b);
    const ret = stepDragPhysics(a, dt); catDrag(b, dt);
    sameBits(a, b, DRAG_FIELDS, `step ${i}`);
    assert.ok(Object.is(ret, b.db));
  }
});

function petState() { return { petSpringPos: 0, petSpringVel: 0, petRubImpulse: 1, petSideSmooth: 0, _wasPetting: false }; }

// Pats on and off, happy or not, from either side.
function petScript(i) {
  const petting = (i % 60) < 35;
  const happy = (i % 45) > 10;
  const side = (i % 90) < 50 ? 1 : -1;
  return [petting, happy, side, [1 / 60, 0.05, 0.0077, 1 / 30][i % 4]];
}

test('the petting spring with each species\' table is its old spring to the bit', () => {
  for (const [name, table, oracle] of [
    ['cat', CAT_PET_SPRING, catPet], ['spider', SPIDER_PET, spiderPet], ['capybara', CAPY_PET, capyPet],
  ]) {
    const a = petState(); const b = petState(); const c = petState();
    for (let i = 0; i < 200; i++) {
      const [petting, happy, side, dt] = petScript(i);
      const ret = stepPetSpringWith(a, dt, petting, happy, side, table);
      oracle(b, dt, petting, happy, side);
      sameBits(a, b, PET_FIELDS, `${name} step ${i}`);
      assert.ok(Object.is(ret, a.petSpringPos));
      if (name === 'cat') { stepPetSpring(c, dt, petting, happy, side); sameBits(c, b, PET_FIELDS, `cat's old name, step ${i}`); }
    }
  }
});

test('a pat without a side counts as the left side', () => {
  for (const side of [undefined, null, NaN, 0]) {
    const st = petState();
    for (let i = 0; i < 200; i++) stepPetSpringWith(st, 1 / 60, true, true, side, CAPY_PET);
    assert.ok(Math.abs(st.petSideSmooth + 1) < 1e-6, `side ${side}: ${st.petSideSmooth}`);
  }
});

test('the capybara integrates with the tables checked above', async () => {
  const { CapybaraDeskRenderer } = await import(path.join(root, 'frontend-dist/src/engine/capybaraRenderer.js'));
  assert.deepEqual({ ...CapybaraDeskRenderer.DRAG_SPRING }, CAPY_DRAG);
  assert.deepEqual({ ...CapybaraDeskRenderer.PET_SPRING }, CAPY_PET);
});
