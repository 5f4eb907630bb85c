// Desktop services of the real program: one instance per user with activation
// of the running one, the tray item and its menu as a StatusNotifier host sees
// them over D-Bus (a test-only watcher, sni_watcher.py), autostart entries
// that the desktop can launch, and links handed to the desktop's handler.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  startDesktop, startProgram, startSession, waitFor, sleep, programPath, buildDir, alive, execProgram, PATIENCE, timeLimit, machineLock,
} from './harness.mjs';
import { startWatcher, probe, trayItem, clickTray } from './tray.mjs';
import { makeKey, sign, makeCa, json, manifest, startHttps, hookEnv } from './update_fixtures.mjs';

const PYTHON = '/usr/bin/python3';
const PET_TITLE = '塔沃';
const SETTINGS_TITLE = '塔沃 · 桌面控制台';
const ENTRY = (home) => path.join(home, 'config', 'autostart', 'tavorine.desktop');
// A folder name with what an Exec line must quote or escape.
const AWKWARD = `Tavo "rine" $HOME \`x\` 塔沃 100% app`;
const SOCKET = (home) => path.join(home, 'run', 'com.tavorine.desktop.single_instance.v1.sock');

function mapped(desk, title) {
  const id = desk.windowId(title);
  return id !== null && desk.geometry(id).mapped;
}

// Whether the program with process id `pid` shows its pet window: a program
// shows it once its setup step (the tray's build included) is through.
function showsPet(desk, pid) {
  return desk.windowIds(PET_TITLE).some((id) => {
    try {
      return Number(desk.xdotool('getwindowpid', String(id)).trim()) === pid && desk.geometry(id).mapped;
    } catch {
      return false;
    }
  });
}

// "label" lines, submenu entries indented, "---" for separators, "[off]" when disabled.
function renderMenu(node, indent = '') {
  let out = '';
  for (const c of node.children ?? []) {
    if (!c.visible) continue;
    if (c.type === 'separator') out += `${indent}---\n`;
    else out += `${indent}${c.label}${c.enabled ? '' : ' [off]'}${c.children ? ' >' : ''}\n`;
    if (c.children) out += renderMenu(c, indent + '  ');
  }
  return out;
}

const adminLine = process.getuid() === 0
  ? '  游戏兼容模式（管理员运行中） [off]\n'
  : '  以管理员身份重启（非反作弊高权游戏） [off]\n';
const expectedMenu = (autostart) => [
  '打开设置…', '---',
  '伙伴 >', '  液态黑猫', '  银斑折耳', '  英短蓝猫', '  极简黑蜘蛛', '  嫩绿圆蛙', '  佛系卡皮巴拉',
  '大小 >', '  小（75%）', '  中（100%）', '  大（125%）', '  特大（150%）',
  '---', '开始 / 暂停专注', '休息一下', '---',
  '更多选项 >', adminLine.trimEnd(), '  ---', '  重置番茄钟', '  ---',
  '  隐私模式 (Alt+Shift+P)', '  锁定点击穿透', '  安全游戏模式（自动穿透）',
  autostart ? '  ✓ 开机自启动' : '  开机自启动',
  '  左手鼠标', '  键盘音效', '  鼠标音效', '  切换打盹', '  ---', '  重置桌宠位置',
  '---', '退出塔沃',
].join('\n') + '\n';

// Records the events a page receives: window.__seen[event] = [payloads].
async function recordEvents(wd, label, events) {
  await wd.executeAsync(label, `
    const [events, done] = arguments;
    window.__seen = window.__seen || {};
    Promise.all(events.map((e) => { window.__seen[e] = []; return window.__TAVORINE__.listen(e, (m) => window.__seen[e].push(m.payload)); }))
      .then(() => done(true));`, [events]);
}
const seen = (wd, label, event) => wd.execute(label, 'return (window.__seen || {})[arguments[0]] || []', [event]);

