// The pet page (desktop.html) in Debian's Chromium with a recording page bridge
// injected before load: bridge start, configuration patches, native input,
// actions, tray title, hit rectangles, gestures and window drag, sounds.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  useServerAndBrowser, collectErrors, seedStorage, fakeBridgeScript, shotPath, distRoot, repoRoot,
} from './harness.mjs';

const W = 420;
const H = 330;
const catModule = path.join(distRoot, 'src', 'engine', 'liquidCatRenderer.js');
const fakeRenderer = path.join(repoRoot, 'tests', 'browser', 'fixtures', 'fakeSpeciesRenderer.js');

// A recording Web Audio double: every node, parameter event, connection and
// start/stop time lands in window.__audio.
const FAKE_AUDIO = `(() => {
  const audio = { contexts: 0, nodes: [] };
  window.__audio = audio;
  class Param {
    constructor() { this.events = []; this.value = 0; }
    setValueAtTime(v, t) { this.events.push(['set', v, t]); return this; }
    exponentialRampToValueAtTime(v, t) {
      if (!(v > 0)) throw new RangeError('exponential ramp to ' + v);
      this.events.push(['exp', v, t]); return this;
    }
    linearRampToValueAtTime(v, t) { this.events.push(['lin', v, t]); return this; }
  }
  class Node {
    constructor(kind) { this.kind = kind; this.id = audio.nodes.length; this.out = []; audio.nodes.push(this); }
    connect(n) { this.out.push(n && n.kind === 'destination' ? 'dest' : n.id); return n; }
    disconnect() {}
  }
  class FakeAudioContext {
    constructor() { audio.contexts += 1; this.state = 'suspended'; this.currentTime = 10; this.destination = { kind: 'destination' }; }
    resume() { this.state = 'running'; return Promise.resolve(); }
    createOscillator() {
      const n = new Node('osc'); n.type = 'sine'; n.frequency = new Param();
      n.start = (t) => { n.startT = t; }; n.stop = (t) => { n.stopT = t; }; return n;
    }
    createGain() { const n = new Node('gain'); n.gain = new Param(); return n; }
    createBiquadFilter() { const n = new Node('filter'); n.type = 'lowpass'; n.frequency = new Param(); n.Q = new Param(); return n; }
  }
  window.AudioContext = FakeAudioContext;
  window.webkitAudioContext = undefined;
})();`;

const stage = useServerAndBrowser();

// Opens the pet page. The real cat renderer is used when it is in the tree;
// otherwise the test double stands in for its module.
async function openDesktop({ bridge = {}, storage = null, audio = true, init = null, routes = {}, reducedMotion } = {}) {
  const context = await stage.browser.newContext({ viewport: { width: W, height: H }, deviceScaleFactor: 1, reducedMotion });
  for (const [pattern, body] of Object.entries(routes)) {
    await context.route(pattern, (route) => route.fulfill({ contentType: 'text/javascript', body }));
  }
  if (!fs.existsSync(catModule)) {
    await context.route('**/src/engine/liquidCatRenderer.js', (route) => route.fulfill({
      contentType: 'text/javascript', body: fs.readFileSync(fakeRenderer, 'utf8'),
    }));
  }
  const page = await context.newPage();
  const errors = collectErrors(page, { ignore: /Failed to load resource/ });
  page.on('response', (r) => {
    if (r.status() >= 400 && !/favicon|Renderer\.js$/.test(r.url())) errors.push(`HTTP ${r.status()} ${r.url()}`);
  });
  if (storage) await seedStorage(page, storage);
  if (audio) await page.addInitScript(FAKE_AUDIO);
  if (bridge) await page.addInitScript(fakeBridgeScript(bridge));
  if (init) await page.addInitScript(init);
  await page.goto(stage.server.base + '/desktop.html');
  await page.waitForFunction(() => window.__brimDesktop && window.__brimDesktop.renderer);
  if (bridge) {
    await page.waitForFunction(() => window.__bridgeLog.some((e) => e.type === 'emit' && e.event === 'pet-state-update'));
  }
  return { context, page, errors };
}

// Runs `fn` on a fresh pet page and always closes it, so a failing test leaves
// no page rendering in the background.
async function withDesktop(opts, fn) {
  const ctx = await openDesktop(opts);
  try {
    await fn(ctx);
    assert.deepEqual(ctx.errors, []);
  } finally {
    await ctx.context.close();
  }
}

// The kept state goes to the shell on a schedule of its own (after changes, at
// most once a second): the tests of other commands leave it out, as they do
// the polled hit rectangles.
const KEEP = 'plugin:page|set_snapshot';
const TAKE = 'plugin:page|take_snapshot';
const unscheduled = (e) => e.cmd !== 'update_hit_rects' && e.cmd !== KEEP;

const mark = (page) => page.evaluate(() => window.__bridgeLog.length);
const logSince = (page, from) => page.evaluate((n) => window.__bridgeLog.slice(n), from);
// Native commands sent since `from`, leaving out the kept state, and the
// polled hit rectangles and the tray title unless asked for.
const invokesSince = async (page, from, { all = false } = {}) => (await logSince(page, from))
  .filter((e) => e.type === 'invoke' && e.cmd !== KEEP && (all || (e.cmd !== 'update_hit_rects' && e.cmd !== 'update_tray_title')))
  .map((e) => [e.cmd, e.args]);
const emitsSince = async (page, from) => (await logSince(page, from)).filter((e) => e.type === 'emit');
const deliver = (page, event, payload) => page.evaluate(([e, p]) => window.__bridgeDeliver(e, p), [event, payload]);
const sm = (page, expr) => page.evaluate(`(() => { const sm = window.__brimDesktop.stateMachine; return ${expr}; })()`);
const cfg = (page) => page.evaluate(() => ({ ...window.__brimDesktop.config }));
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('tavorine_config_v1')));

// Oscillators of the recording audio double, with their first frequency.
async function oscillators(page) {
  return page.evaluate(() => window.__audio.nodes.filter((n) => n.kind === 'osc').map((n) => ({
    id: n.id, type: n.type, f0: n.frequency.events[0] && n.frequency.events[0][1], freq: n.frequency.events,
    startT: n.startT, stopT: n.stopT, out: n.out,
  })));
}

// Finds a point of the stage for which `pred` (evaluated in the page with the
// facade `r` and coordinates x, y) holds: the middle of all such grid points
// when it qualifies itself (the pet moves a little as it follows the pointer),
// else the qualifying point nearest to it.
async function findPoint(page, pred, { step = 3, first = false } = {}) {
  return page.evaluate(([src, st, firstOnly]) => {
    const r = window.__brimDesktop.renderer;
    const f = new Function('r', 'x', 'y', `return (${src});`);
    const hits = [];
    for (let y = 4; y < innerHeight - 4; y += st) {
      for (let x = 4; x < innerWidth - 4; x += st) if (f(r, x, y)) hits.push({ x, y });
    }
    if (!hits.length) return null;
    if (firstOnly) return hits[0];
    const cx = Math.round(hits.reduce((a, p) => a + p.x, 0) / hits.length);
    const cy = Math.round(hits.reduce((a, p) => a + p.y, 0) / hits.length);
    if (f(r, cx, cy)) return { x: cx, y: cy };
    hits.sort((a, b) => Math.hypot(a.x - cx, a.y - cy) - Math.hypot(b.x - cx, b.y - cy));
    return hits[0];
  }, [pred, step, first]);
}

const HEAD = 'r.hitTestHead(x, y) !== 0 && r.hitTestHead(x + 6, y + 6) !== 0 && !r.hitTestBelly(x, y)';
const EMPTY = '!r.hitTestAnySolid(x, y) && r.hitTestHead(x, y) === 0 && !r.hitTestKey(x, y) && !r.hitTestTail(x, y)'
  + ' && !r.hitTestBelly(x, y) && !r.hitTestMouse(x, y)';
const KEY = 'r.hitTestKey(x, y) && r.hitTestHead(x, y) === 0 && !r.hitTestTail(x, y) && !r.hitTestBelly(x, y)'
  + ' && !r.hitTestMouse(x, y)';
const MOUSE = 'r.hitTestMouse(x, y) && r.hitTestHead(x, y) === 0 && !r.hitTestKey(x, y)';

