// Pure pieces of the cat renderer: keyboard layout, key lookup and paw
// targets, hit rectangles, chip timing, strike curve, belly-up timeline, tail
// envelopes, springs, head/eye tables, yarn physics and the geometry maths.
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
const R = await import(path.join(root, 'frontend-dist/src/engine/liquidCatRenderer.js'));
const { PAW_TIMING } = await import(path.join(root, 'frontend-dist/src/engine/liquidCatConfig.js'));
const { contractBreaches } = await import('./speciesContract.mjs');

const near = (a, b, eps = 1e-9, msg = '') => assert.ok(Math.abs(a - b) <= eps, `${msg} ${a} != ${b}`);

test('keyboard layout: 60 main keys in rows of 15 units, 17 numpad keys, centres and roles', () => {
  const keys = R.buildKeyLayout();
  assert.equal(keys.length, 77);
  assert.equal(keys.filter((k) => !k.isNumpad).length, 60);
  for (const row of R.ROWS_3D) near(row.reduce((s, k) => s + k.w, 0), 15);
  const by = new Map(keys.map((k) => [k.code, k]));
  const x = (code) => R.DESK_DX + by.get(code).ox;
  // Each row's first key sits at the viewer's right; row 4 is nearest the pet.
  near(x('Escape'), 0.2825 + 7 * 0.18, 1e-12); near(by.get('Escape').z, 0.92 + 4.5 * 0.18, 1e-12);
  near(x('Space'), 0.2825, 1e-12); near(by.get('Space').z, 0.92 + 0.5 * 0.18, 1e-12);
  near(x('Backspace'), 0.2825 + (7.5 - 14) * 0.18, 1e-12);
  near(x('Enter'), 0.2825 + (7.5 - (12.75 + 1.125)) * 0.18, 1e-12);
  near(by.get('Numpad0').ox, (7.5 - 16.3) * 0.18, 1e-12);
  near(by.get('NumpadAdd').z, 0.92 + (4.5 - 1.5) * 0.18, 1e-12);
  const roles = { Escape: 'accent', Tab: 'mod', Backspace: 'mod', ShiftRight: 'mod', AltLeft: 'mod', MetaRight: 'mod',
    ControlLeft: 'mod', Space: 'plain', KeyA: 'plain', Digit1: 'plain', NumLock: 'mod', NumpadEnter: 'accent', Numpad5: 'plain' };
  for (const [code, role] of Object.entries(roles)) assert.equal(by.get(code).role, role, code);
});

test('desk layout by numpad and handedness', () => {
  const cases = [
    [false, false, 0.2825, null, -1.5125], [false, true, -0.2825, null, 1.5125],
    [true, false, 0.56, 0.173, -2.06], [true, true, 0.04, -0.347, 1.90],
  ];
  for (const [np, left, kb, b98, mouse] of cases) {
    const l = R.deskLayoutFor(np, left);
    assert.deepEqual([l.kbX, l.base98X, l.mouseX], [kb, b98, mouse]);
    if (b98 !== null) near(l.base98X, kb - (0.30 + 4.0) / 2 * 0.18, 1e-9, 'wide base offset');
  }
});

test('key lookup: numpad fallback, Backquote, unknown codes', () => {
  const keyMap = new Map(R.buildKeyLayout().map((k) => [k.code, k]));
  keyMap.set('Backquote', keyMap.get('Escape'));
  const cases = [
    ['Numpad7', false, 'Digit7'], ['Numpad7', true, 'Numpad7'], ['NumpadEnter', false, 'Enter'],
    ['NumpadAdd', false, 'Equal'], ['NumLock', false, 'Backspace'], ['Backquote', false, 'Escape'],
    ['KeyQ', true, 'KeyQ'], ['F5', false, null], ['', false, null], [null, true, null],
  ];
  for (const [code, np, want] of cases) {
    const k = R.lookupKeyCode(code, keyMap, np);
    assert.equal(k ? k.code : null, want, `${code} numpad=${np}`);
  }
});

test('paw targets: key centre, space ends, missing key, privacy spots', () => {
  const rest = { x: -0.24, z: 0.76 };
  const space = { code: 'Space', x: 0.2825, z: 1.01 };
  assert.deepEqual(R.resolvePawTarget(null, 'L', null, rest), { x: -0.24, z: 0.76 });
  near(R.resolvePawTarget({ code: 'Space', spaceOffsetDir: -1 }, 'L', space, rest).x, 0.2825 - 0.3, 1e-12);
  near(R.resolvePawTarget({ code: 'Space', spaceOffsetDir: 1 }, 'R', space, rest).x, 0.2825 + 0.3, 1e-12);
  assert.deepEqual(R.resolvePawTarget({ code: 'F4' }, 'L', null, rest), { x: -0.8, z: 0.92 + 0.55 });
  assert.deepEqual(R.resolvePawTarget({ code: 'F4' }, 'R', null, rest), { x: 0.8, z: 0.92 + 0.55 });
  const p = R.resolvePawTarget({ code: null, privX: 420, privY: 700 }, 'L', null, rest);
  near(p.x, -(0.45 + 0.55 * 0.2), 1e-12); near(p.z, 0.92 + 0.35, 1e-12);
  const q = R.resolvePawTarget({ code: null, privX: null, privY: null }, 'R', null, rest);
  near(q.x, 0.45 + 0.275, 1e-12); near(q.z, 0.92 + 0.35 + 0.175, 1e-12);
  // Privacy spots always stay on the paw's own half.
  for (let i = 0; i < 50; i++) {
    const t = { code: null, privX: 320 + Math.random() * 425, privY: 682 + Math.random() * 60 };
    assert.ok(R.resolvePawTarget(t, 'L', null, rest).x < 0);
    assert.ok(R.resolvePawTarget(t, 'R', null, rest).x > 0);
  }
});

