// The spider renderer in Chromium (SwiftShader WebGL): idle, typing, weaving
// and resting on the corner web, the mini spider out with its trail and
// ripples, asleep and lifted (screenshots under build/screenshots); hit tests
// and hit rectangles; GPU memory flat over frames; dispose and twenty species
// switches through the facade.
//
// The renderer is driven by a scripted stand-in machine whose fields the tests
// set, and its frame loop is pumped by hand with chosen timestamps.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, shotPath } from './harness.mjs';

const PAGE = `<!DOCTYPE html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/src/styles/main.css">
<style>html,body{background:transparent!important;margin:0;overflow:hidden}
#stage{position:relative;width:420px;height:330px;max-width:none;aspect-ratio:auto}</style></head>
<body><div id="stage" class="svg-stage-wrap"></div>
<script src="/vendor/three.min.js"></script>
<script type="module">
import * as S from '/src/engine/spiderPetRenderer.js';
import { PetRenderer } from '/src/engine/petRenderer.js';
const FLAGS = ['asleep','isBreak','isFocus','dragging','happy','typing','hover','looking','mouseOn','mousing',
  'calm','demoMouseActive','follow'];
class ScriptedMachine {
  constructor() {
    this.flags = Object.fromEntries(FLAGS.map((k) => [k, false])); this.flags.calm = true;
    Object.assign(this, { mode: 'awake', down: new Map(), lastInput: -1e9, lastMouse: -1e9, lastKey: -1e9, pet: false,
      petSide: -1, wigX: 0, wigY: 0, mouseDown: false, mouseClickTime: -1e9, pointerClient: null, pointerNorm: null,
      thump: 0, act: null, blinkUntil: 0, pomoPhase: 'idle', pomoPaused: false, focusRemainingSec: 0 });
    this.lands = []; this.releases = []; this.parts = []; this.ticks = 0;
  }
  tick(dt, now) { this.ticks++; this.now = now; return this.flags; }
  consumeLandEvents() { const a = this.lands; this.lands = []; return a; }
  consumeChipReleases() { const a = this.releases; this.releases = []; return a; }
  consumeParticles() { const a = this.parts; this.parts = []; return a; }
  togglePausePomodoro() { this.pomoPaused = !this.pomoPaused; }
  isPetting() { return this.pet; }
}
// The page clock is the test's clock: plucks and the constructor read it.
window.T = performance.now();
performance.now = () => window.T;
window.S = S; window.PetRenderer = PetRenderer; window.ScriptedMachine = ScriptedMachine;
window.make = (config = {}) => {
  if (window.sp) window.sp.dispose();
  const sm = new ScriptedMachine();
  const r = new S.SpiderPetRenderer(document.getElementById('stage'), sm, { skin: 'ink_spider', ...config }, { externalKeyPointer: true });
  cancelAnimationFrame(r._raf); r._frameCb = () => {};
  r.setReduceMotion(false);
  window.sp = r; window.sm = sm;
  return true;
};
window.pump = (ms, step = 16) => { const end = window.T + ms; while (window.T < end) { window.T += step; window.sp._animate(window.T, false); } return window.T; };
// Client point of a world point.
window.toClient = (x, y, z) => {
  const v = new THREE.Vector3(x, y, z).project(sp.camera); const r = sp.host.getBoundingClientRect();
  return { x: r.left + (v.x + 1) / 2 * r.width, y: r.top + (1 - v.y) / 2 * r.height };
};
// Alpha of the 3D canvas and of the web canvas.
window.alphaProbe = (canvas) => {
  // The whole stage, with the canvas at its place on it.
  const c = document.createElement('canvas'); c.width = canvas.parentNode.clientWidth; c.height = canvas.parentNode.clientHeight;
  const g = c.getContext('2d'); g.drawImage(canvas, canvas.offsetLeft, canvas.offsetTop);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  let opaque = 0; for (let i = 3; i < d.length; i += 4) if (d[i] > 40) opaque++;
  const a = (x, y) => d[(y * c.width + x) * 4 + 3];
  return { corners: [a(2, 2), a(c.width - 3, 2), a(2, c.height - 3), a(c.width - 3, c.height - 3)], share: opaque / (c.width * c.height) };
};
window.ready = true;
</script></body></html>`;

let srv; let browser; let context; let page; const errors = [];

test.before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 420, height: 330 }, deviceScaleFactor: 1 });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.route('**/__spider.html', (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: PAGE }));
  await page.goto(srv.base + '/__spider.html');
  await page.waitForFunction(() => window.ready === true);
});

test.after(async () => {
  await context?.close(); await browser?.close(); await srv?.close();
});

