// The live pet page's frame loop in a real browser engine: a frame whose
// picture is shown on the next animation frame (so the page never waits for
// a software rasterizer inside a frame) shows exactly the picture and
// overlays of the frame drawn at once, for every species; and the Zzz moved
// by the frame loop floats exactly as the style sheet's animation does.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser } from './harness.mjs';
import { SPECIES_RENDERERS, openSpeciesStage } from './fixtures/speciesRenderers.mjs';

let srv; let browser;
test.before(async () => { srv = await startServer(); browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); await srv?.close(); });

const openStage = (sp) => openSpeciesStage(browser, srv, sp);

// In the page: a fresh renderer (seeded), asleep after a run of frames, then
// animation frames 16 ms apart through the loop's own callback. With
// `deferPresent` (a species with the halo pass defers; one without draws
// straight onto its canvas) the last frame drawn before the final animation
// frame is read after that frame has shown it; without, right after it is
// drawn. Returns the canvas's pixels and the overlays' placement then.
function runLoop([deferPresent, frames]) {
  window.reseed(11);
  make({ showKeyChips: true }, { deferPresent, frameDrivenZzz: true });
  const r = window.pet;
  let t = 100000;
  r._hasRendered = false; r._animate(t, true);
  sm.mode = 'sleepy'; Object.assign(sm.flags, { asleep: true, calm: false });
  const drawnAt = [];
  const defers = deferPresent && !!r._halo;
  const read = () => {
    const c = document.createElement('canvas'); c.width = r.canvas.width; c.height = r.canvas.height;
    const g = c.getContext('2d'); g.drawImage(r.canvas, 0, 0);
    const zs = r.zzzEl.style;
    return {
      px: Array.from(g.getImageData(0, 0, c.width, c.height).data),
      zzz: [zs.display, zs.left, zs.top, zs.fontSize, ...[...r.zzzEl.children].map((s) => `${s.style.transform}|${s.style.opacity}`)],
    };
  };
  let out = null;
  for (let i = 0; i < frames; i++) {
    t += 16;
    const before = r.renderer.info.render.frame;
    r._onAnimationFrame(t);
    if (r.renderer.info.render.frame !== before) drawnAt.push(t);
    if (!defers && i === frames - 2) out = read();
  }
  if (defers) out = read();
  return { ...out, drawnAt: drawnAt.filter((at) => at < t), defers };
}

