// Every figure of the program's running cost, for each species, for two or more
// builds measured in turn in one run (the machine is shared: only figures of one
// run compare). Each repeat starts every build once on a private virtual desktop
// (Xvfb + openbox + xcompmgr, tests/e2e/harness.mjs) and measures:
//   start-up   program start -> the pet page's first drawn frame
//   rtt        1,000 bridge commands, invoke -> reply, in the pet page, 1 s after start (the pet
//              is drawn on every frame then); again per species, idle awake and asleep
//   per species (switched as the tray does):
//     awake      CPU of the program's process tree (% of one core), drawn frames/s,
//                rAF/s, draw calls and triangles of one frame
//     typing     CPU while keys are typed at 50/s (XTest) and its ratio to awake idle;
//                XTest press -> pet page "global-input" handler latency
//     asleep     CPU and drawn frames/s
//     memory     PSS and anonymous memory of every process of the tree (the windows the build has
//                made by then: a build that makes the settings window on its first show has the pet's only)
//   floor      once per repeat: a minimal WebKitGTK window with a blank transparent page
//              (bench/floor/blank_webview.c), its anonymous memory and PSS: what WebKit alone costs;
//              and the same window whose page holds one WebGL canvas cleared every frame
// The table gives each figure's median and spread (min-max) over the repeats.
//
//   node bench/run.mjs                        (bench/run.sh builds both programs first)
//   BENCH_VARIANTS='before=PATH,after=PATH'   builds to compare, in this order
//   BENCH_ENV_<name>='K=V K2=V2'              extra environment for one build
//   REPEATS=3 SETTLE_S=3 WINDOW_S=4 KEYS=150  SKINS=liquid_black,moss_mochi,ink_spider,zen_capybara
//   BENCH_JSON=build/bench/results.json BENCH_MD=bench/RESULTS.md (BENCH_MD=- prints only)
//   BENCH_FROM_JSON=FILE                      the table again from an earlier run's raw figures
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startDesktop, startProgram, connectWebDriver, sleep, waitFor } from '../tests/e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const env = process.env;
const REPEATS = Number(env.REPEATS ?? 3);
const SETTLE_S = Number(env.SETTLE_S ?? 3);
const WINDOW_S = Number(env.WINDOW_S ?? 4);
const KEYS = Number(env.KEYS ?? 150);
const RATE = 50;
const RTT_CALLS = 1000;
const SKINS = (env.SKINS ?? 'liquid_black,moss_mochi,ink_spider,zen_capybara').split(',').map((s) => s.trim()).filter(Boolean);
const HZ = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
const VARIANTS = (env.BENCH_VARIANTS ?? `after=${path.join(repo, 'build', 'tavorine')}`).split(',').map((v) => {
  const [name, bin] = v.split('=');
  const extra = Object.fromEntries((env[`BENCH_ENV_${name}`] ?? '').split(/\s+/).filter(Boolean).map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
  return { name, bin: path.resolve(bin), env: extra };
});
const OUT_JSON = env.BENCH_JSON ?? path.join(repo, 'build', 'bench', 'results.json');
const OUT_MD = env.BENCH_MD ?? path.join(here, 'RESULTS.md');

// ---- the process tree -----------------------------------------------------
function stat(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
  } catch { return null; }
}
function tree(root) {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    const st = stat(Number(d));
    if (!st) continue;
    if (!kids.has(st.ppid)) kids.set(st.ppid, []);
    kids.get(st.ppid).push(Number(d));
  }
  const out = [];
  const walk = (p) => { out.push(p); for (const k of kids.get(p) ?? []) walk(k); };
  walk(root);
  return out;
}
const treeTicks = (root) => tree(root).reduce((s, p) => s + (stat(p)?.ticks ?? 0), 0);
function pssMb(root) {
  let kb = 0;
  for (const p of tree(root)) {
    try { kb += Number(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]); } catch { /* gone */ }
  }
  return kb / 1024;
}
// Anonymous memory (heaps, JIT, stacks: what the processes made themselves, not
// the libraries they map) of every process of the tree, by process name, in MB.
// PSS moves with whatever else maps the same libraries on the machine; this does not.
function anonMb(root) {
  const by = {};
  for (const p of tree(root)) {
    try {
      const kb = Number(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Anonymous:\s+(\d+)/m)[1]);
      const comm = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      const name = /WebProces/.test(comm) ? 'web' : /NetworkPr/.test(comm) ? 'network' : 'program';
      by[name] = (by[name] ?? 0) + kb / 1024;
    } catch { /* gone */ }
  }
  by.total = Object.values(by).reduce((a, b) => a + b, 0);
  return by;
}
// CPU % of one core of the whole tree while `during` runs (or for `seconds`).
async function cpu(root, seconds, during = null) {
  const a = treeTicks(root); const t0 = process.hrtime.bigint();
  if (during) await during(); else await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  return ((treeTicks(root) - a) / HZ / wall) * 100;
}