test('bridge start: the kept state asked for, the four commands in order, each awaited, then the listeners and one broadcast', async () => {
  // Every reply comes 40 ms late and the privacy command is refused.
  const slow = `(() => {
    const b = window.__TAVORINE__; const orig = b.invoke.bind(b); window.__settled = [];
    b.invoke = (cmd, args) => new Promise((res, rej) => setTimeout(() => {
      window.__settled.push({ cmd, t: performance.now() });
      orig(cmd, args).then(res, rej);
    }, 40));
  })();`;
  const storage = { tavorine_config_v1: JSON.stringify({ petScale: 1.5, lockClickThrough: true, privacyMode: true, gameSafeMode: false }) };
  await withDesktop({ bridge: { replies: { set_privacy_mode: { reject: 'denied' } } }, storage, init: slow }, async ({ page }) => {
    await page.waitForFunction(() => window.__bridgeLog.some((e) => e.type === 'invoke' && e.cmd === 'update_hit_rects'));
    const log = await page.evaluate(() => window.__bridgeLog);
    const settled = await page.evaluate(() => window.__settled);

    // (The hit-rectangle poll runs from the start and may interleave.)
    const invokes = log.filter((e) => e.type === 'invoke' && e.cmd !== 'update_hit_rects');
    // First the state the shell kept (none: a normal start), awaited before the pet is made.
    assert.deepEqual([invokes[0].cmd, invokes[0].args], [TAKE, {}]);
    assert.ok(settled[0].cmd === TAKE && !log.some((e) => e.cmd === 'update_hit_rects' && e.t < settled[0].t),
      'no hit rectangles (no renderer) before the kept state was answered');
    assert.ok(invokes[1].t >= settled[0].t);
    const start = invokes.slice(1, 5);
    assert.deepEqual(start.map((e) => [e.cmd, e.args]), [
      ['set_pet_scale', { scale: 1.5 }],
      ['set_lock_click_through', { locked: true }],
      ['set_privacy_mode', { enabled: true }],
      ['set_game_safe_mode', { enabled: false }],
    ]);
    for (let i = 1; i < 4; i++) {
      const prev = settled.find((s) => s.cmd === start[i - 1].cmd);
      assert.ok(start[i].t >= prev.t, `${start[i].cmd} sent before ${start[i - 1].cmd} settled`);
    }
    const rest = log.filter((e) => e.type !== 'invoke');
    assert.deepEqual(rest.slice(0, 5).map((e) => e.event),
      ['global-input', 'pet-drag-motion', 'apply-config', 'pet-action', 'pet-state-update']);
    assert.ok(rest[0].t >= settled.find((s) => s.cmd === 'set_game_safe_mode').t);
    assert.deepEqual(log.filter((e) => e.type === 'emit').length, 1);
    const snap = rest[4].payload;
    assert.deepEqual(Object.keys(snap), ['config', 'mode', 'pomoPhase', 'pomoPaused', 'focusRemainingSec',
      'focusTotalSec', 'todayPomodoros', 'todayKeystrokes', 'todayClicks']);
    assert.equal(snap.config.petScale, 1.5);
    assert.equal(snap.mode, 'awake');
    assert.equal(snap.pomoPhase, 'idle');
    // The hit rectangles follow once the renderer is up.
    const rects = log.filter((e) => e.cmd === 'update_hit_rects');
    assert.ok(rects.length >= 1 && rects[0].args.rects.length >= 3, JSON.stringify(rects[0]));
    for (const r of rects[0].args.rects) {
      for (const k of ['x', 'y', 'w', 'h']) assert.ok(r[k] >= 0 && r[k] <= 1, JSON.stringify(r));
    }
    // Loading alone never writes the configuration back.
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('tavorine_config_v1'))),
      JSON.parse(storage.tavorine_config_v1));
    await page.screenshot({ path: shotPath('desktop_bridge_start.png'), omitBackground: true });
  });
});

// A snapshot of the pet's lasting state as the page hands it to the shell.
function keptSnapshot(fields) {
  const d = new Date();
  const today = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  return {
    kind: 'tavorine-pet-runtime', version: 1, savedAt: Date.now(), mode: 'awake', pomoPhase: 'idle', pomoPaused: false,
    pomoFocusSec: 1500, pomoBreakSec: 300, focusTotalSec: 1500, focusEndsAt: null, focusRemainingSec: 1500,
    todayPomodoros: 0, pomoDate: today, todayKeystrokes: 0, todayClicks: 0, waterElapsedSec: 0, breakEnteredAt: null,
    ...fields,
  };
}

test('a page loaded again after its web process ended takes back the kept state before its first frame', async () => {
  const savedAt = Date.now() - 10_000;
  const kept = keptSnapshot({
    savedAt, mode: 'focus', pomoPhase: 'focus', focusEndsAt: savedAt + 1495_000, focusRemainingSec: null,
    todayPomodoros: 2, todayKeystrokes: 6, todayClicks: 2,
  });
  // The kept state is answered 150 ms late; when it was answered and when the
  // pet's canvas appeared are recorded.
  const init = `(() => {
    const b = window.__TAVORINE__; const orig = b.invoke.bind(b);
    b.invoke = (cmd, args) => (cmd !== ${JSON.stringify(TAKE)} ? orig(cmd, args) : new Promise((res) => setTimeout(() => {
      window.__taken = { t: performance.now(), wall: Date.now() };
      orig(cmd, args).then(res);
    }, 150)));
    new MutationObserver(() => {
      if (!window.__canvasAt && document.querySelector('#desktop-stage-wrap canvas')) window.__canvasAt = performance.now();
    }).observe(document, { childList: true, subtree: true });
  })();`;
  await withDesktop({ bridge: { replies: { [TAKE]: kept } }, init }, async ({ page }) => {
    await page.waitForFunction(() => window.__bridgeLog.filter((e) => e.type === 'listen').length === 4);
    const taken = await page.evaluate(() => window.__taken);
    assert.ok(await page.evaluate(() => window.__canvasAt) >= taken.t, 'the pet was made after the kept state came');
    const log = await page.evaluate(() => window.__bridgeLog);
    // The first report is the restored state, before the bridge start's own.
    const first = log.find((e) => e.type === 'emit').payload;
    assert.deepEqual([first.mode, first.pomoPhase, first.pomoPaused, first.todayKeystrokes, first.todayClicks,
      first.todayPomodoros, first.focusTotalSec], ['focus', 'focus', false, 6, 2, 2, 1500]);
    const left = (kept.focusEndsAt - taken.wall) / 1000;
    assert.ok(first.focusRemainingSec <= left && first.focusRemainingSec > left - 0.5, `${first.focusRemainingSec} s left, ${left} when answered`);
    const title = log.find((e) => e.cmd === 'update_tray_title').args.title;
    const m = Math.floor(Math.ceil(first.focusRemainingSec) / 60);
    assert.equal(title, `${String(m).padStart(2, '0')}:${String(Math.ceil(first.focusRemainingSec) % 60).padStart(2, '0')}`);
    // The LED clock shows the running Pomodoro.
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.pomo-led-clock')).display !== 'none');
    await page.screenshot({ path: shotPath('desktop_kept_state.png'), omitBackground: true });

    // Typing on: each key is counted from the restored count, and the kept
    // state follows, at most once a second.
    await page.waitForFunction((k) => window.__bridgeLog.some((e) => e.cmd === k), KEEP);
    for (let i = 0; i < 10; i++) {
      await deliver(page, 'global-input', { kind: 'key_down', code: 'KeyK' });
      await deliver(page, 'global-input', { kind: 'key_up', code: 'KeyK' });
      await page.waitForTimeout(60);
    }
    assert.equal(await sm(page, 'sm.todayKeystrokes'), 16);
    await page.waitForFunction((k) => window.__bridgeLog.filter((e) => e.cmd === k).at(-1).args.snapshot.todayKeystrokes === 16, KEEP);
    const writes = await page.evaluate((k) => window.__bridgeLog.filter((e) => e.cmd === k), KEEP);
    for (let i = 1; i < writes.length; i++) {
      assert.ok(writes[i].t - writes[i - 1].t >= 990, `writes ${Math.round(writes[i].t - writes[i - 1].t)} ms apart`);
    }
    assert.ok(writes.length >= 2 && writes.length <= 3, `${writes.length} writes`);
    const last = writes.at(-1).args.snapshot;
    assert.deepEqual([last.pomoPhase, last.pomoPaused, last.todayClicks, last.todayPomodoros], ['focus', false, 2, 2]);
    assert.equal(last.focusRemainingSec, null);
    // Nothing changes, nothing is written: the countdown is a deadline.
    await page.waitForTimeout(2500);
    assert.equal(await page.evaluate((k) => window.__bridgeLog.filter((e) => e.cmd === k).length, KEEP), writes.length);
    assert.equal(await sm(page, 'sm.pomoPhase'), 'focus');
  });
});

test('a normal start, or a kept value that is not ours, starts fresh and writes nothing while idle', async () => {
  for (const reply of [null, { kind: 'someone-else', pomoPhase: 'focus', todayKeystrokes: 99 }, keptSnapshot({ version: 9, todayKeystrokes: 99 })]) {
    await withDesktop({ bridge: { replies: { [TAKE]: reply } } }, async ({ page }) => {
      await page.waitForFunction(() => window.__bridgeLog.filter((e) => e.type === 'listen').length === 4);
      assert.deepEqual(await sm(page, '[sm.pomoPhase, sm.mode, sm.todayKeystrokes, sm.todayClicks]'), ['idle', 'awake', 0, 0],
        JSON.stringify(reply));
      await page.waitForTimeout(1500);
      const log = await page.evaluate(() => window.__bridgeLog);
      assert.deepEqual(log.filter((e) => e.cmd === KEEP), [], JSON.stringify(reply));
      assert.equal(log.filter((e) => e.type === 'emit').length, 1);
      assert.deepEqual(log.filter((e) => e.cmd === 'update_tray_title'), []);
    });
  }
});

