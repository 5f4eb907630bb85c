// Input latency and CPU benchmark (not a test: it reports figures, it asserts nothing).
//
//   node bench/input_latency/run.mjs [--keys 500] [--rate 50] [--sound 0]
//
// Starts the real program on a private virtual desktop (tests/e2e/harness.mjs),
// installs a "global-input" listener in the pet page that stamps every
// key_down with the page's wall clock, then types keys through XTest into
// another window (xtest_keys.c, which stamps each press as it sends it).
// First, native_capture.cpp measures the native share alone (XTest press to
// the emitter's emit_to_all call, the same capture code in a process of its
// own). Then it reports the latency from the XTest press to the page's handler (median,
// p90, p99, max) and the CPU used by the program's processes while typing,
// next to an idle period of the same length. A warm-up of 20 keys comes first
// (the page's first key sound starts its audio output, which can take seconds
// on a machine without a sound device); --sound 0 switches the pet's sounds
// off through the page's own configuration patch.
// Set TAVORINE_BIN / TAVORINE_BUILD_DIR to bench another build.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDesktop, startProgram, connectWebDriver, waitFor, sleep, buildDir } from '../../tests/e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const KEYS = arg('keys', 500);
const RATE = arg('rate', 50);
const SOUND = arg('sound', 1) !== 0;
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

function buildSender() {
  const outDir = path.join(buildDir, 'bench');
  fs.mkdirSync(outDir, { recursive: true });
  const exe = path.join(outDir, 'xtest_keys');
  execFileSync('cc', ['-O2', '-Wall', path.join(here, 'xtest_keys.c'), '-o', exe, '-lX11', '-lXtst'], { stdio: 'inherit' });
  return exe;
}

// The native-share probe, built from the capture's own sources.
function buildNativeProbe() {
  const root = path.resolve(here, '..', '..');
  const exe = path.join(buildDir, 'bench', 'native_capture');
  const sources = [
    path.join(here, 'native_capture.cpp'),
    ...fs.readdirSync(path.join(root, 'src/input_hook')).filter((f) => f.endsWith('.cpp')).map((f) => path.join(root, 'src/input_hook', f)),
    path.join(root, 'src/platform/linux/input_x11.cpp'),
    path.join(root, 'src/platform/linux/input_devices_linux.cpp'),
    ...fs.readdirSync(path.join(root, 'src/platform/linux/evdev')).filter((f) => f.endsWith('.cpp')).map((f) => path.join(root, 'src/platform/linux/evdev', f)),
    path.join(root, 'src/core/threads.cpp'),
    path.join(root, 'src/core/page_limits.cpp'),
    path.join(root, 'src/core/dispatcher.cpp'),
    path.join(root, 'src/core/json_read.cpp'),
    path.join(root, 'src/platform/fake/fake_app.cpp'),
  ];
  const stale = !fs.existsSync(exe) || sources.some((f) => fs.statSync(f).mtimeMs > fs.statSync(exe).mtimeMs);
  if (stale) {
    execFileSync('g++', ['-std=c++20', '-O2', `-I${path.join(root, 'src')}`, ...sources, '-o', exe,
      '-lX11', '-lXi', '-lXrandr', '-lXtst', '-lxkbcommon', ...execFileSync('pkg-config', ['--cflags', '--libs', 'libevdev'], { encoding: 'utf8' }).trim().split(/\s+/), '-lpthread'], { stdio: 'inherit' });
  }
  return exe;
}

// CPU ticks of every process in the program's process group, by process name.
function groupTicks(pgid) {
  const out = new Map();
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let stat;
    try { stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8'); } catch { continue; }
    const close = stat.lastIndexOf(')');
    const name = stat.slice(stat.indexOf('(') + 1, close);
    const f = stat.slice(close + 2).split(' ');
    // fields after the name: state(0) ppid(1) pgrp(2) ... utime(11) stime(12)
    if (Number(f[2]) !== pgid) continue;
    out.set(name, (out.get(name) ?? 0) + Number(f[11]) + Number(f[12]));
  }
  return out;
}

function cpuPercent(before, after, seconds) {
  const res = {};
  for (const [name, t] of after) res[name] = (100 * (t - (before.get(name) ?? 0))) / CLK_TCK / seconds;
  return res;
}

function quantile(sorted, q) {
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1));
  return sorted[i];
}

