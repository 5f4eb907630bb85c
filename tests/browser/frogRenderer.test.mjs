// The frog renderer in Chromium (SwiftShader WebGL): idle, typing with tongue
// shots, croaking, sleeping, catching the firefly and each accessory, on a
// transparent background (screenshots under build/screenshots); hit tests and
// hit rectangles; GPU memory flat over frames; the half-rate gate; dispose and
// many cat <-> frog switches through the facade.
//
// The renderer is driven by a scripted stand-in machine whose fields the tests
// set, and its frame loop is pumped by hand with chosen timestamps.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, shotPath } from './harness.mjs';
import { haloProbeScript } from './fixtures/catStage.mjs';

const PAGE = `<!DOCTYPE html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/src/styles/main.css">
<style>html,body{background:transparent!important;margin:0;overflow:hidden}
#stage{position:relative;width:420px;height:330px;max-width:none;aspect-ratio:auto}</style></head>
<body><div id="stage" class="svg-stage-wrap"></div>
<script src="/vendor/three.min.js"></script>
<script type="module">
import * as F from '/src/engine/frogRenderer.js';
import { PetRenderer } from '/src/engine/petRenderer.js';
const FLAGS = ['asleep','isBreak','isFocus','dragging','happy','bellyRub','typing','hover','looking','mouseOn','mousing',
  'calm','demoMouseActive','follow','angry','mouseFocus','tailPoked','enterNod','postBurstSigh'];
const paw = (side) => ({ side, mode: 'rest', tapAt: -1e9, strikeSeq: 0, startedFromUp: false, landed: true, pending: null, target: null, held: 0 });
class ScriptedFrogMachine {
  constructor() {
    this.flags = Object.fromEntries(FLAGS.map((k) => [k, false])); this.flags.anger = 0; this.flags.calm = true;
    Object.assign(this, { mode: 'awake', down: new Map(), paws: { L: paw('L'), R: paw('R') }, lastKey: -1e9, lastMouse: -1e9,
      lastInput: -1e9, wokeAt: -1e9, bounceAt: -1e9, joltAt: -1e9, lastSide: 'L', rate: 0, thump: 0, thumpSide: 0, act: null,
      actStartAt: 0, actUntil: 0, tailAct: null, keyboardShock: 0, pet: false, petSide: -1, happyUntil: 0, wigX: 0, wigY: 0,
      mouseDown: false, pointerClient: null, pomoPhase: 'idle', pomoPaused: false, focusRemainingSec: 0, blinkUntil: 0,
      mousePaw: 'L', croakStartAt: -1e9, petReleaseAt: -1e9 });
    this.tongue = { mode: 'rest', tapAt: -1e9, retractStartAt: 0, strikeSeq: 0, landed: true, landedAt: -1e9, held: 0,
      sideHint: 'L', target: null, pending: null };
    this.firefly = { phase: 'idle', phaseStartAt: 0, orbitSeed: 0.6, pendingBurst: false };
    this.lands = []; this.releases = []; this.parts = []; this.ticks = 0;
  }
  get isPetting() { return this.pet; }
  tick(dt, now) { this.ticks++; this.now = now; return this.flags; }
  consumeLandEvents() { const a = this.lands; this.lands = []; return a; }
  consumeChipReleases() { const a = this.releases; this.releases = []; return a; }
  consumeParticles() { const a = this.parts; this.parts = []; return a; }
  consumeFireflyBurst() { const b = this.firefly.pendingBurst; this.firefly.pendingBurst = false; return b; }
  togglePausePomodoro() { this.pomoPaused = !this.pomoPaused; }
  // A tongue shot at a key as the frog's machine times it: shoot, dwell, retract.
  shoot(code, side, at, held = true) {
    Object.assign(this.tongue, { mode: 'shoot', tapAt: at, retractStartAt: 0, strikeSeq: this.tongue.strikeSeq + 1,
      landed: false, held: held ? 1 : 0, sideHint: side, target: { code, spaceOffsetDir: 0 } });
    if (held) this.down.set(code, 'tongue');
    this.lastKey = at; this.lastInput = at; this.lastSide = side;
    Object.assign(this.flags, { typing: true, hover: true, looking: true, calm: false });
  }
  stepTongue(now) {
    const tg = this.tongue; const since = now - tg.tapAt;
    if (!tg.landed && since >= 64) {
      tg.landed = true; tg.landedAt = now; this.joltAt = now;
      this.lands.push({ code: tg.target.code, label: tg.target.code.replace('Digit', ''), side: 'tongue', stillHeld: this.down.has(tg.target.code), at: now });
    }
    if (since < 64) tg.mode = 'shoot';
    else if (tg.held || since <= 156) tg.mode = 'dwell';
    else if (tg.mode === 'shoot' || tg.mode === 'dwell') { tg.mode = 'retract'; tg.retractStartAt = now; }
    else if (tg.mode === 'retract' && now - tg.retractStartAt >= 105) tg.mode = 'rest';
  }
}
window.F = F;
window.make = (config = {}) => {
  if (window.frog) window.frog.dispose();
  const sm = new ScriptedFrogMachine();
  const r = new F.FrogDeskRenderer(document.getElementById('stage'), sm, { skin: 'moss_mochi', ...config }, {});
  cancelAnimationFrame(r._raf); r._frameCb = () => {};
  r.setReduceMotion(false);
  // The test's clock goes on from the renderer's first frame.
  window.frog = r; window.sm = sm; window.T = r._lastLogic;
  return true;
};
window.pump = (ms, step = 16) => {
  const end = window.T + ms;
  while (window.T < end) { window.T += step; window.sm.stepTongue(window.T); window.frog._animate(window.T, false); }
  return window.T;
};
window.alphaProbe = () => {
  const r = window.frog; r._hasRendered = false; r._animate(window.T, true);
  // The whole stage, with the canvas at its place on it.
  const c = document.createElement('canvas'); c.width = r.host.clientWidth; c.height = r.host.clientHeight;
  const g = c.getContext('2d'); g.drawImage(r.canvas, r.canvas.offsetLeft, r.canvas.offsetTop);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  let opaque = 0; let green = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (d[i + 3] > 200) opaque++;
    if (d[i + 3] > 200 && d[i + 1] > 180 && d[i] > 140 && d[i] < 180 && d[i + 2] < 130) green++;
  }
  const a = (x, y) => d[(y * c.width + x) * 4 + 3];
  return { corners: [a(2, 2), a(c.width - 3, 2), a(2, c.height - 3), a(c.width - 3, c.height - 3)],
    opaqueShare: opaque / (c.width * c.height), greenShare: green / (c.width * c.height) };
};
// Client point of a world point.
window.clientOf = (v) => {
  const p = v.clone().project(window.frog.camera); const r = window.frog.host.getBoundingClientRect();
  return { x: r.left + (p.x + 1) / 2 * r.width, y: r.top + (1 - p.y) / 2 * r.height };
};
window.PetRenderer = PetRenderer; window.ScriptedFrogMachine = ScriptedFrogMachine;
${haloProbeScript('frog')}
window.ready = true;
</script></body></html>`;