test('hit rectangles: padded by 0.015, clamped, rounded to 4 decimals; the clock is unpadded', () => {
  const r = R.hitRectFromNdc([{ x: -0.5, y: 0.5 }, { x: 0.1234567, y: -0.2 }]);
  assert.deepEqual(r, { x: 0.235, y: 0.235, w: 0.3417, h: 0.38 });
  // Clamped at the stage edges.
  assert.deepEqual(R.hitRectFromNdc([{ x: -1.2, y: 1.3 }, { x: -0.9, y: 0.9 }]), { x: 0, y: 0, w: 0.065, h: 0.065 });
  // No corners: the minima start at 1 and the maxima at 0, so nothing is added.
  assert.equal(R.hitRectFromNdc([]), null);
  const c = R.clockHitRect({ left: 150, top: 40, width: 101, height: 34.03 }, { left: 10, top: 0, width: 420, height: 330 });
  assert.deepEqual(c, { x: 0.3333, y: 0.1212, w: 0.2405, h: 0.1031 });
  assert.equal(R.clockHitRect({ left: 0, top: 0, width: 0, height: 10 }, { left: 0, top: 0, width: 420, height: 330 }), null);
  assert.equal(R.clockHitRect({ left: 0, top: 0, width: 10, height: 10 }, { left: 0, top: 0, width: 0, height: 330 }), null);
});

test('key chips: fade-in, watchdog, minimum tap, release and fade-out', () => {
  const chip = { born: 1000, gone: 0, stackOffset: 26 };
  assert.deepEqual(R.chipVisual(chip, 1040), { out: 0, lift: 26, opacity: 0.5 });
  assert.equal(R.chipVisual(chip, 1100).opacity, 1);
  // Watchdog: released chips fade once 160 ms old; held ones after 1700 ms.
  assert.equal(R.chipWatchdogFades(chip, 1159, false), false);
  assert.equal(R.chipWatchdogFades(chip, 1160, false), true);
  assert.equal(R.chipWatchdogFades(chip, 2699, true), false);
  assert.equal(R.chipWatchdogFades(chip, 2700, true), true);
  // Release before the minimum tap: a timer for the rest; after it: fade at once.
  assert.deepEqual(R.chipReleaseAction(chip, 1050, 1060), { delay: 100 });
  assert.deepEqual(R.chipReleaseAction(chip, 1155, 1158), { delay: 16 });
  assert.deepEqual(R.chipReleaseAction(chip, 1200, 1210), { fadeAt: 1200 });
  // Fading: drifts 10 px over 240 ms and is gone at 240 ms.
  const fading = { born: 1000, gone: 1200, stackOffset: 0 };
  const mid = R.chipVisual(fading, 1320);
  near(mid.out, 0.5); near(mid.lift, 5); near(mid.opacity, 0.5);
  assert.ok(R.chipVisual(fading, 1440).out >= 1);
  assert.deepEqual([0, 1, 2, 3, 7].map(R.chipStackOffset), [0, 26, 52, 52, 52]);
});

test('LED clock text, mode and colon', () => {
  assert.equal(R.ledClockText(7200), '120:00');
  assert.equal(R.ledClockText(65.2), '01:06');
  assert.equal(R.ledClockText(-3), '00:00');
  assert.equal(R.ledClockMode({ pomoPaused: true, pomoPhase: 'break' }), 'paused');
  assert.equal(R.ledClockMode({ pomoPaused: false, pomoPhase: 'break' }), 'break');
  assert.equal(R.ledClockMode({ pomoPaused: false, pomoPhase: 'focus' }), 'focus');
  assert.equal(R.ledColonOn(false, false, 499), true);
  assert.equal(R.ledColonOn(false, false, 500), false);
  assert.equal(R.ledColonOn(true, false, 500), true);
  assert.equal(R.ledColonOn(false, true, 500), true);
});

