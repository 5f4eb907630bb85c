// The desk keyboard's key caps as every species draws them: each key is hit
// by a ray through its own cap (so a key never answers for another), the
// numeric block is drawn and hit only while it is shown, and a change of one
// key's colour or height reaches the picture at that key and nowhere else,
// however the changes before it were spread over the board.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser } from './harness.mjs';
import { SPECIES_RENDERERS, openSpeciesStage } from './fixtures/speciesRenderers.mjs';

let srv; let browser; const errors = [];
test.before(async () => { srv = await startServer(); browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); await srv?.close(); });

// Page code: the client point of a key's cap top centre, and the stage's
// colour there in the picture drawn now ([r, g, b, a], 0-255).
const PROBES = () => {
  window.capTop = (k) => {
    const caps = pet.keyCaps; const d = caps.drawn(k);
    pet.scene.updateMatrixWorld(true);
    const v = new THREE.Vector3(d.x, d.y + 0.05 * d.sy, d.z).applyMatrix4(pet.board.matrixWorld).project(pet.camera);
    const r = pet._stageBox();
    return { x: r.left + (v.x + 1) / 2 * r.width, y: r.top + (1 - v.y) / 2 * r.height };
  };
  window.pixelAt = (p) => {
    pet._renderScene(false);
    const cr = pet.canvas.getBoundingClientRect();
    const x = Math.floor((p.x - cr.left) * pet.canvas.width / cr.width);
    const y = Math.floor((p.y - cr.top) * pet.canvas.height / cr.height);
    const c = document.createElement('canvas'); c.width = 1; c.height = 1;
    const g = c.getContext('2d'); g.drawImage(pet.canvas, x, y, 1, 1, 0, 0, 1, 1);
    return [...g.getImageData(0, 0, 1, 1).data];
  };
  window.rgb255 = (c) => [c.r, c.g, c.b].map((v) => Math.round(v * 255));
  // Every shown key hit at its own cap top: the codes that answered wrongly.
  window.missedKeys = () => pet.uniqueKeys.filter((k) => !k.isNumpad || pet.config.showNumpad)
    .filter((k) => { const p = capTop(k); const h = pet.hitTestKey(p.x, p.y); return !h || h.code !== k.code; })
    .map((k) => k.code);
};

test('every species: keys hit-test as themselves, the numeric block shows and hides, one key\'s change reaches only its cap', async () => {
  for (const sp of SPECIES_RENDERERS) {
    const { context, page } = await openSpeciesStage(browser, srv, sp, errors);
    try {
      await page.evaluate(PROBES);
      const res = await page.evaluate(() => {
        window.reseed(7); make({}); pump(400, 40);
        const caps = pet.keyCaps; const key = (c) => pet.keyMap.get(c);
        const mark = new THREE.Color(1, 0, 1);
        const [d1, d9, bs] = ['Digit1', 'Digit9', 'Backspace'].map(key);
        const spots = [d1, d9, bs].map(capTop);
        const look = () => spots.map((p) => pixelAt(p).slice(0, 3));
        const out = { base: [d1, d9, bs].map((k) => rgb255(k.base)), missedMain: missedKeys() };
        out.rest = look();
        caps.setColor(d1, mark); out.one = look();
        caps.setColor(d1, d1.base); caps.setColor(d9, mark); caps.setColor(bs, mark); out.moved = look();
        const y9 = caps.drawn(d9).y;
        caps.setY(d9, y9 - 0.3); out.sunk = look();
        caps.setY(d9, y9); caps.setColor(d9, d9.base); caps.setColor(bs, bs.base);
        const np = key('NumpadMultiply');
        pet.applyConfig({ showNumpad: true });
        const npAt = capTop(np);
        caps.setColor(np, mark);
        out.numpad = { hit: pet.hitTestKey(npAt.x, npAt.y), px: pixelAt(npAt).slice(0, 3), missed: missedKeys() };
        pet.applyConfig({ showNumpad: false });
        caps.setColor(np, mark);
        const at = capTop(np); const h = pet.hitTestKey(at.x, at.y);
        const cr = pet.canvas.getBoundingClientRect();
        out.hidden = { hit: h && h.code, px: pixelAt(at).slice(0, 3), missed: missedKeys(),
          onCanvas: at.x > cr.left && at.x < cr.right && at.y > cr.top && at.y < cr.bottom };
        return out;
      });
      const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 3);
      const M = [255, 0, 255];
      const msg = `${sp.skin}: ${JSON.stringify(res)}`;
      assert.deepEqual(res.missedMain, [], msg);
      res.rest.forEach((px, i) => assert.ok(near(px, res.base[i]), `${msg}: cap ${i} shows its own colour at rest`));
      assert.ok(near(res.one[0], M) && near(res.one[1], res.base[1]) && near(res.one[2], res.base[2]), msg);
      assert.ok(near(res.moved[0], res.base[0]) && near(res.moved[1], M) && near(res.moved[2], M), msg);
      assert.ok(!near(res.sunk[1], M) && near(res.sunk[2], M), `${msg}: a sunk cap drops out of sight`);
      assert.equal(res.numpad.hit && res.numpad.hit.code, 'NumpadMultiply', msg);
      assert.ok(near(res.numpad.px, M), msg);
      assert.deepEqual(res.numpad.missed, [], msg);
      assert.ok(res.hidden.hit === null || !res.hidden.hit.startsWith('Numpad'), msg);
      assert.ok(res.hidden.onCanvas && !near(res.hidden.px, M), `${msg}: a hidden numeric block is not drawn`);
      assert.deepEqual(res.hidden.missed, [], msg);
    } finally {
      await context.close();
    }
  }
  assert.deepEqual(errors, []);
});
