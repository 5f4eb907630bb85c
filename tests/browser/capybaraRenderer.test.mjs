// The capybara renderer in Chromium (SwiftShader WebGL): idle, typing, the
// duck on its head and asleep (screenshots under build/screenshots), the
// duck's drop, quack and leaving through the real hit tests, key travel and
// chips, hit rectangles, the idle gate, GPU memory, and species switches
// through the facade that never pile up WebGL contexts.
//
// A scripted stand-in machine holds the fields the renderer reads, and the
// frame loop is pumped by hand with chosen timestamps.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, shotPath } from './harness.mjs';
import { catStagePage } from './fixtures/catStage.mjs';

// Every WebGL context the page creates, to count the live ones.
const CONTEXTS = `<script>
window.__contexts = [];
const getContext = HTMLCanvasElement.prototype.getContext;
HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
  const ctx = getContext.call(this, type, ...rest);
  if (ctx && /webgl/.test(type) && !window.__contexts.includes(ctx)) window.__contexts.push(ctx);
  return ctx;
};
</script>`;

const PAGE = catStagePage(CONTEXTS, {
  renderer: { module: '/src/engine/capybaraRenderer.js', className: 'CapybaraDeskRenderer', skin: 'zen_capybara', global: 'capy' },
  script: `
import { PetRenderer } from '/src/engine/petRenderer.js';
window.PetRenderer = PetRenderer;
// Client point of an object's world position, raised by dy.
window.clientOf = (obj, dy = 0) => {
  obj.updateWorldMatrix(true, false);
  const v = new THREE.Vector3().setFromMatrixPosition(obj.matrixWorld); v.y += dy; v.project(capy.camera);
  const r = capy.host.getBoundingClientRect();
  return [r.left + (v.x + 1) / 2 * r.width, r.top + (1 - v.y) / 2 * r.height];
};`,
});

let srv; let browser; let context; let page; const errors = [];

test.before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 420, height: 330 }, deviceScaleFactor: 1 });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route('**/__capy.html', (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: PAGE }));
  await page.goto(srv.base + '/__capy.html');
  await page.waitForFunction(() => window.ready === true);
});

test.after(async () => {
  await context?.close(); await browser?.close(); await srv?.close();
});

const shoot = (name) => page.screenshot({ path: shotPath(name), omitBackground: true });