test('strike curve: lands at 76 ms; from the raised pose it skips the rise', () => {
  const from = { x: -0.24, y: 0.11, z: 0.76 };
  const o = {};
  const ty = 0.29;
  R.strikePosition(from, 0.5, ty, 1.3, 0, o);
  assert.deepEqual(o, { x: -0.24, y: 0.11, z: 0.76 });
  // A strike stamped after the frame's time (input between frames) waits at
  // its start instead of flying off the other way.
  R.strikePosition(from, 0.5, ty, 1.3, -40, o);
  assert.deepEqual(o, { x: -0.24, y: 0.11, z: 0.76 });
  R.strikePosition(from, 0.5, ty, 1.3, 30, o);
  near(o.y, ty + 0.7, 1e-12, 'apex at 30 ms');
  R.strikePosition(from, 0.5, ty, 1.3, 60, o);
  near(o.x, 0.5, 1e-12); near(o.z, 1.3, 1e-12);
  R.strikePosition(from, 0.5, ty, 1.3, PAW_TIMING.STRIKE_MS, o);
  near(o.y, ty - 0.03, 1e-12, 'on the key at 76 ms');
  // From UP (backdated 30 ms): the first frame is at the apex (the UP height)
  // and has covered 87.5 % of the horizontal way.
  const up = { x: -0.46, y: 1.08, z: 0.9 };
  R.strikePosition(up, 0.5, ty, 1.3, 30, o);
  near(o.y, 1.08, 1e-12);
  near((o.x - up.x) / (0.5 - up.x), 0.875, 1e-12);
  const ys = [32, 40, 50, 60, 70, 76].map((t) => R.strikePosition(up, 0.5, ty, 1.3, t, {}).y);
  for (let i = 1; i < ys.length; i++) assert.ok(ys[i] < ys[i - 1], 'falls monotonically');
});

test('forelimb branch table, first match wins', () => {
  const base = { db: 0, flop: 0, pushUp: 0, stretch: 0, since: 1e9, held: 0, isBreak: false, isMousePaw: false,
    mouseOn: false, act: null, side: 'L', hover: false };
  const cases = [
    [{}, 'rest'], [{ hover: true }, 'hover'], [{ act: 'lick', side: 'R', hover: true }, 'lick'],
    [{ act: 'lick', side: 'L', hover: true }, 'hover'], [{ isMousePaw: true, mouseOn: true, act: 'lick', side: 'R' }, 'mouse'],
    [{ isBreak: true, isMousePaw: true, mouseOn: true }, 'yarn'], [{ since: 186, isBreak: true }, 'dwell'],
    [{ since: 187, isBreak: true }, 'yarn'], [{ since: 500, held: 1 }, 'held'], [{ since: 75, held: 1 }, 'strike'],
    [{ since: 10, stretch: 0.2 }, 'stretch'], [{ flop: 0.2, stretch: 0.9 }, 'knead'], [{ flop: 0.9, pushUp: 0.3 }, 'pushup'],
    [{ pushUp: 0.18 }, 'knead'], [{ db: 0.2, flop: 1 }, 'drag'],
  ];
  for (const [over, want] of cases) assert.equal(R.pawBranch({ ...base, ...over }), want, JSON.stringify(over));
});

test('belly-up timeline: crouch, lie down by 880 ms, land bounce, push-up unless rubbed', () => {
  assert.equal(R.bellyTarget(false, 500, 5000, false), 0);
  assert.equal(R.bellyTarget(true, 180, 7000, false), 0);
  near(R.bellyTarget(true, 530, 6000, false), 0.5, 1e-12);
  assert.equal(R.bellyTarget(true, 880, 6000, false), 1);
  near(R.bellyTarget(true, 5000, 340, false), 0.5, 1e-12);
  assert.equal(R.bellyTarget(true, 5000, 340, true), 1);
  const ch = (e, rem, rub = false, rm = false) => R.bellyChoreography(true, e, rem, rub, rm);
  assert.ok(ch(260, 7000).crouch > ch(120, 7000).crouch && ch(260, 7000).crouch > ch(450, 7000).crouch);
  assert.equal(ch(720, 7000).crouch, 0);
  assert.equal(ch(260, 7000, false, true).crouch, 0);
  near(ch(1000, 6000).landBounce, 0.055, 1e-12);
  assert.equal(ch(800, 6000).landBounce, 0);
  assert.equal(ch(1180, 6000).landBounce, 0);
  near(ch(6860, 340).pushUp, 1, 1e-12);
  assert.equal(ch(6860, 340, true).pushUp, 0);
  assert.equal(ch(6000, 700).pushUp, 0);
  assert.deepEqual(R.bellyChoreography(false, 300, 300, false, false), { crouch: 0, landBounce: 0, pushUp: 0 });
});

