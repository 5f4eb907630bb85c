// Pure pieces of the frog renderer: belly puff, tongue flight and thinning,
// croak envelope, easing, the half-rate gate, lean per keyboard row, strike
// targets, chip stacking and timing, the firefly loop and its trail, the
// hanging pose and the overlay maths.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
if (!globalThis.THREE) {
  const mod = { exports: {} };
  new Function('module', 'exports', fs.readFileSync(path.join(root, 'node_modules/three/build/three.min.js'), 'utf8'))(mod, mod.exports);
  globalThis.THREE = mod.exports;
}
const F = await import(path.join(root, 'frontend-dist/src/engine/frogRenderer.js'));
const C = await import(path.join(root, 'frontend-dist/src/engine/liquidCatRenderer.js'));
const { contractBreaches } = await import('./speciesContract.mjs');

const near = (a, b, eps = 1e-9, msg = '') => assert.ok(Math.abs(a - b) <= eps, `${msg} ${a} != ${b}`);

test('belly deformation: the oval moves forward and up, the flanks swell, feet, neck and back stay', () => {
  const verts = [
    // [u, v]: front of the belly, a flank, the back, the feet, the neck
    [0.75, 0.45], [0, 0.45], [0.25, 0.45], [0.75, 0.03], [0.75, 0.9],
  ];
  const rest = new Float32Array(verts.length * 3);
  verts.forEach((_, i) => { rest[i * 3] = i; rest[i * 3 + 1] = 1; rest[i * 3 + 2] = -i; });
  const w = new Float32Array(verts.length * 4);
  verts.forEach(([u, v], i) => {
    const b = F.bellyWeights(u, v);
    w.set([b.front, b.side, b.dirX, b.dirZ], i * 4);
  });
  near(w[0], 1, 1e-12, 'full front weight on the belly oval');
  near(w[1], 0, 1e-12, 'no side weight at the very front');
  const out = new Float32Array(rest.length);
  F.deformBellyPositions(rest, out, w, 0.30, 0);
  near(out[2] - rest[2], 0.30, 1e-6, 'front moves toward the viewer');
  near(out[1] - rest[1], 0.0255, 1e-6, 'and 0.0255 up');
  near(out[0] - rest[0], 0, 1e-6);
  // A flank swells outward by the side amount times its weight, not forward by the front amount.
  F.deformBellyPositions(rest, out, w, 0, 0.2);
  const flank = F.bellyWeights(0, 0.45);
  near(flank.side, 0.59326171875, 1e-6);
  near(out[3] - rest[3], 0.2 * flank.side, 1e-6);
  for (const i of [2, 3, 4]) {
    for (const [front, side] of [[0.30, 0], [0, 0.26], [0.3, 0.26], [-0.07, -0.05]]) {
      F.deformBellyPositions(rest, out, w, front, side);
      for (let k = 0; k < 3; k++) assert.equal(out[i * 3 + k], rest[i * 3 + k], `vertex ${i} never moves`);
    }
  }
});

test('easeOutBack: from 0 to 1 with an overshoot to about 1.066 near t = 0.62; clamped outside', () => {
  near(F.easeOutBack(0), 0, 1e-12);
  near(F.easeOutBack(1), 1, 1e-12);
  near(F.easeOutBack(-3), 0, 1e-12);
  near(F.easeOutBack(4), 1, 1e-12);
  let best = 0; let at = 0;
  for (let t = 0; t <= 1; t += 0.001) { const v = F.easeOutBack(t); if (v > best) { best = v; at = t; } }
  near(best, 1.066, 0.001, 'peak');
  near(at, 0.62, 0.01, 'peak time');
});

