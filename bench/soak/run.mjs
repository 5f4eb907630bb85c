// Soak: how often the pet page's web process dies under long use.
//
// K copies of the program run at once, each on a private virtual desktop of its
// own (Xvfb + openbox + xcompmgr + session bus, tests/e2e/harness.mjs) with a
// fresh HOME and XDG folders, started as a user starts it (no --automation).
// In each desktop an xterm has the focus and a driver of its own types words
// into it through the X server (xdotool), clicks it now and then and nudges the
// mouse, so the program's global input capture hears it all. For M minutes the
// soak reports, as they happen:
//   - every "web process ended" line the programs print (and a program that ends
//     entirely, which is started again over the same HOME);
//   - every fault line of the kernel log (`traps:` / `segfault`), with the
//     faulting thread's name, ip offset and library, put down to the program
//     whose process (web, network or the program itself) owned that thread.
// Every REPORT_MIN minutes, and at the end, it prints each program's memory
// (the program's RSS, its web processes' RSS and PSS) and CPU seconds so far;
// at the end a summary table (crashes per program-hour, the offsets seen) and
// the whole record as JSON (build/bench/soak-<time>.json).
//
//   bench/soak/run.sh                     (builds the program if needed, runs this with LC_ALL=C.UTF-8)
//   node bench/soak/run.mjs --help        every knob; each is an environment variable or a flag
//   K=2 M=3 CPUS=0-3 bench/soak/run.sh    node bench/soak/run.mjs --k=2 --m=3 --cpus=0-3
import { spawn, execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDesktop, startProgram, sleep, waitFor, readPng, repoRoot } from '../../tests/e2e/harness.mjs';

// ---- knobs ------------------------------------------------------------------
// [name, default, type, what it is, aliases]; the flag is --name in lower case
// with dashes (--cpus-each=0-3,4-7); a flag wins over the environment.
const KNOBS = [
  ['K', 3, 'int', 'programs, each on a virtual desktop of its own', ['PROGRAMS']],
  ['M', 40, 'num', 'minutes of typing (fractions allowed)', ['MINUTES']],
  ['CPUS', '', 'str', 'CPU list for every process of the soak (taskset -c), e.g. 0-5'],
  ['CPUS_EACH', '', 'str', "a CPU list per program and its desktop, in program order, cycled: 0-3,4-7 (';' separates lists that hold commas: 0,2;1,3)"],
  ['PAUSE_MS', 2000, 'int', 'pause after each word (0: type on without a pause)'],
  ['TYPE_DELAY_MS', 120, 'int', "delay between the keys of a word (xdotool type --delay)"],
  ['RETURN_EVERY', 8, 'int', 'on average one word in this many ends with Return instead of a space (0: never)'],
  ['CLICK_EVERY', 5, 'int', 'a click over the typing window every this many words (0: never)'],
  ['MOVE_EVERY', 3, 'int', 'a few relative mouse moves over the typing window every this many words (0: never)'],
  ['SEED', 1, 'int', 'seed of the drivers\' random words, word ends, click places and moves (program i uses SEED+i)'],
  ['PROG_ENV', '', 'str', "extra environment for the programs: 'A=1 B=2'"],
  ['TAVORINE_BIN', path.join(repoRoot, 'build', 'tavorine'), 'str', 'the program to soak'],
  ['KEEP', 0, 'int', '1: keep the programs\' temporary HOME folders'],
  ['REPORT_MIN', 5, 'num', 'minutes between memory reports'],
  ['SAMPLE_S', 60, 'num', 'seconds between memory samples of the JSON time series'],
  ['SETTLE_S', 8, 'num', 'seconds a new program gets before the start check and the typing'],
  ['OUT_DIR', path.join(repoRoot, 'build', 'bench'), 'str', 'where the JSON, the program logs and soak-shots/ go'],
];

function parseKnobs(argv) {
  const flags = new Map();
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--help' || a === '-h') { flags.set('HELP', '1'); continue; }
    const m = a.match(/^--([a-z0-9-]+)(?:=(.*))?$/);
    if (!m) throw new Error(`unknown argument ${a} (--help lists the knobs)`);
    const name = m[1].toUpperCase().replace(/-/g, '_');
    const knob = KNOBS.find(([n, , , , aliases = []]) => n === name || aliases.includes(name));
    if (!knob) throw new Error(`unknown knob --${m[1]} (--help lists them)`);
    let value = m[2];
    if (value === undefined) value = argv[i + 1] !== undefined && !argv[i + 1].startsWith('--') ? argv[++i] : '1';
    flags.set(knob[0], value);
  }
  if (flags.has('HELP')) {
    console.log('node bench/soak/run.mjs [--knob=value ...]   (or KNOB=value in the environment)\n');
    for (const [n, d, , what, aliases = []] of KNOBS) {
      console.log(`  ${`${n}${aliases.length ? ` (${aliases.join(', ')})` : ''}`.padEnd(24)} ${String(d === '' ? '-' : d).padEnd(10)} ${what}`);
    }
    process.exit(0);
  }
  const out = {}; const from = {};
  for (const [n, d, type, , aliases = []] of KNOBS) {
    let raw; let src = 'default';
    if (flags.has(n)) { raw = flags.get(n); src = 'flag'; } else {
      for (const e of [n, ...aliases]) if (process.env[e] !== undefined && process.env[e] !== '') { raw = process.env[e]; src = `env ${e}`; break; }
    }
    let v = raw === undefined ? d : raw;
    if (type === 'int' || type === 'num') {
      v = Number(v);
      if (!Number.isFinite(v) || v < 0 || (type === 'int' && !Number.isInteger(v))) throw new Error(`${n}: not a ${type === 'int' ? 'whole number' : 'number'} (${raw})`);
    }
    out[n] = v; from[n] = src;
  }
  if (out.K < 1) throw new Error('K: at least one program');
  return { knobs: out, from };
}