test('tail act envelopes: slam wind-up, hold and release; tap whip; sweep and flick', () => {
  const slam = (q) => R.tailActAmounts('slam_key', q);
  near(slam(0.1).windup, Math.SQRT1_2, 1e-12); assert.equal(slam(0.1).tap, 0); assert.equal(slam(0.1).heavy, 1);
  near(slam(0.2).windup, 1, 1e-12);
  near(slam(0.27).tap, Math.pow(0.5, 1.75), 1e-12); near(slam(0.27).windup, 0.25, 1e-12);
  assert.equal(slam(0.34).tap, 1); assert.equal(slam(0.69).tap, 1);
  near(slam(0.85).tap, Math.pow(0.5, 1.3), 1e-12);
  assert.equal(slam(1).tap, 0);
  const tap = (q) => R.tailActAmounts('tap_key', q).tap;
  near(tap(0.16), Math.pow(0.5, 0.72), 1e-12); assert.equal(tap(0.4), 1); assert.equal(tap(1), 0);
  assert.equal(R.tailActAmounts('tap_key', 0.4).heavy, 0);
  assert.equal(R.tailActAmounts('sweep', 0).sweep, 0);
  assert.equal(R.tailActAmounts('sweep', 0.5).sweep, 1);
  near(R.tailActAmounts('sweep', 1).sweepPhase, 3.4 * Math.PI, 1e-12);
  near(R.tailActAmounts('flick', 0.5).flick, 1, 1e-12);
  near(R.tailActAmounts('poke_fluff', 1).pokePhase, 7.5 * Math.PI, 1e-12);
  assert.equal(R.tailActAmounts(null, 0.5).tap, 0);
});

function dragState() {
  return { isDragging: false, dragBlend: 0, dragVx: 0, dragVy: 0, dragOffsetX: 0, dragOffsetY: 0, dragSwing: 0,
    dragSwingVel: 0, dragStretch: 0, dragBounce: 0, dragBounceVel: 0, dragShakeIntensity: 0, tailDragLag: 0 };
}

test('drag lift: swing settles at -0.22 v, clamps at 0.52; fast drags shake; the landing squashes once', () => {
  for (const [vx, want] of [[1, -0.22], [2, -0.44], [-2, 0.44], [8, -0.52]]) {
    const st = dragState(); st.isDragging = true; st.dragVx = vx;
    for (let i = 0; i < 600; i++) R.stepDragPhysics(st, 1 / 60);
    near(st.dragSwing, want, 1e-4, `vx ${vx}`);
    assert.ok(st.dragBlend > 0.999);
    if (Math.abs(vx) >= 3.6) near(st.dragShakeIntensity, 1, 1e-3);
  }
  const st = dragState(); st.isDragging = true;
  for (let i = 0; i < 60; i++) R.stepDragPhysics(st, 1 / 60);
  assert.ok(st.dragShakeIntensity < 0.01, 'a still lift does not shake');
  // End of drag: the -5 kick squashes the body (negative) and it rebounds.
  st.isDragging = false; st.dragBounceVel = -5;
  const trace = [];
  for (let i = 0; i < 120; i++) { R.stepDragPhysics(st, 1 / 60); trace.push(st.dragBounce); }
  const min = Math.min(...trace); const max = Math.max(...trace);
  assert.ok(min < -0.1 && min >= -0.34, `squash ${min}`);
  assert.ok(max > 0.02 && max < Math.abs(min), `rebound ${max}`);
  assert.ok(Math.abs(trace.at(-1)) < 0.01, 'settles');
  // Window velocity decays once the drag is over.
  const s2 = dragState(); s2.dragVx = 5; R.stepDragPhysics(s2, 0.05); near(s2.dragVx, 5 * Math.exp(-0.6), 1e-12);
});

test('petting spring: presses down while petting, pops on release', () => {
  const st = { petSpringPos: 0, petSpringVel: 0, petRubImpulse: 1, petSideSmooth: 0, _wasPetting: false };
  for (let i = 0; i < 120; i++) R.stepPetSpring(st, 1 / 60, true, true, 1);
  near(st.petSpringPos, -0.14, 1e-3);
  near(st.petSideSmooth, 1, 1e-3);
  assert.ok(st.petRubImpulse < 0.2);
  R.stepPetSpring(st, 1 / 60, false, false, 1);
  assert.ok(st.petSpringVel > 5, 'release pop');
});

test('desk hide factor and mat amount', () => {
  assert.deepEqual(R.deskHide(0, 0), { hide: 1, scale: 1, mat: 0 });
  const lying = R.deskHide(0, 0.42);
  assert.equal(lying.hide, 0); assert.equal(lying.scale, 0.001);
  assert.equal(R.deskHide(0, 0.9).mat, 1);
  assert.equal(R.deskHide(0.5, 0.9).mat, 0);
  assert.equal(R.deskHide(0.68, 0).hide, 0);
  const j = R.keyboardJolt(1000, 1000, 0, 0);
  near(j.y, -0.03, 1e-12);
  near(R.keyboardJolt(1055, 1000, 0, 0).jolt, 0.03 / Math.E, 1e-12);
  assert.equal(R.keyboardJolt(1000, -1e9, 0, 1).z, 0.62);
});

