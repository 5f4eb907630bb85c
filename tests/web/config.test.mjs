import test from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_CONFIG, ANIMAL_SERIES, CAT_SKINS, DESK_THEME_PRESETS, HEADPHONE_COLORS, HEADPHONE_STYLES,
  HEADPHONE_MODES, LEFT_HAND_KEYS, NUMPAD_KEYS_3D, NUMPAD_FALLBACK_MAP, NUMPAD_TOTAL_U, PAW_TIMING,
  getSkinById, getSeriesForSkin, getSkinsForSeries, resolveDeskTheme, resolveAudioGainScale,
} from '../../frontend-dist/src/engine/liquidCatConfig.js';
import { FROG_SKINS } from '../../frontend-dist/src/engine/frogConfig.js';
import { CAPYBARA_SKINS } from '../../frontend-dist/src/engine/capybaraConfig.js';

const HEX = /^#[0-9a-f]{6}$/;

test('DEFAULT_CONFIG holds the 28 keys in order and refers to existing options', () => {
  assert.deepEqual(Object.keys(DEFAULT_CONFIG), [
    'skin', 'frogTongueMode', 'petScale', 'leftHandedMouse', 'privacyMode', 'showKeyChips', 'showNumpad',
    'keySoundEnabled', 'mouseSoundEnabled', 'soundEnabled', 'keySoundVolume', 'mouseSoundVolume',
    'soundVolume', 'sleepTimeoutSec', 'pomoFocusMin', 'pomoBreakMin', 'pomoAutoCycle', 'waterIntervalMin',
    'headphoneStyle', 'headphoneColor', 'headphoneMode', 'deskThemePreset', 'deskBaseColor', 'deskKeyColor',
    'deskAccentColor', 'deskMouseColor', 'lockClickThrough', 'gameSafeMode',
  ]);
  assert.ok(CAT_SKINS.some((s) => s.id === DEFAULT_CONFIG.skin));
  assert.ok(HEADPHONE_STYLES.some((s) => s.id === DEFAULT_CONFIG.headphoneStyle));
  assert.ok(HEADPHONE_MODES.some((s) => s.id === DEFAULT_CONFIG.headphoneMode));
  assert.ok(DESK_THEME_PRESETS.some((s) => s.id === DEFAULT_CONFIG.deskThemePreset));
  assert.throws(() => { DEFAULT_CONFIG.skin = 'x'; }, TypeError, 'defaults are read-only');
});

test('skins and series lookups', () => {
  assert.equal(getSkinById('no_such_skin').id, 'liquid_black');
  assert.equal(getSkinById(undefined).id, 'liquid_black');
  assert.equal(getSeriesForSkin('no_such_skin'), 'cat');
  assert.equal(getSeriesForSkin('moss_mochi'), 'frog');
  assert.deepEqual(getSkinsForSeries('cat').map((s) => s.id), ['liquid_black', 'silver_fold', 'british_blue']);
  assert.deepEqual(getSkinsForSeries('dog'), []);
  // every series' default skin belongs to that series, and ids are unique
  for (const series of ANIMAL_SERIES) assert.equal(getSeriesForSkin(series.defaultSkin), series.id);
  assert.equal(new Set(CAT_SKINS.map((s) => s.id)).size, CAT_SKINS.length);
  // every colour of every skin record is a proper colour
  for (const skin of [...CAT_SKINS, ...FROG_SKINS, ...CAPYBARA_SKINS]) {
    for (const [k, v] of Object.entries(skin)) {
      if (typeof v === 'string' && v.startsWith('#')) assert.match(v, HEX, `${skin.id}.${k}`);
    }
  }
  for (const c of HEADPHONE_COLORS) assert.match(c.hex, HEX);
});

test('species tables carry the same desk theme as the skin list', () => {
  assert.deepEqual(FROG_SKINS[0].deskTheme, getSkinById('moss_mochi').deskTheme);
  assert.deepEqual(CAPYBARA_SKINS[0].deskTheme, getSkinById('zen_capybara').deskTheme);
  assert.equal(resolveDeskTheme(FROG_SKINS[0], {}).keyAccent, '#7bc950');
});

