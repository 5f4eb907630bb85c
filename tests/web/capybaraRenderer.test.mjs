// Pure pieces of the capybara renderer: the rubber duck's drop, landing,
// leaving, pokes and quack, the quack notes, the key chips, the paws'
// targets and poses, the springs and the head, eye, ear and accessory rules.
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
const C = await import(path.join(root, 'frontend-dist/src/engine/capybaraRenderer.js'));
const Cat = await import(path.join(root, 'frontend-dist/src/engine/liquidCatRenderer.js'));
const { PAW_TIMING } = await import(path.join(root, 'frontend-dist/src/engine/liquidCatConfig.js'));
const { contractBreaches } = await import('./speciesContract.mjs');

const near = (a, b, eps = 1e-9, msg = '') => assert.ok(Math.abs(a - b) <= eps, `${msg} ${a} != ${b}`);

// Runs the duck from `from` to `to` ms in 16 ms frames; returns the last pose.
function run(d, from, to, isBreak, wasBreak, reduce = false, step = 16) {
  const out = {};
  let prev = wasBreak;
  for (let t = from; t <= to; t += step) {
    C.stepDuck(d, t, step / 1000, isBreak, prev, reduce, out);
    prev = isBreak;
  }
  return out;
}

test('duck drop: 1.18 above the crown at 68 % size, lands on the crown after 420 ms and squashes once', () => {
  const d = C.createDuckState();
  const out = {};
  C.stepDuck(d, 1000, 0.016, true, false, false, out);
  assert.deepEqual([out.shown, d.visible, d.exiting, d.enteredAt, d.landImpactApplied], [true, true, false, 1000, false]);
  near(out.y, 1.18); near(out.k, 0.68); near(out.o, 0);
  // Half way: still falling, accelerating.
  C.stepDuck(d, 1210, 0.016, true, true, false, out);
  near(out.y, 1.18 * 0.25, 1e-9, 'y at q = 0.5');
  const table = [[1000 + 105, 1.18 * 0.75 ** 2], [1000 + 315, 1.18 * 0.25 ** 2]];
  for (const [t, y] of table) { C.stepDuck(d, t, 0.016, true, true, false, out); near(out.y, y, 1e-9, `y at ${t}`); }
  // Landing frame: full size on the crown, both springs kicked.
  C.stepDuck(d, 1420, 0.016, true, true, false, out);
  near(out.y, 0); near(out.k, 1); near(out.o, 0.24);
  assert.equal(d.landImpactApplied, true);
  assert.deepEqual([d.springPos, d.springVel, d.headNudgePos, d.headNudgeVel], [-0.18, -5.5, -0.045, -2.6]);
  // Only once: the next frame lets the springs run.
  C.stepDuck(d, 1436, 0.016, true, true, false, out);
  assert.ok(d.springPos !== -0.18 && d.springVel !== -5.5);
  // It settles on the crown.
  const rest = run(d, 1452, 4000, true, true);
  assert.ok(Math.abs(d.springPos) < 1e-3 && Math.abs(d.headNudgePos) < 1e-3, JSON.stringify(d));
  near(rest.y, 0); near(rest.k, 1);
});

test('duck under reduced motion: on the crown from the first frame, no landing squash, no visible quack', () => {
  const d = C.createDuckState();
  const out = {};
  C.stepDuck(d, 500, 0.016, true, false, true, out);
  near(out.y, 0); near(out.k, 1); near(out.o, 0.24);
  assert.equal(d.landImpactApplied, true);
  assert.deepEqual([d.springPos, d.springVel, d.headNudgePos], [0, 0, 0]);
  // A poke still squashes it through its spring, but the bill stays shut.
  assert.equal(C.pokeDuck(d, 600), true);
  C.stepDuck(d, 700, 0.016, true, true, true, out);
  assert.equal(out.quacking, false); assert.equal(out.e, 0);
  assert.ok(d.springPos < -0.1);
});

