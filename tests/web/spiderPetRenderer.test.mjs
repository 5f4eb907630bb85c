// Pure pieces of the spider renderer: key records and layouts, leg choice and
// key bookkeeping, the strike curve, the corner web (radius, weaving, fan hit
// test, plucks, vibration), the mini spider's trail and goal, headwear
// colours, hit boxes, chips and the idle gate.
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
const S = await import(path.join(root, 'frontend-dist/src/engine/spiderPetRenderer.js'));
const { ROWS_3D } = await import(path.join(root, 'frontend-dist/src/engine/liquidCatRenderer.js'));
const { contractBreaches } = await import('./speciesContract.mjs');

const near = (a, b, eps = 1e-9, msg = '') => assert.ok(Math.abs(a - b) <= eps, `${msg} ${a} != ${b}`);
const DEG = Math.PI / 180;

test('key records: same 60 keys as the cat, spider unit and rear edge, columns and visual rows', () => {
  assert.deepEqual(S.SPIDER_ROWS_3D.flat().map((k) => [k.code, k.w, k.label]), ROWS_3D.flat().map((k) => [k.code, k.w, k.label]));
  const keys = S.buildSpiderKeyLayout();
  assert.equal(keys.length, 77);
  const by = new Map(keys.map((k) => [k.code, k]));
  const cases = [
    // code, x, z, nx, row, role
    ['Escape', 0.32 + 7 * 0.185, 0.96 + 4.5 * 0.185, 1 - 0.5 / 15, 4, 'accent'],
    ['Space', 0.32, 0.96 + 0.5 * 0.185, 0.5, 0, 'plain'],
    ['KeyJ', 0.32 + (7.5 - 8.25) * 0.185, 0.96 + 2.5 * 0.185, 1 - 8.25 / 15, 2, 'plain'],
    ['Backspace', 0.32 + (7.5 - 14) * 0.185, 0.96 + 4.5 * 0.185, 1 - 14 / 15, 4, 'mod'],
    ['Numpad0', 0.32 + (7.5 - 16.3) * 0.185, 0.96 + 0.5 * 0.185, 1 - 16.3 / 15, 0, 'plain'],
    ['NumpadAdd', 0.32 + (7.5 - 18.8) * 0.185, 0.96 + 3 * 0.185, 1 - 18.8 / 15, 3, 'mod'],
  ];
  for (const [code, x, z, nx, row, role] of cases) {
    const k = by.get(code);
    near(k.x, x, 1e-9, `${code} x`); near(k.z, z, 1e-9, `${code} z`); near(k.nx, nx, 1e-9, `${code} nx`);
    assert.equal(k.row, row, `${code} row`); assert.equal(k.role, role, code);
  }
  for (const k of keys) assert.equal(k.nx < 0, k.isNumpad, `${k.code}: numpad keys lie left of the block`);
  // Rear edge z0 is next to the spider: the space row is the lowest z.
  assert.equal(Math.min(...keys.map((k) => k.z)), by.get('Space').z);
});

test('desk layouts by numeric block and handedness', () => {
  const cases = [
    [false, false, 0.32, 0.32, -1.76], [false, true, -0.32, -0.32, 1.76],
    [true, false, 0.56, 0.16225, -2.14], [true, true, 0.04, -0.35775, 1.94],
  ];
  for (const [np, left, kbC, baseX, mini] of cases) {
    const l = S.spiderDeskLayout(np, left);
    near(l.kbC, kbC, 1e-12, 'kbC'); near(l.baseX, baseX, 1e-9, 'base'); near(l.miniHomeX, mini, 1e-12, 'mini');
  }
  near(S.WIDE_BASE_SHIFT, -0.39775, 1e-12);
  // Keyboard hit box with the numeric block, right-handed.
  const boxes = S.spiderHitBoxes(S.spiderDeskLayout(true, false), true, { x: 0, y: 1, z: 0 }, { x: -2.14, z: 1.34 });
  near(boxes[0].c[0], 0.16225, 1e-9); near(boxes[0].h[0], 2.07525, 1e-9); near(boxes[0].c[2], 1.4225, 1e-12);
  const plain = S.spiderHitBoxes(S.spiderDeskLayout(false, false), false, { x: 0.3, y: 1.08, z: 0.06 }, { x: -1.76, z: 1.34 });
  assert.deepEqual(plain.map((b) => b.h), [[1.65, 0.22, 0.72], [0.72, 0.52, 0.52], [0.28, 0.22, 0.28]]);
  assert.deepEqual(plain[2].c, [-1.76, 0.16, 1.34]);
});

