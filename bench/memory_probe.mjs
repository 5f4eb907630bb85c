// Anonymous memory of the program's processes under different environments,
// each started in turn on its own private desktop (memory does not move with
// the machine's load, so one start per variant and round is enough to compare).
// Per process: anonymous total, the C library's main heap, the rest; for the
// web process also executable anonymous memory (JIT code).
//
//   VARIANTS='base=;arena=MALLOC_ARENA_MAX=2' node bench/memory_probe.mjs [skin] [awake|asleep]
//   (a variant's TAVORINE_BIN=PATH runs that build instead: 'before=TAVORINE_BIN=build/bench-before-X/build/tavorine;after=')
//   ROUNDS=2 SETTLE_S=8 TAVORINE_BIN=...  JS='…' (a page script run before measuring, e.g. to cut something away)
//   KEYS=150   keys typed at 50/s through XTest, then measured again (build/bench/xtest_keys, built by bench/run.mjs)
//   SHOW=moss_mochi,ink_spider,zen_capybara   skins shown in turn after that, each measured after SETTLE_S
//              (one program start gives the figure at start, after the keys and after every species)
//   MAPS=5     also list the web process's largest anonymous mappings at each stage
//   SAMPLES=5  readings one second apart at each stage; the stage's figure is their median
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startDesktop, startProgram, connectWebDriver, sleep, waitFor, repoRoot } from '../tests/e2e/harness.mjs';

const skin = process.argv[2] ?? 'liquid_black';
const state = process.argv[3] ?? 'awake';
const ROUNDS = Number(process.env.ROUNDS ?? 2);
const SETTLE_S = Number(process.env.SETTLE_S ?? 8);
const SHOW = (process.env.SHOW ?? '').split(',').map((x) => x.trim()).filter(Boolean);
const MAPS = Number(process.env.MAPS ?? 0);
const SAMPLES = Math.max(1, Number(process.env.SAMPLES ?? 5));
const SAMPLE_EVERY_MS = 1000;
const VARIANTS = (process.env.VARIANTS ?? 'base=').split(';').map((v) => {
  const i = v.indexOf('='); const name = v.slice(0, i);
  const env = Object.fromEntries(v.slice(i + 1).split(/\s+/).filter(Boolean).map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
  return { name, env };
});

const kids = (root) => {
  const m = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try { const s = fs.readFileSync(`/proc/${d}/stat`, 'utf8'); const ppid = Number(s.slice(s.lastIndexOf(')') + 2).split(' ')[1]); if (!m.has(ppid)) m.set(ppid, []); m.get(ppid).push(Number(d)); } catch { /* gone */ }
  }
  const out = []; const walk = (p) => { out.push(p); for (const k of m.get(p) ?? []) walk(k); }; walk(root); return out;
};
function memOf(pid) {
  let cur = null; const r = { anon: 0, heap: 0, exec: 0, maps: [] };
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const m = line.match(/^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$/);
    if (m) { cur = { perms: m[1], name: m[2], range: line.split(' ')[0] }; continue; }
    if (line.startsWith('Anonymous:')) {
      const kb = Number(line.split(/\s+/)[1]); r.anon += kb;
      if (cur.name === '[heap]') r.heap += kb;
      if (cur.perms.includes('x')) r.exec += kb;
      if (kb) r.maps.push({ kb, what: `${cur.name || '(anonymous)'} ${cur.perms} ${cur.range}` });
    }
  }
  for (const k of ['anon', 'heap', 'exec']) r[k] /= 1024;
  return r;
}
const comm = (p) => { const c = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim(); return /WebProces/.test(c) ? 'web' : /NetworkPr/.test(c) ? 'network' : 'program'; };

