// The machine's run-time snapshot: taken on one page's clock, restored on
// another's. Every clock is driven: the page clocks (`now`) and the wall clock
// (`wallNow`) are given to each call.
import test, { after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { PetStateMachine } from '../../frontend-dist/src/engine/stateMachine.js';
import { FrogStateMachine } from '../../frontend-dist/src/engine/frogStateMachine.js';
import { DEFAULT_CONFIG } from '../../frontend-dist/src/engine/liquidCatConfig.js';
import {
  readRuntimeSnapshot, RUNTIME_SNAPSHOT_KIND, RUNTIME_SNAPSHOT_VERSION,
} from '../../frontend-dist/src/engine/runtimeSnapshot.js';
import { machineForSkin } from '../../frontend-dist/src/host/machines.js';
import { MemoryStorage, today, machineMaker, run } from './machineHarness.mjs';

const STATS_KEY = 'tavorine_pomo_stats_v1';
let storage;
beforeEach(() => { storage = new MemoryStorage(); globalThis.localStorage = storage; });

const machines = [];
after(() => { for (const m of machines) m.dispose(); delete globalThis.localStorage; });

// A wall-clock moment for the tests (any fixed value works).
const WALL = 1_700_000_000_000;

const make = machineMaker(machines, { sleepTimeoutSec: 7200 });

// The snapshot as it travels: JSON text through the native side and back.
const travel = (snap) => JSON.parse(JSON.stringify(snap));

// What the machine shows of its lasting state.
const lasting = (sm) => ({
  mode: sm.mode, pomoPhase: sm.pomoPhase, pomoPaused: sm.pomoPaused, focusRunning: sm.focusRunning,
  pomoFocusSec: sm.pomoFocusSec, pomoBreakSec: sm.pomoBreakSec, focusTotalSec: sm.focusTotalSec,
  focusRemainingSec: sm.focusRemainingSec, todayPomodoros: sm.todayPomodoros, pomoDate: sm._pomoDate,
  todayKeystrokes: sm.todayKeystrokes, todayClicks: sm.todayClicks, waterElapsedSec: sm.waterElapsedSec,
});

const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;

test('a running focus phase: its deadline on the wall clock; restored 10 s later it has 10 s less', () => {
  const { sm: a } = make({ pomoFocusMin: 25 }, 0);
  a.startPomodoro(undefined, undefined, 1000);
  run(a, 1000, 6000); // 5 s of frames: 1495 s left
  assert.ok(near(a.focusRemainingSec, 1495));
  const snap = travel(a.runtimeSnapshot(WALL, 6000));
  assert.equal(snap.kind, RUNTIME_SNAPSHOT_KIND);
  assert.equal(snap.version, RUNTIME_SNAPSHOT_VERSION);
  assert.equal(snap.savedAt, WALL);
  assert.ok(near(snap.focusEndsAt, WALL + 1495 * 1000, 1e-3));
  assert.equal(snap.focusRemainingSec, null);

  // A new page: its clock starts again near zero.
  const { sm: b, log } = make({ pomoFocusMin: 25 }, 300);
  assert.equal(b.restoreRuntimeSnapshot(snap, WALL + 10_000, 400), true);
  assert.equal(b.pomoPhase, 'focus');
  assert.equal(b.pomoPaused, false);
  assert.equal(b.focusRunning, true);
  assert.equal(b.mode, 'focus');
  assert.ok(near(b.focusRemainingSec, 1485, 1e-6), String(b.focusRemainingSec));
  assert.equal(b.focusTotalSec, 1500);
  // Reported once, as a start reports: the state, then the timer.
  assert.deepEqual(log.order, ['state:focus', 'timer']);
  assert.ok(near(log.timer[0][0], 1485, 1e-6));
  assert.deepEqual(log.timer[0][2], { phase: 'focus', paused: false, todayPomodoros: 0 });
  // And it runs on from there with the new page's frames, reporting each new second.
  run(b, 400, 2400);
  assert.ok(near(b.focusRemainingSec, 1483, 1e-6));
  assert.deepEqual(log.timer.slice(1).map((x) => Math.ceil(x[0])), [1484, 1483]);
});

test('a paused phase stays paused with the same time left, however long the page was away', () => {
  const { sm: a } = make({ pomoFocusMin: 25 }, 0);
  a.startPomodoro(undefined, undefined, 0);
  run(a, 0, 4000);
  a.togglePausePomodoro(4000);
  const snap = travel(a.runtimeSnapshot(WALL, 4000));
  assert.equal(snap.focusEndsAt, null);
  assert.ok(near(snap.focusRemainingSec, 1496));

  const { sm: b } = make({ pomoFocusMin: 25 }, 0);
  assert.equal(b.restoreRuntimeSnapshot(snap, WALL + 3_600_000, 50), true);
  assert.equal(b.pomoPhase, 'focus');
  assert.equal(b.pomoPaused, true);
  assert.equal(b.focusRunning, false);
  assert.equal(b.mode, 'awake');
  assert.ok(near(b.focusRemainingSec, 1496));
  run(b, 50, 3050);
  assert.ok(near(b.focusRemainingSec, 1496), 'a paused phase does not count');
  // Resuming runs it from there.
  b.togglePausePomodoro(3050);
  assert.equal(b.mode, 'focus');
  run(b, 3050, 4050);
  assert.ok(near(b.focusRemainingSec, 1495));
});

test("today's counts and the phase lengths come back", () => {
  storage.setItem(STATS_KEY, JSON.stringify({ date: today(), count: 3 }));
  const { sm: a } = make({ pomoFocusMin: 50, pomoBreakMin: 10 }, 0);
  for (const [i, code] of ['KeyA', 'KeyB', 'KeyC', 'KeyD', 'KeyE', 'KeyF'].entries()) {
    a.setInput(new Set([code]), new Set(), new Map(), 100 + i * 200);
    a.setInput(new Set(), new Set(), new Map(), 150 + i * 200);
  }
  a.setInput(new Set(), new Set(['left']), new Map(), 2000);
  a.setInput(new Set(), new Set(), new Map(), 2050);
  a.setInput(new Set(), new Set(['right']), new Map(), 2100);
  assert.deepEqual([a.todayKeystrokes, a.todayClicks, a.todayPomodoros], [6, 2, 3]);
  const snap = travel(a.runtimeSnapshot(WALL, 2200));

  storage.setItem(STATS_KEY, JSON.stringify({ date: today(), count: 0 }));
  const { sm: b } = make({ pomoFocusMin: 25 }, 0);
  b.restoreRuntimeSnapshot(snap, WALL + 2000, 10);
  const got = lasting(b);
  assert.deepEqual([got.todayKeystrokes, got.todayClicks, got.todayPomodoros, got.pomoDate], [6, 2, 3, today()]);
  // Idle keeps its own lengths (the next focus phase is the stored one's).
  assert.deepEqual([got.pomoPhase, got.pomoFocusSec, got.pomoBreakSec, got.focusTotalSec, got.focusRemainingSec],
    ['idle', 3000, 600, 3000, 3000]);
  // Counting goes on from the restored numbers.
  b.setInput(new Set(['KeyZ']), new Set(), new Map(), 20);
  assert.equal(b.todayKeystrokes, 7);
});

test('a focus phase that ended while the page was away: the break began then, counted, the chime once', () => {
  const { sm: a } = make({ pomoFocusMin: 25, pomoBreakMin: 5 }, 0);
  a.startPomodoro(undefined, undefined, 0);
  a.focusRemainingSec = 3; // 3 s left when the snapshot was taken
  const snap = travel(a.runtimeSnapshot(WALL, 1000));

  const { sm: b, log } = make({ pomoFocusMin: 25, pomoBreakMin: 5 }, 0);
  b.restoreRuntimeSnapshot(snap, WALL + 10_000, 500); // away 10 s: the focus ended 7 s ago
  assert.equal(b.pomoPhase, 'break');
  assert.equal(b.mode, 'break_reminder');
  assert.ok(near(b.focusRemainingSec, 300 - 7, 1e-3), String(b.focusRemainingSec));
  assert.equal(b.todayPomodoros, 1);
  assert.deepEqual(JSON.parse(storage.getItem(STATS_KEY)), { date: today(), count: 1 });
  // The rest began 7 s before the restore, on the new page's clock.
  assert.ok(near(b.breakEnteredAt, 500 - 7000, 2), String(b.breakEnteredAt));
  // What came due is reported once, in the machine's own order, then the state and the timer.
  assert.deepEqual(log.order, ['breakStart', 'complete:focus', 'state:break_reminder', 'timer']);
  assert.deepEqual(log.phase, [['focus', 1]]);
  // The rest is dismissed 120 s after it began, not after the restore.
  run(b, 500, 500 + 112_000, 500);
  assert.equal(b.mode, 'break_reminder');
  run(b, 500 + 112_000, 500 + 114_000, 500);
  assert.equal(b.mode, 'awake');
  assert.equal(b.pomoPhase, 'break', 'the break itself counts on');
});

// A focus 3 s from its end, snapshotted and restored `awayMs` later into a
// fresh machine (25 min focus, 5 min break, auto-cycle as given).
function restoredAfterFocusEnd(autoCycle, awayMs) {
  const config = { pomoFocusMin: 25, pomoBreakMin: 5, pomoAutoCycle: autoCycle };
  const { sm: a } = make(config, 0);
  a.startPomodoro(undefined, undefined, 0);
  a.focusRemainingSec = 3;
  const snap = travel(a.runtimeSnapshot(WALL, 0));
  const restored = make(config, 0);
  restored.sm.restoreRuntimeSnapshot(snap, WALL + awayMs, 100);
  return restored;
}

test('phases that all ended while away: the last one finished is reported once', async (t) => {
  await t.test('auto-cycle on: focus, break, and into the next focus', () => {
    const { sm: b, log } = restoredAfterFocusEnd(true, (3 + 300 + 10) * 1000);
    assert.equal(b.pomoPhase, 'focus');
    assert.equal(b.mode, 'focus');
    assert.ok(near(b.focusRemainingSec, 1490, 1e-3), String(b.focusRemainingSec));
    assert.equal(b.todayPomodoros, 1);
    // No rest sound: the pet no longer rests. One chime, for the break that ended.
    assert.deepEqual(log.order, ['complete:break', 'state:focus', 'timer']);
    assert.deepEqual(log.phase, [['break', 1]]);
  });
  await t.test('auto-cycle off: back to idle', () => {
    const { sm: b, log } = restoredAfterFocusEnd(false, 3600_000);
    assert.deepEqual([b.pomoPhase, b.mode, b.focusRunning, b.focusRemainingSec], ['idle', 'awake', false, 1500]);
    assert.equal(b.todayPomodoros, 1);
    assert.deepEqual(log.phase, [['break', 1]]);
    assert.ok(!log.order.includes('breakStart'));
  });
  await t.test('hours of one-minute cycles are all counted', () => {
    const { sm: a } = make({ pomoFocusMin: 1, pomoBreakMin: 1, pomoAutoCycle: true }, 0);
    a.startPomodoro(undefined, undefined, 0);
    const snap = travel(a.runtimeSnapshot(WALL, 0));
    const { sm: b, log } = make({ pomoFocusMin: 1, pomoBreakMin: 1, pomoAutoCycle: true }, 0);
    b.restoreRuntimeSnapshot(snap, WALL + 5 * 3600_000 + 30_000, 0);
    assert.equal(b.todayPomodoros, 150);
    assert.equal(b.pomoPhase, 'focus');
    assert.ok(near(b.focusRemainingSec, 30, 0.2), String(b.focusRemainingSec));
    assert.equal(log.phase.length, 1);
  });
});

test('the rest reminder: its progress counts on while away, and fires when it came due', async (t) => {
  await t.test('progress counts on', () => {
    const { sm: a } = make({ waterIntervalMin: 45 }, 0);
    run(a, 0, 100_000, 500);
    assert.ok(near(a.waterElapsedSec, 100));
    const snap = travel(a.runtimeSnapshot(WALL, 100_000));
    const { sm: b, log } = make({ waterIntervalMin: 45 }, 0);
    b.restoreRuntimeSnapshot(snap, WALL + 60_000, 20);
    assert.equal(b.mode, 'awake');
    assert.ok(near(b.waterElapsedSec, 160, 1e-6), String(b.waterElapsedSec));
    assert.deepEqual(log.order, ['state:awake', 'timer']);
  });
  await t.test('it came due while away: the rest began then, with its sound once', () => {
    const { sm: a } = make({ waterIntervalMin: 45 }, 0);
    a.waterElapsedSec = 45 * 60 - 30; // 30 s to go
    const snap = travel(a.runtimeSnapshot(WALL, 1000));
    const { sm: b, log } = make({ waterIntervalMin: 45 }, 0);
    b.restoreRuntimeSnapshot(snap, WALL + 50_000, 5000);
    assert.equal(b.mode, 'break_reminder');
    assert.equal(b.waterElapsedSec, 0);
    assert.ok(near(b.breakEnteredAt, 5000 - 20_000, 2), String(b.breakEnteredAt));
    assert.deepEqual(log.order, ['breakStart', 'state:break_reminder', 'timer']);
    assert.equal(b.pomoPhase, 'idle', 'the Pomodoro is not touched');
  });
  await t.test('it came due and was dismissed while away: no sound, counting again since', () => {
    const { sm: a } = make({ waterIntervalMin: 45 }, 0);
    a.waterElapsedSec = 45 * 60 - 30;
    const snap = travel(a.runtimeSnapshot(WALL, 0));
    const { sm: b, log } = make({ waterIntervalMin: 45 }, 0);
    b.restoreRuntimeSnapshot(snap, WALL + (30 + 120 + 40) * 1000, 0);
    assert.equal(b.mode, 'awake');
    assert.ok(near(b.waterElapsedSec, 40, 0.01), String(b.waterElapsedSec));
    assert.deepEqual(log.order, ['state:awake', 'timer']);
  });
  await t.test('a rest under way keeps its own 120 s', () => {
    const { sm: a } = make({ waterIntervalMin: 45 }, 0);
    a.triggerBreakReminder(10_000);
    const snap = travel(a.runtimeSnapshot(WALL, 70_000)); // the rest is 60 s old
    assert.equal(snap.breakEnteredAt, WALL - 60_000);
    const { sm: b, log } = make({ waterIntervalMin: 45 }, 0);
    b.restoreRuntimeSnapshot(snap, WALL + 30_000, 1000); // 90 s old now
    assert.equal(b.mode, 'break_reminder');
    assert.deepEqual(log.order, ['state:break_reminder', 'timer'], 'no second entry sound');
    run(b, 1000, 1000 + 29_500, 500);
    assert.equal(b.mode, 'break_reminder');
    run(b, 1000 + 29_500, 1000 + 31_000, 500);
    assert.equal(b.mode, 'awake');
  });
  await t.test('while asleep nothing counts', () => {
    const { sm: a } = make({ waterIntervalMin: 45 }, 0);
    a.waterElapsedSec = 45 * 60 - 30;
    a.toggleSleep(0);
    const snap = travel(a.runtimeSnapshot(WALL, 0));
    const { sm: b } = make({ waterIntervalMin: 45 }, 0);
    b.restoreRuntimeSnapshot(snap, WALL + 600_000, 0);
    assert.equal(b.mode, 'sleepy');
    assert.ok(near(b.waterElapsedSec, 45 * 60 - 30));
  });
});

test('the sleep timeout starts anew at the restore', () => {
  const { sm: a } = make({ sleepTimeoutSec: 120, waterIntervalMin: 0 }, 0);
  const snap = travel(a.runtimeSnapshot(WALL, 100_000)); // no input for 100 s
  const { sm: b } = make({ sleepTimeoutSec: 120, waterIntervalMin: 0 }, 0);
  b.restoreRuntimeSnapshot(snap, WALL + 60_000, 1000);
  assert.equal(b.mode, 'awake');
  run(b, 1000, 1000 + 119_500, 500);
  assert.equal(b.mode, 'awake');
  run(b, 1000 + 119_500, 1000 + 121_000, 500);
  assert.equal(b.mode, 'sleepy');
});

test('a wall clock set back counts no time', () => {
  const { sm: a } = make({ pomoFocusMin: 25 }, 0);
  a.startPomodoro(undefined, undefined, 0);
  const snap = travel(a.runtimeSnapshot(WALL, 0));
  const { sm: b } = make({ pomoFocusMin: 25 }, 0);
  b.restoreRuntimeSnapshot(snap, WALL - 3600_000, 10);
  assert.equal(b.pomoPhase, 'focus');
  assert.equal(b.focusRemainingSec, 1500);
});

test('a bad or foreign snapshot changes nothing and reports nothing', () => {
  const { sm: a } = make({ pomoFocusMin: 25 }, 0);
  a.startPomodoro(undefined, undefined, 0);
  a.setInput(new Set(['KeyA']), new Set(), new Map(), 10);
  const good = travel(a.runtimeSnapshot(WALL, 100));
  assert.ok(readRuntimeSnapshot(good));
  const bad = [
    null, undefined, 0, 'snapshot', [], [good], {}, { ...good, kind: 'something-else' }, { ...good, kind: undefined },
    { ...good, version: 2 }, { ...good, version: '1' }, { ...good, savedAt: 'now' }, { ...good, savedAt: -1 },
    { ...good, mode: 'dancing' }, { ...good, pomoPhase: 'lunch' }, { ...good, pomoPaused: 'no' },
    { ...good, pomoFocusSec: 0 }, { ...good, pomoFocusSec: 121 * 60 }, { ...good, pomoBreakSec: 61 * 60 },
    { ...good, focusTotalSec: NaN }, { ...good, focusEndsAt: null }, { ...good, focusEndsAt: WALL + 1e9 },
    { ...good, focusEndsAt: WALL - 60_000 }, { ...good, todayKeystrokes: -1 }, { ...good, todayClicks: '3' },
    { ...good, todayPomodoros: null }, { ...good, pomoDate: 'yesterday' }, { ...good, waterElapsedSec: -5 },
    { ...good, breakEnteredAt: 'then' }, { ...good, breakEnteredAt: undefined },
    { ...good, pomoPaused: true, focusRemainingSec: null },
    { ...good, pomoPaused: true, focusRemainingSec: 5000 },
  ];
  const { sm: b, log } = make({ pomoFocusMin: 10 }, 0);
  b.setInput(new Set(['KeyQ']), new Set(), new Map(), 5);
  const before = lasting(b);
  for (const v of bad) {
    assert.equal(readRuntimeSnapshot(v), null, JSON.stringify(v));
    assert.equal(b.restoreRuntimeSnapshot(v, WALL + 1000, 50), false, JSON.stringify(v));
  }
  assert.deepEqual(lasting(b), before);
  assert.deepEqual(log.order.filter((x) => x !== 'state:awake'), []);
  assert.equal(log.order.length, 0);
});

test('a frog machine restores a cat machine\'s snapshot, and the swap back carries it', () => {
  const { sm: cat } = make({ pomoFocusMin: 25, skin: 'liquid_black' }, 0);
  cat.startPomodoro(undefined, undefined, 0);
  cat.setInput(new Set(['KeyA']), new Set(['left']), new Map(), 100);
  const snap = travel(cat.runtimeSnapshot(WALL, 5000));

  const config = { ...DEFAULT_CONFIG, skin: 'moss_mochi', sleepTimeoutSec: 7200 };
  const { sm: frog } = make(config, 0, FrogStateMachine);
  assert.equal(frog.restoreRuntimeSnapshot(snap, WALL + 3000, 0), true);
  assert.deepEqual([frog.pomoPhase, frog.todayKeystrokes, frog.todayClicks], ['focus', 1, 1]);
  assert.ok(near(frog.focusRemainingSec, 1497, 1e-6));

  // The page swaps machines when the skin crosses the frog boundary: the
  // restored state goes with it.
  config.skin = 'liquid_black';
  const back = machineForSkin(frog, 'liquid_black', config, {});
  machines.push(back);
  assert.ok(back instanceof PetStateMachine && !(back instanceof FrogStateMachine));
  assert.deepEqual([back.pomoPhase, back.pomoPaused, back.todayKeystrokes, back.todayClicks],
    ['focus', false, 1, 1]);
  assert.ok(near(back.focusRemainingSec, 1497, 1e-6));
  // A snapshot of the new machine is the same state.
  const again = readRuntimeSnapshot(travel(back.runtimeSnapshot(WALL + 3000, 0)));
  assert.ok(near(again.remainingAtSave, 1497, 1e-6));
  assert.equal(again.todayKeystrokes, 1);
});

test('a frog that comes back resting goes on catching fireflies', () => {
  const config = { ...DEFAULT_CONFIG, skin: 'moss_mochi', sleepTimeoutSec: 7200 };
  const { sm: a } = make(config, 0, FrogStateMachine);
  a.triggerBreakReminder(0);
  const snap = travel(a.runtimeSnapshot(WALL, 1000));
  const { sm: b } = make(config, 0, FrogStateMachine);
  b.restoreRuntimeSnapshot(snap, WALL + 1000, 0);
  assert.equal(b.mode, 'break_reminder');
  b.tick(0.05, 50);
  assert.equal(b.firefly.phase, 'orbit');
});