let srv; let browser; let context; let page; const errors = [];

test.before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 420, height: 330 }, deviceScaleFactor: 1 });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route('**/__frog.html', (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: PAGE }));
  await page.goto(srv.base + '/__frog.html');
  await page.waitForFunction(() => window.ready === true);
});

test.after(async () => {
  await context?.close(); await browser?.close(); await srv?.close();
});

const shoot = (name) => page.screenshot({ path: shotPath(name), omitBackground: true });

test('idle: the frog sits at its desk, green on a transparent background, with its halo', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(600);
    return { ...alphaProbe(), halo: haloProbe('#d5decd'), canvases: document.querySelectorAll('#stage canvas').length,
      smile: frog.smileGroup.visible, bean: frog.beanMouthGroup.visible, hp: frog.headphonesGroup.visible,
      tongue: frog.tongueTipGroup.visible, firefly: frog.fireflyGroup.visible, dots: frog.eyes.map((e) => e.dot.visible) };
  });
  assert.deepEqual(res.corners, [0, 0, 0, 0]);
  assert.ok(res.opaqueShare > 0.12 && res.opaqueShare < 0.6, `drawn share ${res.opaqueShare}`);
  assert.ok(res.greenShare > 0.04, `frog green ${res.greenShare}`);
  assert.ok(res.halo.edge > 500 && res.halo.ringShare > 0.97, `halo ${JSON.stringify(res.halo)}`);
  assert.equal(res.halo.filter, 'none');
  assert.equal(res.canvases, 1);
  assert.deepEqual([res.smile, res.bean, res.hp, res.tongue, res.firefly, res.dots], [true, false, false, false, false, [true, true]]);
  await shoot('frog-idle.png');
  assert.deepEqual(errors, []);
});

