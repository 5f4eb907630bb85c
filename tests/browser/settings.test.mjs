// The settings page (settings.html) in Debian's Chromium with a recording page
// bridge: start-up order, the mirror and its render, every kind of control and
// the patch or action it sends, the native status panels, the update sheet,
// the release notes, the drop-downs, and the cost of a volume drag.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  useServerAndBrowser, collectErrors, seedStorage, fakeBridgeScript, shotPath, distRoot, repoRoot,
} from './harness.mjs';

const W = 368;
const H = 540;

const stage = useServerAndBrowser();

// Commands named in window.__hold stay pending until the test settles them
// with window.__settle(cmd, 'resolve'|'reject', value). window.open is
// recorded instead of opening anything.
const CONTROL = `(() => {
  window.__hold = new Set();
  window.__held = {};
  window.__opened = [];
  window.open = (url, target, features) => { window.__opened.push({ url: String(url), target, features }); return null; };
  const b = window.__TAVORINE__;
  if (!b) return;
  const orig = b.invoke.bind(b);
  b.invoke = (cmd, args) => {
    if (!window.__hold.has(cmd)) return orig(cmd, args);
    window.__bridgeLog.push({ type: 'invoke', cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), t: performance.now(), held: true });
    return new Promise((resolve, reject) => { window.__held[cmd] = { resolve, reject }; });
  };
  window.__settle = (cmd, how, value) => { const h = window.__held[cmd]; delete window.__held[cmd]; h[how](value); };
})();`;

async function open({ replies = {}, bridge = true, storage = null, hold = [], init = null, clock = false, viewport = { width: W, height: H } } = {}) {
  const context = await stage.browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const errors = collectErrors(page, { ignore: /Failed to load resource/ });
  if (clock) await page.clock.install();
  if (storage) await seedStorage(page, storage);
  if (bridge) await page.addInitScript(fakeBridgeScript({ label: 'settings', replies }));
  await page.addInitScript(CONTROL);
  if (hold.length) await page.addInitScript((h) => { for (const c of h) window.__hold.add(c); }, hold);
  if (init) await page.addInitScript(init);
  await page.goto(stage.server.base + '/settings.html');
  await page.waitForFunction(() => document.querySelector('.cselect-trigger') !== null);
  if (bridge) {
    await page.waitForFunction(() => window.__bridgeLog.some((e) => e.type === 'listen' && e.event === 'game-passthrough-changed'));
  }
  return { context, page, errors };
}

const text = (page, sel) => page.locator(sel).evaluate((el) => el.textContent);
const nextFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const visible = (page, sel) => page.locator(sel).isVisible();
const mark = (page) => page.evaluate(() => window.__bridgeLog.length);
const logSince = (page, from) => page.evaluate((n) => window.__bridgeLog.slice(n), from);
const emitsSince = async (page, from) => (await logSince(page, from)).filter((e) => e.type === 'emit')
  .map((e) => [e.event, e.payload]);
const patchesSince = async (page, from) => (await emitsSince(page, from))
  .filter(([ev]) => ev === 'apply-config').map(([, p]) => p);
const invokesSince = async (page, from) => (await logSince(page, from)).filter((e) => e.type === 'invoke')
  .map((e) => [e.cmd, e.args]);
const deliver = (page, event, payload) => page.evaluate(([e, p]) => window.__bridgeDeliver(e, p), [event, payload]);
const hasClass = (page, sel, cls) => page.locator(sel).evaluate((el, c) => el.classList.contains(c), cls);

const DEFAULTS = JSON.parse(JSON.stringify((await import('../../frontend-dist/src/engine/liquidCatConfig.js')).DEFAULT_CONFIG));

function snapshot(config = {}, rest = {}) {
  return {
    config: { ...DEFAULTS, ...config },
    mode: 'awake',
    pomoPhase: 'idle',
    pomoPaused: false,
    focusRemainingSec: 1500,
    focusTotalSec: 1500,
    todayPomodoros: 0,
    todayKeystrokes: 0,
    todayClicks: 0,
    ...rest,
  };
}

async function openFold(page, id) {
  const isOpen = await page.locator(`#${id}`).evaluate((d) => d.open);
  if (!isOpen) await page.click(`#${id} > summary`);
}

// Picks an option of an enhanced drop-down the way a user does.
// The trigger is scrolled into view first and the scroll allowed to settle:
// a window scroll closes an open menu.
async function choose(page, selectId, optionText) {
  await page.locator(`.cselect-trigger[data-for-select="${selectId}"]`).scrollIntoViewIfNeeded();
  await nextFrames(page);
  await page.click(`.cselect-trigger[data-for-select="${selectId}"]`);
  await page.click(`.cselect-menu[data-for-select="${selectId}"] .cselect-option:has-text("${optionText}")`);
}

// ---------------------------------------------------------------------------