// ---------------------------------------------------------------------------

describe('single instance', () => {
  let desk, prog;

  before(async () => {
    desk = await startDesktop();
    prog = await startProgram(desk, { automation: false });
    await waitFor(() => mapped(desk, PET_TITLE), { what: 'the pet window' });
    await waitFor(() => fs.existsSync(SOCKET(prog.home)), { what: 'the activation endpoint' });
  });

  after(async () => {
    await prog?.stop();
    await desk?.stop();
  });

  test('without a tray host the program starts and runs', async () => {
    assert.ok(alive(prog.pid));
    assert.doesNotMatch(prog.output(), /CRITICAL|\bError\b/);
  });

  test('without any session bus the program starts too', async () => {
    const other = await startProgram(desk, {
      automation: false, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/tavorine-e2e-bus' },
    });
    try {
      // Past the tray's build, which would end a failed start with 101.
      await waitFor(() => showsPet(desk, other.pid) || !alive(other.pid), { what: 'the second desktop instance to set up' });
      assert.ok(alive(other.pid));
    } finally {
      assert.deepEqual(await other.stop(), { code: 0, signal: null });
    }
  });

  test('a second start exits 0 at once and the first shows its settings window', async (t) => {
    assert.ok(!mapped(desk, SETTINGS_TITLE), 'the settings window starts hidden');
    const petWindows = desk.windowIds(PET_TITLE).length;
    // It notifies and ends without waiting for the running instance: with that
    // one stopped (it holds the lock and answers nothing), the second start
    // still ends; one that waited for the lock, as a relaunch does, would not.
    process.kill(prog.pid, 'SIGSTOP');
    let end;
    const t0 = Date.now();
    const second = await startProgram(desk, { automation: false, home: prog.home });
    try {
      end = await Promise.race([second.exited, timeLimit(PATIENCE).then(() => null)]);
    } finally {
      process.kill(prog.pid, 'SIGCONT');
    }
    t.diagnostic(`second start: ${Date.now() - t0} ms`);
    if (!end) await second.stop();
    assert.deepEqual(end, { code: 0, signal: null });
    assert.equal(second.output(), '');
    await waitFor(() => mapped(desk, SETTINGS_TITLE), { what: 'the settings window shown by the activation' });
    assert.ok(mapped(desk, PET_TITLE));
    assert.equal(desk.windowIds(PET_TITLE).length, petWindows, 'the second start made no window');
    assert.ok(alive(prog.pid));
    await sleep(1500); // let the page paint for the picture
    desk.screenshot('services-activation.png');
  });

  test('ten simultaneous starts leave exactly one instance', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-e2e-many-'));
    const progs = await Promise.all(Array.from({ length: 10 }, () => startProgram(desk, { automation: false, home })));
    try {
      const ended = [];
      for (const p of progs) p.exited.then((r) => ended.push(r));
      await waitFor(() => ended.length >= 9, { what: 'nine of the ten starts to end' });
      const running = progs.filter((p) => p.child.exitCode === null && p.child.signalCode === null);
      assert.equal(running.length, 1, `${running.length} instances run`);
      // The one left sets up and shows its pet.
      await waitFor(() => showsPet(desk, running[0].pid) || !alive(running[0].pid), { what: 'the instance left to set up' });
      assert.ok(alive(running[0].pid), 'the instance left runs');
      assert.equal(ended.length, 9);
      assert.deepEqual(ended, Array.from({ length: 9 }, () => ({ code: 0, signal: null })));
      // The one left is a working instance: a later start activates it.
      await waitFor(() => fs.existsSync(SOCKET(home)), { what: 'the activation endpoint' });
      const later = await startProgram(desk, { automation: false, home });
      assert.deepEqual(await later.exited, { code: 0, signal: null });
      assert.ok(alive(running[0].pid));
    } finally {
      for (const p of progs) await p.stop();
    }
  });
});

