// The WebGL canvas covers only the part of the stage a species can draw on
// (its CANVAS_BOX). For each species, in the states that reach farthest (a
// rest with its props, a lift swung both ways, typing on the numeric block
// with the mouse on either side, belly-up, asleep), the page's picture with
// the canvas cut to its box is the picture of a canvas over the whole stage.
// Antialiasing differences are tolerated as in the other pixel tests.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startServer, launchBrowser, shotPath, comparePng, SEEDED_RANDOM } from './harness.mjs';
import { catStagePage } from './fixtures/catStage.mjs';
import { SPECIES_RENDERERS, MACHINE_EXTRAS } from './fixtures/speciesRenderers.mjs';

const CHANNEL_TOLERANCE = 40;
const MAX_CHANGED_SHARE = 0.001;

const SPECIES = SPECIES_RENDERERS;

// [name, configuration, pose]
const POSES = [
  ['rest', {}, () => { pump(200, 40); sm.mode = 'break_reminder'; sm.flags.isBreak = true; sm.pomoPhase = 'break'; sm.focusRemainingSec = 297; pump(4000, 40); }],
  ['lifted-left', {}, () => { pump(200, 40); pet.setDragState(true); pet.updateDragMotion(-8, -8, -1, -1); pump(500, 20); }],
  ['lifted-right', {}, () => { pump(200, 40); pet.setDragState(true); pet.updateDragMotion(8, 8, 1, 1); pump(500, 20); }],
  ['numpad-typing', { showNumpad: true }, () => {
    pump(200, 40); const t = T + 600; Object.assign(sm.flags, { typing: true, hover: true, looking: true, calm: false });
    sm.lastKey = t - 40; sm.lastInput = t - 40; sm.down.set('Backspace', 'L'); sm.down.set('Escape', 'R');
    Object.assign(sm.paws.L, { tapAt: t - 200, strikeSeq: 1, held: 1, target: { code: 'Backspace', spaceOffsetDir: 0 }, mode: 'key' });
    Object.assign(sm.paws.R, { tapAt: t - 45, strikeSeq: 1, held: 1, target: { code: 'Escape', spaceOffsetDir: 0 }, mode: 'key' });
    pump(600, 40); }],
  ['numpad-left-handed', { showNumpad: true, leftHandedMouse: true }, () => { pump(900, 40); }],
  ['belly-up', {}, () => { pump(200, 40); sm.act = 'belly_up'; sm.actStartAt = T; sm.actUntil = T + 7200; pump(2600, 40); }],
  ['asleep', { headphoneMode: 'always' }, () => { pump(200, 40); sm.mode = 'sleepy'; Object.assign(sm.flags, { asleep: true, calm: false }); pump(2500, 40); }],
];

let srv; let browser; const errors = [];
test.before(async () => { srv = await startServer(); browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); await srv?.close(); });

