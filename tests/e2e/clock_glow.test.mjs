// The LED clock's glow on the transparent pet window, in the real program:
// the read-out's glow and shadow reach beyond the clock's box, and nothing of
// them may stay on the window where the clock was. With a focus session
// running, a rest moves the clock (the spider's to the keyboard's centre, the
// capybara's shrinks above its duck): its old place shows the desktop again
// wherever the window, drawn afresh, shows the desktop. A clock whose digits
// change looks like the same digits drawn afresh (no glow of the digits
// before stays around it), and the pointer passing over the clock (which
// lifts and grows it) leaves the picture as it was. The pictures checked are
// screenshots of the desktop as shown, taken without forcing the window to
// repaint; the reference ("drawn afresh") is the clock hidden and shown
// again, with the page's frames stopped so that nothing else moves between.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startSession, waitFor, readPng, shotsDir, PATIENCE } from './harness.mjs';

const PET_TITLE = '塔沃';
// How far beyond the clock's box its old place is looked at (CSS px): the
// glow and shadow reach less far.
const GLOW_REACH = 24;

const page = (wd, body, args = []) => wd.execute('pet', `const d = window.__brimDesktop; const sm = d.stateMachine;
  const r = d.renderer.active; ${body}`, args);

async function openPet(skin) {
  const s = await startSession({ desktop: { background: '#3366cc' }, pages: ['pet', 'settings'] });
  try {
    await s.wd.execute('settings', `window.__TAVORINE__.emit('apply-config', { skin: '${skin}' }); return true;`);
    await waitFor(() => page(s.wd, `return d.config.skin === '${skin}' && !!r && !!r.clockEl`),
      { what: `the ${skin} pet`, timeoutMs: PATIENCE });
    s.petId = await waitFor(() => s.desk.windowId(PET_TITLE), { what: 'the pet window' });
    await waitFor(() => s.desk.geometry(s.petId).mapped, { what: 'the pet window mapped' });
    s.geo = s.desk.geometry(s.petId);
    s.dpr = await page(s.wd, 'return window.devicePixelRatio');
  } catch (err) {
    await s.stop();
    throw err;
  }
  return s;
}

const action = (s, name) => s.wd.execute('settings', `window.__TAVORINE__.emit('pet-action', { action: '${name}' }); return true;`);

// A focus session started and paused: its read-out stands still (the colon stays lit).
async function pausedFocusClock(s) {
  await action(s, 'pomo_toggle');
  await waitFor(() => page(s.wd, 'return sm.pomoPhase === "focus"'), { what: 'the focus session' });
  await action(s, 'pomo_toggle');
  await waitFor(() => page(s.wd, 'return sm.pomoPaused === true'), { what: 'the clock paused' });
}

// The clock's box in the page (CSS px), or null while it is hidden.
const clockRect = (s) => page(s.wd, `if (r.clockEl.style.display === 'none') return null;
  const b = r.clockEl.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height };`);

const near = (a, b, tol = 0.25) => !!a && !!b && ['x', 'y', 'w', 'h'].every((k) => Math.abs(a[k] - b[k]) <= tol);

// The clock's box once it stays put (the same over three reads).
async function settledClock(s, what, accept = () => true) {
  let seen = [];
  return waitFor(async () => {
    const rc = await clockRect(s);
    seen = [...seen.slice(-2), rc];
    return seen.length === 3 && accept(rc) && seen.every((q) => near(q, rc)) ? rc : null;
  }, { what, timeoutMs: PATIENCE, intervalMs: 150 });
}

// A desktop screenshot once the window shows what the page drew over `area`
// (CSS px): two in a row alike there.
async function steadyShot(s, name, area) {
  const file = path.join(shotsDir, name);
  let last = null;
  return waitFor(() => {
    s.desk.screenshot(name);
    const png = readPng(file);
    const sig = [];
    eachPixel(s, area, (x, y) => { sig.push(png.pixel(s.geo.x + x, s.geo.y + y).join('.')); });
    const key = sig.join(',');
    const ok = key === last;
    last = key;
    return ok ? png : null;
  }, { what: `a steady picture (${name})`, timeoutMs: PATIENCE, intervalMs: 200 });
}

