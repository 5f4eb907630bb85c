// Global input capture as the user meets it: typing, clicking and moving the
// mouse over another application's window reaches the pet page as
// "global-input" events, without the program taking the focus or grabbing
// anything; Alt+Shift+P switches privacy mode, after which no key name leaves
// the native side.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startSession, waitFor, sleep, openTypingTarget, recordGlobalInput, petPageStarted } from './harness.mjs';

const PET_TITLE = '塔沃';
const TARGET_TITLE = 'e2e-typing-target';

// Every key-code name the capture can send.
const KEY_NAMES = [
  'Backspace', 'Tab', 'Enter', 'NumpadEnter', 'ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight',
  'AltLeft', 'AltRight', 'CapsLock', 'Escape', 'Space', 'MetaLeft', 'MetaRight', 'NumLock', 'Semicolon',
  'Equal', 'Comma', 'Minus', 'Period', 'Slash', 'Backquote', 'BracketLeft', 'Backslash', 'BracketRight',
  'Quote', 'NumpadMultiply', 'NumpadAdd', 'NumpadSubtract', 'NumpadDecimal', 'NumpadDivide',
  ...'0123456789'.split('').map((d) => `Digit${d}`), ...'0123456789'.split('').map((d) => `Numpad${d}`),
  ...'ABCDEFGHIJKLMNOPQRSTUVWXYZ'.split('').map((c) => `Key${c}`),
];

