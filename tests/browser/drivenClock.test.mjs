// A renderer driven at chosen times sees only those times. For every species
// the same script of frames (a key struck and let go with its chip, a chip
// asked for without a time, a pat's sparkles, a rest with its toy tapped) is
// run twice on a fresh pet: once with the page's clock (performance.now) 7 s
// ahead of the driven times and once 7 s behind, with real time passing
// between some frames so that any timer could fire there. Every drawn frame
// (the WebGL canvas, the spider's web canvas, the overlays: chips, sparkles,
// hearts, quack notes) must be the same in both runs, and the tap on the toy
// takes the latest frame's time (kept by the pet, or handed on to the
// machine: the frog's snatch of its firefly).
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser } from './harness.mjs';
import { SPECIES_RENDERERS, openSpeciesStage } from './fixtures/speciesRenderers.mjs';

// The script, run in the page with the page's clock `off` ms from the driven
// one. Returns a digest of every drawn frame and the times handed on.
async function drivenRun(off) {
  window.reseed(3);
  make({ showKeyChips: true, headphoneMode: 'always' });
  const r = window.pet;
  performance.now = () => T + off;
  window.handedOn = [];
  sm.snatchFireflyNow = (t) => { window.handedOn.push(['snatch', t - T]); return true; };
  const scratch = document.createElement('canvas'); scratch.width = 420; scratch.height = 330;
  const g = scratch.getContext('2d', { willReadFrequently: true });
  const hash = (c) => {
    if (!c || !c.width || !c.height || c.style.visibility === 'hidden') return 0;
    g.clearRect(0, 0, 420, 330); g.drawImage(c, c.offsetLeft, c.offsetTop);
    const d = new Uint32Array(g.getImageData(0, 0, 420, 330).data.buffer);
    let h = 2166136261;
    for (let i = 0; i < d.length; i++) h = Math.imul(h ^ d[i], 16777619);
    return h >>> 0;
  };
  const overlays = () => [...r.overlay.children].filter((e) => e.style.display !== 'none' && !e.classList.contains('pomo-led-clock'))
    .map((e) => [e.className, e.textContent, e.style.left, e.style.top, e.style.opacity, e.style.transform].join(' ')).join(' | ');
  const frames = [];
  const run = (ms) => {
    const end = T + ms;
    while (T < end) {
      T += 32;
      const f0 = r.renderer.info.render.frame;
      r._animate(T, false);
      if (r.renderer.info.render.frame !== f0) frames.push(`@${T - window.T0} ${hash(r.canvas)} ${hash(r.webCanvas)} ${overlays()}`);
    }
  };
  // Real time passes (the page's clock stays off by the same amount).
  const wait = () => new Promise((res) => setTimeout(res, 250));
  window.T0 = T;
  run(300);
  // A key struck, held a little and let go: its chip rises and fades.
  Object.assign(sm.flags, { typing: true, hover: true, looking: true, calm: false });
  sm.lastKey = T; sm.lastInput = T; sm.down.set('KeyA', 'L'); sm.lands.push({ code: 'KeyA', label: 'A', side: 'L', at: T });
  run(32); await wait(); run(64);
  sm.down.delete('KeyA'); sm.releases.push({ code: 'KeyA', at: T });
  run(32); await wait(); run(400);
  // A chip without a time of its own (a species whose chips the base keeps).
  if (typeof r.spawnKeyChip === 'function' && !['SpiderPetRenderer', 'FrogDeskRenderer'].includes(r.constructor.name)) {
    r.spawnKeyChip('KeyJ', 'J', false);
    run(32); await wait(); run(500);
  }
  Object.assign(sm.flags, { typing: false, hover: false, looking: false, calm: true });
  // A pat: sparkles where it landed.
  r.triggerPetImpact(210, 150, 1);
  run(32); await wait(); await wait(); await wait(); await wait(); run(1000);
  // A rest with its toy, tapped.
  sm.mode = 'break_reminder'; Object.assign(sm.flags, { isBreak: true, calm: false }); sm.pomoPhase = 'break';
  run(2200);
  const box = r.host.getBoundingClientRect();
  const R = r._webRadiusPx || 0;
  const toy = {
    LiquidBlackCatRenderer: () => r.pokeYarnBall(NaN, NaN),
    CapybaraDeskRenderer: () => r.pokeRubberDuck(NaN, NaN),
    SpiderPetRenderer: () => r.pokeCornerWeb(box.right - 2 + Math.cos(2.36) * 0.85 * R, box.top + 2 + Math.sin(2.36) * 0.85 * R),
    FrogDeskRenderer: () => r.pokeToy(0, 0),
  }[r.constructor.name];
  const poked = toy();
  // The time the pet keeps for the tap, from the latest frame's.
  const kept = {
    LiquidBlackCatRenderer: () => r.yarn.pokeAt,
    CapybaraDeskRenderer: () => r.duck.quackAt,
    SpiderPetRenderer: () => r.webPokes.at(-1).at,
    FrogDeskRenderer: () => T,
  }[r.constructor.name]();
  window.handedOn.push(['tap', kept - T]);
  run(32); await wait(); run(900);
  return { frames, poked, handedOn: window.handedOn };
}

let srv; let browser;
test.before(async () => { srv = await startServer(); browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); await srv?.close(); });

test('every species driven at chosen times draws the same frames whatever the page\'s clock says and however long the run takes', async () => {
  const failures = [];
  for (const sp of SPECIES_RENDERERS) {
    const { context, page, errors } = await openSpeciesStage(browser, srv, sp);
    try {
      const ahead = await page.evaluate(drivenRun, 7000);
      const behind = await page.evaluate(drivenRun, -7000);
      assert.equal(ahead.poked, true, `${sp.skin}: the toy was tapped`);
      assert.ok(ahead.frames.length > 100, `${sp.skin}: ${ahead.frames.length} frames drawn`);
      assert.ok(ahead.frames.some((f) => f.includes('floating-key-chip')), `${sp.skin}: a chip was up`);
      const i = ahead.frames.findIndex((f, k) => f !== behind.frames[k]);
      if (i >= 0) failures.push(`${sp.skin}: frame ${i} differs:\n  ahead  ${ahead.frames[i]}\n  behind ${behind.frames[i]}`);
      else if (behind.frames.length !== ahead.frames.length) failures.push(`${sp.skin}: ${ahead.frames.length} frames against ${behind.frames.length}`);
      if (JSON.stringify(behind.handedOn) !== JSON.stringify(ahead.handedOn)) failures.push(`${sp.skin}: ${JSON.stringify(ahead.handedOn)} against ${JSON.stringify(behind.handedOn)}`);
      const want = sp.skin === 'moss_mochi' ? '[["snatch",0],["tap",0]]' : '[["tap",0]]';
      if (JSON.stringify(ahead.handedOn) !== want) failures.push(`${sp.skin}: the tap at the latest frame's time, not ${JSON.stringify(ahead.handedOn)}`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }
  assert.deepEqual(failures, []);
});