test('duck leaving: a 280 ms hop up and away, shrinking to nothing; then hidden', () => {
  const d = C.createDuckState();
  run(d, 0, 1000, true, false);
  const out = {};
  C.stepDuck(d, 2000, 0.016, false, true, false, out);
  assert.deepEqual([d.exiting, d.exitAt, out.shown], [true, 2000, true]);
  near(out.y, 0); near(out.k, 1); near(out.o, 0.24);
  const cases = [[70, 0.25], [140, 0.5], [210, 0.75]];
  for (const [dt, p] of cases) {
    C.stepDuck(d, 2000 + dt, 0.016, false, false, false, out);
    near(out.y, 0.42 * Math.sin(0.75 * Math.PI * p) + 0.35 * p, 1e-9, `hop at ${p}`);
    near(out.k, 1 - p * p); near(out.o, 0.24 * (1 - p));
  }
  C.stepDuck(d, 2280, 0.016, false, false, false, out);
  assert.deepEqual([out.shown, d.visible, d.exiting], [false, false, false]);
  // The head nudge keeps settling with the duck gone.
  d.headNudgePos = -0.05; d.headNudgeVel = 0;
  C.stepDuck(d, 2300, 0.016, false, false, false, out);
  assert.ok(d.headNudgePos > -0.05 && d.headNudgeVel > 0);
  // A rest that starts while the duck leaves restarts the drop.
  const e = C.createDuckState();
  run(e, 0, 1000, true, false);
  C.stepDuck(e, 2000, 0.016, false, true, false, out);
  C.stepDuck(e, 2100, 0.016, true, false, false, out);
  assert.deepEqual([e.exiting, e.enteredAt, out.shown], [false, 2100, true]);
  near(out.y, 1.18);
});

test('duck pokes: taken while perched or dropping, refused while hidden or leaving', () => {
  const cases = [
    ['hidden', (d) => d, false],
    ['dropping', (d) => { run(d, 0, 100, true, false); return d; }, true],
    ['perched', (d) => { run(d, 0, 1000, true, false); return d; }, true],
    ['leaving', (d) => { run(d, 0, 1000, true, false); run(d, 1016, 1100, false, true); return d; }, false],
    ['gone', (d) => { run(d, 0, 1000, true, false); run(d, 1016, 1500, false, true); return d; }, false],
  ];
  for (const [name, prep, want] of cases) {
    const d = prep(C.createDuckState());
    const before = JSON.stringify(d);
    assert.equal(C.pokeDuck(d, 5000), want, name);
    if (!want) { assert.equal(JSON.stringify(d), before, `${name}: nothing changes`); continue; }
    assert.equal(d.quackAt, 5000); assert.equal(d.earTwitchAt, 5000);
    assert.ok(d.springPos <= -0.22 && d.springVel === -7.8 && d.headNudgePos <= -0.055 && d.headNudgeVel === -3.6, name);
  }
  // A deeper squash is kept.
  const d = C.createDuckState(); run(d, 0, 1000, true, false);
  d.springPos = -0.3; d.headNudgePos = -0.1;
  C.pokeDuck(d, 2000);
  assert.deepEqual([d.springPos, d.headNudgePos], [-0.3, -0.1]);
});

test('quack envelope: a 380 ms double pulse; each poke restarts it', () => {
  const d = C.createDuckState(); run(d, 0, 1000, true, false);
  C.pokeDuck(d, 2000);
  const out = {};
  const env = (p) => Math.max(0, Math.sin(Math.PI * p) * (0.68 + 0.32 * Math.abs(Math.sin(2.1 * Math.PI * p))));
  for (const ms of [0, 50, 95, 190, 285, 370]) {
    C.stepDuck(d, 2000 + ms, 0.016, true, true, false, out);
    assert.equal(out.quacking, true, `${ms}`);
    near(out.e, env(ms / 380), 1e-9, `e at ${ms}`);
  }
  C.stepDuck(d, 2380, 0.016, true, true, false, out);
  assert.deepEqual([out.quacking, out.e], [false, 0]);
  // Restart mid-quack.
  C.pokeDuck(d, 2500); C.stepDuck(d, 2600, 0.016, true, true, false, out);
  C.pokeDuck(d, 2610); C.stepDuck(d, 2610, 0.016, true, true, false, out);
  assert.equal(out.p, 0);
});

