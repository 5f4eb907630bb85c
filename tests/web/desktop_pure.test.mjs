// Pure pieces of the pet page host: configuration repair at load, the ambient
// volume, key labels and the countdown text. The page's bootstrap does not run
// here (there is no document).
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { register } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const engine = path.join(root, 'frontend-dist', 'src', 'engine');

// The renderers need the three.js global, loaded once from the same file the pages load.
const threeFile = fs.existsSync(path.join(root, 'frontend-dist', 'vendor', 'three.min.js'))
  ? path.join(root, 'frontend-dist', 'vendor', 'three.min.js')
  : path.join(root, 'node_modules', 'three', 'build', 'three.min.js');
if (!globalThis.THREE) {
  globalThis.self = globalThis;
  vm.runInThisContext(fs.readFileSync(threeFile, 'utf8'), { filename: threeFile });
}

// Until the cat renderer is in the tree, its module resolves to the page tests' double.
if (!fs.existsSync(path.join(engine, 'liquidCatRenderer.js'))) {
  const fake = pathToFileURL(path.join(root, 'tests', 'browser', 'fixtures', 'fakeSpeciesRenderer.js')).href;
  const hooks = `export async function resolve(spec, ctx, next) {
    if (spec.endsWith('/liquidCatRenderer.js')) return { url: ${JSON.stringify(fake)}, shortCircuit: true };
    return next(spec, ctx);
  }`;
  register('data:text/javascript,' + encodeURIComponent(hooks), import.meta.url);
}

const desktop = await import('../../frontend-dist/src/desktop.js');
const { DEFAULT_CONFIG } = await import('../../frontend-dist/src/engine/liquidCatConfig.js');
const { toNumber, repairConfig, loadConfig, saveConfig, computeAmbientVolume, codeToLabel, formatClock } = desktop;

function fakeStorage(items = {}, { throwOnRead = false, throwOnWrite = false } = {}) {
  const map = new Map(Object.entries(items));
  return {
    map,
    getItem(k) { if (throwOnRead) throw new Error('denied'); return map.has(k) ? map.get(k) : null; },
    setItem(k, v) { if (throwOnWrite) throw new Error('full'); map.set(k, String(v)); },
  };
}

function withStorage(st, fn) {
  globalThis.localStorage = st;
  try { return fn(); } finally { delete globalThis.localStorage; }
}

test('toNumber: numbers, decimal and blank texts, booleans, null; anything else is not a number', () => {
  const cases = [
    [1.5, 1.5], [0, 0], ['2.25', 2.25], [' 3 ', 3], ['', 0], ['   ', 0], ['-4e1', -40], ['.5', 0.5],
    [true, 1], [false, 0], [null, 0],
    ['abc', NaN], ['12px', NaN], ['0x10', NaN], [undefined, NaN], [{}, NaN], [[1], NaN],
  ];
  for (const [v, out] of cases) assert.ok(Object.is(toNumber(v), out), `${JSON.stringify(v)} → ${toNumber(v)}`);
});