test('head and eye tables: priorities', () => {
  const flags = { asleep: false, happy: false, bellyRub: false, isBreak: false, tailPoked: false, follow: false,
    mousing: false, looking: false, typing: false, angry: false };
  const base = { flags, db: 0, flop: 0, crouch: 0, stretch: 0, gaze: { valid: false, dirX: 0, dirY: 0 }, d: 1, now: 0,
    swing: 0, vy: 0, petSide: 0, rubWiggle: 0, p: 0, yarnTurn: 0.3, yarnNod: 0.2, yarnTilt: -0.1, lastSide: 'L',
    act: null, anger: 0, mouseFocus: 0, enterNodPulse: 0 };
  const h = (over, f = {}) => R.headTargets({ ...base, ...over, flags: { ...flags, ...f } });
  assert.deepEqual(h({}, { asleep: true, happy: true }), { turn: 0, nod: 0.36, tilt: 0.16 });
  assert.deepEqual(h({}), { turn: 0, nod: 0, tilt: 0 });
  // Far left / far right pointer, following the mouse: turn clamps at 0.42.
  const g = (dx) => ({ valid: true, dirX: dx, dirY: 0 });
  near(h({ gaze: g(-0.99) }, { follow: true, mousing: true }).turn, -0.42, 1e-12);
  near(h({ gaze: g(0.99) }, { follow: true, mousing: true }).turn, 0.42, 1e-12);
  near(h({ gaze: g(0.5) }).turn, 0.14, 1e-12);
  // Petting beats the yarn for the turn, the yarn beats petting for the tilt.
  const pet = h({ petSide: 1 }, { happy: true, isBreak: true });
  near(pet.turn, -0.18, 1e-12); near(pet.tilt, -0.1, 1e-12);
  assert.equal(h({ act: 'lookL' }).turn, -0.45);
  near(h({}, { looking: true, typing: true }).turn, -0.3, 1e-12);
  const e = (over, f = {}) => R.eyeGazeTargets({ ...base, playing: false, yarnX: 0, yarnY: 0.23, ...over, flags: { ...flags, ...f } });
  assert.deepEqual(e({ act: 'lookL' }), { gx: -0.75, gy: 0 });
  assert.deepEqual(e({ gaze: g(0.5) }, { asleep: true }), { gx: 0, gy: 0 });
  assert.deepEqual(e({}, { mousing: true }), { gx: -0.8, gy: 0.9 });
  near(e({ db: 0.5, swing: 1, vy: 0 }).gx, -0.88, 1e-12);
});

test('ears: folded ears move about half as far; lids; the right ear is damped in the flick', () => {
  const c = { playing: false, justPoked: false, db: 1, shake: 0, anger: 0, reduceMotion: false, now: 0, shock: 0,
    mouseFocus: 0, postBurstSigh: false, sighProg: 0, tailPoked: false, act: null, actUntil: 0, happyBlend: 0 };
  const up = R.earAngles({ ...c, earStyle: 'sleek' }); const fo = R.earAngles({ ...c, earStyle: 'folded' });
  near(up.left, 0.42, 1e-12); near(fo.left, 0.18, 1e-12); near(up.right, -0.42, 1e-12);
  const fl = R.earAngles({ ...c, db: 0, earStyle: 'sleek', act: 'ear', actUntil: 105 });
  near(fl.left, 0.28, 1e-12); near(fl.right, -0.14, 1e-12);
  const f0 = { asleep: false, happy: false, angry: false, bellyRub: false };
  const lid = (over, f = {}) => R.lidTarget({ db: 0, shake: 0, justPoked: false, now: 100, blinkUntil: 0, act: null,
    stretch: 0, mouseFocus: 0, ...over, flags: { ...f0, ...f } });
  assert.equal(lid({}, { asleep: true }), 1);
  assert.equal(lid({ blinkUntil: 200 }), 1);
  assert.equal(lid({ blinkUntil: 200 }, { angry: true }), 0);
  near(lid({ mouseFocus: 1 }), 0.26, 1e-12);
  assert.equal(lid({ db: 0.2, shake: 1 }), 0);
  near(lid({ db: 0.5, shake: 1 }), 0.72, 1e-12);
});

function playYarn(seconds, opts = {}) {
  const y = R.createYarnState(); y.visible = false;
  const bats = [];
  let wasBreak = false;
  const dt = 1 / 60;
  for (let i = 0; i <= seconds * 60; i++) {
    const now = 10000 + i * 1000 * dt;
    const isBreak = opts.until ? now < opts.until : true;
    const before = y.batSide;
    R.stepYarnBall(y, { now, dt, isBreak, wasBreak, deskDir: opts.deskDir ?? 1, reduceMotion: !!opts.reduceMotion,
      restBlend: isBreak ? 1 : 0.5, onBat: (hop) => bats.push({ at: now, side: y.batSide, hop, vy: y.vy, vx: y.vx }) });
    if (!before && y.batSide) bats.push({ start: now, side: y.batSide, x: y.x });
    wasBreak = isBreak;
    if (opts.each) opts.each(y, now);
  }
  return { y, bats };
}

