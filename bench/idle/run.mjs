// Idle cost of the real program on a private desktop (Xvfb + openbox + xcompmgr):
// CPU (from /proc/<pid>/stat deltas) and memory (VmRSS, PSS) of tavorine and its
// WebKit processes, awake and asleep, the pet page's frame rate and the time to
// its first drawn frame.
//
//   node bench/idle/run.mjs            (program: $TAVORINE_BIN, else build-lead/tavorine)
//   SETTLE_S=15 IDLE_S=20 FPS_S=5      (seconds; defaults as shown)
//   SKINS=liquid_black,moss_mochi      (measure each skin in turn in one run,
//                                       chosen as the tray does; default: the
//                                       stored skin only)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
if (!process.env.TAVORINE_BIN) {
  const lead = path.join(repo, 'build-lead', 'tavorine');
  if (fs.existsSync(lead)) process.env.TAVORINE_BIN = lead;
}
const { startDesktop, startProgram, connectWebDriver, sleep, waitFor } = await import('../../tests/e2e/harness.mjs');

const SETTLE_S = Number(process.env.SETTLE_S ?? 15);
const IDLE_S = Number(process.env.IDLE_S ?? 20);
const FPS_S = Number(process.env.FPS_S ?? 5);
const SKINS = (process.env.SKINS ?? '').split(',').map((x) => x.trim()).filter(Boolean);
const HZ = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

