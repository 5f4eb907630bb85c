// The settings window is made when it is first shown: until then only the pet
// page runs. The first time it opens (from the tray, or by a second start) it
// looks as it always did and its page shows the program's current state: the
// configuration the pet page changed before, the update the start-up check
// found (and the update sheet the tray item asked for while the page was still
// loading), the autostart switch. What was addressed to it before it existed
// is dropped without harm.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeKey, sign, makeCa, makeStgz, json, bytes, manifest, startHttps, hookEnv } from './update_fixtures.mjs';
import { startWatcher, clickTray } from './tray.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.TAVORINE_BUILD_DIR ?? path.resolve(here, '../../build');
const {
  startDesktop, startProgram, connectWebDriver, startSession, waitFor, sleep, readPng, alive, PATIENCE, timeLimit,
} = await import('./harness.mjs');

const SETTINGS_TITLE = '塔沃 · 桌面控制台';

// The settings window's X id once it is mapped and has the focus.
async function shownAndFocused(desk) {
  const id = await waitFor(() => { const i = desk.windowId(SETTINGS_TITLE); return i && desk.geometry(i).mapped && i; },
    { what: 'the settings window shown' });
  await waitFor(() => desk.activeWindow() === id, { what: 'the settings window focused' });
  return id;
}

// Its size, place (centred on the 1280×800 screen, up to the frame) and title,
// as the window has always been shown.
function assertSettingsWindowLook(desk, id) {
  const g = desk.geometry(id);
  assert.equal(g.width, 368);
  assert.equal(g.height, 540);
  assert.ok(Math.abs(g.x + g.width / 2 - 640) <= 40, `centred across: x ${g.x}`);
  assert.ok(Math.abs(g.y + g.height / 2 - 400) <= 40, `centred down: y ${g.y}`);
  assert.match(desk.xprop(id, '_NET_WM_NAME'), /"塔沃 · 桌面控制台"/);
  assert.match(desk.xprop(id, '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/);
}

// The page's mirror of the state (read once it has the pet's state).
const MIRROR = `const on = (id) => document.getElementById(id).classList.contains('active');
  const lit = document.querySelector('.skin-btn.active');
  return { href: location.href, skin: lit && lit.textContent, privacy: on('s-btn-privacy'), numpad: on('s-btn-numpad'),
    autostart: on('s-btn-autostart'),
    badge: document.getElementById('s-update-badge').classList.contains('is-hidden') ? null
      : document.getElementById('s-update-badge').textContent,
    sheet: document.getElementById('s-update-modal').classList.contains('is-hidden') ? null
      : document.getElementById('s-upd-next-ver').textContent };`;

// A picture of the window that is more than a flat fill.
async function assertPainted(desk, id, name) {
  await waitFor(() => {
    const png = readPng(desk.windowShot(id, name));
    const colours = new Set();
    for (let y = 0; y < 540; y += 6) for (let x = 0; x < 368; x += 6) colours.add(png.pixel(x, y).join(','));
    return colours.size > 20;
  }, { what: `the settings page painted (${name})`, intervalMs: 500 });
}

describe('first shown from the tray', () => {
  let tmp, server, desk, watcher, prog, wd;

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-first-show-'));
    const tls = makeCa(tmp, 'first-show');
    const key = makeKey(tmp, 'release');
    const pkgPath = makeStgz(tmp, { blobBytes: 4096 });
    const sig = sign(key.key, pkgPath, { trusted: 'timestamp:1\tfile:tavorine.sh\tversion:0.5.0' });
    server = await startHttps(tls);
    server.setRoutes({
      '/updates/latest.json': json(manifest(`${server.base}/pkg.sh`, sig)),
      '/pkg.sh': bytes(fs.readFileSync(pkgPath)),
    });
    desk = await startDesktop();
    watcher = await startWatcher(desk);
    prog = await startProgram(desk, {
      program: path.join(buildDir, 'tavorine_testhooks'),
      env: hookEnv({}, {
        endpoints: [`${server.base}/updates/latest.json`], pubkey: key.pub, ca: tls.ca,
        prefix: fs.mkdtempSync(path.join(tmp, 'prefix-')), tmpdir: fs.mkdtempSync(path.join(tmp, 'tmpdir-')),
      }),
    });
    wd = await connectWebDriver(prog);
    await wd.waitForPage('pet');
  });

  after(async () => {
    await wd?.close();
    await prog?.stop();
    await watcher?.stop();
    await desk?.stop();
    server?.close();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('until it is first shown there is no settings window and no settings page', async () => {
    // Not even once the start-up check has found the update (which it tells
    // the settings page about).
    await waitFor(async () => (await wd.invoke('pet', 'get_cached_update', {})).value?.hasUpdate === true,
      { what: 'the start-up check', intervalMs: 500 });
    assert.deepEqual(desk.windowIds(SETTINGS_TITLE), []);
    assert.equal((await wd.handles()).length, 1, 'only the pet page runs');
  });

  test('what is sent towards it before then is dropped without harm', async () => {
    await waitFor(() => wd.execute('pet', 'return !!window.__brimDesktop'), { what: 'the pet page started' });
    const sent = await wd.executeAsync('pet', `const done = arguments[0];
      const t = window.__TAVORINE__;
      Promise.all([
        t.emit('apply-config', { skin: 'british_blue', privacyMode: true }),
        t.invoke('plugin:event|emit_to', { event: 'open-update-sheet', target: 'settings', payload: {} }),
        t.invoke('plugin:event|emit_to', { event: 'pet-state-update', target: 'settings', payload: { config: { skin: 'x' } } }),
        t.emit('game-passthrough-changed', true),
      ]).then(() => done(true), (e) => done(String(e)));`);
    assert.equal(sent, true);
    // Global input goes to every page; the program keeps going.
    desk.xdotool('key', 'a', 'b', 'c');
    // (The patch is sent again until the pet page, which starts listening a
    // little after it loads, has it.)
    await waitFor(() => wd.execute('pet', `const c = window.__brimDesktop.config;
      if (c.skin === 'british_blue' && c.privacyMode === true) return true;
      window.__TAVORINE__.emit('apply-config', { skin: 'british_blue', privacyMode: true }); return false;`),
    { what: 'the pet page applied the patch', intervalMs: 500 });
    assert.ok(alive(prog.pid));
    assert.deepEqual(desk.windowIds(SETTINGS_TITLE), []);
  });

  test('the update item opens it for the first time: its page shows the state and the update sheet', async () => {
    // The start-up check has found 0.5.0 (the tray offers it).
    await waitFor(async () => (await wd.invoke('pet', 'get_cached_update', {})).value?.hasUpdate === true,
      { what: 'the start-up check', intervalMs: 500 });
    await clickTray(desk, '发现新版本 v0.5.0 · 立即更新…');
    const id = await shownAndFocused(desk);
    assertSettingsWindowLook(desk, id);
    await wd.waitForPage('settings');
    // The sheet the tray asked for while the page was loading is open.
    const m = await waitFor(async () => {
      const s = await wd.execute('settings', MIRROR);
      return s.sheet && s.skin && /英短蓝猫/.test(s.skin) && s;
    }, { what: 'the settings page with the state and the sheet' });
    assert.equal(m.href, 'tavorine://localhost/settings.html');
    assert.equal(m.sheet, 'v0.5.0');
    assert.equal(m.badge, '发现 v0.5.0 · 立即更新');
    assert.equal(m.privacy, true);
    assert.equal(await wd.execute('settings', "return document.getElementById('s-upd-notes').textContent"), '修复');
    // One update sheet asked for, one opened: nothing else came before the page.
    assert.equal(await wd.execute('settings', 'return document.querySelectorAll("#s-update-modal:not(.is-hidden)").length'), 1);
    await assertPainted(desk, id, 'settings-first-show-tray.png');
  });
});

describe('first shown by a second start', () => {
  let session, desk, prog, wd;

  before(async () => {
    session = await startSession({ pages: ['pet'] });
    ({ desk, prog, wd } = session);
  });

  after(() => session?.stop());

  test('the running instance makes and shows it with its page showing the current state', async () => {
    assert.deepEqual(desk.windowIds(SETTINGS_TITLE), []);
    // Changed while the settings page does not exist.
    // (Sent again until the pet page, which starts listening a little after it loads, has it.)
    await waitFor(() => wd.execute('pet', `const c = window.__brimDesktop.config;
      if (c.skin === 'british_blue' && c.showNumpad === true) return true;
      window.__TAVORINE__.emit('apply-config', { skin: 'british_blue', showNumpad: true }); return false;`),
    { what: 'the patch applied by the pet page', intervalMs: 500 });
    assert.deepEqual(await wd.invoke('pet', 'set_autostart_enabled', { enabled: true }),
      { ok: true, value: { enabled: true, supported: true, mode: 'xdg_autostart', detail: null } });

    const second = await startProgram(desk, { automation: false, home: prog.home });
    const end = await Promise.race([second.exited, timeLimit(PATIENCE).then(() => null)]);
    if (!end) await second.stop();
    assert.deepEqual(end, { code: 0, signal: null });

    const id = await shownAndFocused(desk);
    assertSettingsWindowLook(desk, id);
    await wd.waitForPage('settings');
    const m = await waitFor(async () => {
      const s = await wd.execute('settings', MIRROR);
      return s.skin && /英短蓝猫/.test(s.skin) && s.autostart && s;
    }, { what: 'the settings page with the state' });
    assert.equal(m.numpad, true);
    assert.equal(m.privacy, false);
    assert.equal(m.sheet, null);
    await assertPainted(desk, id, 'settings-first-show-activation.png');
    assert.equal(desk.windowIds(SETTINGS_TITLE).length, 1);
  });
});