test('croak envelope: swell, hold with a bulge, exhale with a small rebound', () => {
  const cases = [[0, 0], [0.22, 1 - 0.5 ** 3], [0.44, 1], [0.53, 1.06], [0.62, 1], [1, 0]];
  for (const [p, want] of cases) near(F.croakEnvelopeAt(p), want, 1e-9, `p=${p}`);
  let lo = 1;
  for (let p = 0.62; p <= 1; p += 0.001) lo = Math.min(lo, F.croakEnvelopeAt(p));
  assert.ok(lo >= -0.08, `never below -0.08: ${lo}`);
  near(F.croakEnvelopeAt(0.81), 0.5 ** 2.2 + 0.06 * Math.sin(1.1 * Math.PI), 1e-12, 'exhale with the jelly term');
  // In time: the swell ends 814 ms in, the whole croak lasts 1850 ms.
  near(F.croakEnvelope('croak', 1000, 1000 + 814, false), 1, 1e-9);
  near(F.croakEnvelope('croak', 1000, 1000 + 1850, false), 0, 1e-9);
  assert.equal(F.croakEnvelope('lookL', 1000, 1400, false), 0);
  assert.equal(F.croakEnvelope('croak', 1000, 1400, true), 0, 'reduced motion: no puff');
});

test('tongue: reach in 64 ms, overshoot at most 6 %, thinning by length, hidden next to the mouth', () => {
  const from = { x: 0, y: 1.7, z: 0.8 }; const T = { x: 1.5, y: 0.245, z: 1.73 }; const out = {};
  F.tongueShotTip(from, T, 1, out);
  near(out.x, T.x, 1e-12); near(out.y, T.y, 1e-12); near(out.z, T.z, 1e-12);
  let maxK = 0;
  for (let u = 0; u <= 1; u += 0.01) { F.tongueShotTip(from, T, u, out); maxK = Math.max(maxK, (out.x - from.x) / (T.x - from.x)); }
  near(maxK, 1.06, 1e-9, 'capped overshoot');
  // The arc lifts the middle of the flight by 0.18.
  F.tongueShotTip(from, T, 0.5, out);
  near(out.y, from.y + (T.y - from.y) * F.easeOutBack(0.5) + 0.18, 1e-12);
  // Reeling back accelerates: a quarter of the way at half time.
  F.tongueReelTip(T, from, 0.5, out);
  near(out.x, T.x + (from.x - T.x) * 0.25, 1e-12);
  for (const [d, k] of [[0, 1.02], [0.25, 1.0], [1, 0.94], [3.75, 0.72], [6, 0.72]]) near(F.tongueThinning(d), k, 1e-12, `d=${d}`);
  assert.equal(F.TONGUE_HIDE_DIST, 0.045);
  near(F.tongueCoreRadius(0, 1), 0.040, 1e-12); near(F.tongueCoreRadius(1, 1), 0.074, 1e-12);
  near(F.tongueRimRadius(0, 1), 0.040, 1e-12, 'no rim at the root');
  near(F.tongueRimRadius(1, 0.72), 0.074 * 0.72 + 0.013, 1e-12);
  const tip = F.tongueTipScale(1);
  near(tip.x, 1.18 * 1.34, 1e-12); near(tip.y, 0.84 * 0.64, 1e-12); near(tip.z, 1.24 * 1.28, 1e-12);
  // Phases: mouth wish and whether the tongue counts as out.
  assert.deepEqual([F.tongueDrawParams('shoot', 0).open, F.tongueDrawParams('dwell', 0).squash], [1, 1]);
  near(F.tongueDrawParams('retract', 0.5).open, 0.56, 1e-12);
  assert.equal(F.tongueDrawParams('retract', 0.95).out, true);
  assert.equal(F.tongueDrawParams('retract', 0.96).out, false);
  assert.equal(F.tongueDrawParams('ffReel', 0.97).out, false);
  assert.equal(F.tongueDrawParams('rest', 0).out, false);
});

test('mouth: open bean above 0.10, the smile narrows with puffed cheeks and while hanging', () => {
  assert.deepEqual(F.mouthShape(0.1, 0, 0), { open: false, x: 1, y: 1 });
  const open = F.mouthShape(1, 0.5, 0);
  assert.equal(open.open, true); near(open.x, 1, 1e-12); near(open.y, 1, 1e-12);
  const smile = F.mouthShape(0, 1, 1);
  near(smile.x, 0.80, 1e-12); near(smile.y, 1.14, 1e-12);
});

