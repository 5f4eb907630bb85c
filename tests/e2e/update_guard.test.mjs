// After an update install that fails, however it fails, the running program is
// still the one instance: a second start activates it and ends, and no second
// pet comes up. The real program (its test-hooks build, pointed at a loopback
// HTTPS server, a throw-away CA, a minisign key and an install prefix) is
// asked by its settings page to install releases that fail one after another.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeKey, sign, makeCa, startHttps, hookEnv, json, status, bytes, manifest } from './update_fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const buildDir = process.env.TAVORINE_BUILD_DIR ?? path.join(repo, 'build');
process.env.TAVORINE_BIN ??= path.join(buildDir, 'tavorine_testhooks');
const { startDesktop, startProgram, connectWebDriver, waitFor } = await import('./harness.mjs');

const PET_TITLE = '塔沃';

let tmp, server, desk, prog, wd;
const others = [];

before(() => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-update-guard-'));
});

after(async () => {
  try { await wd?.close(); } catch { /* the program is gone */ }
  for (const p of others) await p.stop();
  await prog?.stop();
  await desk?.stop();
  server?.close();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// A signed installer: a shell script (the package kind the program runs),
// signed for version 0.5.0.
function installer(key, name, body) {
  const file = path.join(tmp, name);
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  return { pkg: fs.readFileSync(file), sig: sign(key, file, { trusted: `timestamp:1\tfile:${name}\tversion:0.5.0` }) };
}

// The settings window's visibility, as the page's own window API answers it.
async function settingsVisible() {
  const r = await wd.invoke('settings', 'plugin:window|is_visible', {});
  return r.ok && r.value === true;
}

// A second start with the same runtime folder, and what became of it: it
// ended (its exit), or a second pet window came up (it runs as an instance of
// its own and is stopped).
async function secondStart(env) {
  const second = await startProgram(desk, { automation: false, home: prog.home, env });
  others.push(second);
  let settled = false;
  const secondPet = waitFor(() => settled || desk.windowIds(PET_TITLE).length > 1,
    { what: 'the second start to end or show a pet', timeoutMs: 120000, intervalMs: 200 })
    .then(() => 'a second pet window');
  const outcome = await Promise.race([second.exited, secondPet]);
  settled = true;
  if (typeof outcome === 'string') await second.stop();
  return outcome;
}

test('after each kind of failed install, a second start activates the running program', { timeout: 600000 }, async (t) => {
  const tls = makeCa(tmp, 'guard');
  const ours = makeKey(tmp, 'ours');
  const other = makeKey(tmp, 'other');
  server = await startHttps(tls);
  const base = server.base;
  const prefix = fs.mkdtempSync(path.join(tmp, 'prefix-'));
  const program = path.join(prefix, 'bin', 'tavorine');

  const good = installer(ours.key, 'good.sh', 'exit 0');
  const foreign = installer(other.key, 'foreign.sh', 'exit 0');
  const failing = installer(ours.key, 'failing.sh', 'exit 1');
  // Installs a "program" that is no program: the file is there and may be
  // run, but the system cannot start it.
  const broken = installer(ours.key, 'broken.sh', [
    'for a in "$@"; do case "$a" in --prefix=*) prefix="${a#--prefix=}";; esac; done',
    'mkdir -p "$prefix/bin" && printf \'not a program\\n\' > "$prefix/bin/tavorine" && chmod 755 "$prefix/bin/tavorine"',
  ].join('\n'));
  const cases = [
    { name: 'the package cannot be downloaded', release: good, route: status(404),
      text: '`Download request failed with status: 404 Not Found`' },
    { name: 'the package is signed by another key', release: foreign,
      text: 'The signature was created with a different key than the one provided' },
    { name: 'the installer fails', release: failing, text: 'the installer ended with exit code 1' },
    { name: 'the installer succeeds but installs no program', release: good,
      text: `cannot start ${program}: No such file or directory` },
    // (Last: it leaves its file in the prefix.)
    { name: 'the installed program cannot be started', release: broken,
      text: `cannot start ${program}: Exec format error` },
  ];

  // Until the start-up check has asked (5 s after the start), there is no
  // update: each install below then asks for the release it installs.
  let asked = 0;
  server.setRoutes({ '/updates/latest.json': (req, res) => { asked++; status(204)(req, res); } });
  const env = hookEnv({}, {
    endpoints: [`${base}/updates/latest.json`], pubkey: ours.pub, ca: tls.ca, prefix,
    tmpdir: fs.mkdtempSync(path.join(tmp, 'tmpdir-')),
  });
  desk = await startDesktop();
  prog = await startProgram(desk, { env });
  wd = await connectWebDriver(prog);
  await wd.openSettingsPage();
  await waitFor(() => asked > 0, { what: 'the start-up update check', timeoutMs: 60000 });
  await waitFor(() => desk.windowIds(PET_TITLE).length === 1, { what: 'the pet window' });

  for (const c of cases) {
    server.setRoutes({
      '/updates/latest.json': json(manifest(`${base}/pkg.sh`, c.release.sig)),
      '/pkg.sh': c.route ?? bytes(c.release.pkg),
    });
    const r = await wd.invoke('settings', 'install_app_update', {});
    assert.deepEqual({ ok: r.ok, error: r.error }, { ok: false, error: `更新安装失败：${c.text}` }, c.name);
    assert.equal(prog.child.exitCode, null, `${c.name}: the program goes on`);
    assert.equal(await settingsVisible(), false, c.name);

    const second = await secondStart(env);
    assert.deepEqual(second, { code: 0, signal: null }, `${c.name}: the second start ends at once`);
    await waitFor(settingsVisible, { what: `${c.name}: the settings window shown by the activation` });
    assert.equal(desk.windowIds(PET_TITLE).length, 1, `${c.name}: one pet`);
    t.diagnostic(`${c.name}: activated`);

    const hidden = await wd.invoke('settings', 'plugin:window|hide', {});
    assert.ok(hidden.ok, JSON.stringify(hidden));
    await waitFor(async () => !(await settingsVisible()), { what: 'the settings window hidden again' });
  }
  assert.equal(prog.child.exitCode, null, 'the first program still runs');
});