// Calls fn(x, y) for the window's pixels (device px) of `area` (CSS px).
function eachPixel(s, area, fn) {
  const d = s.dpr;
  for (let y = Math.max(0, Math.floor(area.y * d)); y < Math.min(s.geo.height, Math.ceil((area.y + area.h) * d)); y++) {
    for (let x = Math.max(0, Math.floor(area.x * d)); x < Math.min(s.geo.width, Math.ceil((area.x + area.w) * d)); x++) fn(x, y);
  }
}

const grow = (q, m) => ({ x: q.x - m, y: q.y - m, w: q.w + 2 * m, h: q.h + 2 * m });

// Stops the page's own frames: the pet and the clock stay as last drawn.
const freeze = (s) => page(s.wd, 'cancelAnimationFrame(r._raf); r._frameCb = () => {}; return true;');

const sameColour = (p, q) => p[0] === q[0] && p[1] === q[1] && p[2] === q[2];

// Whether two pictures differ over `area` (CSS px).
function differ(s, one, two, area) {
  let found = false;
  eachPixel(s, area, (x, y) => { if (!found && !sameColour(one.pixel(s.geo.x + x, s.geo.y + y), two.pixel(s.geo.x + x, s.geo.y + y))) found = true; });
  return found;
}

// The picture `shown` with the clock at `rc` drawn afresh: the clock hidden
// until its box changes on the screen, then shown until it changes again.
async function drawnAfresh(s, rc, area, shown, name) {
  await page(s.wd, 'r.clockEl.style.visibility = "hidden"; return true;');
  const hidden = await waitFor(async () => {
    const png = await steadyShot(s, `${name}-hidden.png`, area);
    return differ(s, png, shown, rc) ? png : null;
  }, { what: 'the clock hidden' });
  await page(s.wd, 'r.clockEl.style.visibility = ""; return true;');
  return waitFor(async () => {
    const png = await steadyShot(s, `${name}-afresh.png`, area);
    return differ(s, png, hidden, rc) ? png : null;
  }, { what: 'the clock shown again' });
}

// Pixels of `area` (CSS px) that show the desktop in `fresh` and not in
// `shown`: { checked (desktop in fresh), stray, box (bounds of the strays) }.
function leftBehind(s, shown, fresh, area, desktop) {
  let checked = 0; let stray = 0; const box = [Infinity, Infinity, -Infinity, -Infinity];
  eachPixel(s, area, (x, y) => {
    if (!sameColour(fresh.pixel(s.geo.x + x, s.geo.y + y), desktop)) return;
    checked++;
    if (sameColour(shown.pixel(s.geo.x + x, s.geo.y + y), desktop)) return;
    stray++;
    box[0] = Math.min(box[0], x); box[1] = Math.min(box[1], y); box[2] = Math.max(box[2], x); box[3] = Math.max(box[3], y);
  });
  return { checked, stray, box };
}

// [skin, what the rest does to the clock]
const MOVES = [
  ['ink_spider', 'the clock goes to the keyboard\'s centre'],
  ['zen_capybara', 'the clock shrinks above the duck'],
];

for (const [skin, how] of MOVES) {
  test(`${skin}: a rest moves the running clock (${how}); its old place shows the desktop`, async () => {
    const s = await openPet(skin);
    try {
      await action(s, 'pomo_toggle');
      const before = await settledClock(s, 'the focus clock in place');
      s.desk.screenshot(`clock-glow-${skin}-focus.png`);
      await action(s, 'trigger_water');
      await waitFor(() => page(s.wd, 'return sm.mode === "break_reminder"'), { what: 'the rest' });
      await settledClock(s, 'the clock in its rest place', (rc) => !near(rc, before, 4));
      await freeze(s);
      const after = await clockRect(s);
      const area = grow(before, GLOW_REACH);
      const shown = await steadyShot(s, `clock-glow-${skin}-rest.png`, area);
      const desktop = shown.pixel(5, 5);
      const fresh = await drawnAfresh(s, after, area, shown, `clock-glow-${skin}-rest`);
      const res = leftBehind(s, shown, fresh, area, desktop);
      const moved = `clock ${JSON.stringify(before)} -> ${JSON.stringify(after)}`;
      assert.ok(res.checked >= 1000, `the old place has room to look at (${res.checked} px; ${moved})`);
      assert.equal(res.stray, 0, `${res.stray} of ${res.checked} pixels of the clock's old place are not the desktop `
        + `(within ${res.box}); ${moved}; see clock-glow-${skin}-rest.png`);
    } finally {
      await s.stop();
    }
  });
}