test('a frame shown on the next animation frame is the picture and overlays of the frame drawn at once, every species', async () => {
  for (const sp of SPECIES_RENDERERS) {
    const { context, page, errors } = await openStage(sp);
    try {
      const frames = 40;
      const now = await page.evaluate(runLoop, [false, frames]);
      const later = await page.evaluate(runLoop, [true, frames]);
      assert.ok(now.drawnAt.length > 10 && later.drawnAt.length > 10, `${sp.skin}: frames were drawn`);
      assert.deepEqual(later.drawnAt, now.drawnAt, `${sp.skin}: the same frames are drawn`);
      assert.equal(later.defers, sp.skin !== 'ink_spider', `${sp.skin}: defers its frames exactly when it has the halo pass`);
      assert.ok(now.px.some((v, i) => i % 4 === 3 && v > 200), `${sp.skin}: the picture shows the pet`);
      assert.equal(now.zzz[0], '', `${sp.skin}: the Zzz is shown`);
      let diff = 0;
      for (let i = 0; i < now.px.length; i++) if (now.px[i] !== later.px[i]) diff++;
      assert.equal(diff, 0, `${sp.skin}: channels that differ`);
      assert.deepEqual(later.zzz, now.zzz, `${sp.skin}: the Zzz's placement and float`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }
});

test('the Zzz moved by the frame loop floats as the style sheet animates its spans', async () => {
  // A page with the style sheet and its animations on (the stage pages
  // above turn every animation off for their pictures).
  const context = await browser.newContext({ viewport: { width: 420, height: 330 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const body = `<!DOCTYPE html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/src/styles/main.css"></head>
<body><div id="stage" class="svg-stage-wrap" style="height:330px"><div class="key-chip-layer"><div class="cat-zzz" style="left:200px;top:100px;font-size:23px">
<span>Z</span><span>Z</span><span>Z</span></div></div></div></body></html>`;
  await page.route('**/__zzz.html', (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body }));
  await page.goto(srv.base + '/__zzz.html');
  try {
    const rows = await page.evaluate(async () => {
      const { zzzFloat } = await import('/src/engine/deskPet/overlays.js');
      const layer = document.querySelector('.key-chip-layer'); const zzz = layer.firstElementChild;
      const out = [];
      const spans = [...zzz.children];
      const anims = spans.map((s) => s.getAnimations()[0]);
      for (const a of anims) a.pause();
      for (let ms = 0; ms <= 4600; ms += 35) {
        spans.forEach((s, i) => {
          anims[i].currentTime = ms;
          const cs = getComputedStyle(s);
          const m = cs.transform === 'none' ? [1, 0, 0, 1, 0, 0] : cs.transform.match(/-?[\d.e-]+/g).map(Number);
          const f = zzzFloat(ms, i);
          out.push({ ms, i, css: [m[5], Number(cs.opacity)], js: f ? [f.y, f.opacity] : [0, 1] });
        });
      }
      layer.remove();
      return { out, names: anims.map((a) => a && a.animationName) };
    });
    assert.deepEqual(rows.names, ['cat-zzz-float', 'cat-zzz-float', 'cat-zzz-float']);
    const off = rows.out.filter((r) => Math.abs(r.css[0] - r.js[0]) > 0.02 || Math.abs(r.css[1] - r.js[1]) > 0.004);
    assert.deepEqual(off, []);
    // The float is a real motion: the first span rises 7 px and fades to 0.35.
    const first = rows.out.filter((r) => r.i === 0);
    assert.ok(Math.min(...first.map((r) => r.css[0])) < -6.9 && Math.min(...first.map((r) => r.css[1])) < 0.36);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a deferred frame whose canvas moves is shown at once: through the duck\'s drop and hop the live loop never leaves the canvas empty', async () => {
  const sp = SPECIES_RENDERERS.find((s) => s.skin === 'zen_capybara');
  const { context, page, errors } = await openStage(sp);
  try {
    const res = await page.evaluate(() => {
      window.reseed(11);
      make({}, { deferPresent: true });
      const r = window.pet;
      let t = 100000;
      r._hasRendered = false; r._animate(t, true);
      const c = document.createElement('canvas'); c.width = 420; c.height = 330;
      const g = c.getContext('2d', { willReadFrequently: true });
      // Pixels of the canvas as it stands after each animation frame.
      const shown = () => {
        g.clearRect(0, 0, 420, 330); g.drawImage(r.canvas, 0, 0);
        const d = g.getImageData(0, 0, 420, 330).data; let n = 0;
        for (let i = 3; i < d.length; i += 4) if (d[i] > 200) n++;
        return n;
      };
      const seen = []; const boxes = [];
      const run = (n) => {
        for (let i = 0; i < n; i++) {
          t += 16; r._onAnimationFrame(t);
          seen.push(shown());
          const box = `${r.canvas.offsetTop},${r.canvas.height}`;
          if (boxes.at(-1) !== box) boxes.push(box);
        }
      };
      run(20);
      sm.mode = 'break_reminder'; Object.assign(sm.flags, { isBreak: true, calm: false }); run(90);
      sm.mode = 'awake'; Object.assign(sm.flags, { isBreak: false, calm: true }); run(90);
      return { least: Math.min(...seen), boxes, defers: !!r._halo };
    });
    assert.equal(res.defers, true);
    assert.equal(res.boxes.length, 5, `the usual box, the duck's, the usual, the duck's, the usual: ${res.boxes}`);
    assert.ok(res.least > 5000, `the pet is on the canvas after every animation frame (least ${res.least} opaque pixels)`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
