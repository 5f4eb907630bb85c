// Keys typed into another application make the cat strike them: the pet page
// gets the desktop's keys through the native input capture and its renderer
// sinks and lights the key and raises its chip, all while the focus stays in
// the other window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, startProgram, connectWebDriver, waitFor, strikeOnce, openTypingTarget } from './harness.mjs';

const TARGET_TITLE = 'e2e-typing-target';
let desk, prog, wd, target;

before(async () => {
  desk = await startDesktop({ background: '#3366cc' });
  prog = await startProgram(desk);
  wd = await connectWebDriver(prog);
  await wd.waitForPage('pet');
  await waitFor(() => wd.execute('pet', 'return !!(window.__brimDesktop && window.__brimDesktop.renderer && window.__brimDesktop.renderer.active)'),
    { what: 'the cat drawn' });
  ({ process: target } = await openTypingTarget(desk, { title: TARGET_TITLE }));
});

after(async () => {
  target?.kill();
  try { await wd?.close(); } catch {}
  await prog?.stop();
  await desk?.stop();
});

test('a key typed in another window makes the cat strike it, light it and show its chip', async () => {
  const rec = await strikeOnce({ desk, wd, prog }, {
    code: 'KeyJ', xkey: 'j', shot: 'cat-typing-e2e',
    init: 'const k = r.keyMap.get(code); rec.maxGlow = 0; rec.restY = r.keyCaps.drawn(k).y; rec.minY = rec.restY;',
    sample: 'rec.maxGlow = Math.max(rec.maxGlow, k.glow); rec.minY = Math.min(rec.minY, r.keyCaps.drawn(k).y);',
  });
  assert.ok(rec.maxGlow > 0.9, `the key lights (${JSON.stringify(rec)})`);
  assert.ok(rec.chips.includes('J'), `its chip shows (${JSON.stringify(rec)})`);
  assert.ok(rec.minY < rec.restY, `the key sinks (${rec.restY} -> ${rec.minY})`);
  assert.notEqual(desk.activeWindow(), desk.windowId('塔沃'), 'the pet never takes the focus');
});