describe('global input', () => {
  let session, desk, prog, wd, target, targetId, typedFile;

  // Takes (and forgets) what the pet page has received so far, in order.
  let take;
  const keyEvents = (events) => events.filter((e) => e.kind === 'key_down' || e.kind === 'key_up' || e.kind === 'privacy_toggle');
  // Waits until the page has received events matching `pred`; returns all taken.
  async function collectUntil(pred, what) {
    const all = [];
    await waitFor(async () => { all.push(...await take()); return pred(all); }, { what, intervalMs: 100 });
    await sleep(150);
    all.push(...await take());
    return all;
  }
  const privacyMode = () => wd.execute('pet', 'return JSON.parse(localStorage.getItem("tavorine_config_v1") || "{}").privacyMode === true');
  // The page stores a privacy switch and tells the native side in the same
  // step; a command asked after that is handled after its set_privacy_mode.
  const nativeCaughtUp = () => wd.invoke('pet', 'get_game_passthrough_state', {});
  // Alt+Shift+P: the events up to the chord's last release (its P, Shift and
  // Alt come up after the toggle).
  const chordDone = (all) => {
    const i = all.findIndex((e) => e.kind === 'privacy_toggle');
    return i >= 0 && keyEvents(all.slice(i + 1)).filter((e) => e.kind === 'key_up').length >= 3;
  };


  before(async () => {
    session = await startSession();
    ({ desk, prog, wd } = session);
    take = await recordGlobalInput(wd);
    // Another application to type into: a terminal whose input `cat` writes to a file.
    typedFile = path.join(prog.home, 'typed.txt');
    ({ process: target, id: targetId } = await openTypingTarget(desk, { title: TARGET_TITLE, geometry: '80x24+40+40', file: typedFile }));
    await take();
  });

  after(async () => {
    if (target) target.kill();
    await session?.stop();
  });

  test('typing into another window gives key_down/key_up with key-code names, once per key', async () => {
    const active = desk.activeWindow();
    assert.notEqual(active, desk.windowId(PET_TITLE), 'the pet does not take the focus');
    desk.xdotool('type', '--delay', '40', 'hey, 42 zap.');
    const events = keyEvents(await collectUntil((all) => keyEvents(all).length >= 24, 'the typed keys'));
    const codes = ['KeyH', 'KeyE', 'KeyY', 'Comma', 'Space', 'Digit4', 'Digit2', 'Space', 'KeyZ', 'KeyA', 'KeyP', 'Period'];
    const want = codes.flatMap((code) => [{ kind: 'key_down', code }, { kind: 'key_up', code }]);
    assert.deepEqual(events, want);
    // Nothing was grabbed or swallowed: the other window got every key.
    desk.xdotool('key', 'Return');
    const enter = keyEvents(await collectUntil((all) => keyEvents(all).length >= 2, 'Enter'));
    assert.deepEqual(enter, [{ kind: 'key_down', code: 'Enter' }, { kind: 'key_up', code: 'Enter' }]);
    await waitFor(() => fs.existsSync(typedFile) && fs.readFileSync(typedFile, 'utf8').includes('hey, 42 zap.\n'),
      { what: 'the typed line in the other window' });

    // A held key reports one press however long the server repeats it.
    desk.xdotool('keydown', 'q');
    await sleep(900);
    desk.screenshot('input-key-held.png');  // the pet strikes the held key on its desk
    desk.xdotool('keyup', 'q');
    const held = keyEvents(await collectUntil((all) => keyEvents(all).some((e) => e.kind === 'key_up'), 'the held key'));
    assert.deepEqual(held, [{ kind: 'key_down', code: 'KeyQ' }, { kind: 'key_up', code: 'KeyQ' }]);

    // Keys the pet does not mirror send nothing; modifiers have their own sides.
    desk.xdotool('key', 'F5', 'Up', 'shift+Right');
    const others = keyEvents(await collectUntil((all) => keyEvents(all).length >= 2, 'the modifier'));
    // (xdotool may release Shift twice; a release is always reported)
    assert.deepEqual(others.slice(0, 2), [{ kind: 'key_down', code: 'ShiftLeft' }, { kind: 'key_up', code: 'ShiftLeft' }]);
    assert.ok(others.every((e) => e.code === 'ShiftLeft'), JSON.stringify(others));
  });

  test('the capture runs on its own named threads', () => {
    const names = fs.readdirSync(`/proc/${prog.pid}/task`)
      .map((t) => { try { return fs.readFileSync(`/proc/${prog.pid}/task/${t}/comm`, 'utf8').trim(); } catch { return ''; } });
    // Thread names keep their first 15 bytes.
    for (const n of ['win-raw-input', 'global-input-em', 'win-cursor-gaze']) assert.ok(names.includes(n), `${n} in ${names}`);
  });

  test('left and right clicks give mouse_down/mouse_up with the button', async () => {
    desk.xdotool('mousemove', '300', '200');
    await collectUntil((all) => all.some((e) => e.kind === 'mouse_move' && e.x === 300 && e.y === 200), 'the pointer at 300,200');
    desk.xdotool('click', '1');
    desk.xdotool('click', '2');  // middle: ignored
    desk.xdotool('click', '3');
    const events = (await collectUntil((all) => all.filter((e) => e.kind.startsWith('mouse_') && e.kind !== 'mouse_move').length >= 4, 'the clicks'))
      .filter((e) => e.kind === 'mouse_down' || e.kind === 'mouse_up');
    assert.deepEqual(events, [
      { kind: 'mouse_down', button: 'left' }, { kind: 'mouse_up', button: 'left' },
      { kind: 'mouse_down', button: 'right' }, { kind: 'mouse_up', button: 'right' },
    ]);
  });

  test('relative motion gives mouse_move with the monitor position and the position over the pet', async () => {
    desk.xdotool('mousemove', '500', '300');
    await collectUntil((all) => all.some((e) => e.kind === 'mouse_move' && e.x === 500 && e.y === 300), 'the pointer at 500,300');
    desk.xdotool('mousemove_relative', '--', '37', '-21');
    const moves = (await collectUntil((all) => all.some((e) => e.kind === 'mouse_move'), 'a mouse_move'))
      .filter((e) => e.kind === 'mouse_move');
    const last = moves[moves.length - 1];
    assert.deepEqual(Object.keys(last), ['kind', 'x', 'y', 'relX', 'relY', 'screenW', 'screenH']);
    assert.equal(last.x, 537);
    assert.equal(last.y, 279);
    assert.equal(last.screenW, 1280);
    assert.equal(last.screenH, 800);
    const pet = desk.geometry(desk.windowId(PET_TITLE));
    assert.equal(last.relX, 537 - pet.x);
    assert.equal(last.relY, 279 - pet.y);
  });

  test('a cursor moved by software is reported by the gaze fallback once raw motion is idle', async () => {
    await take();
    desk.xdotool('mousemove', '900', '650');  // a warp: no raw motion at all
    const moves = (await collectUntil((all) => all.some((e) => e.kind === 'mouse_move' && e.x === 900), 'the fallback'))
      .filter((e) => e.kind === 'mouse_move');
    assert.equal(moves[moves.length - 1].y, 650);
  });

  test('Alt+Shift+P toggles privacy: later keys carry only their side, and no key name leaves the program', async () => {
    assert.equal(await privacyMode(), false);
    desk.xdotool('key', 'alt+shift+p');
    const chord = keyEvents(await collectUntil(chordDone, 'the toggle'));
    assert.deepEqual(chord.slice(0, 3), [
      { kind: 'key_down', code: 'AltLeft' }, { kind: 'key_down', code: 'ShiftLeft' }, { kind: 'privacy_toggle' },
    ]);
    assert.ok(!chord.some((e) => e.kind === 'key_down' && e.code === 'KeyP'), 'P of the chord is not reported');
    // The pet page answers by switching its privacy setting on (set_privacy_mode).
    await waitFor(privacyMode, { what: 'privacy mode on in the page' });
    await nativeCaughtUp();
    await take();

    const outputBefore = prog.output().length;
    desk.xdotool('type', '--delay', '40', 'The quick brown fox jumps over the lazy dog 1234567890');
    const typed = keyEvents(await collectUntil((all) => keyEvents(all).length >= 2 * 54, 'the private sentence'));
    assert.ok(typed.length >= 108, `${typed.length} key events`);
    for (const e of typed) {
      assert.deepEqual(Object.keys(e), ['kind', 'side'], JSON.stringify(e));
      assert.ok(e.side === 'L' || e.side === 'R');
    }
    const sides = typed.filter((e) => e.kind === 'key_down').map((e) => e.side).join('');
    // "T" is Shift+t (both left-hand: R R), "h" is right-hand (L), "e" left-hand (R).
    assert.ok(sides.startsWith('RRLR'), sides);
    const newOutput = prog.output().slice(outputBefore);
    for (const name of KEY_NAMES) assert.ok(!newOutput.includes(name), `"${name}" appeared on the program's output`);

    // And back.
    desk.xdotool('key', 'alt+shift+p');
    await collectUntil(chordDone, 'the toggle back');
    await waitFor(async () => !(await privacyMode()), { what: 'privacy mode off again' });
    await nativeCaughtUp();
    await take();
    desk.xdotool('type', 'k');
    const plain = keyEvents(await collectUntil((all) => keyEvents(all).length >= 2, 'a plain key'));
    assert.deepEqual(plain, [{ kind: 'key_down', code: 'KeyK' }, { kind: 'key_up', code: 'KeyK' }]);
  });

  test('a stored privacy flag of another form: a key typed elsewhere carries its name exactly when the page shows privacy off', async () => {
    // [stored value, privacy the page shows]
    const forms = [['yes', true], [0, false], [1, true], ['', false]];
    for (const [stored, on] of forms) {
      await wd.execute('pet', `localStorage.setItem('tavorine_config_v1', JSON.stringify({ privacyMode: ${JSON.stringify(stored)} }));
        location.reload(); return true;`);
      // The reloaded page: a new document, drawn.
      const shown = await waitFor(() => wd.execute('pet', `const d = window.__brimDesktop;
        return !window.__e2eInput && d && d.renderer && d.renderer.active ? { config: d.config.privacyMode, renderer: d.renderer.config.privacyMode,
          machine: d.stateMachine.config.privacyMode } : null`), { what: 'the pet page after reload' });
      assert.deepEqual(shown, { config: on, renderer: on, machine: on }, JSON.stringify(stored));
      take = await recordGlobalInput(wd);
      // It has told the native side its flags (set_privacy_mode among them).
      await petPageStarted(wd);
      await take();
      desk.xdotool('type', 'k');
      const keys = keyEvents(await collectUntil((all) => keyEvents(all).length >= 2, `a key with privacyMode ${JSON.stringify(stored)}`));
      const want = on ? [{ kind: 'key_down', side: 'L' }, { kind: 'key_up', side: 'L' }]
        : [{ kind: 'key_down', code: 'KeyK' }, { kind: 'key_up', code: 'KeyK' }];
      assert.deepEqual(keys, want, JSON.stringify(stored));
      assert.equal(keys.some((e) => 'code' in e), !on);
    }
  });
});
