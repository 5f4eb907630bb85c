import test, { after } from 'node:test';
import assert from 'node:assert/strict';
import { FrogStateMachine, transferPetRuntimeState } from '../../frontend-dist/src/engine/frogStateMachine.js';
import { PetStateMachine } from '../../frontend-dist/src/engine/stateMachine.js';
import { DEFAULT_CONFIG } from '../../frontend-dist/src/engine/liquidCatConfig.js';

const machines = [];
after(() => { for (const m of machines) m.dispose(); });

function make(config = {}, now = 0, Machine = FrogStateMachine) {
  const log = { keys: [], shots: 0, state: [] };
  const sm = new Machine({ ...DEFAULT_CONFIG, skin: 'moss_mochi', ...config }, {
    onKeyActivity: (k) => log.keys.push(k),
    onFireflyShoot: () => { log.shots += 1; },
    onStateChange: (s) => log.state.push(s),
  }, now);
  machines.push(sm);
  return { sm, log };
}

function run(sm, from, to, step = 4) {
  for (let t = from + step; t <= to; t += step) sm.tick(step / 1000, t);
}

function clickMouse(sm, at) {
  sm.setInput(new Set(), new Set(['left']), null, at);
  sm.setInput(new Set(), new Set(), null, at + 20);
}

test('hand or tongue', async (t) => {
  const cases = [
    // [mode, mouse active, code, actuator in `down`]
    ['smart_hybrid', false, 'Digit5', 'tongue'],
    ['smart_hybrid', false, 'F12', 'tongue'],
    ['smart_hybrid', false, 'Escape', 'tongue'],
    ['smart_hybrid', false, 'Enter', 'tongue'],
    ['smart_hybrid', false, 'NumpadEnter', 'tongue'],
    ['smart_hybrid', false, 'KeyA', 'R'],
    ['smart_hybrid', false, 'KeyJ', 'L'],
    ['smart_hybrid', true, 'KeyJ', 'tongue'],
    ['smart_hybrid', true, 'KeyA', 'R'],
    ['smart_hybrid', true, 'Space', 'R'],
    ['smart_hybrid', false, 'Space', 'L'],
    ['tongue_only', false, 'Space', 'tongue'],
    ['tongue_only', false, 'KeyA', 'tongue'],
    ['tongue_only', false, 'ShiftLeft', 'R'],
    ['tongue_only', false, 'ControlRight', 'L'],
    ['something_else', false, 'KeyA', 'R'],
    ['something_else', true, 'KeyJ', 'tongue'],
    ['', false, 'Digit1', 'tongue'],
  ];
  for (const [mode, mouse, code, want] of cases) {
    await t.test(`${mode || '(empty)'}${mouse ? ' after a click' : ''}: ${code} -> ${want}`, () => {
      const { sm } = make({ frogTongueMode: mode });
      if (mouse) clickMouse(sm, 1000);
      sm.keyDown(code, '', 1500);
      assert.equal(sm.down.get(code), want);
    });
  }
  await t.test('the mouse hand is free again once petted or resting', () => {
    const { sm } = make();
    clickMouse(sm, 1000);
    sm.setPetting(true, -1, 1100);
    sm.keyDown('KeyJ', '', 1200);
    assert.equal(sm.down.get('KeyJ'), 'L');
  });
});

test('two tongue keys 20 ms apart: two LandEvents, the tongue stays out while either is held', () => {
  const { sm } = make();
  sm.setInput(new Set(['Digit1']), new Set(), new Map([['Digit1', '1']]), 1000);
  sm.setInput(new Set(['Digit1', 'Digit2']), new Set(), new Map([['Digit2', '2']]), 1020);
  assert.deepEqual(sm.consumeLandEvents(), [{ code: 'Digit1', label: '1', side: 'tongue', stillHeld: true, at: 1020 }]);
  assert.equal(sm.tongue.strikeSeq, 2);
  assert.equal(sm.tongue.sideHint, 'R');
  run(sm, 1020, 1100);
  assert.deepEqual(sm.consumeLandEvents().map((e) => [e.code, e.side, e.at]), [['Digit2', 'tongue', 1084]]);
  assert.equal(sm.thumpSide, 0.65);
  sm.setInput(new Set(['Digit2']), new Set(), null, 1200);
  run(sm, 1200, 1300);
  assert.equal(sm.tongue.mode, 'dwell');
  assert.equal(sm.tongue.held, 1);
  sm.setInput(new Set(), new Set(), null, 1300);
  assert.equal(sm.tongue.held, 0);
  sm.tick(0.004, 1304);
  assert.equal(sm.tongue.mode, 'retract');
  assert.equal(sm.tongue.retractStartAt, 1304);
  run(sm, 1304, 1408);
  assert.equal(sm.tongue.mode, 'retract');
  sm.tick(0.004, 1409);
  assert.equal(sm.tongue.mode, 'rest');
  assert.deepEqual(sm.consumeChipReleases().map((r) => r.code), ['Digit1', 'Digit2']);
  assert.deepEqual(sm.paws.L.strikeSeq + sm.paws.R.strikeSeq, 0, 'no hand moved');
});

