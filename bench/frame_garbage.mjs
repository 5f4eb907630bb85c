// Script garbage of the pet page's idle frame loop: bytes allocated per
// animation frame, per species, awake and asleep, and the functions that
// allocate them.
//
// The real pet page (desktop.html, the real state machine and renderer, a
// recording page bridge) runs in Debian's Chromium as the browser tests run
// it. The page's clock and animation frames are driven: performance.now()
// stands still and requestAnimationFrame only queues, and the script below
// runs the queued callbacks 1/60 s apart. After a warm-up (the pet settled,
// the code compiled) the script engine's sampling allocation profiler (every
// object counted whether or not it was collected since) records FRAMES
// frames; its total divided by FRAMES is the figure per animation frame.
// The same frames also give the engine's own heap figures (used heap after a
// forced collection, then after the frames, with no collection in between
// unless the engine needed one: a lower bound).
//
// Bytes are attributed to the function that allocated them and to the
// nearest function of our own pages on its stack (so three.js's allocations
// are charged to the call of ours that made them).
//
// This engine is not the program's: it boxes numbers the program's engine
// keeps unboxed (three.js's small maths functions show up for that), and it
// removes short-lived function objects the program's engine makes (three.js's
// minified quadratic Bézier made nine per point there and shows nothing
// here). It finds where objects are made; the program's own figures come
// from bench/program_garbage.mjs.
//
//   node bench/frame_garbage.mjs [skin ...]      (default: every species)
//   STATES=awake,asleep  FRAMES=600  WARMUP=900  INTERVAL=64 (sampling, bytes)  TOP=12
//   JSON=/tmp/garbage.json  (the figures as JSON)
//   JS_FLAGS='--no-turbo-escape'  flags for the script engine (the default
//   keeps the optimizing compiler from removing objects that never leave the
//   function that makes them: the program's engine does not always manage
//   that, so they are counted)
import fs from 'node:fs';
import { startServer, launchBrowser, fakeBridgeScript, seedStorage } from '../tests/browser/harness.mjs';

const SKINS = process.argv.slice(2).length ? process.argv.slice(2) : ['liquid_black', 'moss_mochi', 'ink_spider', 'zen_capybara'];
const STATES = (process.env.STATES ?? 'awake,asleep').split(',');
const FRAMES = Number(process.env.FRAMES ?? 600);
const WARMUP = Number(process.env.WARMUP ?? 900);
const INTERVAL = Number(process.env.INTERVAL ?? 64);
const TOP = Number(process.env.TOP ?? 12);

// The page's clock and animation frames, driven by window.__pump(n).
export const DRIVEN_FRAMES = `(() => {
  const start = performance.now();
  const clock = { t: start };
  window.__clock = clock;
  performance.now = () => clock.t;
  let queue = []; let spare = []; let ids = []; let spareIds = []; let next = 0;
  window.requestAnimationFrame = (cb) => { next += 1; queue.push(cb); ids.push(next); return next; };
  window.cancelAnimationFrame = (id) => { const i = ids.indexOf(id); if (i >= 0) queue[i] = null; };
  window.__pump = function pumpFrames(n) {
    for (let f = 0; f < n; f++) {
      clock.t += 1000 / 60;
      const run = queue; const runIds = ids;
      queue = spare; ids = spareIds; spare = run; spareIds = runIds;
      for (let i = 0; i < run.length; i++) { const cb = run[i]; if (cb) cb(clock.t); }
      run.length = 0; runIds.length = 0;
    }
    return clock.t;
  };
})();`;

export const GARBAGE_JS_FLAGS = '--no-turbo-escape';

const SERIES = { liquid_black: 'cat', moss_mochi: 'frog', ink_spider: 'spider', zen_capybara: 'capybara' };