test('repair at load: stored values → loaded values', () => {
  const cases = [
    // [stored object, expected subset]
    [{}, { ...DEFAULT_CONFIG }],
    [{ skin: 'nope' }, { skin: 'liquid_black' }],
    [{ skin: 'moss_mochi' }, { skin: 'moss_mochi' }],
    [{ petScale: 3, waterIntervalMin: 0, pomoFocusMin: 'lots' }, { petScale: 2.0, waterIntervalMin: 0, pomoFocusMin: 25 }],
    [{ waterIntervalMin: 'soon' }, { waterIntervalMin: 45 }],
    [{ waterIntervalMin: null }, { waterIntervalMin: 45 }],
    [{ waterIntervalMin: '30.4' }, { waterIntervalMin: 30 }],
    [{ waterIntervalMin: 999 }, { waterIntervalMin: 240 }],
    [{ petScale: 0 }, { petScale: 1.0 }],
    [{ petScale: '0.2' }, { petScale: 0.5 }],
    [{ petScale: 'big' }, { petScale: 1.0 }],
    [{ petScale: true }, { petScale: 1.0 }],
    [{ sleepTimeoutSec: 3 }, { sleepTimeoutSec: 15 }],
    [{ sleepTimeoutSec: '' }, { sleepTimeoutSec: 120 }],
    [{ sleepTimeoutSec: 1e9 }, { sleepTimeoutSec: 7200 }],
    [{ pomoFocusMin: 200, pomoBreakMin: 0 }, { pomoFocusMin: 120, pomoBreakMin: 5 }],
    [{ pomoFocusMin: '44.6', pomoBreakMin: 61 }, { pomoFocusMin: 45, pomoBreakMin: 60 }],
    [{ pomoFocusMin: -3 }, { pomoFocusMin: 1 }],
    // Flags: the truthy ones and the anything-but-false ones (each form against
    // its rule is in the schema's own test).
    [{ showKeyChips: 0, showNumpad: 'yes', pomoAutoCycle: null }, { showKeyChips: true, showNumpad: true, pomoAutoCycle: true }],
    [{ showKeyChips: false, showNumpad: true, pomoAutoCycle: false }, { showKeyChips: false, showNumpad: true, pomoAutoCycle: false }],
    [{ lockClickThrough: 1, gameSafeMode: 0 }, { lockClickThrough: true, gameSafeMode: true }],
    [{ lockClickThrough: true, gameSafeMode: false }, { lockClickThrough: true, gameSafeMode: false }],
    [{ privacyMode: true, leftHandedMouse: true }, { privacyMode: true, leftHandedMouse: true }],
    [{ privacyMode: 'yes', leftHandedMouse: 0 }, { privacyMode: true, leftHandedMouse: false }],
    [{ frogTongueMode: 'tongue_only' }, { frogTongueMode: 'tongue_only' }],
    ...['weird', 'TONGUE_ONLY', 1, null, true, ['tongue_only']].map((bad) => [{ frogTongueMode: bad }, { frogTongueMode: 'smart_hybrid' }]),
    [{ headphoneStyle: 'retro', headphoneMode: 'always', headphoneColor: '#ABCdef' },
      { headphoneStyle: 'retro', headphoneMode: 'always', headphoneColor: '#ABCdef' }],
    [{ headphoneStyle: 'hat', headphoneMode: 'never', headphoneColor: 'red' },
      { headphoneStyle: 'classic', headphoneMode: 'focus', headphoneColor: '#6fa382' }],
    [{ headphoneColor: '#abcdef0' }, { headphoneColor: '#6fa382' }],
    [{ deskThemePreset: 'noir_stealth' }, { deskThemePreset: 'noir_stealth' }],
    [{ deskThemePreset: 'custom', deskBaseColor: '#010203', deskKeyColor: 'x' },
      { deskThemePreset: 'custom', deskBaseColor: '#010203', deskKeyColor: DEFAULT_CONFIG.deskKeyColor }],
    [{ deskThemePreset: 'plaid' }, { deskThemePreset: 'auto' }],
    // Unknown keys kept as stored.
    [{ extra: { a: 1 }, privacyMode: 'yes', later: 'x' }, { extra: { a: 1 }, privacyMode: true, later: 'x' }],
  ];
  for (const [stored, expected] of cases) {
    const got = repairConfig(stored);
    for (const [k, v] of Object.entries(expected)) {
      assert.deepEqual(got[k], v, `${JSON.stringify(stored)}: ${k}`);
    }
  }
});

test('repair at load: sound keys are decided from the raw stored object', () => {
  const cases = [
    // [stored, key on, mouse on, soundEnabled, key vol, mouse vol, soundVolume]
    [{}, true, true, true, 0.7, 0.7, 0.7],
    [{ soundEnabled: false, soundVolume: 0.4 }, false, false, false, 0.4, 0.4, 0],
    [{ soundEnabled: false, keySoundEnabled: true }, true, false, true, 0.7, 0.7, 0.7],
    [{ soundEnabled: true, soundVolume: 5 }, true, true, true, 1, 1, 1],
    [{ soundVolume: 'loud' }, true, true, true, 0.7, 0.7, 0.7],
    [{ keySoundEnabled: 'on', soundEnabled: false }, false, false, false, 0.7, 0.7, 0],
    [{ keySoundVolume: null, mouseSoundVolume: '0.25', soundVolume: 0.9 }, true, true, true, 0, 0.25, 0.25],
    [{ keySoundVolume: 'x', mouseSoundVolume: -1, soundVolume: 0.5 }, true, true, true, 0.5, 0, 0.5],
    [{ mouseSoundEnabled: false, keySoundVolume: 0.3, mouseSoundVolume: 0.9 }, true, false, true, 0.3, 0.9, 0.3],
    // A stored derived pair that disagrees with the channels is recomputed.
    [{ keySoundEnabled: false, mouseSoundEnabled: false, soundEnabled: true, soundVolume: 0.8 }, false, false, false, 0.8, 0.8, 0],
  ];
  for (const [stored, kOn, mOn, sOn, kV, mV, sV] of cases) {
    const c = repairConfig(stored);
    assert.deepEqual(
      [c.keySoundEnabled, c.mouseSoundEnabled, c.soundEnabled, c.keySoundVolume, c.mouseSoundVolume, c.soundVolume],
      [kOn, mOn, sOn, kV, mV, sV], JSON.stringify(stored));
  }
});

