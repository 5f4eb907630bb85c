// The capybara in the real program: choosing "zen_capybara" in the settings
// page draws the capybara at its desk, a rest drops the rubber duck onto its
// head, and a real click on the duck (through the X server, the pet window's
// click-through shape and the page's tap handling) makes it quack.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, waitFor, readPng } from './harness.mjs';

let s;

before(async () => {
  s = await startSession({ desktop: { background: '#3366cc' }, pages: ['pet', 'settings'] });
  await waitFor(() => s.wd.execute('pet', 'return !!(window.__brimDesktop && window.__brimDesktop.renderer && window.__brimDesktop.renderer.active)'),
    { what: 'the pet drawn' });
});

after(async () => { await s?.stop(); });

// Counts the opaque-ish pixels of the capybara's coat colour inside a box of
// the screenshot (the desktop behind is blue).
function coatPixels(file, box) {
  const png = readPng(file);
  let n = 0;
  for (let y = Math.max(0, box.y); y < Math.min(png.height, box.y + box.h); y++) {
    for (let x = Math.max(0, box.x); x < Math.min(png.width, box.x + box.w); x++) {
      const [r, g, b] = png.pixel(x, y);
      if (Math.abs(r - 0xdb) < 28 && Math.abs(g - 0xb3) < 28 && Math.abs(b - 0x89) < 28) n++;
    }
  }
  return n;
}

test('choosing "zen_capybara" draws the capybara; a click on its duck during a rest makes it quack', async () => {
  const { desk, wd } = s;
  await wd.execute('settings', `window.__TAVORINE__.emit('apply-config', { skin: 'zen_capybara' }); return true;`);
  await waitFor(() => wd.execute('pet', `const r = window.__brimDesktop.renderer;
    return r.species === 'capybara' && !!r.active.duckAnchor;`), { what: 'the capybara renderer' });
  const petId = await waitFor(() => desk.windowId('塔沃'), { what: 'the pet window' });
  const geo = desk.geometry(petId);
  // The screen is read until the capybara shows there.
  let coat = 0;
  await waitFor(() => {
    coat = coatPixels(desk.screenshot('capybara-e2e.png'), { x: geo.x, y: geo.y, w: geo.width, h: geo.height });
    return coat > 0.04 * geo.width * geo.height;
  }, { what: 'the capybara on the screen', intervalMs: 300 }).catch(() => {});
  assert.ok(coat > 0.04 * geo.width * geo.height, `the capybara's coat fills part of the pet window (${coat} px)`);

  // A rest: the duck drops onto the head.
  await wd.execute('settings', `window.__TAVORINE__.emit('pet-action', { action: 'trigger_water' }); return true;`);
  await waitFor(() => wd.execute('pet', `const r = window.__brimDesktop.renderer.active;
    return window.__brimDesktop.stateMachine.mode === 'break_reminder' && r.duck.visible && r.duck.landImpactApplied;`),
  { what: 'the duck on the head' });
  await wd.execute('pet', `
    const r = window.__brimDesktop.renderer.active;
    window.__e2eDuck = { quackAt: r.duck.quackAt, notes: [] };
    new MutationObserver((list) => {
      for (const m of list) for (const n of m.addedNodes) {
        if (n.classList && n.classList.contains('duck-quack-note')) window.__e2eDuck.notes.push(n.textContent);
      }
    }).observe(document.body, { childList: true, subtree: true });
    return true;`);
  // Where the duck is on the screen: its invisible hit sphere, projected.
  const at = await wd.execute('pet', `
    const r = window.__brimDesktop.renderer.active;
    r.duckHitMesh.updateWorldMatrix(true, false);
    const v = new THREE.Vector3().setFromMatrixPosition(r.duckHitMesh.matrixWorld).project(r.camera);
    const b = r.host.getBoundingClientRect();
    const x = b.left + (v.x + 1) / 2 * b.width; const y = b.top + (1 - v.y) / 2 * b.height;
    return { x, y, hit: r.hitTestRubberDuck(x, y), dpr: window.devicePixelRatio };`);
  assert.equal(at.hit, true, 'the projected point is on the duck');
  // Point at the duck and wait until the pet window takes clicks there, then click it.
  const lx = Math.round(at.x * at.dpr); const ly = Math.round(at.y * at.dpr);
  const sx = geo.x + lx; const sy = geo.y + ly;
  desk.xdotool('mousemove', String(sx), String(sy));
  await waitFor(() => desk.takesClickAt(petId, lx, ly), { what: 'the pet window taking clicks on the duck' });
  desk.xdotool('click', '1');
  let last;
  const rec = await waitFor(async () => {
    last = await wd.execute('pet', `const r = window.__brimDesktop.renderer.active;
      return { quackAt: r.duck.quackAt, notes: window.__e2eDuck.notes, mode: window.__brimDesktop.stateMachine.mode };`);
    return last.notes.length > 0 && last.quackAt > -1e9 ? last : null;
  }, { what: 'the duck quacked' }).catch((e) => {
    throw new Error(`${e.message}; seen: ${JSON.stringify(last)}; click at ${sx},${sy}; program: ${s.prog.output().slice(-1500)}`);
  });
  desk.screenshot('capybara-duck-e2e.png');
  assert.deepEqual(rec.notes, ['嘎!']);
  assert.equal(rec.mode, 'break_reminder', 'the capybara stays in its rest');
});
