// End-to-end harness: the real program on a private virtual desktop.
//
//   import { startDesktop, startProgram, connectWebDriver, sleep, waitFor } from './harness.mjs';
//
//   const desk = await startDesktop();            // Xvfb (free display) + openbox + xcompmgr + session bus
//   const prog = await startProgram(desk);        // build/tavorine --automation, private XDG dirs
//   const wd = await connectWebDriver(prog);      // WebKitWebDriver attached to the program's views
//   await wd.waitForPage('pet');                  // both pages: 'pet', 'settings'
//   await wd.execute('pet', 'return document.title');
//   await wd.invoke('settings', 'check_input_permission', {});   // -> { ok, value } | { ok:false, error }
//   const id = desk.windowId('塔沃');             // X window id by exact WM_NAME (LC_ALL=C.UTF-8)
//   desk.geometry(id);                            // { x, y, width, height, depth, mapped }
//   desk.xprop(id, '_NET_WM_STATE');              // raw xprop text
//   desk.inputShape(id); desk.takesClickAt(id, x, y)  // the window's input shape (click-through)
//   desk.xdotool('mousemove', '10', '10');        // any xdotool command on this display
//   desk.screenshot('name.png');                  // whole desktop -> build/screenshots/name.png (path returned)
//   desk.windowShot(id, 'name.png');              // one window's contents, likewise
//   readPng(file).pixel(x, y) -> [r, g, b]       // look at a screenshot's pixels
//   desk.activeWindow()                           // focused client window id
//   await wd.close(); await prog.stop(); await desk.stop();
//
// startDesktop({ width, height, background })
//   desk.display (":N"), desk.env (DISPLAY, session bus, LC_ALL), desk.stop() (by PID:
//   xcompmgr, openbox, dbus-daemon, Xvfb), desk.run(cmd, args) (execFileSync on this display),
//   desk.windowManager (openbox's process, e.g. to pause it with SIGSTOP and go on with SIGCONT).
// startWindowLog(desk)
//   What the X server does with the top-level windows, from then on: log.placesOf(id) lists
//   every place at which a window was on screen; await log.sync() waits for the window manager
//   to handle everything sent to it before. Give it to startSession as `withDesktop`.
// startWaylandDesktop({ width, height })
//   A Wayland session: weston's headless backend with XWayland. desk.display is the XWayland
//   display; desk.env also holds WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland, and no
//   GDK_BACKEND (the program chooses its backend itself). Same helpers as above.
// startProgram(desk, { automation = true, args = [], home = <new temp dir>, env = {}, program = programPath })
//   The program gets private XDG_{DATA,CACHE,CONFIG}_HOME and XDG_RUNTIME_DIR under `home`;
//   pass the same `home` again to start it over the same stored data (restart tests).
//   prog.pid, prog.home, prog.exited (Promise<{ code, signal }>), prog.output() (stdout+stderr text),
//   prog.stop({ signal = 'SIGTERM', timeoutMs }) -> { code, signal } (SIGKILLs its process group after
//   the timeout). With automation, WEBKIT_INSPECTOR_SERVER points at a free loopback port.
//   webProcessPid(prog.pid), webProcessModules(prog.pid) -> the program's own modules mapped into its web process (paths)
// connectWebDriver(prog)
//   Starts WebKitWebDriver --target=<the program's inspector port> and opens a session.
//   wd.handles() -> window handles; wd.handleOf(label) maps 'pet'/'settings' to a handle;
//   wd.execute(label, script, args) runs a sync WebDriver script in that page (use `return`);
//   wd.executeAsync(label, script, args) passes a `done` callback as the last argument;
//   wd.invoke(label, cmd, args) calls window.__TAVORINE__.invoke in that page;
//   wd.waitForPage(label) waits until the page is loaded and has the bridge;
//   wd.openSettingsPage() makes the settings page exist for a test that drives it: the
//     settings window (and its page) is made when it is first shown, so this shows it once
//     through the pet page's open_settings_window, waits for its page, then hides it again;
//   wd.close() ends the session and stops the driver by PID.
// Every process the harness starts is stopped by its PID (or its own process group).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const buildDir = process.env.TAVORINE_BUILD_DIR ?? path.join(repoRoot, 'build');
export const programPath = process.env.TAVORINE_BIN ?? path.join(buildDir, 'tavorine');
export const shotsDir = path.join(repoRoot, 'build', 'screenshots');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The losing side of a race against something that keeps the process alive on
// its own (a child's exit, a reply): resolves after `ms` unless the process
// has nothing else to wait for. A plain sleep there would hold a test file's
// process open for the whole limit after its tests are done.
export const timeLimit = (ms) => new Promise((r) => setTimeout(r, ms).unref());

