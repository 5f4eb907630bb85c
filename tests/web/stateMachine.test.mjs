import test, { after } from 'node:test';
import assert from 'node:assert/strict';
import { PetStateMachine } from '../../frontend-dist/src/engine/stateMachine.js';
import { DEFAULT_CONFIG } from '../../frontend-dist/src/engine/liquidCatConfig.js';

const machines = [];
after(() => { for (const m of machines) m.dispose(); });

function make(config = {}, now = 0) {
  const log = { state: [], keys: [], clicks: [], pokes: 0 };
  const sm = new PetStateMachine({ ...DEFAULT_CONFIG, ...config }, {
    onStateChange: (s) => log.state.push(s),
    onKeyActivity: (k) => log.keys.push(k),
    onMouseClickActivity: (c) => log.clicks.push(c),
    onTailPoke: () => { log.pokes += 1; },
  }, now);
  machines.push(sm);
  return { sm, log };
}

// Ticks every `step` ms in (from, to]; returns the last flags.
function run(sm, from, to, step = 16) {
  let flags = null;
  for (let t = from + step; t <= to; t += step) flags = sm.tick(step / 1000, t);
  return flags;
}

// Drives the host's held-key set: `events` is a list of [time, [codes]];
// ticks every 2 ms from the first event to `end`; returns the LandEvents.
function drive(sm, events, end) {
  const lands = [];
  const start = events[0][0];
  for (let t = start; t <= end; t += 2) {
    for (const [at, keys] of events) if (at === t) sm.setInput(new Set(keys), new Set(), null, t);
    sm.tick(0.002, t);
    lands.push(...sm.consumeLandEvents());
  }
  return lands.map((e) => [e.code, e.side, e.at]);
}

function tap(sm, code, at, label = '') {
  sm.keyDown(code, label, at);
  sm.keyUp(code, at + 5);
}

test('strike landing times', async (t) => {
  const cases = [
    {
      name: 'from rest: the first tick at least 76 ms after the press',
      events: [[1000, ['KeyA']]],
      want: [['KeyA', 'R', 1076]],
      fromUp: { R: false },
    },
    {
      name: 'from the raised poise: the rise is skipped, 46 ms',
      events: [[1000, ['KeyA']], [1100, []], [1400, ['KeyJ']]],
      want: [['KeyA', 'R', 1076], ['KeyJ', 'L', 1446]],
      fromUp: { L: true },
    },
    {
      name: 'same paw again inside its dwell: from the key pose, full 76 ms',
      events: [[1000, ['KeyA']], [1100, []], [1150, ['KeyS']]],
      want: [['KeyA', 'R', 1076], ['KeyS', 'R', 1226]],
      fromUp: { R: false },
    },
    {
      name: 'same paw after its dwell, still hovering: 46 ms',
      events: [[1000, ['KeyA']], [1100, []], [1300, ['KeyS']]],
      want: [['KeyA', 'R', 1076], ['KeyS', 'R', 1346]],
      fromUp: { R: true },
    },
    {
      name: 'keys of both hands strike both paws at once (paw L lands first in a tick)',
      events: [[1000, ['KeyA', 'KeyJ']]],
      want: [['KeyJ', 'L', 1076], ['KeyA', 'R', 1076]],
    },
    {
      name: 'a second key on the same paw in flight lands the first at once',
      events: [[1000, ['KeyA']], [1010, ['KeyA', 'KeyS']]],
      want: [['KeyA', 'R', 1010], ['KeyS', 'R', 1086]],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const { sm } = make({ skin: 'ink_spider' });
      assert.deepEqual(drive(sm, c.events, 1700), c.want);
      for (const [side, v] of Object.entries(c.fromUp || {})) assert.equal(sm.paws[side].startedFromUp, v, side);
    });
  }
});

