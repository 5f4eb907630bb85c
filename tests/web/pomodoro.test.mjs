import test, { after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { MemoryStorage, dateText, today, machineMaker, run } from './machineHarness.mjs';

const KEY = 'tavorine_pomo_stats_v1';
const LEGACY = 'brimlora_pomo_stats_v1';

const yesterday = () => { const d = new Date(); d.setDate(d.getDate() - 1); return dateText(d); };

let storage;
beforeEach(() => { storage = new MemoryStorage(); globalThis.localStorage = storage; });

const machines = [];
after(() => { for (const m of machines) m.dispose(); delete globalThis.localStorage; });

const make = machineMaker(machines);

test('starting a focus phase reports the state, then the timer; the timer ticks once per second', () => {
  const { sm, log } = make({ pomoFocusMin: 25 });
  sm.startPomodoro(undefined, undefined, 1000);
  assert.deepEqual(log.order, ['state:focus', 'timer']);
  assert.deepEqual(log.timer[0], [1500, 1500, { phase: 'focus', paused: false, todayPomodoros: 0 }]);
  assert.deepEqual(log.state[0], {
    mode: 'focus', isPetting: false, focusRunning: true, focusRemainingSec: 1500, pomoPhase: 'focus',
    pomoPaused: false, pomoTotalSec: 1500, todayPomodoros: 0, todayKeystrokes: 0, todayClicks: 0,
  });
  sm.tick(0.0625, 1062.5);
  assert.equal(log.timer.length, 2);
  assert.equal(log.timer[1][0], 1499.9375);
  run(sm, 1062.5, 4062.5);
  assert.deepEqual(log.timer.slice(2).map((x) => Math.ceil(x[0])), [1499, 1498, 1497]);
});

test('minutes are taken as numbers, defaulted and clamped', () => {
  const cases = [
    [[undefined, undefined], [25 * 60, 5 * 60]],
    [[0, 0], [25 * 60, 5 * 60]],
    [['abc', null], [25 * 60, 5 * 60]],
    [[500, 90], [120 * 60, 60 * 60]],
    [[-4, -1], [60, 60]],
    [[1.5, '2'], [90, 120]],
    [[0.5, 0.25], [60, 60]],
  ];
  for (const [args, [focus, brk]] of cases) {
    const { sm } = make({ pomoFocusMin: null, pomoBreakMin: '' });
    sm.startPomodoro(...args, 1000);
    assert.deepEqual([sm.pomoFocusSec, sm.pomoBreakSec], [focus, brk], JSON.stringify(args));
  }
});

test('a focus phase that runs out is counted, stored, and starts the break', () => {
  const { sm, log } = make({ pomoFocusMin: 1, pomoBreakMin: 2 });
  sm.startPomodoro(undefined, undefined, 0);
  log.order.length = 0;
  run(sm, 0, 59937.5);
  assert.equal(sm.pomoPhase, 'focus');
  sm.tick(0.0625, 60000);
  assert.equal(sm.pomoPhase, 'break');
  assert.equal(sm.todayPomodoros, 1);
  assert.deepEqual(JSON.parse(storage.getItem(KEY)), { date: today(), count: 1 });
  assert.equal(storage.getItem(LEGACY), null);
  assert.equal(sm.mode, 'break_reminder');
  assert.equal(sm.focusRemainingSec, 120);
  assert.equal(sm.focusTotalSec, 120);
  assert.equal(sm.breakEnteredAt, 60000);
  const tail = log.order.slice(log.order.indexOf('breakStart'));
  assert.deepEqual(tail, ['breakStart', 'complete:focus', 'state:break_reminder', 'timer']);
  assert.deepEqual(log.phase, [['focus', 1]]);
});

test('a break that runs out', async (t) => {
  for (const [autoCycle, phase, mode, remaining] of [[false, 'idle', 'awake', 60], [true, 'focus', 'focus', 60]]) {
    await t.test(`with auto-cycle ${autoCycle ? 'on' : 'off'}`, () => {
      const { sm, log } = make({ pomoFocusMin: 1, pomoBreakMin: 1, pomoAutoCycle: autoCycle });
      sm.startPomodoro(undefined, undefined, 0);
      sm.skipPomodoroPhase(100);
      run(sm, 100, 60100);
      assert.deepEqual(log.phase, [['focus', 0], ['break', 0]]);
      assert.equal(sm.pomoPhase, phase);
      assert.equal(sm.mode, mode);
      assert.equal(sm.focusRemainingSec, remaining);
      assert.equal(sm.focusRunning, autoCycle);
    });
  }
});

test('skipping', async (t) => {
  await t.test('a focus phase: the break begins uncounted, the completion is still reported', () => {
    storage.setItem(KEY, JSON.stringify({ date: today(), count: 4 }));
    const { sm, log } = make();
    sm.startPomodoro(25, 5, 0);
    sm.skipPomodoroPhase(1000);
    assert.deepEqual(log.phase, [['focus', 4]]);
    assert.equal(sm.todayPomodoros, 4);
    assert.equal(JSON.parse(storage.getItem(KEY)).count, 4);
    assert.equal(sm.mode, 'break_reminder');
  });
  for (const [autoCycle, phase] of [[true, 'focus'], [false, 'idle']]) {
    await t.test(`a break with auto-cycle ${autoCycle}: ${phase}, no completion`, () => {
      const { sm, log } = make({ pomoAutoCycle: autoCycle });
      sm.startPomodoro(25, 5, 0);
      sm.skipPomodoroPhase(1000);
      sm.togglePausePomodoro(1500); // a paused break is skipped the same way
      sm.skipPomodoroPhase(2000);
      assert.equal(sm.pomoPhase, phase);
      assert.deepEqual(log.phase, [['focus', 0]]);
      assert.equal(sm.pomoPaused, false);
    });
  }
  await t.test('idle: nothing', () => {
    const { sm, log } = make();
    sm.skipPomodoroPhase(1000);
    assert.equal(sm.pomoPhase, 'idle');
    assert.equal(log.state.length + log.timer.length, 0);
  });
});

test('pause and resume', () => {
  const { sm, log } = make({ pomoFocusMin: 25 });
  sm.togglePausePomodoro(0); // idle: starts
  assert.equal(sm.pomoPhase, 'focus');
  run(sm, 0, 10000);
  const left = sm.focusRemainingSec;
  sm.togglePausePomodoro(10000);
  assert.deepEqual([sm.pomoPaused, sm.focusRunning, sm.mode], [true, false, 'awake']);
  assert.deepEqual(log.timer.at(-1)[2], { phase: 'focus', paused: true, todayPomodoros: 0 });
  run(sm, 10000, 20000);
  assert.equal(sm.focusRemainingSec, left, 'a paused countdown stands still');
  sm.togglePausePomodoro(20000);
  assert.deepEqual([sm.pomoPaused, sm.focusRunning, sm.mode, sm.lastInput], [false, true, 'focus', 20000]);
  run(sm, 20000, 21000);
  assert.ok(Math.abs(sm.focusRemainingSec - (left - 1)) < 1e-6);
  // a paused break keeps the resting mode, and resuming returns to it
  sm.skipPomodoroPhase(21000);
  sm.togglePausePomodoro(22000);
  assert.equal(sm.mode, 'break_reminder');
  sm.acknowledgeBreak(23000);
  assert.equal(sm.mode, 'awake');
  sm.togglePausePomodoro(24000);
  assert.deepEqual([sm.mode, sm.breakEnteredAt], ['break_reminder', 21000]);
});

test('resuming a break entered more than 120 s ago shows the rest for one tick', () => {
  const { sm } = make({ pomoBreakMin: 10 });
  sm.startPomodoro(25, 10, 0);
  sm.skipPomodoroPhase(1000);
  sm.togglePausePomodoro(2000);
  sm.togglePausePomodoro(200000);
  assert.equal(sm.mode, 'break_reminder');
  sm.tick(0.016, 200016);
  assert.equal(sm.mode, 'awake');
  assert.equal(sm.pomoPhase, 'break');
});

test('a key press during a break ends the rest with hearts; the break counts on', () => {
  const { sm, log } = make({ pomoFocusMin: 1, pomoBreakMin: 1, pomoAutoCycle: true });
  sm.startPomodoro(undefined, undefined, 0);
  sm.skipPomodoroPhase(0);
  sm.consumeParticles();
  run(sm, 0, 10000);
  sm.keyDown('KeyA', 'a', 10000);
  assert.equal(sm.mode, 'awake');
  assert.deepEqual(sm.consumeParticles(), [{ kind: 'heart' }, { kind: 'heart' }]);
  sm.keyUp('KeyA', 10100);
  const remaining = sm.focusRemainingSec;
  run(sm, 10000, 20000);
  assert.ok(sm.focusRemainingSec < remaining);
  run(sm, 20000, 60000);
  assert.equal(sm.pomoPhase, 'focus');
  assert.equal(sm.mode, 'focus');
  assert.deepEqual(log.phase.at(-1), ['break', 0]);
});

test('the rest reminder is dismissed by itself after 120 s', async (t) => {
  await t.test('without attention', () => {
    const { sm, log } = make({ waterIntervalMin: 0 });
    sm.triggerBreakReminder(1000);
    assert.equal(sm.mode, 'break_reminder');
    run(sm, 1000, 120950);
    assert.equal(sm.mode, 'break_reminder');
    sm.tick(0.05, 121000);
    assert.equal(sm.mode, 'awake');
    assert.equal(log.state.at(-1).mode, 'awake');
    assert.deepEqual(sm.consumeParticles().filter((p) => p.kind === 'heart'), [], 'no hearts');
  });
  await t.test('a refresh restarts the 120 s', () => {
    const { sm } = make({ waterIntervalMin: 0 });
    sm.triggerBreakReminder(1000);
    run(sm, 1000, 100000);
    sm.refreshBreakActivity(100000);
    run(sm, 100000, 200000);
    assert.equal(sm.mode, 'break_reminder');
    run(sm, 200000, 220000);
    assert.equal(sm.mode, 'awake');
  });
  await t.test('during a running focus phase the pet returns to focus', () => {
    const { sm } = make({ pomoFocusMin: 60 });
    sm.startPomodoro(undefined, undefined, 0);
    sm.triggerBreakReminder(1000);
    assert.equal(sm.pomoPhase, 'focus', 'the reminder does not touch the phase');
    run(sm, 1000, 121000, 125);
    assert.equal(sm.mode, 'focus');
    assert.equal(sm.focusRemainingSec, 3600 - 120);
  });
});

test('falling asleep right after the auto-dismiss', async (t) => {
  // The pet's last input dates from the reminder's start. It sleeps once more
  // than the timeout has passed since then, so it falls asleep in the very tick
  // that dismisses the rest unless that tick comes exactly 120 s after it.
  await t.test('a tick exactly 120 s after the reminder: asleep at the next tick', () => {
    const { sm } = make({ waterIntervalMin: 0, sleepTimeoutSec: 120 });
    sm.triggerBreakReminder(1000);
    run(sm, 1000, 121000, 50);
    assert.equal(sm.mode, 'awake');
    sm.tick(0.05, 121050);
    assert.equal(sm.mode, 'sleepy');
  });
  await t.test('a tick past 120 s: dismissed and asleep in the same tick', () => {
    const { sm, log } = make({ waterIntervalMin: 0, sleepTimeoutSec: 120 });
    sm.triggerBreakReminder(1000);
    run(sm, 1000, 120990, 30);
    assert.equal(sm.mode, 'break_reminder');
    log.state.length = 0;
    sm.tick(0.03, 121020);
    assert.deepEqual(log.state.map((s) => s.mode), ['awake', 'sleepy']);
  });
});

test('sleep timeout', async (t) => {
  await t.test('an idle awake pet sleeps after the configured seconds', () => {
    const { sm } = make({ sleepTimeoutSec: 15, waterIntervalMin: 0 });
    run(sm, 0, 15000);
    assert.equal(sm.mode, 'awake');
    sm.tick(0.05, 15050);
    assert.equal(sm.mode, 'sleepy');
    assert.deepEqual(sm.consumeChipReleases(), []);
  });
  await t.test('input keeps it awake', () => {
    const { sm } = make({ sleepTimeoutSec: 15, waterIntervalMin: 0 });
    run(sm, 0, 10000);
    sm.onPointerMove(0, 0, 10000);
    sm.onPointerMove(10, 0, 10000);
    run(sm, 10000, 24000);
    assert.equal(sm.mode, 'awake');
  });
  await t.test('a running phase never sleeps; a paused one does', () => {
    const { sm } = make({ sleepTimeoutSec: 15, waterIntervalMin: 0 });
    sm.startPomodoro(25, 5, 0);
    run(sm, 0, 60000, 125);
    assert.equal(sm.mode, 'focus');
    sm.togglePausePomodoro(60000);
    run(sm, 60000, 75125, 125);
    assert.equal(sm.mode, 'sleepy');
  });
  await t.test('out-of-range timeouts are clamped', () => {
    const { sm } = make({ sleepTimeoutSec: 1, waterIntervalMin: 0 });
    run(sm, 0, 14000);
    assert.equal(sm.mode, 'awake');
    run(sm, 14000, 15100);
    assert.equal(sm.mode, 'sleepy');
  });
});

test('toggleSleep pauses the Pomodoro; waking leaves it paused', () => {
  const { sm } = make();
  sm.startPomodoro(25, 5, 0);
  sm.setInput(new Set(['KeyA']), new Set(), null, 500);
  sm.toggleSleep(1000);
  assert.deepEqual([sm.mode, sm.pomoPaused, sm.focusRunning, sm.down.size], ['sleepy', true, false, 0]);
  sm.toggleSleep(2000);
  assert.deepEqual([sm.mode, sm.pomoPaused, sm.wokeAt, sm.bounceAt], ['awake', true, 2000, 2150]);
  sm.togglePausePomodoro(3000);
  assert.equal(sm.mode, 'focus');
});

test('starting the Pomodoro wakes a sleeping pet into focus', () => {
  const { sm, log } = make();
  sm.toggleSleep(0);
  sm.startPomodoro(25, 5, 1000);
  assert.equal(sm.mode, 'focus');
  assert.equal(sm.wokeAt, 1000);
  assert.equal(log.state.at(-1).mode, 'focus');
});

test('the rest reminder while asleep goes straight to resting', () => {
  const { sm } = make();
  sm.toggleSleep(0);
  sm.triggerBreakReminder(1000);
  assert.equal(sm.mode, 'break_reminder');
  assert.equal(sm.wokeAt, -1e9);
});

test('reset ends a rest reminder and returns to idle', () => {
  const { sm, log } = make({ pomoFocusMin: 30 });
  sm.startPomodoro(undefined, undefined, 0);
  sm.triggerBreakReminder(500);
  sm.resetPomodoro(1000);
  assert.deepEqual([sm.pomoPhase, sm.mode, sm.focusRemainingSec, sm.focusRunning], ['idle', 'awake', 1800, false]);
  assert.deepEqual(log.timer.at(-1), [1800, 1800, { phase: 'idle', paused: false, todayPomodoros: 0 }]);
});

test('changing the focus length mid-phase applies to the next phase', () => {
  const { sm } = make({ pomoFocusMin: 25, pomoAutoCycle: true });
  sm.updateConfig({ pomoFocusMin: 10 }, 0);
  assert.equal(sm.focusRemainingSec, 600, 'idle: the shown length follows at once');
  sm.startPomodoro(undefined, undefined, 0);
  sm.updateConfig({ pomoFocusMin: 40, pomoBreakMin: 7 }, 100);
  assert.deepEqual([sm.focusTotalSec, sm.focusRemainingSec], [600, 600]);
  sm.skipPomodoroPhase(200);
  assert.equal(sm.focusTotalSec, 420);
  sm.skipPomodoroPhase(300);
  assert.deepEqual([sm.pomoPhase, sm.focusTotalSec], ['focus', 2400]);
});

test('rest reminder interval', async (t) => {
  await t.test('fires after the interval of awake idle time', () => {
    const { sm, log } = make({ waterIntervalMin: 1, sleepTimeoutSec: 7200 });
    run(sm, 0, 59937.5);
    assert.equal(sm.mode, 'awake');
    sm.tick(0.0625, 60000);
    assert.equal(sm.mode, 'break_reminder');
    assert.equal(sm.waterElapsedSec, 0);
    assert.ok(log.order.includes('breakStart'));
  });
  await t.test('0 never fires', () => {
    const { sm } = make({ waterIntervalMin: 0, sleepTimeoutSec: 7200 });
    run(sm, 0, 600000, 500);
    assert.equal(sm.mode, 'awake');
  });
  await t.test('does not count during a focus phase', () => {
    const { sm } = make({ waterIntervalMin: 1, sleepTimeoutSec: 7200 });
    sm.startPomodoro(25, 5, 0);
    run(sm, 0, 120000, 125);
    assert.equal(sm.mode, 'focus');
    assert.equal(sm.waterElapsedSec, 0);
  });
  await t.test('setting the same interval keeps the elapsed time; another restarts it', () => {
    const { sm } = make({ waterIntervalMin: 45, sleepTimeoutSec: 7200 });
    run(sm, 0, 10000);
    sm.updateConfig({ waterIntervalMin: 45 }, 10000);
    assert.ok(Math.abs(sm.waterElapsedSec - 10) < 1e-6);
    sm.updateConfig({ waterIntervalMin: 30 }, 10000);
    assert.equal(sm.waterElapsedSec, 0);
  });
});

test("today's count in storage", async (t) => {
  const cases = [
    ['no record', {}, 0],
    ['today', { [KEY]: JSON.stringify({ date: today(), count: 7 }) }, 7],
    ['yesterday', { [KEY]: JSON.stringify({ date: yesterday(), count: 7 }) }, 0],
    ['legacy key when the new one is missing', { [LEGACY]: JSON.stringify({ date: today(), count: 3 }) }, 3],
    ['legacy key when the new one is empty', { [KEY]: '', [LEGACY]: JSON.stringify({ date: today(), count: 2 }) }, 2],
    ['new key wins over legacy', { [KEY]: JSON.stringify({ date: today(), count: 5 }), [LEGACY]: JSON.stringify({ date: today(), count: 3 }) }, 5],
    ['invalid JSON', { [KEY]: '{nope' }, 0],
    ['count not a number', { [KEY]: JSON.stringify({ date: today(), count: 'x' }) }, 0],
    ['negative count', { [KEY]: JSON.stringify({ date: today(), count: -4 }) }, 0],
  ];
  for (const [name, records, want] of cases) {
    await t.test(name, () => {
      for (const [k, v] of Object.entries(records)) storage.setItem(k, v);
      const { sm } = make();
      assert.equal(sm.todayPomodoros, want);
    });
  }
  await t.test('no storage at all', () => {
    delete globalThis.localStorage;
    const { sm } = make({ pomoFocusMin: 1 });
    sm.startPomodoro(undefined, undefined, 0);
    run(sm, 0, 60000);
    assert.equal(sm.todayPomodoros, 1);
  });
  await t.test('a failing write is ignored', () => {
    storage.failWrites = true;
    const { sm } = make({ pomoFocusMin: 1 });
    sm.startPomodoro(undefined, undefined, 0);
    run(sm, 0, 60000);
    assert.equal(sm.todayPomodoros, 1);
    assert.equal(sm.pomoPhase, 'break');
  });
  await t.test('across midnight the next completed phase counts 1 for the new day', () => {
    storage.setItem(LEGACY, JSON.stringify({ date: today(), count: 9 }));
    const { sm } = make({ pomoFocusMin: 1 });
    sm._pomoDate = yesterday(); // the machine was started yesterday
    sm.todayPomodoros = 5;
    sm.startPomodoro(undefined, undefined, 0);
    run(sm, 0, 30000);
    assert.equal(sm.todayPomodoros, 5);
    run(sm, 30000, 60000);
    assert.equal(sm.todayPomodoros, 1);
    assert.deepEqual(JSON.parse(storage.getItem(KEY)), { date: today(), count: 1 });
    assert.equal(JSON.parse(storage.getItem(LEGACY)).count, 9, 'the legacy record is never written');
  });
});