async function shoot(name) {
  await page.screenshot({ path: shotPath(name), omitBackground: true });
}

test('idle: the spider perches behind its keyboard with the mini spider beside it', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(800);
    const feet = Object.values(sp.legRig).map((r) => r.curTip.toArray().map((v) => +v.toFixed(3)));
    return { gl: alphaProbe(sp.canvas), web: alphaProbe(sp.webCanvas), pos: sp.spiderPos.toArray(), feet,
      layers: [...document.getElementById('stage').children].map((e) => e.className), mini: [sp.miniState.x, sp.miniState.z],
      zzz: sp.zzzEl.style.display, clock: sp.clockEl.style.display };
  });
  assert.deepEqual(res.layers, ['spider-web-canvas', 'cat-3d-canvas', 'key-chip-layer']);
  assert.deepEqual(res.gl.corners, [0, 0, 0, 0]);
  assert.ok(res.gl.share > 0.1 && res.gl.share < 0.6, `drawn share ${res.gl.share}`);
  assert.equal(res.web.share, 0, 'no web and no trail yet');
  assert.ok(Math.abs(res.pos[0] - 0.32) < 0.01 && Math.abs(res.pos[1] - 1.08) < 0.03 && Math.abs(res.pos[2] - 0.06) < 0.01, `${res.pos}`);
  // Support legs stand on the desk, typing legs hover at 0.44 over their home keys.
  for (const [i, f] of res.feet.entries()) {
    const slot = i % 4;
    if (slot >= 2) assert.ok(Math.abs(f[1] - 0.03) < 0.01, `support foot ${i} on the desk ${f}`);
    else assert.ok(Math.abs(f[1] - 0.44) < 0.03, `typing foot ${i} hovers ${f}`);
  }
  assert.deepEqual(res.mini, [-1.76, 1.34]);
  assert.equal(res.zzz, 'none'); assert.equal(res.clock, 'none');
  await shoot('spider-idle.png');
});

test('typing: the front legs strike the held keys, keys sink and light, chips float', async () => {
  const res = await page.evaluate(() => {
    make({ showKeyChips: true });
    pump(300);
    Object.assign(sm.flags, { typing: true, hover: true, looking: true, calm: false });
    sm.lastInput = T;
    // KeyJ on the viewer-left half, KeyF then KeyD on the right 100 ms apart.
    sm.down.set('KeyJ', 'L'); sm.down.set('KeyF', 'R'); pump(100);
    sm.down.set('KeyD', 'R'); sm.lands.push({ code: 'KeyJ', label: 'J', at: T }, { code: 'KeyF', label: 'F', at: T }); pump(16);
    const legOf = (c) => sp.legByCode.get(c)?.id;
    const legs = { KeyJ: legOf('KeyJ'), KeyF: legOf('KeyF'), KeyD: legOf('KeyD') };
    pump(200);
    const foot = (id) => sp.legRig[id].curTip.toArray();
    const key = (c) => sp.keyMap.get(c);
    const out = {
      legs, footJ: foot(legs.KeyJ), footF: foot(legs.KeyF), keyJ: [key('KeyJ').x, key('KeyJ').z], keyF: [key('KeyF').x, key('KeyF').z],
      press: key('KeyJ').press, glow: key('KeyJ').glow, y: sp.keyCaps.drawn(key('KeyJ')).y, idle: sp.keyCaps.drawn(key('KeyQ')).y,
      chips: [...document.querySelectorAll('.floating-key-chip')].map((e) => e.textContent),
      shift: sp.bodyShiftX,
    };
    return out;
  });
  assert.equal(res.legs.KeyJ[0], 'L', 'J (viewer-left half) by an L leg');
  assert.ok(res.legs.KeyF[0] === 'R' && res.legs.KeyD[0] === 'R' && res.legs.KeyF !== res.legs.KeyD, JSON.stringify(res.legs));
  for (const [f, k] of [[res.footJ, res.keyJ], [res.footF, res.keyF]]) {
    assert.ok(Math.abs(f[0] - k[0]) < 0.02 && Math.abs(f[2] - k[1]) < 0.02 && Math.abs(f[1] - 0.175) < 0.02, `foot ${f} on key ${k}`);
  }
  assert.ok(res.press > 0.99 && res.glow > 0.99, `press ${res.press} glow ${res.glow}`);
  assert.ok(Math.abs(res.y - 0.10) < 0.001 && res.idle === Math.fround(0.15), `${res.y} ${res.idle}`);
  assert.deepEqual(res.chips.sort(), ['F', 'J']);
  await shoot('spider-typing.png');
  // Release: the keys rise and fade, the chips fade out, the legs retract.
  const after = await page.evaluate(() => {
    sm.down.clear(); sm.releases.push({ code: 'KeyJ', at: T }, { code: 'KeyF', at: T });
    pump(700);
    return { chips: document.querySelectorAll('.floating-key-chip').length, press: sp.keyMap.get('KeyJ').press,
      held: sp.legStates.filter((l) => l.held).length, footY: sp.legRig.L1.curTip.y };
  });
  assert.deepEqual([after.chips, after.held], [0, 0]);
  assert.ok(after.press < 0.01 && Math.abs(after.footY - 0.44) < 0.05, JSON.stringify(after));
});