test('same-paw restrike: strikeSeq rises per strike and every key keeps its own LandEvent', () => {
  const { sm } = make();
  sm.setInput(new Set(['KeyA']), new Set(), new Map([['KeyA', 'a']]), 1000);
  sm.setInput(new Set(['KeyA', 'KeyS']), new Set(), new Map([['KeyS', 's']]), 1010);
  assert.deepEqual(sm.consumeLandEvents(), [{ code: 'KeyA', label: 'a', side: 'R', stillHeld: true, at: 1010 }]);
  assert.equal(sm.paws.R.strikeSeq, 2);
  assert.equal(sm.paws.R.target.code, 'KeyS');
  assert.equal(sm.paws.L.strikeSeq, 0);
  run(sm, 1010, 1100, 2);
  assert.deepEqual(sm.consumeLandEvents().map((e) => [e.code, e.label, e.at]), [['KeyS', 's', 1086]]);
});

test('a key held for 3 s strikes once and is released after 1.4 s', () => {
  const { sm } = make();
  const held = new Set(['KeyA']);
  const lands = [];
  const releases = [];
  for (let t = 1000; t <= 4000; t += 10) {
    if (t % 200 === 0) sm.setInput(held, new Set(), null, t); // the host passes the same set again
    if (t === 1000) sm.setInput(held, new Set(), null, t);
    sm.tick(0.01, t);
    lands.push(...sm.consumeLandEvents());
    releases.push(...sm.consumeChipReleases());
    if (t === 1300) assert.equal(sm.paws.R.mode, 'key');
  }
  assert.equal(lands.length, 1);
  assert.equal(lands[0].stillHeld, true);
  assert.deepEqual(releases, [{ code: 'KeyA', at: 2410 }]);
  assert.equal(sm.paws.R.held, 0);
  assert.equal(sm.paws.R.strikeSeq, 1);
  assert.equal(sm.down.has('KeyA'), false);
  // once the host drops the key and presses it anew, it strikes again
  sm.setInput(new Set(), new Set(), null, 4010);
  sm.setInput(held, new Set(), null, 4020);
  assert.equal(sm.paws.R.strikeSeq, 2);
});

test('the sweep releases a mouse button held too long, keeping the count', () => {
  const { sm } = make();
  sm.setInput(new Set(), new Set(['left']), null, 1000);
  sm.sweepHeld(2400);
  assert.equal(sm.mouseDown, true);
  sm.sweepHeld(2401);
  assert.equal(sm.mouseDown, false);
  assert.equal(sm.buttonsDown, 1);
});

test('the hold sweep between ticks: a machine being ticked sees only its ticks\' times; one left unticked is swept on the page\'s clock', () => {
  // The machine's sweep timer, run by hand.
  const setInterval0 = globalThis.setInterval; let sweepTimer = null;
  globalThis.setInterval = (fn) => { sweepTimer = fn; return setInterval0(() => {}, 1e9); };
  let sm;
  try { ({ sm } = make({}, -1e6)); } finally { globalThis.setInterval = setInterval0; }
  // Driven far from the page's clock: a key held 1 s at the driven times.
  sm.setInput(new Set(['KeyA']), new Set(['left']), null, -1e6 + 10);
  for (let i = 1; i <= 60; i++) {
    sm.tick(0.016, -1e6 + 10 + 16 * i);
    if (i % 5 === 0) sweepTimer();
  }
  assert.equal(sm.down.has('KeyA'), true, 'held: the timer left the ticked machine alone');
  assert.equal(sm.mouseDown, true);
  // No tick since the timer last ran: it sweeps on the page's clock, where
  // the key has long passed the longest hold.
  sweepTimer();
  assert.equal(sm.down.has('KeyA'), false);
  assert.equal(sm.mouseDown, false);
});

test('two keys of one hand keep the paw held until both are up', () => {
  const { sm } = make();
  sm.setInput(new Set(['KeyA', 'KeyS']), new Set(), null, 1000);
  sm.setInput(new Set(['KeyS']), new Set(), null, 1100);
  assert.equal(sm.paws.R.held, 1);
  sm.setInput(new Set(), new Set(), null, 1200);
  assert.equal(sm.paws.R.held, 0);
  assert.deepEqual(sm.consumeChipReleases().map((r) => r.code), ['KeyA', 'KeyS']);
});

test('a repeated keyDown of a held key changes nothing', () => {
  const { sm, log } = make();
  sm.keyDown('KeyA', 'a', 1000);
  sm.keyDown('KeyA', 'a', 1020);
  assert.equal(sm.paws.R.strikeSeq, 1);
  assert.equal(sm.todayKeystrokes, 1);
  assert.equal(log.keys.length, 1);
});