describe('single instance without XDG_RUNTIME_DIR', () => {
  // Another local user made every folder name the program once tried under
  // /tmp (as far as a test can be another user: the names are made with the
  // wrong mode, and owned by nobody when the test runs as root). The program
  // keeps its lock and socket in its own folder of the user's cache instead,
  // and a second start still finds the first, even when that folder's path is
  // too long for a socket address.
  const uid = process.getuid();
  const tmpNames = Array.from({ length: 16 }, (_, i) => `/tmp/tavorine-runtime-${uid}${i ? `-${i}` : ''}`);
  const made = [];
  const narrowed = [];
  let desk, lock;

  before(async () => {
    // The names are machine-wide: another run on this machine waits.
    lock = await machineLock('tmp-runtime-names');
    for (const dir of tmpNames) {
      let st = null;
      try { st = fs.lstatSync(dir); } catch { /* free */ }
      if (!st) {
        fs.mkdirSync(dir);
        fs.chmodSync(dir, 0o777);
        if (uid === 0) fs.chownSync(dir, 65534, 65534);
        made.push(dir);
      } else if (st.isDirectory() && st.uid === uid && (st.mode & 0o7777) === 0o700) {
        fs.chmodSync(dir, 0o755); // a private one of ours from an older program: taken too, for now
        narrowed.push(dir);
      }
    }
    desk = await startDesktop();
  });

  after(async () => {
    await desk?.stop();
    for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
    for (const dir of narrowed) fs.chmodSync(dir, 0o700);
    lock?.release();
  });

  const cases = [
    { name: 'XDG_CACHE_HOME', cache: (home) => path.join(home, 'cache'), env: () => ({}) },
    { name: 'no XDG_CACHE_HOME: ~/.cache', cache: (home) => path.join(home, '.cache'),
      env: (home) => ({ XDG_CACHE_HOME: undefined, HOME: home }) },
    { name: 'a cache home too deep for a socket address',
      cache: (home) => path.join(home, ...Array(3).fill('a-rather-long-folder-name-for-the-cache-home')),
      env: (home, cache) => ({ XDG_CACHE_HOME: cache }) },
  ];
  for (const c of cases) {
    test(`${c.name}: the program starts, and a second start activates it`, async () => {
      const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-e2e-noruntime-'));
      const cache = c.cache(home);
      const env = { XDG_RUNTIME_DIR: undefined, ...c.env(home, cache) };
      const runtime = path.join(cache, 'com.tavorine.desktop', 'runtime');
      const socket = path.join(runtime, 'com.tavorine.desktop.single_instance.v1.sock');
      if (c.name.includes('too deep')) assert.ok(Buffer.byteLength(socket) > 108, socket);
      const first = await startProgram(desk, { automation: false, home, env });
      try {
        let ended = null;
        first.exited.then((r) => { ended = r; });
        await waitFor(() => ended || fs.existsSync(socket), { what: 'the activation endpoint in the cache home', timeoutMs: 30000 });
        assert.equal(ended, null, `the program ended\n${first.output()}`);
        assert.equal(fs.statSync(runtime).mode & 0o7777, 0o700);
        await waitFor(() => mapped(desk, PET_TITLE), { what: 'the pet window' });
        assert.ok(!mapped(desk, SETTINGS_TITLE), 'the settings window starts hidden');
        const second = await startProgram(desk, { automation: false, home, env });
        const end = await Promise.race([second.exited, timeLimit(10000).then(() => null)]);
        if (!end) await second.stop();
        assert.deepEqual(end, { code: 0, signal: null }, second.output());
        await waitFor(() => mapped(desk, SETTINGS_TITLE), { what: 'the settings window shown by the activation' });
        assert.ok(alive(first.pid));
      } finally {
        await first.stop();
      }
      for (const dir of tmpNames) assert.ok(!fs.existsSync(path.join(dir, 'com.tavorine.desktop.single_instance.v1.sock')));
    });
  }
});