// A lock shared by every test run on this machine, for a test that changes
// what is machine-wide (an installed package, names under /tmp): another run
// waits in `machineLock` until this one calls `release`.
export async function machineLock(name) {
  const holder = spawn('flock', ['-x', `/run/lock/tavorine-${name}.lock`, 'sh', '-c', 'echo locked; exec cat'],
    { stdio: ['pipe', 'pipe', 'ignore'] });
  await new Promise((resolve, reject) => {
    holder.stdout.once('data', resolve);
    holder.once('exit', (c) => reject(new Error(`flock ended (${c})`)));
  });
  return { release: () => holder.stdin.end() };
}

// How long a wait for something the desktop or the program does may take on a
// slow, busy machine (two cores under load) before a test gives up on it.
export const PATIENCE = 120000;

// The small X tools of tests/e2e/tools, each built on first use.
const builtTools = new Map();
function xTool(name, libs) {
  if (builtTools.has(name)) return builtTools.get(name);
  const dir = path.join(repoRoot, 'build', 'e2e-tools');
  fs.mkdirSync(dir, { recursive: true });
  const exe = path.join(dir, name);
  const source = path.join(here, 'tools', `${name}.c`);
  // Built again only when the source is newer (a running copy stays as it is).
  const built = fs.existsSync(exe) && fs.statSync(exe).mtimeMs >= fs.statSync(source).mtimeMs;
  if (!built) {
    const tmp = `${exe}.${process.pid}`;
    execFileSync('cc', ['-O2', '-Wall', source, '-o', tmp, ...libs]);
    fs.renameSync(tmp, exe);
  }
  builtTools.set(name, exe);
  return exe;
}
const inputShapeTool = () => xTool('input_shape', ['-lX11', '-lXext']);

// Polls `fn` until it returns a truthy value (returned) or the time is up (throws `what`).
export async function waitFor(fn, { timeoutMs = PATIENCE, intervalMs = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(intervalMs);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function killPid(pid, signal = 'SIGTERM') {
  try { process.kill(pid, signal); return true; } catch { return false; }
}

function alive(pid) {
  try { process.kill(pid, 0); return true; } catch { return false; }
}

async function stopChild(child, { signal = 'SIGTERM', timeoutMs = 5000, group = false } = {}) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const done = new Promise((r) => child.once('exit', r));
  if (group) killPid(-child.pid, signal); else killPid(child.pid, signal);
  const t = await Promise.race([done.then(() => 'exited'), timeLimit(timeoutMs).then(() => 'timeout')]);
  if (t === 'timeout') {
    if (group) killPid(-child.pid, 'SIGKILL'); else killPid(child.pid, 'SIGKILL');
    await done;
  }
}

// ---------------------------------------------------------------------------
// The virtual desktop.

export async function startDesktop(options = {}) {
  const children = [];
  try {
    return await startDesktopWith(children, options);
  } catch (err) {
    // What started goes again, so nothing keeps the test's process alive.
    for (const c of [...children].reverse()) await stopChild(c, { timeoutMs: 3000 });
    throw err;
  }
}

async function startDesktopWith(children, { width = 1280, height = 800, background = '#3366cc' }) {
  // Xvfb picks a free display itself and writes its number to fd 3. It never
  // resets: a reset (when its last client leaves, e.g. a probe that connects
  // before the managers do) closes every connection still being set up.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-nocursor', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  children.push(xvfb);
  const displayNum = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), PATIENCE);
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) { clearTimeout(timer); resolve(text.trim()); }
    });
    xvfb.once('exit', (c) => { clearTimeout(timer); reject(new Error(`Xvfb exited (${c})`)); });
  });
  const display = `:${displayNum}`;

  const busAddress = await startSessionBus(children);

  const env = {
    ...process.env,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    LC_ALL: 'C.UTF-8',
    NO_AT_BRIDGE: '1',
    GDK_BACKEND: 'x11',
    XDG_SESSION_TYPE: 'x11',
  };
  delete env.WAYLAND_DISPLAY;

  const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...opts });

  // What the two managers say is kept (its end), for a desktop that does not get ready.
  // A manager that ends before the desktop is ready is started again (a few
  // times): on a busy machine one can fail to connect to a display that has
  // only just started.
  const said = { openbox: '', xcompmgr: '' };
  const current = {};
  let starting = true;
  const manager = (name, restarts = 0) => {
    const child = spawn(name, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    child.stderr.on('data', (d) => { said[name] = (said[name] + d).slice(-2000); });
    child.once('exit', () => {
      if (!starting || restarts >= 3 || current[name] !== child) return;
      said[name] += ` (started again after: ${child.exitCode ?? child.signalCode})\n`;
      setTimeout(() => { if (starting) manager(name, restarts + 1); }, 250).unref();
    });
    children.push(child);
    current[name] = child;
    return child;
  };
  const state = (name) => {
    const child = current[name];
    return `${name} ${child.exitCode === null && child.signalCode === null
      ? 'running' : `ended (${child.exitCode ?? child.signalCode})`}${said[name] ? `: ${said[name].trim()}` : ''}`;
  };
  manager('openbox');
  manager('xcompmgr');
  try {
    // Wait for the window manager to own the screen, then for the compositing
    // manager and for the window manager's event loop.
    await waitFor(() => {
      try { return run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).includes('window id'); } catch { return false; }
    }, { what: 'openbox', timeoutMs: PATIENCE });
    const ready = spawn(xTool('desktop_ready', ['-lX11']), [], { env, stdio: 'ignore' });
    const readyCode = await Promise.race([new Promise((r) => ready.once('exit', r)), timeLimit(PATIENCE).then(() => 'late')]);
    if (readyCode !== 0) {
      if (readyCode === 'late') ready.kill('SIGKILL');
      throw new Error(`the desktop did not get ready (${readyCode}; ${state('openbox')}; ${state('xcompmgr')})`);
    }
  } finally {
    starting = false;
  }
  try { run('hsetroot', ['-solid', background]); } catch { /* cosmetic */ }

  const desk = deskHelpers(display, env, children);
  desk.windowManager = current.openbox;
  return desk;
}