test('idle, typing, the duck on its head and asleep, on a transparent background', async () => {
  const poses = {
    idle: () => { pump(600); },
    typing: () => {
      const t = T + 600;
      Object.assign(sm.flags, { typing: true, hover: true, looking: true });
      sm.lastKey = t - 40; sm.lastInput = t - 40; sm.lastSide = 'L';
      sm.down.set('KeyJ', 'L'); sm.down.set('KeyD', 'R');
      Object.assign(sm.paws.L, { tapAt: t - 200, strikeSeq: 1, held: 1, target: { code: 'KeyJ', spaceOffsetDir: 0 } });
      Object.assign(sm.paws.R, { tapAt: t - 45, strikeSeq: 1, held: 1, target: { code: 'KeyD', spaceOffsetDir: 0 } });
      sm.lands.push({ code: 'KeyJ', label: 'J', side: 'L', stillHeld: true, at: t - 124 });
      pump(600);
    },
    duck: () => {
      sm.mode = 'break_reminder'; sm.flags.isBreak = true; sm.pomoPhase = 'break'; sm.focusRemainingSec = 297;
      pump(1200);
    },
    sleeping: () => { sm.mode = 'sleepy'; sm.flags.asleep = true; pump(2500); },
  };
  for (const [name, fn] of Object.entries(poses)) {
    const st = await page.evaluate((src) => {
      make({ showKeyChips: true, headphoneMode: 'always' });
      pump(200);
      (0, eval)(`(${src})`)();
      const j = capy.keyMap.get('KeyJ');
      return {
        alpha: alphaProbe(), lid: capy.lid, nod: capy.nod, zzz: capy.zzzEl.style.display, duck: capy.duckAnchor.visible,
        duckY: capy.duckGroup.position.y, duckK: capy.duckGroup.scale.x, hp: capy.headphonesGroup.visible,
        keyY: capy.keyCaps.drawn(j).y, keyS: capy.keyCaps.drawn(j).sy, glow: j.glow, pawL: capy.vPaws.L.pos.toArray(), pawR: capy.vPaws.R.pos.toArray(),
        keyJ: [j.x, j.z], chips: [...document.querySelectorAll('.floating-key-chip')].map((e) => e.textContent),
        clock: capy.clockEl.style.display, halo: haloProbe('#efe6d8'), restBlend: capy.vPaws.L.restBlend,
      };
    }, fn.toString());
    assert.deepEqual(st.alpha.corners, [0, 0, 0, 0], `${name}: transparent corners`);
    assert.ok(st.alpha.opaqueShare > 0.1 && st.alpha.opaqueShare < 0.6, `${name}: drawn share ${st.alpha.opaqueShare}`);
    assert.ok(st.halo.edge > 300 && st.halo.ringShare > 0.97, `${name}: halo in the skin colour ${JSON.stringify(st.halo)}`);
    switch (name) {
      case 'idle':
        assert.equal(st.duck, false); assert.equal(st.hp, true, 'headband worn with mode "always"');
        assert.ok(st.restBlend > 0.99, 'paws tucked on the chest');
        break;
      case 'typing':
        assert.ok(Math.abs(st.keyY - 0.10) < 1e-3 && Math.abs(st.keyS - 0.55) < 1e-3, `held key sunk and squashed ${st.keyY} ${st.keyS}`);
        assert.equal(st.glow, 1);
        assert.deepEqual(st.chips, ['J']);
        assert.ok(Math.abs(st.pawL[0] - st.keyJ[0]) < 0.02 && Math.abs(st.pawL[2] - st.keyJ[1]) < 0.02 && Math.abs(st.pawL[1] - 0.25) < 0.02,
          `L paw on J ${st.pawL} ${st.keyJ}`);
        assert.ok(st.pawR[1] > 0.3, `R paw still in the air ${st.pawR}`);
        break;
      case 'duck':
        assert.equal(st.duck, true); assert.ok(Math.abs(st.duckY) < 0.01 && Math.abs(st.duckK - 1) < 0.05, `duck on the crown ${st.duckY} ${st.duckK}`);
        assert.equal(st.hp, false, 'the headband steps aside for the duck');
        assert.equal(st.clock, '');
        break;
      case 'sleeping':
        assert.ok(st.lid > 0.99 && Math.abs(st.nod - 0.32) < 0.01, `${st.lid} ${st.nod}`); assert.equal(st.zzz, '');
        assert.equal(st.hp, false, 'no headband while asleep');
        break;
      default: break;
    }
    await shoot(`capybara-${name}.png`);
  }
  assert.deepEqual(errors, []);
});

test('the duck drops in, quacks when poked through the hit test, refuses pokes while leaving, then goes', async () => {
  const res = await page.evaluate(() => {
    const quacks = [];
    make({ headphoneStyle: 'glasses', headphoneMode: 'always' }, { onDuckQuack: (k) => quacks.push(k) });
    pump(100);
    const missBefore = capy.pokeRubberDuck(10, 10);
    sm.mode = 'break_reminder'; sm.flags.isBreak = true;
    pump(16);
    const start = { y: capy.duckGroup.position.y, k: capy.duckGroup.scale.y };
    pump(480);
    const landed = { y: capy.duckGroup.position.y, squash: capy.duck.springPos };
    pump(1000);
    const [dx, dy] = clientOf(capy.duckHitMesh);
    const [hx, hy] = clientOf(capy.headMesh, -0.2);
    const hits = { duck: capy.hitTestRubberDuck(dx, dy), headOverDuck: capy.hitTestHead(dx, dy), head: capy.hitTestHead(hx, hy),
      duckOverHead: capy.hitTestRubberDuck(hx, hy), solid: capy.hitTestAnySolid(dx, dy), glasses: capy.headphonesGroup.visible };
    const notes = [];
    for (let i = 0; i < 4; i++) {
      capy.pokeRubberDuck(dx, dy);
      notes.push(document.querySelectorAll('.duck-quack-note')[i].textContent);
      capy.duck.quackAt = T; // the poke used the page clock; line it up with the pumped clock
      pump(48);
    }
    const bill = capy.duckUpperBill.rotation.x;
    const hitRects = capy.getNormalizedHitRects().length;
    sm.mode = 'awake'; sm.flags.isBreak = false;
    pump(16);
    const leaving = capy.duck.exiting;
    const pokeLeaving = capy.pokeRubberDuck(dx, dy);
    const hitLeaving = capy.hitTestRubberDuck(dx, dy);
    pump(300);
    const gone = { visible: capy.duck.visible, anchor: capy.duckAnchor.visible, hit: capy.hitTestRubberDuck(dx, dy) };
    pump(800);
    return { missBefore, start, landed, hits, notes, quacks, bill, hitRects, leaving, pokeLeaving, hitLeaving, gone,
      notesLeft: document.querySelectorAll('.duck-quack-note').length, rectsAfter: capy.getNormalizedHitRects().length };
  });
  assert.equal(res.missBefore, false);
  assert.deepEqual(res.start, { y: 1.18, k: 0.68 }, 'the first frame of a rest shows the duck 1.18 above the crown at 68 %');
  assert.ok(Math.abs(res.landed.y) < 0.01, JSON.stringify(res.landed));
  assert.deepEqual(res.hits, { duck: true, headOverDuck: 0, head: res.hits.head, duckOverHead: false, solid: true, glasses: true });
  assert.ok(res.hits.head === 1 || res.hits.head === -1, 'the head can be petted during a rest');
  assert.deepEqual(res.notes, ['嘎!', '嘎嘎!', '嘎 ♪', '嘎!']);
  assert.deepEqual(res.quacks, ['poke', 'poke', 'poke', 'poke']);
  assert.ok(res.bill < -0.05, `bill open ${res.bill}`);
  assert.equal(res.hitRects, 5, 'head, torso, base, mouse and the duck');
  assert.deepEqual([res.leaving, res.pokeLeaving, res.hitLeaving], [true, false, false]);
  assert.deepEqual(res.gone, { visible: false, anchor: false, hit: false });
  assert.equal(res.notesLeft, 0);
  assert.equal(res.rectsAfter, 4);
  assert.deepEqual(errors, []);
});