test('quack labels cycle in order; notes pop, rise 42 px and fade', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6, 7].map(C.quackLabel), ['嘎!', '嘎嘎!', '嘎 ♪', '嘎!', '嘎!', '嘎嘎!', '嘎 ♪', '嘎!']);
  assert.deepEqual([...C.QUACK_LABELS], ['嘎!', '嘎嘎!', '嘎 ♪', '嘎!']);
  const cases = [
    [0, 0, 0.55, 1], [0.09, 42 * Math.sin(0.1035 * Math.PI / 2), mix(0.55, 1.18, 0.5), 1 - 0.09 ** 1.8],
    [0.18, 42 * Math.sin(0.207 * Math.PI / 2), 1.18, 1 - 0.18 ** 1.8], [1, 42, 0.92, 0],
  ];
  for (const [p, rise, scale, op] of cases) {
    const s = C.quackNoteStyle(p);
    near(s.rise, rise, 1e-9, `rise ${p}`); near(s.scale, scale, 1e-9, `scale ${p}`); near(s.opacity, op, 1e-9, `op ${p}`);
  }
  function mix(a, b, t) { return a + (b - a) * t; }
});

test('duck activity keeps full rate only while something moves', () => {
  const d = C.createDuckState();
  assert.equal(C.duckActive(d, 0), false);
  run(d, 0, 16, true, false);
  const cases = [[800, true], [915, false]];
  for (const [t, want] of cases) assert.equal(C.duckActive(d, t), want, `${t}`);
  C.pokeDuck(d, 2000);
  assert.equal(C.duckActive(d, 2799), true); assert.equal(C.duckActive(d, 2800), false);
  d.exiting = true; assert.equal(C.duckActive(d, 9000), true);
});

test('key chips: neighbours stack 20 px apart, releases honour the 160 ms minimum, the 1.7 s watchdog', () => {
  const k = (x, z) => ({ x, z });
  const chips = [
    { k: k(0, 1), gone: 0 }, { k: k(0.35, 1.3), gone: 0 }, { k: k(0.36, 1), gone: 0 }, { k: k(0, 1), gone: 500 },
  ];
  assert.equal(C.capyChipStack(chips, k(0, 1)), 40);
  assert.equal(C.capyChipStack([], k(0, 1)), 0);
  // Releases: younger than 160 ms waits out the rest; the end of a minimum tap already set is left alone.
  const cases = [
    [{ born: 1000, tapUntil: 0 }, 1040, { delay: 120 }],
    [{ born: 1000, tapUntil: 1160 }, 1040, {}],
    [{ born: 1000, tapUntil: 0 }, 1160, { fadeAt: 1160 }],
    [{ born: 1000, tapUntil: 1160 }, 1500, { fadeAt: 1500 }],
    [{ born: 1000, tapUntil: 0 }, 990, { delay: 160 }],
  ];
  for (const [chip, at, want] of cases) assert.deepEqual(C.capyChipReleaseAction(chip, at), want, JSON.stringify([chip, at]));
  // The shared watchdog: a held chip fades at 1.7 s, a released one at 160 ms.
  const wd = [[true, 1699, false], [true, 1700, true], [false, 159, false], [false, 160, true]];
  for (const [held, age, want] of wd) assert.equal(Cat.chipWatchdogFades({ born: 0, gone: 0 }, age, held), want);
  assert.equal(PAW_TIMING.HOLD_MAX_MS + 300, 1700);
});

