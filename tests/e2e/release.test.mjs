// A release cut by scripts/release.sh updates a running program end to end:
// the script builds 0.5.0 with a throw-away minisign key, a loopback HTTPS
// server publishes exactly its output (the manifest at the update endpoint,
// the packages at the download address it names), and the running 0.4.0
// program (its test-hooks build, pointed at that server, that key and an
// install prefix) finds the release, installs it and hands over to the new
// program, which comes up on the desktop from the prefix.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeKey, makeCa, startHttps, hookEnv } from './update_fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const buildDir = process.env.TAVORINE_BUILD_DIR ?? path.join(repo, 'build');
process.env.TAVORINE_BIN ??= path.join(buildDir, 'tavorine_testhooks');
const { startDesktop, startProgram, connectWebDriver, waitFor, sleep, execProgram, readPng } = await import('./harness.mjs');

const VERSION = '0.5.0';
const NOTES = '新版本：更稳的更新\n第二行说明';
const PKG = `tavorine-${VERSION}-linux-x86_64.sh`;
const RELEASE = path.join(repo, 'scripts', 'release.sh');
const RELEASE_BUILD = path.join(buildDir, 'release-e2e');

let tmp, server, desk, prog, wd, newPid = null;

// Processes whose executable is `exe`.
function pidsOf(exe) {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try { if (fs.readlinkSync(`/proc/${d}/exe`) === exe) out.push(Number(d)); } catch { /* gone or not ours */ }
  }
  return out;
}

before(() => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-release-'));
});

