// The cat renderer in Chromium (SwiftShader WebGL): the three skins and the
// named poses on a transparent background (screenshots under
// build/screenshots), hit rectangles, GPU memory flat over frames, dispose.
//
// The renderer is driven by a scripted stand-in machine whose fields the tests
// set, and its frame loop is pumped by hand with chosen timestamps, so poses
// do not depend on how fast this machine animates.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, shotPath } from './harness.mjs';
import { catStagePage } from './fixtures/catStage.mjs';

const PAGE = catStagePage();

let srv; let browser; let context; let page; const errors = [];

test.before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 420, height: 330 }, deviceScaleFactor: 1 });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route('**/__cat.html', (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: PAGE }));
  await page.goto(srv.base + '/__cat.html');
  await page.waitForFunction(() => window.ready === true);
});

test.after(async () => {
  await context?.close(); await browser?.close(); await srv?.close();
});

async function shoot(name) {
  await page.screenshot({ path: shotPath(name), omitBackground: true });
}

test('each cat skin draws the cat at its desk on a transparent background', async () => {
  for (const skin of ['liquid_black', 'silver_fold', 'british_blue']) {
    const res = await page.evaluate((s) => {
      make({ skin: s });
      pump(400);
      const p = alphaProbe();
      return { ...p, halo: haloProbe({ liquid_black: '#efe9dc', silver_fold: '#dcd7cc', british_blue: '#e5e0d4' }[s]), skin: cat.activeSkin.id, muzzle: cat.muzzleGroup.visible,
        whiskers: cat.whiskerGroup.visible, stripes: cat.foreheadStripes[0].visible, earRot: cat.earBaseRotZ };
    }, skin);
    assert.equal(res.skin, skin);
    assert.deepEqual(res.corners, [0, 0, 0, 0], `${skin}: transparent corners`);
    assert.ok(res.opaqueShare > 0.12 && res.opaqueShare < 0.6, `${skin}: drawn share ${res.opaqueShare}`);
    // The one-pixel halo in the skin's colour rims everything drawn, inside the canvas.
    assert.ok(res.halo.edge > 500 && res.halo.ringShare > 0.97, `${skin}: halo ${JSON.stringify(res.halo)}`);
    assert.equal(res.halo.filter, 'none');
    assert.equal(res.muzzle, skin !== 'liquid_black');
    assert.equal(res.whiskers, skin !== 'liquid_black');
    assert.equal(res.stripes, skin === 'silver_fold');
    assert.equal(res.earRot, { liquid_black: 0.23, silver_fold: 1.15, british_blue: 0.24 }[skin]);
    await shoot(`cat-skin-${skin}.png`);
  }
  // Back to the first skin: the extra parts hide again, unknown ids fall back.
  const back = await page.evaluate(() => { cat.setSkin('no_such_skin'); return [cat.activeSkin.id, cat.muzzleGroup.visible, cat.foreheadStripes[0].visible, cat.earBaseRotZ]; });
  assert.deepEqual(back, ['liquid_black', false, false, 0.23]);
  assert.deepEqual(errors, []);
});

const POSES = {
  typing: () => {
    const t = T + 600;
    Object.assign(sm.flags, { typing: true, hover: true, looking: true });
    sm.lastKey = t - 40; sm.lastSide = 'L';
    sm.down.set('KeyJ', 'L'); sm.down.set('KeyD', 'R');
    Object.assign(sm.paws.L, { tapAt: t - 200, strikeSeq: 1, held: 1, target: { code: 'KeyJ', spaceOffsetDir: 0 }, mode: 'key' });
    Object.assign(sm.paws.R, { tapAt: t - 45, strikeSeq: 1, held: 1, target: { code: 'KeyD', spaceOffsetDir: 0 }, mode: 'key' });
    sm.lands.push({ code: 'KeyJ', label: 'J', side: 'L', stillHeld: true, at: t - 124 });
    pump(600);
  },
  sleeping: () => { sm.mode = 'sleepy'; sm.flags.asleep = true; sm.flags.calm = false; pump(2500); },
  'belly-up': () => {
    sm.act = 'belly_up'; sm.actStartAt = T; sm.actUntil = T + 7200;
    pump(2600);
  },
  dragged: () => { cat.setDragState(true); cat.updateDragMotion(2.2, 0.6); pump(900); },
  'looking-far-left': () => {
    Object.assign(sm.flags, { follow: true, mousing: true }); sm.lastMouse = T;
    sm.pointerClient = { x: -3000, y: 120 }; pump(1200);
  },
  'looking-far-right': () => {
    Object.assign(sm.flags, { follow: true, mousing: true }); sm.lastMouse = T;
    sm.pointerClient = { x: 3400, y: 120 }; pump(1200);
  },
};

