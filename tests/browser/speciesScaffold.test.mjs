// Adding a species takes one renderer module and one row of the species table.
// The pages are loaded with a tiny species written only for this test: a
// module that extends the desk-pet base with a pink blob, and one row (plus
// its skin record) added to the data model's tables as it is served. Nothing
// else knows the species, yet the pet page draws it, its keyboard takes the
// user's key strikes, its hit rectangles reach the native side, a tap on its
// rest toy reaches it through the generic toy pair, and a switch to the cat
// disposes it; the showcase lists it and shows it on its stage; and the
// tray's skin menu, written at build time from the same table, carries it.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { useServerAndBrowser, collectErrors, seedStorage, fakeBridgeScript, distRoot, repoRoot, shotPath } from './harness.mjs';
import { CAT_SKINS } from '../../frontend-dist/src/engine/liquidCatConfig.js';

const stage = useServerAndBrowser();

const BLOB_MODULE = `
import { DeskPetRenderer } from './deskPet/deskPetRenderer.js';
import { flatMat } from './deskPet/materials.js';

// A blob at the desk: a body, a head and a toy cube that comes with a rest.
export class BlobDeskRenderer extends DeskPetRenderer {
  _initPet() {
    this.activeSkin = null;
    this.petFrames = 0;
    this.toyPokes = 0;
    this.bodyMat = flatMat('#d2548a');
    this.headMat = flatMat('#e77fa8');
  }

  _buildPet() {
    this.blob = new THREE.Group();
    this.body = new THREE.Mesh(new THREE.SphereGeometry(0.62, 24, 16), this.bodyMat);
    this.body.position.set(0, 0.7, 0.1);
    this.headMesh = new THREE.Mesh(new THREE.SphereGeometry(0.42, 24, 16), this.headMat);
    this.headMesh.position.set(0, 1.55, 0.2);
    this.blob.add(this.body, this.headMesh);
    this.scene.add(this.blob);
    this.toy = new THREE.Mesh(new THREE.BoxGeometry(0.4, 0.4, 0.4), flatMat('#3f8fd2'));
    this.toy.position.set(-1.3, 0.6, 1.0);
    this.toy.visible = false;
    this.scene.add(this.toy);
  }

  _stepDeskProps(now, dt, flags) { this.toy.visible = !!flags.isBreak; }

  hitTestToy(x, y) {
    return this.toy.visible && this._setRayFromClient(x, y) && this._hits([this.toy]).length > 0;
  }

  pokeToy(x, y) {
    if (!this.hitTestToy(x, y)) return false;
    this.toyPokes++;
    return true;
  }

  _stepPet() { this.petFrames++; }

  _headWorld(out) {
    this.headMesh.updateWorldMatrix(true, false);
    return out.setFromMatrixPosition(this.headMesh.matrixWorld);
  }

  _petHitObjects() {
    return { head: [this.headMesh], body: [this.blob], rects: [this.headMesh, this.body], toys: this.toy.visible ? [this.toy] : [] };
  }

  _disposePet() { (window.__blobLog = window.__blobLog || []).push('dispose'); }
}
`;

const BLOB_ROW = `
  {
    id: 'blob', name: 'Blob', defaultSkin: 'pink_blob',
    renderer: Object.freeze({ module: './blobDeskRenderer.js', className: 'BlobDeskRenderer' }),
    machine: 'PetStateMachine', sounds: Object.freeze({ pat: 'soft', restStart: 'yarn' }),
    deskEndsRest: false, deskMouse: true,
  },`;
const BLOB_SKIN = `
  {
    id: 'pink_blob', species: 'blob', name: 'Pink blob', swatch: '#d2548a', swatchRing: '#ffffff',
    fur: '#d2548a', paw: '#d2548a', line: '#6d6b65', halo: '#efe9dc', hitColor: '#ffd166',
    deskTheme: SKIN_DESK_THEMES.liquid_black,
  },`;