// ---- page scripts ---------------------------------------------------------
const ACTIVE = 'const act = window.__brimDesktop && window.__brimDesktop.renderer && window.__brimDesktop.renderer.active;';
// Drawn frames (three.js counts every render()) and animation frames over `ms`; one frame's draw calls.
const FRAMES = `const [ms, done] = arguments; ${ACTIVE}
  const info = act.renderer.info; const f0 = info.render.frame; let raf = 0; let stop = false;
  const tick = () => { if (stop) return; raf++; requestAnimationFrame(tick); }; requestAnimationFrame(tick);
  const t0 = performance.now();
  setTimeout(() => { stop = true; const s = (performance.now() - t0) / 1000;
    done({ drawHz: (info.render.frame - f0) / s, rafHz: raf / s, calls: info.render.calls, triangles: info.render.triangles,
      geometries: info.memory.geometries, textures: info.memory.textures, asleep: !!(act.flags && act.flags.asleep) }); }, ms);`;
// The page clock has a 1 ms grain: single calls give the tail (p99), and the
// typical call is timed in batches of ten back-to-back calls (median of the batch means).
const RTT = `const [n, done] = arguments; const inv = window.__TAVORINE__.invoke; const single = []; const batch = [];
  (async () => { for (let i = 0; i < 50; i++) await inv('get_game_passthrough_state');
    for (let i = 0; i < n; i++) { const t = performance.now(); await inv('get_game_passthrough_state'); single.push(performance.now() - t); }
    for (let i = 0; i < n / 10; i++) { const t = performance.now(); for (let k = 0; k < 10; k++) await inv('get_game_passthrough_state'); batch.push((performance.now() - t) / 10); }
    done({ single, batch }); })();`;

// ---- statistics -----------------------------------------------------------
const q = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.max(0, Math.ceil(p * s.length) - 1))]; };
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const rttFigures = (rtt) => ({ p50: median(rtt.batch), p99: q(rtt.single, 0.99), max: Math.max(...rtt.single), singleP50: q(rtt.single, 0.5) });

// ---- one program run ------------------------------------------------------
function buildSender() {
  const dir = path.join(repo, 'build', 'bench'); fs.mkdirSync(dir, { recursive: true });
  const exe = path.join(dir, 'xtest_keys');
  const src = path.join(here, 'input_latency', 'xtest_keys.c');
  if (!fs.existsSync(exe) || fs.statSync(src).mtimeMs > fs.statSync(exe).mtimeMs) {
    execFileSync('cc', ['-O2', '-Wall', src, '-o', exe, '-lX11', '-lXtst'], { stdio: 'inherit' });
  }
  return exe;
}

function buildFloor() {
  const exe = path.join(repo, 'build', 'bench', 'blank_webview');
  const src = path.join(here, 'floor', 'blank_webview.c');
  if (!fs.existsSync(exe) || fs.statSync(src).mtimeMs > fs.statSync(exe).mtimeMs) {
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
    execFileSync('cc', ['-O2', '-Wall', src, '-o', exe, ...flags], { stdio: 'inherit' });
  }
  return exe;
}

// The floor: the minimal WebKitGTK window on a desktop of its own, given the
// program's settle time and more, then its memory.
async function floorRun(exe, args = []) {
  const desk = await startDesktop();
  const child = spawn(exe, args, { env: desk.env, stdio: 'ignore' });
  try {
    await waitFor(() => tree(child.pid).length >= 3, { what: 'the floor window\'s web process', timeoutMs: 60000 });
    await sleep((SETTLE_S + WINDOW_S) * 1000);
    return { anon: anonMb(child.pid), pss: pssMb(child.pid) };
  } finally {
    const done = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await Promise.race([done, sleep(5000).then(() => child.kill('SIGKILL'))]);
    await desk.stop();
  }
}

