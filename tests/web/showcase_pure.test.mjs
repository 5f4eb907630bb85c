// The showcase page's pure helpers: its own repair of a stored configuration,
// key labels, the ambient volume and the clock text.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  repairConfig, formatKeyLabel, computeAmbientVolume, formatClock,
} from '../../frontend-dist/src/app.js';

test('repair at load clamps the numbers instead of resetting them', () => {
  const cases = [
    [{ petScale: 0 }, 'petScale', 0.5],
    [{ petScale: 3 }, 'petScale', 2.0],
    [{ petScale: 'big' }, 'petScale', 1.0],
    [{ pomoFocusMin: 0 }, 'pomoFocusMin', 1],
    [{ pomoFocusMin: '44.6' }, 'pomoFocusMin', 45],
    [{ pomoFocusMin: 'x' }, 'pomoFocusMin', 25],
    [{ pomoBreakMin: 0 }, 'pomoBreakMin', 1],
    [{ pomoBreakMin: 99 }, 'pomoBreakMin', 60],
    [{ waterIntervalMin: 0 }, 'waterIntervalMin', 0],
    [{ waterIntervalMin: -5 }, 'waterIntervalMin', 45],
    [{ waterIntervalMin: 500 }, 'waterIntervalMin', 240],
    [{ waterIntervalMin: 'soon' }, 'waterIntervalMin', 45],
    [{ sleepTimeoutSec: 0 }, 'sleepTimeoutSec', 15],
    [{ sleepTimeoutSec: null }, 'sleepTimeoutSec', 15],
    [{ sleepTimeoutSec: 'x' }, 'sleepTimeoutSec', 120],
    [{ skin: 'no_such_skin' }, 'skin', 'liquid_black'],
    [{ headphoneColor: 'red' }, 'headphoneColor', '#6fa382'],
    [{ deskThemePreset: 'neon' }, 'deskThemePreset', 'auto'],
    [{ showKeyChips: 0 }, 'showKeyChips', true],
  ];
  for (const [stored, key, want] of cases) {
    assert.equal(repairConfig(stored)[key], want, `${JSON.stringify(stored)} → ${key}`);
  }
});

test('sound channels: the legacy pair fills the channels; a channel is on when its flag is truthy', () => {
  const c = repairConfig({ soundEnabled: false, soundVolume: 0.4, extra: 'kept' });
  assert.deepEqual([c.keySoundEnabled, c.mouseSoundEnabled, c.keySoundVolume, c.mouseSoundVolume, c.soundVolume],
    [false, false, 0.4, 0.4, 0]);
  assert.equal(c.extra, 'kept');
  assert.equal(computeAmbientVolume({ keySoundEnabled: 1, keySoundVolume: 0.3, mouseSoundEnabled: 0, mouseSoundVolume: 0.9 }), 0.3);
  assert.equal(computeAmbientVolume({ keySoundEnabled: 'yes', keySoundVolume: 0.3, mouseSoundEnabled: true, mouseSoundVolume: 0.9 }), 0.9);
  assert.equal(computeAmbientVolume({ keySoundEnabled: undefined, mouseSoundEnabled: null, soundEnabled: true }), 0);
  assert.equal(computeAmbientVolume({ keySoundEnabled: true, keySoundVolume: 'loud' }), 0.7);
});

test('key labels: symbols, letters and digits, then the key\'s own character, then the code', () => {
  const cases = [
    ['Space', ' ', 'space'], ['Enter', 'Enter', '⏎'], ['KeyQ', 'q', 'Q'], ['KeyQ', 'й', 'Q'],
    ['Digit7', '&', '7'], ['Numpad3', 'PageDown', '3'], ['IntlBackslash', '<', '<'],
    ['IntlRo', 'ß', 'SS'], ['F5', 'F5', 'F5'], ['ArrowLeft', 'ArrowLeft', 'Arro'], ['Quote', 'ä', "'"],
  ];
  for (const [code, key, want] of cases) assert.equal(formatKeyLabel(code, key), want, `${code} / ${key}`);
});

test('clock text', () => {
  assert.equal(formatClock(1500), '25:00');
  assert.equal(formatClock(0.2), '00:01');
  assert.equal(formatClock(-3), '00:00');
  assert.equal(formatClock(7500), '125:00');
});