// ---- /proc readers --------------------------------------------------------
function readStat(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = s.slice(s.lastIndexOf(')') + 2).split(' ');
    // rest[0] is field 3 (state): ppid = field 4, utime = 14, stime = 15.
    return { ppid: Number(rest[1]), ticks: Number(rest[11]) + Number(rest[12]) };
  } catch { return null; }
}
function cmdName(pid) {
  try {
    const argv0 = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
    return path.basename(argv0) || fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch { return '?'; }
}
function memKb(pid) {
  const field = (file, key) => {
    try {
      const m = fs.readFileSync(`/proc/${pid}/${file}`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'));
      return m ? Number(m[1]) : null;
    } catch { return null; }
  };
  return { rss: field('status', 'VmRSS'), pss: field('smaps_rollup', 'Pss') };
}
function allPids() {
  return fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
}
// The program and every process below it.
function tree(root) {
  const kids = new Map();
  for (const p of allPids()) {
    const st = readStat(p);
    if (!st) continue;
    if (!kids.has(st.ppid)) kids.set(st.ppid, []);
    kids.get(st.ppid).push(p);
  }
  const out = [];
  const walk = (p) => { out.push(p); for (const k of kids.get(p) ?? []) walk(k); };
  walk(root);
  return out;
}
// The desktop's own processes (started by the harness, children of this node).
function desktopPids() {
  return allPids().filter((p) => readStat(p)?.ppid === process.pid
    && ['Xvfb', 'xcompmgr', 'openbox'].includes(cmdName(p)));
}

// Per-thread ticks of a process, keyed by thread name (digits folded: llvmpipe-0..N -> llvmpipe-#).
function threadTicks(pid) {
  const out = new Map();
  let tids = [];
  try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch { return out; }
  for (const t of tids) {
    try {
      const s = fs.readFileSync(`/proc/${pid}/task/${t}/stat`, 'utf8');
      const name = s.slice(s.indexOf('(') + 1, s.lastIndexOf(')')).replace(/\d+/g, '#');
      const rest = s.slice(s.lastIndexOf(')') + 2).split(' ');
      out.set(`${name}\0${t}`, Number(rest[11]) + Number(rest[12]));
    } catch { /* thread gone */ }
  }
  return out;
}

async function measure(pids, seconds) {
  const t0 = process.hrtime.bigint();
  const a = new Map(pids.map((p) => [p, readStat(p)?.ticks]));
  const ta = new Map(pids.map((p) => [p, threadTicks(p)]));
  await sleep(seconds * 1000);
  const b = new Map(pids.map((p) => [p, readStat(p)?.ticks]));
  const tb = new Map(pids.map((p) => [p, threadTicks(p)]));
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  return pids.map((p) => {
    const byName = new Map();
    for (const [k, v] of tb.get(p)) {
      const name = k.split('\0')[0];
      const d = v - (ta.get(p).get(k) ?? 0);
      if (d > 0) byName.set(name, (byName.get(name) ?? 0) + (d / HZ / wall) * 100);
    }
    const threads = [...byName].sort((x, y) => y[1] - x[1]).filter(([, c]) => c >= 1).map(([n, c]) => `${n} ${c.toFixed(0)}%`);
    const cpu = a.get(p) == null || b.get(p) == null ? null : ((b.get(p) - a.get(p)) / HZ / wall) * 100;
    return { pid: p, name: cmdName(p), cpuPct: cpu, ...memKb(p), threads };
  });
}

function table(title, rows) {
  console.log(`\n${title}`);
  console.log('  process                 pid     CPU %   VmRSS MB   PSS MB');
  let cpu = 0, rss = 0, pss = 0;
  for (const r of rows) {
    cpu += r.cpuPct ?? 0; rss += r.rss ?? 0; pss += r.pss ?? 0;
    console.log(`  ${r.name.padEnd(22)} ${String(r.pid).padStart(6)} ${(r.cpuPct ?? NaN).toFixed(1).padStart(8)} `
      + `${((r.rss ?? NaN) / 1024).toFixed(1).padStart(10)} ${((r.pss ?? NaN) / 1024).toFixed(1).padStart(8)}`);
    if (r.threads?.length) console.log(`      threads: ${r.threads.join(', ')}`);
  }
  console.log(`  ${'total'.padEnd(29)} ${cpu.toFixed(1).padStart(8)} ${(rss / 1024).toFixed(1).padStart(10)} ${(pss / 1024).toFixed(1).padStart(8)}`);
}

// Counts requestAnimationFrame callbacks and real draws (three.js renderer.info.render.frame,
// which the renderer bumps on every render() call) over `seconds` inside the page.
const FPS_SCRIPT = `
  const [ms, done] = arguments;
  const act = window.__brimDesktop && window.__brimDesktop.renderer && window.__brimDesktop.renderer.active;
  const info = act && act.renderer && act.renderer.info;
  const f0 = info ? info.render.frame : null;
  let raf = 0; let stop = false;
  const tick = () => { if (stop) return; raf++; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const t0 = performance.now();
  setTimeout(() => {
    stop = true;
    const secs = (performance.now() - t0) / 1000;
    const draws = info ? info.render.frame - f0 : null;
    done({ secs, raf, rafHz: raf / secs, draws, drawHz: draws == null ? null : draws / secs,
           asleep: !!(act && act.flags && act.flags.asleep),
           canvas: act && act.canvas ? [act.canvas.width, act.canvas.height] : null,
           dpr: window.devicePixelRatio });
  }, ms);`;

async function fps(wd, label) {
  const r = await wd.executeAsync('pet', FPS_SCRIPT, [FPS_S * 1000]);
  console.log(`\n${label}: rAF ${r.rafHz.toFixed(1)}/s, draws ${r.drawHz == null ? 'n/a' : r.drawHz.toFixed(1) + '/s'}`
    + ` (over ${r.secs.toFixed(1)} s; canvas ${r.canvas ? r.canvas.join('x') : '?'}, dpr ${r.dpr}, asleep=${r.asleep})`);
  return r;
}

// ---- run ------------------------------------------------------------------
const desk = await startDesktop();
let prog = null, wd = null;
const results = {};
try {
  const t0 = Date.now();
  prog = await startProgram(desk);
  wd = await connectWebDriver(prog);
  const frame = await waitFor(() => wd.execute('pet', `
      const a = window.__brimDesktop && window.__brimDesktop.renderer && window.__brimDesktop.renderer.active;
      return a && a._hasRendered ? { now: performance.timeOrigin + performance.now(), origin: performance.timeOrigin } : null`),
    { what: 'the first drawn frame', timeoutMs: 60000, intervalMs: 50 });
  results.startup = { firstFrameSeenMs: frame.now - t0, pageNavStartMs: frame.origin - t0 };
  console.log(`start-up: pet page navigation at +${Math.round(frame.origin - t0)} ms, first drawn frame seen by +${Math.round(frame.now - t0)} ms (polled over WebDriver, 50 ms steps)`);

  for (const skin of SKINS.length ? SKINS : [null]) {
    const r = skin ? (results[skin] = {}) : results;
    if (skin) {
      // Sent again until the page, which listens only once it has started, applied it.
      await waitFor(() => wd.execute('pet', `
          if (window.__brimDesktop.config.skin === arguments[0]) return true;
          window.__TAVORINE__.emit('apply-config', { skin: arguments[0] }); return false;`, [skin]),
        { what: `the ${skin} configuration`, timeoutMs: 60000, intervalMs: 1000 });
      // The facade draws a stand-in until the species' module has loaded.
      const shown = await wd.executeAsync('pet', `
          const done = arguments[1]; const r = window.__brimDesktop.renderer;
          Promise.resolve(r.ready).then(() => done(r.active && r.active.constructor.name));`, [skin]);
      console.log(`\n==== skin ${skin} (${shown})`);
    }
    console.log(`settling ${SETTLE_S} s ...`);
    await sleep(SETTLE_S * 1000);
    const pids = tree(prog.pid);
    const dpids = desktopPids();
    r.awakeFps = await fps(wd, 'awake idle frame rate');
    const awake = await measure([...pids, ...dpids], IDLE_S);
    r.awake = awake;
    table(`awake idle, ${IDLE_S} s (after ${SETTLE_S} s settle)`, awake.filter((x) => pids.includes(x.pid)));
    table('  desktop processes over the same window', awake.filter((x) => dpids.includes(x.pid)));

    await wd.execute('pet', "window.__TAVORINE__.emit('pet-action',{action:'toggle_sleep'}); return 1");
    console.log(`\npet put to sleep; settling ${SETTLE_S} s ...`);
    await sleep(SETTLE_S * 1000);
    r.asleepFps = await fps(wd, 'asleep frame rate');
    const asleep = await measure([...pids, ...dpids], IDLE_S);
    r.asleep = asleep;
    table(`asleep, ${IDLE_S} s`, asleep.filter((x) => pids.includes(x.pid)));
    table('  desktop processes over the same window', asleep.filter((x) => dpids.includes(x.pid)));
    // Awake again for the next skin.
    await wd.execute('pet', "window.__TAVORINE__.emit('pet-action',{action:'toggle_sleep'}); return 1");
  }

  fs.mkdirSync(path.join(repo, 'build'), { recursive: true });
  const out = path.join(repo, 'build', 'bench-idle.json');
  fs.writeFileSync(out, JSON.stringify(results, null, 2));
  console.log(`\nraw figures: ${out}`);
} finally {
  try { await wd?.close(); } catch { /* gone */ }
  await prog?.stop();
  await desk.stop();
}