function glProbe() {
  const exe = path.join(repo, 'build', 'bench', 'gl_renderer');
  const src = path.join(here, 'gl_renderer.c');
  if (!fs.existsSync(exe) || fs.statSync(exe).mtimeMs < fs.statSync(src).mtimeMs) {
    fs.mkdirSync(path.dirname(exe), { recursive: true });
    execFileSync('cc', ['-O2', src, '-o', exe, '-lGL', '-lX11'], { stdio: 'inherit' });
  }
  return exe;
}

async function switchSkin(wd, skin) {
  await waitFor(() => wd.execute('pet', `
      if (window.__brimDesktop.config.skin === arguments[0]) return true;
      window.__TAVORINE__.emit('apply-config', { skin: arguments[0] }); return false;`, [skin]),
  { what: `the ${skin} skin`, timeoutMs: 60000, intervalMs: 500 });
  return wd.executeAsync('pet', `const done = arguments[1]; const r = window.__brimDesktop.renderer;
      Promise.resolve(r.ready).then(() => done(r.active && r.active.constructor.name));`, [skin]);
}

async function oneRun(variant, sender, machine) {
  const desk = await startDesktop();
  // Each build's own GL (a build's extra environment may load another Mesa).
  machine.gl ??= {};
  if (!machine.gl[variant.name]) {
    try {
      machine.gl[variant.name] = execFileSync(glProbe(), [], { env: { ...desk.env, ...variant.env }, encoding: 'utf8' }).trim().replace(/\n/g, ', ');
    } catch { machine.gl[variant.name] = '?'; }
  }
  let prog = null; let wd = null; let target = null;
  const r = { variant: variant.name, species: {} };
  try {
    target = spawn('xterm', ['-title', 'bench-target', '-geometry', '80x24+40+40', '-e', 'cat > /dev/null'], { env: desk.env, stdio: 'ignore' });
    const tid = await waitFor(() => desk.windowId('bench-target'), { what: 'the xterm' });
    desk.xdotool('windowactivate', '--sync', String(tid));
    await sleep(500);
    // Start-up: spawn -> the pet page's first drawn frame. The page's clock says when the
    // first animation frame after the renderer's synchronous first draw ran (a
    // one-shot rAF queued by the poll would be later); it is read back once WebDriver is up.
    const t0 = Date.now();
    prog = await startProgram(desk, { program: variant.bin, env: variant.env });
    wd = await connectWebDriver(prog);
    const first = await waitFor(() => wd.execute('pet', `${ACTIVE}
        if (!act || !act._hasRendered) return null;
        const paints = performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]);
        return { seen: performance.timeOrigin + performance.now(), origin: performance.timeOrigin, paints };`),
    { what: 'the first drawn frame', timeoutMs: 60000, intervalMs: 20 });
    const fcp = first.paints.find(([n]) => n === 'first-contentful-paint');
    r.startup = { navMs: first.origin - t0, seenMs: first.seen - t0, firstPaintMs: fcp ? first.origin + fcp[1] - t0 : null };
    await sleep(1000);
    const rtt = await wd.executeAsync('pet', RTT, [RTT_CALLS]);
    r.rtt = rttFigures(rtt);
    await wd.executeAsync('pet', `const done = arguments[0]; window.__benchStamps = [];
        window.__TAVORINE__.listen('global-input', (e) => {
          if (e.payload && e.payload.kind === 'key_down') window.__benchStamps.push(performance.timeOrigin + performance.now());
        }).then(() => done(true));`);
    // The first key sound opens the audio output (slow without a sound device): once, before any figure.
    execFileSync(sender, ['10', '10', 'a', 's'], { env: desk.env });
    await sleep(1500);

    for (const skin of SKINS) {
      try {
        await measureSpecies(r, skin, wd, prog, desk, sender, variant);
      } catch (e) {
        // A page script lost under load: this species has no figures in this repeat.
        console.log(`  ${variant.name} ${skin}: not measured (${e.message.split('\n')[0]})`);
        delete r.species[skin];
      }
    }
  } finally {
    try { await wd?.close(); } catch { /* gone */ }
    await prog?.stop();
    target?.kill();
    await desk.stop();
  }
  return r;
}