test('paw targets: key centres, space spread, the J/F fallback and privacy spots', () => {
  const keys = new Map([['KeyJ', { x: -0.3, z: 1.5 }], ['KeyF', { x: 0.4, z: 1.5 }], ['Space', { x: 0.28, z: 1.01 }], ['Digit5', { x: 0.1, z: 1.64 }]]);
  const look = (c) => keys.get(c) || null;
  const noJF = (c) => (c === 'KeyJ' || c === 'KeyF' ? null : look(c));
  const cases = [
    [null, 'L', look, 1, { x: 0.2825, z: 1.37 }],
    [null, 'R', look, -1, { x: -0.2825, z: 1.37 }],
    [{ code: 'Digit5' }, 'L', look, 1, { x: 0.1, z: 1.64 }],
    [{ code: 'Space', spaceOffsetDir: -1 }, 'L', look, 1, { x: 0.03, z: 1.01 }],
    [{ code: 'Space', spaceOffsetDir: 1 }, 'R', look, 1, { x: 0.53, z: 1.01 }],
    [{ code: 'F5' }, 'L', look, 1, { x: -0.3, z: 1.5 }],
    [{ code: 'F5' }, 'R', look, 1, { x: 0.4, z: 1.5 }],
    [{ code: 'F5' }, 'R', noJF, -1, { x: -0.2825, z: 1.37 }],
    [{ code: null, privX: 999, privY: 1 }, 'L', look, 1, { x: 0.2825 - 0.58, z: 1.37 }],
    [{ code: null }, 'R', look, -1, { x: -0.2825 + 0.58, z: 1.37 }],
  ];
  for (const [target, side, lookup, dir, want] of cases) {
    const got = C.capyResolveTarget(target, side, lookup, dir, 0.92, () => 0.5);
    near(got.x, want.x, 1e-12, JSON.stringify(target)); near(got.z, want.z, 1e-12, JSON.stringify(target));
  }
  // Privacy spots jitter by ±0.04 with a fresh draw each call.
  const lo = C.capyResolveTarget({ code: null }, 'L', look, 1, 0.92, () => 0);
  const hi = C.capyResolveTarget({ code: null }, 'L', look, 1, 0.92, () => 0.999999);
  near(hi.x - lo.x, 0.08, 1e-6);
});

test('paw pose branches in order; strikes arc 0.55 above the key', () => {
  const base = { db: 0, since: 1e6, held: 0, isBreak: false, mousePaw: false, mouseOn: false, hover: false };
  const cases = [
    [{ db: 0.06, since: 10 }, 'lifted'], [{ since: 75 }, 'strike'], [{ since: 76, held: 1 }, 'held'],
    [{ since: 186 }, 'dwell'], [{ since: 187, isBreak: true, hover: true }, 'rest'],
    [{ mousePaw: true, mouseOn: true, hover: true }, 'mouse'], [{ mousePaw: true, hover: true }, 'hover'], [{}, 'rest'],
  ];
  for (const [c, want] of cases) assert.equal(C.capyPawBranch({ ...base, ...c }), want, JSON.stringify(c));
  const from = { x: 0, y: 1.0, z: 1 };
  const apex = Cat.strikePosition({ x: 0, y: 0.2, z: 1 }, 0.5, 0.29, 1.4, PAW_TIMING.RISE_MS, {}, PAW_TIMING, 0.55);
  near(apex.y, 0.84, 1e-12);
  const high = Cat.strikePosition(from, 0.5, 0.29, 1.4, PAW_TIMING.RISE_MS, {}, PAW_TIMING, 0.55);
  near(high.y, 1.0, 1e-12, 'a paw above the apex starts falling at once');
  const land = Cat.strikePosition(from, 0.5, 0.29, 1.4, PAW_TIMING.STRIKE_MS, {}, PAW_TIMING, 0.55);
  near(land.y, 0.26, 1e-12); near(land.x, 0.5); near(land.z, 1.4);
  // Forward lean from the key row.
  assert.deepEqual([0.92, 1.37, 1.73, 2.0].map((z) => Math.round(C.capyFwdGoalFromZ(z) * 1e4) / 1e4), [0.12, 0.246, 0.3468, 0.36]);
});