test('typing: the tongue flies to a number-row key, slaps it, dwells while held, and snaps back', async () => {
  const res = await page.evaluate(() => {
    make({ showKeyChips: true });
    pump(200);
    const key = frog.keyMap.get('Digit3');
    // A hand strikes KeyA at the same time.
    sm.down.set('KeyA', 'R');
    Object.assign(sm.paws.R, { tapAt: T + 16, strikeSeq: 1, held: 1, target: { code: 'KeyA', spaceOffsetDir: 0 } });
    sm.lands.push({ code: 'KeyA', label: 'A', side: 'R', stillHeld: true, at: T + 16 });
    sm.shoot('Digit3', 'R', T + 16);
    pump(16);
    const first = { open: frog.mouthOpen, bean: frog.beanMouthGroup.visible, mode: sm.tongue.mode };
    pump(16);
    const inFlight = frog.vTongue.tipPos.toArray();
    pump(64);
    const arrived = { tip: frog.vTongue.tipPos.toArray(), key: [key.x, key.z], glow: key.glow,
      bursts: document.querySelectorAll('.frog-slap-burst').length, chips: [...document.querySelectorAll('.floating-key-chip')].map((e) => e.textContent),
      lean: frog.fwd, tipVisible: frog.tongueTipGroup.visible, bean: frog.beanMouthGroup.visible };
    pump(300);
    const dwell = { mode: sm.tongue.mode, tip: frog.vTongue.tipPos.toArray(), fwd: frog.fwd, down: key.down, keyY: frog.keyCaps.drawn(key).y,
      pawR: frog.vPaws.R.pos.toArray(), keyA: [frog.keyMap.get('KeyA').x, frog.keyMap.get('KeyA').z] };
    return { first, inFlight, arrived, dwell, alpha: alphaProbe() };
  });
  assert.equal(res.first.mode, 'shoot');
  assert.ok(res.first.open > 0.3, `the mouth opens from the first frame: ${res.first.open}`);
  assert.ok(res.inFlight[1] > 0.5, 'the tip flies in an upward arc');
  assert.ok(Math.abs(res.arrived.tip[0] - res.arrived.key[0]) < 0.12 && Math.abs(res.arrived.tip[2] - res.arrived.key[1]) < 0.12,
    `the tip reaches Digit3: ${res.arrived.tip} vs ${res.arrived.key}`);
  assert.equal(res.arrived.glow > 0.9, true);
  assert.equal(res.arrived.bursts, 1, 'a slap burst over the key');
  assert.deepEqual(res.arrived.chips.sort(), ['3', 'A']);
  assert.equal(res.arrived.tipVisible && res.arrived.bean, true);
  assert.equal(res.dwell.mode, 'dwell');
  assert.ok(Math.abs(res.dwell.tip[1] - 0.245) < 0.02, `the drop is pressed on the key: ${res.dwell.tip}`);
  assert.ok(res.dwell.fwd > 0.3, `leans forward toward the far row: ${res.dwell.fwd}`);
  assert.ok(res.dwell.down && res.dwell.keyY < 0.11, 'the held key stays pressed');
  assert.ok(Math.abs(res.dwell.pawR[0] - res.dwell.keyA[0]) < 0.05 && res.dwell.pawR[1] < 0.3, `hand on KeyA: ${res.dwell.pawR}`);
  await shoot('frog-typing-tongue.png');

  const back = await page.evaluate(() => {
    sm.down.delete('Digit3'); sm.tongue.held = 0; sm.releases.push({ code: 'Digit3', at: T });
    pump(32);
    const retracting = { mode: sm.tongue.mode, open: frog.mouthOpen };
    pump(240);
    return { retracting, mode: sm.tongue.mode, tip: frog.tongueTipGroup.visible, smile: frog.smileGroup.visible,
      chips: [...document.querySelectorAll('.floating-key-chip')].map((e) => e.textContent) };
  });
  assert.equal(back.retracting.mode, 'retract');
  assert.deepEqual([back.mode, back.tip, back.smile], ['rest', false, true]);
  assert.deepEqual(back.chips, ['A'], 'the released key\'s chip faded');
});