test('resolveDeskTheme', async (t) => {
  const spider = getSkinById('ink_spider');
  const cases = [
    {
      name: 'spider with "auto" fills the missing mouse colours',
      skin: spider, config: { deskThemePreset: 'auto' },
      expect: { base: '#1e1d1b', keyMod: '#f1ece0', mouseBody: '#fffdf9', mouseRim: '#1e1d1b', mouseLine: '#1e1d1b', mouseWheel: '#f39c2b' },
    },
    {
      name: 'empty preset counts as "auto"',
      skin: getSkinById('silver_fold'), config: {},
      expect: { base: '#5c5a55', keyMod: '#cfc9be', mouseWheel: '#d7c36a' },
    },
    {
      name: 'no skin falls back to the first skin theme',
      skin: null, config: null,
      expect: { base: '#1e1d1b', keyPlain: '#fffdf9' },
    },
    {
      name: 'dark keys mix 15% towards white; a dark mouse on a dark base gets the light rim',
      skin: spider, config: { deskThemePreset: 'noir_stealth' },
      expect: { base: '#141518', keyPlain: '#2b2d33', keyMod: '#4b4d52', keyAccent: '#ff7a45', mouseBody: '#25272c', mouseRim: '#d2d8e2', mouseLine: '#d2d8e2', mouseWheel: '#ff7a45' },
    },
    {
      name: 'light keys mix 14% towards the base; a contrasting mouse takes the base as rim',
      skin: spider, config: { deskThemePreset: 'cream_retro' },
      expect: { keyMod: '#e0deda', mouseRim: '#1e1d1b', mouseLine: '#1e1d1b', mouseWheel: '#f39c2b' },
    },
    {
      name: '"custom" with an invalid base keeps the skin base',
      skin: getSkinById('british_blue'),
      config: { deskThemePreset: 'custom', deskBaseColor: 'red', deskKeyColor: ' #AABBCC ', deskAccentColor: '#12345', deskMouseColor: '' },
      expect: { base: '#3a3e46', keyPlain: '#AABBCC', keyAccent: '#dfbe55', mouseBody: '#edf0f5' },
    },
    {
      name: 'custom light mouse on a light base gets the dark rim',
      skin: spider,
      config: { deskThemePreset: 'custom', deskBaseColor: '#eeeeee', deskKeyColor: '#ffffff', deskAccentColor: '#ff0000', deskMouseColor: '#ffffff' },
      expect: { mouseRim: '#242321', mouseLine: '#242321', mouseWheel: '#ff0000' },
    },
    {
      name: 'custom on the spider without a mouse colour takes the chosen key colour',
      skin: spider,
      config: { deskThemePreset: 'custom', deskBaseColor: '#000000', deskKeyColor: '#abcdef', deskMouseColor: 'nope' },
      expect: { mouseBody: '#abcdef' },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const theme = resolveDeskTheme(c.skin, c.config);
      assert.deepEqual(Object.keys(theme), ['base', 'keyPlain', 'keyMod', 'keyAccent', 'mouseBody', 'mouseRim', 'mouseLine', 'mouseWheel']);
      for (const [k, v] of Object.entries(c.expect)) assert.equal(theme[k], v, k);
    });
  }
});

test('resolveAudioGainScale', () => {
  const cases = [
    [[true, 0], 0],
    [[true, 0, 0.28], 0.28],
    [[false, 1, 0.28], 0],
    [[true, 1], 1.75],
    [[true, 7], 1.75],
    [[true, -3], 0],
    [[true, 0.5], Math.pow(0.5, 1.45) * 1.75],
    [[true, 'loud'], Math.pow(0.7, 1.45) * 1.75],
    [[true, null], Math.pow(0.7, 1.45) * 1.75],
    [[true], Math.pow(0.7, 1.45) * 1.75],
    [[true, 1, 2], 2],
  ];
  for (const [args, want] of cases) {
    assert.ok(Math.abs(resolveAudioGainScale(...args) - want) < 1e-9, `${JSON.stringify(args)} -> ${want}`);
  }
  assert.ok(Math.abs(resolveAudioGainScale(true, 0.7) - 1.04) < 0.01);
});

test('keyboard tables', () => {
  assert.equal(LEFT_HAND_KEYS.size, 33);
  assert.ok(LEFT_HAND_KEYS.has('KeyG') && !LEFT_HAND_KEYS.has('KeyH') && !LEFT_HAND_KEYS.has('Space'));
  assert.equal(NUMPAD_KEYS_3D.length, 17);
  assert.ok(Math.abs(NUMPAD_TOTAL_U - 19.3) < 1e-9);
  // every numpad key has a fallback on the main block, and only numpad keys do
  assert.deepEqual(Object.keys(NUMPAD_FALLBACK_MAP).sort(), NUMPAD_KEYS_3D.map((k) => k.code).sort());
  assert.equal(NUMPAD_FALLBACK_MAP.NumpadAdd, 'Equal');
  for (let d = 0; d <= 9; d += 1) assert.equal(NUMPAD_FALLBACK_MAP[`Numpad${d}`], `Digit${d}`);
  // numpad keys tile the 4 x 5 block without overlap
  const cells = new Set();
  for (const k of NUMPAD_KEYS_3D) {
    for (let c = k.col; c < k.col + k.w; c += 1) {
      for (let r = k.row; r < k.row + k.h; r += 1) {
        const cell = `${c},${r}`;
        assert.ok(!cells.has(cell), `overlap at ${cell}`);
        cells.add(cell);
      }
    }
  }
  assert.equal(cells.size, 20);
  assert.equal(PAW_TIMING.STRIKE_MS, PAW_TIMING.RISE_MS + PAW_TIMING.FALL_MS);
});