// A session bus of our own; its address. The daemon writes it to fd 3, which
// the services it starts do not inherit (they get its stdout, here nothing):
// a pipe they held (an accessibility registry can outlive the bus) would keep
// the test's process from ever ending.
async function startSessionBus(children) {
  const dbus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=3'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  children.push(dbus);
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('dbus-daemon did not start')), PATIENCE);
    dbus.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        dbus.stdio[3].destroy();
        resolve(text.trim().split('\n')[0]);
      }
    });
    dbus.once('exit', (c) => { clearTimeout(timer); reject(new Error(`dbus-daemon exited (${c})`)); });
  });
}

export async function startWaylandDesktop(options = {}) {
  const children = [];
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-wl-'));
  try {
    return await startWaylandDesktopWith(children, runtime, options);
  } catch (err) {
    for (const c of [...children].reverse()) await stopChild(c, { timeoutMs: 3000 });
    fs.rmSync(runtime, { recursive: true, force: true });
    throw err;
  }
}

async function startWaylandDesktopWith(children, runtime, { width = 1280, height = 800 }) {
  fs.chmodSync(runtime, 0o700);
  // XWayland puts its socket there; weston does not create the folder.
  if (!fs.existsSync('/tmp/.X11-unix')) {
    fs.mkdirSync('/tmp/.X11-unix', { recursive: true });
    fs.chmodSync('/tmp/.X11-unix', 0o1777);
  }
  const socket = 'wayland-tav';
  const weston = spawn('weston', ['--backend=headless-backend.so', '--xwayland', `--socket=${socket}`,
    `--width=${width}`, `--height=${height}`, '--idle-time=0', '--no-config'],
  { env: { ...process.env, XDG_RUNTIME_DIR: runtime }, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(weston);
  // XWayland is started by weston (on the first X client); its display number is in the log.
  const displayNum = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`weston did not offer XWayland:\n${text}`)), PATIENCE);
    const onData = (d) => {
      text += d;
      const m = text.match(/xserver listening on display :(\d+)/);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    };
    weston.stdout.on('data', onData);
    weston.stderr.on('data', onData);
    weston.once('exit', (c) => { clearTimeout(timer); reject(new Error(`weston exited (${c}):\n${text}`)); });
  });
  const display = `:${displayNum}`;
  const busAddress = await startSessionBus(children);
  const env = {
    ...process.env,
    DISPLAY: display,
    WAYLAND_DISPLAY: path.join(runtime, socket),
    XDG_SESSION_TYPE: 'wayland',
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    LC_ALL: 'C.UTF-8',
    NO_AT_BRIDGE: '1',
  };
  delete env.GDK_BACKEND;
  const desk = deskHelpers(display, env, children);
  // The X server answers once weston has started it.
  await waitFor(() => {
    try { return desk.run('xdpyinfo', []).includes('name of display'); } catch { return false; }
  }, { what: 'XWayland', timeoutMs: PATIENCE });
  const stop = desk.stop;
  desk.stop = async () => {
    await stop();
    fs.rmSync(runtime, { recursive: true, force: true });
  };
  return desk;
}