test('privacy mode: strikes land on random spots, no key sinks or lights, no chips', async () => {
  const res = await page.evaluate(() => {
    make({ privacyMode: true });
    pump(100);
    sm.down.set('KeyJ', 'L'); sm.lands.push({ code: 'KeyJ', label: 'J', at: T }); pump(120);
    const leg = sp.legByCode.get('KeyJ');
    return { code: leg.code, glow: Math.max(...sp.uniqueKeys.map((k) => k.glow)), chips: document.querySelectorAll('.floating-key-chip').length,
      nx: leg.targetNx };
  });
  assert.equal(res.code, null); assert.equal(res.glow, 0); assert.equal(res.chips, 0);
  assert.ok(res.nx >= 0.15 && res.nx <= 0.85);
});

test('rest: the spider weaves the corner web, rests on it, and a pluck moves it', async () => {
  const weaving = await page.evaluate(() => {
    make({});
    pump(300);
    sm.mode = 'break_reminder'; Object.assign(sm.flags, { isBreak: true, calm: false });
    pump(2600); // spokes laid, rings under way
    return { p: sp.weaveProgress, fade: sp.webFade, web: alphaProbe(sp.webCanvas), pos: sp.spiderPos.toArray(), scale: sp.spiderScale,
      hit: sp.hitTestCornerWeb(...Object.values(toClient(0, 0, 0)).map(() => 0)) };
  });
  assert.ok(weaving.p > 0.5 && weaving.p < 0.7, `progress ${weaving.p}`);
  assert.equal(weaving.fade, 1);
  assert.ok(weaving.web.share > 0.003, `web strokes drawn ${weaving.web.share}`);
  assert.ok(weaving.pos[0] > 1 && weaving.pos[1] > 2, `spider up in the top-right corner ${weaving.pos}`);
  assert.ok(Math.abs(weaving.scale - 0.76) < 0.02);
  await shoot('spider-weaving.png');

  const woven = await page.evaluate(() => {
    pump(2200);
    const r = sp.webCanvas.getBoundingClientRect(); const R = sp._webRadiusPx;
    const at = (deg, rr) => ({ x: r.left + r.width - 2 + Math.cos(deg * Math.PI / 180) * rr, y: r.top + 2 + Math.sin(deg * Math.PI / 180) * rr });
    const rest0 = sp.webCurPx && { ...sp.webCurPx };
    const edgeIn = at(135, R + 20); const edgeOut = at(135, R + 25);
    const hits = [sp.hitTestCornerWeb(edgeIn.x, edgeIn.y), sp.hitTestCornerWeb(edgeOut.x, edgeOut.y)];
    const rects = sp.getNormalizedHitRects();
    const p = at(110, 0.8 * R);
    // The rest's toy is the web: a pluck through the generic pair plays its sound.
    const sounds = []; sp.handlers.onWebPluck = () => sounds.push('pluck');
    const body = toClient(sp.spiderPos.x, sp.spiderPos.y, sp.spiderPos.z + 0.3);
    const toyOnBody = sp.hitTestToy(body.x, body.y);
    const toy = sp.hitTestToy(p.x, p.y);
    const plucked = sp.pokeToy(p.x, p.y);
    const pokeT = performance.now();
    const target = { ...sp.webTargetPolar };
    pump(60);
    const shiver = alphaProbe(sp.webCanvas);
    return { p: sp.weaveProgress, rest0, hits, rects, plucked, target, R, pokes: sp.webPokes.length, shiver, pokeT, toy, toyOnBody, sounds };
  });
  assert.deepEqual([woven.toy, woven.toyOnBody, woven.sounds], [true, false, ['pluck']], 'the web is the toy; the spider on it is not');
  assert.equal(woven.p, 1);
  assert.deepEqual(woven.hits, [true, false]);
  assert.equal(woven.rects.length, 4, JSON.stringify(woven.rects));
  assert.deepEqual(woven.rects[3], { x: 0.62, y: 0, w: 0.38, h: 0.4836 }, 'the web corner rectangle');
  assert.equal(woven.plucked, true);
  assert.ok(Math.abs(woven.target.ang - 110 * Math.PI / 180) < 1e-6 && Math.abs(woven.target.rFrac - 0.8) < 1e-6, JSON.stringify(woven.target));
  await shoot('spider-web-pluck.png');
  const arrived = await page.evaluate(() => {
    const seen = [];
    for (let i = 0; i < 80; i++) { pump(16); seen.push(sp._webResult.crawling); }
    return { crawled: seen.includes(true), arrivedAt: sp.webArriveAt, cur: { ...sp.webCurPx }, R: sp._webRadiusPx };
  });
  assert.ok(arrived.crawled && arrived.arrivedAt > 0, 'it scurried and arrived');
  const want = { x: 418 + Math.cos(110 * Math.PI / 180) * 0.8 * arrived.R, y: 2 + Math.sin(110 * Math.PI / 180) * 0.8 * arrived.R };
  assert.ok(Math.hypot(arrived.cur.x - want.x, arrived.cur.y - want.y) < 8, `at ${JSON.stringify(arrived.cur)} want ${JSON.stringify(want)}`);
  await shoot('spider-web-rest.png');

  // The rest ends: the web fades and resets, the spider glides home.
  const back = await page.evaluate(() => {
    sm.mode = 'awake'; Object.assign(sm.flags, { isBreak: false, calm: true });
    pump(300); const midFade = sp.webFade;
    pump(1500);
    const r = sp.webCanvas.getBoundingClientRect();
    return { midFade, fade: sp.webFade, p: sp.weaveProgress, target: { ...sp.webTargetPolar }, pos: sp.spiderPos.toArray(),
      hit: sp.hitTestCornerWeb(r.right - 40, r.top + 40), rects: sp.getNormalizedHitRects().length };
  });
  assert.ok(back.midFade < 0.1, `fading ${back.midFade}`);
  assert.equal(back.fade, 0); assert.equal(back.p, 0);
  assert.ok(Math.abs(back.target.ang - 135 * Math.PI / 180) < 1e-9 && back.target.rFrac === 0.48);
  assert.ok(Math.abs(back.pos[0] - 0.32) < 0.02 && Math.abs(back.pos[1] - 1.08) < 0.03, `${back.pos}`);
  assert.equal(back.hit, false); assert.equal(back.rects, 3);
});

