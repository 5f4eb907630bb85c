// The showcase page (index.html) in Debian's Chromium: the demo and its end at
// the first real input, the three dock drawers, the simulated drag, the
// changelog, the stored pet configuration left untouched, reduced motion, and
// screenshots at a desktop and a phone size. Time is the page's fake clock:
// the tests advance it, so nothing depends on the machine's speed.
import test from 'node:test';
import assert from 'node:assert/strict';
import { useServerAndBrowser, collectErrors, seedStorage, shotPath } from './harness.mjs';
import { CHANGELOG_RELEASES } from '../../frontend-dist/src/changelogData.js';

const stage = useServerAndBrowser();
const PET_KEY = 'tavorine_config_v1';

// Opens the showcase with the page clock paused at load. `storage` is put into
// localStorage before the first load.
async function openShowcase({ width = 1280, height = 800, storage = null, reducedMotion = 'no-preference' } = {}) {
  const context = await stage.browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1, reducedMotion });
  const page = await context.newPage();
  const errors = collectErrors(page, { ignore: /Failed to load resource/ });
  page.on('response', (r) => {
    if (r.status() >= 400 && !/Renderer\.js$/.test(r.url())) errors.push(`HTTP ${r.status()} ${r.url()}`);
  });
  if (storage) await seedStorage(page, storage);
  const t0 = new Date('2026-12-14T09:00:00').getTime();
  await page.clock.install({ time: t0 });
  await page.clock.pauseAt(t0 + 1000);
  await page.goto(stage.server.base + '/');
  // The page scrolls smoothly, and it closes an open drop-down when the window
  // scrolls: the driver's own scrolling (to bring a control into view before a
  // click) must be instant, or a smooth scroll still running on a busy machine
  // closes the menu the test has just opened.
  await page.addStyleTag({ content: 'html { scroll-behavior: auto !important; }' });
  await page.waitForFunction(() => window.__brimWeb && window.__brimWeb.renderer);
  return { context, page, errors };
}

async function withShowcase(opts, fn) {
  const ctx = await openShowcase(opts);
  try {
    await fn(ctx);
    assert.deepEqual(ctx.errors, []);
  } finally {
    await ctx.context.close();
  }
}

const sm = (page, expr) => page.evaluate(`(() => { const sm = window.__brimWeb.stateMachine; return ${expr}; })()`);
const cfg = (page) => page.evaluate(() => ({ ...window.__brimWeb.config }));
const text = (page, sel) => page.locator(sel).textContent();
// Advances the page clock in animation-frame steps.
const run = (page, ms) => page.clock.runFor(ms);

// Records every input set the machine is given, as [time, keys, buttons].
async function recordInput(page) {
  await page.evaluate(() => {
    window.__inputs = [];
    const wrap = (machine) => {
      if (machine.__recorded) return;
      machine.__recorded = true;
      const orig = machine.setInput.bind(machine);
      machine.setInput = (keys, buttons, labels, t) => {
        window.__inputs.push([performance.now(), [...keys], [...buttons]]);
        return orig(keys, buttons, labels, t);
      };
    };
    wrap(window.__brimWeb.stateMachine);
  });
}

// Codes newly pressed, in order, from the recorded input sets.
async function pressesSince(page, from = 0) {
  return page.evaluate((n) => {
    const out = [];
    let prevKeys = new Set();
    let prevButtons = 0;
    for (const [t, keys, buttons] of window.__inputs.slice(n)) {
      for (const k of keys) if (!prevKeys.has(k)) out.push([t, k]);
      if (buttons.length > prevButtons) out.push([t, 'button']);
      prevKeys = new Set(keys);
      prevButtons = buttons.length;
    }
    return out;
  }, from);
}

// A stage point for which `pred` holds (evaluated with the facade `r` and x, y).
async function findPoint(page, pred) {
  return page.evaluate((src) => {
    const r = window.__brimWeb.renderer;
    const test = new Function('r', 'x', 'y', `return (${src});`);
    const box = document.getElementById('svg-stage-wrap').getBoundingClientRect();
    const hits = [];
    for (let y = box.top + 2; y < box.bottom; y += 4) {
      for (let x = box.left + 2; x < box.right; x += 4) if (test(r, x, y)) hits.push([x, y]);
    }
    if (!hits.length) return null;
    const cx = hits.reduce((a, h) => a + h[0], 0) / hits.length;
    const cy = hits.reduce((a, h) => a + h[1], 0) / hits.length;
    hits.sort((a, b) => Math.hypot(a[0] - cx, a[1] - cy) - Math.hypot(b[0] - cx, b[1] - cy));
    return { x: hits[0][0], y: hits[0][1] };
  }, pred);
}