const { knobs: KN, from: knobFrom } = parseKnobs(process.argv.slice(2));
const BIN = path.resolve(KN.TAVORINE_BIN);
const PROG_ENV = Object.fromEntries(KN.PROG_ENV.split(/\s+/).filter(Boolean).map((kv) => {
  const at = kv.indexOf('=');
  if (at < 1) throw new Error(`PROG_ENV: "${kv}" is not NAME=value`);
  return [kv.slice(0, at), kv.slice(at + 1)];
}));
const CPU_LISTS = KN.CPUS_EACH ? KN.CPUS_EACH.split(KN.CPUS_EACH.includes(';') ? ';' : ',').map((s) => s.trim()).filter(Boolean) : [];
const HZ = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
const STAMP = new Date().toISOString().replace(/\..*$/, '').replace(/:/g, '-');
const SHOTS = path.join(KN.OUT_DIR, 'soak-shots');
const JSON_OUT = path.join(KN.OUT_DIR, `soak-${STAMP}.json`);

// ---- small helpers ------------------------------------------------------------
const T0 = Date.now();
const secs = () => (Date.now() - T0) / 1000;
const clock = (s) => {
  const neg = s < 0; s = Math.abs(s);
  const m = Math.floor(s / 60);
  return `${neg ? '-' : ''}${String(m).padStart(3)}:${(s - m * 60).toFixed(1).padStart(4, '0')}`;
};
const mb = (kb) => (kb / 1024).toFixed(0);
const hex = (n) => `0x${n.toString(16)}`;
// One line on the console, stamped with the soak's time and the program.
function say(who, text) {
  const tag = who === null ? '  -' : typeof who === 'number' ? ` p${who}` : who;
  console.log(`[${clock(secs())}] ${tag.padEnd(4)} ${text}`);
}

// mulberry32: small, seeded, the same words on every run with the same SEED.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Stopping: every wait of the soak ends early once `stop` is set.
const stopper = new AbortController();
let stopping = false;
let interrupted = null;
const pause = (ms) => new Promise((resolve) => {
  if (stopper.signal.aborted) { resolve(); return; }
  const t = setTimeout(done, ms);
  function done() { clearTimeout(t); stopper.signal.removeEventListener('abort', done); resolve(); }
  stopper.signal.addEventListener('abort', done);
});

// ---- /proc ------------------------------------------------------------------------
function readText(file) { try { return fs.readFileSync(file, 'utf8'); } catch { return null; } }
// Every process: pid -> { ppid, comm, state, ticks (own), childTicks (reaped children) }.
function processes() {
  const all = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    const s = readText(`/proc/${d}/stat`);
    if (!s) continue;
    const close = s.lastIndexOf(')');
    const f = s.slice(close + 2).split(' ');
    all.set(Number(d), {
      pid: Number(d), comm: s.slice(s.indexOf('(') + 1, close), state: f[0], ppid: Number(f[1]),
      ticks: Number(f[11]) + Number(f[12]), childTicks: Number(f[13]) + Number(f[14]),
    });
  }
  return all;
}
function descendants(all, root) {
  const kids = new Map();
  for (const p of all.values()) {
    if (!kids.has(p.ppid)) kids.set(p.ppid, []);
    kids.get(p.ppid).push(p.pid);
  }
  const out = [];
  const walk = (pid) => { for (const k of kids.get(pid) ?? []) { out.push(k); walk(k); } };
  walk(root);
  return out;
}
const kindOf = (comm) => (/WebProces/.test(comm) ? 'web' : /NetworkPr/.test(comm) ? 'network' : comm);
function rollup(pid) {
  const t = readText(`/proc/${pid}/smaps_rollup`);
  if (!t) return null;
  const get = (k) => Number((t.match(new RegExp(`^${k}:\\s+(\\d+)`, 'm')) || [])[1] ?? 0);
  return { rss: get('Rss'), pss: get('Pss'), anon: get('Anonymous') };
}
const vmRss = (pid) => Number(((readText(`/proc/${pid}/status`) ?? '').match(/^VmRSS:\s+(\d+)/m) || [])[1] ?? 0);
const cpusOf = (pid) => ((readText(`/proc/${pid}/status`) ?? '').match(/^Cpus_allowed_list:\s+(\S+)/m) || [])[1] ?? '?';

// Affinity of this process's main thread (what a process it spawns inherits).
function affinity() {
  return execFileSync('taskset', ['-p', '-c', String(process.pid)], { encoding: 'utf8' }).trim().split(': ').pop();
}
function setAffinity(list, allThreads = false) {
  execFileSync('taskset', [...(allThreads ? ['-a'] : []), '-p', '-c', list, String(process.pid)], { stdio: 'ignore' });
}

// ---- the programs -----------------------------------------------------------------
// One slot per program: its desktop, typing window, current process and record.
const slots = [];
const tids = new Map(); // thread id -> { slot, pid, kind, name }: every thread seen in a program's processes
const seenAt = new Map(); // pid of a program's process -> when a look last found it
const unattributed = [];
const suppressed = [];
const inflight = new Set(); // short helper processes (xdotool, import) still running

function exe(slot, cmd, args, { timeoutMs = 30000 } = {}) {
  const [c, a] = slot.cpus ? ['taskset', ['-c', slot.cpus, cmd, ...args]] : [cmd, args];
  return new Promise((resolve, reject) => {
    const child = execFile(c, a, { env: slot.desk.env, timeout: timeoutMs, encoding: 'utf8' }, (err, stdout) => {
      inflight.delete(child);
      if (err) reject(err); else resolve(stdout);
    });
    inflight.add(child);
  });
}

