// The spider in the real program: picking the spider series (its one skin
// "ink_spider", 极简黑蜘蛛) in the settings window draws the spider; keys
// typed into another window are struck by its front legs; during a rest it
// weaves its corner web, the web's corner is among the solid rectangles, and
// a real click there passes the click-through shape, reaches the page and
// plucks the web.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, waitFor, sleep, readPng, strikeOnce, openTypingTarget } from './harness.mjs';

const PET_TITLE = '塔沃';
const TARGET_TITLE = 'e2e-spider-target';

let session, desk, wd, petId, target;

const spider = (body) => wd.execute('pet', `const sp = window.__brimDesktop.renderer.active; ${body}`);

before(async () => {
  session = await startSession({ pages: ['pet', 'settings'], desktop: { background: '#3366cc' } });
  ({ desk, wd } = session);
  petId = await waitFor(() => desk.windowId(PET_TITLE), { what: 'the pet window' });
  await waitFor(() => desk.geometry(petId).mapped, { what: 'the pet window mapped' });
});

after(async () => {
  target?.kill();
  await session?.stop();
});

test('choosing the spider (ink_spider) in the settings window draws the spider', async () => {
  const r = await wd.invoke('pet', 'open_settings_window', {});
  assert.equal(r.ok, true);
  await wd.execute('settings',
    `document.querySelector('.series-btn[data-series="spider"]').click(); return 1;`);
  await waitFor(() => wd.execute('pet', `const r = window.__brimDesktop.renderer;
    return r.species === 'spider' && !!r.active.legRig && window.__brimDesktop.config.skin === 'ink_spider'`),
  { what: 'the spider renderer' });
  // Hide the settings window again so nothing covers the pet.
  await wd.execute('settings', 'return 1');
  const sid = desk.windowId('塔沃 · 桌面控制台');
  if (sid) desk.xdotool('windowunmap', String(sid));
  // The spider's body is drawn where its centre projects: dark ink over the
  // blue desktop. The screen is read until it shows there.
  const g = desk.geometry(petId);
  let at, px, corner;
  await waitFor(async () => {
    at = await spider(`const v = sp.spiderPos.clone().project(sp.camera);
      return [Math.round((v.x + 1) / 2 * window.innerWidth), Math.round((1 - v.y) / 2 * window.innerHeight)]`);
    const png = readPng(desk.screenshot('spider-e2e-idle.png'));
    px = png.pixel(g.x + at[0], g.y + at[1]);
    corner = png.pixel(g.x + 4, g.y + 4);
    return px.every((c) => c < 60) && corner[2] > 150 && corner[0] < 90;
  }, { what: 'the spider on the screen', intervalMs: 300 }).catch(() => {});
  assert.ok(px.every((c) => c < 60), `body pixel ${px} at ${at}`);
  assert.ok(corner[2] > 150 && corner[0] < 90, `the corner shows the desktop through: ${corner}`);
});

test('a key typed in another window is struck by a front leg', async () => {
  ({ process: target } = await openTypingTarget(desk, { title: TARGET_TITLE }));
  // Sampled every frame: which leg took KeyJ, how low its foot went, the key's light.
  const rec = await strikeOnce(session, {
    code: 'KeyJ', xkey: 'j', shot: 'spider-e2e-typing',
    init: `const sp = r; const k = sp.keyMap.get(code); Object.assign(rec, { leg: null, minFootY: 9, maxGlow: 0 });`,
    sample: `const leg = sp.legByCode.get(code);
      if (leg) { rec.leg = leg.id; rec.minFootY = Math.min(rec.minFootY, sp.legRig[leg.id].curTip.y); rec.keyX = k.x;
        rec.footX = sp.legRig[leg.id].curTip.x; }
      rec.maxGlow = Math.max(rec.maxGlow, k.glow);`,
  });
  assert.ok(rec.leg && rec.minFootY < 0.25 && rec.maxGlow > 0.9, `KeyJ struck by a leg; recorder: ${JSON.stringify(rec)}`);
  assert.match(rec.leg, /^L[01]$/, 'J lies on the viewer-left half');
  assert.ok(Math.abs(rec.footX - rec.keyX) < 0.05, `the foot reached the key: ${rec.footX} vs ${rec.keyX}`);
  assert.notEqual(desk.activeWindow(), petId, 'the pet never takes the focus');
});

test('during a rest a real click on the corner web plucks it; the web is a click-through rectangle', async () => {
  await wd.execute('settings', "window.__TAVORINE__.emit('pet-action', { action: 'trigger_water' }); return 1;");
  await waitFor(() => spider('return sp.sm.mode === "break_reminder" && sp.weaveProgress >= 1'),
    { what: 'the web woven' });
  // The rectangles the page reports for click-through hold the web's corner.
  const rects = await waitFor(async () => {
    const last = await spider('return sp.getNormalizedHitRects()');
    return last.some((q) => q.y === 0 && Math.abs(q.x + q.w - 1) < 1e-6) ? last : null;
  }, { what: 'the web rectangle' });
  const web = rects.find((q) => q.y === 0 && Math.abs(q.x + q.w - 1) < 1e-6);
  assert.ok(web.w >= 0.12 && web.h >= 0.12, JSON.stringify(web));
  desk.screenshot('spider-e2e-web.png');

  // A point on the web, 60 % out along the 120° direction from the top-right corner.
  const pt = await spider(`const r = sp.webCanvas.getBoundingClientRect(); const R = sp._webRadiusPx;
    const a = 120 * Math.PI / 180;
    return [Math.round(r.width - 2 + Math.cos(a) * 0.6 * R), Math.round(2 + Math.sin(a) * 0.6 * R)]`);
  const g = desk.geometry(petId);
  assert.ok(pt[0] / g.width >= web.x && pt[1] / g.height <= web.h, 'the point lies inside the web rectangle');
  const before = await spider('return { pokes: sp.webPokes.length, target: { ...sp.webTargetPolar } }');
  desk.xdotool('mousemove', String(g.x + pt[0]), String(g.y + pt[1]));
  // The click-through poller lets the window take clicks there once the pointer is over the web.
  await waitFor(() => desk.takesClickAt(petId, pt[0], pt[1]), { what: 'the pet window taking clicks on the web' });
  desk.xdotool('click', '1');
  const after = await waitFor(async () => {
    const s = await spider('return { pokes: sp.webPokes.length, target: { ...sp.webTargetPolar }, mode: sp.sm.mode }');
    return Math.abs(s.target.ang - before.target.ang) > 0.05 ? s : null;
  }, { what: 'the web plucked' });
  assert.ok(Math.abs(after.target.ang - 120 * Math.PI / 180) < 0.03, JSON.stringify(after.target));
  assert.ok(Math.abs(after.target.rFrac - 0.6) < 0.03, JSON.stringify(after.target));
  assert.equal(after.mode, 'break_reminder', 'a pluck keeps the rest going');
  await sleep(150);
  desk.screenshot('spider-e2e-pluck.png');
});