test('a tongue key held for 3 s lands once and is released by the hold sweep', () => {
  const { sm } = make();
  const lands = [];
  sm.setInput(new Set(['Enter']), new Set(), null, 1000);
  for (let t = 1004; t <= 4000; t += 4) {
    sm.tick(0.004, t);
    lands.push(...sm.consumeLandEvents());
    if (t === 2000) assert.equal(sm.tongue.mode, 'dwell');
  }
  assert.deepEqual(lands.map((e) => [e.code, e.stillHeld, e.at]), [['Enter', true, 1064]]);
  assert.equal(sm.tongue.held, 0);
  assert.equal(sm.tongue.mode, 'rest');
  assert.equal(sm.down.size, 0);
  assert.equal(sm.tongue.strikeSeq, 1);
});

test('privacy mode: tongue and hand strike spots without LandEvents', () => {
  const { sm, log } = make({ privacyMode: true });
  sm.keyDown('Digit3', '3', 1000);
  const tg = sm.tongue.target;
  assert.equal(tg.code, null);
  assert.ok(tg.privX >= 300 && tg.privX < 760 && tg.privY >= 720 && tg.privY < 765);
  sm.keyDown('KeyA', 'a', 1010);
  sm.keyDown('KeyJ', 'j', 1020);
  run(sm, 1020, 1400);
  assert.deepEqual(sm.consumeLandEvents(), []);
  assert.deepEqual(log.keys.map((k) => [k.label, k.side]), [['弹舌敲键', 'R'], ['左手', 'R'], ['右手', 'L']]);
});

test('the frog never gets angry, never uses a tail, never lies on its back', () => {
  const { sm } = make();
  sm.nextAct = 1e12;
  let t = 1000;
  for (let i = 0; i < 30; i += 1) {
    const code = ['Space', 'KeyA', 'KeyJ'][i % 3];
    sm.keyDown(code, '', t);
    sm.keyUp(code, t + 10);
    t += 40;
    sm.tick(0.04, t);
  }
  assert.ok(![...sm.consumeLandEvents()].some((e) => e.side === 'T'));
  assert.deepEqual([sm.anger, sm.isAngry, sm.tailAct], [0, false, null]);
  for (let i = 0; i < 6; i += 1) {
    sm.setPetting(true, -1, t + i * 400);
    sm.setPetting(false, -1, t + i * 400 + 1);
  }
  sm.setPetting(true, -1, t + 3000);
  run(sm, t + 3000, t + 6000, 16);
  assert.notEqual(sm.act, 'belly_up');
  assert.equal(sm.triggerTailPoke(t + 6000), false);
  sm.setPetting(false, -1, t + 6100);
  assert.equal(sm.petReleaseAt, t + 6100);
});

test('croaks: the frog idle pool and its own gap', () => {
  const { sm } = make({}, 0);
  assert.equal(sm.nextAct, 3800);
  const realRandom = Math.random;
  try {
    Math.random = () => 0; // first pool entry ("croak"), shortest gaps
    run(sm, 0, 3800, 16);
    assert.equal(sm.act, null);
    sm.tick(0.016, 3816);
    assert.equal(sm.act, 'croak');
    assert.equal(sm.croakStartAt, 3816);
    assert.equal(sm.actUntil, 3816 + 1850);
    assert.equal(sm.nextAct, 3816 + 4800);
    assert.ok(sm.consumeParticles().some((p) => p.kind === 'croak_note'));
    run(sm, 3816, 3816 + 1856, 16);
    assert.equal(sm.act, null);
    assert.deepEqual(sm.getIdleActPool(100000, 0), ['croak', 'croak', 'croak', 'lookL', 'lookR', 'tilt']);
    assert.equal(sm.getIdleActDuration('ear'), 1700);
  } finally {
    Math.random = realRandom;
  }
});

test('the firefly loop while resting', () => {
  const { sm, log } = make({ waterIntervalMin: 0 });
  sm.nextAct = 1e12;
  sm.triggerBreakReminder(1000);
  assert.equal(sm.firefly.phase, 'orbit');
  const seen = [];
  let bursts = 0;
  let hearts = 0;
  for (let t = 1005; t <= 10000; t += 5) {
    sm.tick(0.005, t);
    const last = seen.at(-1);
    if (!last || last[0] !== sm.firefly.phase) seen.push([sm.firefly.phase, t]);
    if (sm.consumeFireflyBurst()) bursts += 1;
    hearts += sm.consumeParticles().filter((p) => p.kind === 'heart').length;
  }
  assert.deepEqual(seen.slice(0, 7), [
    ['orbit', 1005], ['shoot', 3500], ['reel', 3595], ['chew', 3730], ['respawn', 4880], ['orbit', 5330], ['shoot', 7830],
  ]);
  assert.equal(log.shots, 2);
  assert.equal(bursts, 2);
  assert.equal(hearts, 2);
  assert.equal(sm.consumeFireflyBurst(), false);

  // tapping the firefly: only during its orbit; it restarts the auto-dismiss
  assert.equal(sm.firefly.phase, 'orbit');
  assert.equal(sm.snatchFireflyNow(10000), true);
  assert.deepEqual([sm.firefly.phase, sm.breakEnteredAt, sm.lastInput, log.shots], ['shoot', 10000, 10000, 3]);
  run(sm, 10000, 10100, 5);
  assert.equal(sm.firefly.phase, 'reel');
  assert.equal(sm.snatchFireflyNow(10100), false);
  assert.equal(sm.breakEnteredAt, 10000);
  run(sm, 10100, 129950, 50);
  assert.equal(sm.mode, 'break_reminder', 'the snatch restarted the 120 s');
  run(sm, 129950, 130000, 50);
  assert.equal(sm.mode, 'awake');
  assert.equal(sm.firefly.phase, 'idle');
});

