// What a faulty page or an outside process may throw at the real program, and
// that it holds: bridge messages past their bounds get an error reply (the
// program answers on), page texts and lists past their limits are refused with
// short error texts, a SIGUSR1 from outside is harmless, and a SIGTERM that
// arrives before the event loop runs still ends the program with exit code 0.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  startDesktop, startProgram, connectWebDriver, waitFor, sleep, alive,
} from './harness.mjs';

// Builds a message's text in the page (it never crosses WebDriver) and posts
// it as the page bridge does; resolves with the parsed answer.
const POST_BUILT = `const [head, open, close, n, tail, done] = arguments;
  const text = head + open.repeat(n) + close.repeat(n) + tail;
  window.webkit.messageHandlers.tavorine.postMessage(text).then(
    (answer) => done(JSON.parse(answer)), (e) => done({ rejected: String(e) }));`;

const residentMiB = (pid) =>
  Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s*(\d+)/)[1]) / 1024;

const DEPTH_REFUSED = { ok: false, error: 'request refused: values nested deeper than 64 levels' };

describe('bridge messages past their bounds', () => {
  let desk, prog, wd;

  before(async () => {
    desk = await startDesktop();
    prog = await startProgram(desk);
    wd = await connectWebDriver(prog);
    await wd.waitForPage('pet');
    await wd.openSettingsPage();
  });

  after(async () => {
    await wd?.close();
    await prog?.stop();
    await desk?.stop();
  });

  test('messages nested 100,000 deep get an error reply and the program answers on', async () => {
    const emit = await wd.executeAsync('pet', POST_BUILT,
      ['{"cmd":"plugin:event|emit","args":{"event":"deep","payload":', '[', ']', 100000, '}}']);
    assert.deepEqual(emit, DEPTH_REFUSED);
    const args = await wd.executeAsync('pet', POST_BUILT,
      ['{"cmd":"update_hit_rects","args":{"rects":', '[', ']', 100000, '}}']);
    assert.deepEqual(args, DEPTH_REFUSED);
    const objects = await wd.executeAsync('settings', POST_BUILT,
      ['{"cmd":"check_input_permission","args":', '{"a":', '}', 50000, '}']);
    assert.equal(objects.ok, false);
    // Just inside the bound the message is read as usual.
    const inside = await wd.executeAsync('pet', POST_BUILT,
      ['{"cmd":"plugin:event|emit","args":{"event":"deep","payload":', '[', ']', 62, '}}']);
    assert.deepEqual(inside, { ok: true, value: null });
    assert.ok(alive(prog.pid), 'the program runs on');
    assert.deepEqual(await wd.invoke('pet', 'get_game_passthrough_state', {}), { ok: true, value: false });
  });

  test('oversized messages are refused with a short error text, and their memory goes back', async () => {
    const before = residentMiB(prog.pid);
    for (let round = 0; round < 5; round++) {
      const huge = await wd.executeAsync('pet', POST_BUILT,
        ['{"cmd":"update_tray_title","args":{"title":"', 'x', '', 50 * 1024 * 1024, '"}}']);
      assert.equal(huge.ok, false);
      assert.match(huge.error, /^request refused: message of \d+ bytes, larger than the limit of 1048576 bytes$/);
      const rects = await wd.executeAsync('pet', `const [done] = arguments;
        const rects = Array.from({ length: 1000000 }, () => ({ x: 0, y: 0, w: 1, h: 1 }));
        window.__TAVORINE__.invoke('update_hit_rects', { rects }).then(() => done('accepted'), (e) => done(e));`);
      assert.match(rects, /^request refused: message of \d+ bytes/);
    }
    // Five rounds of 50 MB used to leave the program some 550 MB larger.
    // The engine frees a refused message's string with its collector, a
    // moment after the reply: wait for that before measuring.
    let after = residentMiB(prog.pid);
    await waitFor(() => { after = residentMiB(prog.pid); return after < before + 150; },
      { what: 'the memory back', intervalMs: 250 }).catch(() => {});
    assert.ok(after < before + 150, `resident ${before.toFixed(0)} MiB before, ${after.toFixed(0)} MiB after`);
    assert.deepEqual(await wd.invoke('pet', 'get_game_passthrough_state', {}), { ok: true, value: false });
  });

  test('texts and lists past their limits are refused, quoting at most a short prefix', async () => {
    const title = await wd.invoke('pet', 'update_tray_title', { title: '9'.repeat(300) });
    assert.deepEqual(title, { ok: false, type: 'string',
      error: 'invalid args `title` for command `update_tray_title`: text of 300 bytes, longer than the limit of 256 bytes' });
    assert.deepEqual(await wd.invoke('pet', 'update_tray_title', { title: '24:59' }), { ok: true, value: null });

    const rects = Array.from({ length: 257 }, () => ({ x: 0, y: 0, w: 1, h: 1 }));
    const many = await wd.invoke('pet', 'update_hit_rects', { rects });
    assert.equal(many.ok, false);
    assert.match(many.error, /`rects`.*`update_hit_rects`.*invalid length 257, expected at most 256 rectangles/);

    const event = await wd.invoke('pet', 'plugin:event|listen', { event: 'e'.repeat(129) });
    assert.deepEqual(event, { ok: false, error: 'invalid event name', type: 'string' });

    const name = await wd.invoke('pet', 'c'.repeat(1000), {});
    assert.deepEqual(name, { ok: false, type: 'string',
      error: 'request refused: command name of 1000 bytes, longer than the limit of 128 bytes' });

    const wrong = await wd.invoke('pet', 'set_pet_scale', { scale: 'y'.repeat(500000) });
    assert.equal(wrong.ok, false);
    assert.ok(wrong.error.length < 200, `a short error text: ${wrong.error.length} characters`);
    assert.match(wrong.error, /invalid type: string "y{48}"… \(500000 bytes\), expected f64/);
  });
});