test('a pluck during the weaving finishes it within 0.35 s; a fifth live pluck drops the oldest', async () => {
  const res = await page.evaluate(() => {
    make({});
    sm.mode = 'break_reminder'; Object.assign(sm.flags, { isBreak: true, calm: false });
    pump(3000);
    const r = sp.webCanvas.getBoundingClientRect(); const R = sp._webRadiusPx;
    const at = (deg, rr) => [r.left + r.width - 2 + Math.cos(deg * Math.PI / 180) * rr, r.top + 2 + Math.sin(deg * Math.PI / 180) * rr];
    const p0 = sp.weaveProgress;
    const ok = [100, 120, 140, 160, 170].map((d) => sp.pokeCornerWeb(...at(d, 0.5 * R)));
    const fast = sp.webFastFinish;
    pump(352);
    return { p0, ok, fast, p: sp.weaveProgress, pokes: sp.webPokes.map((k) => Math.round(k.ang * 180 / Math.PI)) };
  });
  assert.ok(res.p0 < 0.9);
  assert.deepEqual(res.ok, [true, true, true, true, true]);
  assert.equal(res.fast, true);
  assert.equal(res.p, 1);
  assert.deepEqual(res.pokes, [120, 140, 160, 170]);
});

test('the web canvas is drawn again only when its picture changes and hidden while empty; a still web is the picture drawn afresh', async () => {
  const res = await page.evaluate(() => {
    make({});
    const ctx = sp.webCtx; const clearRect = ctx.clearRect.bind(ctx); let clears = 0;
    ctx.clearRect = (...a) => { clears++; return clearRect(...a); };
    const pixels = () => Array.from(ctx.getImageData(0, 0, sp.webCanvas.width, sp.webCanvas.height).data);
    const sum = (px) => px.reduce((t, v) => t + v, 0);
    // Each still picture is compared with the same web drawn afresh at once:
    // Chromium may move a canvas that is read back to its CPU path, whose
    // strokes differ slightly from the accelerated ones.
    const same = (a, b) => a.length === b.length && a.every((v, i) => Math.abs(v - b[i]) <= 1);
    const during = (ms) => { const c0 = clears; pump(ms); return clears - c0; };
    const out = {};
    const hidden = () => sp.webCanvas.style.visibility === 'hidden';
    out.idle = during(600);
    out.hidden = [hidden()];
    sm.mode = 'break_reminder'; Object.assign(sm.flags, { isBreak: true, calm: false });
    out.weaving = during(1000);
    out.hidden.push(hidden());
    pump(4000);
    out.woven = during(600);
    const still = pixels();
    sp._webKey = undefined; pump(16);
    out.sameAfresh = same(pixels(), still);
    out.webInk = sum(still);
    const r = sp.webCanvas.getBoundingClientRect(); const R = sp._webRadiusPx;
    sp.pokeCornerWeb(r.right - 2 + Math.cos(2) * 0.6 * R, r.top + 2 + Math.sin(2) * 0.6 * R);
    out.plucked = during(400);
    pump(1000);
    out.settled = during(600);
    const settled = pixels();
    sp._webKey = undefined; pump(16);
    out.settledSame = same(pixels(), settled);
    sm.mode = 'awake'; Object.assign(sm.flags, { isBreak: false, calm: true });
    out.fading = during(200);
    pump(1500);
    out.gone = during(600);
    out.hidden.push(hidden());
    out.goneInk = sum(pixels());
    return out;
  });
  // 16 ms frames (a calm spider is drawn on every second one): every drawn
  // frame of the weaving, the pluck and the fade clears the canvas; an idle
  // spider without a web or trail, a finished web and an empty canvas after
  // the fade do not.
  assert.deepEqual({ idle: res.idle, woven: res.woven, settled: res.settled, gone: res.gone }, { idle: 0, woven: 0, settled: 0, gone: 0 });
  assert.ok(res.weaving >= 60 && res.plucked >= 24 && res.fading >= 6, JSON.stringify(res));
  assert.ok(res.webInk > 0 && res.sameAfresh && res.settledSame, JSON.stringify(res));
  assert.equal(res.goneInk, 0);
  assert.deepEqual(res.hidden, [true, false, true], 'the canvas is hidden while it is empty');
});