test('key fallbacks, chip reuse and stacking, the chip watchdog, and key travel', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(50);
    // Numpad5 with the numeric block hidden lights Digit5 and the paw goes there.
    sm.down.set('Numpad5', 'L');
    Object.assign(sm.paws.L, { tapAt: T, strikeSeq: 1, held: 1, target: { code: 'Numpad5', spaceOffsetDir: 0 } });
    sm.lands.push({ code: 'Numpad5', label: '5', side: 'L', stillHeld: true, at: T });
    pump(300);
    const d5 = capy.keyMap.get('Digit5');
    const numpad = { down: d5.down, glow: d5.glow, paw: capy.vPaws.L.pos.toArray(), key: [d5.x, d5.z],
      chip: document.querySelector('.floating-key-chip').textContent };
    sm.down.clear(); sm.paws.L.held = 0; sm.releases.push({ code: 'Numpad5', at: T });
    // F5 is struck at KeyJ by L and KeyF by R.
    Object.assign(sm.paws.L, { tapAt: T, strikeSeq: 2, held: 1, target: { code: 'F5' } });
    Object.assign(sm.paws.R, { tapAt: T, strikeSeq: 1, held: 1, target: { code: 'F5' } });
    pump(300);
    const kj = capy.keyMap.get('KeyJ'); const kf = capy.keyMap.get('KeyF');
    const f5 = { L: capy.vPaws.L.pos.toArray(), R: capy.vPaws.R.pos.toArray(), J: [kj.x, kj.z], F: [kf.x, kf.z] };
    pump(600);
    capy.clearChipsOnly();
    // Two quick taps of one key reuse one chip, which fades in again.
    const a = capy._spawnChip('KeyQ', 'Q', false, T);
    pump(64);
    const b = capy._spawnChip('KeyQ', 'Q', false, T);
    const reuse = [a === b, document.querySelectorAll('.floating-key-chip').length, b.born === T];
    pump(16); const fadeIn = Number(b.el.style.opacity);
    // Neighbouring keys stack 20 px apart.
    capy.clearChipsOnly();
    sm.down.set('KeyW', 'R'); sm.down.set('KeyE', 'R');
    const w = capy._spawnChip('KeyW', 'W', true, T); const e = capy._spawnChip('KeyE', 'E', true, T);
    const far = capy._spawnChip('KeyP', 'P', true, T);
    const stacks = [w.stackOffset, e.stackOffset, far.stackOffset];
    // Held chips live 1.7 s at most.
    pump(1680); const liveAt1680 = !w.gone; pump(40); const goneAt1720 = !!w.gone;
    pump(300);
    return { numpad, f5, reuse, fadeIn, stacks, liveAt1680, goneAt1720, left: document.querySelectorAll('.floating-key-chip').length };
  });
  assert.equal(res.numpad.down, true); assert.equal(res.numpad.glow, 1); assert.equal(res.numpad.chip, '5');
  assert.ok(Math.abs(res.numpad.paw[0] - res.numpad.key[0]) < 0.02 && Math.abs(res.numpad.paw[2] - res.numpad.key[1]) < 0.02, JSON.stringify(res.numpad));
  for (const [p, k] of [[res.f5.L, res.f5.J], [res.f5.R, res.f5.F]]) {
    assert.ok(Math.abs(p[0] - k[0]) < 0.02 && Math.abs(p[2] - k[1]) < 0.02, JSON.stringify(res.f5));
  }
  assert.deepEqual(res.reuse, [true, 1, true]);
  assert.ok(res.fadeIn > 0 && res.fadeIn < 0.5, `fades in again ${res.fadeIn}`);
  assert.deepEqual(res.stacks, [0, 20, 0]);
  assert.deepEqual([res.liveAt1680, res.goneAt1720, res.left], [true, true, 0]);
});