test('half-rate gate: only a calm, idle, still frog with no overlays alive', () => {
  const base = {
    calm: true, isDragging: false, dragBlend: 0, dragSwing: 0, dragBounce: 0, tongueActive: false, act: null,
    now: 10000, lastInput: 7000, chips: 0, particles: 0, bursts: 0,
  };
  assert.equal(F.frogMayHalveRate(base), true);
  const spoil = [
    ['calm', false], ['isDragging', true], ['dragBlend', 0.004], ['dragSwing', -0.004], ['dragBounce', 0.0041],
    ['tongueActive', true], ['act', 'croak'], ['lastInput', 7500], ['chips', 1], ['particles', 1], ['bursts', 1],
  ];
  for (const [k, v] of spoil) assert.equal(F.frogMayHalveRate({ ...base, [k]: v }), false, k);
  // Other idle acts keep the half rate; just over 2.5 s of quiet is enough.
  assert.equal(F.frogMayHalveRate({ ...base, act: 'lookL' }), true);
  assert.equal(F.frogMayHalveRate({ ...base, lastInput: 7499 }), true);
});

test('forward lean per keyboard row: about 0.40 for the far row, 0.17 for the space row', () => {
  const keys = new Map(C.buildKeyLayout().map((k) => [k.code, k]));
  near(F.frogLeanForKey(keys.get('Digit1').z), 0.4, 0.001, 'number row');
  near(F.frogLeanForKey(keys.get('Space').z), 0.1688, 1e-9, 'space row');
  near(F.frogLeanForKey(keys.get('KeyA').z), 0.14 + 0.32 * 2.5 * 0.18, 1e-9, 'home row');
  near(F.frogLeanForKey(3), 0.42, 1e-12); near(F.frogLeanForKey(0), 0.14, 1e-12);
  const g = { asleep: false, tracking: false, mousing: false, hover: false, tongueActive: false, fwdGoal: 0.4 };
  assert.equal(F.frogForwardGoal(g), 0, 'sits back up when no longer hovering');
  assert.equal(F.frogForwardGoal({ ...g, hover: true }), 0.4);
  assert.equal(F.frogForwardGoal({ ...g, tongueActive: true, mousing: true }), 0.2);
  assert.equal(F.frogForwardGoal({ ...g, tongueActive: true, tracking: true }), 0.04);
  assert.equal(F.frogForwardGoal({ ...g, tongueActive: true, asleep: true }), 0);
});

test('strike targets: keys, Space apart, privacy spots across the desk, codes without a key, rest', () => {
  const key = { x: 0.5, z: 1.2 };
  const cases = [
    [null, 'L', null, 1, -0.46, 1.37],
    [null, 'R', null, -1, 0.46, 1.37],
    [{ code: 'KeyA' }, 'L', key, 1, 0.5, 1.2],
    [{ code: 'Space', spaceOffsetDir: -1 }, 'L', key, 1, 0.1, 1.2],
    [{ code: 'F5' }, 'L', null, 1, 0.2825 - 0.5, 0.92 + 2.4 * 0.18],
    [{ code: 'F5' }, 'R', null, -1, -0.2825 + 0.5, 0.92 + 2.4 * 0.18],
    [{ code: null, privX: 300, privY: 670 }, 'L', null, 1, 0.2825 - 1.1, 0.92 + 0.6 * 0.18],
    [{ code: null, privX: 760, privY: 770 }, 'R', null, -1, -0.2825 + 1.1, 0.92 + 4.4 * 0.18],
    [{ code: null, privX: 9999, privY: -5 }, 'R', null, 1, 0.2825 + 1.1, 0.92 + 0.6 * 0.18],
  ];
  for (const [target, side, k, d, x, z] of cases) {
    const r = F.frogResolveTarget(target, side, k, d);
    near(r.x, x, 1e-9, JSON.stringify(target)); near(r.z, z, 1e-9, JSON.stringify(target));
  }
});

