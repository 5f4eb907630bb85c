// The spider's canvas covers the desk's box of its layout while everything it
// draws stays at its desk, and the large box whenever anything reaches out
// (the climb to the corner web, a lift, the mini spider's walk). In every
// layout and state, frame by frame:
// - no drawn frame has ink on its canvas's outermost row or column where
//   that side is inside the stage (so nothing is cut at the box's edge, on
//   the frames that switch box too);
// - sampled frames, and every frame that switched box, draw the same picture
//   as a canvas over the whole stage (the same frame drawn again with the box
//   forced to the whole stage), with the same hit tests and hit rectangles;
// - the desk's box is what the spider uses at its desk, the large box when it
//   reaches out, and the desk's box again once it is back.
// The checks are shown to see a cut: a box forced too small fails both, and a
// desk box too small for the sleeping spider's thread is given up for the
// large box before anything is cut.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser } from './harness.mjs';
import { SPECIES_RENDERERS, openSpeciesStage } from './fixtures/speciesRenderers.mjs';

const SPIDER = SPECIES_RENDERERS.find((sp) => sp.skin === 'ink_spider');
// As the other pixel tests: a pixel differs when a premultiplied channel moves
// by more than 40 levels.
const CHANNEL_TOLERANCE = 40;
// The same scene through the camera's view offset: a few pixels of the
// thinnest parts (the mini spider's legs, about a pixel wide) may round
// otherwise (at most 9 seen; the other pixel tests allow 138).
const MAX_CHANGED_PIXELS = 20;

