// The program's own memory over a long stretch of typing: every key typed into
// another application crosses the native side (capture, channel, emission to
// the pet page) and must leave nothing behind there. The C library's heap in
// use of the program's process is read from inside it by a small preloaded
// probe (tools/heap_probe.c), which the program knows nothing about.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startSession, waitFor, sleep, openTypingTarget, repoRoot } from './harness.mjs';

const TARGET_TITLE = 'e2e-memory-typing-target';
// X keycodes of a s d f j k l, and Return now and then (the terminal's line
// stays short).
const LETTERS = [38, 39, 40, 41, 44, 45, 46];
const RETURN = 36;
const BATCH = 100;          // keys per batch: 200 events, inside the capture's channel
const WARM_UP_KEYS = 600;   // first-use allocations (chips, sounds, caches) happen here
const MEASURED_KEYS = 4000;
// The heap may move a little with what is in flight at a reading; a leak of
// a few hundred bytes per key is well over a megabyte.
const ALLOWED_GROWTH = 256 * 1024;

function buildTools() {
  const dir = path.join(repoRoot, 'build', 'e2e-tools');
  fs.mkdirSync(dir, { recursive: true });
  const tools = path.join(repoRoot, 'tests', 'e2e', 'tools');
  const probe = path.join(dir, 'heap_probe.so');
  execFileSync('cc', ['-O2', '-Wall', '-shared', '-fPIC', path.join(tools, 'heap_probe.c'), '-o', probe, '-lpthread']);
  const keys = path.join(dir, 'xtest_keys');
  execFileSync('cc', ['-O2', '-Wall', path.join(tools, 'xtest_keys.c'), '-o', keys, '-lX11', '-lXtst']);
  return { probe, keys };
}

// One reading of the probe: bytes of the C heap in use.
function heapInUse(socketPath) {
  return new Promise((resolve, reject) => {
    let text = '';
    const c = net.createConnection(socketPath);
    c.setEncoding('utf8');
    c.on('data', (d) => { text += d; });
    c.on('error', reject);
    c.on('end', () => (/^\d+\n$/.test(text) ? resolve(Number(text)) : reject(new Error(`probe said ${JSON.stringify(text)}`))));
  });
}

describe('memory over typing', () => {
  let session, desk, wd, target, tools, socketPath;

  before(async () => {
    tools = buildTools();
    const home = fs.mkdtempSync(path.join('/tmp', 'tav-e2e-mem-'));
    socketPath = path.join(home, 'heap-probe.sock');
    session = await startSession({
      // GLib's slice allocator keeps freed blocks in caches of its own
      // that it hands back to the heap now and then (hundreds of KB at a
      // time); with plain malloc the heap in use says what is held.
      program: { home, env: { LD_PRELOAD: tools.probe, TAV_HEAP_PROBE: socketPath, G_SLICE: 'always-malloc' } },
    });
    ({ desk, wd } = session);
    await waitFor(() => fs.existsSync(socketPath), { what: 'the heap probe in the program' });
    await wd.executeAsync('pet', `
      const done = arguments[0];
      window.__e2eKeyEvents = 0;
      window.__TAVORINE__.listen('global-input', (e) => {
        if (e.payload.kind === 'key_down' || e.payload.kind === 'key_up') window.__e2eKeyEvents++;
      }).then(() => done(true));`);
    ({ process: target } = await openTypingTarget(desk, { title: TARGET_TITLE }));
  });

  after(async () => {
    if (target) target.kill();
    await session?.stop();
  });

  let typed = 0;
  // Types `count` keys in batches, each batch waited for until the pet page
  // has received all of its presses and releases (nothing is dropped, and the
  // speed of the machine does not decide how many events are in flight).
  async function typeKeys(count) {
    for (let done = 0; done < count; done += BATCH) {
      const codes = [];
      for (let i = 0; i < Math.min(BATCH, count - done); i++) {
        codes.push(String((typed + i + 1) % 40 === 0 ? RETURN : LETTERS[(typed + i) % LETTERS.length]));
      }
      execFileSync(tools.keys, ['2', ...codes], { env: desk.env });
      typed += codes.length;
      await waitFor(async () => (await wd.execute('pet', 'return window.__e2eKeyEvents')) >= 2 * typed,
        { what: `the pet page to receive ${typed} keys`, timeoutMs: 60000, intervalMs: 50 });
    }
  }

  // The least of a few readings: what is in flight at one moment only adds.
  async function settledHeap() {
    const readings = [];
    for (let i = 0; i < 7; i++) {
      readings.push(await heapInUse(socketPath));
      await sleep(200);
    }
    return Math.min(...readings);
  }

  test('keys typed into another window leave the C heap where it was', async (t) => {
    await typeKeys(WARM_UP_KEYS);
    const before = await settledHeap();
    await typeKeys(MEASURED_KEYS);
    const after = await settledHeap();
    const growth = after - before;
    t.diagnostic(`heap in use: ${before} bytes before, ${after} after ${MEASURED_KEYS} keys ` +
      `(${(growth / MEASURED_KEYS).toFixed(1)} bytes per key)`);
    assert.ok(growth < ALLOWED_GROWTH,
      `the heap grew by ${growth} bytes over ${MEASURED_KEYS} keys (${(growth / MEASURED_KEYS).toFixed(0)} per key)`);
  });
});