test('named poses: typing, sleeping, belly-up, dragged, looking far left and far right', async () => {
  for (const skin of ['liquid_black', 'silver_fold']) {
    for (const [name, fn] of Object.entries(POSES)) {
      const st = await page.evaluate(([s, src]) => {
        make({ skin: s, showKeyChips: true });
        pump(200);
        (0, eval)(`(${src})`)();
        const k = cat.keyMap.get('KeyJ');
        return {
          turn: cat.turn, nod: cat.nod, lid: cat.lid, flop: cat.flop, db: cat.db, deskHide: cat.deskHideFactor,
          boardVisible: cat.board.visible, matVisible: cat.catMatGroup.visible, zzz: cat.zzzEl.style.display,
          keyY: cat.keyCaps.drawn(k).y, glow: k.glow, chips: [...document.querySelectorAll('.floating-key-chip')].map((e) => e.textContent),
          pawL: cat.vPaws.L.pos.toArray(), pawR: cat.vPaws.R.pos.toArray(), keyD: [cat.keyMap.get('KeyD').x, cat.keyMap.get('KeyD').z],
          catY: cat.cat.position.y, tailDown: cat.tailDown, alpha: alphaProbe(),
        };
      }, [skin, fn.toString()]);
      assert.deepEqual(st.alpha.corners, [0, 0, 0, 0], `${name}: transparent`);
      assert.ok(st.alpha.opaqueShare > 0.05, `${name}: something drawn`);
      switch (name) {
        case 'typing':
          assert.equal(st.keyY, Math.fround(0.10), 'held key sunk'); assert.equal(st.glow, 1, 'struck key lit');
          assert.deepEqual(st.chips, ['J']);
          assert.ok(Math.abs(st.pawL[1] - 0.25) < 0.03, `L paw pressed on J ${st.pawL}`);
          assert.ok(st.pawR[1] > 0.3, `R paw still in the air ${st.pawR}`);
          break;
        case 'sleeping':
          assert.ok(st.lid > 0.99 && Math.abs(st.nod - 0.36) < 0.01); assert.equal(st.zzz, '');
          assert.ok(st.tailDown > 0.99);
          break;
        case 'belly-up':
          assert.ok(st.flop > 0.99 && !st.boardVisible && st.matVisible, JSON.stringify(st));
          break;
        case 'dragged':
          assert.ok(st.db > 0.99 && st.deskHide === 0 && !st.boardVisible && st.catY > 0.4, JSON.stringify(st));
          break;
        case 'looking-far-left': assert.ok(st.turn < -0.4, `turn ${st.turn}`); break;
        case 'looking-far-right': assert.ok(st.turn > 0.4, `turn ${st.turn}`); break;
        default: break;
      }
      await shoot(`cat-pose-${name}-${skin}.png`);
    }
  }
  assert.deepEqual(errors, []);
});