test('mini spider: follows the pointer beside the keyboard, lays a trail, ripples and hops on a click', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(200);
    Object.assign(sm.flags, { mousing: true, follow: true, calm: false });
    const path = [];
    for (let i = 0; i < 40; i++) {
      sm.lastMouse = T; sm.lastInput = T;
      sm.pointerNorm = { x: 0.5 + 0.45 * Math.sin(i / 6), y: 0.5 + 0.4 * Math.cos(i / 5) };
      sm.pointerClient = { x: 420 * sm.pointerNorm.x, y: 330 * sm.pointerNorm.y };
      pump(16);
      path.push(sp.miniState.x);
    }
    sm.mouseDown = true; sm.mouseClickTime = T; pump(16);
    const trailLen = sp.miniState.trail.length;
    pump(60);
    const hopY = sp.miniGroup.position.y;
    const ripples = sp.ripplePool.filter((p) => p.outer.visible).length;
    const hit = (() => { const c = toClient(sp.miniState.x, 0.15, sp.miniState.z); return sp.hitTestMouse(c.x, c.y); })();
    const web = alphaProbe(sp.webCanvas);
    return { maxX: Math.max(...path), trailLen, hopY, ripples, hit, web };
  });
  assert.ok(res.maxX <= 0.32 - 1.4975 - 0.30 + 1e-9, `stays beside the keyboard: ${res.maxX}`);
  assert.ok(res.trailLen > 10 && res.trailLen <= 64);
  assert.ok(res.hopY > 0.16, `hop ${res.hopY}`);
  assert.equal(res.ripples, 1);
  assert.equal(res.hit, true);
  assert.ok(res.web.share > 0.001, 'the trail is drawn on the 2D canvas');
  await shoot('spider-mini-out.png');
  const faded = await page.evaluate(() => {
    sm.mouseDown = false; sm.lastMouse = -1e9; sm.pointerNorm = null; sm.pointerClient = null;
    Object.assign(sm.flags, { mousing: false, follow: false, calm: true });
    pump(2500);
    return { trail: sp.miniState.trail.length, oldest: T - (sp.miniState.trail[0]?.at ?? T),
      ripples: sp.ripplePool.filter((p) => p.outer.visible).length, x: sp.miniState.x };
  });
  // The old trail has faded; at most a settling step's point remains.
  assert.ok(faded.trail <= 1 && faded.oldest < 1850, JSON.stringify(faded));
  assert.equal(faded.ripples, 0);
  assert.ok(Math.abs(faded.x + 1.76) < 0.01, 'back home');
});

