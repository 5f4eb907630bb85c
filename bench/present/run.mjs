// What WebKit's presentation of a changed WebGL canvas costs, apart from the
// program: a window like the pet's (present_window.c) shows page.html with one
// canvas changed on every animation frame, and the CPU of its whole process
// tree per drawn frame is measured; the variants are measured in turn, round
// after round, on a private virtual desktop (Xvfb + openbox + xcompmgr), and
// the medians printed.
//   node bench/present/run.mjs 'name=QUERY[|width|height|transparent|K=V K2=V2]' ...
//   ROUNDS=3 S=4
// QUERY (page.html): draw=clear|quad|tex|none  cw ch x y (canvas CSS box) dpr
//   aa depth stencil alpha pma pdb (context attributes, 0|1) ctx=webgl|webgl2
//   every=N (change every Nth frame) overlay=1 (a stage-sized layer above)
//   zzz=1 (a small layer moved every drawn frame) display=none ir=pixelated
//   stagepos bare=1 bodycss htmlcss
// e.g. 'canvas=draw=clear' 'small=draw=clear&cw=64&ch=64' 'aa=draw=clear&aa=1'
//      'threads2=draw=clear|420|330|1|LP_NUM_THREADS=2'
import fs from 'node:fs';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startDesktop, sleep } from '../../tests/e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ROUNDS = Number(process.env.ROUNDS ?? 3); const S = Number(process.env.S ?? 4);
const exe = path.join(here, '..', '..', 'build', 'bench', 'present_window');
const src = path.join(here, 'present_window.c');
if (!fs.existsSync(exe) || fs.statSync(src).mtimeMs > fs.statSync(exe).mtimeMs) {
  fs.mkdirSync(path.dirname(exe), { recursive: true });
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O2', '-Wall', src, '-o', exe, ...flags], { stdio: 'inherit' });
}
const page = `file://${path.join(here, 'page.html')}`;
const variants = process.argv.slice(2).map((a) => {
  const name = a.slice(0, a.indexOf('=')); const [query, w, h, tr, envs] = a.slice(a.indexOf('=') + 1).split('|');
  return { name, query, w: w || '420', h: h || '330', tr: tr || '1',
    env: Object.fromEntries((envs || '').split(/\s+/).filter(Boolean).map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)])) };
});
const stat = (p) => { try { const s = fs.readFileSync(`/proc/${p}/stat`, 'utf8'); const f = s.slice(s.lastIndexOf(')') + 2).split(' '); return { ppid: +f[1], t: +f[11] + +f[12] }; } catch { return null; } };
const tree = (root) => {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) { if (!/^\d+$/.test(d)) continue; const s = stat(d); if (s) { if (!kids.has(s.ppid)) kids.set(s.ppid, []); kids.get(s.ppid).push(+d); } }
  const o = []; const walk = (p) => { o.push(p); for (const k of kids.get(p) ?? []) walk(k); }; walk(root); return o;
};
const ticks = (root) => tree(root).reduce((s, p) => s + (stat(p)?.t ?? 0), 0);
const HZ = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;
const desk = await startDesktop();
const res = new Map();
try {
  for (let r = 0; r < ROUNDS; r++) {
    for (const v of (r % 2 ? [...variants].reverse() : variants)) {
      // Software GL as the program runs it: Skia paints the page on the CPU.
      const child = spawn(exe, [`${page}?${v.query}`, v.w, v.h, v.tr], {
        env: { ...process.env, DISPLAY: desk.display, WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1', ...v.env }, stdio: ['ignore', 'pipe', 'ignore'] });
      let last = null;
      child.stdout.on('data', (d) => { for (const l of String(d).trim().split('\n')) { const [ts, f] = l.split(' '); last = [Number(ts), Number(f)]; } });
      await sleep(4000);
      const a = ticks(child.pid); const fa = last; const t0 = Date.now();
      await sleep(S * 1000);
      const b = ticks(child.pid); const fb = last; const wall = (Date.now() - t0) / 1000;
      child.kill('SIGTERM'); await new Promise((ok) => child.on('exit', ok));
      const cpu = ((b - a) / HZ / wall) * 100; const fps = fa && fb && fb[0] > fa[0] ? (fb[1] - fa[1]) / (fb[0] - fa[0]) : 0;
      const x = { cpu, fps, ms: fps ? (cpu * 10) / fps : NaN };
      if (!res.has(v.name)) res.set(v.name, []);
      res.get(v.name).push(x);
      console.log(`r${r + 1} ${v.name.padEnd(14)} ${cpu.toFixed(0).padStart(4)} %  ${fps.toFixed(1).padStart(5)}/s  ${x.ms.toFixed(2)} ms/frame`);
    }
  }
} finally { await desk.stop(); }
const med = (xs) => { const s = [...xs].sort((p, q) => p - q); const k = s.length >> 1; return s.length % 2 ? s[k] : (s[k - 1] + s[k]) / 2; };
console.log(`\nmedian of ${ROUNDS} rounds (load average now ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}):`);
for (const [n, xs] of res) {
  console.log(`${n.padEnd(14)} CPU ${med(xs.map((x) => x.cpu)).toFixed(0).padStart(4)} %  ${med(xs.map((x) => x.fps)).toFixed(1).padStart(5)} frames/s  ${med(xs.map((x) => x.ms)).toFixed(2).padStart(6)} ms per drawn frame`);
}