test('page load: every stored form of a flag loads by its rule, and the native side gets the same booleans', async () => {
  const truthy = (v) => !!v;
  const notFalse = (v) => v !== false;
  const forms = ['yes', 1, 0, '', 'false', null, {}, true];
  for (const v of forms) {
    const flags = {
      privacyMode: v, leftHandedMouse: v, showNumpad: v, lockClickThrough: v,
      showKeyChips: v, pomoAutoCycle: v, gameSafeMode: v,
    };
    const storage = { tavorine_config_v1: JSON.stringify({ ...flags, frogTongueMode: 7, note: 'kept' }) };
    await withDesktop({ storage }, async ({ page }) => {
      const what = JSON.stringify(v);
      const log = await page.evaluate(() => window.__bridgeLog);
      const c = await cfg(page);
      const want = {
        privacyMode: truthy(v), leftHandedMouse: truthy(v), showNumpad: truthy(v), lockClickThrough: truthy(v),
        showKeyChips: notFalse(v), pomoAutoCycle: notFalse(v), gameSafeMode: notFalse(v),
      };
      for (const [k, w] of Object.entries(want)) assert.equal(c[k], w, `${k} ${what}`);
      const sent = (cmd) => log.filter((e) => e.type === 'invoke' && e.cmd === cmd).map((e) => e.args);
      assert.deepEqual(sent('set_privacy_mode'), [{ enabled: want.privacyMode }], what);
      assert.deepEqual(sent('set_lock_click_through'), [{ locked: want.lockClickThrough }], what);
      assert.deepEqual(sent('set_game_safe_mode'), [{ enabled: want.gameSafeMode }], what);
      // The machine, the renderer and the settings page's mirror read the same values.
      const seen = await page.evaluate(() => {
        const d = window.__brimDesktop;
        return {
          machine: d.stateMachine.config.privacyMode,
          renderer: d.renderer.config.privacyMode,
          numpad: d.renderer.config.showNumpad,
        };
      });
      assert.deepEqual(seen, { machine: want.privacyMode, renderer: want.privacyMode, numpad: want.showNumpad }, what);
      const snap = log.find((e) => e.type === 'emit' && e.event === 'pet-state-update').payload;
      assert.equal(snap.config.privacyMode, want.privacyMode, what);
      assert.equal(c.frogTongueMode, 'smart_hybrid');
      assert.equal(c.note, 'kept');
    });
  }
});

test('without the bridge the page is a pet: no native calls, its own keyboard and pointer drive it', async () => {
  await withDesktop({ bridge: false }, async ({ page }) => {
    assert.equal(await page.evaluate(() => typeof window.__bridgeLog), 'undefined');
    // Record every key set the page hands to the machine.
    await page.evaluate(() => {
      window.__inputs = [];
      const m = window.__brimDesktop.stateMachine;
      const orig = m.setInput.bind(m);
      m.setInput = (k, b, l, n) => { window.__inputs.push([...k]); return orig(k, b, l, n); };
    });
    await page.keyboard.down('KeyA');
    await page.waitForTimeout(120);
    assert.equal(await sm(page, "sm.down.has('KeyA')"), true);
    await page.screenshot({ path: shotPath('desktop_no_bridge_keydown.png') });
    await page.keyboard.up('KeyA');
    await page.keyboard.press('KeyJ');
    // Alt+Shift+P flips privacy through a patch, which is stored; P itself is no key stroke.
    await page.keyboard.press('Alt+Shift+KeyP');
    assert.equal((await cfg(page)).privacyMode, true);
    assert.equal((await stored(page)).privacyMode, true);
    // Control chords are the user's, not the pet's.
    await page.keyboard.press('Control+KeyS');
    const inputs = await page.evaluate(() => window.__inputs);
    const seen = new Set(inputs.flat());
    for (const k of ['KeyA', 'KeyJ', 'AltLeft', 'ShiftLeft']) assert.ok(seen.has(k), k);
    assert.equal(seen.has('KeyS'), false);
    assert.equal(seen.has('KeyP'), false);
    assert.deepEqual(inputs.at(-1), []);
    // The page's own pointer steers the gaze.
    await page.mouse.move(30, 40);
    await page.mouse.move(60, 80);
    assert.deepEqual(await sm(page, 'sm.pointerClient'), { x: 60, y: 80 });
    // A head tap pats without any bridge.
    const head = await findPoint(page, HEAD);
    assert.ok(head, 'no head point found');
    await page.mouse.click(head.x, head.y);
    assert.ok(await sm(page, 'sm.happyUntil > performance.now() && !sm.pet'));
  });
});

test('apply-config: each patch is validated, stored, sent natively when changed and broadcast', async () => {
  await withDesktop({}, async ({ page }) => {
    const cases = [
      // [patch, expected config subset, expected native commands]
      [{ petScale: 1.23 }, { petScale: 1.25 }, [['set_pet_scale', { scale: 1.25 }]]],
      [{ petScale: 1.251 }, { petScale: 1.25 }, []],
      [{ petScale: 9 }, { petScale: 2 }, [['set_pet_scale', { scale: 2 }]]],
      [{ lockClickThrough: true, gameSafeMode: false, privacyMode: true, petScale: 0.5 },
        { lockClickThrough: true, gameSafeMode: false, privacyMode: true, petScale: 0.5 },
        [['set_pet_scale', { scale: 0.5 }], ['set_lock_click_through', { locked: true }],
          ['set_privacy_mode', { enabled: true }], ['set_game_safe_mode', { enabled: false }]]],
      [{ lockClickThrough: true, gameSafeMode: false, privacyMode: true }, { lockClickThrough: true }, []],
      [{ privacyMode: false, gameSafeMode: true }, { privacyMode: false, gameSafeMode: true },
        [['set_privacy_mode', { enabled: false }], ['set_game_safe_mode', { enabled: true }]]],
      [{ mouseSoundEnabled: false }, { keySoundEnabled: true, mouseSoundEnabled: false, soundEnabled: true }, []],
      [{ soundEnabled: false, keySoundEnabled: true }, { keySoundEnabled: true, mouseSoundEnabled: false, soundEnabled: true }, []],
      [{ soundEnabled: false }, { keySoundEnabled: false, mouseSoundEnabled: false, soundEnabled: false, soundVolume: 0 }, []],
      [{ soundEnabled: true, soundVolume: 0.333 }, { keySoundVolume: 0.33, mouseSoundVolume: 0.33, soundVolume: 0.33 }, []],
      [{ keySoundVolume: 0.5, soundVolume: 0.9 }, { keySoundVolume: 0.5, mouseSoundVolume: 0.33, soundVolume: 0.5 }, []],
      [{ mouseSoundVolume: 7, keySoundEnabled: false }, { mouseSoundVolume: 1, soundVolume: 1 }, []],
      [{ deskThemePreset: 'noir_stealth', deskKeyColor: '#123456' },
        { deskThemePreset: 'noir_stealth', deskBaseColor: '#141518', deskKeyColor: '#123456', deskAccentColor: '#ff7a45', deskMouseColor: '#25272c' }, []],
      [{ deskThemePreset: 'custom', deskBaseColor: 'red' }, { deskThemePreset: 'custom', deskBaseColor: '#141518' }, []],
      [{ pomoFocusMin: 44.6, pomoBreakMin: 99, waterIntervalMin: -5, pomoAutoCycle: false },
        { pomoFocusMin: 45, pomoBreakMin: 60, waterIntervalMin: 0, pomoAutoCycle: false }, []],
      [{ headphoneStyle: 'glasses', headphoneColor: '#E89BB0', headphoneMode: 'always' },
        { headphoneStyle: 'glasses', headphoneColor: '#E89BB0', headphoneMode: 'always' }, []],
      // Ignored keys and wrong types change nothing but still store and broadcast.
      [{ sleepTimeoutSec: 30, frogTongueMode: 'tongue_only' }, { sleepTimeoutSec: 120, frogTongueMode: 'smart_hybrid' }, []],
      [{ petScale: '2', showNumpad: 1, headphoneColor: '#12345', pomoFocusMin: '30', skin: 'bogus', headphoneMode: 'sometimes',
        lockClickThrough: 'no', leftHandedMouse: null },
      { petScale: 0.5, showNumpad: false, headphoneColor: '#E89BB0', pomoFocusMin: 45, skin: 'liquid_black',
        headphoneMode: 'always', lockClickThrough: true, leftHandedMouse: false }, []],
    ];
    for (const [patch, expected, natives] of cases) {
      const m = await mark(page);
      await deliver(page, 'apply-config', patch);
      const c = await cfg(page);
      for (const [k, v] of Object.entries(expected)) assert.deepEqual(c[k], v, `${JSON.stringify(patch)}: ${k}`);
      assert.deepEqual(await stored(page), c, `stored after ${JSON.stringify(patch)}`);
      assert.deepEqual(await invokesSince(page, m), natives, JSON.stringify(patch));
      // The patch's own broadcast comes last (the machine's reports may come before it).
      const emits = await emitsSince(page, m);
      assert.ok(emits.length >= 1, JSON.stringify(patch));
      assert.equal(emits.at(-1).event, 'pet-state-update');
      assert.deepEqual(emits.at(-1).payload.config, c);
    }
    assert.equal(await sm(page, 'sm.pomoFocusSec'), 45 * 60);
    // No payload: ignored.
    const m3 = await mark(page);
    await deliver(page, 'apply-config', null);
    assert.deepEqual((await logSince(page, m3)).filter(unscheduled), []);
  });
});