test('space goes to the free paw after mouse activity', async (t) => {
  const cases = [
    { name: 'default mouse side, 0.5 s after a click: paw R', leftHanded: false, gap: 500, side: 'R', dir: 1 },
    { name: 'left-handed mouse, 0.5 s after a click: paw L', leftHanded: true, gap: 500, side: 'L', dir: -1 },
    { name: 'default mouse side, 1.7 s after: paw L', leftHanded: false, gap: 1700, side: 'L', dir: -1 },
    { name: 'left-handed mouse, 1.7 s after: paw L', leftHanded: true, gap: 1700, side: 'L', dir: -1 },
    { name: 'no mouse activity at all: paw L', leftHanded: false, gap: null, side: 'L', dir: -1 },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const { sm } = make({ leftHandedMouse: c.leftHanded });
      let at = 5000;
      if (c.gap !== null) {
        sm.setInput(new Set(), new Set(['left']), null, 1000);
        sm.setInput(new Set(), new Set(), null, 1050);
        at = 1050 + c.gap;
      }
      sm.setInput(new Set(['Space']), new Set(), null, at);
      assert.equal(sm.down.get('Space'), c.side);
      assert.equal(sm.paws[c.side].target.spaceOffsetDir, c.dir);
      sm.tick(0.1, at + 100);
      assert.equal(sm.consumeLandEvents()[0].side, c.side);
    });
  }
});

test('mouse buttons: every change to a non-zero count is a click', () => {
  const { sm, log } = make();
  const steps = [
    [['left'], 1],
    [['left', 'right'], 2],
    [['left'], 3],
    [[], 3],
  ];
  let at = 1000;
  for (const [buttons, clicks] of steps) {
    at += 100;
    if (buttons.length === 0) sm.mode = 'sleepy';
    sm.setInput(new Set(), new Set(buttons), null, at);
    assert.equal(sm.todayClicks, clicks, `after ${JSON.stringify(buttons)}`);
    assert.equal(sm.lastMouse, at);
  }
  assert.equal(log.clicks.length, 3);
  assert.deepEqual(log.clicks[2], { todayClicks: 3, clickRate: 3 });
  assert.equal(sm.mode, 'awake', 'the last release still wakes the pet');
  assert.equal(sm.mouseDown, false);
  assert.equal(sm.buttonsAt, 0);
});

test('privacy mode strikes random spots of each half without LandEvents', () => {
  const { sm, log } = make({ privacyMode: true, skin: 'ink_spider' });
  let t = 1000;
  for (let i = 0; i < 40; i += 1) {
    const code = i % 2 ? 'KeyJ' : 'KeyA';
    sm.keyDown(code, code === 'KeyA' ? 'a' : 'j', t);
    const side = code === 'KeyA' ? 'R' : 'L';
    const tg = sm.paws[side].target;
    assert.equal(tg.code, null);
    if (side === 'L') assert.ok(tg.privX >= 320 && tg.privX < 495, `L x ${tg.privX}`);
    else assert.ok(tg.privX >= 565 && tg.privX < 745, `R x ${tg.privX}`);
    assert.ok(tg.privY >= 682 && tg.privY < 742);
    sm.keyUp(code, t + 30);
    run(sm, t, t + 300, 20);
    t += 300;
  }
  assert.deepEqual(sm.consumeLandEvents(), []);
  assert.equal(sm.consumeChipReleases().length, 40);
  assert.deepEqual(log.keys[0], { code: 'KeyA', label: '左爪', side: 'R', todayKeystrokes: 1 });
  assert.deepEqual(log.keys[1], { code: 'KeyJ', label: '右爪', side: 'L', todayKeystrokes: 2 });
});