async function measureSpecies(r, skin, wd, prog, desk, sender, variant) {
  const s = (r.species[skin] = { renderer: await switchSkin(wd, skin) });
  await sleep(SETTLE_S * 1000);
  const fr = wd.executeAsync('pet', FRAMES, [WINDOW_S * 1000]);
  s.awakeCpu = await cpu(prog.pid, WINDOW_S);
  s.awake = await fr;
  s.pss = pssMb(prog.pid);
  s.anon = anonMb(prog.pid);
  s.rtt = rttFigures(await wd.executeAsync('pet', RTT, [RTT_CALLS]));
  await wd.execute('pet', 'window.__benchStamps.length = 0; return 1');
  let out = '';
  s.typingCpu = await cpu(prog.pid, 0, async () => {
    out = await new Promise((resolve, reject) => {
      const c = spawn(sender, [String(KEYS), String(RATE), 'a', 's', 'd', 'f', 'j', 'k', 'l', 'semicolon'], { env: desk.env });
      let o = ''; c.stdout.on('data', (d) => { o += d; });
      c.on('exit', (code) => (code === 0 ? resolve(o) : reject(new Error(`xtest_keys ${code}`))));
    });
  });
  s.typingRatio = s.typingCpu / s.awakeCpu;
  await sleep(300);
  const sent = out.trim().split('\n').map((l) => Number(l.split(' ')[2]) / 1000);
  const got = await wd.execute('pet', 'return window.__benchStamps');
  const lat = got.slice(0, sent.length).map((g, i) => g - sent[i]);
  s.keys = { sent: sent.length, received: got.length, p50: q(lat, 0.5), p99: q(lat, 0.99), max: Math.max(...lat) };
  await wd.execute('pet', "window.__TAVORINE__.emit('pet-action',{action:'toggle_sleep'}); return 1");
  await sleep(SETTLE_S * 1000);
  const fa = wd.executeAsync('pet', FRAMES, [WINDOW_S * 1000]);
  s.asleepCpu = await cpu(prog.pid, WINDOW_S);
  s.asleep = await fa;
  s.rttAsleep = rttFigures(await wd.executeAsync('pet', RTT, [RTT_CALLS]));
  s.pss = Math.max(s.pss, pssMb(prog.pid));
  const anon = anonMb(prog.pid);
  if (anon.total > s.anon.total) s.anon = anon;
  await wd.execute('pet', "window.__TAVORINE__.emit('pet-action',{action:'toggle_sleep'}); return 1");
  console.log(`  ${variant.name} ${skin.padEnd(13)} awake ${s.awakeCpu.toFixed(0)}% ${s.awake.drawHz.toFixed(1)} fps`
    + ` ${s.awake.calls} calls | typing ×${s.typingRatio.toFixed(2)} key p99 ${s.keys.p99.toFixed(1)} ms`
    + ` | asleep ${s.asleepCpu.toFixed(0)}% ${s.asleep.drawHz.toFixed(1)} fps | PSS ${s.pss.toFixed(0)} MB`
    + ` anonymous ${s.anon.total.toFixed(0)} MB (program ${s.anon.program?.toFixed(0)}, network ${s.anon.network?.toFixed(0)}, web ${s.anon.web?.toFixed(0)})`);
}