test('springs: drag swing, bounce and desk hide; petting spring and breathing speed', () => {
  const st = { isDragging: true, dragBlend: 0, dragVx: 10, dragVy: 2, dragOffsetX: 0.4, dragOffsetY: 0.2, dragSwing: 0,
    dragSwingVel: 0, dragStretch: 0, dragBounce: 0, dragBounceVel: 3.2 };
  let r;
  for (let i = 0; i < 120; i++) r = C.stepCapyDrag(st, 0.016);
  near(st.dragSwing, -0.36, 0.01, 'swing goal clamped to -0.36');
  near(st.dragStretch, 0.14, 0.005, 'stretch toward 0.07 vy');
  assert.ok(r.db > 0.99 && r.dv === 0 && r.deskScale === 0.001, JSON.stringify(r));
  st.isDragging = false; st.dragBounceVel += -4.2;
  for (let i = 0; i < 200; i++) r = C.stepCapyDrag(st, 0.016);
  assert.ok(Math.abs(st.dragSwing) < 0.01 && Math.abs(st.dragBounce) < 0.005 && r.dv > 0.99, JSON.stringify(st));
  assert.ok(Math.abs(st.dragVx) < 1e-9 && Math.abs(st.dragOffsetX) < 1e-9);
  // Desk visibility: hidden from a drag blend of 0.72 on.
  const dv = (b) => C.stepCapyDrag({ ...st, isDragging: false, dragBlend: b }, 0.000001).dv;
  near(dv(0.72), 0, 1e-4); near(dv(0.36), 0.5, 1e-3);

  const ps = { petSpringPos: 0, petSpringVel: 0, petRubImpulse: 1, petSideSmooth: 0, _wasPetting: false };
  for (let i = 0; i < 100; i++) C.stepCapyPetSpring(ps, 0.016, true, true, 0);
  near(ps.petSpringPos, -0.12, 1e-3); near(ps.petSideSmooth, -1, 1e-3, 'petSide 0 counts as -1');
  assert.ok(ps.petRubImpulse < 0.01);
  C.stepCapyPetSpring(ps, 0.016, false, false, 1);
  assert.ok(ps.petSpringVel > 4.5, 'letting go kicks the spring up');
  assert.deepEqual([C.capyBreathSpeed(true, true, 50), C.capyBreathSpeed(false, true, 50), C.capyBreathSpeed(false, false, 0),
    C.capyBreathSpeed(false, false, 50)], [0.82, 0.95, 1.45, 2.55]);
});

test('head goals: the first row that applies in each column', () => {
  const base = { asleep: false, happy: false, isBreak: false, follow: false, gazeValid: false, dirX: 0.5, dirY: 0.5,
    mousing: false, looking: false, lastSide: 'L', act: null, typing: false, petSideSmooth: 0.5, wiggle: 0.1, pSpr: -0.2,
    now: 0, reduceMotion: true, deskDir: 1 };
  const cases = [
    [{ asleep: true, happy: true }, [0, 0.32, 0.14]],
    [{ happy: true, isBreak: true }, [-0.075 + 0.055, -0.12 - 0.052, 0]],
    [{ happy: true, act: 'tilt' }, [-0.075 + 0.055, -0.172, 0.16]],
    [{ happy: true }, [-0.02, -0.172, 0.175]],
    [{ isBreak: true, looking: true }, [0, -0.05, 0]],
    [{ follow: true, gazeValid: true, looking: true, mousing: true, dirX: 2, dirY: -2 }, [0.34, 0.24, 0]],
    [{ follow: true, gazeValid: true, mousing: true, dirX: 2, dirY: -2 }, [0.34, -0.22, 0]],
    [{ mousing: true, gazeValid: true }, [-0.30, 0.18, 0]],
    [{ looking: true, lastSide: 'R', act: 'lookL' }, [0.24, 0.24, 0]],
    [{ act: 'lookL', gazeValid: true }, [-0.34, 0.09, 0]],
    [{ act: 'tilt', gazeValid: true, typing: true }, [0, 0, 0.16]],
    [{ gazeValid: true, dirX: 5, dirY: 5 }, [0.20, 0.16, 0]],
    [{}, [0, 0, 0]],
  ];
  for (const [c, want] of cases) {
    const g = C.capyHeadGoals({ ...base, ...c });
    [g.turn, g.nod, g.tilt].forEach((v, i) => near(v, want[i], 1e-9, `${JSON.stringify(c)} col ${i}`));
  }
  // The rest's slow sway runs only without reduced motion.
  const sway = C.capyHeadGoals({ ...base, isBreak: true, reduceMotion: false, now: 1300 * Math.PI });
  near(sway.turn, 0.045, 1e-9); near(sway.tilt, 0.035 * Math.sin(1300 * Math.PI / 3200), 1e-12);
  near(C.capyHeadGoals({ ...base, mousing: true, deskDir: -1 }).turn, 0.30);
});