test('turning privacy on releases held keys and drops strikes in flight', () => {
  const { sm } = make();
  sm.setInput(new Set(['KeyA', 'KeyJ']), new Set(), null, 1000);
  sm.updateConfig({ privacyMode: true }, 1020);
  assert.deepEqual(sm.consumeChipReleases().map((r) => r.code).sort(), ['KeyA', 'KeyJ']);
  assert.equal(sm.down.size, 0);
  assert.equal(sm.shownKeys.size, 0);
  run(sm, 1020, 1200);
  assert.deepEqual(sm.consumeLandEvents(), []);
  assert.equal(sm.paws.L.held + sm.paws.R.held, 0);
});

test('pointer moves pass a dead zone of 2 px before they count', () => {
  const { sm } = make();
  sm.toggleSleep(500);
  const steps = [[100, 'sleepy'], [101, 'sleepy'], [102, 'sleepy'], [103, 'awake']];
  let t = 1000;
  for (const [x, mode] of steps) {
    sm.onPointerMove(x, 50, t, { normX: 0.5, normY: 2 });
    assert.equal(sm.mode, mode, `x=${x}`);
    t += 10;
  }
  assert.equal(sm.lastMouse, 1030);
  assert.ok(Math.abs(sm.wigX - -0.012) < 1e-12);
  assert.deepEqual(sm.lastPointerClient, { x: 103, y: 50 });
  assert.deepEqual(sm.pointerNorm, { x: 0.5, y: 1 });

  // while the head is petted, moves only update the pointer
  sm.setPetting(true, 1, 2000);
  const before = { wigX: sm.wigX, wigY: sm.wigY, lastMouse: sm.lastMouse };
  sm.onPointerMove(200, 90, 2010);
  assert.deepEqual({ wigX: sm.wigX, wigY: sm.wigY, lastMouse: sm.lastMouse }, before);
  assert.deepEqual(sm.pointerClient, { x: 200, y: 90 });
  sm.onPointerLeaveWindow();
  assert.equal(sm.pointerClient, null);
  assert.equal(sm.lastPointerClient, null);
});

test('attention flags follow the key and mouse times', () => {
  const { sm } = make({ skin: 'ink_spider' });
  sm.keyDown('KeyA', 'a', 1000);
  const cases = [
    [1500, { typing: true, hover: true, looking: true, calm: false }],
    [1950, { typing: true, hover: false, looking: true }],
    [2100, { typing: true, hover: false, looking: false }],
    [4100, { typing: false, calm: true, mousing: false }],
  ];
  for (const [at, want] of cases) {
    const f = sm.computeFlags(at);
    for (const [k, v] of Object.entries(want)) assert.equal(f[k], v, `${k} at ${at}`);
  }
  sm.onPointerMove(10, 10, 5000);
  sm.onPointerMove(40, 10, 5000);
  const mouseCases = [
    [5500, { mouseOn: true, mousing: true, follow: true, calm: false }],
    [6700, { mouseOn: false, mousing: true }],
    [7300, { mouseOn: false, mousing: false, calm: true }],
  ];
  for (const [at, want] of mouseCases) {
    const f = sm.computeFlags(at);
    for (const [k, v] of Object.entries(want)) assert.equal(f[k], v, `${k} at ${at}`);
  }
  assert.deepEqual(Object.keys(sm.computeFlags(0)), [
    'asleep', 'isBreak', 'isFocus', 'dragging', 'happy', 'bellyRub', 'typing', 'hover', 'looking', 'mouseOn',
    'mousing', 'calm', 'demoMouseActive', 'follow', 'angry', 'anger', 'mouseFocus', 'tailPoked', 'enterNod',
    'postBurstSigh',
  ]);
  // a tick while the mouse is active puts the mouse paw on the mouse
  sm.tick(0.016, 5500);
  assert.equal(sm.paws.L.mode, 'mouse');
  assert.equal(sm.paws.R.mode, 'rest');
});

function headTap(sm, at) {
  sm.setPetting(true, -1, at);
  sm.setPetting(false, -1, at + 1);
}