// Page helpers: `drive(label, ms, step)` runs frames and checks each drawn
// one; `compareWhole(label)` draws the present frame again over the whole
// stage and compares; `findings` collects what the checks found.
const HELPERS = `(() => {
  const W = 420; const H = 330;
  const F = window.findings = { ring: [], diff: [], hits: [], boxes: {}, frames: 0, compared: 0, worst: 0 };
  const scratch = document.createElement('canvas'); scratch.width = W; scratch.height = H;
  const g = scratch.getContext('2d', { willReadFrequently: true });
  // The WebGL canvas placed on the stage, as RGBA of the whole stage.
  const snap = () => {
    g.clearRect(0, 0, W, H); g.drawImage(pet.canvas, pet.canvas.offsetLeft, pet.canvas.offsetTop);
    return g.getImageData(0, 0, W, H).data;
  };
  const boxOf = () => ({ x: pet.canvas.offsetLeft, y: pet.canvas.offsetTop, w: pet.canvas.width, h: pet.canvas.height });
  const key = (b) => b.x + ',' + b.y + ',' + b.w + 'x' + b.h;
  // Ink on the canvas's outermost rows and columns that lie inside the stage.
  const ring = (label) => {
    const b = boxOf(); const d = snap();
    const a = (x, y) => d[(y * W + x) * 4 + 3];
    const sides = [];
    if (b.y > 0) { let n = 0; for (let x = b.x; x < b.x + b.w; x++) if (a(x, b.y)) n++; if (n) sides.push('top ' + n); }
    if (b.y + b.h < H) { let n = 0; for (let x = b.x; x < b.x + b.w; x++) if (a(x, b.y + b.h - 1)) n++; if (n) sides.push('bottom ' + n); }
    if (b.x > 0) { let n = 0; for (let y = b.y; y < b.y + b.h; y++) if (a(b.x, y)) n++; if (n) sides.push('left ' + n); }
    if (b.x + b.w < W) { let n = 0; for (let y = b.y; y < b.y + b.h; y++) if (a(b.x + b.w - 1, y)) n++; if (n) sides.push('right ' + n); }
    if (sides.length) F.ring.push(label + ' @' + (T - window.T0) + ' box ' + key(b) + ': ' + sides.join(', '));
  };
  const hitProbe = () => {
    const r = pet.host.getBoundingClientRect(); const out = [];
    for (let i = 0; i < 14; i++) for (let j = 0; j < 11; j++) {
      const x = r.left + (i + 0.5) * r.width / 14; const y = r.top + (j + 0.5) * r.height / 11;
      const k = pet.hitTestKey(x, y);
      out.push([k && k.code, pet.hitTestHead(x, y), pet.hitTestMouse(x, y), pet.hitTestAnySolid(x, y), pet.hitTestCornerWeb(x, y), pet.hitTestToy(x, y)].join());
    }
    return out.join('|') + '#' + JSON.stringify(pet.getNormalizedHitRects());
  };
  // The frame just drawn, then the same scene (nothing stepped) drawn again
  // with the box forced over the whole stage; then again on the chosen box.
  window.compareWhole = (label) => {
    const chosen = snap(); const hitsChosen = hitProbe(); const b = key(boxOf());
    const w = pet._vpW; const h = pet._vpH;
    const own = Object.prototype.hasOwnProperty.call(pet, '_canvasBox') ? pet._canvasBox : null;
    pet._canvasBox = () => [0, 0, 1, 1];
    pet._setDrawSize(w, h); pet._renderScene(false);
    const whole = snap(); const hitsWhole = hitProbe();
    if (own) pet._canvasBox = own; else delete pet._canvasBox;
    pet._setDrawSize(w, h); pet._renderScene(false);
    let changed = 0; let drawn = 0;
    for (let i = 0; i < chosen.length; i += 4) {
      const aa = chosen[i + 3]; const ba = whole[i + 3];
      if (ba) drawn++;
      let m = Math.abs(aa - ba);
      for (let k = 0; k < 3; k++) m = Math.max(m, Math.abs(chosen[i + k] * aa - whole[i + k] * ba) / 255);
      if (m > ${CHANNEL_TOLERANCE}) changed++;
    }
    F.compared++;
    F.worst = Math.max(F.worst, changed);
    if (changed > ${MAX_CHANGED_PIXELS} || drawn < 2000) F.diff.push(label + ' @' + (T - window.T0) + ' box ' + b + ': ' + changed + ' pixels differ, ' + drawn + ' drawn');
    if (hitsChosen !== hitsWhole) F.hits.push(label + ' @' + (T - window.T0));
  };
  // Frames every 'step' ms for 'ms': each drawn frame's ring checked, every
  // sixth and every one that switched box compared with the whole stage.
  window.drive = (label, ms, step = 40) => {
    const end = T + ms;
    while (T < end) {
      T += step;
      const f0 = pet.renderer.info.render.frame; const b0 = key(boxOf());
      pet._animate(T, false);
      if (pet.renderer.info.render.frame === f0) continue;
      F.frames++;
      const b = key(boxOf());
      (F.boxes[label] || (F.boxes[label] = [])).push(b);
      ring(label);
      if (b !== b0 || F.frames % 6 === 0) compareWhole(label);
    }
  };
  // A fresh spider on the test's clock (plucks and the first frame read it).
  window.fresh = (config) => {
    window.reseed(7);
    make({ showKeyChips: true, headphoneMode: 'always', ...config });
    performance.now = () => window.T;
    window.T0 = T;
  };
})();`;

