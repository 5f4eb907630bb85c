// The pet's curved parts follow the size it is drawn at. Each species is
// built for its stage's size; when the stage grows past that (a larger pet
// scale, a screen with more pixels per point) the page's renderer is built
// again, once, with more segments, so that every sphere's outline is back
// within a quarter pixel of the true curve (or at the most segments that
// sphere ever gets); shrinking never builds again; the new renderer keeps
// the page's machine, draws its first frame at once and keeps drawing; a
// drag in progress holds the new build back until it ends.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startServer, launchBrowser, shotPath } from './harness.mjs';
import { catStagePage } from './fixtures/catStage.mjs';
import { SEEDED_RANDOM } from './harness.mjs';
import { MACHINE_EXTRAS } from './fixtures/speciesRenderers.mjs';

const SPECIES = [['liquid_black', 'cat'], ['moss_mochi', 'frog'], ['zen_capybara', 'capybara']];
const QUARTER_PX = 0.25;

// Page helpers: the facade's active renderer pumped by hand, its spheres as
// drawn (segments around, radius on the stage in device pixels, shown), the
// drawn share of its canvas read in the same task as the frame.
const PAGE_SCRIPT = `
window.hold = () => { const a = window.pet.active; if (a._frameCb.held) return a; cancelAnimationFrame(a._raf);
  a._frameCb = () => {}; a._frameCb.held = true; return a; };
window.drawnShare = (a) => {
  const c = document.createElement('canvas'); c.width = a.canvas.width; c.height = a.canvas.height;
  const g = c.getContext('2d'); g.drawImage(a.canvas, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height).data; let n = 0;
  for (let i = 3; i < d.length; i += 4) if (d[i] > 200) n++;
  return n / (c.width * c.height);
};
// One frame of the active renderer; reports whether another one took its place.
window.frame = () => {
  const a = window.hold(); const n0 = a.renderer.info.render.frame;
  window.T = Math.max(window.T + 40, performance.now()); a._animate(window.T, false);
  const b = window.pet.active; const rebuilt = b !== a;
  if (rebuilt) window.hold();
  // A canvas can be read back only in the task that drew it (a calm pet skips every second frame).
  const drew = rebuilt || a.renderer.info.render.frame !== n0;
  return { rebuilt, drew, share: drew ? window.drawnShare(b) : null, level: b.detailLevel, sameMachine: b.sm === window.sm,
    canvases: document.querySelectorAll('#stage canvas').length, overlays: document.querySelectorAll('#stage .key-chip-layer').length };
};
window.resize = (w, h) => { const s = document.getElementById('stage').style; s.width = w + 'px'; s.height = h + 'px'; };
window.spheres = () => {
  const a = window.pet.active; const cam = a.camera; a.scene.updateMatrixWorld(true); cam.updateMatrixWorld();
  const W = a.host.clientWidth * a.pixelRatio; const H = a.host.clientHeight * a.pixelRatio;
  const v = new THREE.Vector3(); const out = [];
  a.scene.traverse((o) => {
    if (!o.isMesh || o.geometry.type !== 'SphereGeometry') return;
    let shown = true; for (let p = o; p; p = p.parent) if (!p.visible) shown = false;
    const gp = o.geometry.parameters; const pos = o.geometry.attributes.position;
    let x0 = 1e9; let x1 = -1e9; let y0 = 1e9; let y1 = -1e9;
    for (let k = 0; k < pos.count; k++) {
      v.fromBufferAttribute(pos, k).applyMatrix4(o.matrixWorld).project(cam);
      const x = (v.x + 1) / 2 * W; const y = (1 - v.y) / 2 * H;
      x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
    }
    const max = o.userData.segMax; const n = Math.min(gp.widthSegments, 2 * gp.heightSegments);
    // Spheres the segment rule sizes; held: at the most segments they may have.
    out.push({ n, r: Math.max(x1 - x0, y1 - y0) / 2, shown, ruled: !!max, held: !!max && n >= Math.min(max[0], 2 * max[1]) });
  });
  return out;
};
`;

// The chord gap of a sphere's outline, in pixels, at `scale` times its size.
const gap = (s, scale = 1) => s.r * scale * (1 - Math.cos(Math.PI / s.n));

let srv; let browser; const errors = [];
test.before(async () => { srv = await startServer(); browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); await srv?.close(); });