describe('signals', () => {
  let desk;

  before(async () => { desk = await startDesktop(); });
  after(async () => { await desk?.stop(); });

  test('a SIGUSR1 from outside does no harm', async () => {
    const prog = await startProgram(desk);
    const wd = await connectWebDriver(prog);
    try {
      await wd.waitForPage('pet');
      for (let i = 0; i < 5; i++) {
        process.kill(prog.pid, 'SIGUSR1');
        await sleep(100);
      }
      // The pages keep working (their engine's collector runs as before).
      assert.equal(await wd.execute('pet', 'const a = []; for (let i = 0; i < 2e5; i++) a.push({ i }); return a.length'), 200000);
      assert.ok(alive(prog.pid), 'the program runs on');
      assert.deepEqual(await wd.invoke('pet', 'get_game_passthrough_state', {}), { ok: true, value: false });
      // The engine's collector listens on the real-time signal 40 (SIGRTMIN + 6).
      const caught = BigInt(`0x${fs.readFileSync(`/proc/${prog.pid}/status`, 'utf8').match(/SigCgt:\s*(\w+)/)[1]}`);
      assert.equal((caught >> 39n) & 1n, 1n, 'signal 40 has a handler');
    } finally {
      await wd.close();
    }
    assert.deepEqual(await prog.stop(), { code: 0, signal: null });
    // Told through the engine's own call: no process of the tree complains of an unknown option.
    assert.ok(!prog.output().includes('invalid option'), prog.output());
  });

  test('a SIGTERM before the event loop runs ends the program with exit code 0', async () => {
    const prog = await startProgram(desk, { automation: false });
    // The single-instance lock is taken first thing, long before the event loop.
    const lock = path.join(prog.home, 'run', 'com.tavorine.desktop.single_instance.v1.lock');
    await waitFor(() => fs.existsSync(lock), { what: 'the lock file', intervalMs: 1 });
    process.kill(prog.pid, 'SIGTERM');
    assert.deepEqual(await prog.stop(), { code: 0, signal: null });
  });
});

