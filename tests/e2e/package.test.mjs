// The .deb as a user meets it: built by cpack from this build, checked by
// lintian and desktop-file-validate, installed with apt (which resolves its
// dependencies), started from PATH on a virtual desktop, and removed again
// without leaving a file behind. The desktop entry, the window class and the
// autostart entry the program writes all name the same program.
//
// Installing needs root; the test is skipped otherwise, and also when a
// tavorine package is already installed (it is never touched). A lock file
// keeps two runs on one machine from installing and removing at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.TAVORINE_BUILD_DIR ?? path.resolve(here, '../../build');
process.env.TAVORINE_BIN = '/usr/bin/tavorine';
const { startSession, waitFor, sleep, execProgram, webProcessModules, machineLock } = await import('./harness.mjs');

const run = (cmd, args, opts = {}) => {
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...opts });
  if (r.error) throw r.error;
  return r;
};
const ok = (cmd, args, opts) => {
  const r = run(cmd, args, opts);
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}:\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
};
const installedStatus = () => run('dpkg-query', ['-W', '-f=${Status}', 'tavorine']).stdout;
const APT = ['-y', '-q', '-o', 'DPkg::Lock::Timeout=600'];
const aptEnv = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };

const whyNot = process.getuid?.() !== 0 ? 'installing a package needs root'
  : !fs.existsSync('/usr/bin/apt-get') ? 'no apt-get on this machine' : null;

let tmp, lock, deb, installed = false, preinstalled = false, session;

before(async () => {
  if (whyNot) return;
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-deb-'));
  // Held from install to removal: another run on this machine waits here.
  lock = await machineLock('package-test');
  preinstalled = installedStatus() === 'install ok installed';
});

after(async () => {
  await session?.stop();
  if (installed) run('apt-get', ['remove', '--purge', ...APT, 'tavorine'], { env: aptEnv });
  lock?.release();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

test('the .deb installs, runs from PATH and is removed without a trace', { skip: whyNot ?? false, timeout: 600000 },
  async (t) => {
    if (preinstalled) return t.skip('a tavorine package is already installed here; the test leaves it alone');
    // Built from this build's program.
    ok('cpack', ['-G', 'DEB', '--config', path.join(buildDir, 'CPackConfig.cmake'), '-B', tmp]);
    const name = fs.readdirSync(tmp).find((n) => /^tavorine_.*_amd64\.deb$/.test(n));
    assert.ok(name, fs.readdirSync(tmp).join(', '));
    deb = path.join(tmp, name);

    const depends = ok('dpkg-deb', ['-f', deb, 'Depends']);
    for (const dep of ['fonts-noto-cjk', 'libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libayatana-appindicator3-1', 'libcurl4']) {
      assert.match(depends, new RegExp(`(^|, )${dep.replace(/[.+]/g, '\\$&')}( |,|$)`), depends);
    }
    const contents = ok('dpkg-deb', ['-c', deb]);
    for (const f of ['./usr/bin/tavorine', './usr/share/applications/tavorine.desktop',
      './usr/share/icons/hicolor/32x32/apps/tavorine.png', './usr/share/icons/hicolor/128x128/apps/tavorine.png',
      './usr/share/icons/hicolor/256x256/apps/tavorine.png', './usr/share/doc/tavorine/copyright',
      './usr/share/doc/tavorine/changelog.gz', './usr/lib/tavorine/web-extensions/libtavorine-web-extension.so']) {
      assert.ok(contents.split('\n').some((l) => l.endsWith(` ${f}`)), `${f} in the package:\n${contents}`);
    }
    const owners = new Set(contents.split('\n').filter(Boolean).map((l) => l.split(/\s+/)[1]));
    assert.deepEqual([...owners], ['root/root'], 'every file is owned by root');

    const lintian = run('lintian', ['--display-info', '--tag-display-limit', '0', deb]);
    console.log(`lintian:\n${lintian.stdout}${lintian.stderr}`);
    const errors = lintian.stdout.split('\n').filter((l) => l.startsWith('E: '));
    assert.deepEqual(errors, [], 'lintian reports no errors');
    // Built with Debian's hardening flags (fortified calls, relocations bound at start).
    assert.deepEqual(lintian.stdout.split('\n').filter((l) => / hardening-/.test(l)), []);

    // apt resolves the dependencies itself.
    ok('apt-get', ['install', ...APT, deb], { env: aptEnv });
    installed = true;
    const files = ok('dpkg', ['-L', 'tavorine']).split('\n').filter((f) => f && fs.statSync(f).isFile());
    assert.ok(files.includes('/usr/bin/tavorine'));
    assert.equal(ok('sh', ['-c', 'command -v tavorine']).trim(), '/usr/bin/tavorine');

    const entryPath = '/usr/share/applications/tavorine.desktop';
    ok('desktop-file-validate', [entryPath]);
    const entry = fs.readFileSync(entryPath, 'utf8');
    assert.equal(execProgram(entry), '/usr/bin/tavorine');
    const wmClass = entry.match(/^StartupWMClass=(.*)$/m)[1];
    assert.match(entry, /^Name=Tavorine$/m);
    assert.match(entry, /^Comment=.+$/m);
    assert.match(entry, /^Icon=tavorine$/m);
    assert.match(entry, /^Categories=.+;$/m);

    // It starts: the pet window appears, of the class the entry names.
    session = await startSession({ pages: ['pet', 'settings'] });
    const { desk, wd, prog } = session;
    const pet = await waitFor(() => desk.windowId('塔沃'), { what: 'the pet window' });
    assert.match(desk.xprop(pet, 'WM_CLASS'), new RegExp(`"${wmClass}"$`, 'm'));
    // Its web process runs the installed module of the program.
    assert.deepEqual(webProcessModules(prog.pid), ['/usr/lib/tavorine/web-extensions/libtavorine-web-extension.so']);
    // Start at log-on: the program's autostart entry names the same program.
    const r = await wd.invoke('settings', 'set_autostart_enabled', { enabled: true });
    assert.equal(r.ok, true, JSON.stringify(r));
    const autostart = fs.readFileSync(path.join(prog.home, 'config', 'autostart', 'tavorine.desktop'), 'utf8');
    assert.equal(execProgram(autostart), execProgram(entry));
    await sleep(500);
    desk.screenshot('deb-installed-program.png');
    await session.stop();
    session = null;

    // Removal leaves none of its files (nor its documentation folder).
    ok('apt-get', ['remove', '--purge', ...APT, 'tavorine'], { env: aptEnv });
    installed = false;
    assert.notEqual(installedStatus(), 'install ok installed');
    const left = files.filter((f) => fs.existsSync(f));
    assert.deepEqual(left, [], 'files left behind');
    assert.equal(fs.existsSync('/usr/share/doc/tavorine'), false);
  });