test('hit rectangles: head, torso, base, mouse, then yarn and clock; at most six, inside the stage', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(300);
    const calm = cat.getNormalizedHitRects();
    // A rest brings the yarn ball; a running Pomodoro shows the clock.
    sm.mode = 'break_reminder'; sm.flags.isBreak = true; sm.pomoPhase = 'break'; sm.focusRemainingSec = 7200;
    pump(900);
    const busy = cat.getNormalizedHitRects();
    const clock = document.querySelector('.pomo-led-clock');
    const clockShown = clock.style.display !== 'none';
    const clockText = clock.textContent;
    const svg = !!clock.querySelector('svg.pomo-led-svg');
    const sr = document.getElementById('stage').getBoundingClientRect(); const cr = clock.getBoundingClientRect();
    const clockRect = R.clockHitRect(cr, sr);
    const yarnBox = new THREE.Box3().setFromObject(cat.yarnBallPivot);
    const yarnY = (1 - yarnBox.getCenter(new THREE.Vector3()).project(cat.camera).y) / 2;
    const paused0 = sm.pomoPaused; clock.click(); const pausedByClick = sm.pomoPaused !== paused0;
    const hx = cat.hitTestAnySolid(210, 120);
    const corner = cat.hitTestAnySolid(3, 3);
    // Numpad on: the wide base replaces the base; handedness moves the mouse home.
    cat.applyConfig({ showNumpad: true });
    const mouseX = cat.mouseGroup.position.x;
    return { calm, busy, clockShown, clockText, svg, hx, corner, mouseX, yarn: cat.yarnGroup.visible, clockRect, yarnY, pausedByClick };
  });
  assert.equal(res.calm.length, 4);
  const [head, torso, base, mouse] = res.calm;
  assert.ok(head.y < torso.y && torso.y < base.y, 'head above torso above keyboard base');
  assert.ok(mouse.x < base.x, 'the mouse is left of the keyboard');
  for (const r of [...res.calm, ...res.busy]) {
    for (const v of [r.x, r.y, r.w, r.h]) assert.ok(v >= 0 && v <= 1 && Math.round(v * 1e4) / 1e4 === v);
    assert.ok(r.x + r.w <= 1.0001 && r.y + r.h <= 1.0001);
  }
  // The empty corners are not covered.
  for (const r of res.calm) assert.ok(!(r.x < 0.05 && r.y < 0.05), 'top-left corner free');
  assert.equal(res.busy.length, 6, JSON.stringify(res.busy));
  assert.ok(res.yarn && res.clockShown && res.svg);
  // Order: head, torso, base, mouse, yarn ball, clock (the clock unpadded, as drawn).
  assert.deepEqual(res.busy[5], res.clockRect);
  assert.ok(res.busy[4].y < res.yarnY && res.yarnY < res.busy[4].y + res.busy[4].h, 'fifth rectangle holds the yarn ball');
  assert.ok(res.busy[5].y + res.busy[5].h < res.busy[0].y + 0.05, 'the clock floats above the head');
  assert.equal(res.pausedByClick, true, 'a click on the clock pauses the Pomodoro');
  assert.equal(res.hx, true); assert.equal(res.corner, false);
  assert.equal(res.mouseX, -2.06);
});

test('GPU memory stays flat over 300 frames of typing, chips, rest with yarn, belly-up and drags', async () => {
  const res = await page.evaluate(() => {
    make({ headphoneMode: 'always' });
    const codes = ['KeyA', 'KeyJ', 'Space', 'Numpad7', 'Enter', 'KeyQ'];
    let seq = 0;
    const cycle = (frames) => {
      for (let i = 0; i < frames; i++) {
        const ph = Math.floor(i / 50) % 6;
        Object.assign(sm.flags, { typing: ph === 0, hover: ph === 0, isBreak: ph === 1, asleep: ph === 4 });
        sm.mode = ph === 1 ? 'break_reminder' : (ph === 4 ? 'sleepy' : 'awake');
        if (ph === 0 && i % 6 === 0) {
          const code = codes[seq++ % codes.length]; const side = seq % 2 ? 'L' : 'R';
          sm.down.clear(); sm.down.set(code, side);
          Object.assign(sm.paws[side], { tapAt: T, strikeSeq: seq, held: 1, target: { code, spaceOffsetDir: 0 } });
          sm.lands.push({ code, label: code, side, stillHeld: true, at: T });
          sm.releases.push({ code: codes[(seq + 3) % codes.length], at: T });
          sm.tailAct = seq % 3 ? 'tap_key' : 'slam_key'; sm.tailActStartAt = T; sm.tailActUntil = T + 300;
          sm.tailTapKey = { code, label: code };
          sm.parts.push({ kind: seq % 2 ? 'heart' : 'anger' });
        }
        if (ph === 2) { sm.act = 'belly_up'; sm.actStartAt = sm.actStartAt || T; sm.actUntil = sm.actStartAt + 3000; } else { sm.act = null; sm.actStartAt = 0; }
        cat.setDragState(ph === 3); cat.updateDragMotion(ph === 3 ? Math.sin(i) * 4 : 0, 1);
        sm.pomoPhase = ph === 5 ? 'focus' : 'idle'; sm.focusRemainingSec = 1500 - i;
        pump(16);
      }
    };
    cycle(300); // every state once, so everything has been uploaded
    const mem0 = { ...cat.renderer.info.memory, programs: cat.renderer.info.programs.length };
    const geos = new Set(); cat.scene.traverse((o) => { if (o.geometry) geos.add(o.geometry.uuid); });
    cycle(300);
    const mem1 = { ...cat.renderer.info.memory, programs: cat.renderer.info.programs.length };
    const geos1 = new Set(); cat.scene.traverse((o) => { if (o.geometry) geos1.add(o.geometry.uuid); });
    const same = geos.size === geos1.size && [...geos1].every((g) => geos.has(g));
    return { mem0, mem1, same, chipsLeft: document.querySelectorAll('.floating-key-chip').length, ticks: sm.ticks };
  });
  assert.deepEqual(res.mem1, res.mem0);
  assert.equal(res.same, true, 'the scene holds the same geometries');
  assert.ok(res.mem0.geometries > 20 && res.mem0.textures >= 5, JSON.stringify(res.mem0));
  assert.ok(res.ticks >= 600);
});

