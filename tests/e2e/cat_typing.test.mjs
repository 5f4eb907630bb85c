// Keys typed into another application make the cat strike them: the pet page
// gets the desktop's keys through the native input capture and its renderer
// sinks and lights the key and raises its chip, all while the focus stays in
// the other window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { startDesktop, startProgram, connectWebDriver, waitFor, sleep } from './harness.mjs';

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

// A recorder inside the pet page: samples the key's light and height on every
// animation frame and notes every chip label that appears.
const RECORD = `
  const cat = window.__brimDesktop.renderer.active;
  const k = cat.keyMap.get(arguments[0]);
  const rec = { maxGlow: 0, restY: k.mesh.position.y, minY: k.mesh.position.y, chips: [] };
  window.__e2eKey = rec;
  const sample = () => {
    rec.maxGlow = Math.max(rec.maxGlow, k.glow);
    rec.minY = Math.min(rec.minY, k.mesh.position.y);
    for (const e of document.querySelectorAll('.floating-key-chip')) {
      if (!rec.chips.includes(e.textContent)) rec.chips.push(e.textContent);
    }
    requestAnimationFrame(sample);
  };
  requestAnimationFrame(sample);
  new MutationObserver((list) => {
    for (const m of list) for (const n of m.addedNodes) {
      if (n.classList && n.classList.contains('floating-key-chip')) rec.chips.push(n.textContent);
    }
  }).observe(document.body, { childList: true, subtree: true });
  return true;`;

test('a key typed in another window makes the cat strike it, light it and show its chip', async () => {
  await wd.execute('pet', RECORD, ['KeyJ']);
  // Held until the page has seen it: a tap's light would be cut short.
  desk.xdotool('keydown', 'j');
  let rec;
  try {
    let last;
    rec = await waitFor(async () => {
      last = await wd.execute('pet', 'return window.__e2eKey');
      return last.maxGlow > 0.9 && last.chips.includes('J') ? last : null;
    }, { what: 'KeyJ struck, lit and chipped', timeoutMs: 60000 }).catch((e) => {
      throw new Error(`${e.message}; recorder: ${JSON.stringify(last)}; program: ${prog.output().slice(-1500)}`);
    });
    desk.screenshot('cat-typing-e2e.png');
  } finally {
    desk.xdotool('keyup', 'j');
  }
  assert.ok(rec.minY < rec.restY, `the key sinks (${rec.restY} -> ${rec.minY})`);
  assert.notEqual(desk.activeWindow(), desk.windowId('塔沃'), 'the pet never takes the focus');
});
