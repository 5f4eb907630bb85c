// The configuration schema: one row per key with its default, type and range;
// the repair of stored values at load; what a patch accepts and reaches.
import test from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULT_CONFIG } from '../../frontend-dist/src/engine/liquidCatConfig.js';
import {
  CONFIG_SCHEMA, CONFIG_ROWS, NATIVE_FLAGS, repairStoredConfig, repairValue, applyPatchToConfig, machineNumber,
} from '../../frontend-dist/src/engine/configSchema.js';

test('every key has one row whose default is the data model\'s, of the row\'s type and within its range', () => {
  assert.deepEqual(CONFIG_SCHEMA.map((r) => r.key).sort(), Object.keys(DEFAULT_CONFIG).sort());
  for (const r of CONFIG_SCHEMA) {
    assert.equal(r.default, DEFAULT_CONFIG[r.key], r.key);
    const t = r.type === 'integer' ? 'number' : r.type;
    assert.equal(typeof r.default, t, r.key);
    if (r.type === 'integer') assert.ok(Number.isInteger(r.default), r.key);
    if (r.range) assert.ok(r.default >= r.range[0] && r.default <= r.range[1], r.key);
    assert.equal(typeof r.load, 'function', r.key);
    assert.equal(typeof r.patch, 'function', r.key);
    // The defaults load as themselves.
    assert.deepEqual(repairValue(r.key, r.default), r.default, r.key);
  }
  assert.deepEqual(NATIVE_FLAGS.map((f) => [f.key, f.command, f.arg]), [
    ['petScale', 'set_pet_scale', 'scale'], ['lockClickThrough', 'set_lock_click_through', 'locked'],
    ['privacyMode', 'set_privacy_mode', 'enabled'], ['gameSafeMode', 'set_game_safe_mode', 'enabled'],
  ]);
});

test('stored flags: each stored form against its key\'s rule', () => {
  const forms = ['yes', 1, 0, '', 'false', null, {}, true, false];
  const truthy = (v) => !!v;
  const notFalse = (v) => v !== false;
  const rules = {
    showNumpad: truthy, lockClickThrough: truthy, privacyMode: truthy, leftHandedMouse: truthy,
    showKeyChips: notFalse, pomoAutoCycle: notFalse, gameSafeMode: notFalse,
  };
  for (const [key, rule] of Object.entries(rules)) {
    for (const v of forms) {
      const loaded = repairStoredConfig({ [key]: v })[key];
      assert.equal(loaded, rule(v), `${key}: ${JSON.stringify(v)}`);
      assert.equal(typeof loaded, 'boolean', `${key}: ${JSON.stringify(v)}`);
    }
  }
  // Privacy is never turned off by a corrupt value: only the falsy forms load as off.
  for (const v of ['yes', 1, 'false', {}, [], 'off']) assert.equal(repairStoredConfig({ privacyMode: v }).privacyMode, true);
  // The frog's tongue mode keeps its repair to the default.
  for (const v of ['yes', 1, 0, '', null, {}]) assert.equal(repairStoredConfig({ frogTongueMode: v }).frogTongueMode, 'smart_hybrid');
});