test('a stored value nested 100,000 deep is dropped and said; changes are stored; a refused save is said once', async () => {
  const deep = '['.repeat(100000) + ']'.repeat(100000);
  const text = `{"skin":"zen_capybara","petScale":1.25,"later":{"a":[1]},"x":${deep}}`;
  // The page's log, from its first line on.
  const init = `window.__warned = []; const warn = console.warn;
    console.warn = (...a) => { window.__warned.push(a.join(' ')); warn.apply(console, a); };`;
  const warned = (page) => page.evaluate(() => window.__warned);
  await withDesktop({ storage: { tavorine_config_v1: text }, init }, async ({ page }) => {
    // What loaded is the stored settings without the deep value, and the log says so.
    let c = await cfg(page);
    assert.deepEqual([c.skin, c.petScale, c.later, 'x' in c], ['zen_capybara', 1.25, { a: [1] }, false]);
    assert.deepEqual(await warned(page), ['[config] stored "x" dropped: nested deeper than 32 levels, which no setting is']);
    // A change is stored, with what was stored before (but the dropped value).
    await deliver(page, 'apply-config', { petScale: 1.5 });
    const kept = await stored(page);
    assert.deepEqual([kept.skin, kept.petScale, kept.later, 'x' in kept], ['zen_capybara', 1.5, { a: [1] }, false]);
    await page.reload();
    await page.waitForFunction(() => window.__brimDesktop && window.__brimDesktop.renderer);
    assert.equal((await cfg(page)).petScale, 1.5);
    assert.deepEqual(await warned(page), []);

    // The store refuses every write from now on: each change holds for the
    // run, nothing passes as stored, and the page's log says it once.
    await page.evaluate(() => {
      Storage.prototype.setItem = function setItem() { throw new DOMException('The quota has been exceeded.', 'QuotaExceededError'); };
    });
    for (const petScale of [0.75, 1.75]) {
      await deliver(page, 'apply-config', { petScale });
      c = await cfg(page);
      assert.equal(c.petScale, petScale);
      assert.equal((await stored(page)).petScale, 1.5);
    }
    assert.deepEqual(await warned(page),
      ['[config] settings cannot be saved (QuotaExceededError: The quota has been exceeded.): changes last only until the page closes']);
  });
});

test('skin patches: a frog skin swaps the machine keeping the counts and the Pomodoro; the spider keeps it', async () => {
  await withDesktop({}, async ({ page }) => {
    await deliver(page, 'pet-action', { action: 'pomo_toggle' });
    await deliver(page, 'global-input', { kind: 'key_down', code: 'KeyA' });
    await deliver(page, 'global-input', { kind: 'key_up', code: 'KeyA' });
    await deliver(page, 'global-input', { kind: 'mouse_down', button: 'left' });
    await deliver(page, 'global-input', { kind: 'mouse_up', button: 'left' });
    await page.evaluate(() => { window.__firstSm = window.__brimDesktop.stateMachine; });

    await deliver(page, 'apply-config', { skin: 'silver_fold' });
    assert.equal(await page.evaluate(() => window.__brimDesktop.stateMachine === window.__firstSm), true);

    await deliver(page, 'apply-config', { skin: 'ink_spider' });
    assert.equal(await page.evaluate(() => window.__brimDesktop.stateMachine === window.__firstSm), true);
    assert.equal(await sm(page, 'sm.config.skin'), 'ink_spider');

    const m = await mark(page);
    await deliver(page, 'apply-config', { skin: 'moss_mochi' });
    const frog = await sm(page, `({ name: sm.constructor.name, same: sm === window.__firstSm, keys: sm.todayKeystrokes,
      clicks: sm.todayClicks, phase: sm.pomoPhase, disposedOld: window.__firstSm !== sm,
      rendererSm: window.__brimDesktop.renderer.sm === sm })`);
    assert.deepEqual(frog, { name: 'FrogStateMachine', same: false, keys: 1, clicks: 1, phase: 'focus', disposedOld: true, rendererSm: true });
    // The renderer of the new series is built right after the swap (the hit rectangles are pushed at once).
    assert.ok((await logSince(page, m)).some((e) => e.cmd === 'update_hit_rects'));
    // No frog renderer in this build: the cat stands in and the page keeps working.
    const species = await page.evaluate(async () => { await window.__brimDesktop.renderer.ready; return window.__brimDesktop.renderer.species; });
    assert.ok(['frog', 'cat'].includes(species));
    await deliver(page, 'global-input', { kind: 'key_down', code: 'KeyS' });
    assert.equal(await sm(page, 'sm.todayKeystrokes'), 2);
    await deliver(page, 'global-input', { kind: 'key_up', code: 'KeyS' });
    await page.waitForTimeout(200);
    await page.screenshot({ path: shotPath('desktop_frog_skin.png'), omitBackground: true });

    await deliver(page, 'apply-config', { skin: 'british_blue' });
    assert.equal(await sm(page, 'sm.constructor.name'), 'PetStateMachine');
    assert.equal(await sm(page, 'sm.pomoPhase'), 'focus');
    assert.equal(await sm(page, 'sm.todayKeystrokes'), 2);
    assert.equal((await stored(page)).skin, 'british_blue');
  });
});

test('global-input: keys, buttons, pointer and the privacy chord reach the machine', async () => {
  await withDesktop({}, async ({ page }) => {
    const gi = (p) => deliver(page, 'global-input', p);
    const k0 = await sm(page, 'sm.todayKeystrokes');

    await gi({ kind: 'key_down', code: 'KeyA' });
    assert.equal(await sm(page, "sm.down.has('KeyA')"), true);
    await gi({ kind: 'key_down', code: 'KeyA' }); // a repeat
    assert.equal(await sm(page, 'sm.todayKeystrokes'), k0 + 1);
    await gi({ kind: 'key_up', code: 'KeyA' });
    assert.equal(await sm(page, "sm.down.has('KeyA')"), false);

    await gi({ kind: 'key_down', side: 'R' });
    assert.equal(await sm(page, "sm.down.has('KeyF')"), true);
    await gi({ kind: 'key_up', side: 'R' });
    await gi({ kind: 'key_down', side: 'L' });
    assert.equal(await sm(page, "sm.down.has('KeyJ')"), true);
    await gi({ kind: 'key_up' });
    assert.equal(await sm(page, 'sm.down.size'), 0);
    assert.equal(await sm(page, 'sm.todayKeystrokes'), k0 + 3);

    // A key the machine already let go (held too long) is pressed anew.
    await gi({ kind: 'key_down', code: 'KeyD' });
    await page.evaluate(() => window.__brimDesktop.stateMachine.keyUp('KeyD'));
    await gi({ kind: 'key_down', code: 'KeyD' });
    assert.equal(await sm(page, 'sm.todayKeystrokes'), k0 + 5);
    await gi({ kind: 'key_up', code: 'KeyD' });

    const c0 = await sm(page, 'sm.todayClicks');
    await gi({ kind: 'mouse_down', button: 'left' });
    await gi({ kind: 'mouse_down', button: 'left' });
    assert.equal(await sm(page, 'sm.todayClicks'), c0 + 2);
    await gi({ kind: 'mouse_up' });
    assert.equal(await sm(page, 'sm.buttonsDown'), 0);
    await gi({ kind: 'mouse_down', button: 'right' });
    assert.equal(await sm(page, 'sm.buttonsDown'), 1);
    await gi({ kind: 'mouse_up' });
    assert.equal(await sm(page, 'sm.buttonsDown'), 0);
    await gi({ kind: 'mouse_down' });
    await gi({ kind: 'mouse_down', button: 'right' });
    await gi({ kind: 'mouse_up', button: 'middle' }); // names a button not held: nothing
    assert.equal(await sm(page, 'sm.buttonsDown'), 2);
    await gi({ kind: 'mouse_up', button: 'right' });
    await gi({ kind: 'mouse_up', button: 'left' });
    // Every change of the held count to a number above 0 is a press: 2 → 1 counts too.
    assert.equal(await sm(page, 'sm.todayClicks'), c0 + 6);

    await gi({ kind: 'mouse_move', x: 720, y: 225, screenW: 1440, screenH: 900, relX: -300, relY: 20 });
    assert.deepEqual(await sm(page, '[sm.pointerClient, sm.pointerNorm]'), [{ x: -300, y: 20 }, { x: 0.5, y: 0.25 }]);
    await gi({ kind: 'mouse_move', x: 1440, y: 0 });
    assert.deepEqual(await sm(page, 'sm.pointerClient'), { x: W, y: 0 });
    await gi({ kind: 'mouse_move' });
    assert.deepEqual(await sm(page, 'sm.pointerClient'), { x: W / 2, y: H / 2 });
    // Once the native side reports the cursor, the page's own moves no longer steer the gaze.
    await page.mouse.move(5, 5);
    await page.mouse.move(15, 9);
    assert.deepEqual(await sm(page, 'sm.pointerClient'), { x: W / 2, y: H / 2 });

    const m = await mark(page);
    await gi({ kind: 'privacy_toggle' });
    assert.deepEqual(await invokesSince(page, m), [['set_privacy_mode', { enabled: true }]]);
    assert.equal((await stored(page)).privacyMode, true);
    assert.equal((await emitsSince(page, m)).at(-1).payload.config.privacyMode, true);

    // Payload-less and unknown events do nothing.
    const m2 = await mark(page);
    await deliver(page, 'global-input', null);
    await gi({ kind: 'wheel', delta: 3 });
    assert.deepEqual((await logSince(page, m2)).filter(unscheduled), []);
  });
});

