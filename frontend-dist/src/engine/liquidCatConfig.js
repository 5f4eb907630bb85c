// The pet's data model: configuration defaults, species and skins, desk
// themes, keyboard tables, timing and tuning tables and the option lists the
// settings page offers. Constant data and pure functions only.

const freezeAll = (list) => Object.freeze(list.map((r) => Object.freeze(r)));

// ---------------------------------------------------------------------------
// Configuration

// The cream desk: the first skin's keyboard and the default custom desk.
const CREAM_DESK = Object.freeze({
  base: '#1e1d1b', keyPlain: '#fffdf9', keyMod: '#f1ece0', keyAccent: '#f39c2b',
});

export const DEFAULT_CONFIG = Object.freeze({
  skin: 'liquid_black',
  frogTongueMode: 'smart_hybrid',
  petScale: 1.0,
  leftHandedMouse: false,
  privacyMode: false,
  showKeyChips: true,
  showNumpad: false,
  keySoundEnabled: true,
  mouseSoundEnabled: true,
  soundEnabled: true,
  keySoundVolume: 0.7,
  mouseSoundVolume: 0.7,
  soundVolume: 0.7,
  sleepTimeoutSec: 120,
  pomoFocusMin: 25,
  pomoBreakMin: 5,
  pomoAutoCycle: true,
  waterIntervalMin: 45,
  headphoneStyle: 'classic',
  headphoneColor: '#6fa382',
  headphoneMode: 'focus',
  deskThemePreset: 'auto',
  deskBaseColor: CREAM_DESK.base,
  deskKeyColor: CREAM_DESK.keyPlain,
  deskAccentColor: CREAM_DESK.keyAccent,
  deskMouseColor: CREAM_DESK.keyPlain,
  lockClickThrough: false,
  gameSafeMode: true,
});

// ---------------------------------------------------------------------------
// Series and skins

// The species table: one row per series. `id`, `name` (the series button's
// label) and `defaultSkin` (chosen when the user picks the series), and what
// the engine needs to run the species:
// - `renderer`: its renderer `module` (a path relative to src/engine) and the
//   exported `className` (a subclass of the desk-pet scaffold);
// - `machine`: the state machine class by name ("PetStateMachine" or
//   "FrogStateMachine");
// - `sounds`: `pat`, the notes of a head pat ("spider" or "soft"), and
//   `restStart`, the voice that greets a rest ("yarn" or "duck");
// - `deskEndsRest`: a tap on its keyboard or mouse during a rest ends it;
// - `deskMouse`: it has the desk mouse (whose colour the settings offer);
// - `behaviours`: what the state machine does for it beyond the shared
//   behaviour: `moods` (anger from fast typing, the Enter nod, the sigh after
//   a burst), `tail` (tail strikes on keys, tail acts, the tail poke),
//   `mouseFocus` (whole attention on fast clicking), `bellyUp` (belly-up from a
//   long pet or a streak of pats, and the deep idle acts).
// The first row is the cat, which stands in for any species that cannot be
// drawn. Adding a species is one renderer module and one row here (with its
// skin records below).
const CAT_BEHAVIOURS = Object.freeze({ moods: true, tail: true, mouseFocus: true, bellyUp: true });
export const NO_EXTRA_BEHAVIOURS = Object.freeze({ moods: false, tail: false, mouseFocus: false, bellyUp: false });

export const SPECIES_TABLE = freezeAll([
  {
    id: 'cat', name: '猫咪', defaultSkin: 'liquid_black',
    renderer: Object.freeze({ module: './liquidCatRenderer.js', className: 'LiquidBlackCatRenderer' }),
    machine: 'PetStateMachine', sounds: Object.freeze({ pat: 'soft', restStart: 'yarn' }),
    deskEndsRest: false, deskMouse: true, behaviours: CAT_BEHAVIOURS,
  },
  {
    id: 'spider', name: '蜘蛛', defaultSkin: 'ink_spider',
    renderer: Object.freeze({ module: './spiderPetRenderer.js', className: 'SpiderPetRenderer' }),
    machine: 'PetStateMachine', sounds: Object.freeze({ pat: 'spider', restStart: 'yarn' }),
    deskEndsRest: true, deskMouse: false, behaviours: NO_EXTRA_BEHAVIOURS,
  },
  {
    id: 'frog', name: '青蛙', defaultSkin: 'moss_mochi',
    renderer: Object.freeze({ module: './frogRenderer.js', className: 'FrogDeskRenderer' }),
    machine: 'FrogStateMachine', sounds: Object.freeze({ pat: 'soft', restStart: 'yarn' }),
    deskEndsRest: false, deskMouse: true, behaviours: NO_EXTRA_BEHAVIOURS,
  },
  {
    id: 'capybara', name: '卡皮巴拉', defaultSkin: 'zen_capybara',
    renderer: Object.freeze({ module: './capybaraRenderer.js', className: 'CapybaraDeskRenderer' }),
    machine: 'PetStateMachine', sounds: Object.freeze({ pat: 'soft', restStart: 'duck' }),
    deskEndsRest: false, deskMouse: true, behaviours: NO_EXTRA_BEHAVIOURS,
  },
]);