test('yarn: enters from the far side, first bat no sooner than 720 ms, every third impulse a hop', () => {
  const { bats } = playYarn(20);
  const starts = bats.filter((b) => b.start); const hits = bats.filter((b) => b.at);
  assert.ok(starts.length >= 6, `bats ${starts.length}`);
  assert.ok(starts[0].start - 10000 >= 720, `first bat at ${starts[0].start - 10000}`);
  hits.forEach((h, i) => {
    assert.equal(h.hop, (i + 1) % 3 === 0, `impulse ${i + 1}`);
    if (h.hop) assert.ok(h.vy >= 2.65 && h.vy <= 3.1); else assert.ok(h.vy >= 0.72 && h.vy <= 1.07);
    assert.equal(Math.sign(h.vx), h.side === 'L' ? 1 : -1, 'batted toward the middle');
  });
  for (let i = 0; i < starts.length; i++) {
    const hit = hits[i];
    if (hit) assert.ok(hit.at - starts[i].start >= 78 && hit.at - starts[i].start < 95, 'impulse 78 ms in');
  }
});

test('yarn: bats alternate paws near the middle; soft bounds; poke; rolling away', () => {
  const y = R.createYarnState(); y.visible = true;
  Object.assign(y, { x: 0.05, y: R.YARN_R, vx: 0, vy: 0, nextBatAt: 0, lastSide: 'L' });
  const env = (now) => ({ now, dt: 1 / 60, isBreak: true, wasBreak: true, deskDir: 1, reduceMotion: false, restBlend: 1 });
  R.stepYarnBall(y, env(1000)); assert.equal(y.batSide, 'R');
  Object.assign(y, { x: 0.05, y: R.YARN_R, vx: 0, vy: 0, batSide: null, nextBatAt: 0 });
  R.stepYarnBall(y, env(2000)); assert.equal(y.batSide, 'L');
  // Away from the middle the side follows the ball.
  Object.assign(y, { x: 0.5, y: R.YARN_R, vx: 0, vy: 0, batSide: null, nextBatAt: 0, lastSide: 'R' });
  R.stepYarnBall(y, env(3000)); assert.equal(y.batSide, 'R');
  // Past +0.88 the ball comes back at no less than 0.35 per second.
  Object.assign(y, { x: 1.0, y: R.YARN_R, vx: 0.1, vy: 0, batSide: null, nextBatAt: 1e12 });
  R.stepYarnBall(y, env(4000)); assert.equal(y.x, 0.88); assert.ok(y.vx <= -0.35);
  // Poke on the right half: toss left and up, next bat no sooner than 380 ms.
  Object.assign(y, { x: 0.4, y: R.YARN_R });
  R.pokeYarn(y, 5000);
  assert.ok(y.vx <= -2.25 && y.vx >= -2.8); assert.ok(y.vy >= 3.25); assert.equal(y.nextBatAt, 5380);
  assert.ok(y.y >= R.YARN_R + 0.04); assert.equal(y.pokeAt, 5000);
  // Rest ends: rolls off toward the nearer side at 4.2, then hides.
  Object.assign(y, { x: -0.3, y: R.YARN_R, vx: 0, vy: 0 });
  R.stepYarnBall(y, { ...env(6000), isBreak: false, wasBreak: true });
  assert.equal(y.leaving, true);
  let t = 6000;
  while (y.visible && t < 9000) { t += 16; R.stepYarnBall(y, { ...env(t), isBreak: false, wasBreak: false, restBlend: 0.5 }); }
  assert.equal(y.visible, false); assert.ok(t < 8000);
});

test('yarn: reduced motion keeps the ball still near the middle and the strand straight', () => {
  const { y } = playYarn(3, { reduceMotion: true, deskDir: -1 });
  assert.equal(y.x, -0.18); assert.equal(y.y, R.YARN_R); assert.equal(y.batCount, 0);
  const nodes = R.createYarnRope();
  R.stepYarnRope(nodes, y, 1 / 60, 0, true);
  for (let i = 1; i < nodes.length; i++) { assert.equal(nodes[i].y, 0.032); near(nodes[i].x - nodes[i - 1].x, i === 1 ? nodes[1].x - nodes[0].x : 0.92 * 0.07, 1e-9); }
});