test('leg table and strike timing', () => {
  assert.deepEqual(S.LEG_SPECS.map((l) => l.id), ['L0', 'L1', 'L2', 'L3', 'R0', 'R1', 'R2', 'R3']);
  assert.deepEqual(S.LEG_SPECS.filter((l) => l.role === 'type').map((l) => [l.id, l.homeNx]), [['L0', 0.18], ['L1', 0.38], ['R0', 0.82], ['R1', 0.62]]);
  assert.deepEqual({ ...S.LEG_TIMING }, { RISE_MS: 28, FALL_MS: 44, STRIKE_MS: 72, DWELL_MS: 115, RETRACT_MS: 185 });
  const rest = { x: 0, z: 1 }; const tgt = { x: 1, z: 2 };
  const at = (since, held = false) => S.strikeFoot(since, held, rest, tgt, {});
  const cases = [
    // since, held, x, y, knee
    [0, false, 0, 0.44, 0.34],
    [28, false, 0.85, 0.74, 0.52], // top of the rise, 85 % of the way
    [72, false, 1, 0.175, 0.38], // on the key top − 0.03
    [150, false, 1, 0.175, 0.38],
    [187 + 92.5, false, 0.5, 0.3075 + 0.14, 0.36], // retract midway, lifted by the arc
    [1000, true, 1, 0.175, 0.38], // a held key keeps the foot planted
  ];
  for (const [since, held, x, y, knee] of cases) {
    const f = at(since, held);
    near(f.x, x, 1e-9, `x@${since}`); near(f.y, y, 1e-9, `y@${since}`); near(f.knee, knee, 1e-9, `knee@${since}`);
    near(f.z, 1 + x, 1e-9, `z@${since}`);
  }
  near(at(371.9).x, 0, 1e-4, 'almost home');
  assert.equal(at(372), null, 'strike over after 372 ms');
  // Released between 187 and 372 ms: joins the retract curve where it is.
  near(at(250, false).x, 1 - S.easeInOutCubic(63 / 185), 1e-9);
});

test('leg choice: two quick keys on one half go to different legs; a third goes to the better score', () => {
  const by = new Map(S.buildSpiderKeyLayout().map((k) => [k.code, k]));
  const st = { legStates: S.createLegStates(), legByCode: new Map(), _prevDownCodes: new Set() };
  const targetOf = (code) => { const k = by.get(code); return k ? { nx: k.nx, row: k.row, key: k } : { nx: 0.5, row: 2, key: null }; };
  const legOf = (code) => st.legByCode.get(code)?.id;
  const down = new Map();
  // Viewer-right half (Esc end): KeyF (0.65) then KeyD (0.717) 100 ms apart.
  down.set('KeyF', 'R'); S.syncLegKeys(st, down, 1000, targetOf);
  down.set('KeyD', 'R'); S.syncLegKeys(st, down, 1100, targetOf);
  assert.equal(legOf('KeyF'), 'R1');
  assert.equal(legOf('KeyD'), 'R0', 'the partner leg takes the second key');
  // Third key on the same half while both hold: the better score strikes anyway.
  down.set('KeyS', 'R'); S.syncLegKeys(st, down, 1150, targetOf);
  assert.equal(legOf('KeyS'), 'R0');
  assert.equal(st._lastStruckNx, by.get('KeyS').nx);
  // R0 holds KeyD and KeyS: it stays held until both are up.
  down.delete('KeyD'); S.syncLegKeys(st, down, 1200, targetOf);
  assert.equal(st.legStates.find((l) => l.id === 'R0').held, true);
  down.delete('KeyS'); S.syncLegKeys(st, down, 1250, targetOf);
  assert.equal(st.legStates.find((l) => l.id === 'R0').held, false);
  assert.equal(st.legStates.find((l) => l.id === 'R1').held, true);
  // Viewer-left half (numeric block included) goes to L legs.
  for (const code of ['KeyJ', 'Numpad5', 'Enter']) {
    down.set(code, 'L'); S.syncLegKeys(st, down, 5000, targetOf);
    assert.match(legOf(code), /^L[01]$/, code);
  }
  // Long after, a key far out goes to the outer leg by distance alone.
  const fresh = S.createLegStates();
  assert.equal(S.chooseFrontLeg(fresh, 0.9, 1e6).id, 'R0');
  assert.equal(S.chooseFrontLeg(fresh, 0.55, 1e6).id, 'R1');
  assert.equal(S.chooseFrontLeg(fresh, 0.25, 1e6).id, 'L0');
  // Equal scores: the earlier leg of the table wins.
  const tied = S.createLegStates().map((l) => ({ ...l, homeNx: l.side === 'L' ? 0.25 : l.homeNx }));
  assert.equal(S.chooseFrontLeg(tied, 0.25, 1e6).id, 'L0', 'a tie goes to slot 0');
  assert.equal(S.chooseFrontLeg(fresh, -0.2, 1e6).id, 'L0');
});