test('loadConfig: storage keys, legacy fallback and failures', () => {
  const cur = JSON.stringify({ petScale: 1.5 });
  const legacy = JSON.stringify({ petScale: 0.75, skin: 'silver_fold' });
  const cases = [
    [{ tavorine_config_v1: cur, brimlora_black_cat_v4: legacy }, {}, { petScale: 1.5, skin: 'liquid_black' }],
    [{ tavorine_config_v1: '', brimlora_black_cat_v4: legacy }, {}, { petScale: 0.75, skin: 'silver_fold' }],
    [{ brimlora_black_cat_v4: legacy }, {}, { petScale: 0.75 }],
    [{ tavorine_config_v1: '{not json' }, {}, { ...DEFAULT_CONFIG }],
    [{ tavorine_config_v1: '[1,2]' }, {}, { ...DEFAULT_CONFIG }],
    [{ tavorine_config_v1: '"text"' }, {}, { ...DEFAULT_CONFIG }],
    [{ tavorine_config_v1: 'null' }, {}, { ...DEFAULT_CONFIG }],
    [{ tavorine_config_v1: cur }, { throwOnRead: true }, { ...DEFAULT_CONFIG }],
    [{}, {}, { ...DEFAULT_CONFIG }],
  ];
  for (const [items, opts, expected] of cases) {
    const st = fakeStorage(items, opts);
    const got = withStorage(st, () => loadConfig());
    for (const [k, v] of Object.entries(expected)) assert.deepEqual(got[k], v, `${JSON.stringify(items)}: ${k}`);
    assert.equal(Object.keys(got).includes('0'), false);
    // Loading never writes.
    assert.deepEqual(Object.fromEntries(st.map), items);
  }
  // No storage at all.
  assert.deepEqual(loadConfig(), { ...DEFAULT_CONFIG });
});

// Runs `fn` with console.warn collected; its result and the warnings.
function withWarnings(fn) {
  const warned = [];
  const warn = console.warn;
  console.warn = (...args) => warned.push(args.join(' '));
  try { return [fn(), warned]; } finally { console.warn = warn; }
}

test('saveConfig: writes the whole object; a failing store never passes as stored and is said once', () => {
  const st = fakeStorage();
  assert.equal(withStorage(st, () => saveConfig({ skin: 'british_blue', extra: 7 })), true);
  assert.deepEqual(JSON.parse(st.map.get('tavorine_config_v1')), { skin: 'british_blue', extra: 7 });

  // A refused write and a value whose text cannot be made: each save says it
  // did not store, the log says so once, until a save succeeds again.
  let deep = 0;
  for (let i = 0; i < 100000; i++) deep = [deep];
  const full = fakeStorage({}, { throwOnWrite: true });
  const [results, warned] = withWarnings(() => [
    withStorage(full, () => saveConfig({ a: 1 })),
    withStorage(st, () => saveConfig({ skin: 'zen_capybara', x: deep })),
    withStorage(full, () => saveConfig({ a: 2 })),
    withStorage(st, () => saveConfig({ a: 3 })),
    withStorage(full, () => saveConfig({ a: 4 })),
  ]);
  assert.deepEqual(results, [false, false, false, true, false]);
  assert.equal(warned.length, 2, warned.join('\n'));
  for (const w of warned) assert.match(w, /^\[config\] settings cannot be saved \(Error: full\): changes last only until the page closes$/);
  assert.deepEqual(JSON.parse(st.map.get('tavorine_config_v1')), { a: 3 });
});