test('pet-action: the sixteen actions', async () => {
  await withDesktop({}, async ({ page }) => {
    const act = (action) => deliver(page, 'pet-action', { action });
    const cases = [
      ['toggle_privacy', 'window.__brimDesktop.config.privacyMode', true, [['set_privacy_mode', { enabled: true }]]],
      ['toggle_lock', 'window.__brimDesktop.config.lockClickThrough', true, [['set_lock_click_through', { locked: true }]]],
      ['toggle_game_safe', 'window.__brimDesktop.config.gameSafeMode', false, [['set_game_safe_mode', { enabled: false }]]],
      ['toggle_game_safe', 'window.__brimDesktop.config.gameSafeMode', true, [['set_game_safe_mode', { enabled: true }]]],
      ['toggle_lefthand', 'window.__brimDesktop.config.leftHandedMouse', true, []],
      ['toggle_key_sound', 'window.__brimDesktop.config.keySoundEnabled', false, []],
      ['toggle_mouse_sound', '[window.__brimDesktop.config.mouseSoundEnabled, window.__brimDesktop.config.soundEnabled]', [false, false], []],
      ['toggle_sound', '[window.__brimDesktop.config.keySoundEnabled, window.__brimDesktop.config.mouseSoundEnabled, window.__brimDesktop.config.soundEnabled]', [true, true, true], []],
      ['toggle_sound', '[window.__brimDesktop.config.keySoundEnabled, window.__brimDesktop.config.mouseSoundEnabled]', [false, false], []],
      ['pomo_toggle', '[__brimDesktop.stateMachine.pomoPhase, __brimDesktop.stateMachine.pomoPaused]', ['focus', false], [['update_tray_title', { title: '25:00' }]]],
      ['pomo_toggle', '[__brimDesktop.stateMachine.pomoPhase, __brimDesktop.stateMachine.pomoPaused]', ['focus', true], []],
      ['pomo_skip', '[__brimDesktop.stateMachine.pomoPhase, __brimDesktop.stateMachine.mode]', ['break', 'break_reminder'], [['update_tray_title', { title: '05:00' }]]],
      ['pomo_reset', '[__brimDesktop.stateMachine.pomoPhase, __brimDesktop.stateMachine.mode]', ['idle', 'awake'], [['update_tray_title', { title: '' }]]],
      ['pomo_reset', '__brimDesktop.stateMachine.pomoPhase', 'idle', []],
      ['trigger_water', '__brimDesktop.stateMachine.mode', 'break_reminder', []],
      ['trigger_water', '__brimDesktop.stateMachine.mode', 'awake', []],
      ['toggle_sleep', '__brimDesktop.stateMachine.mode', 'sleepy', []],
      ['toggle_sleep', '__brimDesktop.stateMachine.mode', 'awake', []],
    ];
    for (const [action, expr, value, natives] of cases) {
      const m = await mark(page);
      await act(action);
      assert.deepEqual(await page.evaluate(expr), value, action);
      const sent = (await invokesSince(page, m, { all: true })).filter((c) => c[0] !== 'update_hit_rects'
        && (c[0] !== 'update_tray_title' || natives.some((n) => n[0] === 'update_tray_title')));
      assert.deepEqual(sent, natives, action);
    }
    // request_state broadcasts exactly once; unknown or malformed actions do nothing.
    let m = await mark(page);
    await act('request_state');
    const log = (await logSince(page, m)).filter(unscheduled);
    assert.deepEqual(log.map((e) => [e.type, e.event]), [['emit', 'pet-state-update']]);
    m = await mark(page);
    await act('launch_rockets');
    await deliver(page, 'pet-action', {});
    await deliver(page, 'pet-action', null);
    await deliver(page, 'pet-action', 'pomo_toggle');
    assert.deepEqual((await logSince(page, m)).filter(unscheduled), []);
    assert.equal(await sm(page, 'sm.pomoPhase'), 'idle');
  });
});

test('tray title follows the countdown once per change and is cleared once on reset', async () => {
  await withDesktop({}, async ({ page }) => {
    const m = await mark(page);
    await deliver(page, 'pet-action', { action: 'pomo_toggle' });
    // Advance the countdown by 2.2 s of frames (the renderer's frames add to it).
    await page.evaluate(() => {
      const m = window.__brimDesktop.stateMachine;
      for (let i = 0; i < 44; i++) m.tick(0.05, performance.now());
    });
    await deliver(page, 'pet-action', { action: 'pomo_reset' });
    await deliver(page, 'pet-action', { action: 'pomo_reset' });
    const titles = (await logSince(page, m)).filter((e) => e.cmd === 'update_tray_title').map((e) => e.args.title);
    assert.equal(titles[0], '25:00');
    assert.equal(titles.at(-1), '');
    assert.equal(titles.filter((t) => t === '').length, 1);
    assert.ok(titles.includes('24:59') && titles.includes('24:58'), titles.join(','));
    for (let i = 1; i < titles.length; i++) assert.notEqual(titles[i], titles[i - 1], titles.join(','));
    // A snapshot goes out with every whole-second tick.
    const snaps = (await emitsSince(page, m)).map((e) => Math.ceil(e.payload.focusRemainingSec));
    assert.ok(snaps.includes(1499) && snaps.includes(1498), snaps.join(','));
  });
});

test('hit rectangles are sent only when they change; a failed send is not repeated', async () => {
  await withDesktop({ bridge: { replies: { update_hit_rects: { reject: 'busy' } } } }, async ({ page }) => {
    await page.waitForFunction(() => window.__bridgeLog.some((e) => e.cmd === 'update_hit_rects'));
    await page.waitForTimeout(400);
    const all = (await page.evaluate(() => window.__bridgeLog)).filter((e) => e.cmd === 'update_hit_rects');
    assert.ok(all.length >= 1);
    for (let i = 1; i < all.length; i++) {
      assert.notDeepEqual(all[i].args.rects, all[i - 1].args.rects, 'the same rectangles were sent twice in a row');
    }
    // Fixed rectangles: one send, then nothing over several polls; a change sends once more.
    let m = await page.evaluate(() => {
      window.__rects = [{ x: 0.3, y: 0.1, w: 0.4, h: 0.5 }];
      window.__brimDesktop.renderer.getNormalizedHitRects = () => window.__rects.map((r) => ({ ...r }));
      return window.__bridgeLog.length;
    });
    await page.waitForTimeout(800);
    let sent = (await logSince(page, m)).filter((e) => e.cmd === 'update_hit_rects');
    assert.deepEqual(sent.map((e) => e.args.rects), [[{ x: 0.3, y: 0.1, w: 0.4, h: 0.5 }]]);
    m = await mark(page);
    await page.setViewportSize({ width: W, height: H - 1 });
    await page.evaluate(() => { window.__rects.push({ x: 0.1, y: 0.7, w: 0.2, h: 0.1 }); });
    await page.waitForFunction((n) => window.__bridgeLog.slice(n).some((e) => e.cmd === 'update_hit_rects'), m);
    await page.waitForTimeout(800);
    sent = (await logSince(page, m)).filter((e) => e.cmd === 'update_hit_rects');
    assert.equal(sent.length, 1);
  });
});

test('hit-rectangle pushes are scheduled: poll 250 ms, bridge start 250, patch 80, resize 60, drag end 120', async () => {
  // Record which callbacks the page schedules, by name and delay.
  const spy = `(() => {
    window.__timers = [];
    const st = window.setTimeout.bind(window);
    const si = window.setInterval.bind(window);
    window.setTimeout = (fn, ms, ...a) => { window.__timers.push(['timeout', fn && fn.name, ms]); return st(fn, ms, ...a); };
    window.setInterval = (fn, ms, ...a) => { window.__timers.push(['interval', fn && fn.name, ms]); return si(fn, ms, ...a); };
  })();`;
  await withDesktop({ init: spy }, async ({ page }) => {
    const pushes = async () => {
      const t = await page.evaluate(() => window.__timers.filter((e) => e[1] === 'pushHitRectsNow'));
      await page.evaluate(() => { window.__timers = []; });
      return t.map((e) => `${e[0]} ${e[2]}`);
    };
    assert.deepEqual(await pushes(), ['interval 250', 'timeout 250']);
    await deliver(page, 'apply-config', { showNumpad: true });
    assert.deepEqual(await pushes(), ['timeout 80']);
    await page.setViewportSize({ width: W, height: H + 20 });
    await page.waitForFunction(() => window.__timers.some((e) => e[1] === 'pushHitRectsNow'));
    assert.deepEqual(await pushes(), ['timeout 60']);
    await deliver(page, 'pet-drag-motion', { dragging: true, vx: 0, vy: 0 });
    await deliver(page, 'pet-drag-motion', { dragging: false });
    assert.deepEqual(await pushes(), ['timeout 120']);
    await page.waitForTimeout(300);
    await page.screenshot({ path: shotPath('desktop_numpad.png'), omitBackground: true });
  });
});