// The series list of the settings and showcase pages: the same table.
export const ANIMAL_SERIES = SPECIES_TABLE;

// Each skin's own keyboard and mouse colours (used by the desk theme "auto").
const SKIN_DESK_THEMES = Object.freeze({
  liquid_black: Object.freeze({
    ...CREAM_DESK,
    mouseBody: CREAM_DESK.keyPlain, mouseRim: CREAM_DESK.base, mouseLine: CREAM_DESK.base, mouseWheel: CREAM_DESK.keyAccent,
  }),
  silver_fold: Object.freeze({
    base: '#5c5a55', keyPlain: '#ece8df', keyMod: '#cfc9be', keyAccent: '#d7c36a',
    mouseBody: '#ece8df', mouseRim: '#5c5a55', mouseLine: '#5c5a55', mouseWheel: '#d7c36a',
  }),
  british_blue: Object.freeze({
    base: '#3a3e46', keyPlain: '#edf0f5', keyMod: '#b8c0cc', keyAccent: '#dfbe55',
    mouseBody: '#edf0f5', mouseRim: '#3a3e46', mouseLine: '#3a3e46', mouseWheel: '#dfbe55',
  }),
  // The spider has no mouse of its own colours; resolveDeskTheme fills them.
  ink_spider: Object.freeze({ ...CREAM_DESK }),
  moss_mochi: Object.freeze({
    base: '#384535', keyPlain: '#fffdf8', keyMod: '#e8efe0', keyAccent: '#7bc950',
    mouseBody: '#fffdf8', mouseRim: '#384535', mouseLine: '#384535', mouseWheel: '#7bc950',
  }),
  zen_capybara: Object.freeze({
    base: '#46382f', keyPlain: '#fffcf5', keyMod: '#efe6d8', keyAccent: '#f2b640',
    mouseBody: '#fffcf5', mouseRim: '#46382f', mouseLine: '#46382f', mouseWheel: '#f2b640',
  }),
});

const CAT_HEAD_SCALE = Object.freeze([0.816, 0.867, 0.85]);
const CAT_BODY_SCALE = Object.freeze([0.86, 0.98, 1.0]);