test('a second shot 30 ms after the first starts from the first one\'s tip, not from the mouth', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(200);
    sm.shoot('Digit1', 'R', T + 16, false);
    pump(48);
    const tipBefore = frog.vTongue.tipPos.clone();
    const mouth = frog.mouthAnchor.getWorldPosition(new THREE.Vector3());
    sm.shoot('Minus', 'L', T + 16, false);
    pump(16);
    return { from: frog.vTongue.from.toArray(), tipBefore: tipBefore.toArray(), mouthDist: frog.vTongue.from.distanceTo(mouth) };
  });
  assert.ok(res.mouthDist > 0.5, `started away from the mouth: ${res.mouthDist}`);
  assert.ok(Math.hypot(res.from[0] - res.tipBefore[0], res.from[2] - res.tipBefore[2]) < 0.3, `${res.from} vs ${res.tipBefore}`);
});

test('croak: belly, cheeks and throat sac puff, a note floats up; under reduced motion no note', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(200);
    sm.act = 'croak'; sm.croakStartAt = T; sm.parts.push({ kind: 'croak_note' });
    pump(900);
    const r = { belly: frog.bellyFront, cheek: frog.cheekPuff, sac: frog.vocalSac.visible, notes: document.querySelectorAll('.frog-croak-note').length };
    frog.setReduceMotion(true); sm.parts.push({ kind: 'croak_note' }); pump(16);
    r.notesRm = document.querySelectorAll('.frog-croak-note').length;
    frog.setReduceMotion(false);
    return r;
  });
  assert.ok(res.belly > 0.2 && res.cheek > 0.8 && res.sac, JSON.stringify(res));
  assert.equal(res.notes, 1);
  assert.equal(res.notesRm, 1, 'no new note under reduced motion');
  await shoot('frog-croak.png');
});

test('sleeping: wider and flatter, sleep arcs, the bubble at the mouth and the Zzz', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(200);
    sm.mode = 'sleepy'; Object.assign(sm.flags, { asleep: true, calm: false });
    pump(2500, 50);
    let minB = 9; let maxB = 0;
    for (let i = 0; i < 80; i++) { pump(50, 50); const s = frog.sleepBubblePivot.scale.x; minB = Math.min(minB, s); maxB = Math.max(maxB, s); }
    return { lid: frog.lid, arcs: frog.eyes.map((e) => e.sleepArc.visible), dots: frog.eyes.map((e) => e.dot.visible),
      bubble: frog.sleepBubblePivot.visible, minB, maxB, zzz: frog.zzzEl.style.display, sx: frog.frog.scale.x, sy: frog.frog.scale.y,
      hit: frog.hitTestSleepBody(...Object.values(clientOf(frog.head.getWorldPosition(new THREE.Vector3())))),
      head: frog.hitTestHead(...Object.values(clientOf(frog.head.getWorldPosition(new THREE.Vector3())))) };
  });
  assert.ok(res.lid > 0.99);
  assert.deepEqual([res.arcs, res.dots, res.bubble, res.zzz], [[true, true], [false, false], true, '']);
  assert.ok(res.maxB - res.minB > 0.2, `the bubble swells and shrinks: ${res.minB}..${res.maxB}`);
  assert.ok(res.sx > 1.02 && res.sy < 0.95, `wider and flatter: ${res.sx} ${res.sy}`);
  assert.equal(res.hit, true); assert.equal(res.head, 0, 'no petting while asleep');
  await shoot('frog-sleeping.png');
});