test('press, tap and hold: empty area, head pat and petting, key strike and key hold', async () => {
  await withDesktop({}, async ({ page }) => {
    const empty = await findPoint(page, EMPTY, { first: true });
    let head = await findPoint(page, HEAD);
    let key = await findPoint(page, KEY);
    assert.ok(empty && head && key, JSON.stringify({ empty, head, key }));

    // Empty stage: nothing but the release's set_pointer_pressed false.
    let m = await mark(page);
    await page.mouse.move(empty.x, empty.y);
    await page.mouse.down();
    await page.mouse.up();
    assert.deepEqual(await invokesSince(page, m), [['set_pointer_pressed', { pressed: false }]]);

    // A quick key tap strikes once; the key is released by itself.
    const k0 = await sm(page, 'sm.todayKeystrokes');
    // Log the key sets the page hands to the machine, and when the press and release came.
    await page.evaluate(() => {
      window.__keyLog = [];
      const m = window.__brimDesktop.stateMachine;
      const orig = m.setInput.bind(m);
      m.setInput = (k, b, l, n) => { window.__keyLog.push([performance.now(), [...k]]); return orig(k, b, l, n); };
      window.addEventListener('pointerdown', (e) => {
        const r = window.__brimDesktop.renderer;
        window.__keyLog.push([performance.now(), 'press']);
        window.__pressHits = { key: r.hitTestKey(e.clientX, e.clientY), head: r.hitTestHead(e.clientX, e.clientY), tail: r.hitTestTail(e.clientX, e.clientY), belly: r.hitTestBelly(e.clientX, e.clientY), mode: m.mode, act: m.act };
      }, true);
      window.addEventListener('pointerup', () => { window.__keyLog.push([performance.now(), 'release']); }, true);
    });
    const keyLog = async () => {
      const l = await page.evaluate(() => window.__keyLog);
      await page.evaluate(() => { window.__keyLog = []; });
      const at = (tag) => l.find((e) => e[1] === tag)[0];
      const down = l.find((e) => Array.isArray(e[1]) && e[1].length === 1);
      const up = l.find((e) => Array.isArray(e[1]) && e[1].length === 0 && e[0] >= down[0]);
      return { press: at('press'), release: at('release'), down: down[0], code: down[1][0], up: up[0] };
    };
    await page.mouse.move(key.x, key.y);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await sm(page, 'sm.todayKeystrokes'), k0 + 1, JSON.stringify(await page.evaluate(() => window.__pressHits)));
    // The tapped key goes up by itself: wait for that, however slow the page's timers run.
    await page.waitForFunction(() => {
      const l = window.__keyLog;
      const d = l.findIndex((e) => Array.isArray(e[1]) && e[1].length === 1);
      return d >= 0 && l.slice(d + 1).some((e) => Array.isArray(e[1]) && e[1].length === 0);
    });
    let log = await keyLog();
    assert.equal(await sm(page, `sm.down.has(${JSON.stringify(log.code)})`), false);
    assert.ok(log.down >= log.release, 'a tap strikes at the release');
    assert.ok(log.up - log.down >= 104, `tap key held ${log.up - log.down} ms`);
    // Held: down at 135 ms, up at the release, no second strike.
    await page.mouse.down();
    await page.waitForFunction(() => window.__brimDesktop.stateMachine.down.size === 1);
    await page.mouse.up();
    assert.equal(await sm(page, 'sm.down.size'), 0);
    assert.equal(await sm(page, 'sm.todayKeystrokes'), k0 + 2);
    log = await keyLog();
    assert.ok(log.down - log.press >= 134, `hold pressed the key after ${log.down - log.press} ms`);
    assert.ok(log.down < log.release && log.up >= log.release, 'the key goes up at the release');

    // Asleep: a key tap does nothing, a tap on the desk mouse wakes the pet.
    const mouse = await findPoint(page, MOUSE);
    assert.ok(mouse, 'no desk mouse point');
    await deliver(page, 'pet-action', { action: 'toggle_sleep' });
    await page.mouse.click(key.x, key.y);
    assert.equal(await sm(page, 'sm.mode'), 'sleepy');
    assert.equal(await sm(page, 'sm.todayKeystrokes'), k0 + 2);
    await page.mouse.click(mouse.x, mouse.y);
    assert.equal(await sm(page, 'sm.mode'), 'awake');
    // Petting last (held long enough, the cat rolls onto its back).
    await page.waitForTimeout(800);
    head = await findPoint(page, HEAD);
    // A quick head tap: one pat (one sound), no petting left.
    const patSounds = async () => (await oscillators(page)).filter((o) => o.f0 === 295).length;
    // setPetting calls, with any petting side (±1, from the press point on the head) as 'side'.
    const pets = async () => (await page.evaluate(() => window.__pets.splice(0)))
      .map((a) => (a.length === 2 && Math.abs(a[1]) === 1 ? [a[0], 'side'] : a));
    await page.evaluate(() => {
      window.__pets = [];
      const mm = window.__brimDesktop.stateMachine;
      const orig = mm.setPetting.bind(mm);
      mm.setPetting = (...a) => { window.__pets.push(a.slice(0, a[0] ? 2 : 1)); return orig(...a); };
    });
    m = await mark(page);
    await page.mouse.move(head.x, head.y);
    await page.mouse.down();
    await page.mouse.up();
    assert.deepEqual(await invokesSince(page, m), [['set_pointer_pressed', { pressed: true }], ['set_pointer_pressed', { pressed: false }]]);
    assert.equal(await patSounds(), 1);
    assert.deepEqual(await pets(), [[true, 'side'], [false]]);
    assert.equal(await sm(page, 'sm.pet'), false);

    // Held still for 135 ms: petting starts with one sound; the release ends it without a second pat.
    // The page draws no frames while the pet is held, so the machine's time
    // stands still: a busy machine cannot stretch the hold past the 1.6 s
    // after which the cat rolls onto its back and petting ends by itself.
    await page.waitForTimeout(300);
    await page.evaluate(() => {
      const r = window.__brimDesktop.renderer.active;
      cancelAnimationFrame(r._raf);
      r._frameCb = () => {};
    });
    // The head where the last drawn frame left it: on a busy machine that
    // frame can still be part of the tap's reaction, away from where it rests.
    head = await findPoint(page, HEAD);
    await page.mouse.move(head.x, head.y);
    await page.mouse.down();
    await page.waitForFunction(() => window.__audio.nodes.filter((n) => n.kind === 'osc' && n.frequency.events[0]
      && n.frequency.events[0][1] === 295).length >= 2);
    assert.deepEqual(await pets(), [[true, 'side']]);
    assert.equal(await patSounds(), 2);
    await page.mouse.up();
    assert.deepEqual(await pets(), [[false]]);
    await page.evaluate(() => {
      const r = window.__brimDesktop.renderer.active;
      r._frameCb = (t) => r._animate(t, false);
      r._raf = requestAnimationFrame(r._frameCb);
    });
    await page.screenshot({ path: shotPath('desktop_petting.png'), omitBackground: true });
    assert.equal(await sm(page, 'sm.pet'), false);
    assert.equal(await patSounds(), 2);

  });
});