test('pats, drags, hit rectangles with the clock, and the idle gate', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(300);
    const calm = capy.getNormalizedHitRects();
    sm.pomoPhase = 'focus'; sm.focusRemainingSec = 1500; pump(32);
    const withClock = capy.getNormalizedHitRects();
    sm.pomoPhase = 'idle';
    capy.triggerPetImpact(210, 100, 1);
    const pat = { pos: capy.petSpringPos, vel: capy.petSpringVel, rub: capy.petRubImpulse,
      sparkles: document.querySelectorAll('.pet-sparkle-float').length };
    pump(1500);
    capy.setDragState(true); capy.updateDragMotion(9, 'x', 2, -3);
    const clamped = [capy.dragVx, capy.dragVy, capy.dragOffsetX, capy.dragOffsetY];
    capy.updateDragMotion(3, 0);
    pump(900);
    const dragged = { db: capy.db, board: capy.board.visible, mouse: capy.mouseGroup.visible, y: capy.capy.position.y,
      swing: capy.dragSwing, tucked: capy.vPaws.L.restBlend };
    capy.setDragState(false);
    const bounceVel = capy.dragBounceVel;
    pump(1500);
    const landed = { board: capy.board.visible, y: capy.capy.position.y };
    // Calm for 2.5 s: every second frame is drawn; a key makes it live.
    sm.lastInput = T; pump(3000);
    const f0 = capy.renderer.info.render.frame; pump(16 * 20); const calmFrames = capy.renderer.info.render.frame - f0;
    sm.lastInput = T;
    const f1 = capy.renderer.info.render.frame; pump(16 * 20); const liveFrames = capy.renderer.info.render.frame - f1;
    // Idle munching does not keep the capybara at full rate.
    sm.lastInput = T - 3000; sm.act = 'lick'; sm.actUntil = T + 3200;
    const f2 = capy.renderer.info.render.frame; pump(16 * 20); const munchFrames = capy.renderer.info.render.frame - f2;
    return { calm, withClock, pat, clamped, dragged, bounceVel, landed, calmFrames, liveFrames, munchFrames };
  });
  assert.equal(res.calm.length, 4);
  const [head, torso, base, mouse] = res.calm;
  assert.ok(head.y < torso.y && torso.y < base.y, 'head above torso above base');
  assert.ok(mouse.x < base.x, 'mouse left of the keyboard');
  assert.equal(res.withClock.length, 5);
  assert.ok(res.withClock[4].y < head.y, 'the clock floats above the head');
  assert.ok(res.pat.pos <= -0.09 && res.pat.vel <= -7.2 && res.pat.rub >= 0.72 && res.pat.sparkles === 3, JSON.stringify(res.pat));
  assert.deepEqual(res.clamped, [4, 0, 0.45, -0.45]);
  assert.ok(res.dragged.db > 0.99 && !res.dragged.board && !res.dragged.mouse && res.dragged.y > 0.3, JSON.stringify(res.dragged));
  assert.ok(res.dragged.swing < -0.2, 'moving right swings the body left');
  assert.ok(res.dragged.tucked > 0.99);
  assert.ok(res.bounceVel < -3, 'set down with a bounce');
  assert.ok(res.landed.board && Math.abs(res.landed.y) < 0.01, JSON.stringify(res.landed));
  assert.equal(res.calmFrames, 10);
  assert.equal(res.liveFrames, 20);
  assert.equal(res.munchFrames, 10);
});