// [name, reaches out?, script]
const SCENES = [
  ['idle', false, () => {
    drive('idle', 2400);
    for (const act of ['lookL', 'lookR', null]) { sm.act = act; drive('idle', 600); }
    sm.flags.mousing = true; drive('idle', 600); sm.flags.mousing = false;
  }],
  ['typing', false, () => {
    drive('typing', 300);
    Object.assign(sm.flags, { typing: true, hover: true, looking: true, calm: false });
    for (const c of ['Backspace', 'Escape', 'Space', 'ShiftLeft', 'ShiftRight', 'Tab', 'Enter', 'KeyQ', 'Equal', 'NumpadEnter', 'NumLock']) {
      sm.lastInput = T; sm.lastKey = T; sm.down.set(c, 'L'); sm.lands.push({ code: c, label: c, at: T }); drive('typing', 130);
      sm.down.delete(c); sm.releases.push({ code: c, at: T }); drive('typing', 160);
    }
    sm.thump = 1; drive('typing', 100); sm.thump = 0;
    Object.assign(sm.flags, { typing: false, hover: false, looking: false, calm: true }); drive('typing', 800);
  }],
  ['petted', false, () => {
    drive('petted', 300);
    for (let i = 0; i < 16; i++) {
      const side = i % 2 ? 1 : -1; pet.triggerPetImpact(210, 160, side);
      Object.assign(sm, { pet: true, petSide: side }); Object.assign(sm.flags, { happy: true, calm: false }); sm.parts.push({ kind: 'heart' });
      drive('petted', 90);
    }
    sm.pet = false; drive('petted', 900); Object.assign(sm.flags, { happy: false, calm: true }); drive('petted', 600);
  }],
  ['clicked', false, () => {
    drive('clicked', 300);
    for (let i = 0; i < 5; i++) { sm.mouseDown = true; sm.mouseClickTime = T; drive('clicked', 96); sm.mouseDown = false; drive('clicked', 200); }
    drive('clicked', 600);
  }],
  ['asleep', false, () => {
    drive('asleep', 300);
    sm.mode = 'sleepy'; Object.assign(sm.flags, { asleep: true, calm: false }); drive('asleep', 3500, 24);
    sm.mode = 'awake'; Object.assign(sm.flags, { asleep: false, calm: true }); drive('asleep', 2000);
  }],
  ['mini-walk', true, () => {
    drive('mini-walk', 300);
    Object.assign(sm.flags, { mousing: true, follow: true, calm: false });
    for (const [x, y] of [[1, 0], [0, 0], [1, 1], [0, 1], [0.5, 0.5]]) {
      for (let i = 0; i < 20; i++) { sm.lastMouse = T; sm.lastInput = T; sm.pointerNorm = { x, y }; sm.pointerClient = { x: 420 * x, y: 330 * y }; drive('mini-walk', 40); }
      sm.mouseClickTime = T; drive('mini-walk', 300);
    }
    sm.pointerNorm = null; sm.pointerClient = null; Object.assign(sm.flags, { mousing: false, follow: false, calm: true });
    drive('mini-walk', 4500);
  }],
  ['rest', true, () => {
    drive('rest', 300);
    sm.mode = 'break_reminder'; Object.assign(sm.flags, { isBreak: true, calm: false }); drive('rest', 5200);
    const r = pet.host.getBoundingClientRect();
    for (const d of [100, 135, 170]) {
      const R = pet._webRadiusPx;
      pet.pokeCornerWeb(r.right - 2 + Math.cos(d * Math.PI / 180) * 0.85 * R, r.top + 2 + Math.sin(d * Math.PI / 180) * 0.85 * R);
      drive('rest', 900);
    }
    sm.mode = 'awake'; Object.assign(sm.flags, { isBreak: false, calm: true }); drive('rest', 3200);
  }],
  ['lifted', true, () => {
    drive('lifted', 300);
    pet.setDragState(true);
    for (const [vx, ox] of [[-8, -1], [8, 1], [0, 0]]) { for (let i = 0; i < 12; i++) { pet.updateDragMotion(vx * Math.sin(i / 3), 2, ox, 0.5); drive('lifted', 48); } }
    pet.setDragState(false); drive('lifted', 2500);
  }],
];

const LAYOUTS = [
  ['block', {}], ['numpad', { showNumpad: true }], ['block-left', { leftHandedMouse: true }],
  ['numpad-left', { showNumpad: true, leftHandedMouse: true }],
];

let srv; let browser; let context; let page; const errors = [];
test.before(async () => {
  srv = await startServer(); browser = await launchBrowser();
  ({ context, page } = await openSpeciesStage(browser, srv, SPIDER, errors));
  await page.evaluate(HELPERS);
});
test.after(async () => { await context?.close(); await browser?.close(); await srv?.close(); });

// Runs `scenes` in `layout` with the page's findings reset first.
function runScenes(layoutConfig, scenes, prepare = '') {
  return page.evaluate(([cfg, list, prep]) => {
    const out = {};
    for (const [name, src] of list) {
      window.fresh(cfg);
      (0, eval)(prep);
      (0, eval)(`(${src})`)();
      out[name] = { ...window.findings, boxes: window.findings.boxes[name] || [] };
      for (const k of ['ring', 'diff', 'hits']) window.findings[k] = [];
      window.findings.boxes = {}; window.findings.frames = 0; window.findings.compared = 0; window.findings.worst = 0;
    }
    return out;
  }, [layoutConfig, scenes.map(([n, , fn]) => [n, fn.toString()]), prepare]);
}