test('drag: 4 px is a press, 5 px a drag; grab point clamped; release and native end land once', async () => {
  await withDesktop({}, async ({ page }) => {
    const head = await findPoint(page, HEAD);
    const lifts = async () => (await oscillators(page)).filter((o) => o.f0 === 270).length;
    const lands = async () => (await oscillators(page)).filter((o) => o.f0 === 240).length;

    let m = await mark(page);
    await page.mouse.move(head.x, head.y);
    await page.mouse.down();
    await page.mouse.move(head.x + 4, head.y);
    await page.mouse.move(head.x, head.y + 4);
    assert.equal((await logSince(page, m)).some((e) => e.cmd === 'begin_pet_drag'), false);
    assert.equal(await sm(page, 'sm.dragging'), false);
    await page.mouse.move(head.x + 3, head.y + 4);
    const begin = (await logSince(page, m)).filter((e) => e.cmd === 'begin_pet_drag');
    assert.deepEqual(begin.map((e) => e.args), [{ grabNx: head.x / W, grabNy: head.y / H }]);
    assert.equal(await sm(page, 'sm.dragging'), true);
    assert.equal(await lifts(), 1);
    await deliver(page, 'pet-drag-motion', { dragging: true, vx: 1.5, vy: -0.5 });
    await page.waitForTimeout(100);
    await page.screenshot({ path: shotPath('desktop_dragging.png'), omitBackground: true });
    m = await mark(page);
    await page.mouse.up();
    assert.deepEqual(await invokesSince(page, m), [['end_pet_drag', null]]);
    assert.equal(await sm(page, 'sm.dragging'), false);
    assert.equal(await lands(), 1);
    await deliver(page, 'pet-drag-motion', { dragging: false, vx: 0, vy: 0 });
    assert.equal(await lands(), 1, 'the native final event after the release lands no second time');

    // The native end first, then the page's release: still one landing.
    await page.waitForTimeout(600);
    const head2 = await findPoint(page, HEAD);
    m = await mark(page);
    await page.mouse.move(head2.x, head2.y);
    await page.mouse.down();
    await page.mouse.move(head2.x + 6, head2.y);
    assert.ok((await logSince(page, m)).some((e) => e.cmd === 'begin_pet_drag'));
    await deliver(page, 'pet-drag-motion', { dragging: false });
    assert.equal(await sm(page, 'sm.dragging'), false);
    assert.equal(await lands(), 2);
    await page.mouse.up();
    assert.equal(await lands(), 2);

    // Grab points near the window's corners are clamped to 0.02..0.98.
    await page.evaluate(() => { window.__brimDesktop.renderer.hitTestAnySolid = () => true; });
    for (const [x, y, nx, ny] of [[2, H - 2, 0.02, 0.98], [W - 2, 3, 0.98, 0.02]]) {
      m = await mark(page);
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + (x < 10 ? 5 : -5), y);
      await page.mouse.up();
      const b = (await logSince(page, m)).find((e) => e.cmd === 'begin_pet_drag');
      assert.deepEqual(b.args, { grabNx: nx, grabNy: ny });
    }
  });
});

test('a refused native drag falls back to the window drag, and a lost release does not leave the pet carried', async () => {
  await withDesktop({ bridge: { replies: { begin_pet_drag: { reject: 'locked' } } } }, async ({ page }) => {
    const head = await findPoint(page, HEAD);
    const startDrag = async () => {
      await page.mouse.move(head.x, head.y);
      await page.mouse.down();
      await page.mouse.move(head.x + 8, head.y);
      await page.waitForFunction(() => window.__bridgeLog.some((e) => e.type === 'drag' && !e.seen));
      await page.evaluate(() => window.__bridgeLog.forEach((e) => { if (e.type === 'drag') e.seen = true; }));
      assert.equal(await sm(page, 'sm.dragging'), true);
    };

    // The page's own release ends the fallback drag normally.
    await startDrag();
    let m = await mark(page);
    await page.mouse.up();
    assert.deepEqual(await invokesSince(page, m), [['end_pet_drag', null]]);
    assert.equal(await sm(page, 'sm.dragging'), false);

    // The release is lost: moves with the button still down keep the drag, the
    // first move with no button ends it.
    await startDrag();
    const move = (buttons) => page.evaluate((b) => window.dispatchEvent(new PointerEvent('pointermove',
      { clientX: 50, clientY: 60, buttons: b, pointerType: 'mouse' })), buttons);
    m = await mark(page);
    await move(1);
    assert.equal(await sm(page, 'sm.dragging'), true);
    await move(0);
    assert.equal(await sm(page, 'sm.dragging'), false);
    assert.deepEqual(await invokesSince(page, m), [['end_pet_drag', null]]);
    await page.mouse.up();

    // Or a blur after the shell's drag ends it.
    await startDrag();
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.equal(await sm(page, 'sm.dragging'), false);
    await page.mouse.up();
  });
});

test('a right press opens the settings window and the page shows no context menu', async () => {
  await withDesktop({}, async ({ page }) => {
    const head = await findPoint(page, HEAD);
    await page.evaluate(() => window.addEventListener('contextmenu', (e) => { window.__ctxPrevented = e.defaultPrevented; }));
    const m = await mark(page);
    await page.mouse.click(head.x, head.y, { button: 'right' });
    const opened = (await invokesSince(page, m)).filter((c) => c[0] === 'open_settings_window');
    assert.ok(opened.length >= 1 && opened.length <= 2, JSON.stringify(opened));
    assert.equal(await page.evaluate(() => window.__ctxPrevented), true);
    assert.equal(await sm(page, 'sm.dragging'), false);
  });
});

test('renderer facade: species by series, stand-in cat, same-series forwarding, defaults, reduced motion', async () => {
  // A frog renderer double without the cat-only operations; a spider module that offers no renderer.
  const frog = `import { LiquidBlackCatRenderer as Base } from '/__fixtures__/fakeSpeciesRenderer.js';
    export class FrogDeskRenderer extends Base {
      constructor(...a) { super(...a); this.kind = 'frog'; this.triggerPetImpact = undefined; }
      hitTestFirefly(x, y) { window.__firefly = [x, y]; return true; }
    }`;
  const routes = {
    '**/src/engine/frogRenderer.js': frog,
    '**/src/engine/spiderPetRenderer.js': 'export {};',
    '**/__fixtures__/fakeSpeciesRenderer.js': fs.readFileSync(fakeRenderer, 'utf8'),
  };
  const storage = { tavorine_config_v1: JSON.stringify({ skin: 'moss_mochi' }) };
  await withDesktop({ routes, storage, reducedMotion: 'reduce' }, async ({ page }) => {
    const state = () => page.evaluate(async () => {
      const r = window.__brimDesktop.renderer;
      await r.ready;
      return { species: r.species, kind: r.active.kind || null, rm: [r.reduceMotion, r.active.reduceMotion], canvases: document.querySelectorAll('#desktop-stage-wrap canvas').length };
    });
    assert.deepEqual(await state(), { species: 'frog', kind: 'frog', rm: [true, true], canvases: 1 });
    const frogOps = await page.evaluate(() => {
      const r = window.__brimDesktop.renderer;
      r.triggerPetImpact(10, 10, 1);
      return [r.hitTestTail(5, 5), r.hitTestBelly(5, 5), r.hitTestFirefly(7, 8), window.__firefly, r.hitTestYarnBall(1, 1), r.pokeRubberDuck(1, 1)];
    });
    assert.deepEqual(frogOps, [false, false, true, [7, 8], false, false]);
    assert.equal(await sm(page, 'sm.constructor.name'), 'FrogStateMachine');

    // The host sets reduced motion off; a rebuild keeps the facade's value.
    await page.evaluate(() => window.__brimDesktop.renderer.setReduceMotion(0));
    // No spider renderer offered: the cat stands in, wearing a cat skin.
    await deliver(page, 'apply-config', { skin: 'ink_spider' });
    assert.deepEqual(await state(), { species: 'cat', kind: null, rm: [false, false], canvases: 1 });
    assert.equal(await page.evaluate(() => window.__brimDesktop.renderer.active.config.skin), 'liquid_black');
    assert.equal(await page.evaluate(() => window.__brimDesktop.renderer.config.skin), 'ink_spider');

    // Same series: forwarded, nothing rebuilt.
    await deliver(page, 'apply-config', { skin: 'silver_fold' });
    await page.evaluate(() => { window.__cat = window.__brimDesktop.renderer.active; });
    await deliver(page, 'apply-config', { skin: 'british_blue', headphoneMode: 'always' });
    assert.equal(await page.evaluate(() => window.__brimDesktop.renderer.active === window.__cat), true);
    assert.equal(await page.evaluate(() => window.__brimDesktop.renderer.active.config.skin), 'british_blue');

    // Back to the frog: rebuilt from the whole merged configuration.
    await deliver(page, 'apply-config', { skin: 'moss_mochi' });
    const rebuilt = await page.evaluate(async () => {
      const r = window.__brimDesktop.renderer; await r.ready;
      return { kind: r.active.kind, skin: r.active.config.skin, mode: r.active.config.headphoneMode, sameSm: r.active.sm === window.__brimDesktop.stateMachine };
    });
    assert.deepEqual(rebuilt, { kind: 'frog', skin: 'moss_mochi', mode: 'always', sameSm: true });

    // A facade of its own: an unknown skin draws the cat; after dispose every operation answers its default.
    const own = await page.evaluate(async () => {
      const { PetRenderer } = await import('/src/engine/petRenderer.js');
      const host = document.createElement('div');
      host.style.cssText = 'position:absolute;left:0;top:0;width:200px;height:160px';
      document.body.appendChild(host);
      const r = new PetRenderer(host, window.__brimDesktop.stateMachine, { skin: 'no_such_skin' }, {});
      await r.ready;
      const before = { species: r.species, canvas: !!host.querySelector('canvas') };
      r.dispose();
      const after = [r.active, r.hitTestHead(1, 1), r.hitTestMouse(1, 1), r.hitTestSleepBody(1, 1), r.releaseAllSvgKeys(),
        r.getNormalizedHitRects(), r.hitTestKey(1, 1), r.hitTestAnySolid(1, 1)];
      r.setDragState(true); r.updateDragMotion(); r.triggerPetImpact(1, 1);
      host.remove();
      return { before, after };
    });
    assert.deepEqual(own, { before: { species: 'cat', canvas: true }, after: [null, 0, false, false, [], [], null, false] });
  });
});

