// The cat renderer on the real pet page (desktop.html) with its real state
// machine: a key typed on the page's keyboard makes the paw strike it, the key
// sinks and lights and a chip with its label rises; privacy mode shows no
// label; chips honour the minimum tap, the release and the fade.
//
// The renderer's own animation-frame loop is replaced by a pump that calls
// its frame step on the page's clock every ~16 ms, so the test sees every
// frame even on a slow software-GL machine.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, shotPath } from './harness.mjs';

let srv; let browser;
test.before(async () => { srv = await startServer(); browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); await srv?.close(); });

async function openPet(storage = null) {
  const opened = await openPage(browser, srv.base, '/desktop.html', { bridge: {}, storage });
  const { page } = opened;
  await page.waitForFunction(() => window.__brimDesktop && window.__brimDesktop.renderer && window.__brimDesktop.renderer.active);
  await page.evaluate(() => {
    const cat = window.__brimDesktop.renderer.active;
    cancelAnimationFrame(cat._raf);
    cat._frameCb = () => {};
    window.cat = cat;
    window.sm = window.__brimDesktop.stateMachine;
    // Frames are run on demand, never behind the last one: synchronously
    // (no timer can run in between, so a held key stays held) or on the real
    // clock with the page's timers interleaved (chip timers, the hold sweep).
    window.lastT = 0;
    const frame = (t) => { if (t > window.lastT) { window.lastT = t; cat._animate(t, false); } };
    window.pumpSync = (ms) => { const t0 = Math.max(performance.now(), window.lastT); for (let t = t0 + 16; t <= t0 + ms; t += 16) frame(t); };
    window.pumpReal = async (ms) => {
      const end = performance.now() + ms;
      while (performance.now() < end) { await new Promise((r) => setTimeout(r, 16)); frame(performance.now()); }
    };
    window.keyState = (code) => {
      const k = cat.keyMap.get(code);
      const { color: c, y } = cat.keyCaps.drawn(k);
      return { y, glow: k.glow, down: k.down, rgb: [c.r, c.g, c.b].map((v) => Math.round(v * 255)),
        base: [k.base.r, k.base.g, k.base.b].map((v) => Math.round(v * 255)) };
    };
    window.chipTexts = () => [...document.querySelectorAll('.floating-key-chip')].map((e) => e.textContent);
  });
  // The first key sound starts the page's audio, which can stall a headless
  // page for seconds: strike one key before the tests measure anything.
  await page.keyboard.down('KeyZ');
  await page.keyboard.up('KeyZ');
  await page.evaluate(async () => { pumpSync(300); await pumpReal(50); cat.clearVisualKeysAndChips(); });
  return opened;
}

test('a typed key makes the paw strike it: the key sinks, lights and raises its chip', async () => {
  const { page, context, errors } = await openPet();
  try {
    assert.equal(await page.evaluate(() => cat.constructor.name), 'LiquidBlackCatRenderer');
    await page.keyboard.down('KeyJ');
    const during = await page.evaluate(async () => {
      pumpSync(200); // landed at 76 ms, chip faded in
      const pressedFor = performance.now() - sm.downAt.get('KeyJ');
      return { after: keyState('KeyJ'), chips: chipTexts(), paw: cat.vPaws.L.pos.toArray(), strikeSeq: sm.paws.L.strikeSeq,
        lastSeq: cat.vPaws.L.lastStrikeSeq, pressedFor, landedAt: cat.chips[0] && cat.chips[0].born,
        tapAt: sm.paws.L.tapAt };
    });
    // Held: the key is down at y 0.10 and fully lit in the skin's hit colour.
    assert.equal(during.after.y, Math.fround(0.10), JSON.stringify(during));
    assert.equal(during.after.glow, 1);
    assert.deepEqual(during.after.rgb, [0xff, 0xd1, 0x66]);
    assert.deepEqual(during.chips, ['J']);
    assert.equal(during.lastSeq, during.strikeSeq);
    assert.ok(during.landedAt - during.tapAt >= 76, 'the strike lands 76 ms after it starts');
    assert.ok(during.paw[1] < 0.3, `paw on the key ${during.paw}`);
    await page.screenshot({ path: shotPath('cat-desktop-keypress.png'), omitBackground: true });
    await page.keyboard.up('KeyJ');
    const after = await page.evaluate(async () => { await pumpReal(600); return { k: keyState('KeyJ'), chips: chipTexts() }; });
    // Released: back up, faded to the role colour, chip gone.
    assert.equal(after.k.y, Math.fround(0.145));
    assert.equal(after.k.glow, 0);
    assert.deepEqual(after.k.rgb, after.k.base);
    assert.deepEqual(after.chips, []);
    // A numpad key with the numpad hidden lights its main-block key.
    await page.keyboard.down('Numpad7');
    const np = await page.evaluate(() => { pumpSync(150); return { k: keyState('Digit7'), chips: chipTexts() }; });
    await page.keyboard.up('Numpad7');
    assert.equal(np.k.y, Math.fround(0.10)); assert.equal(np.k.glow, 1); assert.deepEqual(np.chips, ['7']);
    assert.deepEqual(errors.filter((e) => !/favicon|404/.test(e)), []);
  } finally { await context.close(); }
});