test('yarn: no paw within 0.385 of the ball; the rope keeps its length and stays off the ball', () => {
  let worst = Infinity;
  const nodes = R.createYarnRope();
  let entered = false;
  playYarn(12, {
    each(y, now) {
      if (!y.visible) return;
      if (!entered) { R.layoutYarnRope(nodes, y, 1); entered = true; }
      R.stepYarnRope(nodes, y, 1 / 60, now, false);
      for (const side of ['L', 'R']) {
        const g = R.yarnPawGoal(y, side, now);
        const p = { x: g.x, y: g.y, z: g.z };
        R.pushPawOutsideYarn(p, side === 'L' ? -1 : 1, y, true);
        worst = Math.min(worst, Math.hypot(p.x - y.x, p.y - y.y, p.z - y.z));
      }
      for (let i = 1; i < nodes.length; i++) {
        const n = nodes[i];
        assert.ok(n.y >= 0.032 - 1e-9 && n.z >= 0.74 - 1e-9 && n.z <= 1.30 + 1e-9);
      }
    },
  });
  assert.ok(worst >= 0.385 - 1e-9, `closest paw ${worst}`);
  // A paw exactly at the centre is pushed out along its side.
  const ball = { x: 0, y: 0.23, z: 1 };
  const p = { x: 0, y: 0.23, z: 1 };
  assert.equal(R.pushPawOutsideYarn(p, -1, ball, true), true);
  near(Math.hypot(p.x, p.y - 0.23, p.z - 1), 0.385, 1e-9); assert.ok(p.x < 0);
  assert.equal(R.pushPawOutsideYarn({ x: 0, y: 0.23, z: 1 }, 1, ball, false), false);
});

test('geometry: profile spline ends, body restore, face patch on the head, tube sizes', () => {
  const sp = R.makeProfileSpline([[0, 0.32], [0.36, 0.225], [0.675, 0]]);
  assert.equal(sp(-1), 0.32); assert.equal(sp(5), 0); near(sp(0.36), 0.225, 1e-3);
  // Body cross-sections.
  const surf = R.makeBodySurface(); const v = new THREE.Vector3();
  surf(0, 0.62 / 2.5, v); near(v.x, 1.03, 0.01);
  surf(0.25, 1.3 / 2.5, v); near(v.z, 0.51, 0.01);
  // Deforming then asking for zero restores the exact base.
  const g = new THREE.ParametricGeometry(surf, 56, 44);
  const base = new Float32Array(g.attributes.position.array); const out = new Float32Array(base);
  R.deformBodyPositions(base, out, 1, 0.5, 1, 0.3);
  assert.ok(out.some((x, i) => Math.abs(x - base[i]) > 0.01));
  R.deformBodyPositions(base, out, 0, 0, 0, 0);
  assert.deepEqual(out, base);
  // Patch: centre clamped to the face, every vertex on the ellipsoid + lift.
  const arr = new Float32Array(R.PATCH_VERTS * 3);
  R.fillPatchPositions(arr, 2, -2, 0.1, 0.05, 0.3, 0.02);
  const [HX, HY, HZ] = R.HEAD_R;
  for (let i = 0; i < R.PATCH_VERTS; i++) {
    const x = arr[i * 3]; const y = arr[i * 3 + 1]; const z = arr[i * 3 + 2];
    const e = Math.sqrt((x / HX) ** 2 + (y / HY) ** 2 + (z / HZ) ** 2);
    assert.ok(e > 1 && e < 1.05, `vertex ${i} ${e}`);
  }
  assert.ok(arr[0] > 0.6 && arr[0] < 0.66 && arr[1] < -0.45 && arr[1] > -0.5, 'centre clamped to (0.78, -0.58) and projected');
  assert.equal(R.SAUSAGE_RINGS * R.SAUSAGE_SIDES, 756);
  near(R.tailRadius(0, 0), 0.145 * 1.55, 1e-12);
  near(R.tailRadius(0.5, 0), 0.145, 1e-12);
  near(R.tailRadius(0.5, 1), 0.145 * 1.13, 1e-12);
  near(R.limbRadius(0), 0.248, 1e-12); near(R.limbRadius(1), 0.124, 1e-12);
});

test('segment rule: detail steps of sqrt(2) from the default stage height; spheres within a quarter pixel with the fewest segments', async () => {
  const G = await import(path.join(root, 'frontend-dist/src/engine/deskPet/geometry.js'));
  const H = G.DEFAULT_STAGE_H;
  // [stage height in device pixels, detail step]: never below the default,
  // exact powers stay on their step (scale 2 at a pixel ratio of 1 or 2).
  for (const [h, level] of [[0, 0], [NaN, 0], [200, 0], [H, 0], [H + 1, 1], [H * Math.SQRT2, 1], [H * Math.SQRT2 + 1, 2],
    [2 * H, 2], [2 * H + 1, 3], [4 * H, 4], [4 * H + 1, 5]]) {
    assert.equal(G.detailLevel(h), level, `height ${h}`);
  }
  near(G.levelPxPerUnit(0), G.PX_PER_UNIT_DEFAULT);
  near(G.levelPxPerUnit(2), 2 * G.PX_PER_UNIT_DEFAULT, 1e-9);
  near(G.levelPxPerUnit(4), 4 * G.PX_PER_UNIT_DEFAULT, 1e-9);
  // A chord of a circle of px pixels over 2 pi / n leaves this gap.
  const gap = (px, n) => px * (1 - Math.cos(Math.PI / n));
  let prev = 0;
  for (const ppu of [55, 66, 93, 132, 264]) {
    for (const r of [0.02, 0.05, 0.1, 0.2, 0.4, 0.88, 1.5]) {
      const [around, poles] = G.sphereSegments(r, [Infinity, Infinity], ppu);
      assert.ok(around >= 8 && around % 2 === 0 && poles >= Math.max(6, around / 2), `${r} at ${ppu}: ${around} x ${poles}`);
      assert.ok(gap(r * ppu, around) <= 0.25 + 1e-9, `${r} at ${ppu}: ${around} segments leave ${gap(r * ppu, around)} px`);
      if (around > 8) assert.ok(gap(r * ppu, around - 2) > 0.25, `${r} at ${ppu}: ${around - 2} segments would do`);
      assert.deepEqual(G.sphereSegments(r, [20, 12], ppu), [Math.min(20, around), Math.min(12, poles)], 'capped');
    }
    const n = G.sphereSegments(0.88, [Infinity, Infinity], ppu)[0];
    assert.ok(n >= prev, 'a larger size never gets fewer segments');
    prev = n;
  }
});

