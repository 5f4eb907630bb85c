// The frog, the spider and the capybara in three poses (idle, typing, asleep)
// compared pixel by pixel with reference pictures under fixtures/species, so
// that a change of how the scaffold draws (merged buffers, skipped uploads,
// skipped identical frames) which must not change the picture is caught when
// it does. The cat's skins have their own references (catSkinPixels).
//
// Every picture is deterministic: each renderer is driven by the scripted
// stand-in machine with hand-pumped frame times, the page's random numbers
// come from a seeded generator and CSS animations are off on the test page.
// Antialiasing differences are tolerated as for the cat: a pixel counts as
// changed only when a premultiplied channel moves by more than 40 levels, and
// at most 0.1 % of the pixels may change.
//
// The references were taken from the renderers before the frame loop learned
// to skip unchanged uploads and identical frames. After an intended change of
// a picture, run with TAVORINE_UPDATE_SPECIES_REFERENCES=1 and look at them.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, launchBrowser, shotPath, comparePng } from './harness.mjs';
import { SPECIES_RENDERERS, openSpeciesStage } from './fixtures/speciesRenderers.mjs';

const refDir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'species');
const UPDATE = process.env.TAVORINE_UPDATE_SPECIES_REFERENCES === '1';
const CHANNEL_TOLERANCE = 40;
const MAX_CHANGED_SHARE = 0.001;

const SPECIES = SPECIES_RENDERERS.filter((sp) => sp.skin !== 'liquid_black');

// Frames 40 ms apart from a fresh renderer at a fixed clock.
const POSES = {
  idle: () => { pump(900, 40); },
  typing: () => {
    pump(200, 40);
    const t = T + 600;
    Object.assign(sm.flags, { typing: true, hover: true, looking: true, calm: false });
    sm.lastKey = t - 40; sm.lastInput = t - 40; sm.lastSide = 'L';
    sm.down.set('KeyJ', 'L'); sm.down.set('KeyD', 'R');
    Object.assign(sm.paws.L, { tapAt: t - 200, strikeSeq: 1, held: 1, target: { code: 'KeyJ', spaceOffsetDir: 0 }, mode: 'key' });
    Object.assign(sm.paws.R, { tapAt: t - 45, strikeSeq: 1, held: 1, target: { code: 'KeyD', spaceOffsetDir: 0 }, mode: 'key' });
    sm.lands.push({ code: 'KeyJ', label: 'J', side: 'L', stillHeld: true, at: t - 124 });
    pump(600, 40);
  },
  asleep: () => { pump(200, 40); sm.mode = 'sleepy'; Object.assign(sm.flags, { asleep: true, calm: false }); pump(2500, 40); },
};

let srv; let browser; const errors = [];

test.before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
});

test.after(async () => {
  await browser?.close(); await srv?.close();
});

const openStage = (sp) => openSpeciesStage(browser, srv, sp, errors);

async function shoot(page, skin, pose, fn) {
  await page.evaluate(([src]) => {
    window.reseed(7);
    make({ showKeyChips: true });
    (0, eval)(`(${src})`)();
  }, [fn.toString()]);
  return page.screenshot({ omitBackground: true });
}

test('the frog, the spider and the capybara in idle, typing and asleep poses match their reference pictures', async () => {
  if (UPDATE) fs.mkdirSync(refDir, { recursive: true });
  const failures = [];
  for (const sp of SPECIES) {
    const { context, page } = await openStage(sp);
    try {
      for (const [pose, fn] of Object.entries(POSES)) {
        const name = `${pose}-${sp.skin}.png`;
        const shot = await shoot(page, sp.skin, pose, fn);
        fs.writeFileSync(shotPath(`species-pixels-${name}`), shot);
        const ref = path.join(refDir, name);
        if (UPDATE) { fs.writeFileSync(ref, shot); continue; }
        assert.ok(fs.existsSync(ref), `reference ${name} is missing`);
        const res = await comparePng(page, shot.toString('base64'), fs.readFileSync(ref).toString('base64'), CHANNEL_TOLERANCE);
        assert.ok(!res.sizeMismatch, `${name}: size ${res.sizeMismatch}`);
        assert.ok(res.drawnShare > 0.03, `${name}: the reference shows the pet (${res.drawnShare})`);
        if (res.share > MAX_CHANGED_SHARE) failures.push(`${name}: ${res.changed} pixels changed (largest change ${res.maxDiff})`);
      }
      // The poses differ from each other: the comparison sees a real change.
      if (!UPDATE) {
        const idle = fs.readFileSync(path.join(refDir, `idle-${sp.skin}.png`)).toString('base64');
        const asleep = fs.readFileSync(path.join(refDir, `asleep-${sp.skin}.png`)).toString('base64');
        const res = await comparePng(page, asleep, idle, CHANNEL_TOLERANCE);
        assert.ok(res.share > MAX_CHANGED_SHARE, `${sp.skin}: asleep and idle pictures differ (${JSON.stringify(res)})`);
      }
    } finally {
      await context.close();
    }
  }
  assert.deepEqual(failures, []);
  assert.deepEqual(errors, []);
});