const fmt = (o) => Object.entries(o).map(([k, v]) => `${k} ${v.toFixed(1)} %`).join(', ');

async function main() {
  const sender = buildSender();
  const probe = buildNativeProbe();
  const desk = await startDesktop();
  const nativeLine = execFileSync(probe, [String(KEYS), String(RATE)], { env: desk.env, encoding: 'utf8' }).trim();
  console.log(nativeLine);
  const prog = await startProgram(desk);
  const wd = await connectWebDriver(prog);
  let target;
  try {
    await wd.waitForPage('pet');
    await wd.executeAsync('pet', `
      const done = arguments[0];
      window.__benchStamps = [];
      window.__TAVORINE__.listen('global-input', (e) => {
        if (e.payload && e.payload.kind === 'key_down') window.__benchStamps.push(performance.timeOrigin + performance.now());
      }).then(() => done(true));`);
    target = spawn('xterm', ['-title', 'bench-target', '-geometry', '80x24+40+40', '-e', 'cat > /dev/null'],
      { env: desk.env, stdio: 'ignore' });
    const id = await waitFor(() => desk.windowId('bench-target'), { what: 'the xterm' });
    desk.xdotool('windowactivate', '--sync', String(id));
    if (!SOUND) await wd.execute('pet', "window.__TAVORINE__.emit('apply-config', { soundEnabled: false }); return true");
    await sleep(3000); // let start-up work settle
    execFileSync(sender, ['20', '10', 'a', 's'], { env: desk.env });
    await waitFor(async () => (await wd.execute('pet', 'return window.__benchStamps.length')) >= 20,
      { what: 'the warm-up keys', timeoutMs: 60000, intervalMs: 200 });
    await sleep(1000);

    const seconds = KEYS / RATE;
    const idle0 = groupTicks(prog.pid);
    await sleep(seconds * 1000);
    const idle = cpuPercent(idle0, groupTicks(prog.pid), seconds);

    await wd.execute('pet', 'window.__benchStamps.length = 0; return true');
    const busy0 = groupTicks(prog.pid);
    const t0 = Date.now();
    const out = execFileSync(sender, [String(KEYS), String(RATE), 'a', 's', 'd', 'f', 'j', 'k', 'l', 'semicolon'],
      { env: desk.env, encoding: 'utf8' });
    const busySeconds = (Date.now() - t0) / 1000;
    const busy = cpuPercent(busy0, groupTicks(prog.pid), busySeconds);
    await sleep(500);

    const sent = out.trim().split('\n').map((l) => Number(l.split(' ')[2]) / 1000); // ms since epoch
    const got = await wd.execute('pet', 'return window.__benchStamps');
    if (got.length !== sent.length) console.log(`warning: ${sent.length} keys sent, ${got.length} key_down received`);
    const n = Math.min(got.length, sent.length);
    const lat = [];
    for (let i = 0; i < n; i++) lat.push(got[i] - sent[i]);
    lat.sort((a, b) => a - b);
    const result = {
      keys: KEYS,
      rate: RATE,
      sound: SOUND,
      native: nativeLine,
      received: got.length,
      latencyMs: { median: quantile(lat, 0.5), p90: quantile(lat, 0.9), p99: quantile(lat, 0.99), max: lat[lat.length - 1], min: lat[0] },
      cpuIdle: idle,
      cpuTyping: busy,
      machine: `${os.cpus().length} × ${os.cpus()[0]?.model ?? 'cpu'} (shared)`,
    };
    console.log(`XTest press → pet page handler, ${n} keys at ${RATE}/s, sounds ${SOUND ? 'on' : 'off'}:`);
    const L = result.latencyMs;
    console.log(`  median ${L.median.toFixed(2)} ms, p90 ${L.p90.toFixed(2)} ms, p99 ${L.p99.toFixed(2)} ms, min ${L.min.toFixed(2)} ms, max ${L.max.toFixed(2)} ms`);
    console.log(`CPU idle (${seconds} s):   ${fmt(idle)}`);
    console.log(`CPU typing (${busySeconds.toFixed(1)} s): ${fmt(busy)}`);
    fs.writeFileSync(path.join(buildDir, 'bench', `input_latency${SOUND ? '' : '_nosound'}.json`), JSON.stringify(result, null, 2));
  } finally {
    if (target) target.kill();
    await wd.close();
    await prog.stop();
    await desk.stop();
  }
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