test('rest: the firefly loops, can be hit, is shot at, caught with a burst and chewed', async () => {
  const orbit = await page.evaluate(() => {
    make({});
    pump(200);
    sm.mode = 'break_reminder'; Object.assign(sm.flags, { isBreak: true, calm: false });
    Object.assign(sm.firefly, { phase: 'orbit', phaseStartAt: T, orbitSeed: 0.6 });
    pump(1200);
    const at = clientOf(frog.fireflyGroup.position);
    return { shown: frog.fireflyGroup.visible, hit: frog.hitTestFirefly(at.x, at.y), miss: frog.hitTestFirefly(5, 5),
      motes: frog.fireflyTrailMeshes.filter((m) => m.visible).length, rects: frog.getNormalizedHitRects().length,
      pos: frog.fireflyGroup.position.toArray(), turn: frog.turn, solid: frog.hitTestAnySolid(at.x, at.y) };
  });
  assert.equal(orbit.shown, true);
  assert.deepEqual([orbit.hit, orbit.miss, orbit.solid], [true, false, true]);
  assert.equal(orbit.motes, 3, 'the trail shows');
  assert.equal(orbit.rects, 5, 'head, torso, base, mouse and the firefly');
  assert.ok(orbit.pos[1] > 2.2 && orbit.pos[2] > 0.6);
  await shoot('frog-firefly-orbit.png');
  const caught = await page.evaluate(() => {
    Object.assign(sm.firefly, { phase: 'shoot', phaseStartAt: T });
    pump(48);
    const flying = { tip: frog.tongueTipGroup.visible, open: frog.beanMouthGroup.visible };
    pump(48);
    Object.assign(sm.firefly, { phase: 'reel', phaseStartAt: T, pendingBurst: true }); sm.thump = 0.45;
    pump(48);
    return { flying, bursts: document.querySelectorAll('.frog-slap-burst').length, scale: frog.fireflyGroup.scale.x,
      onTip: frog.fireflyGroup.position.distanceTo(frog.vTongue.tipPos), motes: frog.fireflyTrailMeshes.filter((m) => m.visible).length };
  });
  assert.deepEqual(caught.flying, { tip: true, open: true });
  assert.equal(caught.bursts, 1, 'the catch burst');
  assert.ok(caught.scale < 0.9 && caught.onTip < 1e-6, 'the firefly rides the tip and shrinks');
  assert.equal(caught.motes, 0);
  await shoot('frog-firefly-caught.png');
  const chew = await page.evaluate(() => {
    Object.assign(sm.firefly, { phase: 'chew', phaseStartAt: T }); sm.parts.push({ kind: 'heart' });
    pump(500);
    return { shown: frog.fireflyGroup.visible, hit: frog.hitTestFirefly(200, 100), arcs: frog.eyes.map((e) => e.happyArc.visible),
      hearts: document.querySelectorAll('.cat-heart-float').length, tongue: frog.tongueTipGroup.visible, rects: frog.getNormalizedHitRects().length };
  });
  assert.deepEqual(chew, { shown: false, hit: false, arcs: [true, true], hearts: 1, tongue: false, rects: 4 });
  await shoot('frog-firefly-chewing.png');
});

test('each accessory: classic and retro headphones and round glasses, in the configured colour', async () => {
  for (const style of ['classic', 'retro', 'glasses']) {
    const res = await page.evaluate((st) => {
      make({ headphoneMode: 'always', headphoneStyle: st, headphoneColor: '#1f3a2a' });
      pump(400);
      return { shown: frog.headphonesGroup.visible, models: Object.entries(frog.headphoneModels).filter(([, m]) => m.visible).map(([k]) => k),
        main: '#' + frog.M.hpMain.color.getHexString(), cushion: '#' + frog.M.hpCushion.color.getHexString(), alpha: alphaProbe() };
    }, style);
    assert.equal(res.shown, true);
    assert.deepEqual(res.models, [style]);
    assert.equal(res.main, '#1f3a2a');
    assert.equal(res.cushion, '#444b42', 'a dark colour gets the light cushion');
    assert.deepEqual(res.alpha.corners, [0, 0, 0, 0]);
    await shoot(`frog-accessory-${style}.png`);
  }
  const modes = await page.evaluate(() => {
    make({ headphoneMode: 'focus', headphoneStyle: 'nope', headphoneColor: '#f0f0f0' });
    pump(100);
    const idle = frog.headphonesGroup.visible;
    // Two frames each: a calm idle frog may skip every other one.
    sm.mode = 'focus'; pump(32); const focus = frog.headphonesGroup.visible;
    sm.flags.asleep = true; pump(32); const asleep = frog.headphonesGroup.visible;
    frog.applyConfig({ headphoneMode: 'off' }); sm.flags.asleep = false; pump(32);
    return { idle, focus, asleep, off: frog.headphonesGroup.visible, style: frog.config.headphoneStyle, cushion: '#' + frog.M.hpCushion.color.getHexString() };
  });
  assert.deepEqual(modes, { idle: false, focus: true, asleep: false, off: false, style: 'classic', cushion: '#282d26' });
});