test('a short tap keeps its chip at least 160 ms, then it fades out over 240 ms', async () => {
  const { page, context } = await openPet();
  try {
    // The tap and every frame run on one explicit clock in a single
    // synchronous step: no timer of the page runs in between, so how busy the
    // machine is cannot move the times measured.
    const res = await page.evaluate(() => {
      // The tap comes well after the key struck when the page was opened, so
      // the paw rests on the desk (not hovering) and takes the full strike.
      const t0 = Math.ceil(Math.max(performance.now(), window.lastT, sm.lastKey + 1000)) + 16;
      // One frame at t0 first, so the machine's own clock stands at the tap's
      // time rather than at the page's last real frame.
      window.lastT = t0;
      cat._animate(t0, false);
      sm.setInput(new Set(['KeyF']), new Set(), new Map([['KeyF', 'F']]), t0);
      const seen = [];
      let chip = null;
      for (let t = t0 + 16; t <= t0 + 900; t += 16) {
        if (t >= t0 + 30 && sm.shownKeys.size) sm.setInput(new Set(), new Set(), null, t0 + 30);
        window.lastT = t;
        cat._animate(t, false);
        if (!chip && cat.chips.length) chip = cat.chips[0];
        if (chip) seen.push({ t, gone: chip.gone, inDom: chip.el.isConnected, op: Number(chip.el.style.opacity) });
      }
      return { t0, born: chip && chip.born, seen, label: chip && chip.el.textContent };
    });
    assert.equal(res.label, 'F');
    assert.ok(res.born - res.t0 >= 76, `the strike lands 76 ms after the tap (${res.born - res.t0} ms)`);
    const gone = res.seen.find((s) => s.gone).gone;
    // Frames come every 16 ms: the fade starts on the first frame past the minimum.
    assert.ok(gone - res.born >= 160, `faded after ${gone - res.born} ms`);
    assert.ok(gone - res.born < 160 + 16, `but on the first frame past it (${gone - res.born} ms)`);
    const removed = res.seen.find((s) => !s.inDom);
    assert.ok(removed && removed.t - gone >= 240, 'removed once the fade is over');
    assert.ok(removed.t - gone < 240 + 16, `and on the first frame after it (${removed.t - gone} ms)`);
    assert.ok(res.seen.some((s) => s.op > 0.9), 'fully shown in between');
    const fading = res.seen.filter((s) => s.inDom && s.gone && s.t > gone);
    assert.ok(fading.length >= 10, 'faded out over several frames');
    for (let i = 1; i < fading.length; i++) assert.ok(fading[i].op <= fading[i - 1].op, 'the fade only goes down');
  } finally { await context.close(); }
});

