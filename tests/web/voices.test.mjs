// The voices' audio context: made on the first voice that sounds, suspended
// after a quiet spell (a running context renders silence on its own thread),
// resumed by the next voice, which is still scheduled and heard.
import test, { mock } from 'node:test';
import assert from 'node:assert/strict';

class Param {
  setValueAtTime() { return this; }
  exponentialRampToValueAtTime() { return this; }
}
const made = [];
class FakeAudioContext {
  constructor() {
    this.state = 'running'; this.currentTime = 0; this.destination = {}; this.calls = []; this.started = 0;
    made.push(this);
  }
  resume() { this.calls.push('resume'); this.state = 'running'; return Promise.resolve(); }
  suspend() { this.calls.push('suspend'); this.state = 'suspended'; return Promise.resolve(); }
  createOscillator() {
    return { frequency: new Param(), connect() {}, start: () => { this.started++; }, stop() {} };
  }
  createGain() { return { gain: new Param(), connect() {} }; }
  createBiquadFilter() { return { frequency: new Param(), Q: new Param(), connect() {} }; }
}

test('the audio context is suspended after a quiet spell and resumed by the next voice', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  globalThis.window = { AudioContext: FakeAudioContext };
  try {
    const { createVoices, QUIET_SUSPEND_MS } = await import('../../frontend-dist/src/host/voices.js');
    const v = createVoices();
    // A voice that does not sound makes no context.
    v.playKeyThock(false);
    assert.equal(made.length, 0);

    v.playKeyThock(true, 0, 0.7);
    assert.equal(made.length, 1);
    const ctx = made[0];
    // Steady typing keeps it running: every voice starts the quiet spell again.
    for (let i = 0; i < 20; i++) {
      mock.timers.tick(QUIET_SUSPEND_MS / 4);
      v.playMouseTick(true, 0.7);
    }
    assert.deepEqual(ctx.calls, []);
    mock.timers.tick(QUIET_SUSPEND_MS - 1);
    assert.deepEqual(ctx.calls, []);
    mock.timers.tick(1);
    assert.deepEqual(ctx.calls, ['suspend']);
    mock.timers.tick(10 * QUIET_SUSPEND_MS);
    assert.deepEqual(ctx.calls, ['suspend'], 'suspended once');

    // The next voice resumes the same context and is scheduled on it.
    const before = ctx.started;
    v.playPomodoroChime(true, 'focus', 0.7);
    assert.equal(made.length, 1);
    assert.deepEqual(ctx.calls, ['suspend', 'resume']);
    assert.equal(ctx.started - before, 3);
    mock.timers.tick(QUIET_SUSPEND_MS);
    assert.deepEqual(ctx.calls, ['suspend', 'resume', 'suspend']);

    // A context the page could not start (no autoplay) is left as it is.
    ctx.resume = () => { ctx.calls.push('resume refused'); return Promise.resolve(); };
    v.playLiftPop(true, 0.7);
    mock.timers.tick(QUIET_SUSPEND_MS);
    assert.deepEqual(ctx.calls, ['suspend', 'resume', 'suspend', 'resume refused']);
  } finally {
    mock.timers.reset();
    delete globalThis.window;
  }
});