test('loadConfig: a value nested past any setting is dropped and said; the rest loads and can be stored again', () => {
  const nest = (n, leaf) => { let v = leaf; for (let i = 0; i < n; i++) v = [v]; return v; };
  const text = '{"skin":"zen_capybara","petScale":1.25,"x":' + '['.repeat(100000) + ']'.repeat(100000)
    + ',"later":{"kept":[1,{"a":2}]},"edge":' + JSON.stringify(nest(32, 1)) + ',"past":' + JSON.stringify(nest(33, 1))
    + ',"privacyMode":' + JSON.stringify(nest(40, true)) + '}';
  const st = fakeStorage({ tavorine_config_v1: text });
  const [cfg, warned] = withWarnings(() => withStorage(st, () => loadConfig()));
  assert.equal(cfg.skin, 'zen_capybara');
  assert.equal(cfg.petScale, 1.25);
  // Unknown fields are kept up to the bound; a setting too deep loads as its default.
  assert.deepEqual(cfg.later, { kept: [1, { a: 2 }] });
  assert.deepEqual(cfg.edge, nest(32, 1));
  for (const k of ['x', 'past']) assert.equal(k in cfg, false, k);
  assert.equal(cfg.privacyMode, DEFAULT_CONFIG.privacyMode);
  assert.deepEqual(warned, ['[config] stored "x", "past", "privacyMode" dropped: nested deeper than 32 levels, which no setting is']);
  // Loading never writes; a change is then stored, the loaded settings with it.
  assert.equal(st.map.get('tavorine_config_v1'), text);
  assert.equal(withStorage(st, () => saveConfig({ ...cfg, petScale: 1.5 })), true);
  const again = withStorage(st, () => loadConfig());
  assert.equal(again.skin, 'zen_capybara');
  assert.equal(again.petScale, 1.5);
  assert.deepEqual(again.later, { kept: [1, { a: 2 }] });
});

test('computeAmbientVolume', () => {
  const cases = [
    [{ keySoundEnabled: true, mouseSoundEnabled: true, keySoundVolume: 0.3, mouseSoundVolume: 0.6 }, 0.6],
    [{ keySoundEnabled: true, mouseSoundEnabled: false, keySoundVolume: 0.3, mouseSoundVolume: 0.6 }, 0.3],
    [{ keySoundEnabled: false, mouseSoundEnabled: true, keySoundVolume: 0.3, mouseSoundVolume: 0.6 }, 0.6],
    [{ keySoundEnabled: false, mouseSoundEnabled: false, keySoundVolume: 0.3, mouseSoundVolume: 0.6 }, 0],
    [{ keySoundEnabled: 'x', mouseSoundEnabled: false, keySoundVolume: 0.3 }, 0.3],
    [{ keySoundEnabled: 'x', mouseSoundEnabled: false, soundEnabled: false, keySoundVolume: 0.3 }, 0],
    [{ keySoundEnabled: true, mouseSoundEnabled: false, keySoundVolume: '0.3' }, 0.7],
    [{ keySoundEnabled: true, mouseSoundEnabled: true, keySoundVolume: 4, mouseSoundVolume: NaN }, 1],
    [{ keySoundEnabled: true, mouseSoundEnabled: false, keySoundVolume: -2 }, 0],
    [{}, 0.7],
  ];
  for (const [cfg, out] of cases) assert.equal(computeAmbientVolume(cfg), out, JSON.stringify(cfg));
});

test('codeToLabel', () => {
  const cases = [
    ['Space', 'space'], ['Backspace', '⌫'], ['Enter', '⏎'], ['NumpadEnter', '⏎'], ['Escape', 'Esc'],
    ['ShiftRight', '⇧'], ['ControlLeft', '⌃'], ['AltRight', '⌥'], ['MetaLeft', '⌘'], ['Backquote', '`'],
    ['Backslash', '\\'], ['Quote', "'"], ['NumLock', 'Num'], ['NumpadMultiply', '*'], ['NumpadDecimal', '.'],
    ['KeyA', 'A'], ['KeyZ', 'Z'], ['Digit0', '0'], ['Numpad7', '7'],
    ['F12', 'F12'], ['ArrowLeft', 'Arro'], ['PrintScreen', 'Prin'], ['KeyAB', 'KeyA'], ['', ''],
  ];
  for (const [code, label] of cases) assert.equal(codeToLabel(code), label, code);
});

test('formatClock', () => {
  const cases = [[1500, '25:00'], [0, '00:00'], [-5, '00:00'], [59.01, '01:00'], [61, '01:01'],
    [0.2, '00:01'], [7200, '120:00'], [6000, '100:00'], [599.5, '10:00'], [NaN, '00:00']];
  for (const [s, out] of cases) assert.equal(formatClock(s), out, String(s));
});