test('tube curve points: a quadratic Bézier evaluated in place gives the numbers of three.js exactly; other curves answer themselves', async () => {
  const G = await import(path.join(root, 'frontend-dist/src/engine/deskPet/geometry.js'));
  let seed = 7;
  const rnd = () => { seed = (seed * 16807) % 2147483647; return (seed / 2147483647) * 4 - 2; };
  const v = () => new THREE.Vector3(rnd(), rnd(), rnd());
  const out = new THREE.Vector3(); const want = new THREE.Vector3();
  for (let c = 0; c < 50; c++) {
    const q = new THREE.QuadraticBezierCurve3(v(), v(), v());
    for (const t of [0, 1, 0.0001, 0.9999, 0.5, 1 / 3, Math.abs(rnd()) / 2]) {
      assert.equal(G.curvePoint(q, t, out), out);
      q.getPoint(t, want);
      assert.deepEqual(out.toArray(), want.toArray(), `curve ${c} at ${t}`);
    }
  }
  const cr = new THREE.CatmullRomCurve3([v(), v(), v(), v()]);
  assert.deepEqual(G.curvePoint(cr, 0.3, out).toArray(), cr.getPoint(0.3).toArray());
  // A whole tube: the same vertices as along three.js's own points.
  const q = new THREE.QuadraticBezierCurve3(v(), v(), v());
  const asked = { getPoint: (t, o) => q.getPoint(t, o) };
  const tmp = () => ({ P: new THREE.Vector3(), T: new THREE.Vector3(), E: new THREE.Vector3() });
  const radius = (t) => 0.1 + 0.05 * t; const ref = new THREE.Vector3(1, 0, 0);
  const a = G.shapeSausagePositions(new Float32Array(24 * G.SAUSAGE_SIDES * 3), q, radius, ref, tmp());
  const b = G.shapeSausagePositions(new Float32Array(24 * G.SAUSAGE_SIDES * 3), asked, radius, ref, tmp());
  assert.deepEqual(Array.from(a), Array.from(b));
});

test('accessory colours: accent 45 % toward white, cushion by luminance', () => {
  assert.deepEqual(R.accessoryColors('#6fa382'), { main: '#6fa382', accent: '#b0ccba', cushion: '#262523' });
  assert.equal(R.accessoryColors('#232220').cushion, '#43413e');
  assert.equal(R.accessoryColors('red'), null);
});

test('halo chain: each shadow reads one offset back; four one-pixel shadows read the 3 x 3 block once each', () => {
  assert.deepEqual(R.HALO_SHADOW_OFFSETS, [[1, 0], [-1, 0], [0, 1], [0, -1]]);
  const reads = (offsets) => [...R.haloChainGlsl(offsets).source.matchAll(/px\(p \+ vec2\(([-\d.]+), ([-\d.]+)\)/g)]
    .map((m) => [Number(m[1]), Number(m[2])]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const block = [];
  for (let x = -1; x <= 1; x++) for (let y = -1; y <= 1; y++) block.push([x, y]);
  assert.deepEqual(reads(R.HALO_SHADOW_OFFSETS), block);
  // A shadow moved right reads the pixel on its left; one moved down (CSS) the
  // row above, which is +y in the bottom-up drawing buffer.
  assert.deepEqual(reads([[1, 0]]), [[-1, 0], [0, 0]]);
  assert.deepEqual(reads([[0, 1]]), [[0, 0], [0, 1]]);
  assert.match(R.haloChainGlsl([[1, 0]]).source, /gl_FragColor = c2;/);
});

test('the cat keeps the species contract: it overrides only the base\'s hooks', () => {
  assert.deepEqual(contractBreaches(R.LiquidBlackCatRenderer), []);
});
