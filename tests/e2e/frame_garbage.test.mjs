// The pet page's idle frame loop in the program's own script engine: every
// species, awake and asleep, allocates at most a small bound of script heap
// per animation frame (garbage the engine must collect while the pet idles
// all day, and whose peak the web process keeps).
//
// The frames are driven: the live loop is stopped and the renderer's own
// animation-frame callback runs in one page script at times 1/60 s apart.
// The bytes come from the engine's collection log (JSC_logGC): between two
// full collections the page asks for (`__tavorineReleaseMemory`), what each
// collection found allocated since the one before. The same pair of
// collections around no frames at all gives what the window itself adds (the
// page's timers and the driver's scripts), which is taken off.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, waitFor, parseGcLog, allocatedBetweenFulls } from './harness.mjs';

const SPECIES = [['liquid_black', 'cat'], ['moss_mochi', 'frog'], ['ink_spider', 'spider'], ['zen_capybara', 'capybara']];
const FRAMES = 240;
// Measured on the program's engine: 3-15 KB per animation frame (the frog
// asleep, drawn on every frame, the most). While the pets' tubes asked
// three.js for their curves' points: the cat, frog and capybara 39-84 KB.
const MAX_BYTES_PER_FRAME = 24 * 1024;

let session = null;
after(async () => { await session?.stop(); });

// Asks for the page's full collection and waits until the log shows it done.
async function collect(wd, prog) {
  const fulls = () => parseGcLog(prog.output()).filter((g) => g.kind === 'Full').length;
  const n = fulls();
  await wd.execute('pet', 'window.__tavorineReleaseMemory(); return 1');
  await waitFor(() => fulls() > n, { what: 'the full collection' });
}

// Runs `frames` driven animation frames of the active renderer between two
// full collections: the bytes the log shows between them and the frames drawn.
async function bytesAround(wd, prog, frames) {
  await collect(wd, prog);
  const from = prog.output().length;
  await collect(wd, prog);
  const drawn = await wd.execute('pet', `const a = window.__brimDesktop.renderer.active; const f0 = a.renderer.info.render.frame;
    for (let i = 0; i < arguments[0]; i++) { window.__t += 1000 / 60; a._onAnimationFrame(window.__t); }
    return a.renderer.info.render.frame - f0`, [frames]);
  await collect(wd, prog);
  const got = allocatedBetweenFulls(parseGcLog(prog.output().slice(from)));
  assert.ok(got, 'the log shows the two full collections');
  return { bytes: got.bytes, drawn };
}

// One program for every species, started by the first test.
let started = null;
const programOnce = () => {
  started ??= startSession({ program: { env: { JSC_logGC: '1' } } }).then((s) => { session = s; return s; });
  return started;
};

for (const [skin, species] of SPECIES) {
  test(`the ${species}'s idle frame loop allocates little script heap per animation frame, awake and asleep`, async () => {
    const { wd, prog } = await programOnce();
    await wd.execute('pet', "window.__TAVORINE__.emit('apply-config', { skin: arguments[0] }); return 1", [skin]);
    await waitFor(() => wd.execute('pet', `const d = window.__brimDesktop; const a = d.renderer.active;
      return d.renderer.species === arguments[0] && !!a && a._hasRendered`, [species]), { what: `the ${species} drawn` });
    const rows = [];
    for (const state of ['awake', 'asleep']) {
      if (state === 'asleep') {
        await wd.execute('pet', "window.__TAVORINE__.emit('pet-action', { action: 'toggle_sleep' }); return 1");
        await waitFor(() => wd.execute('pet', "return window.__brimDesktop.stateMachine.mode === 'sleepy'"), { what: 'asleep' });
      }
      // The live loop stops; the driven clock starts from the page's.
      await wd.execute('pet', `const a = window.__brimDesktop.renderer.active;
        cancelAnimationFrame(a._raf); a._frameCb = () => {}; window.__t = performance.now(); return 1`);
      // Settled and compiled first.
      await wd.execute('pet', `const a = window.__brimDesktop.renderer.active;
        for (let i = 0; i < 240; i++) { window.__t += 1000 / 60; a._onAnimationFrame(window.__t); } return 1`);
      const window0 = (await bytesAround(wd, prog, 0)).bytes;
      const { bytes, drawn } = await bytesAround(wd, prog, FRAMES);
      const mode = await wd.execute('pet', 'return window.__brimDesktop.stateMachine.mode');
      rows.push({ state, mode, perFrame: Math.round((bytes - window0) / FRAMES), window0, drawn });
      if (state === 'asleep') await wd.execute('pet', "window.__TAVORINE__.emit('pet-action', { action: 'toggle_sleep' }); return 1");
      // The live loop again.
      await wd.execute('pet', `const a = window.__brimDesktop.renderer.active;
        a._frameCb = (t) => a._onAnimationFrame(t); a._raf = requestAnimationFrame(a._frameCb); return 1`);
    }
    console.log(rows.map((r) => `${species} ${r.state}: ${r.perFrame} B per animation frame (${r.drawn} of ${FRAMES} drawn; the window alone ${r.window0} B)`).join('\n'));
    for (const r of rows) {
      assert.equal(r.mode === 'sleepy', r.state === 'asleep', `${species} ${r.state}: the machine's mode ${r.mode}`);
      assert.ok(r.drawn >= FRAMES / 2, `${species} ${r.state}: ${r.drawn} frames drawn`);
      assert.ok(r.perFrame <= MAX_BYTES_PER_FRAME, `${species} ${r.state}: ${r.perFrame} B per animation frame`);
    }
  });
}
