// The updater against a real HTTPS server on loopback: a throw-away CA made
// with openssl, keys and signatures made with the real minisign tool, and a
// real self-extracting installer made with `cpack -G STGZ`. It drives the
// test-only probe (tavorine_update_probe, the updater built with its test
// hooks), which prints the events, hooks, replies and state it sees.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  makeKey, sign, makeCa, makeStgz, json, status, redirect, bytes, manifest, startHttps, hookEnv,
  trickle, trickleUnsized, slowBytes, silent,
} from './update_fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const buildDir = process.env.TAVORINE_BUILD_DIR ?? path.join(repo, 'build');
const probe = path.join(buildDir, 'tavorine_update_probe');

const FOUND = '{"hasUpdate":true,"currentVersion":"0.4.0","latestVersion":"0.5.0","notes":"修复",' +
  '"pubDate":"2025-06-01 12:00:00.0 +00:00:00","canAutoInstall":true,"fallbackUrl":"https://tavorine.app"}';
const NO_UPDATE = '{"hasUpdate":false,"currentVersion":"0.4.0","latestVersion":"0.4.0","notes":"",' +
  '"pubDate":null,"canAutoInstall":true,"fallbackUrl":"https://tavorine.app"}';
const CONNECTING = '{"stage":"downloading","downloaded":0,"total":null,"percent":0,"message":"正在连接更新服务器…"}';
const INSTALLING = '{"stage":"installing","downloaded":0,"total":null,"percent":100,"message":"下载完成，正在校验签名并安装…"}';

let tmp;
let server, untrusted, base, untrustedBase;
const fx = {}; // fixtures: keys, signatures, package bytes
const useRoutes = (r) => { server.setRoutes(r); untrusted.setRoutes(r); };

function runProbe(mode, { endpoints, pubkey = fx.pubA, ca = fx.ca, prefix, args = [], tmpdir, env: extra } = {}) {
  const env = hookEnv(process.env, {
    endpoints: endpoints ?? [`${base}/updates/latest.json`], pubkey, ca,
    prefix: prefix ?? fs.mkdtempSync(path.join(tmp, 'prefix-')),
    tmpdir: tmpdir ?? fs.mkdtempSync(path.join(tmp, 'tmpdir-')),
    extra,
  });
  return new Promise((resolve, reject) => {
    const child = spawn(probe, [mode, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(timer);
      const lines = out.split('\n').filter(Boolean);
      const r = { code, lines, stderr: err, events: [], hooks: [], replies: [], cached: [], state: [] };
      for (const l of lines) {
        const [kind, a, ...rest] = l.split(' ');
        if (kind === 'EVENT') r.events.push({ name: a, text: rest.join(' '), payload: JSON.parse(rest.join(' ')) });
        else if (kind === 'HOOK') r.hooks.push(a);
        else if (kind === 'REPLY') r.replies.push({ ok: a === 'ok', text: rest.join(' ') });
        else if (kind === 'CACHED') r.cached.push([a, ...rest].join(' '));
        else if (kind === 'STATE') r.state.push([a, ...rest].join(' '));
      }
      resolve(r);
    });
  });
}

before(async () => {
  assert.ok(fs.existsSync(probe), `missing ${probe}: build the project (target tavorine_update_probe) first`);
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-updater-'));
  const good = makeCa(tmp, 'trusted');
  const bad = makeCa(tmp, 'untrusted');
  fx.ca = good.ca;
  const a = makeKey(tmp, 'a');
  fx.pubA = a.pub;
  fx.keyA = a.key;
  fx.keyB = makeKey(tmp, 'b').key;
  fx.pkgPath = makeStgz(tmp);
  fx.pkg = fs.readFileSync(fx.pkgPath);
  assert.equal(fx.pkg.subarray(0, 2).toString(), '#!');
  fx.sigA = sign(fx.keyA, fx.pkgPath, { trusted: 'timestamp:1\tfile:tavorine.sh\tversion:0.5.0' });
  server = await startHttps(good);
  untrusted = await startHttps(bad);
  base = server.base;
  untrustedBase = untrusted.base;
});