function newSlot(i) {
  return {
    i,
    cpus: CPU_LISTS.length ? CPU_LISTS[i % CPU_LISTS.length] : KN.CPUS || '',
    desk: null, deskPids: [], target: null, rect: null,
    home: fs.mkdtempSync(path.join(os.tmpdir(), `tav-soak-p${i}-`)),
    log: null,
    prog: null, instances: [], restarts: 0,
    ended: [], // "web process ended" lines: { t, label, reason, webPid, webUpS, faults: [] }
    faults: [], // kernel fault lines put down to this program
    webs: new Map(), // web process pid -> { first, last, gone }
    tree: [], // the current instance's processes at the last look
    cpuDoneS: 0, cpuNowS: 0,
    input: { base: 0, last: 0, sum: 0, tid: null },
    typed: { words: 0, keys: 0, clicks: 0, moves: 0, errors: 0, errorsInRow: 0, lastError: '' },
    samples: [],
    startCheck: null,
    rand: rng(KN.SEED + i),
  };
}

// Looks at every program's processes: which are web processes, their threads
// (for the kernel's fault lines, which name a thread), CPU used so far.
function look() {
  const all = processes();
  for (const slot of slots) {
    const inst = slot.instances[slot.instances.length - 1];
    if (!slot.prog || !inst || inst.end) continue;
    const me = all.get(slot.prog.pid);
    if (!me) continue;
    const tree = [slot.prog.pid, ...descendants(all, slot.prog.pid)];
    slot.tree = tree.map((pid) => ({ ...all.get(pid), kind: pid === slot.prog.pid ? 'program' : kindOf(all.get(pid).comm) }));
    let ticks = me.childTicks;
    for (const p of slot.tree) {
      ticks += p.ticks;
      seenAt.set(p.pid, secs());
      if (p.state === 'Z') {
        const w = slot.webs.get(p.pid);
        if (w && !w.gone) w.gone = secs();
        continue;
      }
      if (p.kind === 'web') {
        const w = slot.webs.get(p.pid);
        if (!w) slot.webs.set(p.pid, { first: secs(), last: secs(), gone: null, instance: slot.instances.length - 1 });
        else w.last = secs();
      }
      let threads = [];
      try { threads = fs.readdirSync(`/proc/${p.pid}/task`); } catch { /* gone */ }
      for (const t of threads) {
        const tid = Number(t);
        const known = tids.get(tid);
        if (known && known.pid === p.pid) continue;
        const name = (readText(`/proc/${p.pid}/task/${t}/comm`) ?? '?').trim();
        tids.set(tid, { slot: slot.i, pid: p.pid, kind: p.kind, name });
        if (p.kind === 'program' && name === 'global-input-em') slot.input.tid = tid;
      }
    }
    for (const [pid, w] of slot.webs) if (!w.gone && !all.has(pid)) w.gone = secs();
    slot.cpuNowS = ticks / HZ;
  }
  return all;
}

// How often the program's input emitter thread woke up: one wake per key or
// button event it hears (and per burst of pointer motion). It sleeps otherwise.
function inputWakeups(slot) {
  if (!slot.input.tid || !slot.prog) return null;
  const t = readText(`/proc/${slot.prog.pid}/task/${slot.input.tid}/status`);
  if (!t) return null;
  return Number((t.match(/^voluntary_ctxt_switches:\s+(\d+)/m) || [])[1] ?? 0);
}

async function launch(slot) {
  const opts = { automation: false, home: slot.home, env: { HOME: slot.home, ...PROG_ENV } };
  if (slot.cpus) Object.assign(opts, { program: '/usr/bin/taskset', args: ['-c', slot.cpus, BIN] });
  else opts.program = BIN;
  const prog = await startProgram(slot.desk, opts);
  const inst = { pid: prog.pid, start: secs(), end: null, exit: null };
  slot.prog = prog;
  slot.instances.push(inst);
  slot.input = { sum: slot.input.sum, base: null, last: null, tid: null };
  let rest = '';
  const onData = (d) => {
    slot.log.write(d);
    rest += d;
    const lines = rest.split('\n');
    rest = lines.pop();
    for (const line of lines) onProgramLine(slot, line);
  };
  prog.child.stdout.on('data', onData);
  prog.child.stderr.on('data', onData);
  prog.exited.then(async ({ code, signal }) => {
    look();
    inst.end = secs();
    inst.exit = signal ?? code;
    slot.cpuDoneS += slot.cpuNowS;
    slot.cpuNowS = 0;
    slot.input.sum += (slot.input.last ?? 0) - (slot.input.base ?? 0);
    slot.input.base = slot.input.last = null;
    slot.log.write(`--- the program ended (${inst.exit}) at ${clock(inst.end)}\n`);
    // A program the desktop's end took along (an interrupt reaches the
    // desktop's processes first) is no death of its own.
    await sleep(300);
    if (stopping) return;
    inst.died = true;
    say(slot.i, `the program ended entirely (${signal ? `signal ${signal}` : `exit code ${code}`}) after ${clock(inst.end - inst.start).trim()}; starting it again`);
    slot.restarts += 1;
    await pause(2000);
    if (!stopping) {
      try { await launch(slot); say(slot.i, `started again: pid ${slot.prog.pid}`); } catch (e) { say(slot.i, `could not start it again: ${e.message}`); }
    }
  });
  return prog;
}