test('asleep on its thread, lifted on the drag thread, petted', async () => {
  const res = await page.evaluate(() => {
    make({ headphoneMode: 'always' });
    pump(200);
    const worn = sp.headphonesGroup.visible;
    sm.mode = 'sleepy'; Object.assign(sm.flags, { asleep: true, calm: false });
    pump(1500);
    const sleep = { y: sp.spiderPos.y, roll: sp.spiderRotZ, silk: sp.sleepSilk.visible, zzz: sp.zzzEl.style.display,
      arcs: sp.eyeL.sleep.visible, pupil: sp.eyeL.pupil.visible, hp: sp.headphonesGroup.visible };
    return { worn, sleep };
  });
  assert.equal(res.worn, true);
  assert.ok(Math.abs(res.sleep.y - 1.78) < 0.1 && res.sleep.roll > 2.5, JSON.stringify(res.sleep));
  assert.deepEqual([res.sleep.silk, res.sleep.zzz, res.sleep.arcs, res.sleep.pupil, res.sleep.hp], [true, '', true, false, false]);
  await shoot('spider-asleep.png');
  const lift = await page.evaluate(() => {
    sm.mode = 'awake'; Object.assign(sm.flags, { asleep: false, calm: true });
    pump(800);
    sp.setDragState(true); sp.updateDragMotion(2.5, 0.5);
    pump(900);
    return { db: sp.db, board: sp.board.visible, mini: sp.miniGroup.visible, silk: sp.dragSilk.visible, y: sp.spiderPos.y,
      knot: sp.dragSilkKnot.position.toArray() };
  });
  assert.ok(lift.db > 0.99 && !lift.board && !lift.mini && lift.silk && lift.y > 1.3, JSON.stringify(lift));
  await shoot('spider-lifted.png');
  const landed = await page.evaluate(() => {
    sp.setDragState(false);
    const kick = sp.dragBounceVel;
    pump(30); const dip = sp.dragBounce;
    pump(1500);
    return { kick, dip, db: sp.db, board: sp.board.visible, silk: sp.dragSilk.visible, y: sp.spiderPos.y };
  });
  assert.equal(landed.kick, -4.6, 'the landing kick');
  assert.ok(landed.dip < 0, 'the landing bounce dips');
  assert.ok(landed.db < 0.001 && landed.board && !landed.silk && Math.abs(landed.y - 1.08) < 0.03, JSON.stringify(landed));
  const pet = await page.evaluate(() => {
    const c = toClient(sp.spiderPos.x - 0.2, sp.spiderPos.y, sp.spiderPos.z + 0.3);
    const side = sp.hitTestHead(c.x, c.y);
    const c2 = toClient(sp.spiderPos.x + 0.2, sp.spiderPos.y, sp.spiderPos.z + 0.3);
    const side2 = sp.hitTestHead(c2.x, c2.y);
    sp.triggerPetImpact(c.x, c.y, side);
    sm.pet = true; sm.flags.happy = true; sm.flags.calm = false; sm.parts.push({ kind: 'heart' });
    pump(200);
    const out = { side, side2, blush: sp.blushGroup.visible, happy: sp.eyeL.happy.visible, spring: sp.petSpringPos,
      hearts: document.querySelectorAll('.cat-heart-float').length, sparkles: document.querySelectorAll('.pet-sparkle-float').length };
    sm.pet = false; sm.flags.happy = false; sm.flags.calm = true; pump(1200);
    out.heartsAfter = document.querySelectorAll('.cat-heart-float').length;
    return out;
  });
  assert.deepEqual([pet.side, pet.side2, pet.blush, pet.happy, pet.hearts, pet.sparkles, pet.heartsAfter], [-1, 1, true, true, 1, 3, 0]);
  assert.ok(pet.spring < -0.05);
});