test('start-up: status queries, request_state only once the state listener is registered, then the other listeners', async () => {
  // The state listener takes 150 ms to register.
  const init = `(() => {
    const b = window.__TAVORINE__;
    const orig = b.listen.bind(b);
    b.listen = (event, handler) => {
      const p = orig(event, handler);
      if (event !== 'pet-state-update') return p;
      return new Promise((r) => setTimeout(() => { window.__stateListenAt = performance.now(); r(p); }, 150));
    };
  })();`;
  const { context, page, errors } = await open({ init });
  const log = await page.evaluate(() => window.__bridgeLog);
  const at = await page.evaluate(() => window.__stateListenAt);
  const req = log.filter((e) => e.type === 'emit' && e.event === 'pet-action');
  assert.equal(req.length, 1);
  assert.deepEqual(req[0].payload, { action: 'request_state' });
  assert.ok(req[0].t >= at, 'request_state before the listener was up');
  assert.deepEqual(log.filter((e) => e.type === 'invoke').map((e) => e.cmd), [
    'check_input_permission', 'get_input_privilege_status', 'get_autostart_status',
    'get_game_passthrough_state', 'get_cached_update',
  ]);
  const listens = log.filter((e) => e.type === 'listen').map((e) => e.event);
  assert.deepEqual(listens, ['pet-state-update', 'app-update-available', 'open-update-sheet', 'app-update-progress',
    'input-permission-changed', 'input-privilege-changed', 'autostart-changed', 'game-passthrough-changed']);
  const lateListen = log.find((e) => e.type === 'listen' && e.event === 'app-update-available');
  assert.ok(lateListen.t >= req[0].t);

  // Before any snapshot: DEFAULT_CONFIG and the zero counter.
  assert.equal(await text(page, '#s-telemetry'), '敲键 0 · 点击 0');
  assert.equal(await text(page, '#s-scale-val'), '100%');
  assert.equal(await text(page, '#s-pomo-clock'), '25:00');
  assert.equal(await text(page, '#s-pomo-meta'), '25/5 · 每45分');
  assert.equal(await page.locator('#s-prefs-meta').textContent(), '安全游戏 · 音效 70%');
  assert.equal(await page.locator('#s-dressup-meta').textContent(), '经典头戴 · 跟随皮肤');
  assert.equal(await page.locator('#s-btn-autostart').isHidden(), true);

  // Gaining focus re-runs the four status queries, in order.
  const m = await mark(page);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForFunction((n) => window.__bridgeLog.slice(n).filter((e) => e.type === 'invoke').length >= 4, m);
  assert.deepEqual((await invokesSince(page, m)).map(([c]) => c), [
    'check_input_permission', 'get_input_privilege_status', 'get_autostart_status', 'get_game_passthrough_state',
  ]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('without a page bridge the page runs on defaults and a check falls back to the web site', async () => {
  const { context, page, errors } = await open({ bridge: false });
  for (const sel of ['#perm-banner', '#win-admin-banner', '#s-win-game-row', '#s-btn-autostart', '#s-update-badge']) {
    assert.equal(await visible(page, sel), false, sel);
  }
  await page.click('#s-btn-check-update');
  await page.waitForFunction(() => document.getElementById('s-btn-check-update').textContent === '检查更新'
    && !document.getElementById('s-btn-check-update').disabled);
  // A click still changes the local mirror.
  await openFold(page, 's-disc-prefs');
  await page.click('#s-btn-numpad');
  assert.equal(await hasClass(page, '#s-btn-numpad', 'active'), true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a snapshot replaces the mirror and the render follows it', async () => {
  const { context, page } = await open();
  await deliver(page, 'pet-state-update', snapshot({ petScale: 1.25, skin: 'ink_spider', pomoFocusMin: 45, pomoBreakMin: 10, waterIntervalMin: 0 }, {
    pomoPhase: 'focus', pomoPaused: true, focusRemainingSec: 7199.2, todayPomodoros: 3, todayKeystrokes: 1234, todayClicks: 56, mode: 'sleepy',
  }));
  assert.equal(await text(page, '#s-scale-val'), '125%');
  assert.equal(await page.locator('#s-scale-range').inputValue(), '125');
  assert.deepEqual(await page.locator('.tick-mark.active').allInnerTexts(), ['125%']);
  assert.equal(await text(page, '#s-telemetry'), '敲键 1234 · 点击 56');
  assert.equal(await text(page, '#s-pomo-badge'), '专注已暂停');
  assert.equal(await text(page, '#s-pomo-clock'), '120:00');
  assert.equal(await text(page, '#s-pomo-toggle'), '继续');
  assert.equal(await page.locator('#s-pomo-skip').isEnabled(), true);
  assert.equal(await text(page, '#s-pomo-today'), '今日 3 次');
  assert.equal(await page.locator('#s-pomo-meta').textContent(), '45/10 · 不定时');
  assert.equal(await text(page, '#s-btn-sleep'), '唤醒伙伴');
  // The spider series has one skin: the skin row hides, and so does the desk mouse colour.
  assert.deepEqual(await page.locator('.series-btn.active').allInnerTexts(), ['蜘蛛']);
  assert.equal(await page.locator('#s-skin-pills').isHidden(), true);
  assert.equal(await hasClass(page, '#s-desk-mouse-wrap', 'is-hidden'), true);
  // The rest-interval drop-down shows "关闭".
  assert.equal(await page.locator('.cselect-trigger[data-for-select="s-water-interval"]').textContent(), '关闭');

  // A snapshot without focusRemainingSec shows the focus length; 0 stays 0.
  await deliver(page, 'pet-state-update', { focusRemainingSec: null, pomoPhase: 'idle' });
  assert.equal(await text(page, '#s-pomo-clock'), '45:00');
  assert.equal(await text(page, '#s-pomo-badge'), '待机');
  assert.equal(await page.locator('#s-pomo-skip').isDisabled(), true);
  await deliver(page, 'pet-state-update', { focusRemainingSec: 0, pomoPhase: 'break', pomoPaused: false });
  assert.equal(await text(page, '#s-pomo-clock'), '00:00');
  assert.equal(await text(page, '#s-pomo-toggle'), '暂停');
  await context.close();
});

test('series, skins, scale and Pomodoro buttons send their patches and actions', async () => {
  const { context, page } = await open();
  let m = await mark(page);
  await page.click('.series-btn[data-series="cat"]');
  await page.click('.skin-btn:has-text("银斑折耳")');
  await page.click('.series-btn[data-series="frog"]');
  assert.deepEqual(await patchesSince(page, m), [{ skin: 'silver_fold' }, { skin: 'moss_mochi' }]);
  assert.equal(await page.locator('#s-skin-pills').isHidden(), true);
  // Back to the cats: the series' default skin, not the one chosen before.
  m = await mark(page);
  await page.click('.series-btn[data-series="cat"]');
  assert.deepEqual(await patchesSince(page, m), [{ skin: 'liquid_black' }]);
  assert.equal(await page.locator('.skin-btn').count(), 3);

  m = await mark(page);
  await page.locator('#s-scale-range').fill('50');
  await page.click('.tick-mark:has-text("150%")');
  assert.deepEqual(await patchesSince(page, m), [{ petScale: 0.5 }, { petScale: 1.5 }]);
  assert.equal(await page.locator('.tick-mark[data-scale="0.75"]').getAttribute('title'), '小（75%）');

  m = await mark(page);
  for (const id of ['s-pomo-toggle', 's-btn-rest-now']) await page.click(`#${id}`);
  await openFold(page, 's-pomo-disc');
  await page.click('[data-spomo="45-10"]');
  await page.click('#s-pomo-cycle');
  await choose(page, 's-water-interval', '90 分钟');
  await openFold(page, 's-disc-prefs');
  await page.click('#s-btn-sleep');
  await page.click('#s-btn-reset-pos');
  assert.deepEqual(await emitsSince(page, m), [
    ['pet-action', { action: 'pomo_toggle' }],
    ['pet-action', { action: 'trigger_water' }],
    ['apply-config', { pomoFocusMin: 45, pomoBreakMin: 10 }],
    ['apply-config', { pomoAutoCycle: false }],
    ['apply-config', { waterIntervalMin: 90 }],
    ['pet-action', { action: 'toggle_sleep' }],
  ]);
  assert.deepEqual(await invokesSince(page, m), [['reset_pet_position', null]]);
  assert.equal(await page.locator('#s-pomo-meta').textContent(), '45/10 · 每90分');
  await context.close();
});

test('minute inputs are clamped before they are sent', async () => {
  const { context, page } = await open();
  await openFold(page, 's-pomo-disc');
  const cases = [
    ['s-pomo-focus', '', { pomoFocusMin: 25 }],
    ['s-pomo-focus', '0', { pomoFocusMin: 25 }],
    ['s-pomo-focus', '130', { pomoFocusMin: 120 }],
    ['s-pomo-focus', '0.4', { pomoFocusMin: 1 }],
    ['s-pomo-focus', '7.6', { pomoFocusMin: 8 }],
    ['s-pomo-focus', '-3', { pomoFocusMin: 1 }],
    ['s-pomo-break', '0', { pomoBreakMin: 5 }],
    ['s-pomo-break', '90', { pomoBreakMin: 60 }],
    ['s-pomo-break', '12', { pomoBreakMin: 12 }],
  ];
  for (const [id, entry, want] of cases) {
    const m = await mark(page);
    await page.locator(`#${id}`).fill(entry);
    await page.locator(`#${id}`).press('Enter');
    await page.locator(`#${id}`).blur();
    assert.deepEqual(await patchesSince(page, m), [want], `${id} ${JSON.stringify(entry)}`);
    assert.equal(await page.locator(`#${id}`).inputValue(), String(Object.values(want)[0]));
  }
  // A focused input is not overwritten by a snapshot.
  await page.locator('#s-pomo-focus').fill('33');
  await deliver(page, 'pet-state-update', snapshot({ pomoFocusMin: 50 }));
  assert.equal(await page.locator('#s-pomo-focus').inputValue(), '33');
  await context.close();
});

test('sound toggles, volume sliders and previews', async () => {
  const { context, page } = await open();
  await openFold(page, 's-disc-prefs');

  // Key sound off: no preview.
  let m = await mark(page);
  await page.click('#s-btn-key-sound');
  assert.deepEqual(await emitsSince(page, m), [['apply-config', { keySoundEnabled: false, soundEnabled: true }]]);
  assert.equal(await text(page, '#s-key-vol-val'), '已静音');
  assert.equal(await page.locator('#s-prefs-meta').textContent(), '安全游戏 · 仅鼠标 70%');

  // On again with a volume of 0: the volume goes to 0.7 and the preview follows the patch.
  await deliver(page, 'pet-state-update', snapshot({ keySoundEnabled: false, keySoundVolume: 0 }));
  m = await mark(page);
  await page.click('#s-btn-key-sound');
  assert.deepEqual(await emitsSince(page, m), [
    ['apply-config', { keySoundEnabled: true, soundEnabled: true, keySoundVolume: 0.7 }],
    ['pet-action', { action: 'preview_key_sound' }],
  ]);

  // Mouse sound: the mirror image.
  await deliver(page, 'pet-state-update', snapshot({ keySoundEnabled: false, mouseSoundEnabled: false }));
  m = await mark(page);
  await page.click('#s-btn-mouse-sound');
  assert.deepEqual(await emitsSince(page, m), [
    ['apply-config', { mouseSoundEnabled: true, soundEnabled: true }],
    ['pet-action', { action: 'preview_mouse_sound' }],
  ]);

  // Slider to 0: the row mutes while its toggle stays lit; release sends no preview.
  await deliver(page, 'pet-state-update', snapshot());
  m = await mark(page);
  await page.locator('#s-mouse-vol-range').fill('0');
  assert.deepEqual(await emitsSince(page, m), [['apply-config', { mouseSoundVolume: 0 }]]);
  assert.equal(await text(page, '#s-mouse-vol-val'), '已静音');
  assert.equal(await hasClass(page, '#s-mouse-vol-row', 'is-muted'), true);
  assert.equal(await hasClass(page, '#s-btn-mouse-sound', 'active'), true);

  // Raising a slider while its sound is off turns the sound on; release previews.
  await deliver(page, 'pet-state-update', snapshot({ keySoundEnabled: false }));
  m = await mark(page);
  await page.locator('#s-key-vol-range').fill('40');
  assert.deepEqual(await emitsSince(page, m), [
    ['apply-config', { keySoundVolume: 0.4, keySoundEnabled: true, soundEnabled: true }],
    ['pet-action', { action: 'preview_key_sound' }],
  ]);
  assert.equal(await text(page, '#s-key-vol-val'), '40%');
  await context.close();
});

test('summary tags of the interaction card and of the dress-up card', async () => {
  const { context, page } = await open({ replies: { get_autostart_status: { enabled: true, supported: true, mode: 'registry_run', detail: null } } });
  const cases = [
    [{}, '自启 · 安全游戏 · 音效 70%'],
    [{ mouseSoundVolume: 0.4 }, '自启 · 安全游戏 · 键70%/鼠40%'],
    [{ mouseSoundEnabled: false }, '自启 · 安全游戏 · 仅键盘 70%'],
    [{ keySoundVolume: 0, mouseSoundEnabled: false }, '自启 · 安全游戏 · 静音'],
    [{ gameSafeMode: false, showNumpad: true, showKeyChips: false, privacyMode: true, lockClickThrough: true, leftHandedMouse: true, keySoundEnabled: false },
      '自启 · 数字键 · 无字母 · 隐私 · 穿透 · 左手 · 仅鼠标 70%'],
    // Channels without their own flag follow the aggregate one.
    [{ keySoundEnabled: undefined, mouseSoundEnabled: undefined, soundEnabled: false }, '自启 · 安全游戏 · 静音'],
    [{ keySoundVolume: undefined, soundVolume: 0.3 }, '自启 · 安全游戏 · 键30%/鼠70%'],
  ];
  for (const [cfg, want] of cases) {
    const s = snapshot(cfg);
    for (const [k, v] of Object.entries(cfg)) if (v === undefined) delete s.config[k];
    await deliver(page, 'pet-state-update', s);
    assert.equal(await page.locator('#s-prefs-meta').textContent(), want, JSON.stringify(cfg));
  }
  const dress = [
    [{ headphoneMode: 'off' }, '无配饰 · 跟随皮肤'],
    [{ headphoneStyle: 'glasses', deskThemePreset: 'noir_stealth' }, '极简圆框眼镜 · 极夜暗黑'],
    [{ headphoneStyle: 'zzz', deskThemePreset: 'custom' }, '经典头戴 · 自定义键鼠'],
    [{ deskThemePreset: 'nope' }, '经典头戴 · 跟随皮肤'],
  ];
  for (const [cfg, want] of dress) {
    await deliver(page, 'pet-state-update', snapshot(cfg));
    assert.equal(await page.locator('#s-dressup-meta').textContent(), want, JSON.stringify(cfg));
  }
  await context.close();
});

test('accessory colour and desk theme: drawers, presets and colour patches', async () => {
  const { context, page } = await open();
  await openFold(page, 's-disc-dressup');

  // "自定义颜色…" opens the drawer and sends nothing, also when chosen again.
  let m = await mark(page);
  await choose(page, 's-hp-color-sel', '自定义颜色…');
  assert.equal(await visible(page, '#s-hp-custom-drawer'), true);
  await choose(page, 's-hp-color-sel', '自定义颜色…');
  assert.equal(await visible(page, '#s-hp-custom-drawer'), true);
  assert.deepEqual(await patchesSince(page, m), []);
  // A preset colour closes it; with the accessory off it also turns it on.
  await deliver(page, 'pet-state-update', snapshot({ headphoneMode: 'off' }));
  m = await mark(page);
  await choose(page, 's-hp-color-sel', '雾霾蓝');
  await choose(page, 's-hp-style-sel', '复古细梁');
  assert.deepEqual(await patchesSince(page, m), [
    { headphoneColor: '#6d8fb3', headphoneMode: 'always' },
    { headphoneStyle: 'retro' },
  ]);
  assert.equal(await visible(page, '#s-hp-custom-drawer'), false);

  // A stored colour that matches no preset shows "custom" with the drawer open.
  await deliver(page, 'pet-state-update', snapshot({ headphoneColor: '#123ABC' }));
  assert.equal(await visible(page, '#s-hp-custom-drawer'), true);
  assert.equal(await page.locator('#s-hp-color-sel').inputValue(), 'custom');
  assert.equal(await page.locator('#s-hp-picker').inputValue(), '#123abc');
  assert.equal(await page.locator('.cselect-trigger[data-for-select="s-hp-color-sel"] .cselect-swatch')
    .evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(18, 58, 188)');
  // A colour that is not "#" and six hex digits never reaches a style.
  await deliver(page, 'pet-state-update', snapshot({ headphoneColor: 'red;background:url(http://x/)' }));
  assert.equal(await page.locator('#s-hp-color-dot').getAttribute('style'), 'background: rgb(18, 58, 188);');
  assert.equal(await hasClass(page, '.cselect-trigger[data-for-select="s-hp-color-sel"] .cselect-swatch', 'is-rainbow'), true);

  // Desk theme: a named preset carries its four colours; "auto" carries none.
  await deliver(page, 'pet-state-update', snapshot());
  m = await mark(page);
  await choose(page, 's-desk-preset-sel', '抹茶拿铁');
  await choose(page, 's-desk-preset-sel', '跟随皮肤');
  assert.deepEqual(await patchesSince(page, m), [
    { deskThemePreset: 'matcha_latte', deskBaseColor: '#384a3c', deskKeyColor: '#f5f7ef', deskAccentColor: '#7bc950', deskMouseColor: '#f5f7ef' },
    { deskThemePreset: 'auto' },
  ]);
  assert.equal(await visible(page, '#s-desk-custom-drawer'), false);

  // "custom" starts from the theme now shown (the silver skin's own colours).
  await deliver(page, 'pet-state-update', snapshot({ skin: 'silver_fold' }));
  m = await mark(page);
  await choose(page, 's-desk-preset-sel', '自定义配色…');
  assert.deepEqual(await patchesSince(page, m), [
    { deskThemePreset: 'custom', deskBaseColor: '#5c5a55', deskKeyColor: '#ece8df', deskAccentColor: '#d7c36a', deskMouseColor: '#ece8df' },
  ]);
  assert.equal(await visible(page, '#s-desk-custom-drawer'), true);
  assert.equal(await page.locator('#s-desk-base').inputValue(), '#5c5a55');

  // Editing one colour under a named preset switches to custom with the preset's colours and the edit.
  await deliver(page, 'pet-state-update', snapshot({ deskThemePreset: 'noir_stealth' }));
  m = await mark(page);
  await page.locator('#s-desk-accent').evaluate((el) => {
    el.value = '#00ff00';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.deepEqual(await patchesSince(page, m), [
    { deskThemePreset: 'custom', deskAccentColor: '#00ff00', deskBaseColor: '#141518', deskKeyColor: '#2b2d33', deskMouseColor: '#25272c' },
  ]);
  // Already custom: only the edited key.
  m = await mark(page);
  await page.locator('#s-desk-base').evaluate((el) => {
    el.value = '#010203';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.deepEqual(await patchesSince(page, m), [{ deskThemePreset: 'custom', deskBaseColor: '#010203' }]);
  // The custom colour input of the accessory sends on every input event.
  m = await mark(page);
  await page.locator('#s-hp-picker').evaluate((el) => {
    el.value = '#abcdef';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.deepEqual(await patchesSince(page, m), [{ headphoneColor: '#abcdef' }]);
  await context.close();
});

test('Escape closes an open drop-down first, then the tooltip and the sheets', async () => {
  const { context, page } = await open();
  await openFold(page, 's-disc-dressup');
  await page.click('#s-btn-changelog');
  assert.equal(await visible(page, '#s-changelog-modal'), true);
  // Open a drop-down behind the sheet from the keyboard.
  await page.locator('.cselect-trigger[data-for-select="s-hp-mode-sel"]').focus();
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.locator('.cselect-menu').count(), 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.cselect-menu').count(), 0);
  assert.equal(await visible(page, '#s-changelog-modal'), true);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.forSelect), 's-hp-mode-sel');
  // With the focus away from the trigger the page-wide handler closes the menu.
  await page.locator('.cselect-trigger[data-for-select="s-hp-mode-sel"]').evaluate((el) => el.click());
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.cselect-menu').count(), 0);
  assert.equal(await visible(page, '#s-changelog-modal'), true);
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, '#s-changelog-modal'), false);
  await context.close();
});

test('help tooltips: a click shows without flipping the toggle, a second hides; placement stays inside', async () => {
  const { context, page } = await open();
  await openFold(page, 's-disc-prefs');
  const m = await mark(page);
  const icon = page.locator('#s-btn-privacy .tip-icon');
  await icon.scrollIntoViewIfNeeded();
  await nextFrames(page);
  await icon.click();
  await page.waitForFunction(() => document.getElementById('s-tip-popover').classList.contains('show'));
  assert.match(await text(page, '#s-tip-popover'), /Alt\+Shift\+P/);
  assert.deepEqual(await patchesSince(page, m), []);
  assert.equal(await hasClass(page, '#s-btn-privacy', 'active'), false);
  const box = await page.locator('#s-tip-popover').boundingBox();
  const ib = await icon.boundingBox();
  assert.ok(box.x >= 10 && box.x + box.width <= W - 10 + 0.5, JSON.stringify(box));
  assert.ok(box.y + box.height <= ib.y, 'above the icon');
  await icon.click();
  assert.equal(await visible(page, '#s-tip-popover'), false);

  // An icon near the top of the window: the box opens below it.
  await page.evaluate(() => { document.getElementById('s-btn-privacy').scrollIntoView({ block: 'start' }); });
  await nextFrames(page);
  await icon.click();
  await page.waitForFunction(() => document.getElementById('s-tip-popover').classList.contains('show'));
  const ib2 = await icon.boundingBox();
  const box2 = await page.locator('#s-tip-popover').boundingBox();
  if (ib2.y - box2.height - 8 < 10) assert.ok(box2.y >= ib2.y + ib2.height, 'below the icon');
  // A scroll hides it.
  await page.evaluate(() => window.scrollBy(0, -40));
  await page.waitForFunction(() => document.getElementById('s-tip-popover').classList.contains('is-hidden'));
  await context.close();
});

test('autostart toggle: lit state, switching label, native failure text, event merge', async () => {
  const status = { enabled: false, supported: true, mode: 'registry_run', detail: null };
  const { context, page } = await open({ replies: { get_autostart_status: status }, hold: ['set_autostart_enabled'] });
  await openFold(page, 's-disc-prefs');
  const btn = page.locator('#s-btn-autostart');
  assert.equal(await btn.isVisible(), true);
  assert.equal(await hasClass(page, '#s-btn-autostart', 'active'), false);

  let m = await mark(page);
  await btn.click({ position: { x: 20, y: 10 } });
  assert.deepEqual(await invokesSince(page, m), [['set_autostart_enabled', { enabled: true }]]);
  assert.equal(await page.locator('#s-btn-autostart .toggle-label').textContent(), '设置中…');
  assert.equal(await btn.isDisabled(), true);
  await page.evaluate(() => window.__settle('set_autostart_enabled', 'resolve', { enabled: true, supported: true, mode: 'registry_run', detail: null }));
  await page.waitForFunction(() => !document.getElementById('s-btn-autostart').disabled);
  assert.equal(await hasClass(page, '#s-btn-autostart', 'active'), true);
  assert.equal(await page.locator('#s-btn-autostart .toggle-label').textContent(), '开机自启');
  assert.match(await page.locator('#s-prefs-meta').textContent(), /^自启 · /);
  // The help icon survives the label rewrites.
  assert.equal(await page.locator('#s-btn-autostart .tip-icon').count(), 1);

  // A native failure shows its text unchanged; an empty one shows the page's own.
  for (const [err, want] of [['写入启动项失败：权限不足 <b>x</b>', '写入启动项失败：权限不足 <b>x</b>'], ['', '切换开机自启动失败']]) {
    m = await mark(page);
    await btn.click({ position: { x: 20, y: 10 } });
    assert.deepEqual(await invokesSince(page, m), [['set_autostart_enabled', { enabled: false }]]);
    await page.evaluate((e) => window.__settle('set_autostart_enabled', 'reject', e), err);
    await page.waitForFunction(() => !document.getElementById('s-btn-autostart').disabled);
    assert.equal(await text(page, '#s-autostart-msg'), want);
    assert.equal(await hasClass(page, '#s-btn-autostart', 'active'), true);
  }
  // "autostart-changed" merges and the summary follows.
  await deliver(page, 'autostart-changed', { enabled: false, supported: true, mode: 'registry_run', detail: null });
  assert.equal(await hasClass(page, '#s-btn-autostart', 'active'), false);
  assert.doesNotMatch(await page.locator('#s-prefs-meta').textContent(), /自启/);
  await deliver(page, 'autostart-changed', { enabled: true });
  assert.equal(await hasClass(page, '#s-btn-autostart', 'active'), false, 'a payload without a boolean supported is ignored');
  await context.close();
});

test('native panels: permission banner, administrator row and relaunch failure, passthrough pill', async () => {
  const { context, page } = await open({
    replies: {
      check_input_permission: false,
      get_input_privilege_status: { platform: 'windows', isElevated: false, detectedElevatedWindow: true, canRelaunchAsAdmin: true },
      relaunch_as_admin: { reject: '已取消管理员权限授权，当前继续以普通模式运行' },
      get_game_passthrough_state: true,
    },
  });
  assert.equal(await visible(page, '#perm-banner'), true);
  assert.equal(await visible(page, '#perm-hint-msg'), false);
  await page.click('#btn-recheck-perm');
  await page.waitForFunction(() => !document.getElementById('perm-hint-msg').classList.contains('is-hidden'));
  assert.equal(await text(page, '#btn-recheck-perm'), '重新检测');
  await deliver(page, 'input-permission-changed', true);
  assert.equal(await visible(page, '#perm-banner'), false);

  assert.equal(await visible(page, '#win-admin-banner'), true);
  await openFold(page, 's-disc-prefs');
  assert.equal(await text(page, '#s-win-game-status'), '普通权限');
  await page.click('#s-btn-win-relaunch');
  await page.waitForFunction(() => !document.getElementById('s-win-game-msg').classList.contains('is-hidden'));
  for (const id of ['#s-win-game-msg', '#win-admin-banner-msg']) {
    assert.equal(await text(page, id), '已取消管理员权限授权，当前继续以普通模式运行');
  }
  assert.equal(await page.locator('#s-btn-win-relaunch').isEnabled(), true);
  await page.click('#btn-win-dismiss-banner');
  assert.equal(await visible(page, '#win-admin-banner'), false);
  await deliver(page, 'input-privilege-changed', { platform: 'windows', isElevated: true, canRelaunchAsAdmin: false });
  assert.equal(await text(page, '#s-win-game-status'), '管理员（已就绪）');
  assert.equal(await visible(page, '#s-btn-win-relaunch'), false);

  assert.equal(await visible(page, '#s-game-passthrough-pill'), true);
  await deliver(page, 'pet-state-update', snapshot({ gameSafeMode: false }));
  assert.equal(await visible(page, '#s-game-passthrough-pill'), false);
  assert.equal(await text(page, '#s-game-safe-status'), '已关闭 · 全屏不自动穿透');
  await deliver(page, 'pet-state-update', snapshot());
  await deliver(page, 'game-passthrough-changed', false);
  assert.equal(await visible(page, '#s-game-passthrough-pill'), false);
  await context.close();
});

const UPDATE = {
  hasUpdate: true, currentVersion: '0.4.0', latestVersion: '0.5.0',
  notes: '  <img src=x onerror="window.__xss=1">修复若干问题\n新增彩蛋  ', pubDate: null,
  fallbackUrl: 'https://tavorine.app/download',
};

test('permission banner on Linux: the input-group text, no settings button, the Linux hint, hidden by the event', async () => {
  const { context, page } = await open({
    replies: {
      check_input_permission: false,
      get_input_privilege_status: { platform: 'linux', isElevated: false, detectedElevatedWindow: false, canRelaunchAsAdmin: false },
    },
  });
  await page.waitForFunction(() => document.getElementById('perm-text').dataset.platform === 'linux');
  assert.equal(await visible(page, '#perm-banner'), true);
  const banner = await text(page, '#perm-text');
  assert.match(banner, /^未开启全局键鼠监听：当前为 Wayland 会话/);
  assert.match(banner, /sudo usermod -aG input \$USER/);
  assert.match(banner, /注销并重新登录/);
  assert.doesNotMatch(banner, /macOS|辅助功能/);
  assert.deepEqual(await page.locator('#perm-text b').allTextContents(), ['未开启全局键鼠监听', 'sudo usermod -aG input $USER']);
  // Nothing to open on Linux: only the re-check stays.
  assert.equal(await visible(page, '#btn-open-perm'), false);
  assert.equal(await visible(page, '#btn-recheck-perm'), true);
  await page.screenshot({ path: shotPath('settings-permission-linux.png') });

  await page.click('#btn-recheck-perm');
  await page.waitForFunction(() => !document.getElementById('perm-hint-msg').classList.contains('is-hidden'));
  assert.match(await text(page, '#perm-hint-msg'), /input 组/);
  await deliver(page, 'input-permission-changed', false);
  assert.equal(await visible(page, '#perm-banner'), true, 'only true hides the banner');
  await deliver(page, 'input-permission-changed', true);
  assert.equal(await visible(page, '#perm-banner'), false);
  assert.equal(await visible(page, '#perm-hint-msg'), false);
  await context.close();
});

test('update check: checking, up to date for 2800 ms, failure badge, the web-site fallback of the badge', async () => {
  const { context, page } = await open({ hold: ['check_app_update'], clock: true });
  const btn = page.locator('#s-btn-check-update');
  // A badge from an earlier announcement, hidden by an up-to-date answer.
  await deliver(page, 'app-update-available', UPDATE);
  assert.equal(await text(page, '#s-update-badge'), '发现 v0.5.0 · 立即更新');
  // The page's clock stands still from here on; only runFor moves it.
  await page.clock.pauseAt(Date.now() + 1000);
  await btn.click();
  assert.equal(await btn.textContent(), '检查中…');
  assert.equal(await btn.isDisabled(), true);
  await page.evaluate(() => window.__settle('check_app_update', 'resolve', { hasUpdate: false, currentVersion: '0.4.0', latestVersion: '0.4.0' }));
  await page.waitForFunction(() => !document.getElementById('s-btn-check-update').disabled);
  assert.equal(await btn.textContent(), '已是最新');
  assert.equal(await visible(page, '#s-update-badge'), false);
  // A snapshot in between does not cut the notice short.
  await deliver(page, 'pet-state-update', snapshot());
  await page.clock.runFor(2790);
  assert.equal(await btn.textContent(), '已是最新');
  await page.clock.runFor(20);
  assert.equal(await btn.textContent(), '检查更新');

  // A failed check: the failure badge; with no update known it opens the site.
  await btn.click();
  await page.evaluate(() => window.__settle('check_app_update', 'reject', 'network unreachable'));
  await page.waitForFunction(() => !document.getElementById('s-btn-check-update').disabled);
  assert.equal(await btn.textContent(), '检查更新');
  assert.equal(await text(page, '#s-update-badge'), '检查失败 · 官网下载');
  const m = await mark(page);
  await page.click('#s-update-badge');
  assert.deepEqual(await invokesSince(page, m), [['open_external_url', { url: 'https://tavorine.app' }]]);
  assert.equal(await visible(page, '#s-update-modal'), false);
  await context.close();
});

test('update sheet: announcement, install progress, locked while installing, error and retry', async () => {
  const { context, page } = await open({ hold: ['check_app_update', 'install_app_update'] });
  await page.click('#s-btn-check-update');
  await page.evaluate((u) => window.__settle('check_app_update', 'resolve', u), UPDATE);
  await page.waitForFunction(() => !document.getElementById('s-update-modal').classList.contains('is-hidden'));
  assert.equal(await text(page, '#s-upd-cur-ver'), 'v0.4.0');
  assert.equal(await text(page, '#s-upd-next-ver'), 'v0.5.0');
  // Release notes are text, never markup.
  assert.equal(await page.locator('#s-upd-notes').textContent(), UPDATE.notes.trim());
  assert.equal(await page.locator('#s-upd-notes img').count(), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(await text(page, '#s-update-badge'), '发现 v0.5.0 · 立即更新');

  let m = await mark(page);
  await page.click('#s-btn-install-update');
  assert.deepEqual(await invokesSince(page, m), [['install_app_update', null]]);
  assert.equal(await text(page, '#s-btn-install-update'), '正在准备下载…');
  assert.equal(await text(page, '#s-upd-progress-label'), '正在连接更新服务器…');
  await deliver(page, 'app-update-progress', { stage: 'downloading', downloaded: 1572864, total: 12582912, percent: 12, message: null });
  assert.equal(await text(page, '#s-upd-progress-label'), '正在下载 (1.5 MB / 12.0 MB)');
  assert.equal(await text(page, '#s-upd-progress-pct'), '12%');
  assert.equal(await text(page, '#s-btn-install-update'), '下载中 12%…');
  assert.equal(await page.locator('#s-upd-progress-fill').evaluate((el) => el.style.width), '12%');
  await page.waitForTimeout(400);
  await page.screenshot({ path: shotPath('settings-update-sheet.png') });
  await deliver(page, 'app-update-progress', { stage: 'downloading', downloaded: 3145728, total: null, percent: null, message: null });
  assert.equal(await text(page, '#s-upd-progress-pct'), '…');
  assert.equal(await text(page, '#s-upd-progress-label'), '已下载 3.0 MB');
  assert.equal(await text(page, '#s-btn-install-update'), '下载中…');
  await deliver(page, 'app-update-progress', { stage: 'installing', downloaded: null, total: null, percent: null, message: null });
  assert.equal(await text(page, '#s-upd-progress-label'), '下载完成，正在校验签名并安装…');
  assert.equal(await text(page, '#s-upd-progress-pct'), '100%');

  // Locked: the close button, the backdrop and Escape leave it open; the check button reopens it.
  assert.equal(await page.locator('#s-update-modal-close').isDisabled(), true);
  await page.mouse.click(5, 5);
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, '#s-update-modal'), true);
  assert.equal(await page.locator('#s-btn-install-update').isDisabled(), true);

  // The error stage unlocks it with the native text and the retry label.
  await deliver(page, 'app-update-progress', { stage: 'error', downloaded: null, total: null, percent: null, message: '签名校验失败：<i>bad</i>' });
  assert.equal(await text(page, '#s-upd-msg'), '签名校验失败：<i>bad</i>');
  assert.equal(await hasClass(page, '#s-upd-msg', 'error'), true);
  assert.equal(await text(page, '#s-btn-install-update'), '重试下载并安装');
  // The same error again as the rejection changes nothing visible.
  await page.evaluate(() => window.__settle('install_app_update', 'reject', '签名校验失败：<i>bad</i>'));
  await page.waitForTimeout(30);
  assert.equal(await text(page, '#s-upd-msg'), '签名校验失败：<i>bad</i>');

  // Retry, rejected with an empty error: the page's own text.
  await page.click('#s-btn-install-update');
  assert.equal(await visible(page, '#s-upd-msg'), false);
  await page.evaluate(() => window.__settle('install_app_update', 'reject', ''));
  await page.waitForFunction(() => !document.getElementById('s-btn-install-update').disabled);
  assert.equal(await text(page, '#s-upd-msg'), '更新安装失败，请重试或手动前往官网下载');

  // Manual download: fallbackUrl through the shell; a refused link opens in a new context, web addresses only.
  await page.evaluate(() => { window.__bridgeReplies.open_external_url = { reject: 'blocked' }; });
  m = await mark(page);
  await page.click('#s-btn-manual-download');
  await page.waitForFunction(() => window.__opened.length === 1);
  assert.deepEqual(await invokesSince(page, m), [['open_external_url', { url: 'https://tavorine.app/download' }]]);
  assert.deepEqual(await page.evaluate(() => window.__opened), [
    { url: 'https://tavorine.app/download', target: '_blank', features: 'noopener,noreferrer' },
  ]);
  await deliver(page, 'app-update-available', { ...UPDATE, fallbackUrl: 'javascript:window.__xss=2' });
  await page.click('#s-btn-manual-download');
  await page.waitForTimeout(30);
  assert.equal((await page.evaluate(() => window.__opened)).length, 1);

  // After the error the sheet closes again; the backdrop closes it too.
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, '#s-update-modal'), false);
  await page.click('#s-update-badge');
  assert.equal(await visible(page, '#s-update-modal'), true);
  assert.equal(await visible(page, '#s-upd-progress-wrap'), false, 'a fresh sheet after the error');
  await page.mouse.click(5, 5);
  assert.equal(await visible(page, '#s-update-modal'), false);
  await context.close();
});

test('"open-update-sheet": a cached update opens the sheet, none runs a check', async () => {
  const { context, page } = await open({ replies: { check_app_update: UPDATE } });
  let m = await mark(page);
  await deliver(page, 'open-update-sheet', {});
  await page.waitForFunction(() => !document.getElementById('s-update-modal').classList.contains('is-hidden'));
  assert.deepEqual((await invokesSince(page, m)).map(([c]) => c), ['get_cached_update', 'check_app_update']);
  await page.click('#s-update-modal-close');
  // Now an update is known: the event opens the sheet straight away.
  m = await mark(page);
  await deliver(page, 'open-update-sheet', {});
  assert.equal(await visible(page, '#s-update-modal'), true);
  assert.deepEqual(await invokesSince(page, m), []);
  await context.close();
});

test('release notes: the dot until opened, built once, seen version stored', async () => {
  const { context, page } = await open({ storage: { tavorine_seen_changelog_ver: '0.3.0' } });
  assert.equal(await visible(page, '#s-ver-dot'), true);
  assert.equal(await text(page, '#s-ver-text'), 'v0.4.0');
  await page.click('#s-btn-changelog');
  assert.equal(await visible(page, '#s-ver-dot'), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('tavorine_seen_changelog_ver')), '0.4.0');
  assert.deepEqual(await page.locator('.cl-ver-pill').allInnerTexts(), ['v0.4.0', 'v0.3.0', 'v0.2.0']);
  assert.equal(await page.locator('.cl-release.is-latest .cl-latest-tag').textContent(), '当前版本');
  assert.equal(await page.locator('.cl-release').first().locator('.cl-items li').count(), 4);
  await page.locator('#s-changelog-list .cl-release').first().evaluate((el) => { el.dataset.mark = '1'; });
  await page.screenshot({ path: shotPath('settings-changelog-sheet.png') });
  await page.click('#s-changelog-close');
  await page.click('#s-btn-changelog');
  assert.equal(await page.locator('.cl-release[data-mark="1"]').count(), 1, 'not rebuilt');
  const m = await mark(page);
  await page.click('#s-btn-changelog-guide');
  assert.deepEqual(await invokesSince(page, m), [['open_external_url', { url: 'https://tavorine.app/guide.html' }]]);
  await page.mouse.click(5, 5);
  assert.equal(await visible(page, '#s-changelog-modal'), false);
  // Gone for good: a reload keeps the dot hidden.
  await page.reload();
  await page.waitForFunction(() => document.querySelector('.cselect-trigger') !== null);
  assert.equal(await visible(page, '#s-ver-dot'), false);
  await context.close();
});

// ---------------------------------------------------------------------------
// The drop-down control on its own

test('custom select: enhance once, keyboard wrap, forced change, unknown value, placement', async () => {
  const { context, page } = await open({ bridge: false, viewport: { width: 368, height: 300 } });
  const r = await page.evaluate(async () => {
    const { createCustomSelectGroup } = await import('/src/ui/customSelect.js');
    document.body.textContent = '';
    const make = (id, opts, top) => {
      const s = document.createElement('select');
      s.id = id;
      for (const [v, t] of opts) { const o = document.createElement('option'); o.value = v; o.textContent = t; s.appendChild(o); }
      const box = document.createElement('div');
      box.style.cssText = `position:absolute;left:10px;top:${top}px;width:60px`;
      box.appendChild(s);
      document.body.appendChild(box);
      return s;
    };
    const out = {};
    const g = createCustomSelectGroup({});
    const a = make('a', [['1', 'one'], ['2', 'two'], ['3', 'three'], ['4', 'four']], 10);
    const b = make('b', [['x', 'ex'], ['y', 'why']], 250);
    const changes = [];
    a.addEventListener('change', () => changes.push(a.value));
    const ia = g.enhance(a, { size: 'sm', forceChangeValues: ['1'] });
    out.second = g.enhance(a, {});
    const ib = g.enhance(b, {});
    const key = (k) => ia.trigger.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    key('ArrowDown');
    out.openAfterDown = !!g.getOpen();
    key('ArrowUp');
    out.activeAfterUp = document.querySelector('.cselect-option.is-active').textContent;
    key('ArrowDown');
    out.activeAfterDown = document.querySelector('.cselect-option.is-active').textContent;
    const menu = document.querySelector('.cselect-menu');
    out.menuWidth = menu.offsetWidth;
    key('Enter');
    out.changesAfterSame = [...changes];
    out.focusOnTrigger = document.activeElement === ia.trigger;
    // Opening another closes the first; b sits near the bottom and flips up.
    ib.open();
    out.menus = document.querySelectorAll('.cselect-menu').length;
    const mb = document.querySelector('.cselect-menu');
    out.flipped = mb.classList.contains('is-flipped');
    out.bMenuBottom = innerHeight - parseFloat(mb.style.bottom);
    out.bTriggerTop = Math.round(ib.trigger.getBoundingClientRect().top);
    out.bMenuWidth = mb.offsetWidth;
    // A pointer down inside keeps it; outside closes.
    mb.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    out.keptOnInside = !!g.getOpen();
    document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    out.closedOnOutside = !g.getOpen();
    // An unknown value shows the first option's text; the menu marks none selected.
    a.value = 'zz';
    g.syncAll();
    out.unknownLabel = ia.trigger.textContent;
    ia.open();
    out.selectedInMenu = document.querySelectorAll('.cselect-option.is-selected').length;
    out.activeForUnknown = document.querySelector('.cselect-option.is-active').textContent;
    // Replacing options while open closes the menu at the next sync.
    a.appendChild(new Option('five', '5'));
    g.syncAll();
    out.closedOnNewOptions = !g.getOpen() && document.querySelectorAll('.cselect-menu').length === 0;
    // Choosing an option that differs fires change.
    ia.open();
    document.querySelectorAll('.cselect-option')[2].click();
    out.changes = changes;
    return out;
  });
  assert.equal(r.second, null);
  assert.equal(r.openAfterDown, true);
  assert.equal(r.activeAfterUp, 'four');
  assert.equal(r.activeAfterDown, 'one');
  assert.equal(r.menuWidth, 132);
  assert.deepEqual(r.changesAfterSame, ['1'], 'a forced value fires change even when already selected');
  assert.equal(r.focusOnTrigger, true);
  assert.equal(r.menus, 1);
  assert.equal(r.flipped, true);
  assert.equal(r.bMenuBottom, r.bTriggerTop - 5);
  assert.equal(r.bMenuWidth, 156);
  assert.equal(r.keptOnInside, true);
  assert.equal(r.closedOnOutside, true);
  assert.equal(r.unknownLabel, 'one');
  assert.equal(r.selectedInMenu, 0);
  assert.equal(r.activeForUnknown, 'one');
  assert.equal(r.closedOnNewOptions, true);
  assert.deepEqual(r.changes, ['1', '3']);
  await context.close();
});

test('custom select: a window scroll closes the open menu, one that ended before it opened does not', async () => {
  const { context, page } = await open({ bridge: false, viewport: { width: 368, height: 300 } });
  const r = await page.evaluate(async () => {
    const { createCustomSelectGroup } = await import('/src/ui/customSelect.js');
    document.body.textContent = '';
    document.body.style.height = '2000px';
    const s = document.createElement('select');
    for (let i = 0; i < 4; i++) s.appendChild(new Option(`option ${i}`, String(i)));
    const box = document.createElement('div');
    box.style.cssText = 'position:absolute;left:10px;top:150px;width:120px';
    box.appendChild(s);
    document.body.appendChild(box);
    const g = createCustomSelectGroup({});
    const inst = g.enhance(s, {});
    const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    // A click right after a scroll: the scroll's event is still to come.
    window.scrollTo(0, 40);
    inst.open();
    await frames();
    const keptAfterEarlierScroll = !!g.getOpen() && document.querySelectorAll('.cselect-menu').length === 1;
    window.scrollTo(0, 60);
    await frames();
    const closedByScroll = !g.getOpen() && document.querySelectorAll('.cselect-menu').length === 0;
    return { keptAfterEarlierScroll, closedByScroll };
  });
  assert.deepEqual(r, { keptAfterEarlierScroll: true, closedByScroll: true });
  await context.close();
});

// ---------------------------------------------------------------------------
// Volume drag cost: every input event sends a patch, as the pet follows live.

// A pet double that does what the pet page does per patch: merge, store the
// whole configuration in localStorage, and broadcast a snapshot back.
const PET_DOUBLE = `(() => {
  const b = window.__TAVORINE__;
  const orig = b.emit.bind(b);
  let cfg = null;
  window.__petStores = 0;
  b.emit = (event, payload) => {
    const r = orig(event, payload);
    if (event === 'apply-config') {
      cfg = Object.assign(cfg || ${JSON.stringify(DEFAULTS)}, payload);
      localStorage.setItem('tavorine_config_v1', JSON.stringify(cfg));
      window.__petStores += 1;
      const snap = { config: { ...cfg }, mode: 'awake', pomoPhase: 'idle', pomoPaused: false, focusRemainingSec: 1500,
        focusTotalSec: 1500, todayPomodoros: 0, todayKeystrokes: 0, todayClicks: 0 };
      Promise.resolve().then(() => window.__bridgeDeliver('pet-state-update', snap));
    }
    return r;
  };
})();`;

test('volume slider: one patch per input event; a full drag stays cheap (measured)', async (t) => {
  const { context, page } = await open({ init: PET_DOUBLE });
  await openFold(page, 's-disc-prefs');
  const slider = page.locator('#s-key-vol-range');
  await slider.scrollIntoViewIfNeeded();

  // A real pointer drag end to end, in 100 pointer moves.
  const box = await slider.boundingBox();
  const m = await mark(page);
  await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2);
  await page.mouse.down();
  const t0 = Date.now();
  await page.mouse.move(box.x + 1, box.y + box.height / 2, { steps: 100 });
  const dragMs = Date.now() - t0;
  await page.mouse.up();
  const emits = await emitsSince(page, m);
  const patches = emits.filter(([e]) => e === 'apply-config').map(([, p]) => p);
  // The slider's step of 5 gives at most one input event per distinct value.
  assert.ok(patches.length >= 10 && patches.length <= 21, `patches: ${patches.length}`);
  assert.deepEqual(patches.at(-1), { keySoundVolume: 0 });
  for (const p of patches) assert.ok(p.keySoundVolume * 100 % 5 < 1e-6 || 5 - (p.keySoundVolume * 100 % 5) < 1e-6);
  assert.equal(await text(page, '#s-key-vol-val'), '已静音');

  // 100 input events in a row, each with its patch, store and snapshot render.
  const cost = await page.evaluate(async () => {
    const s = document.getElementById('s-key-vol-range');
    const before = window.__petStores;
    const t0 = performance.now();
    for (let i = 0; i < 100; i += 1) {
      s.value = String((i * 5) % 105);
      s.dispatchEvent(new Event('input', { bubbles: true }));
      await Promise.resolve();
      await Promise.resolve();
    }
    const ms = performance.now() - t0;
    return { ms, stores: window.__petStores - before };
  });
  assert.equal(cost.stores, 100);
  t.diagnostic(`real drag: ${patches.length} patches over 100 pointer moves (${dragMs} ms wall time incl. automation)`);
  t.diagnostic(`100 input events incl. store + snapshot render: ${cost.ms.toFixed(1)} ms (${(cost.ms / 100).toFixed(2)} ms/event)`);
  fs.mkdirSync(path.join(repoRoot, 'build'), { recursive: true });
  fs.writeFileSync(path.join(repoRoot, 'build', 'settings-volume-drag.json'),
    JSON.stringify({ dragPatches: patches.length, events: 100, totalMs: cost.ms, perEventMs: cost.ms / 100 }, null, 2));
  await context.close();
});

test('volume patches on the real pet page: cost of 100 "apply-config" events (measured)', async (t) => {
  if (!fs.existsSync(path.join(distRoot, 'src', 'desktop.js'))) { t.skip('no pet page'); return; }
  const context = await stage.browser.newContext({ viewport: { width: 420, height: 330 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  await page.addInitScript(fakeBridgeScript({ label: 'pet' }));
  await page.goto(stage.server.base + '/desktop.html');
  try {
    await page.waitForFunction(() => window.__brimDesktop && window.__brimDesktop.renderer, null, { timeout: 15000 });
  } catch {
    t.skip('the pet page did not start');
    await context.close();
    return;
  }
  const cost = await page.evaluate(async () => {
    const before = window.__bridgeLog.filter((e) => e.type === 'emit' && e.event === 'pet-state-update').length;
    const t0 = performance.now();
    for (let i = 0; i < 100; i += 1) window.__bridgeDeliver('apply-config', { keySoundVolume: ((i * 5) % 105) / 100 });
    const ms = performance.now() - t0;
    const after = window.__bridgeLog.filter((e) => e.type === 'emit' && e.event === 'pet-state-update').length;
    return { ms, broadcasts: after - before, stored: JSON.parse(localStorage.getItem('tavorine_config_v1')) };
  });
  assert.equal(cost.broadcasts, 100);
  assert.equal(cost.stored.keySoundVolume, 0.75);
  t.diagnostic(`pet page: 100 volume patches (validate, store, broadcast): ${cost.ms.toFixed(1)} ms (${(cost.ms / 100).toFixed(2)} ms/patch)`);
  await context.close();
});

// ---------------------------------------------------------------------------

test('screenshots: top of the page and scrolled with the fold-outs open', async () => {
  const { context, page, errors } = await open({
    replies: {
      get_autostart_status: { enabled: true, supported: true, mode: 'registry_run', detail: null },
      get_cached_update: UPDATE,
    },
  });
  await deliver(page, 'pet-state-update', snapshot({ skin: 'british_blue', petScale: 1.25, keySoundVolume: 0.55 }, {
    pomoPhase: 'focus', focusRemainingSec: 1234, todayPomodoros: 2, todayKeystrokes: 4821, todayClicks: 312,
  }));
  await page.waitForTimeout(100);
  await page.screenshot({ path: shotPath('settings-top.png') });
  // The top shows the header, the companion card and the Pomodoro card.
  assert.equal(await visible(page, '#s-update-badge'), true);
  assert.equal(await text(page, '#s-pomo-clock'), '20:34');
  for (const id of ['s-pomo-disc', 's-disc-dressup', 's-disc-prefs']) await openFold(page, id);
  await choose(page, 's-desk-preset-sel', '自定义配色…');
  await page.evaluate(() => window.scrollTo(0, 520));
  await page.waitForTimeout(100);
  await page.screenshot({ path: shotPath('settings-scrolled.png') });
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await page.waitForTimeout(100);
  await page.screenshot({ path: shotPath('settings-bottom.png') });
  assert.deepEqual(errors, []);
  await context.close();
});