function onProgramLine(slot, line) {
  const m = line.match(/the (\S+) page's web process ended \((.*?)\)/);
  if (!m) return;
  // Which web process it was: one that was alive at the last look and is gone now.
  const before = new Set([...slot.webs].filter(([, w]) => !w.gone).map(([pid]) => pid));
  look();
  const gone = [...before].filter((pid) => slot.webs.get(pid).gone);
  const webPid = gone.length === 1 ? gone[0] : null;
  const w = webPid ? slot.webs.get(webPid) : null;
  const ev = { t: secs(), label: m[1], reason: m[2], line: line.trim(), webPid, webUpS: w ? w.gone - w.first : null, faults: [] };
  slot.ended.push(ev);
  say(slot.i, `${line.trim()}${webPid ? `   [web process ${webPid}, up ~${clock(ev.webUpS).trim()}]` : ''}`);
  pair(slot);
}

// A crash line and a kernel fault of the same program within 10 s of each other go together.
function pair(slot) {
  for (const f of slot.faults) {
    if (f.paired) continue;
    const e = slot.ended.filter((x) => !x.faults.length && Math.abs(x.t - f.t) <= 10)
      .sort((a, b) => Math.abs(a.t - f.t) - Math.abs(b.t - f.t))[0];
    if (e) { e.faults.push(f.id); f.paired = true; }
  }
}

// ---- the kernel log -----------------------------------------------------------------
// `traps: NAME[TID] general protection fault ip:IP sp:SP error:E in LIB[OFF,BASE+SIZE]`
// `NAME[TID]: segfault at ADDR ip IP sp SP error E in LIB[OFF,BASE+SIZE] likely on CPU ...`
// OFF is the ip's offset in the library's file (the same on every run, for
// addr2line); older kernels write LIB[BASE+SIZE] and the offset is then IP - BASE,
// the offset in that mapping. NAME is the
// thread's name, at most 15 characters, and may hold spaces; TID is the thread's id.
function parseFault(text) {
  const m = text.match(/^(?:traps: )?(.+?)\[(\d+)\]:? (.*?)\bip[: ]([0-9a-f]+)\b.*?(?: in (\S+?)\[([0-9a-f]+)(?:,([0-9a-f]+))?\+([0-9a-f]+)\])?(?: likely on CPU.*)?$/);
  if (!m) return null;
  const [, name, tid, what, ip, lib, a, b] = m;
  const ipN = BigInt(`0x${ip}`);
  let offset = null; let base = null;
  if (lib) {
    if (b !== undefined) { offset = BigInt(`0x${a}`); base = BigInt(`0x${b}`); } else { base = BigInt(`0x${a}`); offset = ipN - base; }
  }
  return {
    name, tid: Number(tid), what: what.trim().replace(/\s+$/, ''), ip: `0x${ip}`, lib: lib ?? null,
    offset: offset === null ? null : `0x${offset.toString(16)}`, base: base === null ? null : `0x${base.toString(16)}`,
  };
}

let faultIds = 0;
let kernel = null;
let kernelSource = '';
function followKernel() {
  // dmesg --follow-new prints only what the kernel logs from now on.
  const child = spawn('dmesg', ['--follow-new', '--time-format', 'iso'], { stdio: ['ignore', 'pipe', 'pipe'] });
  kernelSource = 'dmesg --follow-new --time-format iso';
  let rest = '';
  let pending = null;
  const flush = () => { if (pending) { const p = pending; pending = null; clearTimeout(p.timer); onFault(p.stamp, p.text); } };
  child.stdout.on('data', (d) => {
    rest += d;
    const lines = rest.split('\n');
    rest = lines.pop();
    for (const line of lines) {
      const sp = line.indexOf(' ');
      const stamp = line.slice(0, sp); const text = line.slice(sp + 1);
      // A fault line's " in LIB[...]" can come as a record of its own when
      // another CPU logs in between.
      if (pending && /^\s*in \S+\[/.test(text)) { pending.text += ` ${text.trim()}`; flush(); continue; }
      flush();
      if (/^traps: |\]: segfault at /.test(text)) {
        pending = { stamp, text, timer: setTimeout(flush, 300) };
      } else if (/(callbacks|messages) suppressed/.test(text)) {
        suppressed.push({ t: secs(), text });
        say(null, `kernel: ${text.trim()} (faults may be missing from the log)`);
      }
    }
  });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  child.once('exit', (code, signal) => {
    if (!stopping) say(null, `the kernel log reader ended (${signal ?? code}${err ? `: ${err.trim()}` : ''}); faults are not followed from here on`);
  });
  return child;
}

function whoseThread(tid) {
  // A thread id is ours when its process was there at a recent look and no
  // other process holds that id now (ids are used again, in time).
  const t = tids.get(tid);
  const tgidNow = Number(((readText(`/proc/${tid}/status`) ?? '').match(/^Tgid:\s+(\d+)/m) || [])[1] ?? 0);
  if (t && (tgidNow ? tgidNow === t.pid : (seenAt.get(t.pid) ?? -1e9) >= secs() - 15)) return { ...t, how: 'thread' };
  // A thread born after the last look: its process may still be there (a
  // faulting process is logged before it is gone).
  if (tgidNow) {
    for (const slot of slots) {
      const p = slot.tree.find((x) => x.pid === tgidNow);
      if (p) return { slot: slot.i, pid: tgidNow, kind: p.kind, name: null, how: 'process' };
    }
  }
  return null;
}

async function onFault(stamp, text) {
  const f = parseFault(text);
  const rec = { id: ++faultIds, t: secs(), stamp, text: text.trim(), ...(f ?? { name: null, tid: null }) };
  let owner = f ? whoseThread(f.tid) : null;
  if (f && !owner) { look(); owner = whoseThread(f.tid); }
  const where = f ? `thread ${f.name}[${f.tid}] ${f.what}, ip ${f.ip}${f.lib ? `, ${f.lib}+${f.offset}` : ', in no library'}` : text.trim();
  if (!owner && f) {
    // Not one of ours by its thread: perhaps a thread too short-lived for the
    // looks. A program whose page process ended around then (and no other) takes it.
    await sleep(6000);
    owner = whoseThread(f.tid);
    if (!owner) {
      const near = slots.filter((s) => s.ended.some((e) => !e.faults.length && e.t >= rec.t - 3 && e.t <= rec.t + 6));
      if (near.length === 1) owner = { slot: near[0].i, pid: null, kind: 'web?', name: null, how: 'time' };
    }
  }
  if (!owner) {
    rec.owner = null;
    unattributed.push(rec);
    say(null, `kernel (unattributed): ${where}`);
    return;
  }
  rec.owner = owner;
  const slot = slots[owner.slot];
  slot.faults.push(rec);
  say(owner.slot, `kernel: ${where}   [${owner.kind} process${owner.pid ? ` ${owner.pid}` : ''}${owner.how === 'time' ? ', put down to this program by time only' : ''}]`);
  pair(slot);
}

// ---- the typing -------------------------------------------------------------------
const LETTERS = 'abcdefghijklmnopqrstuvwxyz';
async function drive(slot, endAt) {
  const r = slot.rand;
  const { x, y, width, height } = slot.rect;
  // The pointer stays over the typing window, away from its edges (and the pet).
  const inside = () => [Math.round(x + 20 + r() * (width - 40)), Math.round(y + 20 + r() * (height - 40))];
  let [px, py] = inside();
  const xdo = async (...args) => {
    try {
      await exe(slot, 'xdotool', args);
      slot.typed.errorsInRow = 0;
      return true;
    } catch (e) {
      slot.typed.errors += 1;
      slot.typed.errorsInRow += 1;
      slot.typed.lastError = String(e.message).split('\n')[0];
      if (slot.typed.errorsInRow === 5) say(slot.i, `xdotool failed 5 times in a row (${slot.typed.lastError}); the desktop may be gone`);
      return false;
    }
  };
  await xdo('mousemove', String(px), String(py));
  while (!stopping && Date.now() < endAt) {
    const n = 3 + Math.floor(r() * 6);
    let word = '';
    for (let k = 0; k < n; k++) word += LETTERS[Math.floor(r() * 26)];
    // `type` takes every argument after it as text: the word's end goes in
    // the text too (a newline is typed as Return).
    const end = KN.RETURN_EVERY && r() < 1 / KN.RETURN_EVERY ? '\n' : ' ';
    if (await xdo('type', '--delay', String(KN.TYPE_DELAY_MS), word + end)) {
      slot.typed.words += 1;
      slot.typed.keys += n + 1;
    }
    if (stopping) break;
    const w = slot.typed.words;
    if (KN.CLICK_EVERY && w % KN.CLICK_EVERY === 0) {
      [px, py] = inside();
      if (await xdo('mousemove', String(px), String(py), 'click', '1')) slot.typed.clicks += 1;
    }
    if (KN.MOVE_EVERY && w % KN.MOVE_EVERY === 0) {
      const steps = 1 + Math.floor(r() * 4);
      for (let s = 0; s < steps && !stopping; s++) {
        const [tx, ty] = inside();
        const dx = Math.round((tx - px) / 2); const dy = Math.round((ty - py) / 2);
        if (await xdo('mousemove_relative', '--', String(dx), String(dy))) { px += dx; py += dy; slot.typed.moves += 1; }
        await pause(40 + Math.floor(r() * 80));
      }
    }
    if (KN.PAUSE_MS) await pause(KN.PAUSE_MS);
  }
}

// ---- memory ---------------------------------------------------------------------
function sample(slot) {
  const inst = slot.instances[slot.instances.length - 1];
  const alive = inst && !inst.end;
  const s = { t: +secs().toFixed(1), pid: alive ? inst.pid : null, programRssKb: 0, webRssKb: 0, webPssKb: 0, webAnonKb: 0, webCount: 0, networkRssKb: 0,
    cpuS: +(slot.cpuDoneS + slot.cpuNowS).toFixed(1), webCpuS: 0, programMin: +(programSeconds(slot) / 60).toFixed(2),
    ended: slot.ended.length, crashes: crashes(slot), faults: slot.faults.length, restarts: slot.restarts, input: null, keys: slot.typed.keys };
  if (alive) {
    s.programRssKb = vmRss(inst.pid);
    for (const p of slot.tree) {
      if (p.state === 'Z') continue;
      if (p.kind === 'web') {
        const r = rollup(p.pid);
        if (r) { s.webRssKb += r.rss; s.webPssKb += r.pss; s.webAnonKb += r.anon; s.webCount += 1; }
        s.webCpuS += p.ticks / HZ;
      } else if (p.kind === 'network') s.networkRssKb += vmRss(p.pid);
    }
    s.webCpuS = +s.webCpuS.toFixed(1);
    const w = inputWakeups(slot);
    if (w !== null) {
      if (slot.input.base === null) slot.input.base = w;
      slot.input.last = w;
    }
  }
  s.input = slot.input.sum + (slot.input.last ?? 0) - (slot.input.base ?? 0);
  slot.samples.push(s);
  return s;
}
const crashes = (slot) => slot.ended.filter((e) => /crashed/.test(e.reason)).length;
function programSeconds(slot) {
  const now = stopAt ?? secs();
  return slot.instances.reduce((a, i) => a + Math.max(0, Math.min(i.end ?? now, now) - i.start), 0);
}

function report(title) {
  look();
  console.log(`\n[${clock(secs())}] ${title}`);
  console.log('  prog  pid      prog RSS  web RSS  web PSS  webs  CPU s  (web now)  prog-min  keys   input  ended  crashes  faults  restarts');
  for (const slot of slots) {
    const s = sample(slot);
    console.log(`  p${String(slot.i).padEnd(4)}${String(s.pid ?? '-').padEnd(9)}${`${mb(s.programRssKb)} MB`.padStart(8)}${`${mb(s.webRssKb)} MB`.padStart(9)}${`${mb(s.webPssKb)} MB`.padStart(9)}`
      + `${String(s.webCount).padStart(6)}${s.cpuS.toFixed(0).padStart(7)}${`(${s.webCpuS.toFixed(0)})`.padStart(11)}${s.programMin.toFixed(1).padStart(10)}`
      + `${String(s.keys).padStart(6)}${String(s.input).padStart(8)}${String(s.ended).padStart(7)}${String(s.crashes).padStart(9)}${String(s.faults).padStart(8)}${String(s.restarts).padStart(10)}`);
    const heard = slot.lastReportInput ?? 0; const typed = slot.lastReportKeys ?? 0;
    if (s.keys - typed > 20 && s.input - heard === 0 && s.pid) say(slot.i, `warning: ${s.keys - typed} keys typed since the last report and the program's input thread did not wake once`);
    slot.lastReportInput = s.input; slot.lastReportKeys = s.keys;
  }
  console.log('  CPU s: the program and every process it started, since the soak began (restarts included); web now: its live web process(es)');
  console.log('  input: wake-ups of the program\'s input thread, about one per key press and release it hears (and per burst of pointer motion)\n');
}

// ---- screenshots --------------------------------------------------------------------
// The desktop as the user sees it; whether anything but the background and the
// typing window is on it (the pet).
async function shot(slot, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, `soak-${STAMP}-p${slot.i}-${name}.png`);
  await exe(slot, 'import', ['-window', 'root', `png24:${file}`]);
  const png = readPng(file);
  const count = new Map();
  for (let yy = 0; yy < png.height; yy += 8) for (let xx = 0; xx < png.width; xx += 8) {
    const k = png.pixel(xx, yy).join(',');
    count.set(k, (count.get(k) ?? 0) + 1);
  }
  const bg = [...count].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
  const { x, y, width, height } = slot.rect;
  let other = 0;
  for (let yy = 0; yy < png.height; yy += 2) for (let xx = 0; xx < png.width; xx += 2) {
    if (xx >= x - 10 && xx < x + width + 10 && yy >= y - 40 && yy < y + height + 10) continue;
    const p = png.pixel(xx, yy);
    if (Math.abs(p[0] - bg[0]) + Math.abs(p[1] - bg[1]) + Math.abs(p[2] - bg[2]) > 40) other += 1;
  }
  return { file, otherPixels: other * 4 };
}

