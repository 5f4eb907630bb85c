// The frog in the real program: choosing it from the tray swaps the state
// machine (today's counts and a running Pomodoro carry over) and draws the
// frog; a key of the number row typed in another window makes the frog's
// tongue shoot at that key.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, waitFor, readPng, strikeOnce, openTypingTarget } from './harness.mjs';
import { startWatcher, clickTray } from './tray.mjs';

const TARGET_TITLE = 'e2e-frog-target';
let session, desk, prog, wd, target;

before(async () => {
  session = await startSession({ desktop: { background: '#3366cc' }, withDesktop: startWatcher, pages: ['pet', 'settings'] });
  ({ desk, prog, wd } = session);
  await waitFor(() => wd.execute('pet', 'return !!(window.__brimDesktop && window.__brimDesktop.renderer && window.__brimDesktop.renderer.active)'),
    { what: 'the pet drawn' });
  ({ process: target } = await openTypingTarget(desk, { title: TARGET_TITLE }));
});

after(async () => {
  target?.kill();
  await session?.stop();
});

const STATE = `
  const d = window.__brimDesktop; const sm = d.stateMachine; const r = d.renderer;
  return { machine: sm.constructor.name, species: r.species, active: r.active && r.active.constructor.name,
    keys: sm.todayKeystrokes, clicks: sm.todayClicks, pomoPhase: sm.pomoPhase, pomoPaused: sm.pomoPaused,
    remaining: sm.focusRemainingSec, skin: d.config.skin };`;

// Counts of frog-green pixels (the palette's body colour and its shade) in
// the pet window's part of a desktop screenshot.
function frogPixels(file, box) {
  const img = readPng(file);
  let green = 0; let total = 0;
  for (let y = box.y; y < box.y + box.height; y++) {
    for (let x = box.x; x < box.x + box.width; x++) {
      const [r, g, b] = img.pixel(x, y);
      total++;
      if (g > 150 && r > 120 && r < 185 && b < 130 && g - b > 70 && g > r) green++;
    }
  }
  return { green, total };
}

test('the tray swaps in the frog: its machine keeps today\'s counts and the running Pomodoro, and the frog is drawn', async () => {
  // A keystroke and a running Pomodoro on the cat first.
  desk.xdotool('key', 'k');
  await waitFor(async () => (await wd.execute('pet', STATE)).keys >= 1, { what: 'the cat counted the key' });
  await clickTray(desk, '开始 / 暂停专注');
  await waitFor(async () => (await wd.execute('pet', STATE)).pomoPhase === 'focus', { what: 'the Pomodoro running' });
  const catShot = desk.screenshot('frog-e2e-before-cat.png');
  const beforeAt = Date.now();
  const before = await wd.execute('pet', STATE);
  assert.equal(before.machine, 'PetStateMachine');

  await clickTray(desk, '嫩绿圆蛙');
  const after = await waitFor(async () => {
    const s = await wd.execute('pet', STATE);
    return s.active === 'FrogDeskRenderer' ? s : null;
  }, { what: 'the frog renderer' });
  const elapsedSec = (Date.now() - beforeAt) / 1000;
  assert.equal(after.machine, 'FrogStateMachine');
  assert.equal(after.species, 'frog');
  assert.equal(after.skin, 'moss_mochi');
  assert.equal(after.keys, before.keys, 'today\'s keystrokes kept');
  assert.equal(after.clicks, before.clicks);
  assert.equal(after.pomoPhase, 'focus');
  assert.equal(after.pomoPaused, false);
  // It ran on, no faster than the clock, and was not started again.
  assert.ok(after.remaining <= before.remaining && after.remaining >= before.remaining - Math.ceil(elapsedSec) - 2,
    `the countdown runs on (${before.remaining} -> ${after.remaining} in ${elapsedSec} s)`);

  const petId = desk.windowId('塔沃');
  const g = desk.geometry(petId);
  const box = { x: Math.max(0, g.x), y: Math.max(0, g.y), width: Math.min(g.width, 1280 - Math.max(0, g.x)), height: Math.min(g.height, 800 - Math.max(0, g.y)) };
  // The screen is read until the frog shows there.
  let frog;
  await waitFor(() => {
    frog = frogPixels(desk.screenshot('frog-e2e-drawn.png'), box);
    return frog.green > 0.03 * frog.total;
  }, { what: 'the frog on the screen', intervalMs: 300 }).catch(() => {});
  const cat = frogPixels(catShot, box);
  assert.ok(frog.green > 0.03 * frog.total, `frog green covers the pet window: ${frog.green}/${frog.total}`);
  assert.ok(cat.green < frog.green / 10, `the cat was not green: ${cat.green}`);
});

test('a number-row key typed in another window fires the tongue at it', async () => {
  // The key stays held over the frames the test runs, so the tongue is still
  // out on the last one (the pictures).
  const rec = await strikeOnce({ desk, wd, prog }, {
    code: 'Digit3', xkey: '3', shot: 'frog-e2e-tongue',
    init: `const k = r.keyMap.get(code); const seq0 = sm.tongue.strikeSeq;
      Object.assign(rec, { maxGlow: 0, tongueShown: false, tongueOutAtEnd: false, maxReachZ: 0, bursts: 0, shots: 0, keyZ: k.z });`,
    sample: `rec.shots = sm.tongue.strikeSeq - seq0;
      rec.maxGlow = Math.max(rec.maxGlow, k.glow);
      rec.tongueOutAtEnd = r.tongueTipGroup.visible;
      if (r.tongueTipGroup.visible) { rec.tongueShown = true; rec.maxReachZ = Math.max(rec.maxReachZ, r.vTongue.tipPos.z); }
      rec.bursts = Math.max(rec.bursts, document.querySelectorAll('.frog-slap-burst').length);`,
  });
  const seen = JSON.stringify(rec);
  assert.ok(rec.shots >= 1 && rec.tongueShown && rec.tongueOutAtEnd, `the tongue shot at the key and stays out while it is held: ${seen}`);
  assert.ok(rec.maxGlow > 0.9, `the key lights: ${seen}`);
  assert.ok(rec.chips.includes('3'), `its chip shows: ${seen}`);
  assert.ok(rec.maxReachZ > rec.keyZ - 0.2, `the tip reached the key row (z ${rec.maxReachZ} vs key ${rec.keyZ})`);
  assert.ok(rec.bursts >= 1, 'a slap burst over the key');
  assert.notEqual(desk.activeWindow(), desk.windowId('塔沃'), 'the pet never takes the focus');
});
