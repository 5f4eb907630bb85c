// The real program started without a session bus (a plain login shell, a
// service: no DBUS_SESSION_BUS_ADDRESS) and with one, with the toolkit's
// accessibility bridge on (the harness turns it off elsewhere): it leaves
// nothing running when it quits, and where there is an accessibility bus
// (through the session bus, or announced by the desktop on the X root window)
// the program is registered on it.
//
// Every process the program starts inherits a variable only this test sets,
// so whatever it leaves behind is found wherever it went (a daemon leaves the
// program's process group and session).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDesktop, startProgram, connectWebDriver, waitFor } from './harness.mjs';

const PET_TITLE = '塔沃';
const BUS_LAUNCHER = '/usr/libexec/at-spi-bus-launcher';

// Processes whose environment holds `mark`=1: [{ pid, cmd }].
function marked(mark) {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const env = fs.readFileSync(`/proc/${d}/environ`, 'latin1').split('\0');
      if (!env.includes(`${mark}=1`)) continue;
      out.push({ pid: Number(d), cmd: fs.readFileSync(`/proc/${d}/cmdline`, 'latin1').replace(/\0/g, ' ').trim() });
    } catch { /* gone, or not readable */ }
  }
  return out;
}

// The process ids of the applications registered on the accessibility bus at `address`.
function accessibleApps(desk, address) {
  const call = (dest, objectPath, method, ...args) => desk.run('gdbus',
    ['call', '--address', address, '--dest', dest, '--object-path', objectPath, '--method', method, ...args]);
  const children = call('org.a11y.atspi.Registry', '/org/a11y/atspi/accessible/root', 'org.a11y.atspi.Accessible.GetChildren');
  return [...children.matchAll(/\('(:[0-9.]+)',/g)].map(([, name]) => Number(
    call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name)
      .match(/uint32 (\d+)/)[1]));
}

// The accessibility bus announced on the display's root window, or null.
function rootWindowA11yBus(desk) {
  try {
    const m = desk.run('xprop', ['-root', 'AT_SPI_BUS']).match(/= "(.+)"/);
    return m ? m[1] : null;
  } catch { return null; }
}

// Quits the program as a desktop session does (SIGTERM) and asserts that
// nothing it started is left running.
async function quitAndCheckLeftovers(prog, mark) {
  process.kill(prog.pid, 'SIGTERM');
  assert.deepEqual(await prog.exited, { code: 0, signal: null }, prog.output());
  let left = [];
  try {
    await waitFor(() => { left = marked(mark); return left.length === 0; },
      { what: 'the processes the program started to end', timeoutMs: 15000, intervalMs: 250 });
  } catch {
    assert.fail(`left running after the program quit: ${left.map((p) => `${p.pid} ${p.cmd}`).join('; ')}`);
  }
}

const cases = [
  { name: 'without a session bus', sessionBus: false, desktopA11yBus: false },
  { name: 'without a session bus, with an accessibility bus announced by the desktop', sessionBus: false, desktopA11yBus: true },
  { name: 'with a session bus', sessionBus: true, desktopA11yBus: false },
];

describe('started with the accessibility bridge on', () => {
  for (const c of cases) {
    test(`${c.name}: it leaves nothing running when it quits`, async () => {
      const mark = `TAV_E2E_MARK_${crypto.randomBytes(6).toString('hex')}`;
      const desk = await startDesktop();
      // The desktop's accessibility bus gets its socket in a folder of its own
      // (by default it is one path for every desktop without a runtime folder).
      const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-e2e-a11y-'));
      let launcher = null, prog = null;
      try {
        desk.run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
          '--method', 'org.freedesktop.DBus.UpdateActivationEnvironment', `{'XDG_RUNTIME_DIR': '${runtime}'}`]);
        let a11yBus = null;
        if (c.desktopA11yBus) {
          // The desktop's own accessibility bus (its launcher on the desktop's session bus),
          // announced on the root window.
          launcher = spawn(BUS_LAUNCHER, ['--launch-immediately'],
            { env: { ...desk.env, XDG_RUNTIME_DIR: runtime }, stdio: 'ignore', detached: true });
          a11yBus = await waitFor(() => rootWindowA11yBus(desk), { what: 'the accessibility bus on the root window' });
        }
        const env = { NO_AT_BRIDGE: undefined, [mark]: '1' };
        if (!c.sessionBus) env.DBUS_SESSION_BUS_ADDRESS = undefined;
        prog = await startProgram(desk, { automation: false, env });
        await waitFor(() => { const id = desk.windowId(PET_TITLE); return id && desk.geometry(id).mapped; },
          { what: 'the pet window', timeoutMs: 60000 });
        if (c.sessionBus) {
          a11yBus = desk.run('gdbus', ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus',
            '--method', 'org.a11y.Bus.GetAddress']).match(/\('(.+)',\)/)[1];
        }
        if (a11yBus) {
          await waitFor(() => accessibleApps(desk, a11yBus).includes(prog.pid),
            { what: 'the program registered on the accessibility bus', timeoutMs: 30000, intervalMs: 250 });
        }
        await quitAndCheckLeftovers(prog, mark);
      } finally {
        for (const p of marked(mark)) { try { process.kill(p.pid, 'SIGKILL'); } catch { /* gone */ } }
        await prog?.stop();
        if (launcher) {
          try { process.kill(-launcher.pid, 'SIGTERM'); } catch { /* gone */ }
        }
        await desk.stop();
        fs.rmSync(runtime, { recursive: true, force: true });
      }
    });
  }
});

test('without a session bus, a link opens with the user\'s own environment', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-e2e-nobus-'));
  // A stand-in web browser that writes down the session bus address it got.
  const recorded = path.join(home, 'browser-env.txt');
  const bin = path.join(home, 'fake-browser.sh');
  fs.writeFileSync(bin, `#!/bin/sh\nprintf '%s\\n' "\${DBUS_SESSION_BUS_ADDRESS-(unset)}" "$1" > '${recorded}.tmp'\nmv '${recorded}.tmp' '${recorded}'\n`,
    { mode: 0o755 });
  fs.mkdirSync(path.join(home, 'data', 'applications'), { recursive: true });
  fs.mkdirSync(path.join(home, 'config'), { recursive: true });
  fs.writeFileSync(path.join(home, 'data', 'applications', 'tav-fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${bin} %u\nMimeType=x-scheme-handler/https;\n`);
  fs.writeFileSync(path.join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=tav-fake-browser.desktop\n');
  const mark = `TAV_E2E_MARK_${crypto.randomBytes(6).toString('hex')}`;
  const desk = await startDesktop();
  let prog = null, wd = null;
  try {
    prog = await startProgram(desk, { home, env: { DBUS_SESSION_BUS_ADDRESS: undefined, NO_AT_BRIDGE: undefined, [mark]: '1' } });
    wd = await connectWebDriver(prog);
    await wd.openSettingsPage();
    assert.deepEqual(await wd.invoke('settings', 'open_external_url', { url: 'https://example.com/x' }), { ok: true, value: null });
    await waitFor(() => fs.existsSync(recorded), { what: 'the handler to run' });
    assert.equal(fs.readFileSync(recorded, 'utf8'), '(unset)\nhttps://example.com/x\n');
    await wd.close();
    wd = null;
    await quitAndCheckLeftovers(prog, mark);
  } finally {
    for (const p of marked(mark)) { try { process.kill(p.pid, 'SIGKILL'); } catch { /* gone */ } }
    await wd?.close();
    await prog?.stop();
    await desk.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
});