test('dispose releases the WebGL context, textures and listeners; many rebuilds never run out of contexts', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(50);
    const gl = cat.renderer.getContext();
    const before = cat.renderer.info.memory.textures;
    cat.dispose();
    const lost = gl.isContextLost();
    const after = cat.renderer.info.memory;
    // Building again after dispose: 40 rebuilds must all get a context.
    let ok = 0;
    for (let i = 0; i < 40; i++) { make({}); pump(16); if (!cat.renderer.getContext().isContextLost()) ok++; }
    cat._animate(T + 16, false);
    return { before, lost, after, ok, disposedFrame: cat.disposed };
  });
  assert.ok(res.before > 0);
  assert.equal(res.lost, true, 'context released at dispose');
  assert.equal(res.after.textures, 0); assert.equal(res.after.geometries, 0);
  assert.equal(res.ok, 40);
  assert.deepEqual(errors.filter((e) => !/context/i.test(e)), []);
});

test('rest: the yarn ball rolls in, the paws bat it and never enter it; it rolls away after the rest', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(100);
    sm.mode = 'break_reminder'; sm.flags.isBreak = true;
    let closest = Infinity; let bats = 0; let firstBatAt = null; const start = T;
    const sounds = [];
    cat.handlers.onYarnSound = (k) => sounds.push(k);
    for (let i = 0; i < 250; i++) {
      pump(16);
      const y = cat.yarn;
      if (y.batSide && firstBatAt === null) firstBatAt = y.batAt - start;
      for (const s of ['L', 'R']) {
        const p = cat.vPaws[s].pos;
        if (cat.yarnGroup.visible) closest = Math.min(closest, Math.hypot(p.x - y.x, p.y - y.y, p.z - y.z));
      }
    }
    bats = cat.yarn.batCount;
    const shown = cat.yarnGroup.visible;
    const poked = cat.pokeYarnBall(0, 0);
    pump(300);
    return { closest, bats, firstBatAt, shown, poked, sounds, hearts: document.querySelectorAll('.cat-heart-float').length };
  });
  assert.ok(res.shown);
  assert.ok(res.firstBatAt >= 720, `first bat at ${res.firstBatAt}`);
  assert.ok(res.bats >= 2, `bats ${res.bats}`);
  assert.ok(res.closest >= 0.385 - 1e-6, `closest paw ${res.closest}`);
  assert.equal(res.poked, true);
  assert.ok(res.sounds.includes('bat') && res.sounds.at(-1) === 'poke');
  assert.equal(res.hearts, 1);
  await shoot('cat-pose-yarn-play-liquid_black.png');
  const gone = await page.evaluate(() => {
    sm.mode = 'awake'; sm.flags.isBreak = false;
    pump(16);
    const leaving = cat.yarn.leaving; const pokeWhileLeaving = cat.pokeYarnBall(0, 0);
    pump(1500);
    return { leaving, pokeWhileLeaving, visible: cat.yarnGroup.visible, hit: cat.hitTestYarnBall(210, 250) };
  });
  assert.deepEqual(gone, { leaving: true, pokeWhileLeaving: false, visible: false, hit: false });
});