// The data model as served, with the blob's row appended to the species table
// and its skin appended to the skins.
function configWithBlob() {
  let src = fs.readFileSync(path.join(distRoot, 'src', 'engine', 'liquidCatConfig.js'), 'utf8');
  const append = (table, text) => {
    const start = src.indexOf(`export const ${table} = freezeAll([`);
    assert.ok(start >= 0, `${table} not found`);
    const end = src.indexOf('\n]);', start);
    src = src.slice(0, end) + text + src.slice(end);
  };
  append('SPECIES_TABLE', BLOB_ROW);
  append('CAT_SKINS', BLOB_SKIN);
  return src;
}

// Serves the data model with the blob's row and the blob's module.
async function routeBlob(context) {
  await context.route('**/src/engine/liquidCatConfig.js', (r) => r.fulfill({ contentType: 'text/javascript', body: configWithBlob() }));
  await context.route('**/src/engine/blobDeskRenderer.js', (r) => r.fulfill({ contentType: 'text/javascript', body: BLOB_MODULE }));
}

async function openBlobPage() {
  const context = await stage.browser.newContext({ viewport: { width: 420, height: 330 }, deviceScaleFactor: 1 });
  await routeBlob(context);
  const page = await context.newPage();
  const errors = collectErrors(page);
  // Sounds off: the first sound starts the page's audio, which can stall a
  // headless page for a second or more in the middle of a key press.
  await seedStorage(page, { tavorine_config_v1: JSON.stringify({ skin: 'pink_blob', keySoundEnabled: false, mouseSoundEnabled: false }) });
  await page.addInitScript(fakeBridgeScript({}));
  await page.goto(stage.server.base + '/desktop.html');
  await page.waitForFunction(() => window.__brimDesktop && window.__brimDesktop.renderer);
  await page.evaluate(() => window.__brimDesktop.renderer.ready);
  await page.waitForFunction(() => window.__bridgeLog.some((e) => e.type === 'emit' && e.event === 'pet-state-update'));
  return { context, page, errors };
}

// Share of the stage's pixels within 14 levels of an RGB colour, in the
// renderer's freshly drawn frame (the pet page's, or the showcase's).
const colourShare = (page, rgb, host = '__brimDesktop') => page.evaluate(([c, h]) => {
  const r = window[h].renderer.active;
  r._animate(performance.now(), true);
  const g2 = document.createElement('canvas');
  g2.width = r.host.clientWidth; g2.height = r.host.clientHeight;
  const g = g2.getContext('2d'); g.drawImage(r.canvas, r.canvas.offsetLeft, r.canvas.offsetTop);
  const d = g.getImageData(0, 0, g2.width, g2.height).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (d[i + 3] > 200 && Math.abs(d[i] - c[0]) < 14 && Math.abs(d[i + 1] - c[1]) < 14 && Math.abs(d[i + 2] - c[2]) < 14) n++;
  }
  return n / (g2.width * g2.height);
}, [rgb, host]);