export const CAT_SKINS = freezeAll([
  {
    id: 'liquid_black', species: 'cat', name: '液态黑猫',
    swatch: '#111111', swatchRing: '#ffffff',
    fur: '#111111', stripe: null, patch: null, paw: '#111111',
    line: '#6d6b65', halo: '#efe9dc',
    eyeStyle: 'hollow_ring', eyeColor: '#ffffff', pupilColor: '#111111', shutColor: '#ffffff',
    noseColor: '#ffffff', noseScale: Object.freeze([0.036, 0.034]),
    earStyle: 'sleek', earInner: '#111111',
    headScale: CAT_HEAD_SCALE, bodyScale: CAT_BODY_SCALE,
    pattern: 'solid', hasMuzzle: false, hasWhiskers: false,
    whiskerColor: null, whiskerOut: null,
    hitColor: '#ffd166', deskTheme: SKIN_DESK_THEMES.liquid_black,
  },
  {
    id: 'silver_fold', species: 'cat', name: '银斑折耳',
    swatch: '#a8a59f', swatchRing: '#585652',
    fur: '#aaa7a0', stripe: '#585652', patch: '#f7f5ef', paw: '#f7f5ef',
    line: '#52504c', halo: '#dcd7cc',
    eyeStyle: 'solid_iris', eyeColor: '#d7c36a', pupilColor: '#151412', shutColor: '#3f3d3a',
    noseColor: '#3b322e', noseScale: Object.freeze([0.056, 0.042]),
    earStyle: 'folded', earInner: '#8a857e',
    headScale: CAT_HEAD_SCALE, bodyScale: CAT_BODY_SCALE,
    pattern: 'silver_tabby_bi', hasMuzzle: true, hasWhiskers: true,
    whiskerColor: '#f7f5ef', whiskerOut: '#7d7a74',
    hitColor: '#e6ca63', deskTheme: SKIN_DESK_THEMES.silver_fold,
  },
  {
    id: 'british_blue', species: 'cat', name: '英短蓝猫',
    swatch: '#6d7178', swatchRing: '#363a40',
    fur: '#6d7178', stripe: '#565a61', patch: '#757a82', paw: '#6d7178',
    line: '#34383e', halo: '#e5e0d4',
    eyeStyle: 'solid_iris', eyeColor: '#dfbe55', pupilColor: '#141517', shutColor: '#25282e',
    noseColor: '#24272c', noseScale: Object.freeze([0.058, 0.043]),
    earStyle: 'british', earInner: '#9e959a',
    headScale: CAT_HEAD_SCALE, bodyScale: CAT_BODY_SCALE,
    pattern: 'british_plush', hasMuzzle: true, hasWhiskers: true,
    whiskerColor: '#b4b8bf', whiskerOut: '#5c6068',
    hitColor: '#f0cf5b', deskTheme: SKIN_DESK_THEMES.british_blue,
  },
  {
    id: 'ink_spider', species: 'spider', name: '极简黑蜘蛛',
    swatch: '#141312', swatchRing: '#ffffff',
    fur: '#111111', paw: '#111111', line: '#6d6b65', halo: '#efe9dc',
    hitColor: '#ffd166', deskTheme: SKIN_DESK_THEMES.ink_spider,
  },
  {
    id: 'moss_mochi', species: 'frog', name: '嫩绿圆蛙',
    swatch: '#a3d66d', swatchRing: '#def0be',
    fur: '#a3d66d', paw: '#a3d66d', line: '#6f9e49', halo: '#d5decd',
    hitColor: '#d5f268', deskTheme: SKIN_DESK_THEMES.moss_mochi,
  },
  {
    id: 'zen_capybara', species: 'capybara', name: '佛系卡皮巴拉',
    swatch: '#dbb389', swatchRing: '#8f6a54',
    fur: '#dbb389', paw: '#805b45', line: '#684936', halo: '#efe6d8',
    hitColor: '#f5c758', deskTheme: SKIN_DESK_THEMES.zen_capybara,
  },
]);

// ---------------------------------------------------------------------------
// Keyboard tables

// The user's left-hand keys: the pet faces the user, so these are struck by
// the pet's screen-right paw "R"; every other key by paw "L".
export const LEFT_HAND_KEYS = new Set([
  'Escape', 'F1', 'F2', 'F3', 'F4', 'F5',
  'Backquote', 'Digit1', 'Digit2', 'Digit3', 'Digit4', 'Digit5',
  'Tab', 'KeyQ', 'KeyW', 'KeyE', 'KeyR', 'KeyT',
  'CapsLock', 'KeyA', 'KeyS', 'KeyD', 'KeyF', 'KeyG',
  'ShiftLeft', 'KeyZ', 'KeyX', 'KeyC', 'KeyV', 'KeyB',
  'ControlLeft', 'AltLeft', 'MetaLeft',
]);

export const NUMPAD_GAP_U = 0.30;
export const NUMPAD_WIDTH_U = 4.0;
export const NUMPAD_TOTAL_U = 15 + NUMPAD_GAP_U + NUMPAD_WIDTH_U;