test('reduced motion stops the idle sines but not the answers to events', async () => {
  const sample = (reduce) => page.evaluate((rm) => {
    make({});
    cat.setReduceMotion(rm);
    pump(200);
    const ys = []; const tails = [];
    for (let i = 0; i < 60; i++) { pump(16); ys.push(cat.torso.scale.y); tails.push(cat.tailGroup.rotation.z); }
    // Events: a wake bounce, a drag, a key strike.
    sm.bounceAt = T; pump(200); const bounced = cat.torso.scale.y !== ys.at(-1);
    sm.bounceAt = -1e9;
    cat.setDragState(true); pump(400); const lifted = cat.db;
    cat.setDragState(false); pump(600);
    const p0 = cat.vPaws.L.pos.y;
    Object.assign(sm.paws.L, { tapAt: T, strikeSeq: 7, held: 1, target: { code: 'KeyK', spaceOffsetDir: 0 } });
    sm.down.set('KeyK', 'L');
    pump(32); const mid = cat.vPaws.L.pos.y;
    return { spread: Math.max(...ys) - Math.min(...ys), tailMax: Math.max(...tails.map(Math.abs)), bounced, lifted, rose: mid - p0 };
  }, reduce);
  const calm = await sample(true);
  const lively = await sample(false);
  assert.equal(calm.spread, 0, 'no breathing under reduced motion');
  assert.equal(calm.tailMax, 0, 'no tail sway');
  assert.ok(lively.spread > 0.001 && lively.tailMax > 0.005, JSON.stringify(lively));
  for (const r of [calm, lively]) {
    assert.equal(r.bounced, true, 'the wake bounce still plays');
    assert.ok(r.lifted > 0.9, 'the drag still lifts');
    assert.ok(r.rose > 0.3, 'the strike still rises');
  }
});

test('half-rate idle gate, portrait field of view and the smallest drawing buffer', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(3000); // calm for longer than 2.5 s
    const f0 = cat.renderer.info.render.frame; pump(16 * 20); const calmFrames = cat.renderer.info.render.frame - f0;
    // Driven by the display's frames: 60 a second, every second one is drawn;
    // when each frame overruns (50 ms apart), every one is drawn.
    const byDisplay = (ms) => { const f = cat.renderer.info.render.frame; for (let i = 0; i < 20; i++) { T += ms; cat._onAnimationFrame(T); } return cat.renderer.info.render.frame - f; };
    const display60 = byDisplay(1000 / 60); const overrun = byDisplay(50); const display60Again = byDisplay(1000 / 60);
    // Drawing makes the next animation frame late (software GL): 25 or 30 ms
    // after a drawn frame, a display frame after a skipped one. The calm pet
    // keeps about 30 drawn frames a second: neither every late frame (40 or
    // 33 a second) nor every second one (24 or 21 a second).
    const lateRate = (afterDrawn) => {
      const start = T; const f0 = cat.renderer.info.render.frame; let f = f0;
      while (T - start < 3000) {
        T += cat.renderer.info.render.frame > f ? afterDrawn : 1000 / 60;
        f = cat.renderer.info.render.frame;
        cat._onAnimationFrame(T);
      }
      return (cat.renderer.info.render.frame - f0) / ((T - start) / 1000);
    };
    const late = [lateRate(25), lateRate(30)];
    // A 144 Hz display, once its frame time is learnt (within 80 frames):
    // every second frame, as at 60 Hz.
    for (let i = 0; i < 4; i++) byDisplay(1000 / 144);
    const display144 = byDisplay(1000 / 144) + byDisplay(1000 / 144);
    sm.lastKey = T;
    const f1 = cat.renderer.info.render.frame; pump(16 * 20); const liveFrames = cat.renderer.info.render.frame - f1;
    const stage = document.getElementById('stage');
    stage.style.width = '200px'; stage.style.height = '300px'; pump(16);
    const portrait = { fov: cat.camera.fov, w: cat._fullW, h: cat._fullH };
    stage.style.width = '100px'; stage.style.height = '60px'; pump(16);
    const tiny = { fov: cat.camera.fov, w: cat._fullW, h: cat._fullH, cssW: cat.host.clientWidth };
    stage.style.width = '420px'; stage.style.height = '330px'; pump(16);
    return { calmFrames, liveFrames, display60, overrun, display60Again, late, display144, portrait, tiny, fov: cat.camera.fov };
  });
  assert.equal(res.calmFrames, 10);
  assert.deepEqual([res.display60, res.overrun, res.display60Again], [10, 20, 10]);
  for (const r of res.late) assert.ok(r >= 28.5 && r <= 31.5, `late frames: ${res.late.map((x) => x.toFixed(1))} drawn frames a second`);
  assert.ok(Math.abs(res.display144 - 20) <= 1, `144 Hz: ${res.display144} of 40 frames drawn`);
  assert.equal(res.liveFrames, 20);
  assert.deepEqual(res.portrait, { fov: 37, w: 200, h: 300 });
  assert.deepEqual(res.tiny, { fov: 29, w: 120, h: 90, cssW: 100 });
  assert.equal(res.fov, 29);
});