// ---- the table ------------------------------------------------------------
const FIGURES = [
  // [label, goal text, value getter per run and species (null species = per run), digits]
  ['start-up to first drawn frame, ms', '≤ 700', (r) => r.startup.seenMs, 0, null],
  ['command round trip p50, 1 s after start, ms', '≤ 0.5', (r) => r.rtt.p50, 2, null],
  ['command round trip p99, 1 s after start, ms', '≤ 3', (r) => r.rtt.p99, 2, null],
  ['idle awake CPU, % of a core', '≤ 60', (s) => s.awakeCpu, 0, true],
  ['idle awake drawn frames/s', '≥ 28', (s) => s.awake.drawHz, 1, true],
  ['idle awake CPU per drawn frame, ms', '', (s) => (s.awakeCpu * 10) / s.awake.drawHz, 1, true],
  ['idle awake draw calls/frame', '', (s) => s.awake.calls, 0, true],
  ['asleep CPU, % of a core', '≤ 60', (s) => s.asleepCpu, 0, true],
  ['asleep drawn frames/s', '', (s) => s.asleep.drawHz, 1, true],
  ['asleep CPU per drawn frame, ms', '', (s) => (s.asleepCpu * 10) / s.asleep.drawHz, 1, true],
  ['PSS, whole program, MB', '', (s) => s.pss, 0, true],
  ['anonymous memory, whole program, MB', '≤ 150', (s) => s.anon.total, 1, true],
  ['anonymous memory: program / network / web process, MB', '', (s) => s.anon, 'parts', true],
  ['typing 50 keys/s CPU ÷ idle', '≤ 1.5', (s) => s.typingRatio, 2, true],
  ['key → page handler p50, ms', '', (s) => s.keys.p50, 1, true],
  ['key → page handler p99, ms', '≤ 16', (s) => s.keys.p99, 1, true],
  ['command round trip p99 idle awake, ms', '≤ 3', (s) => s.rtt.p99, 2, true],
  ['command round trip p99 asleep, ms', '≤ 3', (s) => s.rttAsleep.p99, 2, true],
];
const cell = (xs, d) => {
  if (!xs.length) return 'n/a';
  if (d === 'parts') return ['program', 'network', 'web'].map((k) => median(xs.map((x) => x[k] ?? 0)).toFixed(0)).join(' / ');
  return `${median(xs).toFixed(d)} (${Math.min(...xs).toFixed(d)}–${Math.max(...xs).toFixed(d)})`;
};

function table(runs, machine, floors) {
  const names = VARIANTS.map((v) => v.name);
  const lines = [];
  lines.push(`Builds: ${VARIANTS.map((v) => `${v.name} = ${v.bin.replace(`${repo}/`, '')}`).join(', ')} (after = commit ${machine.commit}).`);
  lines.push('');
  lines.push(`Machine: ${machine.cores} cores (${machine.cpu}), GL ${typeof machine.gl === 'string' ? `"${machine.gl}"` : Object.entries(machine.gl ?? {}).map(([n, g]) => `${n}: "${g}"`).join(', ')}, WebKitGTK ${machine.webkit}; load average at start ${machine.load}.`);
  lines.push(`One run of \`bench/run.sh\` on ${machine.date}: ${REPEATS} repeats, the builds measured in turn within each repeat; `
    + `cells are the median (min–max) over the repeats; CPU is % of one core for the program's whole process tree; ${WINDOW_S} s windows after ${SETTLE_S} s settles, ${KEYS} keys at ${RATE}/s, ${RTT_CALLS} commands (page clock grain 1 ms: the p50 is the median of ten-call batch means, the p99 is of single calls).`);
  if (floors.length) {
    lines.push(`Floor (measured once per repeat in this run): a minimal WebKitGTK window with a blank transparent page (bench/floor/blank_webview.c): `
      + `anonymous memory ${cell(floors.map((f) => f.anon.total), 1)} MB (program / network / web process ${cell(floors.map((f) => f.anon), 'parts')}), PSS ${cell(floors.map((f) => f.pss), 0)} MB.`);
    const gl = floors.map((f) => f.webgl).filter(Boolean);
    if (gl.length) {
      lines.push(`The same window whose page holds one WebGL canvas cleared every animation frame: anonymous memory ${cell(gl.map((f) => f.anon.total), 1)} MB `
        + `(program / network / web process ${cell(gl.map((f) => f.anon), 'parts')}), PSS ${cell(gl.map((f) => f.pss), 0)} MB.`);
    }
  }
  lines.push('');
  lines.push(`| figure | species | goal | ${names.join(' | ')} |`);
  lines.push(`|---|---|---|${names.map(() => '---|').join('')}`);
  for (const [label, goal, get, d, perSpecies] of FIGURES) {
    const rows = perSpecies ? SKINS : ['all'];
    for (const sp of rows) {
      const cells = names.map((n) => cell(runs.filter((r) => r.variant === n)
        .map((r) => { try { return perSpecies ? get(r.species[sp]) : get(r); } catch { return null; } })
        .filter((x) => x != null && (d === 'parts' ? typeof x === 'object' : Number.isFinite(x))), d));
      lines.push(`| ${label} | ${sp} | ${goal} | ${cells.join(' | ')} |`);
    }
  }
  return lines.join('\n');
}

