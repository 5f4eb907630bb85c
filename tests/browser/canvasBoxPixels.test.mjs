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
