// The program as a user's desktop sees it: both windows from the built-in
// configuration, the pages served from inside the program, commands and
// events through the page bridge, the shell's own commands under their grant,
// shared storage that survives a restart, and the exit codes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  startDesktop, startProgram, connectWebDriver, waitFor, sleep, readPng, repoRoot, PATIENCE, timeLimit, webProcessPid,
} from './harness.mjs';

const PET_TITLE = '塔沃';
const SETTINGS_TITLE = '塔沃 · 桌面控制台';
const BACKDROP = [0xcc, 0x22, 0x22];

// A 53-bit digest of a text's UTF-16 code units (two mixed 32-bit lanes). It
// runs in the page too, from its source.
function textDigest(text) {
  let h1 = 0xdeadbeef; let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

describe('foundation', () => {
  let desk, prog, wd, home;

  before(async () => {
    desk = await startDesktop({ background: '#3366cc' });
    prog = await startProgram(desk);
    home = prog.home;
    wd = await connectWebDriver(prog);
    await wd.waitForPage('pet');
  });

  after(async () => {
    await wd?.close();
    await prog?.stop();
    await desk?.stop();
  });

  test('the pet window: 420×330, undecorated, above, out of the taskbar, never focused', async () => {
    const id = await waitFor(() => desk.windowId(PET_TITLE), { what: 'the pet window' });
    const g = await waitFor(() => { const g = desk.geometry(id); return g.mapped && g; }, { what: 'pet mapped' });
    assert.equal(g.width, 420);
    assert.equal(g.height, 330);
    assert.equal(g.depth, 32, 'an RGBA visual');
    const state = desk.xprop(id, '_NET_WM_STATE');
    assert.match(state, /_NET_WM_STATE_ABOVE/);
    assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(state, /_NET_WM_STATE_SKIP_PAGER/);
    assert.match(desk.xprop(id, '_NET_FRAME_EXTENTS'), /= 0, 0, 0, 0/, 'no frame around the pet');
    assert.match(desk.xprop(id, 'WM_HINTS'), /accepts input or input focus: False/);
    assert.notEqual(desk.activeWindow(), id, 'the pet did not take the focus');
    assert.equal(await wd.execute('pet', 'return location.href'), 'tavorine://localhost/desktop.html');
  });

  test('the pet window is transparent: a window behind it shows through', async () => {
    const id = desk.windowId(PET_TITLE);
    const g = desk.geometry(id);
    // A red window under the pet, covering it with a margin.
    const xterm = spawn('xterm', ['-bg', '#cc2222', '-fg', '#cc2222', '-geometry', `80x40+${Math.max(0, g.x - 40)}+${Math.max(0, g.y - 40)}`,
      '-title', 'e2e-backdrop', '-e', 'sleep 60'], { env: desk.env, stdio: 'ignore' });
    try {
      const bid = await waitFor(() => desk.windowId('e2e-backdrop'), { what: 'the backdrop window' });
      await waitFor(() => desk.geometry(bid).mapped, { what: 'backdrop mapped' });
      // The pet stays above the newly focused backdrop, once the backdrop is
      // drawn and the desktop composed again: the screen is read until then.
      const near = (p, q) => p.every((v, i) => Math.abs(v - q[i]) < 24);
      const corners = [[4, 4], [g.width - 5, 4], [4, g.height - 5], [g.width - 5, g.height - 5]];
      const look = () => {
        const png = readPng(desk.screenshot('foundation-transparency.png'));
        let drawn = 0;
        for (let y = g.y; y < g.y + g.height; y += 3) {
          for (let x = g.x; x < g.x + g.width; x += 3) if (!near(png.pixel(x, y), BACKDROP)) drawn++;
        }
        return { corners: corners.map(([dx, dy]) => png.pixel(g.x + dx, g.y + dy)), drawn };
      };
      let seen;
      await waitFor(() => {
        seen = look();
        return seen.corners.every((p) => near(p, BACKDROP)) && seen.drawn > 300;
      }, { what: 'the backdrop through the pet window\'s corners and the pet over it' }).catch(() => {});
      // Corners of the pet window are empty page: the red backdrop shows there.
      corners.forEach(([dx, dy], i) => {
        assert.ok(near(seen.corners[i], BACKDROP), `pixel ${dx},${dy} of the pet window is ${seen.corners[i]}, not the backdrop`);
      });
      // ... and the pet itself is drawn over it.
      assert.ok(seen.drawn > 300, `only ${seen.drawn} sampled pixels of the pet window differ from the backdrop`);
      assert.match(desk.xprop(id, '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/);
    } finally {
      xterm.kill();
    }
  });

  test('the settings window is made when first shown, titled and sized from the configuration', async () => {
    // Until then neither the window nor its page exists.
    assert.deepEqual(desk.windowIds(SETTINGS_TITLE), []);
    assert.equal((await wd.handles()).length, 1, 'only the pet page runs');
    assert.deepEqual(await wd.invoke('pet', 'open_settings_window', {}), { ok: true, value: null });
    const id = await waitFor(() => desk.windowId(SETTINGS_TITLE), { what: 'the settings window' });
    await waitFor(() => desk.geometry(id).mapped, { what: 'settings shown' });
    await wd.waitForPage('settings');
    assert.equal(await wd.execute('settings', 'return location.href'), 'tavorine://localhost/settings.html');
    // Hidden again, it stays: titled and sized as configured.
    assert.deepEqual(await wd.invoke('settings', 'plugin:window|hide', {}), { ok: true, value: null });
    await waitFor(() => !desk.geometry(id).mapped, { what: 'settings hidden' });
    const g = desk.geometry(id);
    assert.equal(g.width, 368);
    assert.equal(g.height, 540);
    assert.match(desk.xprop(id, '_NET_WM_NAME'), /"塔沃 · 桌面控制台"/);
    assert.deepEqual(desk.windowIds(SETTINGS_TITLE), [id]);
  });

  test('closing the settings window hides it, and it shows again with the same page', async () => {
    const id = desk.windowId(SETTINGS_TITLE);
    await wd.execute('settings', 'window.__e2eMarker = 41; return true');
    const open = await wd.invoke('pet', 'open_settings_window', {});
    assert.deepEqual(open, { ok: true, value: null });
    await waitFor(() => desk.geometry(id).mapped, { what: 'settings shown' });
    await waitFor(() => desk.activeWindow() === id, { what: 'settings focused' });
    // Its page is painted: the window's middle is not the bare window background.
    const g = desk.geometry(id);
    let colours = new Set();
    await waitFor(() => {
      const png = readPng(desk.screenshot('foundation-settings.png'));
      colours = new Set();
      for (let y = g.y; y < g.y + g.height; y += 4) {
        for (let x = g.x; x < g.x + g.width; x += 4) colours.add(png.pixel(x, y).join(','));
      }
      return colours.size > 20;
    }, { what: 'the settings page painted' }).catch(() => {});
    assert.ok(colours.size > 20, `the settings window shows only ${colours.size} colours`);
    desk.xdotool('key', 'alt+F4');
    await waitFor(() => !desk.geometry(id).mapped, { what: 'settings hidden after close' });
    assert.equal(desk.windowId(SETTINGS_TITLE), id, 'the same window still exists');
    await wd.invoke('pet', 'open_settings_window', {});
    await waitFor(() => desk.geometry(id).mapped, { what: 'settings shown again' });
    assert.equal(await wd.execute('settings', 'return window.__e2eMarker'), 41, 'the page was not loaded anew');
    desk.xdotool('key', 'alt+F4');
    await waitFor(() => !desk.geometry(id).mapped, { what: 'settings hidden again' });
  });

  test('the pages and their files are served from inside the program', async () => {
    const files = ['desktop.html', 'settings.html', 'index.html', 'src/desktop.js', 'src/app.js',
      'src/engine/gazeMath.js', 'src/styles/main.css', 'src/styles/landing.css', 'src/assets/favicon.svg']
      .filter((f) => fs.existsSync(path.join(repoRoot, 'frontend-dist', f)));
    // Each body comes back as its length and a digest of its text (the same
    // function on both sides), not as a megabyte of text through the driver.
    const got = await wd.executeAsync('settings', `const [files, done] = arguments;
      ${textDigest.toString()}
      Promise.all(files.map((f) => fetch('/' + f).then(
        async (r) => { const t = await r.text(); return [r.status, r.headers.get('content-type'), t.length, textDigest(t)]; },
        (e) => [0, null, String(e)]))).then(done);`, [[...files, 'vendor/three.min.js', 'settings', 'no/such/file.js', '']]);
    const same = (text) => [text.length, textDigest(text)];
    const distText = (f) => fs.readFileSync(path.join(repoRoot, 'frontend-dist', f), 'utf8');
    const types = { html: 'text/html; charset=utf-8', js: 'text/javascript', css: 'text/css', svg: 'image/svg+xml' };
    files.forEach((f, i) => {
      const [status, type, ...body] = got[i];
      assert.equal(status, 200, f);
      assert.equal(type, types[f.split('.').pop()], f);
      assert.deepEqual(body, same(distText(f)), f);
    });
    const [, threeType, ...three] = got[files.length];
    assert.equal(threeType, 'text/javascript');
    assert.deepEqual(three, same(fs.readFileSync(path.join(repoRoot, 'node_modules/three/build/three.min.js'), 'utf8')));
    // "/settings" is settings.html; an unknown path falls back to the showcase page when it exists.
    assert.deepEqual(got[files.length + 1].slice(2), same(distText('settings.html')));
    const index = path.join(repoRoot, 'frontend-dist/index.html');
    if (fs.existsSync(index)) {
      assert.deepEqual(got[files.length + 2].slice(2), same(distText('index.html')));
      // tavorine://localhost/ is the showcase page.
      assert.deepEqual(got[files.length + 3], [200, types.html, ...same(distText('index.html'))]);
    } else {
      assert.equal(got[files.length + 2][0], 0, 'no showcase page: not found');
    }
    // Nothing outside our own scheme is loaded into the views.
    const href = await wd.executeAsync('pet', `const [done] = arguments;
      location.href = 'https://example.invalid/'; setTimeout(() => done(location.href), 800);`);
    assert.equal(href, 'tavorine://localhost/desktop.html');
    const opened = await wd.execute('pet', `return window.open('https://example.invalid/') === null`);
    assert.equal(opened, true);
  });

  test('a page invokes commands and gets replies or the shell\'s error texts', async () => {
    assert.deepEqual(await wd.invoke('settings', 'check_input_permission', {}), { ok: true, value: true });
    assert.deepEqual(await wd.invoke('pet', 'get_game_passthrough_state', {}), { ok: true, value: false });
    const bad = await wd.invoke('pet', 'set_privacy_mode', { enabled: 1 });
    assert.equal(bad.ok, false);
    assert.equal(bad.type, 'string');
    assert.match(bad.error, /`enabled`.*`set_privacy_mode`.*invalid type: integer `1`, expected a boolean/);
    const missing = await wd.invoke('settings', 'no_such_command', {});
    assert.deepEqual(missing, { ok: false, error: 'command no_such_command not found', type: 'string' });
  });

  test('an event emitted by one page reaches the other page and the sender', async () => {
    const listen = `const [done] = arguments; window.__got = [];
      window.__TAVORINE__.listen('e2e-ping', (e) => window.__got.push(e)).then(() => done(true), (e) => done(String(e)));`;
    assert.equal(await wd.executeAsync('settings', listen), true);
    assert.equal(await wd.executeAsync('pet', listen), true);
    const payload = { n: 7, text: '</script>"\'\u2028<b>', list: [1, null, true] };
    const sent = await wd.executeAsync('pet', `const [p, done] = arguments;
      window.__TAVORINE__.emit('e2e-ping', p).then(() => done(true), (e) => done(String(e)));`, [payload]);
    assert.equal(sent, true);
    for (const label of ['settings', 'pet']) {
      const got = await waitFor(async () => {
        const g = await wd.execute(label, 'return window.__got');
        return g.length ? g : null;
      }, { what: `the event in ${label}` });
      assert.deepEqual(got, [{ event: 'e2e-ping', payload }], label);
    }
    // After unlisten nothing more arrives: an event emitted after it reaches
    // the page alone (events arrive in the order they were emitted).
    await wd.executeAsync('settings', `const [done] = arguments; window.__mark = [];
      window.__TAVORINE__.listen('e2e-mark', (e) => window.__mark.push(e)).then(() =>
        window.__TAVORINE__.listen('e2e-late', (e) => window.__got.push(e))).then((off) => { off(); done(true); });`);
    await wd.executeAsync('pet', `const [done] = arguments;
      window.__TAVORINE__.emit('e2e-late', 1).then(() => window.__TAVORINE__.emit('e2e-mark', 2)).then(() => done(true));`);
    await waitFor(async () => (await wd.execute('settings', 'return window.__mark')).length, { what: 'the later event in settings' });
    assert.equal((await wd.execute('settings', 'return window.__got')).length, 1);
  });

  test('the shell\'s own commands: listen and start_dragging allowed, close refused', async () => {
    for (const label of ['pet', 'settings']) {
      assert.deepEqual(await wd.invoke(label, 'plugin:event|listen', { event: 'e2e-any' }), { ok: true, value: null });
      const close = await wd.invoke(label, 'plugin:window|close', {});
      assert.equal(close.ok, false);
      assert.match(close.error, /not allowed/);
    }
    const pet = desk.windowId(PET_TITLE);
    const before = desk.geometry(pet);
    // A drag of the pet's own window: the window manager moves it with the pointer.
    desk.xdotool('mousemove', String(before.x + 200), String(before.y + 160));
    desk.xdotool('mousedown', '1');
    const drag = await wd.invoke('pet', 'plugin:window|start_dragging', {});
    assert.deepEqual(drag, { ok: true, value: null });
    // The pointer goes on up and to the left until the window follows (once
    // the window manager has taken the drag over).
    const after = await waitFor(() => {
      desk.xdotool('mousemove_relative', '--', '-6', '-5');
      const g = desk.geometry(pet);
      return g.x < before.x && g.y < before.y && g;
    }, { what: 'the pet window to move' }).finally(() => desk.xdotool('mouseup', '1'));
    assert.ok(after.x < before.x && after.y < before.y, `moved from ${before.x},${before.y} to ${after.x},${after.y}`);
  });

  test('both pages share localStorage, it survives a restart, and quitting exits with 0', async () => {
    const value = `v-${Date.now()}`;
    await wd.execute('pet', 'localStorage.setItem("e2e_shared", arguments[0]); return true', [value]);
    assert.equal(await wd.execute('settings', 'return localStorage.getItem("e2e_shared")'), value);
    await wd.close();
    wd = null;
    const end = await prog.stop();
    assert.deepEqual(end, { code: 0, signal: null });

    prog = await startProgram(desk, { home });
    wd = await connectWebDriver(prog);
    await wd.openSettingsPage();
    assert.equal(await wd.execute('settings', 'return localStorage.getItem("e2e_shared")'), value);
  });

  test('a page-requested exit ends the program with that code', async () => {
    // The answer may not outlive the program: ask, and let the script return at once.
    await wd.execute('settings', `setTimeout(() => window.__TAVORINE__.process.exit(3), 50); return true`);
    const end = await Promise.race([prog.exited, timeLimit(PATIENCE).then(() => 'still running')]);
    assert.deepEqual(end, { code: 3, signal: null });
  });

  test('a page-requested relaunch ends this instance with 0 and starts a new one', async () => {
    await wd?.close();
    await prog.stop();
    prog = await startProgram(desk, { home });
    wd = await connectWebDriver(prog);
    await wd.waitForPage('pet');
    const oldPid = prog.pid;
    await wd.execute('pet', `setTimeout(() => window.__TAVORINE__.process.relaunch(), 50); return true`);
    const end = await Promise.race([prog.exited, timeLimit(PATIENCE).then(() => 'still running')]);
    assert.deepEqual(end, { code: 0, signal: null });
    await wd.close();
    wd = null;
    // The successor (in the same process group, so the harness can clean it up) shows its pet.
    const newPid = await waitFor(() => {
      for (const id of desk.windowIds(PET_TITLE)) {
        let pid = 0;
        try { pid = Number(desk.xdotool('getwindowpid', String(id)).trim()); } catch { /* gone */ }
        if (pid && pid !== oldPid && desk.geometry(id).mapped) return pid;
      }
      return null;
    }, { what: 'the relaunched pet window' });
    process.kill(newPid, 'SIGTERM');
    await waitFor(() => { try { process.kill(newPid, 0); return false; } catch { return true; } },
      { what: 'the relaunched instance to quit' });
  });

  test('a page process that dies is reported, and the pet comes back in a new one', async () => {
    prog = await startProgram(desk, { home, automation: false });
    const id = await waitFor(() => desk.windowIds(PET_TITLE).find((w) => desk.geometry(w).mapped), { what: 'the pet window' });
    const g = desk.geometry(id);
    const colours = () => {
      const png = readPng(desk.screenshot('foundation-pet-again.png'));
      const seen = new Set();
      for (let y = g.y; y < g.y + g.height; y += 3) {
        for (let x = g.x; x < g.x + g.width; x += 3) seen.add(png.pixel(x, y).join(','));
      }
      return seen.size;
    };
    await waitFor(() => colours() > 20, { what: 'the pet drawn' });
    const first = await waitFor(() => webProcessPid(prog.pid), { what: 'the web process' });
    process.kill(first, 'SIGKILL');
    await waitFor(() => /the pet page's web process ended \(it crashed\); loading the page again/.test(prog.output()),
      { what: 'the program to say the page process ended' });
    const second = await waitFor(() => { const p = webProcessPid(prog.pid); return p && p !== first && p; },
      { what: 'a new web process' });
    assert.notEqual(second, first);
    await waitFor(() => colours() > 20, { what: 'the pet drawn again' });
    assert.equal(prog.child.exitCode, null, 'the program runs on');
  });
});