test('corner web: radius, fade and weaving progress, fast finish', () => {
  near(S.webRadiusPx(420, 330), 159.6, 1e-9);
  near(S.webRadiusPx(800, 200), 112, 1e-9);
  const st = { webFade: 0, weaveProgress: 0, webFastFinish: false };
  for (let i = 0; i < 88; i++) S.stepWebProgress(st, true, 0.05);
  assert.ok(st.weaveProgress < 1 && st.weaveProgress > 0.97, `4.4 s in: ${st.weaveProgress}`);
  for (let i = 0; i < 3; i++) S.stepWebProgress(st, true, 0.05);
  assert.equal(st.weaveProgress, 1, 'woven after 4.5 s');
  assert.equal(st.webFade, 1);
  // A pluck half way through the rings finishes within 0.35 s.
  Object.assign(st, { weaveProgress: 0.6, webFastFinish: true });
  for (let i = 0; i < 7; i++) S.stepWebProgress(st, true, 0.05);
  assert.equal(st.weaveProgress, 1); assert.equal(st.webFastFinish, false);
  // Fading out: gone after about 0.31 s, then the caller resets the web.
  let resets = 0; let t = 0;
  while (!S.stepWebProgress(st, false, 0.016)) { t += 0.016; resets++; }
  assert.ok(t > 0.28 && t < 0.33, `fade-out took ${t}`);
});

test('weaving phases: where the spider is', () => {
  const w = 420; const h = 330; const R = 159.6; const O = { x: 418, y: 2 };
  const rest = { x: 300, y: 90 };
  const spoke = (k, r) => ({ x: O.x + Math.cos(S.WEB_SPOKE_ANGLES[k]) * r, y: O.y + Math.sin(S.WEB_SPOKE_ANGLES[k]) * r });
  const ring = (i, k) => spoke(k, S.WEB_RING_FRACS[i] * R);
  const cases = [
    [0, { x: 0.56 * w, y: 0.54 * h }, 'approach', true],
    [0.05, { x: (0.56 * w + O.x - 0.14 * R) / 2, y: (0.54 * h + O.y + 0.14 * R) / 2 }, 'approach', true],
    [0.10, spoke(0, 0.12 * R), 'spokes', true],
    [0.10 + 0.34 * 0.58 / 5, spoke(0, 0.96 * R), 'spokes', true], // out at the end of spoke 0
    [0.10 + 0.34 * 2.58 / 5, spoke(2, 0.96 * R), 'spokes', true],
    [0.44, ring(0, 0), 'rings', true], // ring 0 starts on the first spoke
    [0.44 + 0.46 * 4 / 16, ring(1, 4), 'rings', true], // ring 1 runs back from the last spoke
    [0.44 + 0.46 * 8 / 16, ring(2, 0), 'rings', true],
    [0.90, spoke(0, 0.95 * R), 'settle', true],
    [0.9949999, rest, 'settle', false],
  ];
  for (const [p, want, phase, crawling] of cases) {
    const s = S.weaveSpiderPixel(p, w, h, R, rest, {});
    near(s.x, want.x, 1e-3, `x@${p}`); near(s.y, want.y, 1e-3, `y@${p}`);
    assert.equal(s.phase, phase, `phase@${p}`); assert.equal(s.crawling, crawling, `crawling@${p}`);
  }
  // Settle stops counting as crawling once 72 % there.
  const cut = 0.90 + 0.095 * 0.5 + 0.001;
  assert.equal(S.weaveSpiderPixel(0.90 + 0.095 * 0.3, w, h, R, rest, {}).crawling, true);
  assert.ok(S.easeInOutCubic((cut - 0.9) / 0.095) < 0.72);
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6, 7].map((st) => S.ringArc(st).slot), [0, 1, 2, 3, 3, 2, 1, 0]);
  // Ring arcs sag toward the hub: the control point is nearer the origin.
  const a = S.ringArcPoints(3, 1, O.x, O.y, R, {});
  assert.ok(Math.hypot(a.cx - O.x, a.cy - O.y) < 0.95 * R);
  near(S.quadPoint(0, 0, 1, 2, 2, 0, 0.5).y, 1, 1e-12);
});