// Opens the pet page on `skin` with driven frames; resolves once the
// species' own renderer is active.
export async function openDrivenPet(browser, base, skin) {
  const context = await browser.newContext({ viewport: { width: 420, height: 330 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await seedStorage(page, { tavorine_config_v1: JSON.stringify({ skin }) });
  await page.addInitScript(fakeBridgeScript({}));
  await page.addInitScript(DRIVEN_FRAMES);
  await page.goto(base + '/desktop.html');
  await page.waitForFunction(() => window.__brimDesktop && window.__brimDesktop.renderer);
  // The species module loads on demand; frames run while it does.
  for (let i = 0; i < 200; i++) {
    const ok = await page.evaluate((cls) => {
      window.__pump(1);
      const a = window.__brimDesktop.renderer.active;
      return !!a && a.constructor.name === cls;
    }, CLASS_OF[skin]);
    if (ok) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  return { context, page, errors };
}
const CLASS_OF = {
  liquid_black: 'LiquidBlackCatRenderer', moss_mochi: 'FrogDeskRenderer', ink_spider: 'SpiderPetRenderer', zen_capybara: 'CapybaraDeskRenderer',
};

// Puts the pet to sleep (the tray's action) and runs frames until it is.
export async function sleepPet(page) {
  await page.evaluate(() => window.__bridgeDeliver('pet-action', { action: 'toggle_sleep' }));
}

// Sums a sampling profile: total bytes, bytes under the frame pump, and the
// bytes by allocating function and by our nearest function on the stack.
export function summarize(profile) {
  const own = (cf) => /\/src\//.test(cf.url) && !/\/vendor\//.test(cf.url);
  const name = (cf) => `${cf.functionName || '(anonymous)'} ${cf.url.replace(/^.*\/src\//, '').replace(/^.*\/vendor\//, 'vendor/')}:${cf.lineNumber + 1}`;
  const bySelf = new Map(); const byOurs = new Map();
  let total = 0; let pumped = 0;
  const walk = (node, underPump, ours) => {
    const cf = node.callFrame;
    const inPump = underPump || cf.functionName === 'pumpFrames';
    const mine = own(cf) ? name(cf) : ours;
    if (node.selfSize) {
      total += node.selfSize;
      if (inPump) {
        pumped += node.selfSize;
        const k = name(cf);
        bySelf.set(k, (bySelf.get(k) ?? 0) + node.selfSize);
        const o = mine ?? '(not ours)';
        byOurs.set(o, (byOurs.get(o) ?? 0) + node.selfSize);
      }
    }
    for (const c of node.children ?? []) walk(c, inPump, mine);
  };
  walk(profile.head, false, null);
  const top = (m) => [...m].sort((a, b) => b[1] - a[1]);
  return { total, pumped, bySelf: top(bySelf), byOurs: top(byOurs) };
}

// Bytes per animation frame of `frames` frames, from the sampling profiler
// and from the heap's used size.
export async function measureFrames(page, cdp, frames, interval) {
  await cdp.send('HeapProfiler.collectGarbage');
  const before = await cdp.send('Runtime.getHeapUsage');
  await cdp.send('HeapProfiler.startSampling', {
    samplingInterval: interval, includeObjectsCollectedByMajorGC: true, includeObjectsCollectedByMinorGC: true,
  });
  const drawn0 = await page.evaluate(() => window.__brimDesktop.renderer.active.renderer.info.render.frame);
  await page.evaluate((n) => window.__pump(n), frames);
  const { profile } = await cdp.send('HeapProfiler.stopSampling');
  const after = await cdp.send('Runtime.getHeapUsage');
  const drawn1 = await page.evaluate(() => window.__brimDesktop.renderer.active.renderer.info.render.frame);
  const s = summarize(profile);
  return { ...s, perFrame: s.pumped / frames, usedPerFrame: (after.usedSize - before.usedSize) / frames, drawn: drawn1 - drawn0 };
}

async function main() {
  const srv = await startServer();
  const browser = await launchBrowser({ jsFlags: process.env.JS_FLAGS ?? GARBAGE_JS_FLAGS });
  const out = [];
  try {
    for (const skin of SKINS) {
      for (const state of STATES) {
        const { context, page, errors } = await openDrivenPet(browser, srv.base, skin);
        try {
          const cdp = await context.newCDPSession(page);
          await cdp.send('HeapProfiler.enable');
          if (state === 'asleep') await sleepPet(page);
          await page.evaluate((n) => window.__pump(n), WARMUP);
          const mode = await page.evaluate(() => window.__brimDesktop.stateMachine.mode);
          const m = await measureFrames(page, cdp, FRAMES, INTERVAL);
          const row = { skin, series: SERIES[skin], state, mode, frames: FRAMES, drawn: m.drawn,
            bytesPerFrame: Math.round(m.perFrame), usedBytesPerFrame: Math.round(m.usedPerFrame),
            outsideFrames: m.total - m.pumped, bySelf: m.bySelf.slice(0, TOP), byOurs: m.byOurs.slice(0, TOP) };
          out.push(row);
          console.log(`\n${skin} ${state} (machine '${mode}'): ${row.bytesPerFrame} B per animation frame (sampled), `
            + `${row.usedBytesPerFrame} B by used heap; ${m.drawn} of ${FRAMES} frames drawn`);
          console.log('  allocated in:');
          for (const [k, v] of row.bySelf) console.log(`    ${(v / FRAMES).toFixed(0).padStart(7)} B/frame  ${k}`);
          console.log('  charged to our code:');
          for (const [k, v] of row.byOurs) console.log(`    ${(v / FRAMES).toFixed(0).padStart(7)} B/frame  ${k}`);
          if (errors.length) console.log('  page errors:', errors);
        } finally {
          await context.close();
        }
      }
    }
  } finally {
    await browser.close();
    await srv.close();
  }
  console.log('\nskin           state   B/frame (sampled)  B/frame (used heap)');
  for (const r of out) console.log(`${r.skin.padEnd(14)} ${r.state.padEnd(7)} ${String(r.bytesPerFrame).padStart(17)}  ${String(r.usedBytesPerFrame).padStart(19)}`);
  if (process.env.JSON) fs.writeFileSync(process.env.JSON, JSON.stringify(out, null, 1));
}

if (import.meta.url === `file://${process.argv[1]}`) await main();
