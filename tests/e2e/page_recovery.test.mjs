// The pet page comes back as it was when its web process dies: the program
// keeps the page's last snapshot of its running state and hands it back to
// the page it loads again, so a running Pomodoro runs on (the time away
// counted), and today's keystroke and click counts are kept. A normal load,
// and a new start of the program, start from nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startSession, startProgram, connectWebDriver, petPageStarted, openTypingTarget, waitFor, readPng, webProcessPid,
} from './harness.mjs';

const TARGET_TITLE = 'e2e-recovery-target';
const STATE = `const sm = window.__brimDesktop.stateMachine;
  return { phase: sm.pomoPhase, paused: sm.pomoPaused, mode: sm.mode, left: sm.focusRemainingSec,
    total: sm.focusTotalSec, keys: sm.todayKeystrokes, clicks: sm.todayClicks };`;

let session, desk, prog, target, wd, fresh;

before(async () => {
  session = await startSession({ desktop: { background: '#3366cc' } });
  ({ desk, prog, wd } = session);
  await waitFor(() => wd.execute('pet', 'return !!(window.__brimDesktop && window.__brimDesktop.renderer && window.__brimDesktop.renderer.active)'),
    { what: 'the pet drawn' });
  target = await openTypingTarget(desk, { title: TARGET_TITLE, geometry: '50x8+40+40' });
});

after(async () => {
  target?.process.kill();
  await wd?.close();
  await fresh?.wd?.close();
  await fresh?.prog?.stop();
  await session?.stop();
});

// Distinct colours in the pet window's part of a screenshot (a drawn pet has many).
function petColours(file) {
  const g = desk.geometry(desk.windowId('塔沃'));
  const png = readPng(file);
  const seen = new Set();
  for (let y = Math.max(0, g.y); y < Math.min(png.height, g.y + g.height); y += 3) {
    for (let x = Math.max(0, g.x); x < Math.min(png.width, g.x + g.width); x += 3) seen.add(png.pixel(x, y).join(','));
  }
  return seen.size;
}

// Until the page's pending write of its state has reached the program: the
// page writes at most a second after a change, on its own timer, and the
// program handles the page's messages in order; a call sent from a timer due
// later is answered after it.
async function pageStateWritten(driver) {
  const ok = await driver.executeAsync('pet', `const done = arguments[0];
    setTimeout(() => window.__TAVORINE__.invoke('plugin:app|name', {}).then(() => done(true), () => done(false)), 1100);`);
  assert.equal(ok, true);
}

test('a running Pomodoro and today\'s counts come back in the page loaded after its web process was killed', async (t) => {
  // A Pomodoro started, keys typed into another window and a click there.
  await wd.execute('pet', "window.__TAVORINE__.emit('pet-action', { action: 'pomo_toggle' }); return true");
  await waitFor(async () => (await wd.execute('pet', STATE)).phase === 'focus', { what: 'the Pomodoro running' });
  desk.xdotool('type', '--delay', '80', 'abcdef');
  await waitFor(async () => (await wd.execute('pet', STATE)).keys === 6, { what: 'six keys counted' });
  const g = desk.geometry(target.id);
  desk.xdotool('mousemove', String(g.x + 60), String(g.y + 40));
  const clickedAt = Date.now();
  desk.xdotool('click', '1');
  await waitFor(async () => (await wd.execute('pet', STATE)).clicks === 1, { what: 'the click counted' });
  await pageStateWritten(wd);
  const before = await wd.execute('pet', STATE);
  assert.deepEqual([before.phase, before.paused, before.mode, before.keys, before.clicks], ['focus', false, 'focus', 6, 1]);
  assert.ok(before.left < 1500);

  // The pages' process dies; the program loads the page again in a new one.
  const first = await waitFor(() => webProcessPid(prog.pid), { what: 'the web process' });
  process.kill(first, 'SIGKILL');
  await waitFor(() => /the pet page's web process ended \(it crashed\); loading the page again/.test(prog.output()),
    { what: 'the program to say the page process ended' });
  await waitFor(() => { const p = webProcessPid(prog.pid); return p && p !== first; }, { what: 'a new web process' });
  // The driver's session ended with the process: a new one for the new page.
  await wd.close();
  session.wd = null;
  wd = await connectWebDriver(prog);
  await wd.waitForPage('pet');
  await petPageStarted(wd);
  const afterState = await wd.execute('pet', STATE);
  const awaySec = (Date.now() - clickedAt) / 1000;
  t.diagnostic(`before: ${JSON.stringify(before)}`);
  t.diagnostic(`after:  ${JSON.stringify(afterState)} (${awaySec.toFixed(1)} s since the click)`);

  assert.deepEqual([afterState.phase, afterState.paused, afterState.mode, afterState.total], ['focus', false, 'focus', 1500],
    JSON.stringify(afterState));
  assert.equal(afterState.keys, 6, "today's keystrokes kept");
  assert.equal(afterState.clicks, 1, "today's clicks kept");
  // It ran on while the page was away, and no further than the clock went.
  assert.ok(afterState.left < before.left, `${before.left} s left before, ${afterState.left} after`);
  assert.ok(afterState.left >= before.left - awaySec - 1,
    `${before.left} s left before, ${afterState.left} after, ${awaySec.toFixed(1)} s since the click`);

  // The pet is drawn again, with its clock over its head.
  await waitFor(() => wd.execute('pet', `const c = document.querySelector('.pomo-led-clock');
    return !!c && getComputedStyle(c).display !== 'none' && !!c.querySelector('svg');`), { what: 'the LED clock shown' });
  await waitFor(() => petColours(desk.screenshot('page-recovery-after-reload.png')) > 20, { what: 'the pet drawn again' });
  assert.equal(prog.child.exitCode, null, 'the program runs on');
});

test('a normal load of the page after that starts from nothing', async () => {
  await wd.execute('pet', 'window.__e2eOldPage = true; location.reload(); return true;');
  await waitFor(() => wd.execute('pet', 'return !window.__e2eOldPage && document.readyState === "complete"'),
    { what: 'the reloaded pet page' });
  await petPageStarted(wd);
  const s = await wd.execute('pet', STATE);
  assert.deepEqual([s.phase, s.mode, s.left, s.keys, s.clicks], ['idle', 'awake', 1500, 0, 0], JSON.stringify(s));
});

test('a new start of the program starts from nothing', async () => {
  const home = prog.home;
  await wd.close();
  wd = null;
  await prog.stop();
  session.prog = null;
  fresh = { prog: await startProgram(desk, { home }) };
  fresh.wd = await connectWebDriver(fresh.prog);
  await fresh.wd.waitForPage('pet');
  await petPageStarted(fresh.wd);
  const s = await fresh.wd.execute('pet', STATE);
  assert.deepEqual([s.phase, s.mode, s.left, s.keys, s.clicks], ['idle', 'awake', 1500, 0, 0], JSON.stringify(s));
  // The program holds nothing for the page of a new start.
  assert.deepEqual(await fresh.wd.invoke('pet', 'plugin:page|take_snapshot', {}), { ok: true, value: null });
  desk.screenshot('page-recovery-fresh-start.png');
});