function deskHelpers(display, env, children) {
  const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...opts });
  const desk = {
    display,
    env,
    run,
    xdotool: (...args) => run('xdotool', args),
    // X window ids whose WM_NAME equals `name` exactly (visible or not).
    windowIds(name) {
      let out = '';
      try { out = run('xdotool', ['search', '--name', `^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`]); } catch { return []; }
      return out.split('\n').map((s) => s.trim()).filter(Boolean).map(Number);
    },
    windowId(name) {
      const ids = desk.windowIds(name);
      return ids.length ? ids[ids.length - 1] : null;
    },
    geometry(id) {
      const out = run('xwininfo', ['-id', String(id)]);
      const num = (re) => Number((out.match(re) || [])[1]);
      return {
        x: num(/Absolute upper-left X:\s+(-?\d+)/),
        y: num(/Absolute upper-left Y:\s+(-?\d+)/),
        width: num(/Width:\s+(\d+)/),
        height: num(/Height:\s+(\d+)/),
        depth: num(/Depth:\s+(\d+)/),
        mapped: /Map State:\s+IsViewable/.test(out),
      };
    },
    // The window's input shape: [x, y, w, h] rectangles in its own
    // coordinates; [] when every click passes through it.
    inputShape(id) {
      return run(inputShapeTool(), [String(id)]).split('\n').filter(Boolean).map((l) => l.split(' ').map(Number));
    },
    // Whether a click at (x, y) in the window's own coordinates lands in it.
    takesClickAt(id, x, y) {
      return desk.inputShape(id).some(([rx, ry, rw, rh]) => x >= rx && x < rx + rw && y >= ry && y < ry + rh);
    },
    xprop(id, ...props) {
      try { return run('xprop', ['-id', String(id), ...props]); } catch (e) { return String(e.stdout || ''); }
    },
    // The X id of the focused client window (xdotool getactivewindow), or null.
    activeWindow() {
      try { return Number(run('xdotool', ['getactivewindow']).trim()); } catch { return null; }
    },
    screenshot(name) {
      fs.mkdirSync(shotsDir, { recursive: true });
      const file = path.join(shotsDir, name);
      run('import', ['-window', 'root', `png24:${file}`]);
      return file;
    },
    // One window's own contents -> build/screenshots/name.png (path returned).
    windowShot(id, name) {
      fs.mkdirSync(shotsDir, { recursive: true });
      const file = path.join(shotsDir, name);
      run('import', ['-window', String(id), `png24:${file}`]);
      return file;
    },
    async stop() {
      for (const c of [...children].reverse()) await stopChild(c, { timeoutMs: 3000 });
    },
  };
  return desk;
}