const DEMO_CODES = [...'hello tavo '].map((c) => (c === ' ' ? 'Space' : `Key${c.toUpperCase()}`));

test('the demo types its phrase, then works the mouse, then types again', async () => {
  await withShowcase({}, async ({ page }) => {
    assert.equal(await page.evaluate(() => window.__brimWeb.demoRunning), true);
    // The first letter is down at once.
    assert.deepEqual(await sm(page, '[...sm.shownKeys]'), ['KeyH']);
    await recordInput(page);
    // Sample the mouse part every 100 ms over one whole round and a bit.
    const samples = [];
    for (let i = 0; i < 95; i++) {
      await run(page, 100);
      samples.push(await sm(page, '({ t: performance.now(), mousing: sm.demoMouseUntil > performance.now(), wig: sm.wigX })'));
    }
    const presses = await pressesSince(page);
    const codes = presses.map((p) => p[1]);
    // The rest of "hello tavo ", then two clicks with W, A and Space between,
    // then the phrase again from its first letter.
    assert.deepEqual(codes.slice(0, 15), [...DEMO_CODES.slice(1), 'button', 'KeyW', 'KeyA', 'button', 'Space']);
    assert.deepEqual(codes.slice(15, 18), ['KeyH', 'KeyE', 'KeyL']);
    for (let i = 1; i < 10; i++) {
      const gap = presses[i][0] - presses[i - 1][0];
      assert.ok(gap >= 150 && gap <= 290, `key ${i}: ${gap} ms after the one before`);
    }
    // The mouse part starts 420 ms after the last letter is let go (held
    // 80..130 ms); its first click is step 8.
    const lastLetter = presses[9][0];
    const firstClick = presses[10][0];
    assert.ok(firstClick - lastLetter >= 1299 && firstClick - lastLetter <= 1351,
      `first click ${firstClick - lastLetter} ms after the phrase`);
    const mousing = samples.filter((x) => x.mousing && x.t < presses[15][0]);
    assert.ok(mousing.length >= 28 && mousing.length <= 31, `mouse part lasts 30 steps (${mousing.length} samples)`);
    assert.ok(mousing.every((x) => x.t > lastLetter), 'typing comes first');
    assert.ok(mousing.filter((x) => Math.abs(x.wig) > 0.01).length >= 15, 'the desk mouse wiggles');
    assert.ok(samples.filter((x) => !x.mousing && x.t < lastLetter).length > 0, 'no mouse while typing');
  });
});

test('the first real key press stops the demo, lets its keys go and strikes the key', async () => {
  await withShowcase({}, async ({ page }) => {
    await run(page, 40);
    await page.keyboard.down('KeyQ');
    assert.equal(await page.evaluate(() => window.__brimWeb.demoRunning), false);
    assert.deepEqual(await sm(page, '[...sm.shownKeys]'), ['KeyQ']);
    assert.equal(await sm(page, 'sm.demoMouseUntil'), 0);
    assert.equal(await sm(page, 'sm.lastPointerClient'), null);
    await recordInput(page);
    await run(page, 12000);
    assert.deepEqual(await pressesSince(page), [], 'no demo input after the visitor took over');
    await page.keyboard.up('KeyQ');
    assert.deepEqual(await sm(page, '[...sm.shownKeys]'), []);
  });
});

