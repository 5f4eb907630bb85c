// The program's own module in its web process: the program hands WebKit the
// folder beside its executable, the web process loads the module and starts
// its heap-trim thread; a program with nothing beside it runs and draws the
// same, without the module.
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
    return a && a._hasRendered ? d.renderer.species : null`), { what: 'the cat drawn', timeoutMs: 30000 });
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
});