test('petting: taps flip the cat onto its back', async (t) => {
  await t.test('four taps inside 4.5 s', () => {
    const { sm } = make();
    for (const at of [1000, 1500, 2000]) headTap(sm, at);
    assert.equal(sm.act, null);
    assert.ok(sm.computeFlags(2100).happy);
    sm.consumeParticles();
    headTap(sm, 2500);
    assert.equal(sm.act, 'belly_up');
    assert.equal(sm.pet, false);
    assert.equal(sm.happyUntil, 0);
    assert.equal(sm.lastBellyUpAt, 2500);
    assert.deepEqual(sm.consumeParticles(), [{ kind: 'heart' }]);
  });
  await t.test('taps 100 ms apart count every second one', () => {
    const { sm } = make();
    for (let i = 0; i < 6; i += 1) headTap(sm, 1000 + i * 100);
    assert.equal(sm.act, null);
    headTap(sm, 1600);
    assert.equal(sm.act, 'belly_up');
  });
  await t.test('taps spread wider than the window never flip', () => {
    const { sm } = make();
    for (let i = 0; i < 8; i += 1) headTap(sm, 1000 + i * 1600);
    assert.equal(sm.act, null);
  });
  for (const skin of ['ink_spider', 'zen_capybara']) {
    await t.test(`${skin} never flips, by taps or by a long pet`, () => {
      const { sm } = make({ skin });
      for (let i = 0; i < 8; i += 1) headTap(sm, 1000 + i * 300);
      sm.setPetting(true, 1, 4000);
      run(sm, 4000, 6500);
      assert.equal(sm.act === 'belly_up', false);
      assert.equal(sm.pet, true);
    });
  }
});

test('a long pet turns into belly-up; rubs extend it; typing ends it', () => {
  const { sm, log } = make();
  sm.nextAct = 1e12;
  sm.setPetting(true, 1, 1000);
  assert.equal(sm.isPetting, true);
  assert.equal(sm.petSide, 1);
  run(sm, 1000, 2592);
  assert.equal(sm.act, null);
  sm.tick(0.016, 2608);
  assert.equal(sm.act, 'belly_up');
  assert.equal(sm.pet, false);
  assert.ok(sm.consumeParticles().some((p) => p.kind === 'heart'));
  assert.equal(log.state.at(-1).isPetting, false);

  assert.equal(sm.triggerBellyRub(9000), true);
  assert.equal(sm.actUntil, 12200);
  assert.equal(sm.bellyRubUntil, 10150);
  assert.equal(sm.computeFlags(9500).bellyRub, true);
  assert.deepEqual(sm.consumeParticles(), [{ kind: 'heart' }, { kind: 'heart' }]);

  sm.keyDown('KeyA', 'a', 9600);
  sm.tick(0.016, 9616);
  assert.equal(sm.act, null);
  assert.equal(sm.bellyRubUntil, 0);
  const particles = sm.consumeParticles().length;
  assert.equal(sm.triggerBellyRub(9700), false);
  assert.equal(sm.consumeParticles().length, 0);
  assert.ok(particles >= 0);
});

// Presses Space at each time (released 50 ms later), returning the anger
// level after each press and who struck it.
function mashSpace(sm, times) {
  return times.map((at) => {
    sm.keyDown('Space', '', at);
    const who = sm.down.get('Space');
    sm.keyUp('Space', at + 50);
    return { anger: sm.anger, who };
  });
}

test('space-bar mashing: tail takes over, anger builds, the cat turns angry', () => {
  const { sm } = make();
  const steps = mashSpace(sm, [1000, 1100, 1200, 1300, 1400]);
  assert.deepEqual(steps.map((s) => s.who), ['L', 'T', 'L', 'T', 'L']);
  const deltas = steps.map((s, i) => s.anger - (i ? steps[i - 1].anger : 0));
  const want = [0, 0, 0.25, 0.33, 0.41];
  deltas.forEach((d, i) => assert.ok(Math.abs(d - want[i]) < 1e-9, `press ${i + 1}: ${d}`));
  assert.equal(sm.isAngry, true);
  assert.equal(sm.angryUntil, 4000);
  assert.ok(sm.consumeParticles().some((p) => p.kind === 'anger'));
  const tailLands = sm.consumeLandEvents().filter((e) => e.side === 'T');
  assert.equal(tailLands.length, 2);
  assert.equal(tailLands[0].heavy, false);
  assert.equal(tailLands[0].stillHeld, true);
});