// ---------------------------------------------------------------------------
// What the X server does with the desktop's top-level windows, recorded from
// before the program starts (tools/window_log.c). Pass it as a session's
// `withDesktop`; then
//   log.placesOf(id)   every place at which window `id` was on screen, in
//                      order: [{ x, y, width, height }] of the top-level window
//                      that holds it (its frame under a window manager) at its
//                      map and at each change while mapped
//   await log.sync()   returns once the window manager has handled everything
//                      sent to it before the call, and the log holds what it did
export async function startWindowLog(desk) {
  const child = spawn(xTool('window_log', ['-lX11']), [], { env: desk.env, stdio: ['pipe', 'pipe', 'ignore'] });
  const events = [];
  const waiters = [];
  let rest = '';
  let ready;
  const isReady = new Promise((resolve) => { ready = resolve; });
  child.stdout.on('data', (d) => {
    rest += d;
    const lines = rest.split('\n');
    rest = lines.pop();
    for (const line of lines) {
      const [kind, ...nums] = line.split(' ');
      if (kind === 'ready') ready();
      else if (kind === 'synced') waiters.shift()?.();
      else events.push([kind, ...nums.map(Number)]);
    }
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await Promise.race([isReady, exited.then(() => { throw new Error('window_log ended before it listened'); })]);
  return {
    events,
    async sync() {
      const done = new Promise((resolve) => waiters.push(resolve));
      child.stdin.write('sync\n');
      await Promise.race([done, exited.then(() => { throw new Error('window_log ended'); })]);
    },
    placesOf(id) {
      const geometry = new Map();
      const mapped = new Set();
      let top = id;
      const places = [];
      const note = () => {
        const g = geometry.get(top);
        if (!mapped.has(top) || !g) return;
        const last = places[places.length - 1];
        if (!last || last.x !== g.x || last.y !== g.y || last.width !== g.width || last.height !== g.height) places.push({ ...g });
      };
      for (const [kind, win, a, b, c, d] of events) {
        if (kind === 'create' || kind === 'configure') {
          geometry.set(win, { x: a, y: b, width: c, height: d });
          if (win === top) note();
        } else if (kind === 'reparent' && win === id) {
          top = a === 0 ? id : a;
          note();
        } else if (kind === 'map') {
          mapped.add(win);
          if (win === top) note();
        } else if (kind === 'unmap' || kind === 'destroy') {
          mapped.delete(win);
        }
      }
      return places;
    },
    async stop() {
      child.stdin.end();
      await Promise.race([exited, timeLimit(3000).then(() => child.kill('SIGKILL'))]);
    },
  };
}

// ---------------------------------------------------------------------------
// The program.

export async function startProgram(desk, { automation = true, args = [], home = null, env = {}, program = programPath } = {}) {
  if (!fs.existsSync(program)) throw new Error(`no program at ${program} (build first)`);
  const root = home ?? fs.mkdtempSync(path.join(os.tmpdir(), 'tav-e2e-'));
  const dirs = {
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_RUNTIME_DIR: path.join(root, 'run'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  fs.chmodSync(dirs.XDG_RUNTIME_DIR, 0o700);
  const inspectorPort = automation ? await freePort() : null;
  const childEnv = { ...desk.env, ...dirs, ...env };
  if (automation) childEnv.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${inspectorPort}`;
  const argv = [...(automation ? ['--automation'] : []), ...args];
  // Its own process group, so the web processes go with it on a forced stop.
  const child = spawn(program, argv, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const prog = {
    pid: child.pid,
    child,
    home: root,
    inspectorPort,
    exited,
    output: () => output,
    async stop({ signal = 'SIGTERM', timeoutMs = 8000 } = {}) {
      if (child.exitCode === null && child.signalCode === null) {
        killPid(child.pid, signal);
        const r = await Promise.race([exited, timeLimit(timeoutMs).then(() => null)]);
        if (!r) killPid(-child.pid, 'SIGKILL');
      }
      const result = await exited;
      // The web processes end with the program; anything left of its group goes too.
      await sleep(200);
      killPid(-child.pid, 'SIGKILL');
      return result;
    },
  };
  return prog;
}

// ---------------------------------------------------------------------------
// A minimal WebDriver client (fetch) over WebKitWebDriver.

// The page's web process crashed under a test (the program said so): the
// test file is named in the file TAVORINE_E2E_CRASHES names, where the test
// command looks for files to run once more.
function noteWebProcessCrash(prog) {
  const list = process.env.TAVORINE_E2E_CRASHES;
  if (!list || !/web process ended \(it crashed\)/.test(prog.output())) return;
  fs.appendFileSync(list, `${path.resolve(process.argv[1])}\n`);
}

export async function connectWebDriver(prog) {
  if (!prog.inspectorPort) throw new Error('the program was started without automation');
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${prog.inspectorPort}`],
    { stdio: 'ignore', env: process.env });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, url, body) => {
    const res = await fetch(base + url, {
      method,
      signal: AbortSignal.timeout(60000),
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      const v = json.value || {};
      // The page's process went away under the call: what the program said
      // (why it ended) belongs with the failure.
      const gone = /page crash or hang|Could not parse script result|terminated without a reply/.test(v.message);
      let said = '';
      if (gone) {
        await sleep(500); // the program's line about it may still be on its way
        said = `\nthe program's output ends with:\n${prog.output().slice(-4000)}`;
        noteWebProcessCrash(prog);
      }
      throw new Error(`WebDriver ${method} ${url}: ${v.error} ${v.message}${said}`);
    }
    return json.value;
  };
  await waitFor(async () => {
    try { return (await (await fetch(`${base}/status`)).json()).value.ready; } catch { return false; }
  }, { what: 'WebKitWebDriver', timeoutMs: PATIENCE });
  // The inspector server comes up with the program's web context.
  const session = await waitFor(async () => {
    try { return await call('POST', '/session', { capabilities: { alwaysMatch: {} } }); } catch { return null; }
  }, { what: 'a WebDriver session', timeoutMs: PATIENCE, intervalMs: 300 });
  const sid = session.sessionId;
  const s = (p) => `/session/${sid}${p}`;
  const labels = new Map(); // label -> handle
  let current = null;

  const wd = {
    sessionId: sid,
    call,
    async handles() { return call('GET', s('/window/handles')); },
    async switchTo(handle) {
      if (current === handle) return;
      await call('POST', s('/window'), { handle });
      current = handle;
    },
    async handleOf(label) {
      if (labels.has(label)) return labels.get(label);
      return waitFor(async () => {
        for (const h of await wd.handles()) {
          await wd.switchTo(h);
          const l = await call('POST', s('/execute/sync'), {
            script: 'return window.__TAVORINE__ ? window.__TAVORINE__.currentWindow.label : null', args: [],
          });
          if (l) labels.set(l, h);
        }
        return labels.get(label);
      }, { what: `the ${label} page`, timeoutMs: PATIENCE, intervalMs: 300 });
    },
    async execute(label, script, args = []) {
      await wd.switchTo(await wd.handleOf(label));
      return call('POST', s('/execute/sync'), { script, args });
    },
    async executeAsync(label, script, args = []) {
      await wd.switchTo(await wd.handleOf(label));
      return call('POST', s('/execute/async'), { script, args });
    },
    async invoke(label, cmd, args = {}) {
      return wd.executeAsync(label, `
        const [cmd, args, done] = arguments;
        window.__TAVORINE__.invoke(cmd, args).then(
          (value) => done({ ok: true, value: value === undefined ? null : value }),
          (error) => done({ ok: false, error, type: typeof error }));`, [cmd, args]);
    },
    async waitForPage(label) {
      return waitFor(() => wd.execute(label, 'return document.readyState === "complete" && !!window.__TAVORINE__'),
        { what: `the ${label} page to load`, timeoutMs: PATIENCE, intervalMs: 200 });
    },
    async openSettingsPage() {
      const r = await wd.invoke('pet', 'open_settings_window', {});
      if (!r.ok) throw new Error(`open_settings_window: ${r.error}`);
      await wd.waitForPage('settings');
      const hidden = await wd.invoke('settings', 'plugin:window|hide', {});
      if (!hidden.ok) throw new Error(`hiding the settings window: ${hidden.error}`);
      await waitFor(async () => (await wd.invoke('settings', 'plugin:window|is_visible', {})).value === false,
        { what: 'the settings window hidden again' });
    },
    async close() {
      try { await call('DELETE', s('')); } catch { /* the program may be gone */ }
      await stopChild(driver, { timeoutMs: 3000 });
    },
  };
  return wd;
}

// ---------------------------------------------------------------------------
// Reading pixels of a screenshot (PNG written by ImageMagick's import).

// Returns { width, height, pixel(x, y) -> [r, g, b] } for an 8-bit RGB/RGBA PNG.
export function readPng(file) {
  const buf = fs.readFileSync(file);
  let pos = 8;
  let width = 0, height = 0, colorType = 0, bitDepth = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('ascii', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0); height = data.readUInt32BE(4);
      bitDepth = data[8]; colorType = data[9];
    } else if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  if (bitDepth !== 8 || (colorType !== 2 && colorType !== 6)) {
    throw new Error(`unsupported PNG (depth ${bitDepth}, colour type ${colorType})`);
  }
  const bpp = colorType === 6 ? 4 : 3;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * bpp;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? out[y * stride + x - bpp] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y > 0 ? out[(y - 1) * stride + x - bpp] : 0;
      let v = line[x];
      if (f === 1) v += a;
      else if (f === 2) v += b;
      else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = v & 255;
    }
  }
  return {
    width, height,
    pixel(x, y) { const i = y * stride + x * bpp; return [out[i], out[i + 1], out[i + 2]]; },
  };
}