const rows = [];
for (let round = 0; round < ROUNDS; round++) {
  for (const v of round % 2 ? [...VARIANTS].reverse() : VARIANTS) {
    const desk = await startDesktop();
    const prog = await startProgram(desk, { env: v.env, program: v.env.TAVORINE_BIN ? path.resolve(v.env.TAVORINE_BIN) : undefined });
    const wd = await connectWebDriver(prog);
    try {
      await waitFor(() => wd.execute('pet', `if (window.__brimDesktop.config.skin === arguments[0]) return true;
          window.__TAVORINE__.emit('apply-config', { skin: arguments[0] }); return false;`, [skin]), { timeoutMs: 60000, intervalMs: 500 });
      if (state === 'asleep') await wd.execute('pet', "window.__TAVORINE__.emit('pet-action',{action:'toggle_sleep'}); return 1");
      if (process.env.JS) await wd.execute('pet', process.env.JS);
      const stages = [['start', null]];
      if (Number(process.env.KEYS)) stages.push([`${process.env.KEYS} keys`, () => execFileSync(path.join(repoRoot, 'build', 'bench', 'xtest_keys'), [process.env.KEYS, '50', 'a', 's', 'd', 'f', 'j', 'k', 'l'], { env: desk.env })]);
      for (const show of SHOW) {
        stages.push([show, () => waitFor(() => wd.execute('pet', `if (window.__brimDesktop.config.skin === arguments[0]) return true;
            window.__TAVORINE__.emit('apply-config', { skin: arguments[0] }); return false;`, [show]), { timeoutMs: 60000, intervalMs: 500 })]);
      }
      for (const [stage, act] of stages) {
        if (act) await act();
        await sleep(SETTLE_S * 1000);
        // The web process's memory swings by 10-30 MB within a second (script
        // heap between collections, painting and GL buffers made and freed per
        // frame): the stage's figure is the median of SAMPLES readings.
        const samples = [];
        for (let i = 0; i < SAMPLES; i++) {
          if (i) await sleep(SAMPLE_EVERY_MS);
          const by = {};
          for (const p of kids(prog.pid)) {
            try {
              const m = memOf(p); const n = comm(p);
              by[n] = by[n] ? { anon: by[n].anon + m.anon, heap: by[n].heap + m.heap, exec: by[n].exec + m.exec, maps: by[n].maps.concat(m.maps) } : m;
            } catch { /* gone */ }
          }
          samples.push({ by, total: Object.values(by).reduce((s, m) => s + m.anon, 0) });
        }
        samples.sort((a, b) => a.total - b.total);
        const { by, total } = samples[(samples.length - 1) >> 1];
        rows.push({ v: v.name, stage, total, by });
        console.log(`r${round + 1} ${v.name.padEnd(10)} ${stage.padEnd(13)} anonymous ${total.toFixed(1)} MB | ${Object.entries(by).map(([n, m]) => `${n} ${m.anon.toFixed(1)} (heap ${m.heap.toFixed(1)}, exec ${m.exec.toFixed(1)})`).join(' | ')}`);
        if (MAPS && by.web) for (const m of by.web.maps.sort((a, b) => b.kb - a.kb).slice(0, MAPS)) console.log(`      ${(m.kb / 1024).toFixed(1).padStart(6)} MB  ${m.what}`);
      }
    } finally { await wd.close(); await prog.stop(); await desk.stop(); }
  }
}

// Median per variant and stage over the rounds.
if (ROUNDS > 1) {
  const med = (xs) => { const t = [...xs].sort((a, b) => a - b); const m = t.length >> 1; return t.length % 2 ? t[m] : (t[m - 1] + t[m]) / 2; };
  console.log('median over the rounds, MB (whole program; web process):');
  const keys = [...new Set(rows.map((r) => `${r.v}\t${r.stage}`))];
  for (const k of keys) {
    const [vn, st] = k.split('\t'); const rs = rows.filter((r) => r.v === vn && r.stage === st);
    console.log(`  ${vn.padEnd(10)} ${st.padEnd(13)} ${med(rs.map((r) => r.total)).toFixed(1)} (${Math.min(...rs.map((r) => r.total)).toFixed(1)}–${Math.max(...rs.map((r) => r.total)).toFixed(1)}); web ${med(rs.map((r) => r.by.web?.anon ?? 0)).toFixed(1)}`);
  }
}