test('an angry cat slams keys with its tail', () => {
  const { sm, log } = make();
  mashSpace(sm, [1000, 1100, 1200, 1300, 1400]);
  sm.consumeLandEvents();
  sm.keyboardShock = 0;
  mashSpace(sm, [1500]);
  assert.equal(sm.down.get('Space'), undefined);
  let ev = sm.consumeLandEvents().find((e) => e.side === 'T');
  assert.deepEqual([ev.code, ev.heavy, ev.angry], ['Space', true, true]);
  assert.equal(sm.keyboardShock, 1.0);
  assert.equal(sm.thump, 1.55);
  assert.equal(sm.tailAct, 'slam_key');
  const act = log.keys.at(-1);
  assert.deepEqual([act.side, act.heavy, act.angry, act.isSpace], ['T', true, true, true]);

  // a general key: both paws active, the chosen paw busy, a high rate
  sm.keyboardShock = 0;
  sm.keyDown('KeyA', 'a', 1600); // paw R
  sm.keyDown('KeyJ', 'j', 1700); // paw L still in flight since 1400
  assert.equal(sm.down.get('KeyJ'), 'T');
  ev = sm.consumeLandEvents().find((e) => e.code === 'KeyJ');
  assert.deepEqual([ev.side, ev.heavy, ev.angry], ['T', true, true]);
  assert.equal(sm.keyboardShock, 0.78);
  assert.equal(sm.thump, 1.32);
  // the tail's key release touches no paw
  const held = [sm.paws.L.held, sm.paws.R.held];
  assert.deepEqual(held, [0, 1]);
  sm.keyUp('KeyJ', 1750);
  assert.deepEqual([sm.paws.L.held, sm.paws.R.held], held);
  assert.deepEqual(sm.consumeChipReleases().at(-1), { code: 'KeyJ', at: 1750 });
});

test('general tail assist needs a fast rate, both paws active and a busy paw', () => {
  const strokes = ['KeyA', 'KeyJ', 'KeyS', 'KeyK', 'KeyD', 'KeyL', 'KeyF'];
  const typeAll = (sm) => strokes.map((code, i) => {
    sm.keyDown(code, '', 1000 + i * 30);
    return sm.down.get(code);
  });
  const { sm } = make();
  const who = typeAll(sm);
  assert.deepEqual(who.slice(0, 5), ['R', 'L', 'R', 'L', 'R']);
  assert.equal(who[5], 'T', 'sixth stroke: rate 5 before it');
  const { sm: calm } = make();
  calm.setReduceMotion(true);
  assert.ok(!typeAll(calm).includes('T'), 'no tail strikes in reduced motion');
  assert.ok(calm.anger > 0, 'anger still builds in reduced motion');
  assert.deepEqual(calm.consumeParticles(), []);
  const { sm: spider } = make({ skin: 'ink_spider' });
  assert.ok(!typeAll(spider).includes('T'));
  assert.equal(spider.anger, 0);
});

test('anger enter and leave thresholds', async (t) => {
  await t.test('enter', () => {
    for (const [start, angry] of [[0.46, false], [0.47, true]]) {
      const { sm } = make();
      mashSpace(sm, [1000, 1100]);
      sm.anger = start;
      mashSpace(sm, [1200]);
      assert.equal(sm.isAngry, angry, `from ${start}`);
    }
  });
  await t.test('leave', () => {
    const cases = [
      { anger: 0.25, until: 3000, now: 3100, angry: false },
      { anger: 0.26, until: 3000, now: 3100, angry: true },
      { anger: 0.10, until: 3200, now: 3100, angry: true },
      { anger: 0.25, until: 3100, now: 3100, angry: true },
    ];
    for (const c of cases) {
      const { sm } = make();
      sm.nextAct = 1e12;
      sm.isAngry = true;
      sm.anger = c.anger;
      sm.angryUntil = c.until;
      sm.tick(0, c.now);
      assert.equal(sm.isAngry, c.angry, JSON.stringify(c));
    }
  });
  await t.test('decay calms the cat after the hold', () => {
    const { sm } = make();
    sm.nextAct = 1e12;
    mashSpace(sm, [1000, 1100, 1200, 1300, 1400]);
    run(sm, 1400, 4000);
    assert.equal(sm.isAngry, true);
    run(sm, 4000, 4800);
    assert.equal(sm.isAngry, false);
    assert.ok(sm.anger <= 0.25);
  });
  await t.test('petting soothes at once with two hearts', () => {
    const { sm } = make();
    mashSpace(sm, [1000, 1100, 1200, 1300, 1400]);
    sm.consumeParticles();
    sm.setPetting(true, -1, 1500);
    assert.deepEqual([sm.anger, sm.isAngry, sm.angryUntil], [0, false, 0]);
    assert.deepEqual(sm.consumeParticles(), [{ kind: 'heart' }, { kind: 'heart' }]);
  });
});

