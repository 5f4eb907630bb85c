// What the idle cost is made of: the same desktop, the pet asleep, with the
// page's renderer.render() thinned at run time (nothing in the program changes):
// every draw, 1 in 3 draws (~10/s), no draws at all (the rAF loop and the
// state machine still run), and every draw at half the pixel ratio.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
if (!process.env.TAVORINE_BIN && fs.existsSync(path.join(repo, 'build-lead', 'tavorine'))) process.env.TAVORINE_BIN = path.join(repo, 'build-lead', 'tavorine');
const { startDesktop, startProgram, connectWebDriver, sleep, waitFor } = await import('../../tests/e2e/harness.mjs');
const HZ = 100; const S = Number(process.env.MEASURE_S ?? 10);
const ticks = (pid) => { const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8'); const r = s.slice(s.lastIndexOf(')') + 2).split(' '); return Number(r[11]) + Number(r[12]); };
const kids = (root) => fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((p) => { try { const s = fs.readFileSync(`/proc/${p}/stat`, 'utf8'); return Number(s.slice(s.lastIndexOf(')') + 2).split(' ')[1]) === root; } catch { return false; } });
const desk = await startDesktop(); let prog, wd;
try {
  prog = await startProgram(desk); wd = await connectWebDriver(prog);
  await waitFor(() => wd.execute('pet', 'const a=window.__brimDesktop&&window.__brimDesktop.renderer&&window.__brimDesktop.renderer.active;return !!(a&&a._hasRendered)'), { timeoutMs: 60000 });
  await wd.execute('pet', "window.__TAVORINE__.emit('pet-action',{action:'toggle_sleep'}); return 1");
  await sleep(8000);
  const pids = [prog.pid, ...kids(prog.pid)];
  const cpu = async (label) => {
    const a = pids.map(ticks); await sleep(S * 1000); const b = pids.map(ticks);
    const d = await wd.executeAsync('pet', `const done=arguments[0];const i=window.__brimDesktop.renderer.active.renderer.info;const f=i.render.frame;setTimeout(()=>done(i.render.frame-f),2000)`);
    console.log(`${label.padEnd(34)} program tree CPU ${(b.reduce((s, v, i) => s + v - a[i], 0) / HZ / S * 100).toFixed(0).padStart(4)} %   draws ${(d / 2).toFixed(1)}/s`);
  };
  await wd.execute('pet', `const r=window.__brimDesktop.renderer.active.renderer;window.__origRender=r.render.bind(r);window.__n=0;window.__every=1;r.render=(s,c)=>{if((window.__n++%window.__every)===0)window.__origRender(s,c);};return 1`);
  await cpu('asleep, as shipped');
  await wd.execute('pet', 'window.__every=3;return 1'); await sleep(1000); await cpu('asleep, 1 in 3 draws kept');
  await wd.execute('pet', 'window.__every=1e12;window.__n=1;return 1'); await sleep(1000); await cpu('asleep, no draws (loop still runs)');
  // Fragment-bound or geometry-bound? Every draw again, at a quarter of the pixels.
  await wd.execute('pet', 'window.__every=1;const a=window.__brimDesktop.renderer.active;a.pixelRatio=0.5;return 1'); await sleep(1000); await cpu('asleep, every draw, 1/4 of the pixels');
} finally { try { await wd?.close(); } catch {} await prog?.stop(); await desk.stop(); }