// ---- start, run, stop ----------------------------------------------------------------
let kernelChild = null;
let stopAt = null;
let timers = [];

async function setUp(slot) {
  const baseline = affinity();
  const children = () => [...processes().values()].filter((p) => p.ppid === process.pid).map((p) => p.pid);
  const before = new Set(children());
  // What a desktop's processes inherit: this thread's CPU list while it starts them.
  if (slot.cpus) setAffinity(slot.cpus);
  try {
    slot.desk = await startDesktop();
  } finally {
    if (slot.cpus) setAffinity(baseline);
  }
  slot.deskPids = children().filter((p) => !before.has(p)); // Xvfb, the bus, openbox, xcompmgr
  slot.log = fs.createWriteStream(path.join(KN.OUT_DIR, `soak-${STAMP}-p${slot.i}.log`));
  // The typing window: an xterm whose typed text goes nowhere.
  const title = `soak-typing-${slot.i}`;
  const args = ['-title', title, '-geometry', '80x20+40+40', '-e', 'sh', '-c', 'exec cat > /dev/null'];
  slot.target = slot.cpus ? spawn('taskset', ['-c', slot.cpus, 'xterm', ...args], { env: slot.desk.env, stdio: 'ignore' })
    : spawn('xterm', args, { env: slot.desk.env, stdio: 'ignore' });
  const id = await waitFor(() => slot.desk.windowId(title), { what: 'the typing window' });
  await waitFor(() => slot.desk.geometry(id).mapped, { what: 'the typing window mapped' });
  slot.rect = slot.desk.geometry(id);
  slot.desk.xdotool('windowactivate', '--sync', String(id));
  await launch(slot);
  say(slot.i, `desktop ${slot.desk.display}, program pid ${slot.prog.pid}, HOME ${slot.home}`);
}