after(async () => {
  try { await wd?.close(); } catch { /* the program is gone */ }
  await prog?.stop();
  if (newPid) {
    try { process.kill(-newPid, 'SIGTERM'); } catch { /* already gone */ }
    await sleep(1000);
    try { process.kill(-newPid, 'SIGKILL'); } catch { /* already gone */ }
  }
  await desk?.stop();
  server?.close();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

test('the release script output updates a running program', { timeout: 3600000 }, async () => {
  const tls = makeCa(tmp, 'release');
  const key = makeKey(tmp, 'maintainer');
  server = await startHttps(tls);
  // A download folder with every character a path may hold as it is (and a
  // percent-encoded one), given with a trailing slash: what the script writes
  // is what the program fetches.
  const dlPath = `/download/v${VERSION}%2Brel/a~b_c.d-e!$&'()*+,;=:@`;
  const base = `${server.base}${dlPath}`;
  const notesFile = path.join(tmp, 'notes.txt');
  fs.writeFileSync(notesFile, `${NOTES}\n`);
  const out = path.join(tmp, 'dist', VERSION);

  // The maintainer's one command (its build folder kept beside the test build,
  // so a second run builds only what changed).
  // Typed in the folder that holds the key: relative paths are the caller's;
  // and under a careless umask 000, which the release must not pass on.
  execFileSync('/bin/sh', ['-c', 'umask 000 && exec "$0" "$@"', RELEASE,
    '--version', VERSION, '--key', 'maintainer.key', '--pubkey', 'maintainer.pub',
    '--notes-file', 'notes.txt', '--base-url', `${base}/`, '--out', `dist/${VERSION}`,
    '--build-dir', RELEASE_BUILD,
  ], { cwd: tmp, stdio: ['ignore', 'inherit', 'inherit'] });

  const files = fs.readdirSync(out).sort();
  assert.deepEqual(files, ['latest.json', PKG, `${PKG}.minisig`, `tavorine_${VERSION}_amd64.deb`]);
  // Nothing in it, nor the folders made for it, is writable by others.
  for (const f of files) {
    assert.equal(fs.statSync(path.join(out, f)).mode & 0o7777, f === PKG ? 0o755 : 0o644, f);
  }
  for (const d of [path.dirname(out), out]) assert.equal(fs.statSync(d).mode & 0o7777, 0o755, d);
  const manifest = JSON.parse(fs.readFileSync(path.join(out, 'latest.json'), 'utf8'));
  const sig = fs.readFileSync(path.join(out, `${PKG}.minisig`));
  assert.equal(manifest.version, VERSION);
  assert.equal(manifest.notes, NOTES);
  assert.match(manifest.pub_date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  for (const k of ['linux-x86_64-sh', 'linux-x86_64']) {
    assert.deepEqual(manifest.platforms[k], { url: `${base}/${PKG}`, signature: sig.toString('base64') });
  }
  assert.match(sig.toString(), new RegExp(`trusted comment: timestamp:\\d+\\tfile:${PKG.replace(/\./g, '\\.')}\\tversion:${VERSION}\\n`));
  assert.match(execFileSync('dpkg-deb', ['-f', path.join(out, `tavorine_${VERSION}_amd64.deb`), 'Version'], { encoding: 'utf8' }),
    new RegExp(`^${VERSION.replace(/\./g, '\\.')}\\n$`));

  // Published as it is: the manifest at the update endpoint, every file under the download address.
  const serve = (file) => (req, res) => {
    const body = fs.readFileSync(path.join(out, file));
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    res.end(body);
  };
  server.setRoutes({
    '/updates/latest.json': serve('latest.json'),
    ...Object.fromEntries(files.map((f) => [`${dlPath}/${f}`, serve(f)])),
  });

  const prefix = fs.mkdtempSync(path.join(tmp, 'prefix-'));
  const env = hookEnv({}, {
    endpoints: [`${server.base}/updates/latest.json`], pubkey: key.pub, ca: tls.ca, prefix,
    tmpdir: fs.mkdtempSync(path.join(tmp, 'tmpdir-')), lowSpeedSeconds: 20,
  });
  // The new program asks the real update site 5 s after it starts: a dead
  // proxy keeps that off the network (the loopback server is exempt).
  env.https_proxy = 'http://127.0.0.1:9';

  desk = await startDesktop();
  prog = await startProgram(desk, { env });
  wd = await connectWebDriver(prog);
  await wd.openSettingsPage();
  const check = await wd.invoke('settings', 'check_app_update', {});
  assert.equal(check.ok, true, JSON.stringify(check));
  assert.deepEqual(
    { hasUpdate: check.value.hasUpdate, currentVersion: check.value.currentVersion, latestVersion: check.value.latestVersion,
      notes: check.value.notes },
    { hasUpdate: true, currentVersion: '0.4.0', latestVersion: VERSION, notes: NOTES });

  // Install: the old program ends with 0 and the new one starts from the prefix.
  await wd.execute('settings', "window.__TAVORINE__.invoke('install_app_update').catch(() => {}); return 1;");
  // (A timer that is cleared: a pending one would keep the test process alive.)
  let limit;
  const end = await Promise.race([prog.exited, new Promise((r) => { limit = setTimeout(() => r(null), 300000); })]);
  clearTimeout(limit);
  assert.deepEqual(end, { code: 0, signal: null }, prog.output());
  try { await wd.close(); } catch { /* its program is gone */ }
  wd = null;

  const exe = path.join(prefix, 'bin', 'tavorine');
  const pids = await waitFor(() => { const p = pidsOf(exe); return p.length && p; },
    { what: 'the new program running from the prefix' });
  newPid = pids[0];
  const pet = await waitFor(() => {
    const id = desk.windowId('塔沃');
    return id && desk.xprop(id, '_NET_WM_PID').includes(`= ${newPid}`) && id;
  }, { what: 'the new program\'s pet window' });
  // On screen: the new program's pet, drawn inside its window over the desktop's blue.
  const g = await waitFor(() => { const r = desk.geometry(pet); return r.mapped && r; }, { what: 'the pet window mapped' });
  const drawn = await waitFor(() => {
    const file = desk.screenshot('release-updated-program.png');
    const png = readPng(file);
    let differ = 0, total = 0;
    for (let y = g.y; y < g.y + g.height; y += 4) {
      for (let x = g.x; x < g.x + g.width; x += 4) {
        const [r, gg, b] = png.pixel(x, y);
        total++;
        if (Math.abs(r - 0x33) + Math.abs(gg - 0x66) + Math.abs(b - 0xcc) > 60) differ++;
      }
    }
    return differ > total * 0.05 && file;
  }, { what: 'the new program\'s pet drawn on screen', intervalMs: 1000 });
  assert.ok(drawn);

  // What runs is the release's own program, at its version, with its desktop
  // entry pointing at it.
  const unpacked = fs.mkdtempSync(path.join(tmp, 'unpacked-'));
  const r = spawnSync('/bin/sh', [path.join(out, PKG), '--skip-license', '--exclude-subdir', `--prefix=${unpacked}`]);
  assert.equal(r.status, 0, String(r.stderr));
  assert.ok(fs.readFileSync(exe).equals(fs.readFileSync(path.join(unpacked, 'bin', 'tavorine'))), 'the installed program is the release\'s');
  assert.ok(fs.readFileSync(exe).includes(`"version": "${VERSION}"`), 'the program carries its version');
  assert.equal(fs.readFileSync(exe).includes('TAVORINE_TEST_UPDATE_PUBKEY'), false, 'the release carries no test hooks');
  const entry = fs.readFileSync(path.join(prefix, 'share', 'applications', 'tavorine.desktop'), 'utf8');
  assert.equal(execProgram(entry), exe);
  for (const size of ['32x32', '128x128', '256x256']) {
    assert.ok(fs.existsSync(path.join(prefix, 'share', 'icons', 'hicolor', size, 'apps', 'tavorine.png')), size);
  }
});

// The script run in `cwd` with `args`; `input` goes to its standard input
// (where minisign reads a key's password).
function release(args, { cwd = tmp, input = '' } = {}) {
  return spawnSync(RELEASE, args, { cwd, input, encoding: 'utf8' });
}

// A release that fails says why in one line and leaves no output folder.
function assertCleanFailure(r, reason, outs) {
  assert.equal(r.status, 1, `${r.stdout}\n${r.stderr}`);
  const lines = r.stderr.split('\n').filter(Boolean);
  assert.equal(lines.length, 1, r.stderr);
  assert.match(lines[0], /^release: /);
  assert.match(lines[0], reason);
  for (const o of outs) assert.ok(!fs.existsSync(o), `${o} left behind`);
}

test('bad invocations are refused with a one-line reason before anything is made', () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'bad-'));
  const k = makeKey(dir, 'k');
  fs.writeFileSync(path.join(dir, 'binary.txt'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0xff, 0x00]));
  fs.writeFileSync(path.join(dir, 'nul.txt'), 'line\u0000more\n');
  fs.writeFileSync(path.join(dir, 'a-file'), 'x');
  const out = path.join(dir, 'out');
  const v = ['--version', '0.0.0-bad'];
  const key = ['--key', 'k.key'];
  const cases = [
    [['--version'], /--version needs a value/],
    [[...key, '--version'], /--version needs a value/],
    [[...v, '--key'], /--key needs a value/],
    [[...v, '--key', ''], /--key needs a value that is not empty/],
    [[...v, ...key, '--out'], /--out needs a value/],
    [[...key], /--version is required/],
    [['--version', '1.2', ...key], /not a semantic version/],
    [[...v], /--key is required/],
    [[...v, '--key', 'missing.key'], new RegExp(`--key ${dir}/missing\\.key is not a readable file`)],
    // The public key given as --key, by a path relative to the caller's folder.
    [[...v, '--key', 'k.pub'], new RegExp(`--key ${dir}/k\\.pub is a public key`)],
    [[...v, '--key', 'a-file'], /is not a minisign secret key file/],
    [[...v, ...key, '--pubkey', 'missing.pub'], /--pubkey .* is not a readable file/],
    [[...v, ...key, '--notes-file', 'binary.txt'], /--notes-file .*binary\.txt is not UTF-8 text/],
    [[...v, ...key, '--notes-file', 'nul.txt'], /--notes-file .*nul\.txt is not UTF-8 text/],
    [[...v, ...key, '--notes-file', 'missing.txt'], /--notes-file .* is not a readable file/],
    [[...v, ...key, '--base-url', 'http://example.com/x'], /--base-url must be an https address/],
    [[...v, ...key, '--out', 'a-file'], /--out .*a-file exists and is not a folder/],
    // A folder under a file cannot be made: said now, not after the build.
    [[...v, ...key, '--out', 'a-file/sub'], new RegExp(`--out ${dir}/a-file/sub cannot be made: ${dir}/a-file is not a folder`)],
    [[...v, ...key, '--out', 'a-file/x/y'], new RegExp(`--out ${dir}/a-file/x/y cannot be made: ${dir}/a-file is not a folder`)],
    // Base addresses whose "<base>/<package>" no installed program would
    // fetch, or would fetch from somewhere else.
    ...[
      ['https://example.com/my downloads', /must not contain spaces or control characters/],
      ['https://exa mple.com/dl', /must not contain spaces or control characters/],
      ['https://example.com/dl\tx', /must not contain spaces or control characters/],
      ['https://example.com/dl\nx', /must not contain spaces or control characters/],
      ['https://example.com/dl\u007f', /must not contain spaces or control characters/],
      ['https://', /names no host/],
      ['https:///dl', /names no host/],
      ['https://example.com/dl?tag=v1', /must not have a query \(\?\) or fragment \(#\)/],
      ['https://example.com/dl?', /must not have a query/],
      ['https://example.com/dl#files', /must not have a query \(\?\) or fragment \(#\)/],
      ['https://user:secret@example.com/dl', /has no valid host \(and port\) in "user:secret@example.com"/],
      ['https://example.com:0/dl', /has no valid host/],
      ['https://example.com:65536/dl', /has no valid host/],
      ['https://example.com:/dl', /has no valid host/],
      ['https://-example.com/dl', /has no valid host/],
      ['https://例え.jp/dl', /has no valid host/],
      ['https://example.com/新版', /must not contain the character 新 as it is: percent-encode it/],
      ['https://example.com/a"b', /must not contain the character " as it is/],
      ['https://example.com/a\\b', /must not contain the character \\ as it is/],
      ['https://example.com/100%', /has a % that is not followed by two hex digits/],
      ['https://example.com/a%zzb', /has a % that is not followed by two hex digits/],
      ['https://example.com/a/../dl', /must not have \. or \.\. path segments/],
      ['https://example.com/./dl', /must not have \. or \.\. path segments/],
      ['HTTPS://example.com/dl', /must be an https address/],
      ['--version', /must be an https address/],
    ].map(([url, reason]) => [[...v, ...key, '--base-url', url], reason]),
    [[...v, ...key, '--bogus'], /unknown option --bogus/],
  ];
  for (const [args, reason] of cases) {
    const r = release(['--out', out, ...args], { cwd: dir });
    assertCleanFailure(r, reason, [out, path.join(repo, 'dist', '0.0.0-bad')]);
  }
  assert.ok(k.pub);
});

test('base addresses a program can download from pass the address check', () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'good-url-'));
  makeKey(dir, 'k');
  fs.writeFileSync(path.join(dir, 'a-file'), 'x');
  // The output folder check comes after the address check: these get that far.
  for (const url of [
    'https://example.com',
    'https://example.com/',
    'https://dl.example.com:8443/releases/download/v1.2.3-rc.1',
    'https://127.0.0.1:4443/dl/',
    'https://[::1]:4443/dl',
    'https://example.com/%E6%96%B0%20%E7%89%88/v1.2.3%2Bbuild.5',
    "https://example.com/a~b_c.d-e/!$&'()*+,;=:@/",
  ]) {
    const r = release(['--version', '0.0.0-good', '--key', 'k.key', '--base-url', url, '--out', 'a-file/sub'], { cwd: dir });
    assertCleanFailure(r, /--out .* cannot be made/, [path.join(repo, 'dist', '0.0.0-good')]);
  }
});

test('a release that fails at signing leaves nothing in its output folder', { timeout: 3600000 }, () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'late-'));
  // A key with a password (minisign reads it from standard input here).
  execFileSync('minisign', ['-G', '-p', path.join(dir, 'locked.pub'), '-s', path.join(dir, 'locked.key')],
    { input: 'right\nright\n', stdio: ['pipe', 'ignore', 'ignore'] });
  const other = makeKey(dir, 'other');
  const common = ['--version', VERSION, '--base-url', 'https://example.com/dl', '--build-dir', RELEASE_BUILD];
  const cases = [
    { name: 'wrong password', args: ['--key', 'locked.key', '--pubkey', 'locked.pub'], input: 'wrong\n',
      reason: /signing failed: wrong password/ },
    { name: 'a key the programs do not trust', args: ['--key', 'other.key', '--pubkey', 'locked.pub'],
      reason: /does not verify against the trusted public key/ },
  ];
  for (const c of cases) {
    const out = path.join(dir, `dist-${c.name.replace(/\W+/g, '-')}`, VERSION);
    const r = release([...common, ...c.args, '--out', out], { cwd: dir, input: c.input ?? '' });
    // Only the script's own reason goes to standard error after the build.
    const lines = r.stderr.split('\n').filter((l) => l.startsWith('release: '));
    assert.equal(r.status, 1, `${c.name}: ${r.stderr}`);
    assert.equal(lines.length, 1, `${c.name}: ${r.stderr}`);
    assert.match(lines[0], c.reason, c.name);
    assert.ok(!fs.existsSync(path.dirname(out)), `${c.name}: ${path.dirname(out)} left behind`);
  }
  assert.ok(other.pub);
});