test('acknowledging the rest sends the firefly away; a Pomodoro break brings it', () => {
  const { sm } = make();
  sm.triggerBreakReminder(1000);
  sm.tick(0.005, 1005);
  sm.acknowledgeBreak(1010);
  assert.deepEqual([sm.mode, sm.firefly.phase, sm.firefly.pendingBurst], ['awake', 'idle', false]);
  sm.startPomodoro(25, 5, 2000);
  sm.skipPomodoroPhase(3000);
  assert.deepEqual([sm.mode, sm.firefly.phase, sm.firefly.phaseStartAt], ['break_reminder', 'orbit', 3000]);
});

test('clearing inputs pulls the tongue back at once', () => {
  const { sm } = make();
  sm.setInput(new Set(['Digit1']), new Set(), null, 1000);
  sm.setDragging(true, 1010);
  assert.deepEqual([sm.tongue.mode, sm.tongue.held, sm.tongue.landed, sm.tongue.pending], ['rest', 0, true, null]);
  run(sm, 1010, 1200);
  assert.deepEqual(sm.consumeLandEvents(), []);
});

test('runtime transfer across the frog boundary', async (t) => {
  await t.test('frog to cat while resting keeps the mode and the Pomodoro', () => {
    const { sm: frog } = make({ pomoFocusMin: 25 }, 0);
    frog.startPomodoro(undefined, undefined, 0);
    run(frog, 0, 10000, 62.5);
    frog.keyDown('KeyA', '', 10000);
    frog.setInput(new Set(['KeyJ']), new Set(['left']), null, 10100);
    frog.triggerBreakReminder(10200);
    frog.onPointerMove(30, 40, 10300, { normX: 0.2, normY: 0.3 });
    const remaining = frog.focusRemainingSec;

    const { sm: cat } = make({ skin: 'liquid_black' }, 20000, PetStateMachine);
    transferPetRuntimeState(frog, cat);
    frog.dispose();
    assert.equal(cat.mode, 'break_reminder');
    assert.equal(cat.focusRemainingSec, remaining);
    assert.deepEqual([cat.pomoPhase, cat.focusRunning, cat.todayKeystrokes, cat.todayClicks], ['focus', true, 2, 1]);
    assert.deepEqual(cat.pointerClient, { x: 30, y: 40 });
    assert.notEqual(cat.pointerClient, frog.pointerClient);
    assert.deepEqual([cat.down.size, cat.buttonsDown, cat.breakEnteredAt, cat.lastInput], [0, 0, 0, 20000]);
    // no entry time for the rest on the new machine: it is not dismissed by time
    run(cat, 20000, 200000, 125);
    assert.equal(cat.mode, 'break_reminder');
    assert.ok(cat.focusRemainingSec < remaining, 'the focus phase counts on');
    cat.refreshBreakActivity(200000);
    run(cat, 200000, 320125, 125);
    assert.notEqual(cat.mode, 'break_reminder');
  });
  await t.test('cat to frog keeps the counts exactly; nulls stay null', () => {
    const { sm: cat } = make({ skin: 'silver_fold' }, 0, PetStateMachine);
    cat.setInput(new Set(['KeyA']), new Set(['left']), null, 100);
    cat.startPomodoro(30, 10, 200);
    cat.togglePausePomodoro(300);
    cat._pomoDate = '2026-01-02';
    cat.todayPomodoros = 3;
    cat.waterElapsedSec = 12.5;
    cat.reduceMotion = true;
    const { sm: frog } = make({}, 1000);
    transferPetRuntimeState(cat, frog);
    for (const k of ['mode', 'todayKeystrokes', 'todayClicks', 'pomoPhase', 'pomoPaused', 'pomoFocusSec',
      'pomoBreakSec', 'focusRunning', 'focusTotalSec', 'focusRemainingSec', 'todayPomodoros', '_pomoDate',
      'waterElapsedSec', 'reduceMotion']) {
      assert.deepEqual(frog[k], cat[k], k);
    }
    assert.deepEqual([frog.pointerClient, frog.pointerNorm, frog.lastPointerClient], [null, null, null]);
    assert.deepEqual([frog.firefly.phase, frog.act, frog.down.size], ['idle', null, 0]);
  });
  await t.test('a missing machine is ignored', () => {
    const { sm } = make();
    transferPetRuntimeState(null, sm);
    transferPetRuntimeState(sm, undefined);
    assert.equal(sm.mode, 'awake');
  });
});
