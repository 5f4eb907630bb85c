// The program's own module in its web process: the program hands WebKit the
// folder beside its executable, the web process loads the module, starts its
// heap-trim thread, lets the software rasterizer's threads yield to the page's
// own threads and gives our pages their call to release a let-go scene (the
// pet page makes it on every species switch); a program with nothing beside it
// runs, draws and switches species the same, without the module.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession, waitFor, buildDir, programPath, webProcessPid, webProcessModules } from './harness.mjs';

const MODULE = 'libtavorine-web-extension.so';
let session = null;
let alone = null;
after(async () => {
  await session?.stop();
  if (alone) fs.rmSync(alone, { recursive: true, force: true });
});

const drawnCat = (wd) => waitFor(() => wd.execute('pet', `const d = window.__brimDesktop;
    const a = d && d.renderer && d.renderer.active;
    return a && a._hasRendered ? d.renderer.species : null`), { what: 'the cat drawn' });
// The frog's skin applied and its own renderer (not the cat standing in while it loads) drawn.
const switchToFrog = async (wd) => {
  await wd.execute('pet', "window.__TAVORINE__.emit('apply-config', { skin: 'moss_mochi' }); return 1");
  return waitFor(() => wd.execute('pet', `const d = window.__brimDesktop; const a = d.renderer.active;
      return d.config.skin === 'moss_mochi' && d.renderer.species === 'frog' && a && a._hasRendered`),
  { what: 'the frog drawn' });
};
const threadNames = (pid) => fs.readdirSync(`/proc/${pid}/task`).map((t) => {
  try { return fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim(); } catch { return ''; }
});
// Each thread's name, nice value and scheduling policy (0 normal, 3 batch).
const threadNices = (pid) => fs.readdirSync(`/proc/${pid}/task`).map((t) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/task/${t}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { name: fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim(),
      nice: Number(fields[16]), policy: Number(fields[38]) };
  } catch { return null; }
}).filter(Boolean);

test('the built program runs its module from the build tree in the web process', async () => {
  session = await startSession();
  const { wd, prog } = session;
  assert.equal(await drawnCat(wd), 'cat');
  assert.deepEqual(webProcessModules(prog.pid), [path.join(fs.realpathSync(buildDir), 'web-extensions', MODULE)]);
  const web = webProcessPid(prog.pid);
  await waitFor(() => threadNames(web).includes('heap-trim'), { what: 'the heap-trim thread' });
  // Drawn in software here (llvmpipe): its rasterizer threads run as batch
  // threads below the page's and the compositor's threads, which keep the
  // process's priority and policy.
  const rasterizer = (t) => t.name.startsWith('llvmpipe-');
  await waitFor(() => threadNices(web).some(rasterizer), { what: "the software rasterizer's threads" });
  await waitFor(() => threadNices(web).filter(rasterizer).every((t) => t.nice === 10 && t.policy === 3),
    { what: "the rasterizer's threads as batch threads at nice 10" });
  const own = threadNices(web).find((t) => t.name === 'WebKitWebProces');
  assert.deepEqual([own.nice, own.policy], [0, 0], "the page's thread keeps the process's priority and policy");
  const compositor = threadNices(web).filter((t) => t.name === 'eadedCompositor');
  assert.ok(compositor.length > 0 && compositor.every((t) => t.nice === 0 && t.policy === 0), JSON.stringify(compositor));
  assert.equal(await wd.execute('pet', 'return typeof window.__tavorineReleaseMemory'), 'function');
  // Asked many times at once it collects once, and the page goes on drawing.
  const frame0 = await wd.execute('pet', `for (let i = 0; i < 100; i++) window.__tavorineReleaseMemory();
    return window.__brimDesktop.renderer.active.renderer.info.render.frame`);
  await waitFor(() => wd.execute('pet', 'return window.__brimDesktop.renderer.active.renderer.info.render.frame > arguments[0]', [frame0 + 30]),
    { what: 'frames drawn after the release' });
  assert.equal(await switchToFrog(wd), true);
  assert.equal(webProcessPid(prog.pid), web, 'the same web process');
  await session.stop();
  session = null;
});

test('a program with no module beside it starts and draws the same, without one', async () => {
  alone = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-alone-'));
  const exe = path.join(alone, 'tavorine');
  fs.copyFileSync(programPath, exe);
  fs.chmodSync(exe, 0o755);
  session = await startSession({ program: { program: exe } });
  const { wd, prog } = session;
  assert.equal(await drawnCat(wd), 'cat');
  assert.deepEqual(webProcessModules(prog.pid), []);
  assert.equal(threadNames(webProcessPid(prog.pid)).includes('heap-trim'), false);
  assert.equal(await wd.execute('pet', 'return typeof window.__tavorineReleaseMemory'), 'undefined');
  assert.equal(await switchToFrog(wd), true);
});