test('a press on the stage or on empty page space stops the demo; empty space makes the pet click', async () => {
  await withShowcase({}, async ({ page }) => {
    await run(page, 40);
    const clicks = await sm(page, 'sm.todayClicks');
    // Empty space beside the hero title.
    await page.mouse.move(80, 300);
    await page.mouse.down();
    assert.equal(await page.evaluate(() => window.__brimWeb.demoRunning), false);
    assert.equal(await sm(page, 'sm.buttonsDown'), 1, 'the pet holds its mouse button');
    assert.equal(await sm(page, 'sm.todayClicks'), clicks + 1);
    await page.mouse.up();
    assert.equal(await sm(page, 'sm.buttonsDown'), 0);
    // Asleep, the same click wakes it.
    await page.evaluate(() => window.__brimWeb.stateMachine.toggleSleep());
    assert.equal(await sm(page, 'sm.mode'), 'sleepy');
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await sm(page, 'sm.mode'), 'awake');
  });
  await withShowcase({}, async ({ page }) => {
    await run(page, 40);
    const p = await findPoint(page, 'r.hitTestMouse(x, y)');
    assert.ok(p, 'the desk mouse is on the stage');
    const clicks = await sm(page, 'sm.todayClicks');
    await page.mouse.click(p.x, p.y);
    assert.equal(await page.evaluate(() => window.__brimWeb.demoRunning), false);
    assert.equal(await sm(page, 'sm.todayClicks'), clicks + 1, 'a tap on the desk mouse clicks it');
    assert.equal(await sm(page, 'sm.buttonsDown'), 1);
    await run(page, 100);
    assert.equal(await sm(page, 'sm.buttonsDown'), 0, 'for 95 ms');
  });
});

test('typing into the minute inputs does not reach the pet', async () => {
  await withShowcase({}, async ({ page }) => {
    await page.keyboard.press('KeyZ'); // take over from the demo
    await page.click('#btn-toggle-focus');
    await page.click('#timing-section summary');
    const strokes = await sm(page, 'sm.todayKeystrokes');
    await page.fill('#inp-focus-min', '');
    await page.type('#inp-focus-min', '50');
    await page.keyboard.press('Tab');
    assert.equal(await sm(page, 'sm.todayKeystrokes'), strokes);
    assert.equal((await cfg(page)).pomoFocusMin, 50);
    assert.equal(await sm(page, 'sm.pomoFocusSec'), 3000);
    assert.equal(await text(page, '#timing-summary'), '50/5 · 每45分');
  });
});

test('the companion drawer switches species and skins', async () => {
  await withShowcase({}, async ({ page }) => {
    // A species whose renderer has not shipped yet shows the cat in its place.
    const shipped = (file, name) => page.evaluate(([f, n]) => import(`/src/engine/${f}`)
      .then((m) => typeof m[n] === 'function', () => false), [file, name]);
    assert.equal(await page.isVisible('#drawer-companion'), false);
    await page.click('#btn-toggle-companion');
    assert.equal(await page.isVisible('#drawer-companion'), true);
    assert.equal(await page.evaluate(() => document.body.classList.contains('popover-open')), true);
    assert.deepEqual(await page.locator('#series-pills button').allTextContents(), ['猫咪', '蜘蛛', '青蛙', '卡皮巴拉']);
    assert.equal(await page.locator('#skin-pills button').count(), 3);

    await page.click('#skin-pills button[data-skin="silver_fold"]');
    assert.equal((await cfg(page)).skin, 'silver_fold');
    assert.equal(await page.evaluate(() => window.__brimWeb.renderer.config.skin), 'silver_fold');

    await page.click('#series-pills button[data-series="frog"]');
    assert.equal((await cfg(page)).skin, 'moss_mochi');
    assert.equal(await sm(page, 'sm.constructor.name'), 'FrogStateMachine');
    assert.equal(await page.evaluate(() => window.__brimDesk.stateMachine === window.__brimWeb.stateMachine), true);
    assert.equal(await page.isVisible('#skin-pills'), false, 'one skin: no skin pills');
    const frog = await page.evaluate(() => window.__brimWeb.renderer.ready);
    assert.equal(frog, (await shipped('frogRenderer.js', 'FrogDeskRenderer')) ? 'frog' : 'cat');

    await page.click('#series-pills button[data-series="capybara"]');
    assert.equal((await cfg(page)).skin, 'zen_capybara');
    assert.equal(await sm(page, 'sm.constructor.name'), 'PetStateMachine');
    const capy = await page.evaluate(() => window.__brimWeb.renderer.ready);
    assert.equal(capy, (await shipped('capybaraRenderer.js', 'CapybaraDeskRenderer')) ? 'capybara' : 'cat');
    // The dot of the companion trigger wears the skin's swatch.
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('companion-dot')).backgroundColor),
      'rgb(219, 179, 137)');
    // The visitor's keys reach the new pet.
    await page.keyboard.down('KeyK');
    assert.deepEqual(await sm(page, '[...sm.shownKeys]'), ['KeyK']);
    await page.keyboard.up('KeyK');
  });
});

