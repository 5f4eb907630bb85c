// The pet page's writer of its kept state: after a change, at most once per
// second, and nothing at all while nothing changes. Clock and timers are driven.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  createThrottledWriter, takeKeptSnapshot, SNAPSHOT_MIN_GAP_MS,
} from '../../frontend-dist/src/host/keptState.js';

// A clock and timers the test moves by hand.
function drivenTimers() {
  let t = 0;
  let timers = [];
  return {
    clock: () => t,
    setTimer: (fn, ms) => { timers.push({ at: t + ms, fn }); },
    get waiting() { return timers.length; },
    advance(ms) {
      const end = t + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        const next = timers[0];
        if (!next || next.at > end) break;
        timers = timers.slice(1);
        t = next.at;
        next.fn();
      }
      t = end;
    },
  };
}

function setup() {
  const timers = drivenTimers();
  const writes = [];
  let state = 0;
  const writer = createThrottledWriter(() => writes.push([timers.clock(), state]),
    { clock: timers.clock, setTimer: timers.setTimer });
  return { timers, writes, writer, set: (v) => { state = v; } };
}

test('a change is written on the next turn, with the state as it is then', () => {
  const { timers, writes, writer, set } = setup();
  set(1);
  writer.changed();
  set(2); // the same operation goes on changing things
  assert.deepEqual(writes, []);
  timers.advance(0);
  assert.deepEqual(writes, [[0, 2]]);
});

test('changes within a second share one write, at the end of that second', () => {
  const { timers, writes, writer, set } = setup();
  writer.changed();
  timers.advance(0);
  for (let i = 1; i <= 20; i++) {
    timers.advance(40);
    set(i);
    writer.changed();
  }
  assert.equal(timers.waiting, 1);
  assert.deepEqual(writes, [[0, 0]]);
  timers.advance(SNAPSHOT_MIN_GAP_MS);
  assert.deepEqual(writes, [[0, 0], [SNAPSHOT_MIN_GAP_MS, 20]]);
  // Never more often than once per second.
  for (let i = 0; i < 50; i++) {
    writer.changed();
    timers.advance(100);
  }
  const times = writes.map(([at]) => at);
  for (let i = 1; i < times.length; i++) assert.ok(times[i] - times[i - 1] >= SNAPSHOT_MIN_GAP_MS, times.join(','));
  assert.ok(writes.length >= 5 && writes.length <= 7, String(writes.length));
});

test('a change long after the last write is written at once', () => {
  const { timers, writes, writer } = setup();
  writer.changed();
  timers.advance(0);
  timers.advance(60_000);
  writer.changed();
  timers.advance(0);
  assert.deepEqual(writes.map(([at]) => at), [0, 60_000]);
});

test('nothing changes, nothing runs: no write and no timer', () => {
  const { timers, writes } = setup();
  timers.advance(3_600_000);
  assert.equal(timers.waiting, 0);
  assert.deepEqual(writes, []);
});

test('without the page bridge there is no kept snapshot', async () => {
  assert.equal(await takeKeptSnapshot(), null);
});