test('web fan hit test at its edges and pluck spots', () => {
  const w = 420; const R = 159.6; const O = { x: 418, y: 2 };
  const at = (deg, r) => ({ x: O.x + Math.cos(deg * DEG) * r, y: O.y + Math.sin(deg * DEG) * r });
  const cases = [
    [135, R + 20, true], [135, R + 25, false], [135, 5, true],
    [96 - 10, 100, true], [96 - 11, 100, false], [174 + 5, 100, true],
  ];
  for (const [deg, r, want] of cases) {
    const p = at(deg, r);
    assert.equal(S.webFanHit(p.x, p.y, w, R), want, `${deg}° at ${r}`);
  }
  // Above the origin's row the angle wraps to −180°..: outside the fan.
  assert.equal(S.webFanHit(O.x - 100, O.y - 1, w, R), false);
  const polar = (deg, r) => { const p = at(deg, r); return S.webPluckPolar(p.x, p.y, w, R); };
  near(polar(135, R).rFrac, 0.90, 1e-12, 'rim');
  near(polar(135, 4).rFrac, 0.20, 1e-12, 'hub');
  near(polar(135, 0.5 * R).rFrac, 0.5, 1e-9);
  near(polar(90, 80).ang, 96 * DEG + 0.05, 1e-12, 'beyond the first spoke');
  near(polar(180, 80).ang, 174 * DEG - 0.05, 1e-12, 'beyond the last spoke');
  near(S.webPluckPolar(O.x - 10, O.y + 10, w, 20).rFrac, Math.hypot(10, 10) / 40, 1e-12, 'radius floor 40');
  // The web's corner rectangle only while shown.
  assert.equal(S.webHitRect(0.15, R, 420, 330), null);
  assert.deepEqual(S.webHitRect(0.5, R, 420, 330), { x: 0.62, y: 0, w: 0.38, h: 0.4836 });
  assert.deepEqual(S.webHitRect(1, 10, 420, 330), { x: 0.88, y: 0, w: 0.12, h: 0.12 });
});

test('strand vibration: near plucks shove across the spoke and die away; none under reduced motion', () => {
  const R = 159.6; const O = { x: 418, y: 2 };
  const pk = { ang: 135 * DEG, rFrac: 0.5, at: 1000 };
  const P = { x: O.x + Math.cos(pk.ang) * 0.5 * R, y: O.y + Math.sin(pk.ang) * 0.5 * R };
  const v = S.evalWebVibration([pk], P.x, P.y, O.x, O.y, R, 1040, false);
  const amp = Math.sin(0.038 * 40) * Math.exp(-40 / 240) * 5.2;
  near(v.vx, -Math.sin(pk.ang) * amp, 1e-9); near(v.vy, Math.cos(pk.ang) * amp, 1e-9);
  assert.deepEqual(S.evalWebVibration([pk], P.x, P.y, O.x, O.y, R, 1040, true), { vx: 0, vy: 0 });
  assert.deepEqual(S.evalWebVibration([pk], P.x, P.y, O.x, O.y, R, 1000 + 851, false), { vx: 0, vy: 0 });
  assert.deepEqual(S.evalWebVibration([pk], O.x - 400, O.y + 300, O.x, O.y, R, 1040, false), { vx: 0, vy: 0 }, 'far points stay');
});