describe('tray', () => {
  let session, desk, watcher, prog, wd;

  before(async () => {
    session = await startSession({ withDesktop: startWatcher, pages: ['pet', 'settings'] });
    ({ desk, extra: watcher, prog, wd } = session);
  });

  after(() => session?.stop());

  test('the item is registered with its icon, tooltip and menu', async () => {
    const item = await trayItem(desk);
    assert.equal(item.props.Title, '塔沃 Tavorine');
    assert.equal(item.props.Status, 'Active');
    const icon = path.join(item.props.IconThemePath, `${item.props.IconName}.png`);
    const png = fs.readFileSync(icon);
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [64, 64, 8, 6]);
    assert.equal(renderMenu(item.menu), expectedMenu(false));
    assert.match(watcher.output(), /^item :\d+\.\d+\/org\/ayatana\/NotificationItem\/tavorine_tray$/m);
  });

  test('update_tray_title sets and removes the text beside the icon', async () => {
    assert.deepEqual(await wd.invoke('pet', 'update_tray_title', { title: '24:59' }), { ok: true, value: null });
    await waitFor(async () => (await trayItem(desk)).props.XAyatanaLabel === '24:59', { what: 'the label' });
    assert.deepEqual(await wd.invoke('pet', 'update_tray_title', { title: '' }), { ok: true, value: null });
    await waitFor(async () => (await trayItem(desk)).props.XAyatanaLabel === '', { what: 'no label' });
    assert.equal((await trayItem(desk)).props.Title, '塔沃 Tavorine');
  });

  test('skin, size and toggle items reach the pages as events', async () => {
    await recordEvents(wd, 'settings', ['apply-config', 'pet-action']);
    await clickTray(desk, '英短蓝猫');
    await clickTray(desk, '大（125%）');
    await clickTray(desk, '切换打盹');
    await waitFor(async () => (await seen(wd, 'settings', 'apply-config')).length === 2, { what: 'two apply-config events' });
    assert.deepEqual(await seen(wd, 'settings', 'apply-config'), [{ skin: 'british_blue' }, { petScale: 1.25 }]);
    await waitFor(async () => (await seen(wd, 'settings', 'pet-action')).some((p) => p.action === 'toggle_sleep'),
      { what: 'the toggle_sleep action' });
  });

  test('"打开设置…" shows the settings window', async () => {
    await clickTray(desk, '打开设置…');
    await waitFor(() => mapped(desk, SETTINGS_TITLE), { what: 'the settings window' });
    await sleep(1500); // let the page paint for the picture
    desk.screenshot('services-tray-open-settings.png');
  });

  test('the autostart item switches autostart and its label follows', async () => {
    await recordEvents(wd, 'settings', ['autostart-changed']);
    await clickTray(desk, '开机自启动');
    await waitFor(() => fs.existsSync(ENTRY(prog.home)), { what: 'the autostart entry' });
    await waitFor(async () => renderMenu((await trayItem(desk)).menu) === expectedMenu(true), { what: 'the ✓ label' });
    await waitFor(async () => (await seen(wd, 'settings', 'autostart-changed')).length === 1, { what: 'the event' });
    assert.deepEqual((await seen(wd, 'settings', 'autostart-changed'))[0],
      { enabled: true, supported: true, mode: 'xdg_autostart', detail: null });
    await clickTray(desk, '✓ 开机自启动');
    await waitFor(() => !fs.existsSync(ENTRY(prog.home)), { what: 'the entry removed' });
    await waitFor(async () => renderMenu((await trayItem(desk)).menu) === expectedMenu(false), { what: 'the plain label' });
  });

  test('"退出塔沃" ends the program with exit code 0', async () => {
    await clickTray(desk, '退出塔沃');
    const end = await Promise.race([prog.exited, timeLimit(PATIENCE).then(() => null)]);
    assert.deepEqual(end, { code: 0, signal: null });
    await waitFor(() => !probe(desk).items.some((i) => i.props.Id === 'tavorine-tray'),
      { what: 'the item to leave the bus' });
  });
});