// Whether `pid` has a handler for signal `sig` now (its SigCgt mask), or null when it is gone.
function catches(pid, sig) {
  try {
    const mask = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/SigCgt:\s*(\w+)/)[1];
    return ((BigInt(`0x${mask}`) >> BigInt(sig - 1)) & 1n) === 1n;
  } catch { return null; }
}

describe('a SIGTERM at any moment of start-up', () => {
  let desk;

  before(async () => { desk = await startDesktop(); });
  after(async () => { await desk?.stop(); });

  // The handler is in place before any library's initialiser runs; only the
  // dynamic loader (mapping and relocating some 190 libraries) comes first.
  // A signal seen to land while the handler is in place ends the program
  // with exit code 0; one sent earlier, in the loader, may end it by the
  // signal. Which of the two a delay hits depends on the machine: the test
  // reads the handler's presence instead of assuming it.
  test('ends the program with exit code 0 once its handler is in place', async () => {
    const outcomes = [];
    for (const delayMs of [0, 5, 10, 20, 40, 80, 150, 300, 500, 'handler']) {
      const prog = await startProgram(desk, { automation: false });
      if (delayMs === 'handler') {
        await waitFor(() => catches(prog.pid, 15), { what: 'the handler', intervalMs: 1 });
      } else {
        await sleep(delayMs);
      }
      const handled = catches(prog.pid, 15);
      process.kill(prog.pid, 'SIGTERM');
      const end = await prog.stop();
      outcomes.push({ delayMs, handled, end });
      if (handled) assert.deepEqual(end, { code: 0, signal: null }, JSON.stringify(outcomes));
      else assert.ok(end.code === 0 || end.signal === 'SIGTERM', JSON.stringify(outcomes));
    }
    assert.ok(outcomes.filter((o) => o.handled).length >= 1, JSON.stringify(outcomes));
  });
});