test('mini spider: trail limits and goal beside the keyboard', () => {
  const trail = [];
  assert.equal(S.pushTrailPoint(trail, 0, 0, 0), true);
  assert.equal(S.pushTrailPoint(trail, 0.011, 0, 10), false, 'below the minimum step');
  assert.equal(S.pushTrailPoint(trail, 0.012, 0, 20), true);
  for (let i = 0; i < 100; i++) S.pushTrailPoint(trail, 1 + i * 0.02, 0, 30 + i);
  assert.equal(trail.length, S.MINI_TRAIL_MAX_PTS);
  assert.equal(trail[trail.length - 1].at, 129);
  S.pruneTrail(trail, 30 + 50 + S.MINI_TRAIL_LIFE_MS);
  assert.equal(trail[0].at, 81, 'points 1850 ms old are dropped');
  S.pruneTrail(trail, 1e6);
  assert.equal(trail.length, 0);

  for (const [np, left] of [[false, false], [false, true], [true, false], [true, true]]) {
    const lay = S.spiderDeskLayout(np, left);
    const edge = lay.baseX + lay.dir * -1 * (lay.baseHalfW + 0.30);
    for (const px of [-0.5, 0, 0.5]) {
      for (const py of [-0.5, 0.5]) {
        const g = S.miniSpiderGoal(lay, np, { isBreak: false, pointer: { x: px, y: py } });
        if (lay.dir > 0) assert.ok(g.x <= edge + 1e-12, `right-handed ${np}: ${g.x} beyond ${edge}`);
        else assert.ok(g.x >= edge - 1e-12, `left-handed ${np}: ${g.x} within ${edge}`);
        assert.ok(g.z >= 0.66 && g.z <= 1.94);
      }
    }
    assert.deepEqual(S.miniSpiderGoal(lay, np, { isBreak: true, pointer: { x: 0.5, y: 0.5 } }), { x: lay.miniHomeX, z: 1.34 });
  }
  const lay = S.spiderDeskLayout(false, false);
  const g = S.miniSpiderGoal(lay, false, { isBreak: false, pointer: null, wigX: 0.05, wigY: -0.1 });
  near(g.x, -1.76 + 0.14, 1e-12); near(g.z, 1.34 - 0.28, 1e-12);
  // Pointer to the user's right (x > 0) moves it to the pet's right (−x); top of the screen toward the viewer.
  const r = S.miniSpiderGoal(lay, false, { isBreak: false, pointer: { x: 0.3, y: -0.3 } });
  near(r.x, -1.76 - 0.345, 1e-12); near(r.z, 1.34 + 0.336, 1e-12);
});

test('headwear colours: presets, hex, dark and light, invalid', () => {
  const cases = [
    ['noir', { main: '#232220', rim: '#ded8cb', cushion: '#3a3834', accent: '#d8d2c5' }],
    ['sage', { main: '#6fa382', rim: '#405f4b', cushion: '#314839', accent: '#bed6c7' }],
    ['#ffffff', { main: '#ffffff', rim: '#949494', cushion: '#707070', accent: '#ffffff' }],
  ];
  for (const [c, want] of cases) {
    const got = S.spiderHeadwearColors(c);
    assert.deepEqual({ main: got.main, rim: got.rim, cushion: got.cushion, accent: got.accent }, want, c);
  }
  for (const bad of ['', 'teal', '#12345', '#12345g', null, 7]) assert.equal(S.spiderHeadwearColors(bad), null, String(bad));
});

test('chips: a tap rises from below its anchor; a held chip stands still until its fade', () => {
  const tap = { born: 0, gone: 160 };
  const v0 = S.spiderChipVisual(tap, 0);
  near(v0.lift, -6.667, 1e-3); assert.equal(v0.opacity, 0);
  assert.ok(S.spiderChipVisual(tap, 56).opacity >= 1, 'fully visible after about 56 ms');
  near(S.spiderChipVisual(tap, 400).lift, 10, 1e-9);
  assert.ok(S.spiderChipVisual(tap, 400).out >= 1);
  const held = { born: 0, gone: 0 };
  assert.deepEqual(S.spiderChipVisual(held, 500), { out: 0, lift: 0, opacity: 1 });
});

test('idle gate: calm only without motion, input or live overlays', () => {
  const calm = { calm: true, pet: false, isDragging: false, dragBlend: 0, dragSwing: 0, dragBounce: 0, petSpringPos: 0,
    petSpringVel: 0, chips: false, hearts: false, trail: false, pokes: false };
  assert.equal(S.spiderIdleCalm(calm), true);
  for (const [k, v] of [['calm', false], ['pet', true], ['isDragging', true], ['dragBlend', 0.01], ['dragSwing', -0.01],
    ['dragBounce', 0.005], ['petSpringPos', 0.004], ['petSpringVel', 0.02], ['chips', true], ['hearts', true],
    ['trail', true], ['pokes', true]]) {
    assert.equal(S.spiderIdleCalm({ ...calm, [k]: v }), false, k);
  }
});

test('easing helpers clamp their input', () => {
  assert.deepEqual([-1, 0, 0.5, 1, 2].map(S.easeOutCubic), [0, 0, 0.875, 1, 1]);
  assert.deepEqual([-1, 0, 0.25, 0.5, 0.75, 1, 2].map(S.easeInOutCubic), [0, 0, 0.0625, 0.5, 0.9375, 1, 1]);
});

test('the spider keeps the species contract: it overrides only the base\'s hooks', () => {
  assert.deepEqual(contractBreaches(S.SpiderPetRenderer), []);
});