test('hit tests and hit rectangles: keyboard, spider, mini spider, clock; numeric block and handedness', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(300);
    const kC = toClient(sp.keyMap.get('KeyG').x, 0.2, sp.keyMap.get('KeyG').z);
    const bC = toClient(sp.spiderPos.x, sp.spiderPos.y, sp.spiderPos.z + 0.4);
    const out = {
      key: sp.hitTestKey(kC.x, kC.y), kb: sp.hitTestKeyboard(kC.x, kC.y), kbOnBody: sp.hitTestKeyboard(bC.x, bC.y),
      solidBody: sp.hitTestAnySolid(bC.x, bC.y), solidCorner: sp.hitTestAnySolid(3, 3), web: sp.hitTestCornerWeb(410, 10),
      bowl: sp.hitTestWaterBowl(bC.x, bC.y), rects: sp.getNormalizedHitRects(),
    };
    sm.pomoPhase = 'focus'; sm.focusRemainingSec = 1499; pump(50);
    out.withClock = sp.getNormalizedHitRects();
    const cr = sp.clockEl.getBoundingClientRect();
    out.clockBox = [cr.left / 420, cr.top / 330, cr.width / 420, cr.height / 330];
    const paused = sm.pomoPaused; sp.clockEl.click(); out.clockClick = sm.pomoPaused !== paused;
    sm.pomoPhase = 'idle'; pump(20);
    sp.applyConfig({ showNumpad: true });
    pump(20);
    out.numpad = { mini: sp.miniState.x, base98: sp.boardBase98.visible && !sp.boardBase.visible, kbC: sp.layout.kbC,
      rects: sp.getNormalizedHitRects() };
    const n5 = sp.keyMap.get('Numpad5'); const nC = toClient(n5.x, 0.2, n5.z);
    out.numpadKey = sp.hitTestKey(nC.x, nC.y);
    sp.applyConfig({ showNumpad: false, leftHandedMouse: true });
    pump(1000);
    out.left = { mini: sp.miniState.x, kbC: sp.layout.kbC, pos: sp.spiderPos.x, esc: sp.keyMap.get('Escape').x };
    sp.applyConfig({ leftHandedMouse: false, deskThemePreset: 'custom', deskKeyColor: '#336699', headphoneColor: 'noir', headphoneStyle: 'glasses' });
    out.theme = { key: '#' + sp.keyCaps.drawn(sp.keyMap.get('KeyA')).color.getHexString(), rim: '#' + sp.M.hpRim.color.getHexString(),
      glasses: sp.headphoneModels.glasses.visible, classic: sp.headphoneModels.classic.visible, color: sp.config.headphoneColor };
    sp.applyConfig({ headphoneStyle: 'tiara' });
    out.fallback = sp.headphoneModels.classic.visible;
    return out;
  });
  assert.deepEqual(res.key, { code: 'KeyG', label: 'G' });
  assert.deepEqual([res.kb, res.kbOnBody, res.solidBody, res.solidCorner, res.web, res.bowl], [true, false, true, false, false, false]);
  assert.equal(res.rects.length, 3);
  const [kb, body, mini] = res.rects;
  assert.ok(body.y < kb.y, 'spider above the keyboard');
  assert.ok(mini.x + mini.w <= kb.x + 0.02, 'mini spider left of the keyboard');
  for (const r of [...res.rects, ...res.withClock]) {
    for (const v of [r.x, r.y, r.w, r.h]) assert.ok(v >= 0 && v <= 1 && Math.round(v * 1e4) / 1e4 === v);
  }
  assert.equal(res.withClock.length, 4);
  const ck = res.withClock[3];
  assert.ok(Math.abs(ck.x - (res.clockBox[0] - 0.012)) < 0.002 && Math.abs(ck.w - (res.clockBox[2] + 0.024)) < 0.002, JSON.stringify([ck, res.clockBox]));
  assert.equal(res.clockClick, true);
  assert.equal(res.numpad.mini, -2.14); assert.equal(res.numpad.base98, true); assert.equal(res.numpad.kbC, 0.56);
  assert.deepEqual(res.numpadKey, { code: 'Numpad5', label: '5' });
  assert.deepEqual([res.left.mini, res.left.kbC], [1.76, -0.32]);
  assert.ok(Math.abs(res.left.pos + 0.32) < 0.05, `spider follows the keyboard ${res.left.pos}`);
  assert.ok(Math.abs(res.left.esc - (-0.32 + 7 * 0.185)) < 1e-9);
  assert.deepEqual(res.theme, { key: '#336699', rim: '#ded8cb', glasses: true, classic: false, color: '#232220' });
  assert.equal(res.fallback, true);
});