test('privacy mode: the paw strikes but no key lights and no chip shows a label', async () => {
  const { page, context } = await openPet();
  try {
    await page.evaluate(() => window.__bridgeDeliver('apply-config', { privacyMode: true }));
    await page.keyboard.down('KeyJ');
    const res = await page.evaluate(async () => {
      pumpSync(200);
      return { privacy: cat.config.privacyMode, k: keyState('KeyJ'), chips: chipTexts(), seq: sm.paws.L.strikeSeq,
        lit: cat.uniqueKeys.filter((k) => k.glow > 0 || k.down).length, target: sm.paws.L.target };
    });
    await page.keyboard.up('KeyJ');
    assert.equal(res.privacy, true);
    assert.ok(res.seq >= 1, 'the paw struck');
    assert.equal(res.target.code, null);
    assert.equal(res.lit, 0);
    assert.equal(res.k.y, Math.fround(0.145));
    assert.deepEqual(res.chips, []);
    assert.equal(await page.evaluate(() => document.querySelector('.key-chip-layer').textContent.includes('J')), false);
  } finally { await context.close(); }
});

test('chips turned off are removed at once; the hit rectangles reach the page', async () => {
  const { page, context } = await openPet();
  try {
    await page.keyboard.down('KeyA');
    const before = await page.evaluate(() => { pumpSync(150); return chipTexts(); });
    await page.evaluate(() => window.__bridgeDeliver('apply-config', { showKeyChips: false }));
    const after = await page.evaluate(() => chipTexts());
    await page.keyboard.up('KeyA');
    assert.deepEqual(before, ['A']);
    assert.deepEqual(after, []);
    await page.waitForFunction(() => window.__bridgeLog.some((e) => e.type === 'invoke' && e.cmd === 'update_hit_rects'));
    const sent = await page.evaluate(() => window.__bridgeLog.filter((e) => e.type === 'invoke' && e.cmd === 'update_hit_rects').map((e) => e.args));
    assert.ok(sent.length >= 1, 'rectangles sent');
    const rects = sent.at(-1).rects || sent.at(-1).hitRects || Object.values(sent.at(-1))[0];
    assert.ok(Array.isArray(rects) && rects.length >= 4 && rects.length <= 6, JSON.stringify(sent.at(-1)));
  } finally { await context.close(); }
});

test('the pet page shows each cat skin on a transparent background, switched in place', async () => {
  const { page, context, errors } = await openPet();
  try {
    for (const skin of ['liquid_black', 'silver_fold', 'british_blue']) {
      await page.evaluate((s) => window.__bridgeDeliver('apply-config', { skin: s }), skin);
      const res = await page.evaluate(async () => {
        pumpSync(250);
        cat._hasRendered = false; cat._animate(window.lastT, true);
        const c = document.createElement('canvas'); c.width = cat.host.clientWidth; c.height = cat.host.clientHeight;
        const g = c.getContext('2d'); g.drawImage(cat.canvas, cat.canvas.offsetLeft, cat.canvas.offsetTop);
        const d = g.getImageData(0, 0, c.width, c.height).data;
        let opaque = 0; for (let i = 3; i < d.length; i += 4) if (d[i] > 200) opaque++;
        return { same: window.__brimDesktop.renderer.active === cat, skin: cat.activeSkin.id, corner: d[3],
          share: opaque / (c.width * c.height), bg: getComputedStyle(document.body).backgroundColor };
      });
      assert.equal(res.same, true, 'a cat skin change rebuilds nothing');
      assert.equal(res.skin, skin);
      assert.equal(res.corner, 0);
      assert.ok(res.share > 0.1, `drawn share ${res.share}`);
      assert.equal(res.bg, 'rgba(0, 0, 0, 0)');
      await page.screenshot({ path: shotPath(`cat-desktop-skin-${skin}.png`), omitBackground: true });
    }
    assert.deepEqual(errors.filter((e) => !/favicon|404/.test(e)), []);
  } finally { await context.close(); }
});