export const NUMPAD_KEYS_3D = freezeAll([
  { code: 'NumLock', label: 'Num', col: 0, row: 0, w: 1, h: 1, role: 'mod' },
  { code: 'NumpadDivide', label: '/', col: 1, row: 0, w: 1, h: 1, role: 'mod' },
  { code: 'NumpadMultiply', label: '*', col: 2, row: 0, w: 1, h: 1, role: 'mod' },
  { code: 'NumpadSubtract', label: '-', col: 3, row: 0, w: 1, h: 1, role: 'mod' },
  { code: 'Numpad7', label: '7', col: 0, row: 1, w: 1, h: 1, role: 'plain' },
  { code: 'Numpad8', label: '8', col: 1, row: 1, w: 1, h: 1, role: 'plain' },
  { code: 'Numpad9', label: '9', col: 2, row: 1, w: 1, h: 1, role: 'plain' },
  { code: 'NumpadAdd', label: '+', col: 3, row: 1, w: 1, h: 2, role: 'mod' },
  { code: 'Numpad4', label: '4', col: 0, row: 2, w: 1, h: 1, role: 'plain' },
  { code: 'Numpad5', label: '5', col: 1, row: 2, w: 1, h: 1, role: 'plain' },
  { code: 'Numpad6', label: '6', col: 2, row: 2, w: 1, h: 1, role: 'plain' },
  { code: 'Numpad1', label: '1', col: 0, row: 3, w: 1, h: 1, role: 'plain' },
  { code: 'Numpad2', label: '2', col: 1, row: 3, w: 1, h: 1, role: 'plain' },
  { code: 'Numpad3', label: '3', col: 2, row: 3, w: 1, h: 1, role: 'plain' },
  { code: 'NumpadEnter', label: '⏎', col: 3, row: 3, w: 1, h: 2, role: 'accent' },
  { code: 'Numpad0', label: '0', col: 0, row: 4, w: 2, h: 1, role: 'plain' },
  { code: 'NumpadDecimal', label: '.', col: 2, row: 4, w: 1, h: 1, role: 'plain' },
]);

// With the numpad hidden, a numpad key lights and is struck on this key of
// the main block instead.
export const NUMPAD_FALLBACK_MAP = Object.freeze({
  NumLock: 'Backspace',
  NumpadDivide: 'Slash',
  NumpadMultiply: 'Digit8',
  NumpadSubtract: 'Minus',
  NumpadAdd: 'Equal',
  NumpadEnter: 'Enter',
  NumpadDecimal: 'Period',
  // Numpad0 ... Numpad9 on Digit0 ... Digit9.
  ...Object.fromEntries(Array.from({ length: 10 }, (_, d) => [`Numpad${d}`, `Digit${d}`])),
});

// ---------------------------------------------------------------------------
// Timing and tuning

export const PAW_TIMING = Object.freeze({
  RISE_MS: 30,
  FALL_MS: 46,
  STRIKE_MS: 76,
  DWELL_MS: 110,
  HOVER_MS: 900,
  LOOKING_MS: 1000,
  TYPING_MS: 3000,
  MOUSE_ON_MS: 1600,
  MOUSING_MS: 2200,
  HOLD_MAX_MS: 1400,
  HOLD_SWEEP_MS: 200,
  HAPPY_AFTERGLOW_MS: 900,
  BLINK_DURATION_MS: 130,
  BLINK_MIN_GAP_MS: 2600,
  BLINK_MAX_GAP_MS: 5600,
  WAKE_BLINK_MS: 320,
  WAKE_SHAKE_MS: 750,
  WAKE_BOUNCE_DELAY_MS: 150,
  WAKE_BOUNCE_MS: 420,
  IDLE_ACT_MIN_GAP_MS: 6000,
  IDLE_ACT_MAX_GAP_MS: 14000,
  HALF_RATE_IDLE_MS: 2500,
  MOUSE_DEADZONE_PX: 2,
  CHIP_FADE_IN_MS: 80,
  CHIP_MIN_TAP_MS: 160,
  CHIP_FADE_OUT_MS: 240,
});

export const CAT_INTERACTION_TUNING = Object.freeze({
  SPACE_WINDOW_MS: 1400,
  SPACE_TAIL_RATE: 3.6,
  SPACE_TAIL_COUNT: 2,
  SPACE_GAMING_KEY_WINDOW_MS: 340,
  SPACE_TAIL_COOLDOWN_MS: 190,
  ANGRY_SPACE_COOLDOWN_MS: 150,
  GENERAL_TAIL_RATE: 4.8,
  GENERAL_TAIL_COOLDOWN_MS: 240,
  ANGRY_GENERAL_COOLDOWN_MS: 190,
  ANGER_RATE_THRESHOLD: 6.8,
  ANGER_SPACE_BURST_COUNT: 3,
  ANGER_ENTER_LEVEL: 0.72,
  ANGER_EXIT_LEVEL: 0.25,
  ANGER_HOLD_MS: 2600,
  ANGER_PARTICLE_COOLDOWN_MS: 900,
  MOUSE_FOCUS_CLICK_RATE: 3.2,
  ENTER_NOD_MS: 260,
  TAIL_POKE_LOOK_MS: 950,
  POST_BURST_PEAK_RATE: 5.5,
  POST_BURST_IDLE_MS: 480,
  POST_BURST_SIGH_MS: 1050,
});

