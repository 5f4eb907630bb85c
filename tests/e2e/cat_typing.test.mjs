// Keys typed into another application make the cat strike them: the pet page
// gets the desktop's keys through the native input capture and its renderer
// sinks and lights the key and raises its chip, all while the focus stays in
// the other window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startDesktop, startProgram, connectWebDriver, waitFor, sleep, shotsDir } from './harness.mjs';

const TARGET_TITLE = 'e2e-typing-target';
let desk, prog, wd, target;

before(async () => {
  desk = await startDesktop({ background: '#3366cc' });
  prog = await startProgram(desk);
  wd = await connectWebDriver(prog);
  await wd.waitForPage('pet');
  await waitFor(() => wd.execute('pet', 'return !!(window.__brimDesktop && window.__brimDesktop.renderer && window.__brimDesktop.renderer.active)'),
    { what: 'the cat drawn', timeoutMs: 30000 });
  target = spawn('xterm', ['-title', TARGET_TITLE, '-geometry', '60x10+40+40', '-e', 'cat'], { env: desk.env, stdio: 'ignore' });
  const id = await waitFor(() => desk.windowId(TARGET_TITLE), { what: 'the xterm window' });
  await waitFor(() => desk.geometry(id).mapped, { what: 'xterm mapped' });
  desk.xdotool('windowactivate', '--sync', String(id));
  await sleep(500);
});

after(async () => {
  target?.kill();
  try { await wd?.close(); } catch {}
  await prog?.stop();
  await desk?.stop();
});

// A recorder inside the pet page. The page's own frame loop is stopped and
// the frames run on an explicit clock right after the key reaches the state
// machine: how busy the machine is cannot cut the strike short (the machine
// lets go of a key held longer than its hold limit, which a page drawing two
// frames a second under load would otherwise reach before the paw lands).
// Every frame samples the key's light and height and every chip label.
const RECORD = `
  const code = arguments[0];
  const cat = window.__brimDesktop.renderer.active;
  const sm = window.__brimDesktop.stateMachine;
  const k = cat.keyMap.get(code);
  const rec = { maxGlow: 0, restY: k.mesh.position.y, minY: k.mesh.position.y, chips: [], frames: 0 };
  window.__e2eKey = rec;
  const sample = () => {
    rec.maxGlow = Math.max(rec.maxGlow, k.glow);
    rec.minY = Math.min(rec.minY, k.mesh.position.y);
    for (const e of document.querySelectorAll('.floating-key-chip')) {
      if (!rec.chips.includes(e.textContent)) rec.chips.push(e.textContent);
    }
  };
  cancelAnimationFrame(cat._raf);
  cat._frameCb = () => {};
  let last = cat._lastLogic || performance.now();
  const setInput = sm.setInput;
  sm.setInput = function (...args) {
    // After the strike, the key's autorepeat and release are held back so the
    // picture shows the strike whatever the timing.
    if (rec.seenAt) return undefined;
    const had = this.shownKeys.has(code);
    const out = setInput.apply(this, args);
    if (!had && this.shownKeys.has(code)) {
      const t0 = Math.max(last, performance.now());
      rec.seenAt = t0;
      // The frames run inside the page's next animation frame, as its own
      // loop would run them.
      requestAnimationFrame(() => {
        for (let t = t0 + 16; t <= t0 + 320; t += 16) { cat._animate(t, false); sample(); rec.frames++; last = t; }
        // The stage as the last frame drew it.
        rec.picture = cat.canvas.toDataURL('image/png');
        // The view shows a drawn frame once a later one is committed: two
        // more frames, 1 ms apart, so the desktop shows the strike too.
        requestAnimationFrame(() => {
          cat._animate(last + 1, false);
          requestAnimationFrame(() => { cat._animate(last + 2, false); rec.presented = true; });
        });
      });
    }
    return out;
  };
  return true;`;

test('a key typed in another window makes the cat strike it, light it and show its chip', async () => {
  await wd.execute('pet', RECORD, ['KeyJ']);
  // Held until the page has seen it: a tap's light would be cut short.
  desk.xdotool('keydown', 'j');
  let rec;
  try {
    let last;
    rec = await waitFor(async () => {
      last = await wd.execute('pet', 'const r = window.__e2eKey; return { ...r, picture: r.picture ? r.picture.length : 0 }');
      return last.seenAt && last.presented ? last : null;
    }, { what: 'KeyJ reaching the pet page', timeoutMs: 60000 }).catch((e) => {
      throw new Error(`${e.message}; recorder: ${JSON.stringify(last)}; program: ${prog.output().slice(-1500)}`);
    });
    const picture = await wd.execute('pet', 'return window.__e2eKey.picture');
    fs.mkdirSync(shotsDir, { recursive: true });
    fs.writeFileSync(path.join(shotsDir, 'cat-typing-e2e-stage.png'), Buffer.from(picture.split(',')[1], 'base64'));
    desk.screenshot('cat-typing-e2e.png');
  } finally {
    desk.xdotool('keyup', 'j');
  }
  assert.ok(rec.maxGlow > 0.9, `the key lights (${JSON.stringify(rec)})`);
  assert.ok(rec.chips.includes('J'), `its chip shows (${JSON.stringify(rec)})`);
  assert.ok(rec.minY < rec.restY, `the key sinks (${rec.restY} -> ${rec.minY})`);
  assert.notEqual(desk.activeWindow(), desk.windowId('塔沃'), 'the pet never takes the focus');
});