test('a paused clock whose digits change shows them as drawn afresh, without the glow of the digits before', async () => {
  const s = await openPet('liquid_black');
  try {
    await pausedFocusClock(s);
    const show = async (sec, text) => {
      await page(s.wd, `sm.focusRemainingSec = ${sec}; return true;`);
      await waitFor(() => page(s.wd, `return r._clockKey.startsWith('${text}|')`), { what: `the clock showing ${text}` });
    };
    // Every digit's top bar lit, then none.
    await show(8 * 60 + 8, '08:08');
    await settledClock(s, 'the paused clock in place');
    await show(11 * 60 + 11, '11:11');
    await freeze(s);
    const rc = await clockRect(s);
    const area = grow(rc, GLOW_REACH);
    const changed = await steadyShot(s, 'clock-glow-digits.png', area);
    const fresh = await drawnAfresh(s, rc, area, changed, 'clock-glow-digits');
    let differ = 0; let largest = 0;
    eachPixel(s, area, (x, y) => {
      const a = changed.pixel(s.geo.x + x, s.geo.y + y); const b = fresh.pixel(s.geo.x + x, s.geo.y + y);
      const d = Math.max(Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1]), Math.abs(a[2] - b[2]));
      if (d > 0) { differ++; largest = Math.max(largest, d); }
    });
    assert.equal(differ, 0, `${differ} pixels around the clock differ from the same digits drawn afresh (largest ${largest}); `
      + 'see clock-glow-digits.png and clock-glow-digits-afresh.png');
  } finally {
    await s.stop();
  }
});

test('the pointer passing over the clock (it lifts and grows, then settles back) leaves the picture as it was', async () => {
  const s = await openPet('liquid_black');
  try {
    await pausedFocusClock(s);
    await settledClock(s, 'the paused clock in place');
    await freeze(s);
    const rc = await clockRect(s);
    const area = grow(rc, GLOW_REACH);
    const before = await steadyShot(s, 'clock-glow-hover-before.png', area);
    const hovered = (on) => waitFor(() => page(s.wd, `return r.clockEl.matches(':hover') === ${on}`),
      { what: `the clock ${on ? '' : 'no longer '}under the pointer`, timeoutMs: PATIENCE });
    s.desk.xdotool('mousemove', String(Math.round(s.geo.x + (rc.x + rc.w / 2) * s.dpr)), String(Math.round(s.geo.y + (rc.y + rc.h / 2) * s.dpr)));
    await hovered(true);
    const lifted = await waitFor(async () => {
      const png = await steadyShot(s, 'clock-glow-hover.png', area);
      return differ(s, png, before, rc) ? png : null;
    }, { what: 'the lifted clock on the screen' });
    s.desk.xdotool('mousemove', '5', '5');
    await hovered(false);
    // Settled back, the picture is the one before (the button's tooltip,
    // shown while the pointer rested on it, goes too).
    const count = (png) => {
      let n = 0;
      eachPixel(s, area, (x, y) => { if (!sameColour(before.pixel(s.geo.x + x, s.geo.y + y), png.pixel(s.geo.x + x, s.geo.y + y))) n++; });
      return n;
    };
    let changed = -1;
    await waitFor(async () => {
      const png = await steadyShot(s, 'clock-glow-hover-after.png', area);
      changed = differ(s, png, lifted, rc) ? count(png) : -1;
      return changed === 0;
    }, { what: 'the picture as before', timeoutMs: PATIENCE }).catch(() => {});
    assert.equal(changed, 0, `${changed} pixels around the clock changed after the pointer passed; `
      + 'see clock-glow-hover-before.png and clock-glow-hover-after.png');
  } finally {
    await s.stop();
  }
});