test('hands: fall from the belly onto the key by 76 ms; which motion applies', () => {
  const from = { x: -0.46, y: 0.9, z: 0.67 }; const ty = 0.285; const out = {};
  F.frogStrikePosition(from, 0.3, ty, 1.2, 0, out); near(out.y, 0.9, 1e-12, 'keeps its height first');
  F.frogStrikePosition(from, 0.3, ty, 1.2, 29, out); near(out.y, 0.9, 1e-12);
  F.frogStrikePosition(from, 0.3, ty, 1.2, 76, out); near(out.y, ty - 0.025, 1e-12); near(out.x, 0.3, 1e-12);
  F.frogStrikePosition({ x: 0, y: 0.26, z: 1.2 }, 0.3, ty, 1.2, 30, out); near(out.y, 0.705, 1e-12, 'from a key it rises to 0.705');
  const c = { db: 0, since: 1e9, held: 0, asleep: false, isBreak: false, isMousePaw: false, mouseOn: false };
  const cases = [
    [{ db: 0.2, since: 10 }, 'hang'], [{ since: 75 }, 'strike'], [{ since: 100, held: 1 }, 'held'],
    [{ since: 186 }, 'dwell'], [{ since: 187 }, 'belly'], [{ asleep: true }, 'belly'], [{ isBreak: true }, 'bob'],
    [{ isMousePaw: true, mouseOn: true }, 'mouse'], [{ isMousePaw: true }, 'belly'],
  ];
  for (const [patch, want] of cases) assert.equal(F.frogHandCase({ ...c, ...patch }), want, JSON.stringify(patch));
  // Rest point on the belly rides the puff and the lean.
  const live = { bellyFront: 0, bellySide: 0, sx: 0, fwd: 0, scaleX: 1, scaleY: 1, scaleZ: 1, bounceY: 0, frogZ: 0.08 };
  const p = F.frogBellyRestPos('L', live, {});
  near(p.x, -0.46, 1e-12); near(p.y, 0.9, 1e-12); near(p.z, 0.75, 1e-12);
  const q = F.frogBellyRestPos('R', { ...live, bellyFront: 0.2, hop: 0.05, fwd: 0.4 }, {});
  near(q.x, 0.46 + 0.044, 1e-12); near(q.y, (0.9 + 0.019 + 0.05) * (1 - 0.35 * 0.16), 1e-12); near(q.z, 0.67 + 0.19 + 0.36 + 0.08, 1e-12);
  // Arm outline: none at the shoulder, thinner on a long reach.
  near(F.frogArmRimRadius(0.2, 0), F.frogArmRadius(0.2), 1e-12);
  near(F.frogArmRadius(0), 0.1612, 1e-12); near(F.frogArmRadius(1), 0.1092, 1e-12);
  near(F.frogArmRimRadius(1, 0), 0.1092 + 0.021, 1e-12); near(F.frogArmRimRadius(1, 2), 0.1092 + 0.012, 1e-12);
});

test('key chips: stacking 12 px per live chip of the key, at least 160 ms, gone 240 ms after the fade', () => {
  // Three quick taps of one key stack 0, 12 and 24 px.
  assert.deepEqual([0, 1, 2].map((n) => F.frogChipSpawn(n, true, 100).stackOffset), [0, 12, 24]);
  assert.equal(F.FROG_CHIP_MAX, 18);
  // A key released before its strike landed fades 160 ms after the chip appears.
  const tap = { ...F.frogChipSpawn(0, false, 1000), code: 'KeyA' };
  assert.equal(tap.gone, 1160);
  const early = F.frogChipVisual(tap, 1000);
  near(early.lift, -160 / 240 * 10, 1e-9, 'stands 6.7 px lower while the fade lies ahead');
  near(F.frogChipVisual(tap, 1160 + 120).opacity, 0.5, 1e-12);
  near(F.frogChipVisual(tap, 1160 + 120).lift, 5, 1e-12, 'drifts up while fading');
  assert.ok(F.frogChipVisual(tap, 1400).out >= 1, 'gone 240 ms after the fade starts');
  // A held chip has no fade until its release, which never comes before 160 ms.
  const held = F.frogChipSpawn(0, true, 2000);
  assert.equal(held.gone, 0);
  near(F.frogChipVisual(held, 2040).opacity, 0.5, 1e-12, 'fades in over 80 ms');
  assert.equal(F.frogChipVisual(held, 5000).out, 0);
  assert.equal(F.frogChipReleaseGone(2000, 2050), 2160);
  assert.equal(F.frogChipReleaseGone(2000, 3000), 3000);
});