export { alive };

// ---------------------------------------------------------------------------
// A whole session: a desktop, the program on it and a WebDriver on its pages.
//
//   const s = await startSession({ desktop: { background }, program: { home }, pages: ['pet', 'settings'] });
//   ('settings' in `pages` opens the settings page once and hides its window again: openSettingsPage;
//   'pet' waits until the pet page has started: petPageStarted)
//   s.desk, s.prog, s.wd ... await s.stop();
//
// `desktop` and `program` are the options of startDesktop and startProgram
// (automation stays on); `withDesktop(desk)` starts something the program should
// find on the desktop (it returns an object with stop(), e.g. a tray watcher).
// stop() ends the parts in reverse order, only those that started. A start that
// fails stops what had started before it throws.
// The pet page has started once it listens for the program's events (before
// that it tells the native side its settings, one after the other): it then
// answers a request for its state. Until then an event for it (a
// configuration patch, an action) is lost.
export async function petPageStarted(wd) {
  await wd.executeAsync('pet', `const [done] = arguments; window.__e2eStateAnswers = 0;
    window.__TAVORINE__.listen('pet-state-update', () => { window.__e2eStateAnswers += 1; }).then(() => done(true));`);
  await waitFor(async () => {
    await wd.execute('pet', "window.__TAVORINE__.emit('pet-action', { action: 'request_state' }); return true");
    return wd.execute('pet', 'return window.__e2eStateAnswers > 0');
  }, { what: 'the pet page started', intervalMs: 500 });
}