describe('settings that cannot be saved', () => {
  let desk;

  before(async () => { desk = await startDesktop(); });
  after(async () => { await desk?.stop(); });

  const store = (home) => path.join(home, 'data', 'com.tavorine.desktop', 'webview', 'localstorage');
  const FILE = 'tavorine_localhost_0.localstorage';
  const said = (prog) => prog.output().split('\n').filter((l) => l.includes('settings cannot be saved'));
  const ON_DEFAULTS = 'the program runs on its defaults, and changes last only until it quits';
  const ON_STORED = 'the program uses the stored settings, and changes last only until it quits';
  // The session store the program made in place of the real one is gone after it quits.
  const sessionStoresLeft = (home) => fs.readdirSync(path.join(home, 'run')).filter((n) => n.startsWith('tavorine-session-store-'));

  // The forms of a store the engine cannot open or write; the user's files stay as they were.
  const forms = [
    { name: 'its file replaced by a folder',
      arrange(home) {
        fs.mkdirSync(path.join(store(home), FILE), { recursive: true });
        fs.writeFileSync(path.join(store(home), FILE, 'keep.txt'), 'mine');
      },
      where: (home) => `${path.join(store(home), FILE)}: Is a directory`,
      intact(home) { assert.equal(fs.readFileSync(path.join(store(home), FILE, 'keep.txt'), 'utf8'), 'mine'); } },
    { name: 'its folder replaced by a file',
      arrange(home) {
        fs.mkdirSync(path.dirname(store(home)), { recursive: true });
        fs.writeFileSync(store(home), 'not a folder');
      },
      where: (home) => `${store(home)}: Not a directory`,
      intact(home) { assert.equal(fs.readFileSync(store(home), 'utf8'), 'not a folder'); } },
    { name: 'its file replaced by a link to nothing',
      arrange(home) {
        fs.mkdirSync(store(home), { recursive: true });
        fs.symlinkSync(path.join(home, 'unmounted', 'settings.localstorage'), path.join(store(home), FILE));
      },
      where: (home) => `${path.join(store(home), FILE)}: No such file or directory`,
      intact(home) {
        assert.equal(fs.readlinkSync(path.join(store(home), FILE)), path.join(home, 'unmounted', 'settings.localstorage'));
        assert.ok(!fs.existsSync(path.join(home, 'unmounted')));
      } },
    { name: 'its file replaced by a named pipe',
      arrange(home) {
        fs.mkdirSync(store(home), { recursive: true });
        execFileSync('mkfifo', [path.join(store(home), FILE)]);
      },
      where: (home) => `${path.join(store(home), FILE)}: Invalid argument`,
      intact(home) { assert.ok(fs.lstatSync(path.join(store(home), FILE)).isFIFO()); } },
  ];
  for (const f of forms) {
    test(`a store with ${f.name} is reported once, and the program runs on`, async () => {
      const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-e2e-store-'));
      f.arrange(home);
      const prog = await startProgram(desk, { home });
      const wd = await connectWebDriver(prog);
      try {
        await wd.waitForPage('pet');
        await wd.openSettingsPage();
        // The pages work on their defaults, a change included, in both pages.
        assert.deepEqual(await wd.invoke('pet', 'get_game_passthrough_state', {}), { ok: true, value: false });
        assert.equal(await wd.execute('pet', `localStorage.setItem('tav-probe', '1'); return localStorage.getItem('tav-probe');`), '1');
        assert.equal(await wd.execute('settings', `return localStorage.getItem('tav-probe');`), '1');
        await waitFor(() => said(prog).length > 0, { what: 'the report' });
        const lines = said(prog);
        assert.equal(lines.length, 1, prog.output());
        assert.ok(lines[0].startsWith('tavorine: '), lines[0]);
        assert.ok(lines[0].includes(f.where(home)), lines[0]);
        assert.ok(lines[0].endsWith(ON_DEFAULTS), lines[0]);
      } finally {
        await wd.close();
      }
      assert.deepEqual(await prog.stop(), { code: 0, signal: null });
      assert.equal(said(prog).length, 1, 'said once');
      f.intact(home);
      assert.deepEqual(sessionStoresLeft(home), []);
    });
  }

  test('a working store says nothing and keeps its data', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-e2e-store-'));
    for (const round of [1, 2]) {
      const prog = await startProgram(desk, { home });
      const wd = await connectWebDriver(prog);
      try {
        await wd.waitForPage('pet');
        if (round === 1) {
          await wd.execute('pet', `localStorage.setItem('tav-probe', 'kept'); return 1;`);
          // The engine writes its store about half a second after a change.
          await waitFor(() => fs.existsSync(path.join(store(home), FILE)), { what: 'the store written' });
        } else {
          assert.equal(await wd.execute('pet', `return localStorage.getItem('tav-probe');`), 'kept');
        }
      } finally {
        await wd.close();
      }
      assert.deepEqual(await prog.stop(), { code: 0, signal: null });
      assert.deepEqual(said(prog), []);
    }
  });

  // A data folder on a disk that takes no more writes: a small file system of
  // its own, filled up or made read-only after a first run stored a value.
  // (Mounting needs root, which the suites have in CI.)
  const root = process.getuid() === 0;
  const fillUp = (dir) => {
    const fd = fs.openSync(path.join(dir, 'filler'), 'w');
    try {
      for (const size of [65536, 4096, 512, 1]) {
        const chunk = Buffer.alloc(size, 1);
        for (;;) {
          try { fs.writeSync(fd, chunk); } catch (e) { if (e.code === 'ENOSPC') break; throw e; }
        }
      }
    } finally { fs.closeSync(fd); }
  };
  const disks = [
    { name: 'full', refuse(dir) { fillUp(dir); }, allow(dir) { fs.rmSync(path.join(dir, 'filler')); },
      where: (home) => `${store(home)}: No space left on device` },
    { name: 'read-only',
      refuse(dir) { execFileSync('mount', ['-o', 'remount,ro', dir]); },
      allow(dir) { execFileSync('mount', ['-o', 'remount,rw', dir]); },
      where: (home) => `${store(home)}: Read-only file system` },
  ];
  // The store as a writer stopped before its checkpoint leaves it (SQLite's
  // own calls, as the engine writes its store): `value` under `key` sits only
  // in the write-ahead log, and the file itself holds what was there before.
  const leaveInLog = (file, key, value) => execFileSync('python3', ['-c', `
import os, shutil, sqlite3, sys, tempfile
file, key, value = sys.argv[1:4]
db = sqlite3.connect(file, isolation_level=None)
assert db.execute('pragma journal_mode').fetchone()[0] == 'wal'
db.execute('pragma wal_checkpoint(truncate)')
db.execute('pragma wal_autocheckpoint = 0')
db.execute('insert into ItemTable (key, value) values (?, ?)', (key, value.encode('utf-16-le')))
# The file alone does not hold the new value.
with tempfile.TemporaryDirectory() as d:
    shutil.copy(file, d + '/alone')
    row = sqlite3.connect(d + '/alone').execute('select value from ItemTable where key = ?', (key,)).fetchone()
    assert row is None or row[0].decode('utf-16-le') != value, row
sys.stdout.flush()
os._exit(0)  # no close: no checkpoint, the log stays
`, file, key, value]);
  // Every file of a folder, by name, with its bytes.
  const filesOf = (dir) => Object.fromEntries(fs.readdirSync(dir).sort().map((n) => [n, fs.readFileSync(path.join(dir, n))]));

  for (const d of disks) {
    test(`a ${d.name} disk is reported once; the stored settings, the newest writes included, are used and stay as they were`,
      { skip: root ? false : 'needs root to mount a small file system' }, async () => {
        const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-e2e-disk-'));
        const data = path.join(home, 'data');
        fs.mkdirSync(data);
        execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m,mode=0700', 'tmpfs', data]);
        try {
          const run = async (check) => {
            const prog = await startProgram(desk, { home });
            const wd = await connectWebDriver(prog);
            try {
              await wd.waitForPage('pet');
              await check(prog, wd);
            } finally {
              await wd.close();
            }
            assert.deepEqual(await prog.stop(), { code: 0, signal: null });
            return prog;
          };
          const first = await run(async (prog, wd) => {
            await wd.execute('pet', `localStorage.setItem('tav-probe', 'kept'); return 1;`);
            await waitFor(() => fs.existsSync(path.join(store(home), FILE)), { what: 'the store written' });
          });
          assert.deepEqual(said(first), []);
          // The newest write is left in the log, as a run stopped before its
          // checkpoint leaves it.
          leaveInLog(path.join(store(home), FILE), 'tav-probe', 'newest');
          assert.ok(fs.existsSync(path.join(store(home), `${FILE}-wal`)));

          d.refuse(data);
          const before = filesOf(store(home));
          const second = await run(async (prog, wd) => {
            await waitFor(() => said(prog).length > 0, { what: 'the report' });
            const lines = said(prog);
            assert.equal(lines.length, 1, prog.output());
            assert.ok(lines[0].includes(d.where(home)), lines[0]);
            assert.ok(lines[0].endsWith(ON_STORED), lines[0]);
            // The stored value, as the log last had it, is read, and a change
            // holds for the run, in both pages.
            assert.equal(await wd.execute('pet', `return localStorage.getItem('tav-probe');`), 'newest');
            await wd.execute('pet', `localStorage.setItem('tav-probe', 'changed'); return 1;`);
            await wd.openSettingsPage();
            assert.equal(await wd.execute('settings', `return localStorage.getItem('tav-probe');`), 'changed');
          });
          assert.equal(said(second).length, 1, 'said once');
          // Every file of the store, the log and its index included, is as it was.
          assert.deepEqual(filesOf(store(home)), before, 'the store is as it was');
          assert.deepEqual(sessionStoresLeft(home), []);

          // Room again: the stored value is there, and nothing is said.
          d.allow(data);
          const third = await run(async (prog, wd) => {
            assert.equal(await wd.execute('pet', `return localStorage.getItem('tav-probe');`), 'newest');
          });
          assert.deepEqual(said(third), []);
        } finally {
          execFileSync('umount', [data]);
        }
      });
  }
});