test('firefly: a figure-eight loop in front of the head, fixed under reduced motion, trail of 9', () => {
  const p = {};
  F.fireflyOrbitPoint(0, 0, false, p);
  near(p.x, 0, 1e-12); near(p.y, 2.60, 1e-12); near(p.z, 1.26, 1e-12);
  const period = 2 * Math.PI / 0.0022;
  near(period, 2856, 1, 'one loop takes about 2.9 s');
  const q = {};
  F.fireflyOrbitPoint(period, 0, false, q);
  near(q.x, p.x, 1e-9); near(q.z, p.z, 1e-9);
  let minY = 9; let maxY = 0; let maxX = 0;
  for (let t = 0; t < period; t += 10) { F.fireflyOrbitPoint(t, 1.3, false, q); minY = Math.min(minY, q.y); maxY = Math.max(maxY, q.y); maxX = Math.max(maxX, Math.abs(q.x)); }
  assert.ok(minY > 2.2 && maxY < 2.83, `stays around the top of the head: ${minY}..${maxY}`);
  near(maxX, 0.92, 0.001);
  const a = F.fireflyOrbitPoint(0, 1, true, {}); const b = F.fireflyOrbitPoint(5000, 1, true, {});
  assert.deepEqual(a, b, 'reduced motion: one fixed point');
  near(a.x, 0.92 * Math.sin(1.8), 1e-12);

  const tr = F.createTrail();
  assert.equal(F.pushTrailPoint(tr, { x: 0, y: 0, z: 0 }), true);
  assert.equal(F.pushTrailPoint(tr, { x: 0.05, y: 0, z: 0 }), false, 'too close to the newest point');
  for (let i = 1; i <= 12; i++) F.pushTrailPoint(tr, { x: 0.1 * i, y: 0, z: 0 });
  assert.equal(tr.n, 9);
  near(tr.pts[0].x, 1.2, 1e-12); near(tr.pts[8].x, 0.4, 1e-12);
  assert.deepEqual([0, 1, 2].map((i) => F.trailMotePoint(tr, i).x.toFixed(1)), ['1.0', '0.8', '0.6']);
  tr.n = 5;
  assert.equal(F.trailMotePoint(tr, 2), null, 'a mote without its history point hides');
  const g = F.fireflyGlow(0, true);
  assert.deepEqual([g.innerScale, g.flap], [0.86 + 0.19, 0.3]);
});