// ---------------------------------------------------------------------------
// Option lists

export const SCALE_PRESETS = freezeAll([
  { id: 'sm', label: '小', scale: 0.75 },
  { id: 'md', label: '中', scale: 1.0 },
  { id: 'lg', label: '大', scale: 1.25 },
  { id: 'xl', label: '特大', scale: 1.5 },
]);

export const POMO_PRESETS = freezeAll([
  { id: '25-5', label: '25 / 5', focusMin: 25, breakMin: 5 },
  { id: '45-10', label: '45 / 10', focusMin: 45, breakMin: 10 },
]);

export const WATER_INTERVAL_OPTIONS = freezeAll([
  { value: 0, label: '关闭' },
  { value: 30, label: '30 分钟' },
  { value: 45, label: '45 分钟' },
  { value: 60, label: '60 分钟' },
  { value: 90, label: '90 分钟' },
]);

export const HEADPHONE_STYLES = freezeAll([
  { id: 'classic', label: '经典头戴' },
  { id: 'retro', label: '复古细梁' },
  { id: 'glasses', label: '极简圆框眼镜' },
]);

export const HEADPHONE_COLORS = freezeAll([
  { id: 'sage', label: '鼠尾草绿', hex: '#6fa382' },
  { id: 'noir', label: '极夜黑', hex: '#232220' },
  { id: 'cream', label: '奶油白', hex: '#f3ede0' },
  { id: 'amber', label: '焦糖橘', hex: '#eb8c34' },
  { id: 'mist', label: '雾霾蓝', hex: '#6d8fb3' },
  { id: 'sakura', label: '樱花粉', hex: '#e89bb0' },
]);

export const HEADPHONE_MODES = freezeAll([
  { id: 'focus', label: '仅专注戴' },
  { id: 'always', label: '常驻佩戴' },
  { id: 'off', label: '关闭' },
]);

export const DESK_THEME_PRESETS = freezeAll([
  { id: 'auto', label: '跟随皮肤' },
  {
    id: 'cream_retro', label: '奶油复古',
    base: CREAM_DESK.base, keyPlain: CREAM_DESK.keyPlain, keyAccent: CREAM_DESK.keyAccent, mouseBody: CREAM_DESK.keyPlain,
  },
  { id: 'noir_stealth', label: '极夜暗黑', base: '#141518', keyPlain: '#2b2d33', keyAccent: '#ff7a45', mouseBody: '#25272c' },
  { id: 'matcha_latte', label: '抹茶拿铁', base: '#384a3c', keyPlain: '#f5f7ef', keyAccent: '#7bc950', mouseBody: '#f5f7ef' },
  { id: 'sakura_milk', label: '樱花奶白', base: '#6b4e5a', keyPlain: '#fff7f9', keyAccent: '#f288a8', mouseBody: '#fff7f9' },
  { id: 'mist_nordic', label: '雾霾蓝灰', base: '#333e4d', keyPlain: '#edf2f8', keyAccent: '#5da9e9', mouseBody: '#edf2f8' },
]);

// ---------------------------------------------------------------------------
// Lookups

export function getSkinById(id) {
  return CAT_SKINS.find((s) => s.id === id) || CAT_SKINS[0];
}

export function getSeriesForSkin(id) {
  return getSkinById(id).species || 'cat';
}

export function getSkinsForSeries(seriesId) {
  return CAT_SKINS.filter((s) => (s.species || 'cat') === seriesId);
}

// The species table's row of a series; the first row (the cat) for a series
// that has none.
export function getSpeciesEntry(seriesId) {
  return SPECIES_TABLE.find((r) => r.id === seriesId) || SPECIES_TABLE[0];
}

// The species row of a skin (an unknown skin is the first skin, a cat).
export function getSpeciesForSkin(skinId) {
  return getSpeciesEntry(getSeriesForSkin(skinId));
}

// ---------------------------------------------------------------------------
// Colours

// The colour rule of the whole program: a string "#rrggbb" (either case), as
// is. Callers that accept padding trim first.
const HEX_RE = /^#[0-9a-fA-F]{6}$/;
export function isHexColor(value) {
  return typeof value === 'string' && HEX_RE.test(value);
}