// ---- main -----------------------------------------------------------------
const machine = {
  cores: os.cpus().length,
  cpu: os.cpus()[0]?.model ?? 'cpu',
  webkit: (() => { try { return execFileSync('pkg-config', ['--modversion', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim(); } catch { return '?'; } })(),
  load: os.loadavg().map((x) => x.toFixed(2)).join(' '),
  date: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
  commit: (() => { try { return execFileSync('git', ['-C', repo, 'rev-parse', '--short', 'HEAD'], { encoding: 'utf8' }).trim(); } catch { return '?'; } })(),
  gl: null,
};
const runs = [];
const floors = [];
if (env.BENCH_FROM_JSON) {
  // Only the table again, from the raw figures of an earlier run.
  const saved = JSON.parse(fs.readFileSync(env.BENCH_FROM_JSON, 'utf8'));
  Object.assign(machine, saved.machine);
  runs.push(...saved.runs);
  floors.push(...(saved.floors ?? []));
}
const sender = env.BENCH_FROM_JSON ? null : buildSender();
const floorExe = env.BENCH_FROM_JSON || env.NO_FLOOR ? null : buildFloor();
for (let i = 0; i < (env.BENCH_FROM_JSON ? 0 : REPEATS); i++) {
  // Alternate the order so that neither build always runs first.
  const order = i % 2 ? [...VARIANTS].reverse() : VARIANTS;
  for (const v of order) {
    console.log(`repeat ${i + 1}/${REPEATS}: ${v.name} (${v.bin}${Object.keys(v.env).length ? ` ${JSON.stringify(v.env)}` : ''})`);
    // A page script lost under load ends this build's repeat: it is started once more,
    // then left out of this repeat.
    let r = null;
    for (let attempt = 1; attempt <= 2 && !r; attempt++) {
      try {
        r = await oneRun(v, sender, machine);
      } catch (e) {
        console.log(`  ${v.name}: repeat ${i + 1} failed (${e.message.split('\n')[0]})${attempt === 1 ? ', once more' : ', left out'}`);
      }
    }
    if (!r) continue;
    console.log(`  start-up ${r.startup.seenMs.toFixed(0)} ms (navigation +${r.startup.navMs.toFixed(0)} ms, first paint ${r.startup.firstPaintMs?.toFixed(0) ?? 'n/a'} ms); `
      + `round trip p50 ${r.rtt.p50.toFixed(2)} ms p99 ${r.rtt.p99.toFixed(2)} ms`);
    runs.push(r);
  }
  if (floorExe) {
    const f = await floorRun(floorExe);
    f.webgl = await floorRun(floorExe, ['--webgl']);
    for (const [name, x] of [['floor', f], ['floor with a WebGL canvas', f.webgl]]) {
      console.log(`${name}: anonymous ${x.anon.total.toFixed(1)} MB (program ${x.anon.program?.toFixed(0)}, network ${x.anon.network?.toFixed(0)}, web ${x.anon.web?.toFixed(0)}), PSS ${x.pss.toFixed(0)} MB`);
    }
    floors.push(f);
  }
}
fs.mkdirSync(path.dirname(OUT_JSON), { recursive: true });
if (!env.BENCH_FROM_JSON) fs.writeFileSync(OUT_JSON, JSON.stringify({ machine, variants: VARIANTS, skins: SKINS, runs, floors }, null, 2));
const text = table(runs, machine, floors);
console.log(`\n${text}\n\nraw figures: ${OUT_JSON}`);
if (OUT_MD !== '-') {
  const head = fs.existsSync(OUT_MD) ? fs.readFileSync(OUT_MD, 'utf8').split('<!-- table -->')[0] : '# Benchmark results\n\n';
  fs.writeFileSync(OUT_MD, `${head}<!-- table -->\n${text}\n`);
  console.log(`table: ${OUT_MD}`);
}