export async function startSession({ desktop = {}, program = {}, pages = ['pet'], withDesktop = null } = {}) {
  const s = { desk: null, extra: null, prog: null, wd: null };
  s.stop = async () => {
    try { await s.wd?.close(); } catch { /* the driver may be gone */ }
    await s.prog?.stop();
    await s.extra?.stop();
    await s.desk?.stop();
  };
  try {
    s.desk = await startDesktop(desktop);
    if (withDesktop) s.extra = await withDesktop(s.desk);
    s.prog = await startProgram(s.desk, { ...program, automation: true });
    s.wd = await connectWebDriver(s.prog);
    // The settings page exists once its window was first shown.
    for (const label of pages) {
      if (label === 'settings') await s.wd.openSettingsPage();
      else await s.wd.waitForPage(label);
      if (label === 'pet') await petPageStarted(s.wd);
    }
  } catch (err) {
    await s.stop().catch(() => {});
    throw err;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Another application to type into.

// An xterm of its own process on `desk`, mapped and given the focus; what is
// typed into it goes to `file` when one is given. Returns { process, id }.
export async function openTypingTarget(desk, { title, geometry = '60x10+40+40', file = null, settleMs = 500 }) {
  const command = file ? ['sh', '-c', 'exec cat > "$0"', file] : ['cat'];
  const child = spawn('xterm', ['-title', title, '-geometry', geometry, '-e', ...command], { env: desk.env, stdio: 'ignore' });
  const id = await waitFor(() => desk.windowId(title), { what: 'the xterm window' });
  await waitFor(() => desk.geometry(id).mapped, { what: 'xterm mapped' });
  desk.xdotool('windowactivate', '--sync', String(id));
  await sleep(settleMs);
  return { process: child, id };
}

// A listener of the test's own in the pet page records every "global-input"
// payload as JSON text, in the order received; `take()` returns and clears
// what it has, parsed.
export async function recordGlobalInput(wd) {
  await wd.executeAsync('pet', `
    const done = arguments[0];
    window.__e2eInput = [];
    window.__TAVORINE__.listen('global-input', (e) => window.__e2eInput.push(JSON.stringify(e.payload))).then(() => done(true));`);
  return async () => (await wd.execute('pet', 'return window.__e2eInput.splice(0)')).map((t) => JSON.parse(t));
}

// ---------------------------------------------------------------------------
// Desktop entries (the installed one, the autostart one).

// The program an entry's Exec value starts: string escapes undone, then its
// first argument, quoted ("..." with backslash escapes) or not.
export function execProgram(entryText) {
  const line = entryText.split('\n').find((l) => l.startsWith('Exec='));
  if (!line) throw new Error('the entry has no Exec line');
  const value = line.slice(5).replace(/\\(.)/g, (m, c) => ({ s: ' ', n: '\n', t: '\t', r: '\r' }[c] ?? c));
  if (!value.startsWith('"')) return value.split(' ')[0];
  let out = '';
  for (let i = 1; i < value.length; i++) {
    if (value[i] === '\\') out += value[++i];
    else if (value[i] === '"') return out.replace(/%%/g, '%');
    else out += value[i];
  }
  throw new Error(`unterminated quote in ${line}`);
}

// ---------------------------------------------------------------------------
// A key typed in another window, seen by the pet on a clock the test drives.
//
//   const rec = await strikeOnce(s, { code: 'KeyJ', xkey: 'j', shot: 'cat-typing-e2e',
//     init: 'rec.maxGlow = 0;', sample: 'rec.maxGlow = Math.max(rec.maxGlow, r.keyMap.get(code).glow);' });
//
// The pet page's own frame loop is stopped; when the key reaches the state
// machine, the frames of the next `ms` milliseconds run inside the page's next
// animation frame on explicit times, and `sample` runs after each one (in it:
// `r` the renderer, `sm` the machine, `code`, `rec` the record). A busy machine
// therefore cannot cut the strike short: the machine lets go of a key held
// longer than its hold limit, which a page drawing two frames a second would
// otherwise reach before the stroke lands (its sweep on a real-time timer is
// held back too; the frames still sweep on their own times). Later input (the key's autorepeat
// and release) is held back, so the pictures show the stroke: the stage as the
// last frame drew it (`<shot>-stage.png`) and the whole desktop (`<shot>.png`,
// after two more frames, since the view shows a drawn frame once a later one
// is committed). `rec.chips` lists every chip label seen. Then the key is
// released and the page runs its own frames again.
export async function strikeOnce({ desk, wd, prog }, { code, xkey, shot, init = '', sample = '', ms = 320 }) {
  await wd.execute('pet', `
    const code = arguments[0];
    const span = arguments[1];
    const r = window.__brimDesktop.renderer.active;
    const sm = window.__brimDesktop.stateMachine;
    const rec = { chips: [], frames: 0 };
    window.__e2eStrike = rec;
    ${init}
    const look = () => {
      ${sample}
      for (const e of document.querySelectorAll('.floating-key-chip')) {
        if (!rec.chips.includes(e.textContent)) rec.chips.push(e.textContent);
      }
    };
    cancelAnimationFrame(r._raf);
    r._frameCb = () => {};
    let last = r._lastLogic || performance.now();
    const setInput = sm.setInput;
    // A machine that also lets go of held keys on a timer of the real clock
    // (the cat's) sweeps, while the strike runs, only in the frames, on their
    // times: a busy page may take longer than the hold limit to run them.
    const ownSweep = Object.prototype.hasOwnProperty.call(sm, 'sweepHeld');
    const sweepHeld = sm.sweepHeld;
    if (typeof sweepHeld === 'function') {
      sm.sweepHeld = function (now) { return now === undefined ? undefined : sweepHeld.call(this, now); };
    }
    // Hands the page its own loop back once the real clock has passed the
    // driven one (the machine's time never runs backwards).
    rec.resume = () => {
      sm.setInput = setInput;
      if (typeof sweepHeld === 'function') {
        if (ownSweep) sm.sweepHeld = sweepHeld; else delete sm.sweepHeld;
      }
      const go = () => {
        if (performance.now() <= last + 1) { setTimeout(go, 20); return; }
        r._frameCb = (t) => r._animate(t, false);
        r._raf = requestAnimationFrame(r._frameCb);
        rec.resumed = true;
      };
      go();
    };
    sm.setInput = function (...args) {
      if (rec.seenAt) return undefined;
      const had = this.shownKeys.has(code);
      // The machine stamps the stroke with the time it is handed the key; what
      // it does then (the first chip, the first sound) may take a while.
      const at = performance.now();
      const out = setInput.apply(this, args);
      if (!had && this.shownKeys.has(code)) {
        const t0 = Math.max(last, at);
        rec.seenAt = t0;
        requestAnimationFrame(() => {
          for (let t = t0 + 16; t <= t0 + span; t += 16) { r._animate(t, false); look(); rec.frames++; last = t; }
          rec.picture = r.canvas.toDataURL('image/png');
          requestAnimationFrame(() => {
            r._animate(last + 1, false);
            requestAnimationFrame(() => { r._animate(last + 2, false); rec.presented = true; });
          });
        });
      }
      return out;
    };
    return true;`, [code, ms]);
  desk.xdotool('keydown', xkey);
  let last;
  try {
    await waitFor(async () => {
      last = await wd.execute('pet', 'const { resume, ...r } = window.__e2eStrike; return { ...r, picture: r.picture ? r.picture.length : 0 }');
      return last.presented;
    }, { what: `${code} reaching the pet page`, timeoutMs: 60000 }).catch((e) => {
      throw new Error(`${e.message}; recorder: ${JSON.stringify(last)}; program: ${prog.output().slice(-1500)}`);
    });
    const picture = await wd.execute('pet', 'return window.__e2eStrike.picture');
    fs.mkdirSync(shotsDir, { recursive: true });
    fs.writeFileSync(path.join(shotsDir, `${shot}-stage.png`), Buffer.from(picture.split(',')[1], 'base64'));
    desk.screenshot(`${shot}.png`);
  } finally {
    await wd.execute('pet', 'window.__e2eStrike.resume(); return true;');
    desk.xdotool('keyup', xkey);
  }
  await waitFor(() => wd.execute('pet', 'return !!window.__e2eStrike.resumed'), { what: "the page's own frames again" });
  return last;
}

// ---------------------------------------------------------------------------
// The program's web process (a child of the program) and the files of ours
// (named "*tavorine*") it has mapped: the program's web-process module.
export function webProcessPid(programPid) {
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const st = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      if (Number(st.slice(st.lastIndexOf(')') + 2).split(' ')[1]) !== programPid) continue;
      if (/WebKitWebProces/.test(fs.readFileSync(`/proc/${d}/comm`, 'utf8'))) return Number(d);
    } catch { /* gone */ }
  }
  return null;
}
export function webProcessModules(programPid) {
  const pid = webProcessPid(programPid);
  if (!pid) throw new Error('the program has no web process');
  return [...new Set(fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')
    .map((l) => l.split(/\s+/).slice(5).join(' ')).filter((f) => /tavorine/.test(path.basename(f))))];
}