test('sounds: voice parameters of the key, mouse, chime, slam and quack voices', async () => {
  await withDesktop({}, async ({ page }) => {
    const s07 = 1.75 * 0.7 ** 1.45;
    const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

    // Key strikes from the machine: screen-right paw (left-hand key) ~233 Hz, the other ~197 Hz.
    await deliver(page, 'global-input', { kind: 'key_down', code: 'KeyA' });
    await deliver(page, 'global-input', { kind: 'key_down', code: 'KeyJ' });
    await deliver(page, 'pet-action', { action: 'preview_key_sound' });
    let osc = await oscillators(page);
    assert.equal(osc.length, 3);
    const [r, l, p] = osc;
    assert.ok(r.f0 >= 221 && r.f0 <= 245, `R paw ${r.f0}`);
    assert.ok(l.f0 >= 185 && l.f0 <= 209, `L paw ${l.f0}`);
    assert.ok(p.f0 >= 203 && p.f0 <= 227, `preview ${p.f0}`);
    const nodes = await page.evaluate(() => window.__audio.nodes.map((n) => ({ kind: n.kind, out: n.out, gain: n.gain && n.gain.events })));
    assert.equal(r.type, 'triangle');
    assert.deepEqual(r.freq[1].slice(0, 2), ['exp', 78]);
    assert.ok(near(r.freq[1][2], 10.042) && r.startT === 10 && near(r.stopT, 10.055));
    const g = nodes[r.out[0]];
    assert.equal(g.kind, 'gain');
    assert.deepEqual(g.out, ['dest']);
    assert.deepEqual(g.gain[0], ['set', 0.001, 10]);
    assert.ok(near(g.gain[1][1], 0.055 * s07) && near(g.gain[1][2], 10.006));
    assert.ok(near(g.gain[2][1], 0.0008) && near(g.gain[2][2], 10.048));
    await deliver(page, 'global-input', { kind: 'key_up' });

    const m0 = (await oscillators(page)).length;
    const call = (src) => page.evaluate(`import('/src/desktop.js').then((m) => { ${src} })`);
    // Heavy slams: the Space slam is lower and louder.
    await call('m.playHeavyTailSlam(true, true, 0.7); m.playHeavyTailSlam(true, false, 0.7);');
    const audio = await page.evaluate(() => window.__audio.nodes.map((n) => ({
      kind: n.kind, type: n.type, out: n.out, f: n.frequency && n.frequency.events, gain: n.gain && n.gain.events,
    })));
    const slamOsc = audio.filter((n) => n.kind === 'osc').slice(m0);
    assert.deepEqual(slamOsc.map((o) => o.type), ['triangle', 'sine', 'triangle', 'sine']);
    const [spaceBody, spaceSub, keyBody] = slamOsc;
    assert.ok(spaceBody.f[0][1] < keyBody.f[0][1]);
    assert.ok(spaceBody.f[0][1] >= 126 && spaceBody.f[0][1] <= 138 && spaceSub.f[0][1] === 86);
    const spaceFilter = audio[spaceBody.out[0]];
    const keyFilter = audio[keyBody.out[0]];
    assert.equal(spaceFilter.type, 'lowpass');
    assert.equal(spaceFilter.f[0][1], 420);
    assert.equal(keyFilter.f[0][1], 520);
    assert.equal(spaceBody.out[0], spaceSub.out[0], 'both oscillators feed one filter');
    const spacePeak = audio[spaceFilter.out[0]].gain[1][1];
    const keyPeak = audio[keyFilter.out[0]].gain[1][1];
    assert.ok(near(spacePeak, 0.105 * s07) && near(keyPeak, 0.086 * s07) && spacePeak > keyPeak);

    // Two quick duck pokes: two two-burst quacks, each with sawtooth + triangle through two band-passes.
    const m1 = (await oscillators(page)).length;
    await call("m.playDuckQuack(true, 'poke', 0.7); m.playDuckQuack(true, 'poke', 0.7);");
    const quack = (await oscillators(page)).slice(m1);
    assert.deepEqual(quack.map((o) => o.type), ['sawtooth', 'triangle', 'sawtooth', 'triangle', 'sawtooth', 'triangle', 'sawtooth', 'triangle']);
    assert.ok(near(quack[2].startT - quack[0].startT, 0.145));
    const j1 = quack[0].f0 - 405;
    const j2 = quack[4].f0 - 405;
    assert.ok(Math.abs(j1) <= 23 && Math.abs(j2) <= 23);
    assert.ok(near(quack[2].f0 - 445, j1), 'one jitter per quack');
    assert.ok(near(quack[1].f0, 2.02 * quack[0].f0));
    const filters = await page.evaluate((id) => window.__audio.nodes[id].out.map((o) => window.__audio.nodes[o].Q.events[0][1]), quack[0].id);
    assert.deepEqual(filters, [4.8, 5.4]);
  });
});

test('sounds: channels off silence everything; the chime keeps its floor', async () => {
  await withDesktop({}, async ({ page }) => {
    // Both channels off: nothing sounds and no audio context is even created.
    await deliver(page, 'apply-config', { keySoundEnabled: false, mouseSoundEnabled: false });
    await deliver(page, 'pet-action', { action: 'preview_key_sound' });
    await deliver(page, 'pet-action', { action: 'preview_mouse_sound' });
    await deliver(page, 'global-input', { kind: 'key_down', code: 'KeyA' });
    await deliver(page, 'global-input', { kind: 'mouse_down', button: 'left' });
    await deliver(page, 'pet-action', { action: 'pomo_toggle' });
    await deliver(page, 'pet-action', { action: 'pomo_skip' });
    assert.equal(await page.evaluate(() => window.__audio.contexts), 0);
    await deliver(page, 'global-input', { kind: 'key_up' });
    await deliver(page, 'global-input', { kind: 'mouse_up' });
    await deliver(page, 'pet-action', { action: 'pomo_reset' });

    // Key channel on at volume 0, mouse channel at 0.1: keys silent, clicks sound, the chime at the floor 0.28.
    await deliver(page, 'apply-config', { keySoundEnabled: true, mouseSoundEnabled: true, keySoundVolume: 0, mouseSoundVolume: 0.1 });
    await deliver(page, 'pet-action', { action: 'preview_key_sound' });
    assert.equal((await oscillators(page)).length, 0);
    await deliver(page, 'pet-action', { action: 'preview_mouse_sound' });
    let osc = await oscillators(page);
    assert.equal(osc.length, 1);
    assert.deepEqual([osc[0].type, osc[0].f0, osc[0].freq[1][1]], ['sine', 660, 220]);
    const clickPeak = await page.evaluate((id) => window.__audio.nodes[id].gain.events[1][1], osc[0].out[0]);
    assert.ok(Math.abs(clickPeak - Math.max(0.0015, 0.04 * 1.75 * 0.1 ** 1.45)) < 1e-12);

    await deliver(page, 'pet-action', { action: 'pomo_toggle' });
    await deliver(page, 'pet-action', { action: 'pomo_skip' }); // focus → break: chime "focus" + yarn entry notes
    osc = (await oscillators(page)).slice(1);
    const chime = osc.filter((o) => [523.25, 659.25, 783.99].includes(o.f0) && o.freq.length === 1);
    assert.deepEqual(chime.map((o) => o.f0), [523.25, 659.25, 783.99]);
    assert.ok(Math.abs(chime[1].startT - chime[0].startT - 0.13) < 1e-9);
    const chimePeak = await page.evaluate((id) => window.__audio.nodes[id].gain.events[1][1], chime[0].out[0]);
    assert.ok(Math.abs(chimePeak - 0.075 * 0.28) < 1e-12, `chime peak ${chimePeak}`);
    const entry = osc.filter((o) => o.f0 === 392 || (o.f0 === 523.25 && o.freq.length === 2));
    assert.equal(entry.length, 2, 'the cat rest plays the yarn entry notes');
  });
});

test('sounds: a key sound rendered offline is audible and dies away', async () => {
  const offline = `(() => {
    window.AudioContext = function () {
      const c = new OfflineAudioContext(1, 44100 * 0.12, 44100);
      window.__offline = c;
      return c;
    };
  })();`;
  await withDesktop({ audio: false, init: offline }, async ({ page }) => {
    await deliver(page, 'pet-action', { action: 'preview_key_sound' });
    const res = await page.evaluate(async () => {
      const buf = await window.__offline.startRendering();
      const d = buf.getChannelData(0);
      let peak = 0; let tail = 0;
      for (let i = 0; i < d.length; i++) {
        const a = Math.abs(d[i]);
        if (i < 0.055 * 44100) peak = Math.max(peak, a); else tail = Math.max(tail, a);
      }
      return { peak, tail };
    });
    assert.ok(res.peak > 0.02, `peak ${res.peak}`);
    assert.ok(res.tail < 0.002, `tail ${res.tail}`);
  });
});
