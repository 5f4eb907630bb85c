// The pet window on a real desktop: clicks pass through everywhere but over
// the pet, a drag on the pet moves the window with motion events, a
// full-screen application of another process makes every click pass through
// (game-safe mode), and the scale resizes the window on its monitor.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession, startWindowLog, waitFor, sleep } from './harness.mjs';

const PET_TITLE = '塔沃';
const SCREEN = { width: 1280, height: 800 };
// The pet window's default place: the bottom-right corner, 24 px from the edges.
const CORNER = { x: SCREEN.width - 420 - 24, y: SCREEN.height - 330 - 24, width: 420, height: 330 };

// Records, inside the pet page, every pointer press and the two window-control events.
const RECORDER = `
  if (!window.__e2eWin) {
    const rec = { downs: [], drag: [], passthrough: [] };
    window.__e2eWin = rec;
    window.addEventListener('pointerdown', (e) => rec.downs.push([e.clientX, e.clientY]), true);
    window.__TAVORINE__.listen('pet-drag-motion', (e) => rec.drag.push(e.payload));
    window.__TAVORINE__.listen('game-passthrough-changed', (e) => rec.passthrough.push(e.payload));
  }
  return true;`;

// A point of the page (CSS px = physical px here) over a solid part of the
// pet, inside one of the hit rectangles the page reported, and not on a key.
const FIND_SOLID = `
  const r = window.__brimDesktop && window.__brimDesktop.renderer;
  if (!r) return null;
  const rects = r.getNormalizedHitRects().slice().sort((a, b) => b.w * b.h - a.w * a.h);
  const W = window.innerWidth, H = window.innerHeight;
  for (const q of rects) {
    for (let fy = 0.5; fy < 0.95; fy += 0.1) for (let fx = 0.5; fx < 0.95; fx += 0.1) {
      for (const sx of [fx, 1 - fx]) {
        const x = Math.round((q.x + q.w * sx) * W), y = Math.round((q.y + q.h * fy) * H);
        if (r.hitTestAnySolid(x, y) && !r.hitTestKey(x, y) && !r.hitTestMouse(x, y)) return [x, y];
      }
    }
  }
  return null;`;

// A GTK window of another process, maximized over the whole monitor; it
// prints every press it receives.
const GAME_WINDOW = `
import gi, sys
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
w = Gtk.Window(title='e2e-game')
def pressed(_w, e):
    print('press %d %d' % (e.x_root, e.y_root), flush=True)
w.connect('button-press-event', pressed)
w.connect('map-event', lambda *_: print('mapped', flush=True))
w.connect('destroy', Gtk.main_quit)
w.maximize()
w.show_all()
Gtk.main()
`;

