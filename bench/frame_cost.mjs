// What one drawn frame costs, split at run time (nothing in the program
// changes): the pet page's renderer.render() as shipped, skipped entirely
// (the frame loop, state machine and overlays still run), replaced by an empty
// scene (the canvas still changes every frame), the keycaps alone, everything
// but the keycaps; optionally without the canvas halo style (NOFILTER=1). For
// each: CPU of the program's process tree (% of one core), drawn frames/s and
// the busiest threads.
//
//   node bench/frame_cost.mjs [skin] [awake|asleep]
//   TAVORINE_BIN=...  XENV='K=V ...' (extra environment)  MODES=all,none,empty,keys,nokeys  MEASURE_S=5
import fs from 'node:fs';
import { startDesktop, startProgram, connectWebDriver, sleep, waitFor } from '../tests/e2e/harness.mjs';

const skin = process.argv[2] ?? 'liquid_black';
const mode = process.argv[3] ?? 'asleep';
const S = Number(process.env.MEASURE_S ?? 5);
const XENV = Object.fromEntries((process.env.XENV ?? '').split(/\s+/).filter(Boolean).map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
const HZ = 100;

const readStat = (file) => { const s = fs.readFileSync(file, 'utf8'); const r = s.slice(s.lastIndexOf(')') + 2).split(' '); return { name: s.slice(s.indexOf('(') + 1, s.lastIndexOf(')')), ppid: Number(r[1]), ticks: Number(r[11]) + Number(r[12]) }; };
const children = (root) => fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((p) => { try { return readStat(`/proc/${p}/stat`).ppid === root; } catch { return false; } });
// Ticks per process:thread-name (digits folded: llvmpipe-0..N -> llvmpipe-#).
function threadTicks(pids) {
  const m = new Map();
  for (const p of pids) {
    let tids = [];
    try { tids = fs.readdirSync(`/proc/${p}/task`); } catch { continue; }
    for (const t of tids) {
      try { const st = readStat(`/proc/${p}/task/${t}/stat`); m.set(`${p}:${st.name.replace(/\d+/g, '#')}:${t}`, st.ticks); } catch { /* gone */ }
    }
  }
  return m;
}

const desk = await startDesktop();
const prog = await startProgram(desk, { env: XENV });
const wd = await connectWebDriver(prog);
try {
  await waitFor(() => wd.execute('pet', `if (window.__brimDesktop.config.skin === arguments[0]) return true;
      window.__TAVORINE__.emit('apply-config', { skin: arguments[0] }); return false;`, [skin]), { timeoutMs: 60000, intervalMs: 500 });
  await sleep(2000);
  if (mode === 'asleep') await wd.execute('pet', "window.__TAVORINE__.emit('pet-action',{action:'toggle_sleep'}); return 1");
  await sleep(4000);
  const pids = [prog.pid, ...children(prog.pid)];
  await wd.execute('pet', `const a = window.__brimDesktop.renderer.active; const r = a.renderer;
    window.__a = a; const orig = r.render.bind(r); const empty = new THREE.Scene(); window.__mode = 'all';
    r.render = (s, c) => {
      const m = window.__mode;
      if (m === 'all') return orig(s, c);
      if (m === 'none') return undefined;
      if (m === 'empty') return orig(empty, c);
      const keys = new Set([...a.keyMeshes, a.keyCaps.mesh]); const hidden = [];
      s.traverse((o) => { if (o.isMesh && o.visible && (m === 'keys') !== (keys.has(o) || o === a.boardBase)) { o.visible = false; hidden.push(o); } });
      orig(s, c); for (const o of hidden) o.visible = true; return undefined;
    }; return 1`);
  if (process.env.NOFILTER) await wd.execute('pet', "window.__a.canvas.style.filter = 'none'; return 1");
  for (const m of (process.env.MODES ?? 'all,none,empty,keys,nokeys').split(',')) {
    await wd.execute('pet', 'window.__mode = arguments[0]; return 1', [m]);
    await sleep(1000);
    const f0 = await wd.execute('pet', 'return window.__a.renderer.info.render.frame');
    const ta = threadTicks(pids);
    await sleep(S * 1000);
    const tb = threadTicks(pids);
    const f1 = await wd.execute('pet', 'return window.__a.renderer.info.render.frame');
    const by = new Map(); let total = 0;
    for (const [k, v] of tb) {
      const d = v - (ta.get(k) ?? v); total += d;
      const n = k.split(':').slice(0, 2).join(':'); by.set(n, (by.get(n) ?? 0) + d);
    }
    const names = new Map(pids.map((p) => { try { return [String(p), readStat(`/proc/${p}/stat`).name]; } catch { return [String(p), '?']; } }));
    const top = [...by].filter(([, v]) => v > 0).sort((x, y) => y[1] - x[1]).slice(0, 6)
      .map(([n, v]) => { const [p, t] = n.split(':'); return `${names.get(p)}/${t} ${(v / HZ / S * 100).toFixed(0)}%`; });
    console.log(`${skin} ${mode} render=${m.padEnd(7)} CPU ${(total / HZ / S * 100).toFixed(0).padStart(4)} %  draws ${((f1 - f0) / S).toFixed(1)}/s  ${top.join(', ')}`);
  }
} finally {
  await wd.close(); await prog.stop(); await desk.stop();
}