// The channels 0..255 of a colour, after trimming; null when it is none.
function parseHexRGB(value) {
  if (typeof value !== 'string') return null;
  const s = value.trim();
  if (!isHexColor(s)) return null;
  return [
    parseInt(s.slice(1, 3), 16),
    parseInt(s.slice(3, 5), 16),
    parseInt(s.slice(5, 7), 16),
  ];
}

// Luminance 0.299 r + 0.587 g + 0.114 b, 0..1 (0.5 when unreadable).
export function hexLuminance(value) {
  const rgb = parseHexRGB(value);
  if (!rgb) return 0.5;
  return (0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]) / 255;
}

function rgbToHex(r, g, b) {
  const ch = (v) => {
    const n = Math.min(255, Math.max(0, Math.round(v)));
    return n.toString(16).padStart(2, '0');
  };
  return `#${ch(r)}${ch(g)}${ch(b)}`;
}

function mixHex(a, b, t) {
  const ca = parseHexRGB(a);
  const cb = parseHexRGB(b);
  if (!ca || !cb) return a;
  return rgbToHex(
    ca[0] + (cb[0] - ca[0]) * t,
    ca[1] + (cb[1] - ca[1]) * t,
    ca[2] + (cb[2] - ca[2]) * t,
  );
}

// The keyboard and mouse colours for a skin record under the configured desk
// theme ("auto", a preset id, or "custom" with the four desk colour keys).
export function resolveDeskTheme(skin, config) {
  const cfg = config || {};
  const first = CAT_SKINS[0].deskTheme;
  const fallback = (skin && skin.deskTheme) || first;
  const presetId = cfg.deskThemePreset || DEFAULT_CONFIG.deskThemePreset;

  if (presetId === 'auto') {
    return {
      base: fallback.base || first.base,
      keyPlain: fallback.keyPlain || first.keyPlain,
      keyMod: fallback.keyMod || first.keyMod,
      keyAccent: fallback.keyAccent || first.keyAccent,
      mouseBody: fallback.mouseBody || fallback.keyPlain || first.mouseBody,
      mouseRim: fallback.mouseRim || fallback.base || first.mouseRim,
      mouseLine: fallback.mouseLine || fallback.base || first.mouseLine,
      mouseWheel: fallback.mouseWheel || fallback.keyAccent || first.mouseWheel,
    };
  }

  let base;
  let keyPlain;
  let keyAccent;
  let mouseBody;
  const preset = DESK_THEME_PRESETS.find((p) => p.id === presetId && p.id !== 'auto');
  if (preset) {
    ({ base, keyPlain, keyAccent, mouseBody } = preset);
  } else {
    const pick = (value, fb) => {
      const t = typeof value === 'string' ? value.trim() : value;
      return isHexColor(t) ? t : fb;
    };
    base = pick(cfg.deskBaseColor, fallback.base);
    keyPlain = pick(cfg.deskKeyColor, fallback.keyPlain);
    keyAccent = pick(cfg.deskAccentColor, fallback.keyAccent);
    mouseBody = pick(cfg.deskMouseColor, fallback.mouseBody || keyPlain);
  }

  const keyMod = hexLuminance(keyPlain) > 0.45
    ? mixHex(keyPlain, base, 0.14)
    : mixHex(keyPlain, '#ffffff', 0.15);

  let contrast;
  if (Math.abs(hexLuminance(mouseBody) - hexLuminance(base)) >= 0.22) contrast = base;
  else contrast = hexLuminance(mouseBody) > 0.5 ? '#242321' : '#d2d8e2';

  return {
    base,
    keyPlain,
    keyMod,
    keyAccent,
    mouseBody,
    mouseRim: contrast,
    mouseLine: contrast,
    mouseWheel: keyAccent,
  };
}

// Gain multiplier for Web Audio from the sound switch and a 0..1 volume.
export function resolveAudioGainScale(soundEnabled, soundVolume = 0.7, minFloor = 0) {
  if (!soundEnabled) return 0;
  const n = soundVolume === null || soundVolume === '' ? NaN : Number(soundVolume);
  const v = Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0.7;
  const scaled = v <= 0 ? 0 : Math.pow(v, 1.45) * 1.75;
  return Math.max(minFloor, scaled);
}