describe('pet window control', () => {
  let session, desk, wd, petId, windowLog;
  const children = [];
  const tmpDirs = [];
  const tmpFile = (name) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-wc-'));
    tmpDirs.push(dir);
    return path.join(dir, name);
  };

  const rec = () => wd.execute('pet', 'return window.__e2eWin');
  // The window manager's frame around a window (its parent below the root).
  const frameOf = (id) => Number(desk.run('xwininfo', ['-id', String(id), '-tree']).match(/Parent window id: (0x[0-9a-f]+)/)[1]);
  const geo = () => desk.geometry(petId);
  const move = (x, y) => desk.xdotool('mousemove', String(x), String(y));
  // Moves the pointer to (x, y) on the screen and waits until the pet window's
  // input shape has followed it: taking clicks there (`takes`) or letting them through.
  const moveAndSettle = async (x, y, takes) => {
    move(x, y);
    const g = geo();
    await waitFor(() => desk.takesClickAt(petId, x - g.x, y - g.y) === takes,
      { what: `the pet window to ${takes ? 'take' : 'pass'} clicks at ${x},${y}` });
  };
  // Puts the pet window back into its corner and waits until it is there.
  const backToCorner = async () => {
    assert.deepEqual(await wd.invoke('pet', 'reset_pet_position', {}), { ok: true, value: null });
    return waitFor(() => { const g = geo(); return g.x === CORNER.x && g.y === CORNER.y && g; },
      { what: 'the pet window back in its corner' });
  };

  // An xterm of another process; `mouseLog` receives the mouse reports of the
  // clicks that reach it, and appears once the terminal reports them (it has
  // answered a cursor position request sent after turning the reports on).
  function startXterm(title, args, mouseLog) {
    const cmd = mouseLog
      ? `stty raw -echo; printf '\\033[?1000h\\033[6n'; until [ "$(dd bs=1 count=1 2>/dev/null)" = R ]; do :; done; `
        + `exec cat > '${mouseLog}'`
      : 'sleep 120';
    const child = spawn('xterm', ['-title', title, ...args, '-e', 'sh', '-c', cmd],
      { env: desk.env, stdio: 'ignore' });
    children.push(child);
    return child;
  }
  async function stopChild(child) {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await gone;
  }

  before(async () => {
    // What the X server does with the windows is recorded from before the program starts.
    session = await startSession({ desktop: { ...SCREEN, background: '#336633' }, withDesktop: startWindowLog });
    ({ desk, wd, extra: windowLog } = session);
    petId = await waitFor(() => desk.windowId(PET_TITLE), { what: 'the pet window' });
    await waitFor(() => geo().mapped, { what: 'the pet window mapped' });
    await waitFor(() => wd.execute('pet', RECORDER), { what: 'the recorder' });
    // The page has rendered the pet and reported its solid parts.
    await waitFor(() => wd.execute('pet', FIND_SOLID), { what: 'a solid point of the pet' });
  });

  after(async () => {
    for (const c of children) await stopChild(c).catch(() => {});
    await session?.stop();
    for (const d of tmpDirs) fs.rmSync(d, { recursive: true, force: true });
  });

  test('the pet window starts in the bottom-right corner, 24 px from the edges, and nowhere else first or after', async () => {
    // The page asked for its scale as it started, before it had loaded; asking
    // again is answered after that, and each call reads the window back from
    // the X server, so after two of them every request the program has made so
    // far has reached the window manager: the sync then waits for the manager.
    for (let i = 0; i < 2; i++) {
      assert.deepEqual(await wd.invoke('pet', 'set_pet_scale', { scale: 1 }), { ok: true, value: null });
    }
    await windowLog.sync();
    const corner = { x: SCREEN.width - 420 - 24, y: SCREEN.height - 330 - 24, width: 420, height: 330 };
    assert.deepEqual(windowLog.placesOf(petId), [CORNER], 'every place at which the pet window was on screen');
    const g = geo();
    assert.deepEqual({ x: g.x, y: g.y, width: g.width, height: g.height }, CORNER);
  });

  test('a click over an empty corner reaches the window below; one over the pet reaches the page', async () => {
    const g = geo();
    const log = tmpFile('below.log');
    // A window of another process under the pet window, covering it.
    const below = startXterm('e2e-below', ['-geometry', `+${g.x - 60}+${g.y - 60}`, '-fn', 'fixed',
      '-xrm', 'XTerm*vt100.geometry: 100x40'], log);
    const belowId = await waitFor(() => desk.windowId('e2e-below'), { what: 'the window below' });
    await waitFor(() => desk.geometry(belowId).mapped && fs.existsSync(log),
      { what: 'the window below mapped and reporting clicks' });
    // The mouse reports the window below received (press and release of each click).
    const reports = () => fs.readFileSync(log, 'latin1').split('\x1b[M').slice(1);
    const clickAt = ([x, y]) => { move(x, y); desk.xdotool('click', '1'); };
    try {
      await wd.execute('pet', 'window.__e2eWin.downs.length = 0; return true');
      // Top-left corner of the pet window: no solid part there.
      const corner = [g.x + 6, g.y + 6];
      await moveAndSettle(...corner, false);
      clickAt(corner);
      const cornerClick = await waitFor(() => { const r = reports(); return r.length >= 2 && r; },
        { what: 'the click to reach the window below' }).catch((e) => {
        // What the X server had there instead.
        const shot = desk.screenshot('window-ctl-click-through-failed.png');
        throw new Error(`${e.message}; pointer ${desk.xdotool('getmouselocation').trim()}; `
          + `stack ${desk.run('xwininfo', ['-root', '-children']).split('\n').filter((l) => /0x/.test(l)).slice(-8).join(' | ')}; `
          + `below ${belowId} ${JSON.stringify(desk.geometry(belowId))} alive ${below.exitCode === null}; `
          + `log ${JSON.stringify(fs.readFileSync(log, 'latin1'))}; pet shape ${JSON.stringify(desk.inputShape(petId))}; `
          + `frame ${frameOf(petId)} shape ${JSON.stringify(desk.inputShape(frameOf(petId)))}; ${shot}`);
      });
      assert.equal(cornerClick.length, 2, 'one press and one release');
      assert.deepEqual((await rec()).downs, [], 'the page got no press from the corner');
      desk.screenshot('window-ctl-click-through.png');

      // Over the pet: the page gets the press, the window below does not.
      const [px, py] = await wd.execute('pet', FIND_SOLID);
      await moveAndSettle(g.x + px, g.y + py, true);
      desk.xdotool('click', '1');
      const downs = await waitFor(async () => { const d = (await rec()).downs; return d.length && d; },
        { what: 'the press on the pet to reach the page' });
      assert.deepEqual(downs[0], [px, py]);
      // The next click on the corner is the next thing the window below reports.
      await moveAndSettle(...corner, false);
      clickAt(corner);
      const all = await waitFor(() => { const r = reports(); return r.length >= 4 && r; },
        { what: 'the second corner click to reach the window below' });
      assert.deepEqual(all, [...cornerClick, ...cornerClick], 'the window below got the corner clicks only');
    } finally {
      await stopChild(below);
    }
  });

  test('dragging the pet moves the window and reports motion ending with dragging false', async () => {
    const g0 = await backToCorner();
    const [px, py] = await wd.execute('pet', FIND_SOLID);
    await wd.execute('pet', 'window.__e2eWin.drag.length = 0; return true');
    await moveAndSettle(g0.x + px, g0.y + py, true);
    desk.xdotool('mousedown', '1');
    // The first step starts the drag (the page asks for it after 5 px); the
    // rest follow once the native drag runs, whatever the machine's load.
    desk.xdotool('mousemove_relative', '--', '-15', '-10');
    await waitFor(async () => (await rec()).drag.length >= 1, { what: 'the drag to start' });
    for (let i = 1; i < 12; i++) {
      desk.xdotool('mousemove_relative', '--', '-15', '-10');
      await sleep(30);
    }
    await waitFor(() => { const g = geo(); return Math.abs(g.x - (g0.x - 180)) <= 2 && Math.abs(g.y - (g0.y - 120)) <= 2; },
      { what: 'the window to follow the cursor' });
    // The button stays down until the drag has reported motion up and to the left.
    await waitFor(async () => {
      const moving = (await rec()).drag.slice(1);
      return moving.length >= 2 && moving.some((e) => e.vx < 0 && e.vy < 0);
    }, { what: 'motion reported while dragging' });
    desk.xdotool('mouseup', '1');
    const drag = await waitFor(async () => {
      const d = (await rec()).drag;
      return d.length >= 2 && d[d.length - 1].dragging === false && d;
    }, { what: 'the final pet-drag-motion' });
    const g1 = geo();
    desk.screenshot('window-ctl-after-drag.png');

    assert.deepEqual(drag[0], { dragging: true, vx: 0, vy: 0 }, 'the first event');
    assert.deepEqual(drag[drag.length - 1], { dragging: false, vx: 0, vy: 0 }, 'the last event');
    assert.equal(drag.filter((e) => !e.dragging).length, 1, 'one final event');
    const moving = drag.slice(1, -1);
    assert.ok(moving.length >= 2, `motion events while dragging (${drag.length} events)`);
    assert.ok(moving.some((e) => e.vx < 0 && e.vy < 0), 'a velocity up and to the left was reported');
    for (const e of moving) {
      assert.equal(Object.keys(e).join(), 'dragging,vx,vy');
      assert.ok(Math.abs(e.vx) <= 8 && Math.abs(e.vy) <= 8);
      assert.equal(Number(e.vx.toFixed(3)), e.vx, 'at most three decimals');
    }
    // The grab point stayed under the cursor: the window moved with it (180, 120).
    assert.ok(Math.abs(g1.x - (g0.x - 180)) <= 2, `window x ${g0.x} -> ${g1.x}`);
    assert.ok(Math.abs(g1.y - (g0.y - 120)) <= 2, `window y ${g0.y} -> ${g1.y}`);
  });

  test('a full-screen application of another process makes every click pass through (game-safe mode)', async () => {
    const g = await backToCorner();
    await wd.invoke('pet', 'set_game_safe_mode', { enabled: true });
    await wd.execute('pet', 'window.__e2eWin.passthrough.length = 0; window.__e2eWin.downs.length = 0; return true');
    const [px, py] = await wd.execute('pet', FIND_SOLID);
    const passthrough = async (n, what) => {
      await waitFor(async () => (await rec()).passthrough.length >= n, { what });
      return (await rec()).passthrough;
    };

    // 1. Made full screen through the window manager (_NET_WM_STATE_FULLSCREEN).
    const full = startXterm('e2e-fullscreen', ['-fullscreen']);
    await passthrough(1, 'passthrough true');
    assert.deepEqual((await rec()).passthrough, [true]);
    assert.deepEqual(await wd.invoke('pet', 'get_game_passthrough_state', {}), { ok: true, value: true });
    desk.screenshot('window-ctl-fullscreen.png');
    await stopChild(full);
    assert.deepEqual(await passthrough(2, 'passthrough false'), [true, false]);
    assert.deepEqual(await wd.invoke('pet', 'get_game_passthrough_state', {}), { ok: true, value: false });

    // 2. A maximized window covering the monitor (frame included) counts too;
    //    it stays below the always-on-top pet, so a click over the pet must
    //    go through the pet window to it.
    const game = spawn('/usr/bin/python3', ['-c', GAME_WINDOW], { env: desk.env, stdio: ['ignore', 'pipe', 'ignore'] });
    children.push(game);
    let gameOut = '';
    game.stdout.on('data', (d) => { gameOut += d; });
    await waitFor(() => gameOut.includes('mapped'), { what: 'the game window' });
    const gameId = await waitFor(() => desk.windowId('e2e-game'), { what: 'the game window\'s id' });
    assert.deepEqual(await passthrough(3, 'passthrough true again'), [true, false, true]);
    await moveAndSettle(g.x + px, g.y + py, false);
    desk.xdotool('click', '1');
    await waitFor(() => gameOut.includes(`press ${g.x + px} ${g.y + py}`),
      { what: 'the click over the pet to reach the full-screen window' });
    assert.deepEqual((await rec()).downs, [], 'the pet page got no press during passthrough');
    desk.screenshot('window-ctl-passthrough-maximized.png');

    // Switching game-safe mode off ends passthrough at once, with one false;
    // the pet takes the mouse again over the full-screen window (a pass of the
    // poller with the mode off), and nothing more is reported.
    await wd.invoke('pet', 'set_game_safe_mode', { enabled: false });
    assert.deepEqual(await passthrough(4, 'passthrough false again'), [true, false, true, false]);
    await moveAndSettle(g.x + px + 1, g.y + py, true);
    desk.xdotool('click', '1');
    await waitFor(async () => (await rec()).downs.length >= 1, { what: 'the press on the pet with the mode off' });
    assert.deepEqual((await rec()).passthrough, [true, false, true, false], 'nothing while the mode is off');

    // Once the full-screen window has gone (the window manager has let it
    // go), switching the mode on finds nothing in front: the pet keeps the
    // mouse over itself and nothing more is reported.
    await stopChild(game);
    // Gone for the X server: it answers that no such window exists (a search
    // by name that fails on a busy server is no answer).
    await waitFor(() => {
      try { desk.run('xwininfo', ['-id', String(gameId)]); return false; } catch (e) { return /No such window/.test(String(e.stderr)); }
    }, { what: 'the game window gone' });
    await windowLog.sync();
    await wd.execute('pet', 'window.__e2eWin.downs.length = 0; return true');
    await wd.invoke('pet', 'set_game_safe_mode', { enabled: true });
    await moveAndSettle(g.x + 6, g.y + 6, false);
    await moveAndSettle(g.x + px, g.y + py, true);
    desk.xdotool('click', '1');
    await waitFor(async () => (await rec()).downs.length >= 1, { what: 'the press on the pet after passthrough' });
    assert.deepEqual((await rec()).passthrough, [true, false, true, false], 'nothing more once it left');
  });

  test('set_pet_scale resizes the window and keeps it on its monitor', async () => {
    await backToCorner();
    const cases = [
      // scale, size, position (the right and bottom edges stay, then the clamp)
      [2.0, [840, 660], [416, 116]],
      [0.75, [315, 248], [941, 528]],
      [1.25, [525, 413], [731, 363]],
      [1.0, [420, 330], [836, 446]],
    ];
    for (const [scale, [w, h], [x, y]] of cases) {
      assert.deepEqual(await wd.invoke('pet', 'set_pet_scale', { scale }), { ok: true, value: null });
      const g = await waitFor(() => { const g = geo(); return g.width === w && g.height === h && g; },
        { what: `the size ${w}x${h} for scale ${scale}` });
      await waitFor(() => { const q = geo(); return q.x === x && q.y === y; },
        { what: `the position ${x},${y} for scale ${scale} (at ${geo().x},${geo().y})` });
      assert.ok(g.x >= 0 && g.y >= 0 && g.x + w <= SCREEN.width && g.y + h <= SCREEN.height, `on the monitor at ${scale}`);
      if (scale === 2.0) desk.screenshot('window-ctl-scale-2.png');
    }
    // Partly off the left edge: the left edge stays, then the clamp pulls the
    // window back onto the monitor.
    desk.xdotool('windowmove', String(petId), '-100', '10');
    await waitFor(() => { const q = geo(); return q.x === -100 && q.y === 10; }, { what: 'the window moved off the edge' });
    assert.deepEqual(await wd.invoke('pet', 'set_pet_scale', { scale: 1.25 }), { ok: true, value: null });
    await waitFor(() => { const q = geo(); return q.x === 0 && q.y === 10 && q.width === 525 && q.height === 413; },
      { what: `the window pulled back at 0,10 (at ${geo().x},${geo().y})` });
    assert.deepEqual(await wd.invoke('pet', 'set_pet_scale', { scale: 1.0 }), { ok: true, value: null });
    await wd.invoke('pet', 'reset_pet_position', {});

    const bad = await wd.invoke('pet', 'set_pet_scale', { scale: '2' });
    assert.equal(bad.ok, false);
    assert.match(bad.error, /scale/);
  });
});