test('dragged: it hangs from its head, paddles, the desk hides; released, it drops back', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(200);
    frog.setDragState(true); frog.updateDragMotion(3, 0.5);
    pump(900);
    const hang = { db: frog.db, board: frog.board.visible, y: frog.frog.position.y, roll: frog.frog.rotation.z, blep: frog.dragBlepGroup.visible,
      gazeY: frog.gazeY, cheek: frog.cheekPuff };
    return hang;
  });
  assert.ok(res.db > 0.99 && !res.board && res.y > 0.3, JSON.stringify(res));
  assert.ok(Math.abs(res.roll) > 0.1 && res.blep && res.gazeY < -0.6 && res.cheek > 0.6, JSON.stringify(res));
  await shoot('frog-dragged.png');
  const landed = await page.evaluate(() => {
    frog.setDragState(false);
    let minY = 9; for (let i = 0; i < 40; i++) { pump(16); minY = Math.min(minY, frog.frog.scale.y); }
    pump(1500);
    return { minY, board: frog.board.visible, db: frog.db };
  });
  assert.ok(landed.minY < 0.97 && landed.board && landed.db < 0.01, JSON.stringify(landed));
});

test('hit rectangles: at most six; the clock\'s has 0.012 of padding; petting answers on the belly too', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(300);
    const calm = frog.getNormalizedHitRects();
    sm.mode = 'break_reminder'; Object.assign(sm.flags, { isBreak: true, calm: false });
    Object.assign(sm.firefly, { phase: 'orbit', phaseStartAt: T });
    sm.pomoPhase = 'break'; sm.focusRemainingSec = 300;
    pump(600);
    const busy = frog.getNormalizedHitRects();
    const sr = document.getElementById('stage').getBoundingClientRect(); const cr = frog.clockEl.getBoundingClientRect();
    const pad = { x: (cr.left - sr.left) / sr.width - 0.012, y: (cr.top - sr.top) / sr.height - 0.012,
      x1: (cr.right - sr.left) / sr.width + 0.012, y1: (cr.bottom - sr.top) / sr.height + 0.012 };
    sm.mode = 'awake'; Object.assign(sm.flags, { isBreak: false, calm: true }); sm.firefly.phase = 'idle';
    pump(50);
    const belly = clientOf(new THREE.Vector3(0, 0.9, 0.7));
    const head = frog.head.getWorldPosition(new THREE.Vector3()); const hc = clientOf(head);
    return { calm, busy, pad, bellySide: frog.hitTestHead(belly.x + 3, belly.y), headL: frog.hitTestHead(hc.x - 20, hc.y),
      headR: frog.hitTestHead(hc.x + 20, hc.y), tail: frog.hitTestTail(hc.x, hc.y + 60), belly: frog.hitTestBelly(belly.x, belly.y),
      bowl: frog.hitTestWaterBowl(hc.x, hc.y), sparkles: (frog.triggerPetImpact(hc.x, hc.y, 1), document.querySelectorAll('.pet-sparkle-float').length),
      key: frog.hitTestKey(...Object.values(clientOf(new THREE.Vector3(frog.keyMap.get('KeyG').x, 0.2, frog.keyMap.get('KeyG').z)))),
      mouse: frog.hitTestMouse(...Object.values(clientOf(frog.mouseGroup.position.clone().setY(0.12)))), corner: frog.hitTestAnySolid(3, 3) };
  });
  assert.equal(res.calm.length, 4);
  const [head, torso, base, mouse] = res.calm;
  assert.ok(head.y < torso.y && torso.y < base.y, 'head above torso above keyboard base');
  assert.ok(mouse.x < base.x, 'the mouse is left of the keyboard');
  assert.equal(res.busy.length, 6, JSON.stringify(res.busy));
  for (const r of [...res.calm, ...res.busy]) {
    for (const v of [r.x, r.y, r.w, r.h]) assert.ok(v >= 0 && v <= 1 && Math.round(v * 1e4) / 1e4 === v);
    assert.ok(r.x + r.w <= 1.0001 && r.y + r.h <= 1.0001);
  }
  const clock = res.busy[5];
  const c = (v) => Math.min(1, Math.max(0, v));
  assert.ok(Math.abs(clock.x - c(res.pad.x)) < 1e-4 && Math.abs(clock.y - c(res.pad.y)) < 1e-4, JSON.stringify([clock, res.pad]));
  assert.ok(Math.abs(clock.x + clock.w - c(res.pad.x1)) < 2e-4 && Math.abs(clock.y + clock.h - c(res.pad.y1)) < 2e-4);
  assert.notEqual(res.bellySide, 0, 'a press on the belly pets');
  assert.deepEqual([res.headL, res.headR], [1, -1]);
  assert.deepEqual([res.tail, res.belly, res.bowl, res.sparkles], [false, false, false, 0]);
  assert.deepEqual(res.key && res.key.code, 'KeyG');
  assert.deepEqual([res.mouse, res.corner], [true, false]);
});

