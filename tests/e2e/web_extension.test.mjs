// The program's own module in its web process: the program hands WebKit the
// folder beside its executable, the web process loads the module, starts its
// heap-trim thread and gives our pages their call to release a let-go scene
// (the pet page makes it on every species switch); a program with nothing
// beside it runs, draws and switches species the same, without the module.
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

test('the built program runs its module from the build tree in the web process', async () => {
  session = await startSession();
  const { wd, prog } = session;
  assert.equal(await drawnCat(wd), 'cat');
  assert.deepEqual(webProcessModules(prog.pid), [path.join(fs.realpathSync(buildDir), 'web-extensions', MODULE)]);
  const web = webProcessPid(prog.pid);
  await waitFor(() => threadNames(web).includes('heap-trim'), { what: 'the heap-trim thread' });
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