// Types left-hand keys (one paw, so the tail never helps) `gap` ms apart with
// ticks every 8 ms; returns the time of the last stroke.
function burst(sm, n, gap, start = 1000) {
  const codes = ['KeyQ', 'KeyW', 'KeyE', 'KeyR', 'KeyT', 'KeyA', 'KeyS', 'KeyD', 'KeyF'];
  let t = start;
  for (let i = 0; i < n; i += 1) {
    sm.keyDown(codes[i], '', t);
    sm.keyUp(codes[i], t + 20);
    if (i < n - 1) { run(sm, t, t + gap, 8); t += gap; }
  }
  return t;
}

test('post-burst sigh', async (t) => {
  await t.test('a fast burst ends in a sigh 480 ms after the last stroke', () => {
    const { sm } = make();
    sm.nextAct = 1e12;
    const last = burst(sm, 7, 40);
    assert.ok(sm.burstPeakRate >= 5.5, `peak ${sm.burstPeakRate}`);
    assert.equal(sm.isAngry, false);
    run(sm, last, last + 472, 8);
    assert.equal(sm.postBurstSighAt, -1e9);
    sm.tick(0.008, last + 480);
    assert.equal(sm.postBurstSighAt, last + 480);
    assert.equal(sm.burstPeakRate, 0);
    assert.equal(sm.computeFlags(last + 480 + 1049).postBurstSigh, true);
    assert.equal(sm.computeFlags(last + 480 + 1050).postBurstSigh, false);
    run(sm, last + 480, last + 1000, 8);
    assert.equal(sm.postBurstSighAt, last + 480, 'a second check finds no burst');
  });
  await t.test('a slow burst does not', () => {
    const { sm } = make();
    sm.nextAct = 1e12;
    const last = burst(sm, 7, 400);
    run(sm, last, last + 1000, 8);
    assert.equal(sm.postBurstSighAt, -1e9);
  });
  await t.test('reduced motion does not', () => {
    const { sm } = make();
    sm.setReduceMotion(true);
    const last = burst(sm, 7, 40);
    run(sm, last, last + 1000, 8);
    assert.equal(sm.postBurstSighAt, -1e9);
  });
});

test('Enter nods the cat', () => {
  const { sm } = make();
  sm.keyDown('Enter', '⏎', 1000);
  assert.equal(sm.computeFlags(1259).enterNod, true);
  assert.equal(sm.computeFlags(1260).enterNod, false);
});

test('tail poke is refused while asleep, resting, dragged, or outside the cat', () => {
  const refused = [
    ['asleep', (sm) => sm.toggleSleep(900)],
    ['resting', (sm) => sm.triggerBreakReminder(900)],
    ['dragged', (sm) => sm.setDragging(true, 900)],
    ['spider', (sm) => sm.updateConfig({ skin: 'ink_spider' }, 900)],
  ];
  for (const [name, setup] of refused) {
    const { sm, log } = make();
    setup(sm);
    assert.equal(sm.triggerTailPoke(1000), false, name);
    assert.equal(log.pokes, 0);
  }
  const { sm, log } = make();
  assert.equal(sm.triggerTailPoke(1000), true);
  assert.equal(log.pokes, 1);
  assert.equal(sm.tailAct, 'poke_fluff');
  assert.equal(sm.computeFlags(1949).tailPoked, true);
  assert.equal(sm.computeFlags(1950).tailPoked, false);
});