test('body pose: petting squash, hanging swing and roll, landing bounce, lift physics bounds', () => {
  const z = {
    asleep: false, breath: 0, c: 0, dragStretch: 0, db: 0, sleepBlend: 0, petSquash: 0, thump: 0, wake: 0, rebound: 0, dragBounce: 0,
  };
  const pet = F.frogBodyScale({ ...z, petSquash: 1 });
  near(pet.x, 1.10, 1e-12); near(pet.y, 0.87, 1e-12); near(pet.z, 1, 1e-12);
  const land = F.frogBodyScale({ ...z, dragBounce: -0.2 });
  assert.ok(land.x > 1 && land.y < 1, 'a drop squashes wider and shorter');
  const hang = F.frogHang({ scaleY: 1, dragSwing: 0.68, db: 1, dragOffsetX: 0, dragOffsetY: 0, dragBounce: 0, reduceMotion: true, now: 0 });
  near(hang.roll, 0.68 * 0.58, 1e-12, 'body swings up to about 0.39 rad');
  near(hang.x, Math.sin(hang.roll) * 1.87, 1e-12);
  // A long fast drag never swings past 0.68 nor stretches past 0.28; release drops with a bounce.
  const st = { isDragging: true, dragBlend: 0, dragVx: 8, dragVy: 8, dragOffsetX: 0, dragOffsetY: 0, dragSwing: 0, dragSwingVel: 0,
    dragStretch: 0, dragBounce: 0, dragBounceVel: 0, dragShakeIntensity: 0 };
  let r;
  for (let i = 0; i < 200; i++) r = F.stepFrogLift(st, 0.016);
  assert.ok(Math.abs(st.dragSwing) <= 0.68 && st.dragStretch <= 0.28 + 1e-12);
  near(st.dragStretch, 0.28, 1e-3); assert.ok(st.dragShakeIntensity > 0.9);
  assert.ok(r.db > 0.99 && r.deskVis === 0, 'desk gone while hanging');
  st.isDragging = false; st.dragBounceVel = -5.8;
  let minB = 0; let maxB = 0;
  for (let i = 0; i < 100; i++) { F.stepFrogLift(st, 0.016); minB = Math.min(minB, st.dragBounce); maxB = Math.max(maxB, st.dragBounce); }
  assert.ok(minB < -0.1 && maxB > 0 && minB >= -0.38, `bounce squashes then stretches: ${minB}..${maxB}`);
  // Lid: squint while shaken hanging, at most 0.44.
  const lid = (p) => F.frogLidTarget({ db: 0, now: 0, blinkUntil: 0, shake: 0, asleep: false, happy: false, chewing: false, ...p });
  assert.deepEqual([lid({ db: 1, shake: 1 }), lid({ db: 1, shake: 0.1 }), lid({ db: 0.2, blinkUntil: 5 }), lid({ db: 0.1, blinkUntil: 5 }), lid({ chewing: true })],
    [0.44, 0, 0, 1, 1]);
});

test('head and eyes: first matching row wins', () => {
  const flags = { asleep: false, happy: false, follow: false, mousing: false, looking: false, typing: false };
  const base = { flags, gaze: { valid: false, dirX: 0, dirY: 0 }, breath: 0, phase: 0, reduceMotion: false, tracking: false, fx: 0, fy: 0,
    chewing: false, chew: 0, chewP: 0, pet: false, petSide: -1, now: 0, tongueActive: false, tongueTargetX: null, croaking: false, c: 0,
    d: 1, lastSide: 'L', act: null, db: 0, dragSwing: 0 };
  const h = (p) => F.frogHeadTargets({ ...base, ...p });
  assert.deepEqual(h({ tongueActive: true, tongueTargetX: 2 }), { turn: 0.32, nod: 0.26, tilt: 0 });
  assert.deepEqual(h({ tongueActive: true, tongueTargetX: 1, tracking: true, fx: 0.5, fy: 1.92 }), { turn: 0.21, nod: -0, tilt: -0.07 });
  assert.equal(h({ flags: { ...flags, asleep: true }, tracking: true }).nod, 0.16);
  assert.deepEqual(h({ act: 'tilt' }), { turn: 0, nod: 0, tilt: 0.2 });
  assert.deepEqual(h({ gaze: { valid: true, dirX: 1, dirY: -1 } }), { turn: 0.24, nod: -0.16, tilt: 0 });
  assert.deepEqual(h({ gaze: { valid: true, dirX: 1, dirY: -1 }, flags: { ...flags, typing: true } }), { turn: 0, nod: 0, tilt: 0 });
  const e = (p) => F.frogEyeTargets({ ...base, ...p });
  assert.deepEqual(e({ db: 0.5, dragSwing: 0.68 }), { x: -0.78, y: -0.82 }, 'hanging: looks up at the hand');
  assert.deepEqual(e({ chewing: true, db: 0.5 }), { x: 0, y: 0 });
  assert.deepEqual(e({ flags: { ...flags, mousing: true }, d: -1 }), { x: 0.8, y: 0.9 });
});