test('chips: held chips stay until the watchdog; one code never stacks; shared keys stack 26 px apart', async () => {
  const res = await page.evaluate(() => {
    make({});
    pump(50);
    sm.down.set('KeyQ', 'R');
    const held = cat.spawnKeyChip('KeyQ', 'Q', true, T);
    pump(1680); const liveAt1680 = !held.gone;
    pump(40); const goneAt1720 = !!held.gone;
    pump(300); const removed = !held.el.isConnected;
    // Repeated taps of one code: the earlier chip fades, the new one stands at the base.
    sm.down.set('KeyW', 'R');
    const a = cat.spawnKeyChip('KeyW', 'W', true, T); pump(16);
    const b = cat.spawnKeyChip('KeyW', 'W', true, T); pump(16);
    const repeat = [!!a.gone, b.stackOffset];
    // Numpad8 and Digit8 share the Digit8 key while the numpad is hidden.
    sm.down.set('Numpad8', 'L'); sm.down.set('Digit8', 'L'); sm.down.set('NumpadMultiply', 'L');
    const c1 = cat.spawnKeyChip('Digit8', '8', true, T);
    const c2 = cat.spawnKeyChip('Numpad8', '8', true, T);
    const c3 = cat.spawnKeyChip('NumpadMultiply', '*', true, T);
    pump(100);
    const lifts = [c1, c2, c3].map((c) => c.el.style.transform);
    // Two held codes on one key keep it down until both are up.
    sm.down.delete('NumpadMultiply'); pump(16);
    const k8 = cat.keyMap.get('Digit8');
    const both = k8.down; sm.down.delete('Digit8'); pump(16); const one = k8.down; sm.down.delete('Numpad8'); pump(16);
    const shared = [both, one, k8.down, cat.keyCaps.drawn(k8).y];
    // Privacy on: every chip and lit key goes at once.
    cat.applyConfig({ privacyMode: true });
    const none = cat.spawnKeyChip('KeyE', 'E', true, T);
    return { liveAt1680, goneAt1720, removed, repeat, stacks: [c1, c2, c3].map((c) => c.stackOffset), lifts,
      afterPrivacy: document.querySelectorAll('.floating-key-chip').length, none: none === undefined, shared };
  });
  assert.equal(res.liveAt1680, true);
  assert.equal(res.goneAt1720, true);
  assert.equal(res.removed, true);
  assert.deepEqual(res.repeat, [true, 0]);
  assert.deepEqual(res.stacks, [0, 26, 52]);
  assert.match(res.lifts[2], /calc\(-100% - 52(\.0)?px\)/);
  assert.deepEqual(res.shared, [true, true, false, Math.fround(0.145)]);
  assert.equal(res.afterPrivacy, 0);
  assert.equal(res.none, true);
});