// Once per program: the pet is on its desktop and the program hears the typing.
async function startCheck(slot) {
  await waitFor(() => { look(); return stopping || [...slot.webs.values()].some((w) => !w.gone); }, { what: `p${slot.i}'s web process`, timeoutMs: 120000 });
  await pause(KN.SETTLE_S * 1000);
  if (stopping) return;
  look();
  const a = inputWakeups(slot);
  await exe(slot, 'xdotool', ['type', '--delay', String(KN.TYPE_DELAY_MS), 'soak ']);
  await pause(1500);
  const b = inputWakeups(slot);
  const s = await shot(slot, 'start');
  const heard = a !== null && b !== null ? b - a : null;
  // Every process of the program and of its desktop, and the CPU lists they may run on.
  look();
  const all = processes();
  const pids = [...slot.deskPids, ...slot.deskPids.flatMap((p) => descendants(all, p)), ...slot.tree.map((p) => p.pid), slot.target.pid];
  const lists = new Map();
  for (const pid of new Set(pids)) {
    const l = cpusOf(pid);
    if (l === '?') continue;
    lists.set(l, (lists.get(l) ?? 0) + 1);
  }
  slot.startCheck = { inputWakeups: heard, keys: 5, shot: s.file, otherPixels: s.otherPixels, cpus: Object.fromEntries(lists) };
  say(slot.i, `start check: input thread woke ${heard ?? '?'} times for 5 keys typed${heard ? '' : ' (NOT HEARD)'}; `
    + `${s.otherPixels > 1500 ? 'the pet is on the desktop' : 'NOTHING but the typing window on the desktop'} (${s.otherPixels} px); ${path.relative(process.cwd(), s.file)}; `
    + `CPU lists: ${[...lists].map(([l, n]) => `${l} (${n} processes)`).join(', ')}`);
}