// The window manager takes the pet window in late: it is paused from before
// the program starts until the page has loaded and asked for its scale.
describe('pet window with a window manager slow to take it in', () => {
  let session;
  let paused = false;
  const resume = () => {
    if (paused) session.desk.windowManager.kill('SIGCONT');
    paused = false;
  };

  before(async () => {
    session = await startSession({
      desktop: SCREEN,
      withDesktop: async (desk) => {
        const log = await startWindowLog(desk);
        desk.windowManager.kill('SIGSTOP');
        paused = true;
        return log;
      },
    });
  });

  after(async () => {
    if (session) resume();
    await session?.stop();
  });

  test('the pet window appears at its default place once the manager takes it in, and stays there', async () => {
    const { desk, wd, extra: windowLog } = session;
    // The page has asked for its scale while no manager had shown the window;
    // two more asks make sure those requests went out (see above).
    for (let i = 0; i < 2; i++) {
      assert.deepEqual(await wd.invoke('pet', 'set_pet_scale', { scale: 1 }), { ok: true, value: null });
    }
    const petId = await waitFor(() => desk.windowId(PET_TITLE), { what: 'the pet window' });
    resume();
    await waitFor(() => desk.geometry(petId).mapped, { what: 'the pet window mapped' });
    await windowLog.sync();
    assert.deepEqual(windowLog.placesOf(petId), [CORNER], 'every place at which the pet window was on screen');
  });
});