test('a stage grown past the pet\'s detail builds it again once, finer; shrinking does not; the pet keeps its machine and keeps drawing', async () => {
  for (const [skin, series] of SPECIES) {
    const context = await browser.newContext({ viewport: { width: 640, height: 500 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(`${skin}: ${e}`));
    const body = catStagePage(SEEDED_RANDOM, {
      renderer: { module: '/src/engine/petRenderer.js', className: 'PetRenderer', skin, global: 'pet' },
      script: MACHINE_EXTRAS + PAGE_SCRIPT,
    });
    await page.route('**/__stage.html', (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body }));
    await page.goto(srv.base + '/__stage.html');
    await page.waitForFunction(() => window.ready === true);
    try {
      await page.evaluate(async () => { make({}); await window.pet.ready; window.hold(); for (let i = 0; i < 20; i++) frame(); });
      assert.equal(await page.evaluate(() => window.pet.species), series);
      const atDefault = await page.evaluate(() => ({ spheres: spheres(), f: frame(), rects: window.pet.getNormalizedHitRects() }));
      assert.equal(atDefault.f.rebuilt, false, `${skin}: the default stage never builds again`);

      // Half as large again: built again once, in that frame, drawn at once.
      const grown = await page.evaluate(() => { resize(630, 495); return frame(); });
      assert.equal(grown.rebuilt, true, `${skin}: the grown stage builds the pet again`);
      assert.ok(grown.level > atDefault.f.level, `${skin}: finer (${atDefault.f.level} -> ${grown.level})`);
      assert.ok(grown.sameMachine, `${skin}: the new renderer drives the page's machine`);
      assert.ok(grown.share > 0.03, `${skin}: the frame of the new build shows the pet (${grown.share})`);
      assert.deepEqual([grown.canvases, grown.overlays], [1, 1], `${skin}: one canvas and one overlay layer on the stage`);
      // The hit rectangles are the stage's fractions, so the new build's match
      // the ones before (the pet's breathing moves them a little).
      const rects = await page.evaluate(() => window.pet.getNormalizedHitRects());
      assert.ok(atDefault.rects.length > 0);
      assert.equal(rects.length, atDefault.rects.length, `${skin}: hit rectangles ${JSON.stringify(rects)}`);
      rects.forEach((r, i) => ['x', 'y', 'w', 'h'].forEach((k) => assert.ok(Math.abs(r[k] - atDefault.rects[i][k]) < 0.03,
        `${skin}: hit rectangle ${i} ${JSON.stringify(r)} against ${JSON.stringify(atDefault.rects[i])}`)));
      const atGrown = await page.evaluate(() => spheres());
      fs.writeFileSync(shotPath(`pet-detail-grown-${skin}.png`), await page.screenshot({ omitBackground: true }));

      // More frames, smaller, and back to the grown size: no other build.
      const later = await page.evaluate(() => {
        const r = []; for (let i = 0; i < 10; i++) r.push(frame());
        resize(420, 330); for (let i = 0; i < 10; i++) r.push(frame());
        resize(630, 495); for (let i = 0; i < 10; i++) r.push(frame());
        return r;
      });
      assert.deepEqual(later.filter((f) => f.rebuilt), [], `${skin}: built once only`);
      const drawn = later.filter((f) => f.drew);
      assert.ok(drawn.length >= 10 && drawn.every((f) => f.share > 0.03), `${skin}: it keeps drawing ${JSON.stringify(later.map((f) => f.share))}`);

      // Four times the default size while dragged: the new build waits for the drop.
      const dragged = await page.evaluate(() => {
        window.pet.setDragState(true); resize(1680, 1320);
        const r = []; for (let i = 0; i < 5; i++) r.push(frame());
        window.pet.setDragState(false); r.push(frame());
        return r;
      });
      assert.deepEqual(dragged.map((f) => f.rebuilt), [false, false, false, false, false, true], `${skin}: rebuilt after the drag`);
      const atLargest = await page.evaluate(() => spheres());

      // Outlines: spheres match build to build; each shown one that the
      // segment rule sizes is within a quarter pixel at its size, or has the
      // most segments it may have; at the grown size the default build was not.
      assert.ok(atDefault.spheres.length > 10, `${skin}: spheres found`);
      assert.equal(atGrown.length, atDefault.spheres.length);
      assert.equal(atLargest.length, atDefault.spheres.length);
      assert.ok(atDefault.spheres.filter((s) => s.ruled && s.shown).length > 10, `${skin}: spheres sized by the rule`);
      const over = (list, scale) => list.map((s, i) => [i, s, gap(s, scale)]).filter(([, s, g]) => s.ruled && s.shown && !s.held && g > QUARTER_PX);
      assert.deepEqual(over(atDefault.spheres, 1).map(([i, s, g]) => `${i}: ${s.n} segments, ${g.toFixed(2)} px`), [], `${skin}: default build at the default size`);
      assert.deepEqual(over(atGrown, 1).map(([i, s, g]) => `${i}: ${s.n} segments, ${g.toFixed(2)} px`), [], `${skin}: new build at the grown size`);
      assert.deepEqual(over(atLargest, 1).map(([i, s, g]) => `${i}: ${s.n} segments, ${g.toFixed(2)} px`), [], `${skin}: build at four times the size`);
      assert.ok(over(atDefault.spheres, 1.5).length > 0, `${skin}: the default build is too coarse at the grown size`);
      const tris = (list) => list.reduce((t, s) => t + s.n * s.n, 0);
      assert.ok(tris(atDefault.spheres) < tris(atGrown) && tris(atGrown) < tris(atLargest), `${skin}: more segments at each build`);
    } finally {
      await context.close();
    }
  }
  assert.deepEqual(errors, []);
});