function printKnobs() {
  console.log(`soak ${STAMP}: ${os.cpus().length} CPUs, load ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}, node ${process.version}`);
  for (const [n] of KNOBS) console.log(`  ${n.padEnd(14)} ${String(KN[n] === '' ? '-' : KN[n]).padEnd(30)} (${knobFrom[n]})`);
  console.log(`  program: ${BIN} (${fs.existsSync(BIN) ? `built ${fs.statSync(BIN).mtime.toISOString()}` : 'MISSING'})`);
  console.log(`  per program CPU lists: ${slots.map((s) => `p${s.i}=${s.cpus || 'any'}`).join(' ')}`);
  console.log(`  kernel log: ${kernelSource}; results: ${path.relative(process.cwd(), JSON_OUT)}\n`);
}

function summary() {
  const rows = slots.map((slot) => {
    const min = programSeconds(slot) / 60;
    const c = crashes(slot);
    const withFault = slot.ended.filter((e) => /crashed/.test(e.reason) && e.faults.length).length;
    return {
      program: `p${slot.i}`, cpus: slot.cpus || 'any', minutes: +min.toFixed(2), programHours: +(min / 60).toFixed(3),
      ended: slot.ended.length, crashes: c, crashesWithKernelLine: withFault,
      memoryLimit: slot.ended.filter((e) => /memory/.test(e.reason)).length,
      otherEnds: slot.ended.filter((e) => !/crashed|memory/.test(e.reason)).length,
      faults: slot.faults.length, restarts: slot.restarts,
      crashesPerHour: min > 0 ? +(c / (min / 60)).toFixed(2) : null, faultsPerHour: min > 0 ? +(slot.faults.length / (min / 60)).toFixed(2) : null,
      keys: slot.typed.keys, words: slot.typed.words, clicks: slot.typed.clicks, moves: slot.typed.moves, xdotoolErrors: slot.typed.errors,
    };
  });
  const total = rows.reduce((a, r) => ({
    minutes: a.minutes + r.minutes, ended: a.ended + r.ended, crashes: a.crashes + r.crashes, crashesWithKernelLine: a.crashesWithKernelLine + r.crashesWithKernelLine,
    faults: a.faults + r.faults, restarts: a.restarts + r.restarts, keys: a.keys + r.keys,
  }), { minutes: 0, ended: 0, crashes: 0, crashesWithKernelLine: 0, faults: 0, restarts: 0, keys: 0 });
  total.programHours = +(total.minutes / 60).toFixed(3);
  total.minutes = +total.minutes.toFixed(2);
  total.crashesPerHour = total.minutes > 0 ? +(total.crashes / (total.minutes / 60)).toFixed(2) : null;
  total.faultsPerHour = total.minutes > 0 ? +(total.faults / (total.minutes / 60)).toFixed(2) : null;
  total.unattributedFaults = unattributed.length;
  const offsets = new Map();
  for (const f of slots.flatMap((s) => s.faults.map((x) => ({ ...x, p: `p${s.i}` })))) {
    const k = `${f.lib ?? '(no library)'}+${f.offset ?? f.ip}  ${f.what}  thread ${f.name}`;
    const o = offsets.get(k) ?? { where: k, lib: f.lib, offset: f.offset, what: f.what, thread: f.name, count: 0, programs: [] };
    o.count += 1;
    if (!o.programs.includes(f.p)) o.programs.push(f.p);
    offsets.set(k, o);
  }
  return { rows, total, offsets: [...offsets.values()].sort((a, b) => b.count - a.count) };
}

function printSummary(sum) {
  console.log(`\n==== soak summary${interrupted ? ` (interrupted by ${interrupted})` : ''}: ${slots.length} programs, ${sum.total.minutes.toFixed(1)} program-minutes (${sum.total.programHours.toFixed(2)} program-hours)`);
  console.log('  prog  cpus      minutes  prog-h  ended  crashes  (with kernel line)  mem-limit  other  faults  restarts  crashes/h  faults/h   keys');
  const line = (name, cpus, r) => console.log(`  ${name.padEnd(6)}${cpus.padEnd(9)}${r.minutes.toFixed(1).padStart(8)}${r.programHours.toFixed(2).padStart(8)}${String(r.ended).padStart(7)}`
    + `${String(r.crashes).padStart(9)}${String(r.crashesWithKernelLine).padStart(20)}${String(r.memoryLimit ?? '').padStart(11)}${String(r.otherEnds ?? '').padStart(7)}`
    + `${String(r.faults).padStart(8)}${String(r.restarts).padStart(10)}${String(r.crashesPerHour ?? '-').padStart(11)}${String(r.faultsPerHour ?? '-').padStart(10)}${String(r.keys).padStart(7)}`);
  for (const r of sum.rows) line(r.program, r.cpus, r);
  line('all', '', { ...sum.total });
  console.log(`  kernel fault lines of other processes (unattributed): ${sum.total.unattributedFaults}${suppressed.length ? `; the kernel suppressed messages ${suppressed.length} times` : ''}`);
  if (sum.offsets.length) {
    console.log('  crash offsets seen (kernel log):');
    for (const o of sum.offsets) console.log(`    ${String(o.count).padStart(4)} x  ${o.lib ?? '(no library)'}+${o.offset ?? '?'}  ${o.what}, thread ${o.thread}  (${o.programs.join(' ')})`);
  } else console.log('  crash offsets seen (kernel log): none');
  const un = unattributed.filter((f) => f.lib);
  if (un.length) {
    console.log('  unattributed faults:');
    for (const f of un) console.log(`    ${f.lib}+${f.offset} ${f.what}, thread ${f.name}[${f.tid}]`);
  }
}