test('patches: accepted values, the keys they reach and the native flags that changed', () => {
  const cases = [
    // [patch, config after (subset), accepted keys with effects, native commands]
    [{ petScale: 1.23 }, { petScale: 1.25 }, [], [['set_pet_scale', { scale: 1.25 }]]],
    [{ petScale: 1.0004 }, { petScale: 1.0 }, [], []],
    [{ petScale: '1.5' }, { petScale: 1.0 }, [], []],
    [{ privacyMode: 'yes' }, { privacyMode: false }, [], []],
    [{ privacyMode: true }, { privacyMode: true }, ['privacyMode'], [['set_privacy_mode', { enabled: true }]]],
    [{ privacyMode: false }, { privacyMode: false }, ['privacyMode'], []],
    [{ soundEnabled: false, keySoundEnabled: true }, { keySoundEnabled: true, mouseSoundEnabled: true, soundEnabled: true }, [], []],
    [{ soundEnabled: false }, { keySoundEnabled: false, mouseSoundEnabled: false, soundEnabled: false, soundVolume: 0 }, [], []],
    [{ soundVolume: 0.333, mouseSoundVolume: 0.2 }, { keySoundVolume: 0.7, mouseSoundVolume: 0.2, soundVolume: 0.7 }, [], []],
    [{ soundVolume: 0.333 }, { keySoundVolume: 0.33, mouseSoundVolume: 0.33, soundVolume: 0.33 }, [], []],
    [{ deskThemePreset: 'noir_stealth', deskKeyColor: '#123456' },
      { deskBaseColor: '#141518', deskKeyColor: '#123456', deskAccentColor: '#ff7a45', deskMouseColor: '#25272c' },
      ['deskThemePreset', 'deskKeyColor'], []],
    [{ sleepTimeoutSec: 30, frogTongueMode: 'tongue_only' }, { sleepTimeoutSec: 120, frogTongueMode: 'smart_hybrid' }, [], []],
    [{ pomoFocusMin: 7.6, waterIntervalMin: -3, pomoBreakMin: '9' }, { pomoFocusMin: 8, waterIntervalMin: 0, pomoBreakMin: 5 },
      ['pomoFocusMin', 'waterIntervalMin'], []],
    [{ skin: 'moss_mochi', lockClickThrough: true, gameSafeMode: false }, { skin: 'moss_mochi' },
      ['skin'], [['set_lock_click_through', { locked: true }], ['set_game_safe_mode', { enabled: false }]]],
    [{ skin: 'liquid_black' }, {}, [], []],
    [null, {}, [], []],
  ];
  for (const [patch, after, keys, native] of cases) {
    const config = repairStoredConfig({});
    const seen = [];
    const plan = applyPatchToConfig(config, patch, (step) => seen.push(step.key));
    for (const [k, v] of Object.entries(after)) assert.deepEqual(config[k], v, `${JSON.stringify(patch)}: ${k}`);
    assert.deepEqual(seen, plan.steps.map((s) => s.key));
    assert.deepEqual(seen.filter((k) => keys.includes(k)), keys, JSON.stringify(patch));
    assert.deepEqual(plan.native, native, JSON.stringify(patch));
  }
});

test('a step sees the configuration as it stood at that step', () => {
  const config = repairStoredConfig({});
  const at = {};
  applyPatchToConfig(config, { skin: 'moss_mochi', privacyMode: true, pomoFocusMin: 40 }, ({ key }) => {
    at[key] = { privacyMode: config.privacyMode, pomoFocusMin: config.pomoFocusMin };
  });
  assert.deepEqual(at.skin, { privacyMode: false, pomoFocusMin: 25 });
  assert.deepEqual(at.privacyMode, { privacyMode: true, pomoFocusMin: 25 });
  assert.deepEqual(at.pomoFocusMin, { privacyMode: true, pomoFocusMin: 40 });
});

test('a machine reads a number within the row\'s range, else its default', () => {
  const cases = [
    ['sleepTimeoutSec', 3, false, 15], ['sleepTimeoutSec', 0, false, 15], ['sleepTimeoutSec', '', false, 120],
    ['sleepTimeoutSec', null, false, 120], ['sleepTimeoutSec', 'x', false, 120], ['sleepTimeoutSec', 1e9, false, 7200],
    ['pomoFocusMin', 0, true, 25], ['pomoFocusMin', 300, true, 120], ['pomoFocusMin', 2.5, true, 2.5],
    ['pomoBreakMin', undefined, true, 5], ['pomoBreakMin', '0', true, 5],
  ];
  for (const [key, v, zero, want] of cases) assert.equal(machineNumber(key, v, zero), want, `${key} ${JSON.stringify(v)}`);
  assert.deepEqual(CONFIG_ROWS.sleepTimeoutSec.range, [15, 7200]);
});