test('the focus drawer runs the Pomodoro and the dock shows its clock', async () => {
  await withShowcase({}, async ({ page }) => {
    await page.click('#btn-toggle-focus');
    assert.equal(await text(page, '#pomo-badge'), '待机');
    assert.equal(await text(page, '#btn-pomo-toggle'), '▶ 开始专注');
    assert.equal(await page.isDisabled('#btn-pomo-skip'), true);
    await page.click('#btn-pomo-toggle');
    assert.equal(await page.evaluate(() => window.__brimWeb.demoRunning), false, 'the Pomodoro button stops the demo');
    assert.equal(await sm(page, 'sm.pomoPhase'), 'focus');
    assert.equal(await text(page, '#pomo-badge'), '专注中');
    assert.equal(await text(page, '#focus-label'), '专注 25:00');
    assert.equal(await page.getAttribute('#btn-toggle-focus', 'class'), 'dock-trigger is-open is-focus');
    await run(page, 1100);
    assert.equal(await text(page, '#focus-label'), '专注 24:59');
    assert.equal(await text(page, '#pomo-clock'), '24:59');
    await page.click('#btn-pomo-toggle');
    assert.equal(await text(page, '#pomo-badge'), '专注已暂停');
    assert.equal(await text(page, '#btn-pomo-toggle'), '▶ 继续');
    assert.equal(await text(page, '#focus-label'), '暂停 24:59');
    await page.click('#btn-pomo-skip');
    assert.equal(await sm(page, 'sm.pomoPhase'), 'break');
    assert.equal(await text(page, '#pomo-badge'), '休息中');
    await page.click('#btn-pomo-reset');
    assert.equal(await text(page, '#focus-label'), '专注');
    // Rest and sleep pills.
    await page.click('#btn-rest');
    assert.equal(await sm(page, 'sm.mode'), 'break_reminder');
    assert.equal(await page.getAttribute('#btn-rest', 'aria-pressed'), 'true');
    await page.click('#btn-rest');
    assert.notEqual(await sm(page, 'sm.mode'), 'break_reminder');
    await page.click('#btn-sleep');
    assert.equal(await sm(page, 'sm.mode'), 'sleepy');
    assert.equal(await text(page, '#btn-sleep'), '唤醒');
    await page.click('#btn-sleep');
    assert.equal(await text(page, '#btn-sleep'), '打盹');
    // A preset sets both lengths.
    await page.click('#timing-section summary');
    await page.click('[data-pomo-preset="45-10"]');
    assert.deepEqual([(await cfg(page)).pomoFocusMin, (await cfg(page)).pomoBreakMin], [45, 10]);
    assert.equal(await text(page, '#timing-summary'), '45/10 · 每45分');
  });
});