test('chips: three taps stack 0, 12, 24 px; a nineteenth drops the oldest; privacy clears keys, chips and bursts', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(50);
    for (let i = 0; i < 3; i++) { sm.lands.push({ code: 'KeyA', label: 'A', side: 'R', stillHeld: true, at: T }); sm.down.set('KeyA', 'R'); pump(16); }
    const stacks = frog.chips.map((c) => c.stackOffset);
    sm.releases.push({ code: 'KeyA', at: T }); sm.down.delete('KeyA'); pump(16);
    const fading = frog.chips.map((c) => c.gone > 0);
    pump(500);
    const afterFade = frog.chips.length;
    const codes = ['KeyQ', 'KeyW', 'KeyE', 'KeyR', 'KeyT', 'KeyY', 'KeyU', 'KeyI', 'KeyO', 'KeyP'];
    for (let i = 0; i < 19; i++) { const c = codes[i % codes.length]; sm.down.set(c, 'L'); sm.lands.push({ code: c, label: c, side: 'L', stillHeld: true, at: T }); }
    pump(16);
    const many = frog.chips.length; const elements = document.querySelectorAll('.floating-key-chip').length;
    sm.shoot('Digit5', 'R', T); pump(96);
    const bursts = document.querySelectorAll('.frog-slap-burst').length;
    frog.applyConfig({ privacyMode: true });
    const lit = frog.uniqueKeys.filter((k) => k.glow > 0 || k.down).length;
    return { stacks, fading, afterFade, many, elements, bursts, lit, after: document.querySelectorAll('.floating-key-chip, .frog-slap-burst').length };
  });
  assert.deepEqual(res.stacks, [0, 12, 24]);
  assert.deepEqual(res.fading, [true, true, true]);
  assert.equal(res.afterFade, 0);
  assert.deepEqual([res.many, res.elements], [18, 18]);
  assert.equal(res.bursts, 1);
  assert.deepEqual([res.lit, res.after], [0, 0]);
});

test('GPU memory stays flat over 300 frames of typing, tongue, croaks, rest, sleep and drags', async () => {
  const res = await page.evaluate(() => {
    make({ headphoneMode: 'always', showKeyChips: true });
    const codes = ['KeyA', 'Digit3', 'KeyJ', 'Enter', 'Space', 'F5'];
    let seq = 0;
    const cycle = (frames) => {
      for (let i = 0; i < frames; i++) {
        const ph = Math.floor(i / 50) % 6;
        Object.assign(sm.flags, { typing: ph === 0, hover: ph === 0, isBreak: ph === 1, asleep: ph === 4, calm: ph === 5 });
        sm.mode = ph === 1 ? 'break_reminder' : (ph === 4 ? 'sleepy' : 'awake');
        if (ph === 0 && i % 8 === 0) {
          const code = codes[seq++ % codes.length]; const side = seq % 2 ? 'L' : 'R';
          if (/Digit|Enter|F5/.test(code)) sm.shoot(code, side, T, false);
          else {
            Object.assign(sm.paws[side], { tapAt: T, strikeSeq: seq, held: 0, target: { code, spaceOffsetDir: 0 } });
            sm.lands.push({ code, label: code, side, stillHeld: false, at: T });
          }
          sm.parts.push({ kind: seq % 2 ? 'heart' : 'croak_note' });
        }
        if (ph === 1) {
          const fp = ['orbit', 'shoot', 'reel', 'chew', 'respawn'][Math.floor((i % 50) / 10)];
          if (sm.firefly.phase !== fp) Object.assign(sm.firefly, { phase: fp, phaseStartAt: T, pendingBurst: fp === 'reel' });
        } else sm.firefly.phase = 'idle';
        sm.act = ph === 2 ? 'croak' : null; if (ph === 2 && i % 50 === 0) sm.croakStartAt = T;
        frog.setDragState(ph === 3); frog.updateDragMotion(ph === 3 ? Math.sin(i) * 4 : 0, 1);
        sm.pomoPhase = ph === 5 ? 'focus' : 'idle'; sm.focusRemainingSec = 1500 - i;
        pump(16);
      }
    };
    cycle(300);
    const mem0 = { ...frog.renderer.info.memory, programs: frog.renderer.info.programs.length };
    const geos = new Set(); frog.scene.traverse((o) => { if (o.geometry) geos.add(o.geometry.uuid); });
    cycle(300);
    const mem1 = { ...frog.renderer.info.memory, programs: frog.renderer.info.programs.length };
    const geos1 = new Set(); frog.scene.traverse((o) => { if (o.geometry) geos1.add(o.geometry.uuid); });
    return { mem0, mem1, same: geos.size === geos1.size && [...geos1].every((g) => geos.has(g)), ticks: sm.ticks };
  });
  assert.deepEqual(res.mem1, res.mem0);
  assert.equal(res.same, true);
  assert.ok(res.mem0.geometries > 30 && res.mem0.textures >= 1, JSON.stringify(res.mem0));
  assert.ok(res.ticks >= 600);
});