test('every species draws the same picture on its cut canvas as on a canvas over the whole stage', async () => {
  const failures = [];
  for (const sp of SPECIES) {
    const context = await browser.newContext({ viewport: { width: 420, height: 330 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(`${sp.skin}: ${e}`));
    const body = catStagePage(SEEDED_RANDOM, {
      renderer: { module: sp.module, className: sp.className, skin: sp.skin, global: 'pet' }, script: MACHINE_EXTRAS,
    });
    await page.route('**/__box.html', (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body }));
    await page.goto(srv.base + '/__box.html');
    await page.waitForFunction(() => window.ready === true);
    try {
      const box = await page.evaluate((cls) => window.R[cls].CANVAS_BOX, sp.className);
      assert.ok(box[2] - box[0] < 1 || box[3] - box[1] < 1, `${sp.skin}: the canvas is cut (${box})`);
      for (const [name, config, fn] of POSES) {
        const shots = [];
        for (const whole of [false, true]) {
          const info = await page.evaluate(([cls, w, cfg, src]) => {
            const C = window.R[cls];
            // A species with a smaller box at its desk (the spider) has it
            // off too.
            const own = C.CANVAS_BOX; const desk = C.DESK_CANVAS_BOXES;
            if (w) { C.CANVAS_BOX = [0, 0, 1, 1]; C.DESK_CANVAS_BOXES = null; }
            try {
              window.reseed(7);
              make({ showKeyChips: true, ...cfg });
              (0, eval)(`(${src})`)();
              pet._hasRendered = false; pet._animate(T, true);
            } finally { C.CANVAS_BOX = own; C.DESK_CANVAS_BOXES = desk; }
            return { w: pet.canvas.width, h: pet.canvas.height };
          }, [sp.className, whole, config, fn.toString()]);
          if (!whole) assert.ok(info.w < 420 || info.h < 330, `${sp.skin} ${name}: cut canvas ${JSON.stringify(info)}`);
          shots.push(await page.screenshot({ omitBackground: true }));
        }
        fs.writeFileSync(shotPath(`canvas-box-${name}-${sp.skin}.png`), shots[0]);
        const res = await comparePng(page, shots[0].toString('base64'), shots[1].toString('base64'), CHANNEL_TOLERANCE);
        assert.ok(res.drawnShare > 0.01, `${sp.skin} ${name}: the pet is drawn (${res.drawnShare})`);
        if (res.share > MAX_CHANGED_SHARE) failures.push(`${sp.skin} ${name}: ${res.changed} pixels differ (largest ${res.maxDiff})`);
      }
    } finally {
      await context.close();
    }
  }
  assert.deepEqual(failures, []);
  assert.deepEqual(errors, []);
});

// Every drawn frame, not only where a pose settles: no frame may have ink on
// its canvas's outermost row or column where that side lies inside the stage
// (something drawn there is cut at the box's edge). Frames are driven every
// 16 ms through a rest (its props arriving, settled, tapped, leaving: the
// capybara's duck drops onto the crown and hops off again) and a lift swung
// both ways; each drawn frame is read from the canvas as it was drawn.
// The check is shown to see the cut: the capybara kept on its usual box while
// the duck drops and hops fails it.
const FRAME_SCENES = [
  ['rest', () => {
    drive(300);
    sm.mode = 'break_reminder'; Object.assign(sm.flags, { isBreak: true, calm: false }); sm.pomoPhase = 'break'; sm.focusRemainingSec = 297;
    drive(1800);
    for (let i = 0; i < 3; i++) { pokeToy(); drive(500); }
    pet.setDragState(true);
    for (const vx of [-8, 8]) for (let i = 0; i < 8; i++) { pet.updateDragMotion(vx * Math.sin(i / 3), 2, Math.sign(vx), 0.5); drive(48); }
    pet.setDragState(false); drive(800);
    sm.mode = 'awake'; Object.assign(sm.flags, { isBreak: false, calm: true }); sm.pomoPhase = 'idle';
    drive(1200);
    sm.mode = 'break_reminder'; Object.assign(sm.flags, { isBreak: true, calm: false }); drive(200);
    sm.mode = 'awake'; Object.assign(sm.flags, { isBreak: false, calm: true }); drive(1000);
  }],
  ['lifted', () => {
    drive(300);
    pet.setDragState(true);
    for (const [vx, ox] of [[-8, -1], [8, 1], [0, 0]]) for (let i = 0; i < 12; i++) { pet.updateDragMotion(vx * Math.sin(i / 3), 2, ox, 0.5); drive(48); }
    pet.setDragState(false); drive(1500);
  }],
];

const RING_HELPERS = `(() => {
  const W = 420; const H = 330;
  const scratch = document.createElement('canvas'); scratch.width = W; scratch.height = H;
  const g = scratch.getContext('2d', { willReadFrequently: true });
  window.found = { ring: [], frames: 0, boxes: new Set() };
  // Ink on the canvas's outermost rows and columns that lie inside the stage.
  const ring = (label) => {
    const c = pet.canvas; const b = { x: c.offsetLeft, y: c.offsetTop, w: c.width, h: c.height };
    g.clearRect(0, 0, W, H); g.drawImage(c, b.x, b.y);
    const d = g.getImageData(0, 0, W, H).data; const a = (x, y) => d[(y * W + x) * 4 + 3];
    const sides = [];
    const count = (x0, y0, dx, dy, n) => { let k = 0; for (let i = 0; i < n; i++) if (a(x0 + i * dx, y0 + i * dy)) k++; return k; };
    if (b.y > 0) { const n = count(b.x, b.y, 1, 0, b.w); if (n) sides.push('top ' + n); }
    if (b.y + b.h < H) { const n = count(b.x, b.y + b.h - 1, 1, 0, b.w); if (n) sides.push('bottom ' + n); }
    if (b.x > 0) { const n = count(b.x, b.y, 0, 1, b.h); if (n) sides.push('left ' + n); }
    if (b.x + b.w < W) { const n = count(b.x + b.w - 1, b.y, 0, 1, b.h); if (n) sides.push('right ' + n); }
    const key = b.x + ',' + b.y + ',' + b.w + 'x' + b.h;
    window.found.boxes.add(key);
    if (sides.length) window.found.ring.push(label + ' @' + (T - window.T0) + ' box ' + key + ': ' + sides.join(', '));
  };
  // Frames every 16 ms for 'ms', each drawn one checked as drawn.
  window.drive = (ms) => {
    const end = T + ms;
    while (T < end) {
      T += 16;
      const f0 = pet.renderer.info.render.frame;
      pet._animate(T, false);
      if (pet.renderer.info.render.frame === f0) continue;
      window.found.frames++;
      ring(window.scene);
    }
  };
  // A tap on the rest's toy where the species has one to tap anywhere.
  window.pokeToy = () => { if (typeof pet.pokeRubberDuck === 'function') pet.pokeRubberDuck(NaN, NaN); };
})();`;

async function openBoxStage(sp) {
  const context = await browser.newContext({ viewport: { width: 420, height: 330 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(`${sp.skin}: ${e}`));
  const body = catStagePage(SEEDED_RANDOM, {
    renderer: { module: sp.module, className: sp.className, skin: sp.skin, global: 'pet' }, script: MACHINE_EXTRAS,
  });
  await page.route('**/__ring.html', (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body }));
  await page.goto(srv.base + '/__ring.html');
  await page.waitForFunction(() => window.ready === true);
  await page.evaluate(RING_HELPERS);
  return { context, page };
}

// Runs the scenes on a fresh pet each; `prepare` is evaluated after make.
function runFrameScenes(page, scenes, prepare = '') {
  return page.evaluate(([list, prep]) => {
    const out = {};
    for (const [name, src] of list) {
      window.reseed(7);
      make({ showKeyChips: true, headphoneMode: 'always' });
      window.T0 = T;
      (0, eval)(prep);
      Object.assign(window.found, { ring: [], frames: 0, boxes: new Set() });
      window.scene = name;
      (0, eval)(`(${src})`)();
      const c = pet.canvas;
      out[name] = { ring: window.found.ring, frames: window.found.frames, boxes: [...window.found.boxes],
        last: `${c.offsetLeft},${c.offsetTop},${c.width}x${c.height}` };
    }
    return out;
  }, [scenes.map(([n, fn]) => [n, fn.toString()]), prepare]);
}

test('no drawn frame of any species has ink on its canvas box\'s edge: a rest\'s props arriving and leaving (the duck\'s drop and hop), lifts', async () => {
  const failures = [];
  for (const sp of SPECIES.filter((s) => s.skin !== 'ink_spider')) {
    const { context, page } = await openBoxStage(sp);
    try {
      const res = await runFrameScenes(page, FRAME_SCENES);
      for (const [name] of FRAME_SCENES) {
        const r = res[name];
        assert.ok(r.frames > 100, `${sp.skin} ${name}: ${r.frames} frames drawn`);
        for (const x of r.ring.slice(0, 4)) failures.push(`${sp.skin} ${x}`);
        console.log(`${sp.skin} ${name}: ${r.frames} frames, ${r.ring.length} with ink on the edge, boxes ${r.boxes.join(' / ')}`);
      }
    } finally {
      await context.close();
    }
  }
  assert.deepEqual(failures, []);
  assert.deepEqual(errors, []);
});

test('the frame check sees the duck cut when the capybara keeps its usual box; with its own it takes the taller box while the duck reaches above the usual one, and the usual box again after', async () => {
  const sp = SPECIES.find((s) => s.skin === 'zen_capybara');
  const { context, page } = await openBoxStage(sp);
  try {
    const rest = FRAME_SCENES.filter(([n]) => n === 'rest');
    const boxes = await page.evaluate(() => {
      const C = window.R.CapybaraDeskRenderer;
      const key = (f) => { const x = Math.floor(f[0] * 420); const y = Math.floor(f[1] * 330); return `${x},${y},${Math.ceil(f[2] * 420) - x}x${Math.ceil(f[3] * 330) - y}`; };
      window.duckBox = C.DUCK_CANVAS_BOX;
      return { usual: key(C.CANVAS_BOX), duck: key(C.DUCK_CANVAS_BOX) };
    });
    const own = await runFrameScenes(page, rest);
    assert.deepEqual(own.rest.ring, []);
    assert.deepEqual(own.rest.boxes.sort(), [boxes.usual, boxes.duck].sort());
    assert.equal(own.rest.last, boxes.usual);
    let kept;
    try {
      kept = await runFrameScenes(page, rest, 'pet.constructor.DUCK_CANVAS_BOX = pet.constructor.CANVAS_BOX;');
    } finally {
      await page.evaluate(() => { window.R.CapybaraDeskRenderer.DUCK_CANVAS_BOX = window.duckBox; });
    }
    assert.ok(kept.rest.ring.length > 10 && kept.rest.ring.every((x) => x.includes(` box ${boxes.usual}: top `)),
      `the duck's drop and hop are cut at the top: ${kept.rest.ring.slice(0, 3)}`);
  } finally {
    await context.close();
  }
  assert.deepEqual(errors, []);
});