test('overlays: croak notes wobble and rise, bursts pop and fade, the clock rectangle has a margin', () => {
  const n0 = F.frogParticleStyle('croak_note', 0); const n = F.frogParticleStyle('croak_note', 0.25);
  assert.equal(n0.opacity, 0);
  near(n.opacity, 1 - 0.25 ** 1.5, 1e-12); near(n.dx, 8, 1e-12); near(n.dy, -10.5, 1e-12);
  const heart = F.frogParticleStyle('heart', 0.5);
  assert.equal(heart.dx, 0); near(heart.dy, -24, 1e-12);
  const b0 = F.burstStyle(0); const b1 = F.burstStyle(1);
  near(b0.scale, 0.55, 1e-12); near(b1.scale, 1.37, 1e-12); near(b0.opacity, 1, 1e-12); near(b1.opacity, 0, 1e-12);
  const stage = { left: 10, top: 20, width: 400, height: 300 };
  // The frog's clock rectangle is 0.012 of the stage larger on every side, clamped.
  const r = C.clockHitRect({ left: 110, top: 20, right: 210, bottom: 60, width: 100, height: 40 }, stage, F.FrogDeskRenderer.CLOCK_RECT_PAD);
  assert.equal(F.FrogDeskRenderer.CLOCK_RECT_PAD, 0.012);
  assert.deepEqual(r, { x: 0.238, y: 0, w: 0.274, h: 0.1453 });
  assert.equal(C.clockHitRect({ left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0 }, stage, 0.012), null);
  assert.deepEqual(F.FrogDeskRenderer.CLOCK_HEIGHTS, [0.86, 1.15]);
  assert.deepEqual(F.FrogDeskRenderer.ZZZ_OFFSET, [0.58, 0.46, 0]);
  assert.deepEqual([F.FrogDeskRenderer.DRAG_LAND_KICK, F.FrogDeskRenderer.DRAG_SWING_KICK], [-5.8, 0.5]);
});

test('head pinch: temples dent in, lower cheeks bulge, nothing at amount 0', () => {
  const out = new Float32Array(3);
  F.headPinchVertex(0.86, 0.34, 0.08, 0, 0, out, 0);
  assert.deepEqual([...out].map((v) => +v.toFixed(6)), [0.86, 0.34, 0.08]);
  F.headPinchVertex(0.86, 0.34, 0.08, 1, 0, out, 0);
  near(out[0], 0.86 - 0.16, 0.002, 'temple pinched in'); near(out[1], 0.34 + 0.024, 1e-6);
  F.headPinchVertex(-0.86, 0.34, 0.08, 1, 0, out, 0);
  near(out[0], -0.86 + 0.16, 0.002, 'mirrored');
  F.headPinchVertex(0.9, -0.2, 0.4, 1, 0, out, 0);
  assert.ok(out[0] > 0.9 && out[2] > 0.4, 'lower cheek bulges out and forward');
});

test('chew and rebound: three chews, a quick wobble, both off under reduced motion', () => {
  let peaks = 0; let prev = 0; let rising = false;
  for (let p = 0; p <= 1; p += 0.001) {
    const c = F.chewAmount(p, true, false);
    if (c < prev && rising) peaks++;
    rising = c > prev; prev = c;
  }
  assert.equal(peaks, 3);
  assert.equal(F.chewAmount(0.1, true, true), 0);
  assert.equal(F.petRebound(100, 0, false) !== 0, true);
  assert.equal(F.petRebound(400, 0, false), 0, 'over after 360 ms');
  assert.equal(F.petRebound(100, 0, true), 0);
  assert.equal(F.tongueTuck({ tongueMode: 'shoot', now: 0, landedAt: -1e9 }), -0.065);
  assert.equal(F.tongueTuck({ tongueMode: 'rest', now: 200, landedAt: 0 }), 0.085);
  assert.equal(F.tongueTuck({ tongueMode: 'rest', now: 280, landedAt: 0 }), 0);
  assert.equal(F.tongueTuck({ tongueMode: 'rest', catching: true, fireflyPhase: 'reel', now: 0, landedAt: -1e9 }), -0.065);
});

test('the frog keeps the species contract: it overrides only the base\'s hooks', () => {
  assert.deepEqual(contractBreaches(F.FrogDeskRenderer), []);
});