let cleaning = null;
async function stopAll() {
  if (cleaning) return cleaning;
  cleaning = (async () => {
    stopping = true;
    stopper.abort();
    for (const t of timers) clearInterval(t);
    for (const c of inflight) { try { c.kill('SIGKILL'); } catch { /* gone */ } }
    for (const slot of slots) {
      try { await slot.prog?.stop(); } catch { /* gone */ }
      try { if (slot.target && slot.target.exitCode === null) { slot.target.kill('SIGTERM'); } } catch { /* gone */ }
      try { await slot.desk?.stop(); } catch { /* gone */ }
      try { slot.log?.end(); } catch { /* closed */ }
    }
    try { kernelChild?.kill('SIGTERM'); } catch { /* gone */ }
    for (const slot of slots) {
      if (KN.KEEP) console.log(`  kept p${slot.i}'s HOME: ${slot.home}`);
      else fs.rmSync(slot.home, { recursive: true, force: true });
    }
  })();
  return cleaning;
}

function writeJson(sum) {
  fs.mkdirSync(path.dirname(JSON_OUT), { recursive: true });
  const data = {
    stamp: STAMP, knobs: KN, knobSources: knobFrom, program: BIN, interrupted, kernelLog: kernelSource,
    machine: { cpus: os.cpus().length, model: os.cpus()[0]?.model, kernel: os.release(), hz: HZ },
    summary: sum,
    programs: slots.map((s) => ({
      index: s.i, cpus: s.cpus || null, display: s.desk?.display ?? null, home: KN.KEEP ? s.home : null,
      instances: s.instances.map(({ pid, start, end, exit, died }) => ({ pid, startS: +start.toFixed(1), endS: end === null ? null : +end.toFixed(1), exit, died: !!died })),
      startCheck: s.startCheck,
      webProcesses: [...s.webs].map(([pid, w]) => ({ pid, firstSeenS: +w.first.toFixed(1), goneS: w.gone === null ? null : +w.gone.toFixed(1) })),
      ended: s.ended, faults: s.faults, typed: s.typed, memory: s.samples,
      log: path.join(KN.OUT_DIR, `soak-${STAMP}-p${s.i}.log`),
    })),
    unattributedFaults: unattributed, kernelSuppressed: suppressed,
  };
  fs.writeFileSync(JSON_OUT, `${JSON.stringify(data, null, 1)}\n`);
  console.log(`\nwrote ${path.relative(process.cwd(), JSON_OUT)}`);
}

async function main() {
  if (!fs.existsSync(BIN)) throw new Error(`no program at ${BIN} (bench/soak/run.sh builds it)`);
  fs.mkdirSync(KN.OUT_DIR, { recursive: true });
  // This process and everything it starts: CPUS, else every program's list together.
  if (KN.CPUS) setAffinity(KN.CPUS, true);
  else if (CPU_LISTS.length) setAffinity(CPU_LISTS.join(','), true);
  for (let i = 0; i < KN.K; i++) slots.push(newSlot(i));
  kernelChild = followKernel();
  printKnobs();
  for (const slot of slots) {
    if (stopping) return;
    await setUp(slot);
  }
  timers.push(setInterval(look, 2000));
  await Promise.all(slots.map((s) => startCheck(s).catch((e) => say(s.i, `start check failed: ${e.message}`))));
  if (stopping) return;
  const typingFrom = secs();
  const endAt = Date.now() + KN.M * 60000;
  say(null, `all ${slots.length} programs up after ${typingFrom.toFixed(0)} s; typing for ${KN.M} minutes`);
  for (const slot of slots) sample(slot);
  timers.push(setInterval(() => { look(); for (const slot of slots) sample(slot); }, KN.SAMPLE_S * 1000));
  timers.push(setInterval(() => report(`memory after ${((secs() - typingFrom) / 60).toFixed(1)} minutes of typing`), KN.REPORT_MIN * 60000));
  await Promise.all(slots.map((s) => drive(s, endAt)));
  if (!stopping) {
    await pause(Math.max(0, endAt - Date.now()));
    // The end: the last figures and what each desktop shows then.
    for (const slot of slots) {
      try { const s = await shot(slot, 'end'); say(slot.i, `end screenshot ${path.relative(process.cwd(), s.file)} (${s.otherPixels} px besides the typing window)`); } catch (e) { say(slot.i, `end screenshot failed: ${e.message}`); }
    }
  }
}

let finished = false;
async function finish(code) {
  if (finished) return;
  finished = true;
  if (!interrupted) {
    try { report('memory at the end'); } catch (e) { console.log(`(no final report: ${e.message})`); }
  } else {
    // The desktops may already be gone: the figures of the last look stand.
    for (const slot of slots) { try { sample(slot); } catch { /* gone */ } }
  }
  stopAt = secs();
  await stopAll();
  const sum = summary();
  printSummary(sum);
  writeJson(sum);
  process.exit(interrupted && !code ? 130 : code);
}

for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(sig, () => {
    if (interrupted) { console.log(`(${sig} again: already stopping)`); return; }
    interrupted = sig;
    stopAt = secs();
    stopping = true;
    console.log(`\n[${clock(secs())}] ${sig}: stopping`);
    stopper.abort();
  });
}
process.on('uncaughtException', (e) => { console.error(`soak: ${e.stack}`); finish(1); });
// A slip in one helper (a report, a restart) must not end a long soak.
process.on('unhandledRejection', (e) => { console.error(`soak: ${e?.stack ?? e}`); });

main().then(() => finish(0), (e) => { console.error(`soak: ${e.stack ?? e}`); finish(1); });