test('the cursor over each part in each mode, keys while the board is hidden, and keys held by pointers', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(300);
    const c = capy.canvas; const r = capy.host.getBoundingClientRect();
    const keyAt = (code) => {
      const k = capy.keyMap.get(code);
      capy.scene.updateMatrixWorld(true);
      const v = new THREE.Vector3(k.x, 0.2, k.z).applyMatrix4(capy.board.matrixWorld).project(capy.camera);
      return [r.left + (v.x + 1) / 2 * r.width, r.top + (1 - v.y) / 2 * r.height];
    };
    const cursorAt = ([x, y]) => {
      c.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, bubbles: true }));
      return c.style.cursor;
    };
    const head = clientOf(capy.headMesh, -0.2); const key = keyAt('KeyP'); const mouse = clientOf(capy.mouseBody);
    const empty = [r.left + 4, r.top + 4]; const body = clientOf(capy.torso, 0.8);
    const awake = [head, key, mouse, empty].map(cursorAt);
    sm.pet = true; sm.isPetting = true; sm.petSide = 0;
    const petted = [cursorAt(empty), sm.petSide];
    sm.pet = false; sm.isPetting = false;
    sm.mode = 'break_reminder'; sm.flags.isBreak = true; pump(1500);
    const rest = [clientOf(capy.duckHitMesh), head, key].map(cursorAt);
    sm.mode = 'sleepy'; sm.flags.isBreak = false; sm.flags.asleep = true; pump(1000);
    const asleep = [body, key, empty].map(cursorAt).concat([capy.hitTestHead(...head)]);
    sm.mode = 'awake'; sm.flags.asleep = false; pump(500);
    // Keys answer while the board is hidden; lifted, nothing shows 'grabbing'.
    capy.board.visible = false;
    const hiddenKey = capy.hitTestKey(...keyAt('KeyP'));
    capy.setDragState(true); pump(900);
    const lifted = { board: capy.board.visible, key: hiddenKey, cursor: cursorAt(empty) };
    capy.setDragState(false); pump(1500);
    // Two pointers on one key: the key once per pointer.
    const [kx, ky] = keyAt('KeyA');
    for (const pointerId of [1, 2]) {
      c.dispatchEvent(new PointerEvent('pointerdown', { pointerId, clientX: kx, clientY: ky, button: 0, bubbles: true }));
    }
    const held = capy.releaseAllSvgKeys();
    return { awake, petted, rest, asleep, lifted, held, again: capy.releaseAllSvgKeys() };
  });
  assert.deepEqual(res.awake, ['grab', 'pointer', 'pointer', 'default'], 'head, key, mouse, nothing');
  assert.deepEqual(res.petted, ['grabbing', 1], 'petted: grabbing, and the pointer sets the side');
  assert.deepEqual(res.rest, ['pointer', 'grab', 'default'], 'in a rest: the duck, the head, a key');
  assert.deepEqual(res.asleep, ['pointer', 'default', 'default', 0], 'asleep: the body, a key, nothing; no pat');
  assert.deepEqual(res.lifted, { board: false, key: { code: 'KeyP', label: 'P' }, cursor: 'default' });
  assert.deepEqual(res.held, ['KeyA', 'KeyA']);
  assert.deepEqual(res.again, []);
  assert.deepEqual(errors, []);
});

test('reduced motion: no breathing, sway or bill, but the duck still takes pokes and springs', async () => {
  const res = await page.evaluate(() => {
    const quacks = [];
    make({}, { onDuckQuack: (k) => quacks.push(k) });
    capy.setReduceMotion(true);
    pump(200);
    const ys = []; for (let i = 0; i < 40; i++) { pump(16); ys.push(capy.torso.scale.y); }
    // Calm and still: no face patch or limb tube is uploaded again.
    pump(2000);
    const versions = () => [capy.eyes[0].bar, capy.eyes[1].blush, capy.vPaws.L.core, capy.vPaws.R.rim]
      .map((m) => m.geometry.attributes.position.version);
    const v0 = versions(); pump(500); const v1 = versions();
    sm.mode = 'break_reminder'; sm.flags.isBreak = true; sm.lastInput = T; pump(16);
    const first = { y: capy.duckGroup.position.y, k: capy.duckGroup.scale.x, rot: capy.duckGroup.rotation.z };
    const [dx, dy] = clientOf(capy.duckHitMesh);
    const poked = capy.pokeRubberDuck(dx, dy);
    capy.duck.quackAt = T;
    pump(48);
    return { spread: Math.max(...ys) - Math.min(...ys), v0, v1, first, poked, quacks, bill: capy.duckUpperBill.rotation.x,
      squash: capy.duck.springPos, notes: document.querySelectorAll('.duck-quack-note').length };
  });
  assert.equal(res.spread, 0);
  assert.deepEqual(res.v1, res.v0, 'nothing re-uploaded while still');
  assert.deepEqual(res.first, { y: 0, k: 1, rot: 0 });
  assert.equal(res.poked, true); assert.deepEqual(res.quacks, ['poke']);
  assert.ok(res.bill === 0, 'bill shut'); assert.ok(res.squash < -0.1); assert.equal(res.notes, 1);
});

