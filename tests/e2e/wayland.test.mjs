// A Wayland session (weston's headless backend with XWayland): the program
// starts with WAYLAND_DISPLAY set, talks X11 through XWayland, and — on a
// machine where no input device can be read — says in the settings window
// what is limited and how to allow it.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startWaylandDesktop, startProgram, connectWebDriver, waitFor, readPng } from './harness.mjs';

const PET_TITLE = '塔沃';
const SETTINGS_TITLE = '塔沃 · 桌面控制台';

describe('wayland session', () => {
  let desk, prog, wd;

  before(async () => {
    desk = await startWaylandDesktop();
    prog = await startProgram(desk);
    wd = await connectWebDriver(prog);
    await wd.waitForPage('pet');
  });

  after(async () => {
    await wd?.close();
    await prog?.stop();
    await desk?.stop();
  });

  test('the program runs in the Wayland session through XWayland', async () => {
    const environ = fs.readFileSync(`/proc/${prog.pid}/environ`, 'utf8').split('\0');
    assert.ok(environ.some((e) => e.startsWith('WAYLAND_DISPLAY=') && e.length > 'WAYLAND_DISPLAY='.length));
    assert.ok(!environ.some((e) => e.startsWith('GDK_BACKEND=')), 'the program is not told its backend');
    // Both windows are X11 windows on the XWayland display.
    const pet = await waitFor(() => desk.windowId(PET_TITLE), { what: 'the pet window on XWayland' });
    const g = await waitFor(() => { const g = desk.geometry(pet); return g.mapped && g; }, { what: 'pet mapped' });
    assert.equal(g.width, 420);
    assert.equal(g.height, 330);
    assert.equal(g.depth, 32, 'an RGBA visual');
    assert.match(desk.xprop(pet, 'WM_HINTS'), /accepts input or input focus: False/);
    // The settings window is made when it is first shown (below).
    assert.deepEqual(desk.windowIds(SETTINGS_TITLE), []);
    assert.equal(await wd.execute('pet', 'return location.href'), 'tavorine://localhost/desktop.html');
    // The pet is drawn there: its window holds many colours, not one flat fill.
    await waitFor(() => {
      const png = readPng(desk.windowShot(pet, 'wayland-pet.png'));
      const colours = new Set();
      for (let y = 0; y < 330; y += 6) for (let x = 0; x < 420; x += 6) colours.add(png.pixel(x, y).join(','));
      return colours.size > 40;
    }, { what: 'the pet drawn in its window', intervalMs: 500 });
  });

  test('no readable input device: no permission, and the settings window shows the Linux banner', async () => {
    assert.equal(fs.existsSync('/dev/input') && fs.readdirSync('/dev/input').some((n) => /^event\d+$/.test(n)), false,
      'this test expects a machine without input devices');
    // Its first show: the page reads the permission as it loads.
    await wd.invoke('pet', 'open_settings_window', {});
    assert.ok(await waitFor(() => desk.windowId(SETTINGS_TITLE), { what: 'the settings window on XWayland' }));
    await wd.waitForPage('settings');
    assert.deepEqual(await wd.invoke('settings', 'check_input_permission', {}), { ok: true, value: false });
    assert.deepEqual(await wd.invoke('settings', 'open_input_permission_settings', {}), { ok: true, value: null });
    assert.equal((await wd.invoke('settings', 'get_input_privilege_status', {})).value.platform, 'linux');
    const banner = await waitFor(() => wd.execute('settings', `const b = document.getElementById('perm-banner');
      const t = document.getElementById('perm-text');
      return b.classList.contains('show') && t.dataset.platform === 'linux'
        && { text: t.textContent, open: document.getElementById('btn-open-perm').offsetParent !== null,
             recheck: document.getElementById('btn-recheck-perm').offsetParent !== null };`),
    { what: 'the Linux permission banner' });
    assert.match(banner.text, /^未开启全局键鼠监听：当前为 Wayland 会话/);
    assert.match(banner.text, /input 组/);
    assert.match(banner.text, /注销并重新登录/);
    assert.equal(banner.open, false, 'nothing to open on Linux');
    // Also said once on standard error at start, in the README's words.
    const said = prog.output().split('\n').filter((l) => l.includes('Wayland session'));
    assert.equal(said.length, 1, prog.output());
    assert.match(said[0], /^tavorine: Wayland session: the pet hears typing and clicks in X11 windows only\./);
    assert.match(said[0], /members of the input group/);
    assert.match(said[0], /sudo usermod -aG input \$USER, then log out and in/);
    assert.equal(banner.recheck, true);

    // The re-check asks again and explains.
    await wd.execute('settings', `document.getElementById('btn-recheck-perm').click(); return true;`);
    const hint = await waitFor(() => wd.execute('settings', `const h = document.getElementById('perm-hint-msg');
      return !h.classList.contains('is-hidden') && h.textContent;`), { what: 'the re-check hint' });
    assert.match(hint, /input 组/);

    const id = await waitFor(() => { const i = desk.windowId(SETTINGS_TITLE); return i && desk.geometry(i).mapped && i; },
      { what: 'the settings window shown' });
    const shot = await waitFor(() => {
      const file = desk.windowShot(id, 'wayland-settings-banner.png');
      // The banner's amber tint near the top of the page.
      const png = readPng(file);
      let amber = 0;
      for (let y = 60; y < 200; y += 4) for (let x = 20; x < 340; x += 8) {
        const [r, gg, b] = png.pixel(x, y);
        if (r > 240 && gg > 225 && b < 225 && b > 180) amber++;
      }
      return amber > 50 && file;
    }, { what: 'the banner drawn in the settings window', intervalMs: 500 });
    assert.ok(shot);
  });
});