test('eye goals, ears, munching, accessories and lids', () => {
  const base = { asleep: false, happy: false, isBreak: false, follow: false, gazeValid: true, dirX: 0.5, dirY: -0.5,
    mousing: false, looking: false, lastSide: 'L', act: null, deskDir: 1 };
  const cases = [
    [{ happy: true, isBreak: true }, [0, 0]], [{ isBreak: true, follow: true }, [0.22, -0.25]],
    [{ follow: true, mousing: true }, [0.55, -0.55]], [{ mousing: true, looking: true }, [-0.65, 0.65]],
    [{ looking: true, lastSide: 'R' }, [0.45, 0.65]], [{ act: 'lookR' }, [0.65, 0]], [{}, [0.45, -0.45]],
    [{ gazeValid: false }, [0, 0]],
  ];
  for (const [c, want] of cases) {
    const g = C.capyEyeGoals({ ...base, ...c });
    near(g.gx, want[0], 1e-9, JSON.stringify(c)); near(g.gy, want[1], 1e-9, JSON.stringify(c));
  }
  // Ears: rest roll 0.56; the duck's twitch is stronger on the screen-left ear; petting and sleep droop them.
  const ear = (c) => C.capyEarRoll({ act: null, actUntil: 0, now: 1000, earTwitchAt: -1e9, reduceMotion: false, happyBlend: 0, asleep: false, ...c });
  assert.deepEqual(ear({}), { left: 0.56, right: -0.56 });
  const tw = ear({ earTwitchAt: 1000 - 80 });
  near(tw.left - 0.56, 0.16, 1e-9); near(tw.right + 0.56, -0.85 * 0.16, 1e-9);
  assert.deepEqual(ear({ earTwitchAt: 1000 - 80, reduceMotion: true }), { left: 0.56, right: -0.56 });
  const rel = ear({ happyBlend: 1, asleep: true });
  near(rel.left, 0.56 + 0.30); near(rel.right, -0.86);
  // Munching: open in the first half of each 680 ms chew, shut in the second.
  const cases2 = [[0, 0], [170, 1], [340, 0], [510, 0], [85, 0.5 * (3 - Math.SQRT2)]];
  for (const [t, e] of cases2) near(C.munchOpen(t), e, 1e-9, `munch ${t}`);
  // Accessories.
  const acc = [
    ['always', 'classic', false, false, false, true], ['always', 'classic', true, false, false, false],
    ['always', 'classic', false, false, true, false], ['always', 'retro', false, false, true, false],
    ['always', 'glasses', false, false, true, true], ['focus', 'glasses', false, true, false, true],
    ['focus', 'classic', false, false, false, false], ['off', 'glasses', false, true, false, false],
    [undefined, undefined, false, true, false, true],
  ];
  for (const [mode, style, asleep, focus, duck, want] of acc) {
    assert.equal(C.capyAccessoryShown(mode, style, asleep, focus, duck), want, JSON.stringify([mode, style, asleep, focus, duck]));
  }
  // Lids close at rate 30 and open at 14, on the logic step.
  near(C.capyLidStep(0, 1, 0.05), 1 - Math.exp(-1.5)); near(C.capyLidStep(1, 0, 0.05), Math.exp(-0.7));
});

test('half-rate idle gate conditions', () => {
  const calm = { rendered: true, syncInit: false, isDragging: false, dragBlend: 0, dragSwing: 0, dragBounce: 0, now: 10000,
    lastInput: 7000, petting: false, happy: false, duckActive: false, chips: 0, particles: 0, wigX: 0, wigY: 0 };
  assert.equal(C.capyCalm(calm), true);
  const live = [{ rendered: false }, { syncInit: true }, { isDragging: true }, { dragBlend: 0.009 }, { dragSwing: -0.006 },
    { dragBounce: 0.006 }, { lastInput: 7500 }, { petting: true }, { happy: true }, { duckActive: true }, { chips: 1 },
    { particles: 1 }, { wigX: 0.002 }, { wigY: -0.002 }];
  for (const c of live) assert.equal(C.capyCalm({ ...calm, ...c }), false, JSON.stringify(c));
});