after(() => {
  server?.close();
  untrusted?.close();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

test('the shipped program carries no test hooks; the test builds do', () => {
  const has = (file) => fs.readFileSync(path.join(buildDir, file)).includes('TAVORINE_TEST_UPDATE_PUBKEY');
  assert.equal(has('tavorine_update_probe'), true);
  assert.equal(has('tavorine'), false);
});

test("the project's own STGZ package installs the program into the prefix it is given", { timeout: 180000 }, () => {
  const out = fs.mkdtempSync(path.join(tmp, 'cpack-'));
  execFileSync('cpack', ['-G', 'STGZ', '--config', path.join(buildDir, 'CPackConfig.cmake'), '-B', out],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  const pkg = fs.readdirSync(out).find((n) => /^tavorine-.*-linux-x86_64\.sh$/.test(n));
  assert.ok(pkg, fs.readdirSync(out).join(', '));
  const bytes0 = fs.readFileSync(path.join(out, pkg)).subarray(0, 2).toString();
  assert.equal(bytes0, '#!');
  const prefix = fs.mkdtempSync(path.join(tmp, 'own-prefix-'));
  execFileSync('/bin/sh', [path.join(out, pkg), '--skip-license', '--exclude-subdir', `--prefix=${prefix}`],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  const installed = path.join(prefix, 'bin', 'tavorine');
  assert.ok(fs.statSync(installed).mode & 0o100, 'bin/tavorine is executable');
  assert.equal(fs.readFileSync(installed).includes('TAVORINE_TEST_UPDATE_PUBKEY'), false);
  // The program's module for its web process, where the program looks for it.
  assert.ok(fs.statSync(path.join(prefix, 'lib', 'tavorine', 'web-extensions', 'libtavorine-web-extension.so')).isFile());
});

describe('update check', () => {
  test('a newer release is announced, cached and refreshes the tray', async () => {
    useRoutes({ '/updates/latest.json': json(manifest(`${base}/pkg.sh`, fx.sigA)) });
    const r = await runProbe('check');
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(r.replies, [{ ok: true, text: FOUND }]);
    assert.deepEqual(r.events.map((e) => [e.name, e.text]), [['app-update-available', FOUND]]);
    assert.deepEqual(r.cached, [FOUND]);
    assert.deepEqual(r.hooks, ['refresh_tray_menu']);
    assert.deepEqual(r.state, ['install_in_progress=0 pending=1']);
  });

  const nothingStored = (r) => {
    assert.deepEqual(r.cached, ['null']);
    assert.deepEqual(r.hooks, []);
    assert.deepEqual(r.events, []);
  };

  const cases = [
    { name: '204 means no update', routes: { '/updates/latest.json': status(204) }, ok: NO_UPDATE },
    { name: 'same version means no update',
      routes: { '/updates/latest.json': json({ version: '0.4.0', url: 'https://x.invalid/p', signature: 's' }) }, ok: NO_UPDATE },
    { name: '404', routes: { '/updates/latest.json': status(404) },
      err: '检查更新失败：Could not fetch a valid release JSON from the remote' },
    { name: '500', routes: { '/updates/latest.json': status(500) },
      err: '检查更新失败：Could not fetch a valid release JSON from the remote' },
    { name: 'a body that is not JSON', routes: { '/updates/latest.json': json('<html>hello</html>') },
      err: () => `检查更新失败：error decoding response body for url (${base}/updates/latest.json)` },
    { name: 'a chain of 11 redirects', endpoints: () => [`${base}/r/11`],
      err: () => `检查更新失败：error following redirect for url (${base}/r/11)` },
    { name: 'a chain of 10 redirects is followed', endpoints: () => [`${base}/r/10`], ok: FOUND },
    { name: 'a manifest redirected to http', endpoints: () => [`${base}/to-http`],
      err: () => `检查更新失败：error following redirect for url (${base}/to-http): refused a redirect to a non-https address (http://127.0.0.1/updates/latest.json)` },
    { name: 'an untrusted certificate', endpoints: () => [`${untrustedBase}/updates/latest.json`],
      err: () => `检查更新失败：error sending request for url (${untrustedBase}/updates/latest.json)` },
    { name: 'first endpoint 404, second serves the release',
      endpoints: () => [`${base}/missing.json`, `${base}/updates/latest.json`], ok: FOUND },
    { name: 'first endpoint untrusted, second 404: the remembered failure',
      endpoints: () => [`${untrustedBase}/updates/latest.json`, `${base}/missing.json`],
      err: () => `检查更新失败：error sending request for url (${untrustedBase}/updates/latest.json)` },
    // A short deadline (test builds only) instead of the minute a user waits.
    { name: 'a manifest that trickles 2 bytes a second', routes: { '/updates/latest.json': trickle() },
      env: { TAVORINE_TEST_CHECK_DEADLINE_SECONDS: '2' },
      err: () => `检查更新失败：error decoding response body for url (${base}/updates/latest.json)` },
    { name: 'a server that never answers, then one that trickles',
      routes: { '/updates/latest.json': silent(), '/mirror.json': trickle() },
      endpoints: () => [`${base}/updates/latest.json`, `${base}/mirror.json`],
      env: { TAVORINE_TEST_CHECK_DEADLINE_SECONDS: '2' },
      err: () => `检查更新失败：error decoding response body for url (${base}/mirror.json)` },
    { name: 'a server that never answers', routes: { '/updates/latest.json': silent() },
      env: { TAVORINE_TEST_CHECK_DEADLINE_SECONDS: '2' },
      err: () => `检查更新失败：error sending request for url (${base}/updates/latest.json)` },
    { name: 'a package address that is not https',
      routes: { '/updates/latest.json': json(manifest('http://127.0.0.1/pkg.sh', 'c2ln')) },
      err: '检查更新失败：The update package address must use https: http://127.0.0.1/pkg.sh' },
  ];
  for (const c of cases) {
    test(`check: ${c.name}`, async () => {
      const routes = c.routes ?? { '/updates/latest.json': json(manifest(`${base}/pkg.sh`, fx.sigA)) };
      if (!c.routes) {
        for (let i = 1; i <= 11; i++) routes[`/r/${i}`] = redirect(`/r/${i - 1}`);
        routes['/r/0'] = json(manifest(`${base}/pkg.sh`, fx.sigA));
        routes['/to-http'] = redirect('http://127.0.0.1/updates/latest.json');
      }
      useRoutes(routes);
      const r = await runProbe('check', { endpoints: c.endpoints?.(), env: c.env });
      assert.equal(r.code, 0, r.stderr);
      if (c.ok) {
        assert.deepEqual(r.replies, [{ ok: true, text: c.ok }]);
        assert.deepEqual(r.cached, [c.ok]);
        assert.deepEqual(r.hooks, ['refresh_tray_menu']);
        assert.equal(r.events.length, c.ok === FOUND ? 1 : 0);
      } else {
        const text = typeof c.err === 'function' ? c.err() : c.err;
        assert.deepEqual(r.replies, [{ ok: false, text }]);
        nothingStored(r);
      }
    });
  }
});

async function waitForFile(p, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (fs.existsSync(p)) return fs.readFileSync(p, 'utf8');
    await new Promise((r) => setTimeout(r, 50));
  }
  return null;
}

describe('update install', () => {
  for (const form of ['prehashed', 'legacy']) {
    test(`a package signed by our key (${form}) installs passively, restarts with the same arguments and exits 0`, async () => {
      const sig = form === 'legacy' ? sign(fx.keyA, fx.pkgPath, { legacy: true }) : fx.sigA;
      useRoutes({ '/updates/latest.json': json(manifest(`${base}/pkg.sh`, sig)), '/pkg.sh': bytes(fx.pkg) });
      const prefix = fs.mkdtempSync(path.join(tmp, 'prefix-'));
      const tmpdir = fs.mkdtempSync(path.join(tmp, 'tmpdir-'));
      const r = await runProbe('check-install', { prefix, tmpdir, args: ['--autostart', 'a b'] });
      assert.equal(r.code, 0, `${r.stderr}\n${r.lines.join('\n')}`);
      const progress = r.events.filter((e) => e.name === 'app-update-progress');
      assert.equal(progress[0].text, CONNECTING);
      assert.equal(progress.at(-1).text, INSTALLING);
      const reports = progress.slice(1, -1).map((e) => e.payload);
      assert.ok(reports.length >= 1);
      assert.equal(reports[0].total, fx.pkg.length);
      assert.equal(reports.at(-1).downloaded, fx.pkg.length);
      assert.equal(reports.at(-1).percent, 100);
      // The guard goes only after the download and the signature check, and no reply comes.
      const order = r.lines.filter((l) => l.startsWith('HOOK release') || l.includes('"stage":"installing"'));
      assert.deepEqual(order.map((l) => l.split(' ')[1]), ['app-update-progress', 'release_single_instance']);
      assert.equal(r.replies.length, 1); // only the check's
      assert.equal(r.lines.at(-1), 'EXIT_APP 0', 'the shell is asked to end with exit code 0');
      // The STGZ installed into the prefix itself (no subfolder) and the new program was started.
      assert.ok(fs.existsSync(path.join(prefix, 'bin', 'tavorine')));
      const started = await waitForFile(path.join(prefix, 'started-args.txt'));
      assert.equal(started, 'check-install\n--autostart\na b\n');
      // The private copy that ran is gone again.
      assert.deepEqual(fs.readdirSync(tmpdir), []);
    });
  }

  const tampered = () => { const b = Buffer.from(fx.pkg); b[b.length - 100] ^= 1; return b; };
  const refusals = [
    { name: 'signature by another key', sig: () => sign(fx.keyB, fx.pkgPath), verified: true,
      text: 'The signature was created with a different key than the one provided' },
    { name: 'tampered package', pkg: tampered, verified: true, text: 'The signature verification failed' },
    { name: 'signed for another version', sig: () => sign(fx.keyA, fx.pkgPath, { trusted: 'timestamp:1\tversion:0.6.0' }),
      verified: true,
      text: 'The update was signed for version 0.6.0 but the update endpoint announced version 0.5.0. The endpoint response may have been tampered with to force installing a different release.' },
    { name: 'signature that is not base64', sig: () => '!!!!', verified: true, text: 'Invalid symbol 33, offset 0.' },
    { name: 'package 404', route: status(404), text: '`Download request failed with status: 404 Not Found`' },
    { name: 'package 500', route: status(500), text: '`Download request failed with status: 500 Internal Server Error`' },
    { name: 'package redirected to http', route: redirect('http://127.0.0.1/pkg.sh'),
      text: () => `error following redirect for url (${base}/pkg.sh): refused a redirect to a non-https address (http://127.0.0.1/pkg.sh)` },
    { name: 'a server that stalls',
      route: (req, res) => { res.writeHead(200, { 'Content-Length': 100000 }); res.write(Buffer.alloc(1000)); },
      text: () => `error decoding response body for url (${base}/pkg.sh)` },
    // The stall limit: far fewer bytes a second than a package needs.
    { name: 'a package that trickles 2 bytes a second', route: trickle({ length: 100000 }),
      text: () => `error decoding response body for url (${base}/pkg.sh)` },
    // The download's deadline (shortened to a few seconds here; minutes in the
    // program) is the same whatever the size: a steady download of a package
    // with its length, slower than that...
    { name: 'a package slower than the deadline allows', route: slowBytes(Buffer.alloc(64 * 1024, 7), { chunk: 4096, delayMs: 250 }),
      env: { TAVORINE_TEST_DOWNLOAD_DEADLINE_SECONDS: '1' },
      text: () => `error decoding response body for url (${base}/pkg.sh)` },
    // ...and one with no length, coming at 1.5 KiB a second for as long as the
    // client stays. The stall limit is put out of reach: only the deadline ends it.
    { name: 'a package with no length that trickles past the deadline', route: trickleUnsized(),
      env: { TAVORINE_TEST_DOWNLOAD_DEADLINE_SECONDS: '2', TAVORINE_TEST_LOW_SPEED_SECONDS: '3600' },
      text: () => `error decoding response body for url (${base}/pkg.sh)` },
    { name: 'Content-Length above the cap',
      route: (req, res) => { res.writeHead(200, { 'Content-Length': 600 * 1024 * 1024 }); res.write(Buffer.alloc(1000)); },
      text: 'the update package is larger than the allowed 536870912 bytes' },
  ];
  for (const c of refusals) {
    test(`install refused: ${c.name}`, async () => {
      const sig = c.sig ? c.sig() : fx.sigA;
      useRoutes({
        '/updates/latest.json': json(manifest(`${base}/pkg.sh`, sig)),
        '/pkg.sh': c.route ?? bytes(c.pkg ? c.pkg() : fx.pkg),
      });
      const prefix = fs.mkdtempSync(path.join(tmp, 'prefix-'));
      const tmpdir = fs.mkdtempSync(path.join(tmp, 'tmpdir-'));
      const r = await runProbe('check-install', { prefix, tmpdir, env: c.env });
      assert.deepEqual(fs.readdirSync(tmpdir), [], 'no installer file written');
      assert.equal(r.code, 3, `${r.stderr}\n${r.lines.join('\n')}`);
      const text = `更新安装失败：${typeof c.text === 'function' ? c.text() : c.text}`;
      assert.deepEqual(r.replies.at(-1), { ok: false, text });
      const stages = r.events.filter((e) => e.name === 'app-update-progress').map((e) => e.payload.stage);
      assert.equal(stages[0], 'downloading');
      assert.equal(stages.includes('installing'), Boolean(c.verified));
      assert.equal(r.events.at(-1).text,
        JSON.stringify({ stage: 'error', downloaded: 0, total: null, percent: null, message: text }));
      assert.ok(!r.hooks.includes('release_single_instance'), 'the guard must stay');
      assert.equal(r.state.at(-1), 'install_in_progress=0 pending=0');
      assert.deepEqual(fs.readdirSync(prefix), [], 'nothing installed');
    });
  }

  test('install with no pending release and an http package address fails before any event', async () => {
    useRoutes({ '/updates/latest.json': json(manifest('http://127.0.0.1/pkg.sh', fx.sigA)) });
    const r = await runProbe('install');
    assert.equal(r.code, 3);
    assert.deepEqual(r.replies, [{ ok: false, text: '获取更新包失败：The update package address must use https: http://127.0.0.1/pkg.sh' }]);
    assert.deepEqual(r.events, []);
    assert.equal(r.state.at(-1), 'install_in_progress=0 pending=0');
  });

  test('install with no newer release answers that the program is up to date', async () => {
    useRoutes({ '/updates/latest.json': status(204) });
    const r = await runProbe('install');
    assert.deepEqual(r.replies, [{ ok: false, text: '当前已是最新版本，无需更新' }]);
    assert.deepEqual(r.events, []);
  });
});
