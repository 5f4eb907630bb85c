// The three cat skins in four poses (idle, typing, asleep, belly-up) compared
// pixel by pixel with reference pictures under fixtures/cat-skins, so a change
// of the renderer's structure that should not change the picture is caught
// when it does.
//
// Every picture is deterministic: the renderer is driven by the scripted
// stand-in machine with hand-pumped frame times, the page's random numbers
// come from a seeded generator, and CSS animations (the Zzz float) are turned
// off on the test page. Differences of antialiasing are tolerated: a
// pixel counts as changed only when a premultiplied channel moves by more
// than 40 levels, and at most 0.1 % of the pixels may change.
//
// The references were taken from the renderer before it was split into the
// desk-pet scaffold and the cat. After an intended change of the picture,
// run with TAVORINE_UPDATE_CAT_REFERENCES=1 to write new ones, and look at them.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, launchBrowser, shotPath, comparePng, SEEDED_RANDOM } from './harness.mjs';
import { catStagePage } from './fixtures/catStage.mjs';

const refDir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'cat-skins');
const UPDATE = process.env.TAVORINE_UPDATE_CAT_REFERENCES === '1';
const SKINS = ['liquid_black', 'silver_fold', 'british_blue'];
const CHANNEL_TOLERANCE = 40;
const MAX_CHANGED_SHARE = 0.001;


// Each pose starts from a fresh renderer at a fixed clock and runs fixed
// frames, 40 ms apart (software GL is slow; the blends settle all the same).
const POSES = {
  idle: () => { pump(900, 40); },
  typing: () => {
    pump(200, 40);
    const t = T + 600;
    Object.assign(sm.flags, { typing: true, hover: true, looking: true });
    sm.lastKey = t - 40; sm.lastSide = 'L';
    sm.down.set('KeyJ', 'L'); sm.down.set('KeyD', 'R');
    Object.assign(sm.paws.L, { tapAt: t - 200, strikeSeq: 1, held: 1, target: { code: 'KeyJ', spaceOffsetDir: 0 }, mode: 'key' });
    Object.assign(sm.paws.R, { tapAt: t - 45, strikeSeq: 1, held: 1, target: { code: 'KeyD', spaceOffsetDir: 0 }, mode: 'key' });
    sm.lands.push({ code: 'KeyJ', label: 'J', side: 'L', stillHeld: true, at: t - 124 });
    pump(600, 40);
  },
  asleep: () => { pump(200, 40); sm.mode = 'sleepy'; sm.flags.asleep = true; pump(2500, 40); },
  'belly-up': () => { pump(200, 40); sm.act = 'belly_up'; sm.actStartAt = T; sm.actUntil = T + 7200; pump(2600, 40); },
};

let srv; let browser; let context; let page; const errors = [];

test.before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 420, height: 330 }, deviceScaleFactor: 1 });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  const body = catStagePage(SEEDED_RANDOM);
  await page.route('**/__cat.html', (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body }));
  await page.goto(srv.base + '/__cat.html');
  await page.waitForFunction(() => window.ready === true);
});

test.after(async () => {
  await context?.close(); await browser?.close(); await srv?.close();
});

test('the cat skins in idle, typing, asleep and belly-up poses match their reference pictures', async () => {
  if (UPDATE) fs.mkdirSync(refDir, { recursive: true });
  const failures = [];
  for (const skin of SKINS) {
    for (const [pose, fn] of Object.entries(POSES)) {
      await page.evaluate(([s, src]) => {
        window.reseed(7);
        make({ skin: s, showKeyChips: true });
        (0, eval)(`(${src})`)();
      }, [skin, fn.toString()]);
      const name = `${pose}-${skin}.png`;
      const shot = await page.screenshot({ omitBackground: true, });
      fs.writeFileSync(shotPath(`cat-pixels-${name}`), shot);
      const ref = path.join(refDir, name);
      if (UPDATE) { fs.writeFileSync(ref, shot); continue; }
      assert.ok(fs.existsSync(ref), `reference ${name} is missing`);
      const res = await comparePng(page, shot.toString('base64'), fs.readFileSync(ref).toString('base64'), CHANNEL_TOLERANCE);
      assert.ok(!res.sizeMismatch, `${name}: size ${res.sizeMismatch}`);
      assert.ok(res.drawnShare > 0.05, `${name}: the reference shows the pet (${res.drawnShare})`);
      if (res.share > MAX_CHANGED_SHARE) failures.push(`${name}: ${res.changed} pixels changed (largest change ${res.maxDiff})`);
    }
  }
  assert.deepEqual(failures, []);
  assert.deepEqual(errors, []);
});

test('the comparison sees a real change: another skin is not the same picture', async () => {
  if (UPDATE) return;
  await page.evaluate(() => { window.reseed(7); make({ skin: 'british_blue', showKeyChips: true }); pump(900, 40); });
  const shot = await page.screenshot({ omitBackground: true, });
  const res = await comparePng(page, shot.toString('base64'), fs.readFileSync(path.join(refDir, 'idle-silver_fold.png')).toString('base64'), CHANNEL_TOLERANCE);
  assert.ok(res.share > MAX_CHANGED_SHARE, JSON.stringify(res));
});
