// The settings window in the real program: opened on request, its controls
// change the pet live (skin through "apply-config", scale through the pet
// page's set_pet_scale), and its mirror follows the pet's state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, waitFor, sleep } from './harness.mjs';

let session, desk, wd;

before(async () => {
  session = await startSession({ pages: ['pet', 'settings'] });
  ({ desk, wd } = session);
});

after(() => session?.stop());

test('open_settings_window shows the page with its controls', async () => {
  const r = await wd.invoke('pet', 'open_settings_window', {});
  assert.equal(r.ok, true);
  const id = await waitFor(() => desk.windowId('塔沃 · 桌面控制台'), { what: 'settings window' });
  await waitFor(() => desk.geometry(id).mapped, { what: 'settings window mapped' });
  const info = await wd.execute('settings', `return {
    title: document.title,
    skins: document.querySelectorAll('.skin-btn').length,
    scale: !!document.getElementById('s-scale-range'),
  }`);
  assert.equal(info.title, '塔沃 · 桌面控制台');
  assert.ok(info.skins >= 3, 'the cat skins are offered');
  assert.ok(info.scale);
});

test('picking another cat skin changes the pet and the mirror follows', async () => {
  await wd.execute('settings',
    `[...document.querySelectorAll('.skin-btn')].find((b) => b.textContent.includes('英短蓝猫')).click(); return 1;`);
  await waitFor(() => wd.execute('pet', "return window.__brimDesktop.config.skin === 'british_blue'"),
    { what: 'pet skin british_blue' });
  const lit = await waitFor(() => wd.execute('settings',
    "const b = document.querySelector('.skin-btn.active'); return b && b.textContent"), { what: 'lit skin' });
  assert.match(lit, /英短蓝猫/);
  const stored = await wd.execute('pet', "return JSON.parse(localStorage.getItem('tavorine_config_v1')).skin");
  assert.equal(stored, 'british_blue');
});

test('moving the scale slider resizes the pet window', async () => {
  const id = desk.windowId('塔沃');
  const before = desk.geometry(id);
  assert.equal(before.width, 420);
  await wd.execute('settings', `const s = document.getElementById('s-scale-range');
    s.value = '150'; s.dispatchEvent(new Event('input', { bubbles: true }));
    s.dispatchEvent(new Event('change', { bubbles: true })); return 1;`);
  const after = await waitFor(() => { const g = desk.geometry(id); return g.width === 630 && g; },
    { what: 'pet window 630 px wide' });
  assert.equal(after.height, 495);
  assert.equal(await wd.execute('pet', 'return window.__brimDesktop.config.petScale'), 1.5);
  await sleep(300);
  desk.screenshot('settings-e2e-scaled.png');
});