test('geometry: pear-shaped body, limb radii, tubes with their segments and end cap, patches on the broader head', () => {
  const surf = C.makeCapybaraBodySurface();
  const v = new THREE.Vector3();
  const at = (u, h) => surf(u, h / C.CAPY_BODY_H, v).clone();
  near(at(0, 0.68).x, 1.11, 1e-3, 'widest at 0.68');
  near(at(0.25, 0.70).z, 0.62, 1e-3, 'front at 0.70');
  near(at(0.75, 0.70).z, -1.38, 1e-3, 'back at 0.70');
  assert.ok(at(0, 2.38).x < 0.26 * 0.56 + 1e-6, 'top closes to 26 %');
  near(at(0, 0).x, 0, 1e-9, 'bottom closed');
  near(C.capyLimbRadius(0), 0.136 * 1.28); near(C.capyLimbRadius(1), 0.136 * 0.86);
  near(C.capyLimbOutline(0, 0.02), C.capyLimbRadius(0)); near(C.capyLimbOutline(0.6, 0.02), C.capyLimbRadius(0.6) + 0.02);
  const S = C.CAPY_TUBE_SEG; const rings = S + 1 + Cat.SAUSAGE_CAP;
  const m = Cat.makeSausageMesh(null, 1, S);
  assert.equal(m.geometry.attributes.position.count, rings * 14);
  const uv = m.geometry.attributes.uv.array;
  near(uv[uv.length - 1], 1); near(uv[14 * 2 + 1], 1 / (rings - 1));
  const curve = new THREE.LineCurve3(new THREE.Vector3(0, 0, 0), new THREE.Vector3(0, 1, 0));
  const tmp = { P: new THREE.Vector3(), T: new THREE.Vector3(), N: new THREE.Vector3(), B: new THREE.Vector3(), E: new THREE.Vector3() };
  const arr = m.geometry.attributes.position.array;
  Cat.shapeSausagePositions(arr, curve, () => 0.1, new THREE.Vector3(1, 0, 0), tmp, S);
  near(arr[((rings - 1) * 14) * 3 + 1], 1.1, 1e-6, 'cap closes 0.1 past the end');
  near(arr[(S * 14) * 3], 0.1, 1e-6, 'the last ring of the tube at the end radius');
  // Patches: centres clamp at ±0.82 / ±0.60 and land on the capybara's head.
  const p = new Float32Array(Cat.PATCH_VERTS * 3);
  Cat.fillPatchPositions(p, 2, 2, 0.01, 0.01, 0, 0, C.CAPY_HEAD_R, C.CAPY_PATCH_LIMIT.x, C.CAPY_PATCH_LIMIT.y);
  const [HX, HY, HZ] = C.CAPY_HEAD_R;
  near((p[0] / HX) ** 2 + (p[1] / HY) ** 2 + (p[2] / HZ) ** 2, 1, 1e-6, 'on the ellipsoid');
  assert.ok(p[0] / p[1] > 0.82 / 0.60 - 0.2 && p[0] / p[1] < 0.82 / 0.60 + 0.2);
});