describe('autostart and links', () => {
  let session, prog, wd, home, recorded;

  before(async () => {
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-e2e-svc-'));
    // A stand-in web browser: the desktop's default handler for http(s)
    // writes each argument it gets on a line of its own.
    recorded = path.join(home, 'browser-args.txt');
    const bin = path.join(home, 'fake-browser.sh');
    fs.writeFileSync(bin, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${recorded}'; done\n`, { mode: 0o755 });
    fs.mkdirSync(path.join(home, 'data', 'applications'), { recursive: true });
    fs.mkdirSync(path.join(home, 'config'), { recursive: true });
    fs.writeFileSync(path.join(home, 'data', 'applications', 'tav-fake-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${bin} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
    fs.writeFileSync(path.join(home, 'config', 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=tav-fake-browser.desktop\nx-scheme-handler/https=tav-fake-browser.desktop\n');
    session = await startSession({ program: { home }, pages: ['pet', 'settings'] });
    ({ prog, wd } = session);
  });

  after(() => session?.stop());

  test('set_autostart_enabled writes and removes the entry and tells both pages', async () => {
    const OFF = { enabled: false, supported: true, mode: 'xdg_autostart', detail: null };
    const ON = { ...OFF, enabled: true };
    assert.deepEqual(await wd.invoke('settings', 'get_autostart_status', {}), { ok: true, value: OFF });
    await recordEvents(wd, 'pet', ['autostart-changed']);
    await recordEvents(wd, 'settings', ['autostart-changed']);

    assert.deepEqual(await wd.invoke('settings', 'set_autostart_enabled', { enabled: true }), { ok: true, value: ON });
    const text = fs.readFileSync(ENTRY(home), 'utf8');
    assert.match(text, /^\[Desktop Entry\]\n/);
    assert.ok(text.includes(`\nExec="${fs.realpathSync(programPath)}" --autostart\n`), text);
    assert.deepEqual(await wd.invoke('settings', 'get_autostart_status', {}), { ok: true, value: ON });

    assert.deepEqual(await wd.invoke('settings', 'set_autostart_enabled', { enabled: false }), { ok: true, value: OFF });
    assert.ok(!fs.existsSync(ENTRY(home)));
    for (const label of ['pet', 'settings']) {
      await waitFor(async () => (await seen(wd, label, 'autostart-changed')).length === 2, { what: `events in ${label}` });
      assert.deepEqual(await seen(wd, label, 'autostart-changed'), [ON, OFF]);
    }
    // A directory in the entry's place cannot be replaced: the error text, no event.
    fs.mkdirSync(ENTRY(home));
    try {
      assert.deepEqual(await wd.invoke('settings', 'set_autostart_enabled', { enabled: true }),
        { ok: false, error: '写入开机自启失败（错误码 21）', type: 'string' });
      assert.deepEqual(await wd.invoke('settings', 'get_autostart_status', {}), { ok: true, value: OFF });
    } finally {
      fs.rmSync(ENTRY(home), { recursive: true });
    }
    assert.equal((await seen(wd, 'settings', 'autostart-changed')).length, 2);
    assert.deepEqual(fs.readdirSync(path.dirname(ENTRY(home))), [], 'no temporary file left behind');
    assert.deepEqual(await wd.invoke('settings', 'set_autostart_enabled', { enabled: 1 }).then((r) => r.ok), false);
  });

  test('links go to the default handler as one argument; other schemes are refused', async () => {
    const url = 'https://example.com/a?q=$(touch${IFS}/tmp/tav-pwned)&b=`id`;echo;x';
    fs.rmSync('/tmp/tav-pwned', { force: true });
    assert.deepEqual(await wd.invoke('settings', 'open_external_url', { url: `  ${url}\n` }), { ok: true, value: null });
    await waitFor(() => fs.existsSync(recorded) && fs.readFileSync(recorded, 'utf8').endsWith('\n'), { what: 'the handler to run' });
    assert.equal(fs.readFileSync(recorded, 'utf8'), `${url}\n`);
    assert.ok(!fs.existsSync('/tmp/tav-pwned'));
    fs.rmSync(recorded);
    for (const bad of ['file:///etc/passwd', 'HTTPS://example.com', 'ms-windows-store://pdp', 'http://', 'https://a b']) {
      assert.deepEqual(await wd.invoke('settings', 'open_external_url', { url: bad }),
        { ok: false, error: '仅支持打开 http/https 链接', type: 'string' }, bad);
    }
    // A link opened after them is the first thing the handler gets.
    const after = 'https://example.com/after';
    assert.deepEqual(await wd.invoke('settings', 'open_external_url', { url: after }), { ok: true, value: null });
    await waitFor(() => fs.existsSync(recorded) && fs.readFileSync(recorded, 'utf8').endsWith('\n'), { what: 'the later link' });
    assert.equal(fs.readFileSync(recorded, 'utf8'), `${after}\n`, 'nothing refused reached the handler');
  });

  test('get_input_privilege_status and relaunch_as_admin on this desktop', async () => {
    const root = process.getuid() === 0;
    assert.deepEqual(await wd.invoke('settings', 'get_input_privilege_status', {}), {
      ok: true,
      value: { platform: 'linux', isElevated: root, detectedElevatedWindow: false, canRelaunchAsAdmin: false },
    });
    assert.deepEqual(await wd.invoke('settings', 'relaunch_as_admin', {}),
      { ok: false, error: 'Linux 版不支持以管理员身份重启，当前继续以普通模式运行', type: 'string' });
    assert.ok(alive(prog.pid), 'the program runs on');
  });
});

describe('autostart entry for an awkward path', () => {
  let desk, watcher, home, child, exited;

  before(async () => {
    desk = await startDesktop();
    watcher = await startWatcher(desk);
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-e2e-path-'));
    const dir = path.join(home, AWKWARD);
    fs.mkdirSync(dir);
    const exe = path.join(dir, 'tavorine');
    fs.copyFileSync(programPath, exe);
    fs.chmodSync(exe, 0o755);
    const dirs = {};
    for (const [k, d] of [['XDG_DATA_HOME', 'data'], ['XDG_CACHE_HOME', 'cache'], ['XDG_CONFIG_HOME', 'config'], ['XDG_RUNTIME_DIR', 'run']]) {
      dirs[k] = path.join(home, d);
      fs.mkdirSync(dirs[k], { recursive: true, mode: 0o700 });
    }
    desk.env2 = { ...desk.env, ...dirs };
    child = spawn(exe, [], { env: desk.env2, stdio: 'ignore', detached: true });
    exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
    await trayItem(desk);
  });

  after(async () => {
    if (child && child.exitCode === null && child.signalCode === null) {
      process.kill(child.pid, 'SIGTERM');
      await Promise.race([exited, timeLimit(8000)]);
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    }
    await watcher?.stop();
    await desk?.stop();
    fs.rmSync(path.join(home, AWKWARD), { recursive: true, force: true });
  });

  test('the desktop launches the entry with the right program', async () => {
    await clickTray(desk, '开机自启动');
    await waitFor(() => fs.existsSync(ENTRY(home)), { what: 'the autostart entry' });
    assert.ok(!mapped(desk, SETTINGS_TITLE));
    // Launch the entry as a session would (GLib's desktop-entry reader and
    // launcher); the launched copy finds the running one and activates it.
    // (GLib looks the program up before it expands "%%", so the program with
    // a "%" in its path is started through env; GLib expands "%%" to "%"
    // before it splits the line.)
    const argvFile = path.join(home, 'argv.json');
    execFileSync(PYTHON, ['-c', `
import json, sys
from gi.repository import Gio, GLib
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
ok, argv = GLib.shell_parse_argv(info.get_commandline().replace('%%', '%'))
json.dump(argv, open(sys.argv[2], 'w'))
info.launch([], None)
`, ENTRY(home), argvFile], { env: desk.env2 });
    const argv = JSON.parse(fs.readFileSync(argvFile, 'utf8'));
    assert.deepEqual(argv, ['env', path.join(home, AWKWARD, 'tavorine'), '--autostart']);
    await waitFor(() => mapped(desk, SETTINGS_TITLE), { what: 'the settings window shown by the launched entry' });
    assert.equal(child.exitCode, null, 'the first instance runs on');
  });
});

describe('autostart for a program no entry can name', () => {
  // The program installed under such a folder, started through a link (the
  // system names the program by its real path).
  const folders = [
    { name: 'not UTF-8', folder: Buffer.concat([Buffer.from('Tavo '), Buffer.from([0xff, 0xfe]), Buffer.from(' app')]), code: 84 },
    { name: 'with a backslash', folder: Buffer.from('Tavo \\sapp'), code: 22 },
  ];
  for (const f of folders) {
    test(`a path ${f.name} is refused with the write's error text and autostart stays off`, async () => {
      const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-e2e-name-'));
      const dir = Buffer.concat([Buffer.from(`${home}/`), f.folder]);
      fs.mkdirSync(dir);
      const exe = Buffer.concat([dir, Buffer.from('/tavorine')]);
      fs.copyFileSync(programPath, exe);
      fs.chmodSync(exe, 0o755);
      const link = path.join(home, 'tavorine-link');
      fs.symlinkSync(exe, link);
      const session = await startSession({ program: { home, program: link }, pages: ['settings'] });
      try {
        const { wd } = session;
        await recordEvents(wd, 'settings', ['autostart-changed']);
        assert.deepEqual(await wd.invoke('settings', 'set_autostart_enabled', { enabled: true }),
          { ok: false, error: `写入开机自启失败（错误码 ${f.code}）`, type: 'string' });
        assert.deepEqual(await wd.invoke('settings', 'get_autostart_status', {}),
          { ok: true, value: { enabled: false, supported: true, mode: 'xdg_autostart', detail: null } });
        assert.ok(!fs.existsSync(ENTRY(home)));
        assert.deepEqual(await seen(wd, 'settings', 'autostart-changed'), []);
      } finally {
        await session.stop();
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

describe('autostart after the program file is replaced', () => {
  let session, wd, home, exe;

  before(async () => {
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-e2e-upgrade-'));
    exe = path.join(home, 'usr', 'bin', 'tavorine');
    fs.mkdirSync(path.dirname(exe), { recursive: true });
    fs.copyFileSync(programPath, exe);
    fs.chmodSync(exe, 0o755);
    session = await startSession({ program: { home, program: exe }, pages: ['settings'] });
    ({ wd } = session);
  });

  after(async () => {
    await session?.stop();
    fs.rmSync(path.join(home, 'usr'), { recursive: true, force: true });
  });

  test('the entry names the installed program, and an entry whose program is gone is off', async () => {
    const OFF = { enabled: false, supported: true, mode: 'xdg_autostart', detail: null };
    const ON = { ...OFF, enabled: true };
    // A package upgrade: the next version is unpacked beside the program and
    // renamed over it while the program runs.
    fs.copyFileSync(programPath, `${exe}.dpkg-new`);
    fs.chmodSync(`${exe}.dpkg-new`, 0o755);
    fs.renameSync(`${exe}.dpkg-new`, exe);

    assert.deepEqual(await wd.invoke('settings', 'set_autostart_enabled', { enabled: true }), { ok: true, value: ON });
    const text = fs.readFileSync(ENTRY(home), 'utf8');
    assert.ok(!text.includes('(deleted)'), text);
    assert.equal(execProgram(text), exe);
    assert.deepEqual(await wd.invoke('settings', 'get_autostart_status', {}), { ok: true, value: ON });

    // Uninstalled: the entry would start nothing, so autostart reads as off.
    fs.rmSync(exe);
    assert.deepEqual(await wd.invoke('settings', 'get_autostart_status', {}), { ok: true, value: OFF });
    // Switching on now has no program to name.
    assert.deepEqual(await wd.invoke('settings', 'set_autostart_enabled', { enabled: true }),
      { ok: false, error: '无法获取当前程序路径：No such file or directory (os error 2)', type: 'string' });
  });
});

describe('tray menu rebuilt', () => {
  // Every switch of autostart and every successful update check builds the
  // tray menu anew (the test-hooks build, checking a loopback HTTPS server
  // that offers v0.5.0); the menu it replaces goes without a complaint.
  let tmp, server, session, desk, prog, wd;
  const menuText = async () => renderMenu((await trayItem(desk)).menu);
  // Waits until the menu read from the bus passes `ok`; a timeout shows the
  // menu last read and what the program said.
  const menuWhere = async (ok, what) => {
    let last = '(none read)';
    try {
      await waitFor(async () => ok(last = await menuText()), { what });
    } catch (e) {
      throw new Error(`${e.message}\nthe menu last read:\n${last}\nthe program said:\n${prog.output().slice(-3000)}`);
    }
  };

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-e2e-menu-'));
    const tls = makeCa(tmp, 'menu');
    const key = makeKey(tmp, 'release');
    const pkg = path.join(tmp, 'tavorine.sh');
    fs.writeFileSync(pkg, '#!/bin/sh\n');
    const sig = sign(key.key, pkg, { trusted: 'timestamp:1\tfile:tavorine.sh\tversion:0.5.0' });
    server = await startHttps(tls);
    server.setRoutes({ '/updates/latest.json': json(manifest(`${server.base}/tavorine.sh`, sig)) });
    const env = hookEnv({}, {
      endpoints: [`${server.base}/updates/latest.json`], pubkey: key.pub, ca: tls.ca,
      prefix: fs.mkdtempSync(path.join(tmp, 'prefix-')), tmpdir: fs.mkdtempSync(path.join(tmp, 'tmpdir-')),
    });
    session = await startSession({
      withDesktop: startWatcher, pages: ['pet', 'settings'],
      program: { program: path.join(buildDir, 'tavorine_testhooks'), env },
    });
    ({ desk, prog, wd } = session);
    await trayItem(desk);
  });

  after(async () => {
    await session?.stop();
    server?.close();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('switching autostart and finding an update rebuild the menu with no GTK criticals or warnings', async () => {
    const from = prog.output().length;
    const on = await wd.invoke('settings', 'set_autostart_enabled', { enabled: true });
    assert.equal(on.ok && on.value.enabled, true, JSON.stringify(on));
    await menuWhere((m) => m.includes('  ✓ 开机自启动\n'), 'the ✓ label');
    await clickTray(desk, '✓ 开机自启动');
    await waitFor(() => !fs.existsSync(ENTRY(prog.home)), { what: 'the entry removed' });
    await menuWhere((m) => m.includes('\n  开机自启动\n'), 'the plain label');
    const check = await wd.invoke('settings', 'check_app_update', {});
    assert.equal(check.ok, true, JSON.stringify(check));
    assert.equal(check.value.latestVersion, '0.5.0');
    await menuWhere((m) => m.startsWith('发现新版本 v0.5.0 · 立即更新…\n---\n打开设置…\n'),
      'the update line at the top of the menu');
    // Each menu was installed on the main thread before the tray host could
    // read it, so whatever its replacement printed is in the output by now.
    const said = prog.output().slice(from);
    assert.doesNotMatch(said, /Gtk-(CRITICAL|WARNING)/, said);
  });
});