test('GPU memory stays flat over frames of typing, chips, rest, pluck, clicks, sleep and drags', async () => {
  const res = await page.evaluate(() => {
    make({ headphoneMode: 'always', showKeyChips: true });
    const codes = ['KeyA', 'KeyJ', 'Space', 'Numpad7', 'Enter', 'KeyQ'];
    let seq = 0;
    const cycle = (frames) => {
      for (let i = 0; i < frames; i++) {
        const ph = Math.floor(i / 60) % 5;
        Object.assign(sm.flags, { typing: ph === 0, isBreak: ph === 1, asleep: ph === 3, mousing: ph === 4, calm: false });
        sm.mode = ph === 1 ? 'break_reminder' : (ph === 3 ? 'sleepy' : 'awake');
        if (ph === 0 && i % 5 === 0) {
          const code = codes[seq++ % codes.length];
          sm.down.clear(); sm.down.set(code, 'L');
          sm.lands.push({ code, label: code, at: T }); sm.parts.push({ kind: 'heart' });
        }
        if (ph === 1 && i % 20 === 0) sp.pokeCornerWeb(400, 40);
        if (ph === 4) { sm.lastMouse = T; sm.pointerNorm = { x: (i % 60) / 60, y: 0.5 }; sm.pointerClient = { x: 7 * (i % 60), y: 160 }; if (i % 15 === 0) sm.mouseClickTime = T; }
        sp.setDragState(ph === 2); sp.updateDragMotion(ph === 2 ? Math.sin(i) * 4 : 0, 1);
        sm.pomoPhase = ph === 4 ? 'focus' : 'idle'; sm.focusRemainingSec = 1500 - i;
        pump(16);
      }
    };
    cycle(300);
    const mem0 = { ...sp.renderer.info.memory, programs: sp.renderer.info.programs.length };
    const geos = new Set(); sp.scene.traverse((o) => { if (o.geometry) geos.add(o.geometry.uuid); });
    const shown = new Set(); sp.scene.traverseVisible((o) => { if (o.isMesh) shown.add(o.geometry.uuid); });
    cycle(300);
    const mem1 = { ...sp.renderer.info.memory, programs: sp.renderer.info.programs.length };
    const geos1 = new Set(); sp.scene.traverse((o) => { if (o.geometry) geos1.add(o.geometry.uuid); });
    return { mem0, mem1, same: geos.size === geos1.size && [...geos1].every((g) => geos.has(g)), ticks: sm.ticks, shown: shown.size };
  });
  assert.deepEqual(res.mem1, res.mem0);
  assert.equal(res.same, true);
  // Every geometry the scene shows is among those counted (the count is no
  // fixed number: merged meshes keep making it smaller).
  assert.ok(res.shown > 0 && res.mem0.geometries >= res.shown, JSON.stringify(res));
  assert.ok(res.ticks >= 600);
});

test('half-rate idle gate: a calm spider is drawn every second frame 2.5 s after the last input', async () => {
  const res = await page.evaluate(() => {
    make({});
    sm.lastInput = T;
    pump(2000);
    const f0 = sp.renderer.info.render.frame; pump(16 * 20); const early = sp.renderer.info.render.frame - f0;
    pump(800);
    const f1 = sp.renderer.info.render.frame; pump(16 * 20); const calm = sp.renderer.info.render.frame - f1;
    const t0 = sm.ticks; pump(16 * 10); const ticks = sm.ticks - t0;
    sm.lastInput = T;
    const f2 = sp.renderer.info.render.frame; pump(16 * 20); const live = sp.renderer.info.render.frame - f2;
    sm.flags.calm = false; pump(3000);
    const f3 = sp.renderer.info.render.frame; pump(16 * 20); const restless = sp.renderer.info.render.frame - f3;
    return { early, calm, ticks, live, restless };
  });
  assert.deepEqual(res, { early: 20, calm: 10, ticks: 10, live: 20, restless: 20 });
});

test('dispose releases the WebGL context and the web canvas; twenty species switches keep contexts and memory', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(50);
    const gl = sp.renderer.getContext();
    const web = sp.webCanvas;
    sp.dispose();
    sp._animate(T + 16, false);
    return { lost: gl.isContextLost(), mem: sp.renderer.info.memory, webSize: [web.width, web.height] };
  });
  assert.equal(res.lost, true);
  assert.deepEqual([res.mem.geometries, res.mem.textures], [0, 0]);
  assert.deepEqual(res.webSize, [0, 0]);

  const cdp = await context.newCDPSession(page);
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  const switchAll = (n) => page.evaluate(async (count) => {
    const stage = document.getElementById('stage');
    if (!window.facade) {
      window.fsm = new ScriptedMachine();
      window.facade = new PetRenderer(stage, window.fsm, { skin: 'liquid_black' }, {});
    }
    const species = [];
    for (let i = 0; i < count; i++) {
      facade.applyConfig({ skin: i % 2 ? 'liquid_black' : 'ink_spider' });
      await facade.ready;
      const a = facade.active;
      a._animate(performance.now(), true);
      species.push(`${facade.species}:${a.renderer.getContext().isContextLost() ? 'lost' : 'ok'}`);
    }
    return { species, canvases: stage.querySelectorAll('canvas').length };
  }, n);
  await switchAll(4);
  const h0 = await heap();
  const sw = await switchAll(20);
  const h1 = await heap();
  assert.deepEqual(sw.species, Array.from({ length: 20 }, (_, i) => (i % 2 ? 'cat:ok' : 'spider:ok')));
  assert.ok(sw.canvases <= 2, `only the live renderer's canvases stay: ${sw.canvases}`);
  assert.ok(h1 - h0 < 4e6, `heap grew ${((h1 - h0) / 1e6).toFixed(2)} MB over 20 switches`);
  await page.evaluate(() => { facade.dispose(); });
  assert.deepEqual(errors.filter((e) => !/context/i.test(e)), []);
});