test('half-rate gate: a calm idle frog draws every second frame; a tongue shot brings full rate back', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(3000);
    const f0 = frog.renderer.info.render.frame; pump(16 * 20); const calm = frog.renderer.info.render.frame - f0;
    const t0 = sm.ticks;
    sm.shoot('Digit2', 'L', T, false); sm.flags.calm = true;
    const f1 = frog.renderer.info.render.frame; pump(16 * 20); const live = frog.renderer.info.render.frame - f1;
    sm.mode = 'sleepy'; Object.assign(sm.flags, { asleep: true, calm: false }); sm.lastInput = -1e9;
    pump(2000);
    const f2 = frog.renderer.info.render.frame; pump(16 * 20); const asleep = frog.renderer.info.render.frame - f2;
    return { calm, live, asleep, ticks: sm.ticks - t0 };
  });
  assert.equal(res.calm, 10);
  assert.equal(res.live, 20);
  assert.equal(res.asleep, 20);
  assert.ok(res.ticks >= 20 + 125 + 20, 'the machine ticks on every frame');
});

test('dispose releases the context; switching cat <-> frog 20 times leaves one live context and no growth', async () => {
  const cdp = await context.newCDPSession(page);
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  const once = await page.evaluate(() => {
    make({}); pump(50);
    const gl = frog.renderer.getContext();
    frog.dispose();
    const m = frog.renderer.info.memory;
    frog._animate(T + 16, false);
    window.frog = null;
    return { lost: gl.isContextLost(), textures: m.textures, geometries: m.geometries };
  });
  assert.deepEqual(once, { lost: true, textures: 0, geometries: 0 });
  await page.evaluate(() => {
    const stage = document.getElementById('stage');
    window.facadeSm = new ScriptedFrogMachine();
    window.facade = new PetRenderer(stage, window.facadeSm, { skin: 'liquid_black' }, { externalKeyPointer: true });
    // Each switch must have released the previous renderer's context; only
    // the current one is held here.
    window.switches = { total: 0, released: 0 };
    window.currentGl = facade.active.renderer.getContext();
    window.switchTimes = async (n) => {
      for (let i = 0; i < n; i++) {
        facade.applyConfig({ skin: facade.config.skin === 'moss_mochi' ? 'liquid_black' : 'moss_mochi' });
        await facade.ready;
        switches.total++;
        if (currentGl.isContextLost()) switches.released++;
        currentGl = facade.active.renderer.getContext();
        facade.active._animate(performance.now(), false);
      }
      return facade.species;
    };
    return facade.ready;
  });
  assert.equal(await page.evaluate(() => switchTimes(10)), 'cat');
  const heap10 = await heap();
  assert.equal(await page.evaluate(() => switchTimes(10)), 'cat');
  const heap20 = await heap();
  const res = await page.evaluate(() => ({
    ...switches, currentLive: !currentGl.isContextLost(),
    canvases: document.querySelectorAll('#stage canvas').length, layers: document.querySelectorAll('#stage .key-chip-layer').length,
    species: [facade.species, facade.active.constructor.name],
  }));
  assert.deepEqual(res, { total: 20, released: 20, currentLive: true, canvases: 1, layers: 1, species: ['cat', 'LiquidBlackCatRenderer'] });
  assert.ok(heap20 - heap10 < 3e6, `heap grew by ${heap20 - heap10} bytes over 10 switches`);
  const frog = await page.evaluate(async () => { await switchTimes(1); return facade.active.constructor.name; });
  assert.equal(frog, 'FrogDeskRenderer');
  assert.deepEqual(errors.filter((e) => !/context/i.test(e)), []);
});
