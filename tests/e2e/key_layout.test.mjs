// Key names follow the user's keyboard layout: with a French (AZERTY) or a
// German (QWERTZ) layout set on the X server, the physical keys typed into
// another application reach the pet page named by the letter, digit or
// punctuation the layout gives them, the chip shows that letter, and a switch
// of layout while the program runs is followed at once.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession, waitFor, sleep, openTypingTarget, recordGlobalInput } from './harness.mjs';

const TARGET_TITLE = 'e2e-layout-target';
const ALT_L = 64, SHIFT_L = 50;

// X keycodes (evdev + 8) of physical keys, by their place on a US keyboard.
const PHYSICAL = { P: 33, Q: 24, W: 25, Y: 29, A: 38, Z: 52, M: 58, SEMICOLON: 47, COMMA: 59, SLASH: 61, DIGIT1: 10, DIGIT6: 15 };

describe('key names by keyboard layout', () => {
  let session, desk, prog, wd, target, typedFile, lockGroup, typeKeys;

  let take;
  const keyEvents = (events) => events.filter((e) => e.kind === 'key_down' || e.kind === 'key_up');

  // Types physical keys (by keycode, so the layout and its locked group
  // decide what they mean) and returns the key names the page received, one
  // per press. Not xdotool: it switches to the group of a key's first keysym
  // around each key it sends.
  async function typePhysical(...keycodes) {
    await take();
    desk.run(typeKeys, ['30', ...keycodes.map(String)]);
    const all = [];
    await waitFor(async () => { all.push(...keyEvents(await take())); return all.length >= 2 * keycodes.length; },
      { what: `${keycodes.length} typed keys`, intervalMs: 100 });
    for (const e of all.filter((x) => x.kind === 'key_up')) assert.ok(e.code, JSON.stringify(e));
    return all.filter((e) => e.kind === 'key_down').map((e) => e.code);
  }
  const setLayout = (layout) => desk.run('setxkbmap', [layout]);
  // Takes the key events the page receives until `pred` holds for them, so
  // that none is left over for the next step.
  async function takeUntil(pred, what) {
    const all = [];
    await waitFor(async () => { all.push(...keyEvents(await take())); return pred(all); }, { what, intervalMs: 100 });
    return all;
  }
  const upOf = (code) => (all) => all.some((e) => e.kind === 'key_up' && e.code === code);

  before(async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-e2e-xkb-'));
    lockGroup = path.join(dir, 'xkb_lock_group');
    execFileSync('cc', ['-O2', '-Wall', path.join(import.meta.dirname, 'xkb_lock_group.c'), '-o', lockGroup, '-lX11']);
    typeKeys = path.join(dir, 'xtest_keys');
    execFileSync('cc', ['-O2', '-Wall', path.join(import.meta.dirname, 'tools', 'xtest_keys.c'), '-o', typeKeys, '-lX11', '-lXtst']);
    session = await startSession();
    ({ desk, prog, wd } = session);
    take = await recordGlobalInput(wd);
    typedFile = path.join(prog.home, 'typed.txt');
    ({ process: target } = await openTypingTarget(desk, { title: TARGET_TITLE, geometry: '80x24+40+40', file: typedFile, settleMs: 300 }));
  });

  after(async () => {
    if (target) target.kill();
    await session?.stop();
  });

  test('US layout: physical names', async () => {
    setLayout('us');
    assert.deepEqual(await typePhysical(PHYSICAL.Q, PHYSICAL.A, PHYSICAL.SEMICOLON, PHYSICAL.M, PHYSICAL.DIGIT1),
      ['KeyQ', 'KeyA', 'Semicolon', 'KeyM', 'Digit1']);
  });

  test('French AZERTY: the key labelled A is KeyA, M is KeyM, the top row gives its digits', async () => {
    setLayout('fr');
    assert.deepEqual(
      await typePhysical(PHYSICAL.Q, PHYSICAL.A, PHYSICAL.W, PHYSICAL.Z, PHYSICAL.SEMICOLON, PHYSICAL.M,
        PHYSICAL.COMMA, PHYSICAL.DIGIT1, PHYSICAL.DIGIT6),
      ['KeyA', 'KeyQ', 'KeyZ', 'KeyW', 'KeyM', 'Comma', 'Semicolon', 'Digit1', 'Digit6']);
    // The other application got the layout's characters: the server really
    // typed AZERTY.
    desk.xdotool('key', 'Return');
    await waitFor(() => fs.existsSync(typedFile) && fs.readFileSync(typedFile, 'utf8').includes('aqzwm,;&-\n'),
      { what: 'the AZERTY line in xterm' });
    await takeUntil(upOf('Enter'), 'Enter at the page');

    // The chip of the key labelled A says "A" (it said "Q" when names
    // followed the place of the key).
    desk.xdotool('keydown', String(PHYSICAL.Q));
    await waitFor(() => wd.execute('pet', `return [...document.querySelectorAll('.floating-key-chip')]
      .some((c) => c.textContent === 'A');`), { what: 'the chip "A"' });
    await sleep(300);  // the chip has risen (for the picture)
    desk.screenshot('layout-azerty-a-chip.png');
    desk.xdotool('keyup', String(PHYSICAL.Q));
    await takeUntil(upOf('KeyA'), 'the key labelled A let go at the page');
  });

  test('German QWERTZ, switched to while running: Y and Z change places, "-" is right of "."', async () => {
    setLayout('de');
    assert.deepEqual(await typePhysical(PHYSICAL.Y, PHYSICAL.Z, PHYSICAL.Q, PHYSICAL.SLASH, PHYSICAL.DIGIT1),
      ['KeyZ', 'KeyY', 'KeyQ', 'Minus', 'Digit1']);
    // Back and forth between layouts: each switch is followed.
    setLayout('fr');
    assert.deepEqual(await typePhysical(PHYSICAL.Q, PHYSICAL.Y), ['KeyA', 'KeyY']);
    setLayout('us');
    assert.deepEqual(await typePhysical(PHYSICAL.Q, PHYSICAL.Y), ['KeyQ', 'KeyY']);
  });

  test('a non-Latin layout names keys by their place; a switch of group within one keymap is followed', async () => {
    setLayout('ru');
    assert.deepEqual(await typePhysical(PHYSICAL.Q, PHYSICAL.A, PHYSICAL.M), ['KeyQ', 'KeyA', 'KeyM']);
    // Two layouts in one keymap, switched by locking the group as a
    // desktop's layout switcher does.
    desk.run('setxkbmap', ['-layout', 'fr,de']);
    assert.deepEqual(await typePhysical(PHYSICAL.Q, PHYSICAL.Y), ['KeyA', 'KeyY']);
    desk.run(lockGroup, ['1']);
    assert.deepEqual(await typePhysical(PHYSICAL.Q, PHYSICAL.Y), ['KeyQ', 'KeyZ']);
    // xdotool switches back to the first group around each key it sends and
    // then restores the second: each key is named by the group it was typed in.
    await take();
    desk.xdotool('key', '--delay', '30', String(PHYSICAL.Q), String(PHYSICAL.Y), String(PHYSICAL.Q));
    const viaXdotool = [];
    await waitFor(async () => { viaXdotool.push(...keyEvents(await take())); return viaXdotool.length >= 6; },
      { what: 'the keys xdotool typed' });
    assert.deepEqual(viaXdotool.filter((e) => e.kind === 'key_down').map((e) => e.code), ['KeyA', 'KeyY', 'KeyA']);
    assert.deepEqual(await typePhysical(PHYSICAL.Q, PHYSICAL.Y), ['KeyQ', 'KeyZ']);
    desk.run(lockGroup, ['0']);
    assert.deepEqual(await typePhysical(PHYSICAL.Q, PHYSICAL.Y), ['KeyA', 'KeyY']);
    setLayout('us');
  });

  test("privacy mode: the chord on the layout's P, then only the physical side", async () => {
    const privacyMode = () => wd.execute('pet', 'return JSON.parse(localStorage.getItem("tavorine_config_v1") || "{}").privacyMode === true');
    const chord = () => {
      desk.xdotool('keydown', String(ALT_L));
      desk.xdotool('keydown', String(SHIFT_L));
      desk.xdotool('key', String(PHYSICAL.P));
      desk.xdotool('keyup', String(SHIFT_L));
      desk.xdotool('keyup', String(ALT_L));
    };
    // The chord's events up to its last release (P, Shift and Alt come up after the toggle).
    const chordDone = (all) => {
      const i = all.findIndex((e) => e.kind === 'privacy_toggle');
      return i >= 0 && all.slice(i + 1).filter((e) => e.kind === 'key_up').length >= 3;
    };
    const takeChord = async () => {
      const all = [];
      await waitFor(async () => { all.push(...(await take()).filter((e) => e.kind !== 'mouse_move')); return chordDone(all); },
        { what: 'the chord', intervalMs: 100 });
    };
    setLayout('fr');
    assert.equal(await privacyMode(), false);
    chord();
    await takeChord();
    await waitFor(privacyMode, { what: 'privacy mode on' });
    // The page stores the switch and tells the native side in one step: a
    // command asked after that is handled after its set_privacy_mode.
    await wd.invoke('pet', 'get_game_passthrough_state', {});
    await take();
    desk.xdotool('key', '--delay', '30', String(PHYSICAL.Q), String(PHYSICAL.SEMICOLON));
    const all = [];
    await waitFor(async () => { all.push(...keyEvents(await take())); return all.length >= 4; }, { what: 'the private keys' });
    assert.deepEqual(all, [{ kind: 'key_down', side: 'R' }, { kind: 'key_up', side: 'R' },
      { kind: 'key_down', side: 'L' }, { kind: 'key_up', side: 'L' }]);
    chord();
    await waitFor(async () => !(await privacyMode()), { what: 'privacy mode off' });
  });
});
