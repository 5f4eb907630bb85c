// The engine modules load in a real browser as plain ES modules, with no
// three.js on the page, and use the page's media query and storage.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser } from './harness.mjs';

let server;
let browser;
before(async () => { server = await startServer(); browser = await launchBrowser(); });
after(async () => { await browser?.close(); await server?.close(); });

async function enginePage(contextOptions) {
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Any same-origin document will do; the modules are imported from it.
  await page.goto(`${server.base}/src/engine/liquidCatConfig.js`);
  return { context, page, errors };
}

test('engine modules load without three.js and run a strike', async () => {
  const { context, page, errors } = await enginePage({ reducedMotion: 'reduce' });
  const today = await page.evaluate(() => {
    const d = new Date();
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  });
  await page.evaluate((date) => {
    localStorage.setItem('tavorine_pomo_stats_v1', JSON.stringify({ date, count: 2 }));
  }, today);
  const result = await page.evaluate(async () => {
    const base = '/src/engine/';
    const cfg = await import(`${base}liquidCatConfig.js`);
    await import(`${base}frogConfig.js`);
    await import(`${base}capybaraConfig.js`);
    const { PetStateMachine } = await import(`${base}stateMachine.js`);
    const { FrogStateMachine, transferPetRuntimeState } = await import(`${base}frogStateMachine.js`);
    const sm = new PetStateMachine({ ...cfg.DEFAULT_CONFIG, pomoFocusMin: 1 });
    const t0 = performance.now();
    sm.setInput(new Set(['KeyA']), new Set(), new Map([['KeyA', 'a']]), t0);
    sm.tick(0.05, t0 + 50);
    sm.tick(0.05, t0 + 100);
    const lands = sm.consumeLandEvents();
    // the real hold-sweep timer releases the key once it is older than 1.4 s
    // (not before; when after that depends on how busy the machine is)
    const pressedAt = performance.now();
    sm.setInput(new Set(['KeyS']), new Set(), null);
    const swept = [];
    let heldFor = null;
    while (heldFor === null && performance.now() - pressedAt < 60000) {
      await new Promise((r) => setTimeout(r, 100));
      for (const r of sm.consumeChipReleases()) {
        swept.push(r.code);
        if (r.code === 'KeyS') heldFor = r.at - pressedAt;
      }
    }
    // one completed focus phase is stored on top of today's count
    sm.startPomodoro();
    for (let i = 0; i < 961; i += 1) sm.tick(0.0625);
    const frog = new FrogStateMachine({ ...cfg.DEFAULT_CONFIG, skin: 'moss_mochi' });
    transferPetRuntimeState(sm, frog);
    sm.dispose();
    frog.dispose();
    return {
      three: typeof window.THREE,
      reduceMotion: sm.reduceMotion,
      lands: lands.map((e) => [e.code, e.label, e.side]),
      swept,
      sweptAfterTheLimit: heldFor > 1400,
      count: sm.todayPomodoros,
      stored: JSON.parse(localStorage.getItem('tavorine_pomo_stats_v1')).count,
      frogMode: frog.mode,
      theme: cfg.resolveDeskTheme(cfg.getSkinById('ink_spider'), { deskThemePreset: 'auto' }).mouseBody,
    };
  });
  assert.deepEqual(result, {
    three: 'undefined',
    reduceMotion: true,
    lands: [['KeyA', 'a', 'R']],
    swept: ['KeyA', 'KeyS'], // KeyA by the host, KeyS (still held) by the sweep
    sweptAfterTheLimit: true,
    count: 3,
    stored: 3,
    frogMode: 'break_reminder',
    theme: '#fffdf9',
  });
  assert.deepEqual(errors, []);
  await context.close();
});

test('without a reduced-motion preference the machine animates', async () => {
  const { context, page } = await enginePage({ reducedMotion: 'no-preference' });
  const reduce = await page.evaluate(async () => {
    const { PetStateMachine } = await import('/src/engine/stateMachine.js');
    const sm = new PetStateMachine({});
    sm.dispose();
    return sm.reduceMotion;
  });
  assert.equal(reduce, false);
  await context.close();
});
