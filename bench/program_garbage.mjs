// Script garbage of the real program's pet page, idle: bytes the page's
// script heap allocates per second and per animation frame, read from the
// script engine's own collection log (JavaScriptCore's `logGC` option, set
// through its JSC_logGC environment variable), with builds compared in turn
// on private desktops.
//
// Each window starts and ends with a full collection the page asks for
// (`__tavorineReleaseMemory`, collected by the program's web-process module a
// second after the call), so the bytes allocated between them are the sum of
// what the log says each collection after the first found allocated since
// the one before (its `ca=`). The animation frames in the
// window are counted by the renderer's frame callback, the drawn frames by
// three.js.
//
//   node bench/program_garbage.mjs [skin] [awake|asleep]
//   VARIANTS='base=/work/base-70206a2/build/tavorine;new=build/tavorine'  ROUNDS=3
//   WINDOW_S=10  SETTLE_S=6
//   MODES='all;nopet=stub(a,"_stepPet",()=>{})'  page scripts run before a
//   window, in turn, in one program start ('a' is the active species
//   renderer, 'r' its WebGLRenderer; stub(object, name, value) sets a
//   property that is put back before the next mode)
import path from 'node:path';
import {
  startDesktop, startProgram, connectWebDriver, sleep, waitFor, repoRoot, parseGcLog, allocatedBetweenFulls,
} from '../tests/e2e/harness.mjs';

const skin = process.argv[2] ?? 'liquid_black';
const state = process.argv[3] ?? 'awake';
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const WINDOW_S = Number(process.env.WINDOW_S ?? 10);
const SETTLE_S = Number(process.env.SETTLE_S ?? 6);
const VARIANTS = (process.env.VARIANTS ?? `new=${path.join(repoRoot, 'build', 'tavorine')}`).split(';').map((v) => {
  const i = v.indexOf('=');
  return { name: v.slice(0, i), bin: path.resolve(v.slice(i + 1)) };
});
const MODES = (process.env.MODES ?? 'all').split(';').map((m) => {
  const i = m.indexOf('=');
  return i < 0 ? { name: m, js: '' } : { name: m.slice(0, i), js: m.slice(i + 1) };
});

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN; };

async function measureOnce(variant) {
  const desk = await startDesktop();
  const prog = await startProgram(desk, { env: { JSC_logGC: '1' }, program: variant.bin });
  const wd = await connectWebDriver(prog);
  const rows = [];
  try {
    await waitFor(() => wd.execute('pet', `if (window.__brimDesktop.config.skin === arguments[0]) return true;
      window.__TAVORINE__.emit('apply-config', { skin: arguments[0] }); return false;`, [skin]), { timeoutMs: 60000, intervalMs: 500 });
    await sleep(2000);
    if (state === 'asleep') await wd.execute('pet', "window.__TAVORINE__.emit('pet-action',{action:'toggle_sleep'}); return 1");
    await sleep(SETTLE_S * 1000);
    await wd.execute('pet', `const a = window.__brimDesktop.renderer.active; const f = a._frameCb;
      window.__frames = 0; a._frameCb = (t) => { window.__frames++; f(t); }; return 1`);
    for (const mode of MODES) {
      await wd.execute('pet', `const stubs = window.__stubs || [];
        while (stubs.length) { const [o, k, d] = stubs.pop(); if (d) Object.defineProperty(o, k, d); else delete o[k]; }
        window.__stubs = stubs;
        const stub = (o, k, v) => { stubs.push([o, k, Object.getOwnPropertyDescriptor(o, k)]); o[k] = v; };
        const a = window.__brimDesktop.renderer.active; const r = a.renderer; ${mode.js}; return 1`);
      await sleep(1000);
      const count = () => wd.execute('pet', `return [window.__frames, window.__brimDesktop.renderer.active.renderer.info.render.frame,
        typeof window.__tavorineReleaseMemory === 'function' ? (window.__tavorineReleaseMemory(), 1) : 0]`);
      const from = prog.output().length;
      const [f0, d0, ok] = await count();
      if (!ok) throw new Error('this build has no __tavorineReleaseMemory');
      await sleep(WINDOW_S * 1000);
      const [f1, d1] = await count();
      await sleep(1800);
      const a = allocatedBetweenFulls(parseGcLog(prog.output().slice(from)));
      if (!a) throw new Error('the log shows no pair of full collections');
      rows.push({ mode: mode.name, bytesPerS: a.bytes / WINDOW_S, perFrame: a.bytes / (f1 - f0), fps: (f1 - f0) / WINDOW_S, drawnFps: (d1 - d0) / WINDOW_S, collections: a.collections });
    }
  } finally {
    await wd.close(); await prog.stop(); await desk.stop();
  }
  return rows;
}

async function main() {
  const all = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (const v of VARIANTS) {
      const rows = await measureOnce(v);
      for (const r of rows) {
        all.push({ variant: v.name, ...r });
        console.log(`round ${round + 1} ${v.name.padEnd(6)} ${r.mode.padEnd(10)} ${(r.bytesPerS / 1e6).toFixed(2).padStart(6)} MB/s  `
          + `${(r.perFrame / 1024).toFixed(1).padStart(6)} KB per animation frame (${r.fps.toFixed(1)}/s, ${r.drawnFps.toFixed(1)} drawn/s), ${r.collections} quick collections`);
      }
    }
  }
  console.log(`\n${skin} ${state}: medians of ${ROUNDS} rounds`);
  for (const v of VARIANTS) {
    for (const m of MODES) {
      const rs = all.filter((r) => r.variant === v.name && r.mode === m.name);
      console.log(`${v.name.padEnd(6)} ${m.name.padEnd(10)} ${(median(rs.map((r) => r.bytesPerS)) / 1e6).toFixed(2).padStart(6)} MB/s  `
        + `${(median(rs.map((r) => r.perFrame)) / 1024).toFixed(1).padStart(6)} KB/animation frame  `
        + `${median(rs.map((r) => r.collections / WINDOW_S)).toFixed(2)} collections/s  ${median(rs.map((r) => r.drawnFps)).toFixed(1)} drawn/s`);
    }
  }
}

if (import.meta.url === `file://${process.argv[1]}`) await main();