test('the customise drawer recolours the desk through the drop-down and the pickers', async () => {
  await withShowcase({}, async ({ page }) => {
    await page.click('#btn-toggle-custom');
    assert.equal(await page.isVisible('#drawer-custom'), true);
    assert.equal(await page.isVisible('#drawer-companion'), false);
    // The enhanced drop-down of desk themes.
    await page.click('#drawer-custom .cselect-trigger[data-for-select="sel-desk-theme"]');
    await page.click('.cselect-menu .cselect-option:has-text("极夜暗黑")');
    let c = await cfg(page);
    assert.equal(c.deskThemePreset, 'noir_stealth');
    assert.equal(c.deskBaseColor, '#141518');
    const r = await page.evaluate(() => ({ ...window.__brimWeb.renderer.config }));
    assert.equal(r.deskThemePreset, 'noir_stealth');
    assert.equal(r.deskKeyColor, '#2b2d33');
    assert.equal(await page.isVisible('#desk-color-drawer'), false);
    // Switching to custom keeps the colours in effect and opens the pickers.
    await page.click('#drawer-custom .cselect-trigger[data-for-select="sel-desk-theme"]');
    await page.click('.cselect-menu .cselect-option:has-text("自定义配色")');
    assert.equal(await page.isVisible('#desk-color-drawer'), true);
    assert.equal(await page.inputValue('#inp-desk-base'), '#141518');
    await page.fill('#inp-desk-accent', '#33aa66');
    c = await cfg(page);
    assert.equal(c.deskThemePreset, 'custom');
    assert.equal(c.deskAccentColor, '#33aa66');
    assert.equal(c.deskBaseColor, '#141518');
    assert.equal(await page.evaluate(() => window.__brimWeb.renderer.config.deskAccentColor), '#33aa66');

    // A colour chosen while the accessory is off puts it on.
    await page.click('#drawer-custom .cselect-trigger[data-for-select="sel-hp-mode"]');
    await page.click('.cselect-menu .cselect-option:has-text("关闭")');
    assert.equal((await cfg(page)).headphoneMode, 'off');
    await page.click('#drawer-custom .cselect-trigger[data-for-select="sel-hp-color"]');
    await page.click('.cselect-menu .cselect-option:has-text("雾霾蓝")');
    c = await cfg(page);
    assert.deepEqual([c.headphoneColor, c.headphoneMode], ['#6d8fb3', 'always']);

    // Size: the stage's maximum width follows the slider.
    await page.locator('#rng-scale').fill('125');
    assert.equal((await cfg(page)).petScale, 1.25);
    assert.equal(await page.evaluate(() => document.getElementById('svg-stage-wrap').style.maxWidth), '675px');
    assert.equal(await text(page, '#scale-value'), '125%');

    // Switches and volumes.
    await page.click('#pill-numpad');
    assert.equal(await page.evaluate(() => window.__brimWeb.renderer.config.showNumpad), true);
    await page.click('#pill-key-sound');
    assert.equal((await cfg(page)).keySoundEnabled, false);
    assert.equal(await text(page, '#key-volume-value'), '已静音');
    await page.locator('#rng-key-volume').fill('40');
    c = await cfg(page);
    assert.deepEqual([c.keySoundEnabled, c.keySoundVolume, c.soundVolume], [true, 0.4, 0.7]);
    // The shortcut works where the focus is not in a field.
    await page.keyboard.press('Alt+Shift+KeyP');
    assert.equal((await cfg(page)).privacyMode, false, 'left alone inside the volume slider');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Alt+Shift+KeyP');
    assert.equal((await cfg(page)).privacyMode, true);
    assert.equal(await sm(page, 'sm.config.privacyMode'), true);

    // Escape closes an open drop-down first, then the popover.
    await page.click('#drawer-custom .cselect-trigger[data-for-select="sel-hp-style"]');
    assert.equal(await page.locator('.cselect-menu').count(), 1);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.cselect-menu').count(), 0);
    assert.equal(await page.isVisible('#drawer-custom'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#drawer-custom'), false);
    assert.equal(await page.evaluate(() => document.body.classList.contains('popover-open')), false);
  });
});

test('during a rest a tap plays with the toy and keys are not struck', async () => {
  await withShowcase({}, async ({ page }) => {
    await page.click('#btn-toggle-focus');
    await page.click('#btn-rest');
    await page.click('#btn-toggle-focus');
    assert.equal(await sm(page, 'sm.mode'), 'break_reminder');
    await run(page, 1500); // the toy comes out
    await page.evaluate(() => {
      const m = window.__brimWeb.stateMachine;
      window.__refreshed = 0;
      const orig = m.refreshBreakActivity.bind(m);
      m.refreshBreakActivity = (...a) => { window.__refreshed += 1; return orig(...a); };
    });
    const toy = await findPoint(page, 'r.hitTestToy(x, y)');
    assert.ok(toy, 'the rest toy is on the stage');
    await page.mouse.click(toy.x, toy.y);
    assert.equal(await page.evaluate(() => window.__refreshed), 1, 'the toy took the poke and the rest goes on');
    assert.equal(await sm(page, 'sm.mode'), 'break_reminder');
    const key = await findPoint(page, 'r.hitTestKey(x, y) && !r.hitTestToy(x, y) && !r.hitTestHead(x, y)');
    const strokes = await sm(page, 'sm.todayKeystrokes');
    if (key) {
      await page.mouse.click(key.x, key.y);
      await run(page, 200);
      assert.equal(await sm(page, 'sm.todayKeystrokes'), strokes, 'no key strike while resting');
    }
    assert.equal(await sm(page, 'sm.mode'), 'break_reminder');
  });
});

test('dragging the pet sways it on the stage and lands it', async () => {
  await withShowcase({}, async ({ page }) => {
    await run(page, 100);
    const p = await findPoint(page, 'r.hitTestAnySolid(x, y) && !r.hitTestKey(x, y) && !r.hitTestMouse(x, y)');
    assert.ok(p, 'the pet has a solid part on the stage');
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x + 4, p.y);
    assert.equal(await sm(page, 'sm.dragging'), false, '4 px is not a drag');
    await page.mouse.move(p.x + 6, p.y);
    assert.equal(await sm(page, 'sm.dragging'), true);
    let peak = 0;
    for (let i = 1; i <= 12; i++) {
      await run(page, 16);
      await page.mouse.move(p.x + 6 + 14 * i, p.y + (i % 2));
      peak = Math.max(peak, Math.abs(await page.evaluate(() => window.__brimWeb.renderer.active.dragSwing)));
    }
    await run(page, 200);
    peak = Math.max(peak, Math.abs(await page.evaluate(() => window.__brimWeb.renderer.active.dragSwing)));
    assert.ok(peak > 0.1, `the pet sways while carried (swing ${peak.toFixed(3)})`);
    const before = await page.locator('#svg-stage-wrap').boundingBox();
    await page.screenshot({ path: shotPath('showcase-drag.png') });
    await page.mouse.up();
    assert.equal(await sm(page, 'sm.dragging'), false);
    await run(page, 1500);
    const swing = await page.evaluate(() => window.__brimWeb.renderer.active.dragSwing);
    assert.ok(Math.abs(swing) < 0.05, `settles after landing (${swing})`);
    assert.deepEqual(await page.locator('#svg-stage-wrap').boundingBox(), before, 'nothing but the pet moves');
  });
});

test('the changelog dialog lists every release', async () => {
  await withShowcase({}, async ({ page }) => {
    assert.equal(await page.isVisible('#changelog-dialog'), false);
    await page.click('#btn-open-changelog');
    assert.equal(await page.isVisible('#changelog-dialog'), true);
    const cards = page.locator('#changelog-list .cl-release');
    assert.equal(await cards.count(), CHANGELOG_RELEASES.length);
    assert.deepEqual(await page.locator('#changelog-list .cl-ver-pill').allTextContents(),
      CHANGELOG_RELEASES.map((r) => `v${r.version}`));
    assert.deepEqual(await page.locator('#changelog-list .cl-latest-tag').allTextContents(), ['最新版本']);
    assert.equal(await cards.first().locator('.cl-rel-title').textContent(), CHANGELOG_RELEASES[0].title);
    assert.equal(await cards.first().locator('.cl-items li').count(), CHANGELOG_RELEASES[0].highlights.length);
    await page.screenshot({ path: shotPath('showcase-changelog-1280x800.png') });
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#changelog-dialog'), false);
    await page.click('#btn-open-changelog');
    assert.equal(await cards.count(), CHANGELOG_RELEASES.length, 'built once');
    await page.mouse.click(10, 10); // the backdrop
    assert.equal(await page.isVisible('#changelog-dialog'), false);
    await page.click('#btn-open-changelog');
    await page.click('#changelog-close');
    assert.equal(await page.isVisible('#changelog-dialog'), false);
  });
});

test('storage: the pet page\'s record is loaded and written back whole under the same key', async () => {
  // An unknown key and a scale the showcase repairs (0 → 0.5, then 0.75 by the size control).
  const petText = '{"skin":"british_blue",  "petScale":0, "deskThemePreset":"sakura_milk","keepMe":[1,2]}';
  const legacy = '{"skin":"silver_fold"}';
  const ownKey = 'tavorine_showcase_config_v1';
  const stored = (page) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), PET_KEY);
  await withShowcase({ storage: { [PET_KEY]: petText, brimlora_black_cat_v4: legacy } }, async ({ page }) => {
    const c = await cfg(page);
    assert.equal(c.skin, 'british_blue');
    assert.equal(c.deskThemePreset, 'sakura_milk');
    assert.equal(c.petScale, 0.75, 'a stored 0 loads as 0.5 and the size control makes it 0.75');
    // The clamped scale is stored at once, the whole configuration with it.
    const first = await stored(page);
    assert.equal(first.petScale, 0.75);
    assert.deepEqual(first.keepMe, [1, 2]);
    assert.deepEqual(Object.keys(first).filter((k) => k !== 'keepMe'), Object.keys(c).filter((k) => k !== 'keepMe'));
    await run(page, 4000);
    await page.click('#btn-toggle-companion');
    await page.click('#series-pills button[data-series="spider"]');
    await page.click('#btn-toggle-focus');
    await page.click('#btn-pomo-toggle');
    await page.click('#btn-toggle-custom');
    await page.click('#pill-chips');
    await page.locator('#rng-scale').fill('150');
    await run(page, 2000);
    const after = await stored(page);
    assert.deepEqual([after.skin, after.showKeyChips, after.petScale, after.deskThemePreset], ['ink_spider', false, 1.5, 'sakura_milk']);
    assert.deepEqual(after, await cfg(page));
    // The legacy record is read only when the current one is empty, and never written.
    assert.equal(await page.evaluate(() => localStorage.getItem('brimlora_black_cat_v4')), legacy);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), ownKey), null);
    // A reload starts from what was written.
    await page.reload();
    await page.waitForFunction(() => window.__brimWeb && window.__brimWeb.renderer);
    assert.equal((await cfg(page)).skin, 'ink_spider');
  });
  // Only the legacy record: it is the starting point; the first change writes the current key.
  await withShowcase({ storage: { brimlora_black_cat_v4: legacy } }, async ({ page }) => {
    assert.equal((await cfg(page)).skin, 'silver_fold');
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), PET_KEY), null);
    await run(page, 3000);
    await page.click('#btn-toggle-custom');
    await page.click('#pill-numpad');
    assert.deepEqual([(await stored(page)).skin, (await stored(page)).showNumpad], ['silver_fold', true]);
    assert.equal(await page.evaluate(() => localStorage.getItem('brimlora_black_cat_v4')), legacy);
  });
  // An old showcase record of its own is not read.
  await withShowcase({ storage: { [ownKey]: '{"skin":"zen_capybara"}' } }, async ({ page }) => {
    assert.equal((await cfg(page)).skin, 'liquid_black');
  });
});