test('parts inside the head: the jowls keep every triangle that can show, the blush strokes keep their outline with one ring', async () => {
  const G = await import(path.join(root, 'frontend-dist/src/engine/deskPet/geometry.js'));
  // An octahedron holds a ball of radius 1/sqrt(3).
  near(G.sphereInnerRadius(new THREE.SphereGeometry(1, 4, 2)), 1 / Math.sqrt(3), 1e-6);
  const head = new THREE.Mesh(new THREE.SphereGeometry(1, 34, 17)); head.scale.set(...C.CAPY_HEAD_R);
  const faces = []; // the head's face planes in its parent's frame: inside when n . x < d
  { head.updateMatrix(); const g = head.geometry.clone().applyMatrix4(head.matrix); const p = g.attributes.position; const ix = g.index.array;
    const a = new THREE.Vector3(); const b = new THREE.Vector3(); const c = new THREE.Vector3();
    for (let i = 0; i < ix.length; i += 3) {
      a.fromBufferAttribute(p, ix[i]); b.fromBufferAttribute(p, ix[i + 1]); c.fromBufferAttribute(p, ix[i + 2]);
      const n = new THREE.Vector3().subVectors(b, a).cross(new THREE.Vector3().subVectors(c, a));
      if (n.length() < 1e-12) continue;
      n.normalize(); if (n.dot(a) < 0) n.negate();
      faces.push([n, n.dot(a)]);
    } }
  const insideHead = (x) => faces.every(([n, d]) => n.dot(x) < d);
  for (const [seg, x] of [[[28, 14], 0.42], [[28, 14], -0.42], [[12, 6], 0.42], [[40, 28], 0.42]]) {
    const jowl = new THREE.Mesh(new THREE.SphereGeometry(1, ...seg)); jowl.scale.set(0.56, 0.44, 0.52); jowl.position.set(x, -0.17, 0.05);
    const all = jowl.geometry.index.array; const kept = G.withoutTrianglesInside(jowl, head).index.array;
    const key = (ix, i) => [ix[i], ix[i + 1], ix[i + 2]].join();
    const keptSet = new Set(); for (let i = 0; i < kept.length; i += 3) keptSet.add(key(kept, i));
    jowl.updateMatrix();
    const v = (k) => new THREE.Vector3().fromBufferAttribute(jowl.geometry.attributes.position, k).applyMatrix4(jowl.matrix);
    let cut = 0;
    for (let i = 0; i < all.length; i += 3) {
      if (keptSet.has(key(all, i))) continue;
      cut++;
      const [A, B, Cc] = [v(all[i]), v(all[i + 1]), v(all[i + 2])];
      // Every point of a cut triangle is inside the head's faces, so none can show.
      for (const [wa, wb, wc] of [[1, 0, 0], [0, 1, 0], [0, 0, 1], [1 / 3, 1 / 3, 1 / 3], [0.5, 0.5, 0], [0, 0.5, 0.5], [0.5, 0, 0.5]]) {
        const P = A.clone().multiplyScalar(wa).addScaledVector(B, wb).addScaledVector(Cc, wc);
        assert.ok(insideHead(P), `segments ${seg}: a cut triangle reaches out of the head at ${P.toArray()}`);
      }
    }
    assert.ok(cut > all.length / 3 / 2, `segments ${seg}: most of the jowl is inside the head (${cut} of ${all.length / 3} cut)`);
  }
  // A stroke with one ring has the centre and outline of one with three.
  const one = new Float32Array((1 + G.PATCH_SEG) * 3); const three = new Float32Array(G.PATCH_VERTS * 3);
  for (const arr of [one, three]) G.fillPatchPositions(arr, 0.5, -0.07, 0.013, 0.044, -0.28, 0.012, C.CAPY_HEAD_R, 0.82, 0.60);
  const outer = (G.PATCH_RINGS - 1) * G.PATCH_SEG;
  for (let i = 0; i < 3; i++) assert.equal(one[i], three[i]);
  for (let k = 0; k < 3 * G.PATCH_SEG; k++) assert.equal(one[3 + k], three[3 + 3 * outer + k]);
  assert.equal(G.makePatchMesh(new THREE.MeshBasicMaterial(), 0, 1).geometry.index.count, 3 * G.PATCH_SEG);
  // The rings a patch needs: none inside for the strokes, all three for the eye bars and the blush.
  assert.equal(G.patchRings(0.038 * 1.16, C.CAPY_HEAD_R[1]), 1);
  assert.equal(G.patchRings(0.112 * 1.06, C.CAPY_HEAD_R[1]), G.PATCH_RINGS);
  assert.equal(G.patchRings(0.162 * 1.16, C.CAPY_HEAD_R[1]), G.PATCH_RINGS);
});

test('the capybara keeps the species contract: it overrides only the base\'s hooks', () => {
  assert.deepEqual(contractBreaches(C.CapybaraDeskRenderer), []);
});