test('GPU memory stays flat over typing, rests with pokes, drags and sleep', async () => {
  const res = await page.evaluate(() => {
    make({ headphoneMode: 'always' });
    const codes = ['KeyA', 'KeyJ', 'Space', 'Numpad7', 'Enter', 'F5'];
    let seq = 0;
    const cycle = (frames) => {
      for (let i = 0; i < frames; i++) {
        const ph = Math.floor(i / 50) % 5;
        Object.assign(sm.flags, { typing: ph === 0, hover: ph === 0, isBreak: ph === 1, asleep: ph === 3, happy: ph === 4 });
        sm.mode = ph === 1 ? 'break_reminder' : (ph === 3 ? 'sleepy' : 'awake');
        sm.act = ph === 4 ? 'lick' : null;
        if (ph === 0 && i % 6 === 0) {
          const code = codes[seq++ % codes.length]; const side = seq % 2 ? 'L' : 'R';
          sm.down.clear(); sm.down.set(code, side);
          Object.assign(sm.paws[side], { tapAt: T, strikeSeq: seq, held: 1, target: { code, spaceOffsetDir: 0 } });
          sm.lands.push({ code, label: code, side, stillHeld: seq % 3 === 0, at: T });
          sm.releases.push({ code: codes[(seq + 3) % codes.length], at: T });
          sm.parts.push({ kind: 'heart' });
        }
        if (ph === 1 && i % 20 === 0) capy.pokeRubberDuck(NaN, NaN);
        capy.setDragState(ph === 2); capy.updateDragMotion(ph === 2 ? Math.sin(i) * 4 : 0, 1);
        pump(16);
      }
    };
    cycle(250);
    const mem0 = { ...capy.renderer.info.memory, programs: capy.renderer.info.programs.length };
    cycle(250);
    const mem1 = { ...capy.renderer.info.memory, programs: capy.renderer.info.programs.length };
    return { mem0, mem1 };
  });
  assert.deepEqual(res.mem1, res.mem0);
  assert.ok(res.mem0.geometries > 20 && res.mem0.textures >= 2, JSON.stringify(res.mem0));
});

test('switching species 20 times through the facade keeps one live WebGL context and no growth', async () => {
  const res = await page.evaluate(async () => {
    if (window.capy) { window.capy.dispose(); window.capy = null; }
    const stage = document.getElementById('stage');
    const sm = new ScriptedMachine();
    const pr = new PetRenderer(stage, sm, { skin: 'zen_capybara' }, { externalKeyPointer: true });
    await pr.ready;
    const species0 = pr.species;
    const live = () => window.__contexts.filter((c) => !c.isContextLost()).length;
    const snap = () => ({ canvases: stage.querySelectorAll('canvas').length, layers: stage.querySelectorAll('.key-chip-layer').length,
      live: live(), mem: { ...pr.active.renderer.info.memory } });
    const first = snap();
    const seen = [];
    for (let i = 0; i < 20; i++) {
      pr.applyConfig({ skin: i % 2 ? 'zen_capybara' : 'liquid_black' });
      await pr.ready;
      seen.push(pr.species);
    }
    const last = snap();
    pr.dispose();
    return { species0, first, last, seen, total: window.__contexts.length, liveAfter: live() };
  });
  assert.equal(res.species0, 'capybara');
  assert.deepEqual(res.seen, Array.from({ length: 20 }, (_, i) => (i % 2 ? 'capybara' : 'cat')));
  assert.deepEqual([res.first.canvases, res.first.layers, res.first.live], [1, 1, 1]);
  assert.deepEqual([res.last.canvases, res.last.layers, res.last.live], [1, 1, 1]);
  assert.deepEqual(res.last.mem, res.first.mem, 'the capybara after 20 switches holds what the first one held');
  assert.ok(res.total >= 21);
  assert.equal(res.liveAfter, 0);
});