test('at its desk the spider draws on the desk\'s box, reaching out on the large box: the same pictures and hit tests as over the whole stage, nothing cut', async () => {
  const failures = [];
  for (const [layout, cfg] of LAYOUTS) {
    const { desk, large } = await page.evaluate((name) => {
      const C = window.R.SpiderPetRenderer; const px = (f) => { const b = { x: Math.floor(f[0] * 420), y: Math.floor(f[1] * 330) }; return `${b.x},${b.y},${Math.ceil(f[2] * 420) - b.x}x${Math.ceil(f[3] * 330) - b.y}`; };
      return { desk: px(C.DESK_CANVAS_BOXES[name]), large: px(C.CANVAS_BOX) };
    }, layout);
    const res = await runScenes(cfg, SCENES);
    for (const [name, reaches] of SCENES) {
      const r = res[name]; const tag = `${layout} ${name}`;
      for (const k of ['ring', 'diff', 'hits']) for (const x of r[k].slice(0, 3)) failures.push(`${layout} ${k}: ${x}`);
      assert.ok(r.frames > 20 && r.compared >= 4, `${tag}: ${r.frames} frames drawn, ${r.compared} compared`);
      const used = new Set(r.boxes);
      assert.ok([...used].every((b) => b === desk || b === large), `${tag}: only the two boxes (${[...used]})`);
      if (reaches) {
        assert.ok(used.has(large), `${tag}: the large box while it reaches out`);
        assert.equal(r.boxes[r.boxes.length - 1], desk, `${tag}: the desk's box again once back`);
      } else assert.deepEqual([...used], [desk], `${tag}: the desk's box all along`);
      console.log(`${tag}: ${r.frames} frames, ${r.compared} compared (most pixels differing ${r.worst}), boxes ${[...used].join(' / ')}`);
    }
  }
  assert.deepEqual(failures, []);
  assert.deepEqual(errors, []);
});

test('the checks see a cut: a box forced too small fails them; a desk box too small is given up for the large box', async () => {
  const scenes = SCENES.filter(([n]) => n === 'asleep' || n === 'clicked');
  // The desk's box with its top 24 px lower (across the sleeping spider's
  // thread) and its left side 24 px further right (across the mini spider).
  await page.evaluate(() => {
    const d = window.R.SpiderPetRenderer.DESK_CANVAS_BOXES.block;
    window.tooSmall = [d[0] + 24 / 420, d[1] + 24 / 330, d[2], d[3]];
  });
  // Forced on every frame: both checks see the cut.
  const forced = await runScenes({}, scenes, 'pet._canvasBox = () => window.tooSmall;');
  for (const name of ['asleep', 'clicked']) {
    assert.ok(forced[name].ring.length > 0, `${name}: the ring check sees the cut`);
    assert.ok(forced[name].diff.length > 0, `${name}: the comparison sees the cut`);
  }
  // As the layout's desk box: the spider finds what it draws outside it and
  // draws those frames on the large box, uncut (the mini spider at home all
  // along; the thread only asleep).
  const saved = await page.evaluate(() => window.R.SpiderPetRenderer.DESK_CANVAS_BOXES);
  try {
    const chosen = await runScenes({}, scenes, `const C = window.R.SpiderPetRenderer;
      C.DESK_CANVAS_BOXES = { ...C.DESK_CANVAS_BOXES, block: window.tooSmall };`);
    for (const name of ['asleep', 'clicked']) {
      const r = chosen[name];
      assert.deepEqual([r.ring, r.diff, r.hits], [[], [], []], name);
      assert.ok(r.boxes.length > 20 && r.boxes.every((b) => b === '5,0,415x289'), `${name}: the large box (${[...new Set(r.boxes)]})`);
    }
    const awake = await runScenes({}, SCENES.filter(([n]) => n === 'asleep'), `const C = window.R.SpiderPetRenderer;
      C.DESK_CANVAS_BOXES = { ...C.DESK_CANVAS_BOXES, block: [window.tooSmall[0] - 24 / 420, ...window.tooSmall.slice(1)] };`);
    const r = awake.asleep;
    assert.deepEqual([r.ring, r.diff, r.hits], [[], [], []], 'thread only');
    assert.equal(new Set(r.boxes).size, 2, `the desk's box awake, the large box asleep (${[...new Set(r.boxes)]})`);
  } finally {
    await page.evaluate((d) => { window.R.SpiderPetRenderer.DESK_CANVAS_BOXES = d; }, saved);
  }
  assert.deepEqual(errors, []);
});