// ---------------------------------------------------------------------------
// The script heap of the web process, from the engine's own collection log
// (a program started with JSC_logGC=1 in its environment).

// The collections in a stretch of the log: [{kind, allocatedKb, endKb}] of
// the heap that collected most (the web process's page heap). `allocatedKb`
// is what the heap allocated since the collection before (the log's `ca=`;
// its first figure is the heap's capacity, which runs a few MB above its size).
export function parseGcLog(text) {
  const byHeap = new Map();
  for (const rec of text.split('[GC<').slice(1)) {
    const heap = rec.slice(0, rec.indexOf('>'));
    if (!byHeap.has(heap)) byHeap.set(heap, []);
    const list = byHeap.get(heap);
    const start = rec.match(/^[^:]*: START \S+ \d+kb => (\w+)Collection, ca=([\d.]+)kb/);
    if (start) list.push({ kind: start[1], allocatedKb: Number(start[2]), endKb: null });
    const end = rec.match(/=> (\d+)kb, p=/);
    if (end && list.length && list[list.length - 1].endKb === null) list[list.length - 1].endKb = Number(end[1]);
  }
  let best = [];
  for (const list of byHeap.values()) if (list.length > best.length) best = list;
  return best.filter((g) => g.endKb !== null);
}

// Bytes allocated from the end of the first full collection to the start of
// the last one, and the quick collections in between.
export function allocatedBetweenFulls(gcs) {
  const first = gcs.findIndex((g) => g.kind === 'Full');
  let last = -1;
  for (let i = gcs.length - 1; i > first; i--) if (gcs[i].kind === 'Full') { last = i; break; }
  if (first < 0 || last < 0) return null;
  let kb = 0;
  for (let i = first + 1; i <= last; i++) kb += gcs[i].allocatedKb;
  return { bytes: Math.round(kb * 1024), collections: last - first - 1 };
}