test('a species written only for the test: drawn, strikes keys, reports hit rectangles, disposed on a switch', async () => {
  const { context, page, errors } = await openBlobPage();
  try {
    // Drawn by the facade from the table row, on the scaffold, with its own machine.
    const built = await page.evaluate(async () => {
      const { DeskPetRenderer } = await import('/src/engine/liquidCatRenderer.js');
      const r = window.__brimDesktop.renderer;
      const a = r.active;
      return {
        species: r.species, cls: a.constructor.name, scaffold: a instanceof DeskPetRenderer,
        machine: window.__brimDesktop.stateMachine.constructor.name,
        canvases: document.querySelectorAll('#desktop-stage-wrap canvas.cat-3d-canvas').length,
        layer: !!document.querySelector('#desktop-stage-wrap .key-chip-layer .pomo-led-clock'),
      };
    });
    assert.deepEqual(built, { species: 'blob', cls: 'BlobDeskRenderer', scaffold: true, machine: 'PetStateMachine', canvases: 1, layer: true });
    assert.ok(await colourShare(page, [210, 84, 138]) > 0.01, 'the blob body is drawn');
    await page.waitForFunction(() => window.__brimDesktop.renderer.active.petFrames > 3);
    await page.screenshot({ path: shotPath('species-blob.png') });

    // A key strike of the user lands on the scaffold's keyboard: the key sinks and lights, its chip shows.
    // The frames are run by hand right after the press (no timer runs in between), so the key is still held.
    const strike = await page.evaluate(() => {
      const a = window.__brimDesktop.renderer.active;
      window.__bridgeDeliver('global-input', { kind: 'key_down', code: 'KeyJ' });
      const t0 = performance.now();
      for (let t = t0 + 16; t <= t0 + 160; t += 16) a._animate(t, false); // landed at 76 ms
      const k = a.keyMap.get('KeyJ');
      return { sm: [...window.__brimDesktop.stateMachine.down.keys()], down: k.down, glow: k.glow > 0.5, y: a.keyCaps.drawn(k).y, chips: [...document.querySelectorAll('.floating-key-chip')].map((e) => e.textContent) };
    });
    assert.deepEqual(strike, { sm: ['KeyJ'], down: true, glow: true, y: Math.fround(0.10), chips: ['J'] });
    await page.screenshot({ path: shotPath('species-blob-typing.png') });
    await page.evaluate(() => window.__bridgeDeliver('global-input', { kind: 'key_up', code: 'KeyJ' }));

    // Its hit rectangles reach the native side: head and body, the keyboard base, the mouse.
    await page.waitForFunction(() => window.__bridgeLog.some((e) => e.type === 'invoke' && e.cmd === 'update_hit_rects'));
    const rects = await page.evaluate(async () => {
      // The pet moves between frames: take its rectangles and have the page
      // push them in one synchronous step, so both describe the same pose.
      const { pushHitRectsNow } = await import('/src/desktop.js');
      const a = window.__brimDesktop.renderer.active;
      const own = a.getNormalizedHitRects();
      pushHitRectsNow();
      const sent = window.__bridgeLog.filter((e) => e.type === 'invoke' && e.cmd === 'update_hit_rects').at(-1).args;
      const hp = a._headWorld(new THREE.Vector3()).project(a.camera);
      return { sent, own, head: [(hp.x + 1) / 2, (1 - hp.y) / 2] };
    });
    const list = rects.sent.rects || rects.sent;
    assert.equal(rects.own.length, 4, JSON.stringify(rects.own));
    assert.deepEqual(list, rects.own);
    const [headRect, bodyRect] = rects.own;
    assert.ok(headRect.x < rects.head[0] && rects.head[0] < headRect.x + headRect.w
      && headRect.y < rects.head[1] && rects.head[1] < headRect.y + headRect.h, 'the head rectangle holds the head');
    assert.ok(headRect.y < bodyRect.y, 'head above body');
    // Hit tests answer on the blob too.
    const hits = await page.evaluate(() => {
      const r = window.__brimDesktop.renderer; const a = r.active;
      const hp = a._headWorld(new THREE.Vector3()).project(a.camera);
      const box = a.host.getBoundingClientRect();
      const x = box.left + (hp.x + 1) / 2 * box.width; const y = box.top + (1 - hp.y) / 2 * box.height;
      return { head: r.hitTestHead(x, y), solid: r.hitTestAnySolid(x, y), corner: r.hitTestAnySolid(2, 2), toy: r.hitTestToy(x, y) };
    });
    assert.ok(hits.head === 1 || hits.head === -1, JSON.stringify(hits));
    assert.equal(hits.solid, true); assert.equal(hits.corner, false); assert.equal(hits.toy, false);

    // A rest brings the toy; the page's tap on it goes through the generic toy pair
    // and keeps the rest going.
    await page.evaluate(() => window.__bridgeDeliver('pet-action', { action: 'trigger_water' }));
    await page.waitForFunction(() => window.__brimDesktop.renderer.active.toy.visible);
    const toyAt = await page.evaluate(() => {
      const a = window.__brimDesktop.renderer.active;
      const p = a.toy.getWorldPosition(new THREE.Vector3()).project(a.camera);
      const box = a.host.getBoundingClientRect();
      window.__brimDesktop.stateMachine.breakEnteredAt = 5;
      return { x: box.left + (p.x + 1) / 2 * box.width, y: box.top + (1 - p.y) / 2 * box.height };
    });
    await page.mouse.click(toyAt.x, toyAt.y);
    const toy = await page.evaluate(() => ({
      pokes: window.__brimDesktop.renderer.active.toyPokes,
      refreshed: window.__brimDesktop.stateMachine.breakEnteredAt > 5,
      mode: window.__brimDesktop.stateMachine.mode,
      rects: window.__brimDesktop.renderer.active.getNormalizedHitRects().length,
    }));
    assert.deepEqual(toy, { pokes: 1, refreshed: true, mode: 'break_reminder', rects: 5 });
    await page.screenshot({ path: shotPath('species-blob-rest.png') });

    // A switch to the cat disposes the blob and gives its WebGL context back.
    const before = await page.evaluate(() => {
      const a = window.__brimDesktop.renderer.active;
      window.__blob = a; window.__blobGl = a.renderer.getContext();
      return a.disposed;
    });
    assert.equal(before, false);
    await page.evaluate(() => window.__bridgeDeliver('apply-config', { skin: 'liquid_black' }));
    const after = await page.evaluate(async () => {
      const r = window.__brimDesktop.renderer; await r.ready;
      return {
        species: r.species, cls: r.active.constructor.name, disposed: window.__blob.disposed, log: window.__blobLog,
        lost: window.__blobGl.isContextLost(), canvases: document.querySelectorAll('#desktop-stage-wrap canvas').length,
        chips: document.querySelectorAll('.floating-key-chip').length,
      };
    });
    assert.deepEqual(after, { species: 'cat', cls: 'LiquidBlackCatRenderer', disposed: true, log: ['dispose'], lost: true, canvases: 1, chips: 0 });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the same species reaches the showcase, its cards and its stage, and the skin menu of the tray', async () => {
  const context = await stage.browser.newContext({ viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 });
  try {
    await routeBlob(context);
    const page = await context.newPage();
    const errors = collectErrors(page);
    await seedStorage(page, { tavorine_config_v1: JSON.stringify({ keySoundEnabled: false, mouseSoundEnabled: false }) });
    await page.goto(stage.server.base + '/');
    await page.waitForFunction(() => window.__brimWeb && window.__brimWeb.renderer);

    // The showcase's species cards and series buttons come from the table.
    const card = page.locator('#species-cards .species-card', { hasText: 'Blob' });
    assert.equal(await card.count(), 1);
    assert.equal(await card.locator('p').textContent(), 'Pink blob');
    assert.equal(await page.locator('#series-pills [data-series="blob"]').count(), 1);

    // Its card puts the blob on the stage.
    await card.locator('button').click();
    await page.waitForFunction(() => window.__brimWeb.renderer.species === 'blob');
    const shown = await page.evaluate(async () => {
      const r = window.__brimWeb.renderer; await r.ready;
      return { species: r.species, cls: r.active.constructor.name, skin: window.__brimWeb.config.skin };
    });
    assert.deepEqual(shown, { species: 'blob', cls: 'BlobDeskRenderer', skin: 'pink_blob' });
    assert.ok(await colourShare(page, [210, 84, 138], '__brimWeb') > 0.01, 'the blob body is drawn on the showcase stage');
    await page.locator('.cat-3d-canvas').screenshot({ path: shotPath('species-blob-showcase-stage.png') });
    await page.locator('#species-cards').screenshot({ path: shotPath('species-blob-showcase-cards.png') });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }

  // The tray's menu is written at build time from the table's skins: with the
  // blob's row the generator writes its item last, by its name.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'blob-tray-'));
  try {
    const config = path.join(dir, 'liquidCatConfig.mjs');
    fs.writeFileSync(config, configWithBlob());
    const out = path.join(dir, 'tray_skins.inc');
    execFileSync(process.execPath, [path.join(repoRoot, 'tools', 'gen_tray_skins.mjs'), '--out', out, '--config', config]);
    const rows = [...fs.readFileSync(out, 'utf8').matchAll(/^\{"([^"]*)", "([^"]*)"\},$/gm)].map((m) => ({ id: m[1], name: m[2] }));
    assert.deepEqual(rows, [...CAT_SKINS.map((s) => ({ id: s.id, name: s.name })), { id: 'pink_blob', name: 'Pink blob' }]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
