// The pet page inside the real program: it loads from the embedded content,
// draws the pet, applies its stored settings through the native commands at
// bridge start, and answers the settings page's state request.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, waitFor, sleep } from './harness.mjs';

const PET = '塔沃';
let session, desk, wd;

before(async () => {
  session = await startSession({ desktop: { background: '#3366cc' }, pages: ['pet', 'settings'] });
  ({ desk, wd } = session);
});

after(() => session?.stop());

test('the pet page runs from the embedded content with the cat drawn', async () => {
  const info = await waitFor(() => wd.execute('pet', `const d = window.__brimDesktop;
    return d && d.renderer && d.renderer.active ? { species: d.renderer.species,
      canvas: !!document.querySelector('#desktop-stage-wrap canvas'), href: location.href } : null`),
  { what: 'pet page up' });
  assert.equal(info.species, 'cat');
  assert.equal(info.canvas, true);
  assert.match(info.href, /desktop\.html$/);
  assert.doesNotMatch(info.href, /^https?:/, 'the page comes from the program, not the network');
});

test('a stored scale is applied to the window at bridge start', async () => {
  const id = await waitFor(() => desk.windowId(PET), { what: 'pet window' });
  assert.equal(desk.geometry(id).width, 420);
  await wd.execute('pet', `window.__e2eOldPage = true; localStorage.setItem('tavorine_config_v1',
    JSON.stringify({ petScale: 1.5 })); location.reload(); return true;`);
  await waitFor(() => wd.execute('pet', 'return !window.__e2eOldPage && document.readyState === "complete"'),
    { what: 'the reloaded pet page' });
  const g = await waitFor(() => { const g = desk.geometry(id); return g.width === 630 ? g : null; },
    { what: 'pet window resized to 1.5' });
  assert.equal(g.height, 495);
});

test('request_state from the settings page is answered with the pet state', async () => {
  const snap = await wd.executeAsync('settings', `const done = arguments[0];
    window.__TAVORINE__.listen('pet-state-update', (e) => done(e.payload)).then(() =>
      window.__TAVORINE__.emit('pet-action', { action: 'request_state' }));`);
  assert.deepEqual(Object.keys(snap).sort(), ['config', 'mode', 'pomoPhase', 'pomoPaused', 'focusRemainingSec',
    'focusTotalSec', 'todayPomodoros', 'todayKeystrokes', 'todayClicks'].sort());
  assert.equal(snap.config.petScale, 1.5);
});

test('an apply-config patch from the settings page resizes the window back', async () => {
  const id = desk.windowId(PET);
  await wd.execute('settings', `window.__TAVORINE__.emit('apply-config', { petScale: 1.0 }); return true;`);
  await waitFor(() => desk.geometry(id).width === 420, { what: 'pet window back to 420 px' });
  await sleep(800);
  desk.screenshot('pet-page-e2e.png');
});