test('species switch clears the cat state; a switch between cats keeps it', () => {
  const setup = () => {
    const { sm } = make();
    mashSpace(sm, [1000, 1100, 1200, 1300, 1400]);
    sm.triggerIdleAct('lick', 1500);
    return sm;
  };
  const cat = setup();
  cat.updateConfig({ skin: 'silver_fold' }, 1600);
  assert.equal(cat.isAngry, true);
  assert.equal(cat.act, 'lick');
  const spider = setup();
  spider.updateConfig({ skin: 'ink_spider' }, 1600);
  assert.deepEqual([spider.isAngry, spider.anger, spider.act, spider.tailAct], [false, 0, null, null]);
  assert.equal(spider.nextAct, 7600);
  assert.equal(spider.down.size, 0, 'the mashed keys were released earlier');
});

test('a drag clears inputs, petting, acts and anger', () => {
  const { sm, log } = make();
  mashSpace(sm, [1000, 1100, 1200, 1300, 1400]);
  sm.setInput(new Set(['KeyA']), new Set(['left']), null, 1500);
  sm.consumeChipReleases();
  sm.setDragging(true, 1600);
  assert.deepEqual([sm.anger, sm.isAngry, sm.act, sm.tailAct, sm.down.size, sm.buttonsDown], [0, false, null, null, 0, 0]);
  assert.deepEqual(sm.consumeChipReleases().map((r) => r.code), ['KeyA']);
  assert.equal(sm.computeFlags(1700).dragging, true);
  assert.equal(log.state.at(-1).mode, 'awake');
  const n = log.state.length;
  sm.setDragging(true, 1700);
  assert.equal(log.state.length, n, 'no change, no report');
});

test('idle acts start when calm, drawn from the pool for the calm time', () => {
  const { sm } = make();
  sm.setReduceMotion(false);
  const realRandom = Math.random;
  try {
    Math.random = () => 0.99; // last entry of each pool, longest gaps
    sm.tick(0.016, 5000);
    assert.equal(sm.act, null);
    sm.tick(0.016, 6016);
    assert.equal(sm.act, 'lick');
    assert.equal(sm.actUntil, 6016 + 3200);
    sm.tick(0.016, 6032); // poses are set before the acts, so the lick shows a tick later
    assert.equal(sm.paws.R.mode, 'lick');
    // calm for 45 s or more: the deep pool
    assert.deepEqual(sm.getIdleActPool(45000, 100000).at(-1), 'stretch');
    sm.lastBellyUpAt = 50000;
    assert.ok(!sm.getIdleActPool(45000, 100000).includes('belly_up'));
    assert.equal(sm.getIdleActDuration('nope'), 1700);
    assert.equal(sm.triggerIdleAct('nope', 7000), false);
  } finally {
    Math.random = realRandom;
  }
});

test('the species table\'s behaviours decide the cat-only branches of the machine', async () => {
  const { SPECIES_TABLE, getSkinsForSeries, NO_EXTRA_BEHAVIOURS } = await import('../../frontend-dist/src/engine/liquidCatConfig.js');
  assert.deepEqual(Object.keys(NO_EXTRA_BEHAVIOURS).sort(), ['bellyUp', 'moods', 'mouseFocus', 'tail']);
  for (const row of SPECIES_TABLE.filter((r) => r.machine === 'PetStateMachine')) {
    const own = row.behaviours;
    for (const skin of getSkinsForSeries(row.id)) {
      const what = `${row.id} / ${skin.id}`;
      // Tail poke and the angry demo.
      assert.equal(make({ skin: skin.id }, 0).sm.triggerTailPoke(1000), own.tail, what);
      assert.equal(make({ skin: skin.id }, 0).sm.triggerAngryDemo(1000), own.moods, what);
      // Enter nod after a key stroke.
      const { sm } = make({ skin: skin.id }, 0);
      sm.setInput(new Set(['Enter']), new Set(), new Map([['Enter', '⏎']]), 1000);
      assert.equal(sm.tick(0.016, 1100).enterNod, own.moods, what);
      // Deep idle acts (belly-up among them) after a long calm.
      assert.equal(make({ skin: skin.id }, 0).sm.getIdleActPool(60000, 200000).includes('belly_up'), own.bellyUp, what);
    }
  }
});
