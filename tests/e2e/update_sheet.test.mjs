// The settings page's update sheet during a real install: the program (its
// test-hooks build) checks a loopback HTTPS server, the user opens the sheet
// and installs; the sheet shows the download's progress events, the verified
// installer runs, the new program starts with the same arguments and the old
// one ends with exit code 0.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeKey, sign, makeCa, makeStgz, json, bytes, manifest, startHttps, hookEnv } from './update_fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.TAVORINE_BUILD_DIR ?? path.resolve(here, '../../build');
process.env.TAVORINE_BIN ??= path.join(buildDir, 'tavorine_testhooks');
const { startDesktop, startProgram, connectWebDriver, waitFor, sleep, readPng, PATIENCE } = await import('./harness.mjs');

// The screen point at the middle of the install button (the settings page runs at scale 1).
async function installButtonPoint(desk, wd, sid) {
  const r = await wd.execute('settings',
    "const b = document.getElementById('s-btn-install-update').getBoundingClientRect(); return [b.x, b.y, b.width, b.height];");
  const g = desk.geometry(sid);
  return [Math.round(g.x + r[0] + r[2] / 2), Math.round(g.y + r[1] + r[3] - 4)];
}

// Screenshots until `ok(pixel)` holds at `point` (painting in the virtual
// display lags the page); the file, or null.
async function shotWhen(desk, name, point, ok, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const file = desk.screenshot(name);
    if (ok(readPng(file).pixel(point[0], point[1]))) return file;
    await sleep(300);
  }
  return null;
}

let tmp, server, desk, prog, wd;

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-update-sheet-'));
});

after(async () => {
  try { await wd?.close(); } catch { /* the program is gone */ }
  await prog?.stop();
  await desk?.stop();
  server?.close();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

test('the update sheet follows a real install to its end', { timeout: 180000 }, async () => {
  const tls = makeCa(tmp, 'sheet');
  const key = makeKey(tmp, 'release');
  const pkgPath = makeStgz(tmp, { blobBytes: 600 * 1024 });
  const pkg = fs.readFileSync(pkgPath);
  const sig = sign(key.key, pkgPath, { trusted: 'timestamp:1\tfile:tavorine.sh\tversion:0.5.0' });
  server = await startHttps(tls);
  server.setRoutes({
    '/updates/latest.json': json(manifest(`${server.base}/pkg.sh`, sig)),
    // Slow enough for the sheet to show the download going.
    '/pkg.sh': bytes(pkg, { delayMs: 250 }),
  });
  const prefix = fs.mkdtempSync(path.join(tmp, 'prefix-'));
  const tmpdir = fs.mkdtempSync(path.join(tmp, 'tmpdir-'));

  desk = await startDesktop();
  prog = await startProgram(desk, {
    env: hookEnv({}, {
      endpoints: [`${server.base}/updates/latest.json`], pubkey: key.pub, ca: tls.ca, prefix, tmpdir,
      lowSpeedSeconds: 20,
    }),
  });
  wd = await connectWebDriver(prog);
  await wd.waitForPage('pet');
  await wd.invoke('pet', 'open_settings_window', {});
  await wd.waitForPage('settings');
  const sid = await waitFor(() => desk.windowId('塔沃 · 桌面控制台'), { what: 'settings window' });
  await waitFor(() => desk.geometry(sid).mapped, { what: 'settings window mapped' });

  // The user asks for a check; the sheet opens with the found version.
  await wd.execute('settings', "setTimeout(() => document.getElementById('s-btn-check-update').click(), 0); return 1;");
  await waitFor(async () => wd.execute('settings',
    "return !document.getElementById('s-update-modal').classList.contains('is-hidden') && " +
    "document.getElementById('s-upd-next-ver').textContent"), { what: 'the update sheet' });
  const next = await wd.execute('settings', "return document.getElementById('s-upd-next-ver').textContent");
  assert.equal(next, 'v0.5.0');
  assert.equal(await wd.execute('settings', "return document.getElementById('s-upd-notes').textContent"), '修复');
  // On screen: the sheet's install button, dark (#141312).
  const dark = ([r, g, b]) => r < 40 && g < 40 && b < 40;
  const found = await shotWhen(desk, 'update-sheet-found.png', await installButtonPoint(desk, wd, sid), dark, PATIENCE);
  assert.ok(found, 'the update sheet is painted with its install button');

  // Install, and watch the sheet while the package arrives.
  await wd.execute('settings', "setTimeout(() => document.getElementById('s-btn-install-update').click(), 0); return 1;");
  const seen = [];
  let midShot = null;
  let shotPoint = null;
  const exited = prog.exited.then((r) => r);
  let done = null;
  exited.then((r) => { done = r; });
  while (!done) {
    try {
      const s = await wd.execute('settings',
        "return [document.getElementById('s-upd-progress-pct').textContent, " +
        "document.getElementById('s-upd-progress-label').textContent, " +
        "document.getElementById('s-btn-install-update').textContent]");
      if (!seen.length || seen.at(-1).join('|') !== s.join('|')) seen.push(s);
      const pct = parseInt(s[0], 10);
      if (!midShot && pct >= 20 && pct <= 90) {
        // The busy button is grey (#656360 or so) while the download runs.
        shotPoint ??= await installButtonPoint(desk, wd, sid);
        const file = desk.screenshot('update-sheet-downloading.png');
        const [r, g, b] = readPng(file).pixel(shotPoint[0], shotPoint[1]);
        if (r > 70 && r < 140 && Math.abs(r - g) < 12 && Math.abs(r - b) < 16) midShot = file;
      }
    } catch {
      break; // the program has ended
    }
    await sleep(40);
  }
  const end = await exited;
  assert.deepEqual(end, { code: 0, signal: null }, prog.output());

  const percents = seen.map((s) => parseInt(s[0], 10)).filter((n) => Number.isFinite(n));
  assert.ok(percents.some((p) => p > 0 && p < 100), `intermediate progress shown: ${JSON.stringify(seen)}`);
  for (let i = 1; i < percents.length; i++) assert.ok(percents[i] >= percents[i - 1], 'progress only grows');
  assert.ok(seen.some((s) => /^正在下载 \(/.test(s[1]) && /^下载中 \d+%…$/.test(s[2])), JSON.stringify(seen));
  assert.ok(midShot, 'a screenshot of the sheet while downloading');

  // The verified installer ran passively into the install prefix and started the new program.
  assert.ok(fs.existsSync(path.join(prefix, 'share', 'tavorine', 'blob.bin')));
  const args = await waitFor(() => fs.existsSync(path.join(prefix, 'started-args.txt')) &&
    fs.readFileSync(path.join(prefix, 'started-args.txt'), 'utf8'), { what: 'the restarted program' });
  assert.equal(args, '--automation\n');
  assert.deepEqual(fs.readdirSync(tmpdir), [], 'the private installer copy is gone');
});