test('reduced motion: no demo when preferred at load; a later change reaches machine and renderer', async () => {
  await withShowcase({ reducedMotion: 'reduce' }, async ({ page }) => {
    assert.equal(await page.evaluate(() => window.__brimWeb.demoRunning), false);
    assert.deepEqual(await sm(page, '[...sm.shownKeys]'), []);
    assert.equal(await sm(page, 'sm.reduceMotion'), true);
    assert.equal(await page.evaluate(() => window.__brimWeb.renderer.reduceMotion), true);
    assert.equal(await page.evaluate(() => document.body.classList.contains('bands-animate')), false);
  });
  await withShowcase({}, async ({ page }) => {
    assert.equal(await sm(page, 'sm.reduceMotion'), false);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.waitForFunction(() => window.__brimWeb.stateMachine.reduceMotion === true);
    assert.equal(await page.evaluate(() => window.__brimWeb.renderer.reduceMotion), true);
  });
});

test('bands settle into place once the visitor scrolls to them', async () => {
  await withShowcase({}, async ({ page }) => {
    assert.equal(await page.locator('.reveal-band.did-settle').count(), 0);
    await page.mouse.move(640, 400);
    await page.mouse.wheel(0, 700);
    await page.waitForFunction(() => document.querySelectorAll('.reveal-band.did-settle').length >= 1);
    await page.mouse.wheel(0, 2000);
    await page.waitForFunction(() => document.querySelectorAll('.reveal-band.did-settle').length === 2);
  });
});

test('screenshots: desktop and phone sizes, with a drawer open', async () => {
  for (const [width, height] of [[1280, 800], [390, 844]]) {
    await withShowcase({ width, height }, async ({ page }) => {
      await run(page, 1500); // mid-phrase
      await page.screenshot({ path: shotPath(`showcase-${width}x${height}.png`) });
      await page.click('#btn-toggle-custom');
      await run(page, 300);
      await page.screenshot({ path: shotPath(`showcase-${width}x${height}-custom.png`) });
      await page.click('#btn-toggle-focus');
      await page.click('#btn-pomo-toggle');
      await run(page, 300);
      await page.screenshot({ path: shotPath(`showcase-${width}x${height}-focus.png`) });
      await page.click('#btn-toggle-focus');
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      await run(page, 600);
      await page.screenshot({ path: shotPath(`showcase-${width}x${height}-bands.png`), fullPage: true });
      // The stage fills its column and keeps its aspect ratio.
      const box = await page.locator('#svg-stage-wrap').boundingBox();
      assert.ok(box.width > 0.8 * Math.min(width - 24, 540), `stage ${box.width}px wide`);
      assert.ok(Math.abs(box.height - (box.width * 655) / 845) < 1.5, 'aspect 845 / 655');
    });
  }
});
