// The configuration schema: one row per `PetConfig` key saying its type and
// range, how a stored value is repaired at load, what a patch may set and what
// an accepted value affects. Defaults are those of `DEFAULT_CONFIG`; every page
// and machine that needs a default, a range or a repair reads it here.
//
// Rows are in the order a patch applies them. Fields of a row:
// - `key`, `type` ("string", "number", "integer", "boolean"), `default`;
// - `range` [min, max] for numbers;
// - `load(value, ctx)`: the repaired value at load; `value` is the stored
//   value laid over the defaults, `ctx.stored` the raw stored object and
//   `ctx.config` the keys repaired so far;
// - `patch(value, ctx)`: the accepted value of a patch, or `REJECT`;
//   `ctx.config` is the live configuration, `ctx.patch` the whole patch;
// - `spreads` (optional): the keys an accepted value is written to instead of
//   its own (a fallback that sets both sound channels);
// - `derive(config)` (optional): the value recomputed after every patch;
// - `effect`: what an accepted value reaches, in order: "swap" (the machine
//   of the skin), "forget" (held input, when turned on), "renderer" (one
//   `applyConfig` per key), "machine" (one `updateConfig` per key), "desk"
//   (collected into one renderer call), "hitRects" (pushed at once);
// - `native` (optional): the command and argument name that tell the native
//   side, sent when the value changed (order: `NATIVE_FLAGS`).
import {
  DEFAULT_CONFIG, CAT_SKINS, HEADPHONE_STYLES, HEADPHONE_MODES, DESK_THEME_PRESETS, isHexColor,
} from './liquidCatConfig.js';

// The colour rule is the data model's; the pages import it from here.
export { isHexColor };

export const REJECT = Symbol('reject');

const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
const isBool = (v) => typeof v === 'boolean';
const isFiniteNum = (v) => typeof v === 'number' && Number.isFinite(v);
export const isKnownSkin = (id) => typeof id === 'string' && CAT_SKINS.some((s) => s.id === id);
export const FROG_TONGUE_MODES = Object.freeze(['smart_hybrid', 'tongue_only']);
export const DESK_COLOR_KEYS = Object.freeze(['deskBaseColor', 'deskKeyColor', 'deskAccentColor', 'deskMouseColor']);

export function isDeskPresetValue(v) {
  if (v === 'auto' || v === 'custom') return true;
  return typeof v === 'string' && DESK_THEME_PRESETS.some((p) => p.id === v);
}

const DECIMAL_TEXT = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

// A stored value converted to a number: numbers stay, decimal texts give their
// number, blank texts 0, true 1, false and null 0; anything else is NaN.
export function toNumber(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string') {
    const t = v.trim();
    if (t === '') return 0;
    return DECIMAL_TEXT.test(t) ? Number(t) : NaN;
  }
  if (v === true) return 1;
  if (v === false || v === null) return 0;
  return NaN;
}

// The derived ambient volume: a channel is on when its flag is true (a
// non-boolean flag counts as on unless `soundEnabled` is false); a volume that
// is not a finite number counts as the default.
export function computeAmbientVolume(cfg) {
  const c = cfg || {};
  const on = (flag) => flag === true || (!isBool(flag) && c.soundEnabled !== false);
  return ambientOf(c, on(c.keySoundEnabled), on(c.mouseSoundEnabled));
}

export function ambientOf(c, keyOn, mouseOn) {
  const vol = (v) => (isFiniteNum(v) ? clamp(v, 0, 1) : DEFAULT_CONFIG.soundVolume);
  if (keyOn && mouseOn) return Math.max(vol(c.keySoundVolume), vol(c.mouseSoundVolume));
  if (keyOn) return vol(c.keySoundVolume);
  if (mouseOn) return vol(c.mouseSoundVolume);
  return 0;
}

// --- load rules -----------------------------------------------------------

const truthy = (v) => !!v;
const notFalse = (v) => v !== false;
const oneOf = (ids) => (key) => (v) => (ids().includes(v) ? v : DEFAULT_CONFIG[key]);
const hexOr = (key) => (v) => (isHexColor(v) ? v : DEFAULT_CONFIG[key]);

// Converted to a number; 0 or not a number → the default; clamped (rounded
// for integers).
const numberZeroDefault = (key, lo, hi, round) => (v) => {
  let n = toNumber(v);
  if (!Number.isFinite(n) || n === 0) n = DEFAULT_CONFIG[key];
  return clamp(round ? Math.round(n) : n, lo, hi);
};

const channelFlag = (key) => (_v, { stored }) => {
  if (isBool(stored[key])) return stored[key];
  if (isBool(stored.soundEnabled)) return stored.soundEnabled;
  return DEFAULT_CONFIG[key];
};

const legacyVolume = (stored) => {
  const n = toNumber(stored.soundVolume);
  return Number.isFinite(n) ? clamp(n, 0, 1) : DEFAULT_CONFIG.soundVolume;
};

const channelVolume = (key) => (_v, { stored }) => {
  const n = toNumber(stored[key]);
  return Number.isFinite(n) ? clamp(n, 0, 1) : legacyVolume(stored);
};

// --- patch rules ----------------------------------------------------------

const bool = (v) => (isBool(v) ? v : REJECT);
const never = () => REJECT;
const finiteRounded = (lo, hi) => (v) => (isFiniteNum(v) ? clamp(Math.round(v), lo, hi) : REJECT);
const volume = (v) => (isFiniteNum(v) ? clamp(Math.round(v * 100) / 100, 0, 1) : REJECT);
const listed = (ids) => (v) => (ids().includes(v) ? v : REJECT);
const hex = (v) => (isHexColor(v) ? v : REJECT);

const styleIds = () => HEADPHONE_STYLES.map((s) => s.id);
const modeIds = () => HEADPHONE_MODES.map((m) => m.id);

const row = (key, type, fields) => Object.freeze({
  key, type, default: DEFAULT_CONFIG[key], effect: Object.freeze([]), ...fields,
});

export const CONFIG_SCHEMA = Object.freeze([
  row('skin', 'string', {
    load: (v) => (isKnownSkin(v) ? v : DEFAULT_CONFIG.skin),
    patch: (v, { config }) => (isKnownSkin(v) && v !== config.skin ? v : REJECT),
    effect: Object.freeze(['swap', 'renderer', 'hitRects']),
  }),
  row('petScale', 'number', {
    range: Object.freeze([0.5, 2.0]),
    load: numberZeroDefault('petScale', 0.5, 2.0, false),
    // Steps of 0.05; a value within 0.001 of the current one is no change.
    patch: (v, { config }) => {
      if (!isFiniteNum(v)) return REJECT;
      const s = clamp(Math.round(v * 20) / 20, 0.5, 2.0);
      return Math.abs(s - config.petScale) > 0.001 ? s : REJECT;
    },
    native: Object.freeze(['set_pet_scale', 'scale']),
  }),
  row('leftHandedMouse', 'boolean', { load: truthy, patch: bool, effect: Object.freeze(['renderer', 'machine']) }),
  row('showKeyChips', 'boolean', { load: notFalse, patch: bool, effect: Object.freeze(['renderer']) }),
  row('showNumpad', 'boolean', { load: truthy, patch: bool, effect: Object.freeze(['renderer']) }),
  // Repaired to the truthiness the page acts on, so the native side is told
  // the same privacy the page shows.
  row('privacyMode', 'boolean', {
    load: truthy, patch: bool, effect: Object.freeze(['forget', 'renderer', 'machine']),
    native: Object.freeze(['set_privacy_mode', 'enabled']),
  }),
  row('keySoundEnabled', 'boolean', { load: channelFlag('keySoundEnabled'), patch: bool }),
  row('mouseSoundEnabled', 'boolean', { load: channelFlag('mouseSoundEnabled'), patch: bool }),
  row('soundEnabled', 'boolean', {
    load: (_v, { config }) => config.keySoundEnabled || config.mouseSoundEnabled,
    // Sets both channels, only when the patch holds neither channel flag.
    patch: (v, { patch }) => (isBool(v) && !isBool(patch.keySoundEnabled) && !isBool(patch.mouseSoundEnabled)
      ? v : REJECT),
    spreads: Object.freeze(['keySoundEnabled', 'mouseSoundEnabled']),
    derive: (c) => !!(c.keySoundEnabled || c.mouseSoundEnabled),
  }),
  row('keySoundVolume', 'number', { range: Object.freeze([0, 1]), load: channelVolume('keySoundVolume'), patch: volume }),
  row('mouseSoundVolume', 'number', { range: Object.freeze([0, 1]), load: channelVolume('mouseSoundVolume'), patch: volume }),
  row('soundVolume', 'number', {
    range: Object.freeze([0, 1]),
    load: (_v, { config }) => computeAmbientVolume(config),
    patch: (v, { patch }) => (isFiniteNum(patch.keySoundVolume) || isFiniteNum(patch.mouseSoundVolume) ? REJECT : volume(v)),
    spreads: Object.freeze(['keySoundVolume', 'mouseSoundVolume']),
    derive: (c) => computeAmbientVolume(c),
  }),
  row('sleepTimeoutSec', 'number', {
    range: Object.freeze([15, 7200]), load: numberZeroDefault('sleepTimeoutSec', 15, 7200, false), patch: never,
  }),
  // An unknown mode acts as the default in the machine; repaired to it here.
  row('frogTongueMode', 'string', { load: oneOf(() => FROG_TONGUE_MODES)('frogTongueMode'), patch: never }),
  row('pomoFocusMin', 'integer', {
    range: Object.freeze([1, 120]), load: numberZeroDefault('pomoFocusMin', 1, 120, true),
    patch: finiteRounded(1, 120), effect: Object.freeze(['machine']),
  }),
  row('pomoBreakMin', 'integer', {
    range: Object.freeze([1, 60]), load: numberZeroDefault('pomoBreakMin', 1, 60, true),
    patch: finiteRounded(1, 60), effect: Object.freeze(['machine']),
  }),
  row('pomoAutoCycle', 'boolean', { load: notFalse, patch: bool, effect: Object.freeze(['machine']) }),
  // 0 is off and stays 0; missing or not a number → the default.
  row('waterIntervalMin', 'integer', {
    range: Object.freeze([0, 240]),
    load: (v) => {
      let n = v === null || v === undefined ? DEFAULT_CONFIG.waterIntervalMin : toNumber(v);
      if (!Number.isFinite(n)) n = DEFAULT_CONFIG.waterIntervalMin;
      return clamp(Math.round(n), 0, 240);
    },
    patch: finiteRounded(0, 240), effect: Object.freeze(['machine']),
  }),
  row('headphoneStyle', 'string', { load: oneOf(styleIds)('headphoneStyle'), patch: listed(styleIds), effect: Object.freeze(['renderer']) }),
  row('headphoneColor', 'string', { load: hexOr('headphoneColor'), patch: hex, effect: Object.freeze(['renderer']) }),
  row('headphoneMode', 'string', { load: oneOf(modeIds)('headphoneMode'), patch: listed(modeIds), effect: Object.freeze(['renderer']) }),
  // A named preset also writes its four colours; explicit colours of the same
  // patch come after it and win.
  row('deskThemePreset', 'string', {
    load: (v) => (isDeskPresetValue(v) ? v : DEFAULT_CONFIG.deskThemePreset),
    patch: (v) => (isDeskPresetValue(v) ? v : REJECT),
    effect: Object.freeze(['desk']),
  }),
  ...DESK_COLOR_KEYS.map((k) => row(k, 'string', { load: hexOr(k), patch: hex, effect: Object.freeze(['desk']) })),
  row('lockClickThrough', 'boolean', {
    load: truthy, patch: bool, native: Object.freeze(['set_lock_click_through', 'locked']),
  }),
  row('gameSafeMode', 'boolean', {
    load: notFalse, patch: bool, native: Object.freeze(['set_game_safe_mode', 'enabled']),
  }),
]);

export const CONFIG_ROWS = Object.freeze(Object.fromEntries(CONFIG_SCHEMA.map((r) => [r.key, r])));

// The native flags in the order they are sent, at start and after a patch.
export const NATIVE_FLAGS = Object.freeze(['petScale', 'lockClickThrough', 'privacyMode', 'gameSafeMode']
  .map((key) => Object.freeze({ key, command: CONFIG_ROWS[key].native[0], arg: CONFIG_ROWS[key].native[1] })));

// The four colours a named desk preset writes.
export function deskPresetColours(id) {
  const p = id === 'auto' || id === 'custom' ? null : DESK_THEME_PRESETS.find((x) => x.id === id);
  if (!p) return null;
  return { deskBaseColor: p.base, deskKeyColor: p.keyPlain, deskAccentColor: p.keyAccent, deskMouseColor: p.mouseBody };
}

// Load repair, in the table's order (the sound keys need theirs: channel
// flags, `soundEnabled`, channel volumes, `soundVolume`). `overrides` maps a
// key to a load rule of a page of its own.
const isPlainObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

// No settings value nests: each holds a text, a number or a boolean. A key the
// table does not know is kept as stored (a later version may own it), unless
// its value nests deeper than any setting or record of settings could: such a
// value cannot be written back (the text of it is too deep to make) nor sent
// to the settings window (a bridge message nests at most 64 levels).
export const MAX_STORED_VALUE_DEPTH = 32;

// The keys of a stored object whose values nest deeper than
// MAX_STORED_VALUE_DEPTH. The walk keeps its own stack and stops at the first
// level past the bound, so a value of any depth is safe to ask about.
export function tooDeepKeys(raw) {
  if (!isPlainObject(raw)) return [];
  const tooDeep = (value) => {
    const stack = [[value, 0]];
    while (stack.length) {
      const [v, depth] = stack.pop();
      if (!v || typeof v !== 'object') continue;
      if (depth >= MAX_STORED_VALUE_DEPTH) return true;
      for (const k in v) if (Object.prototype.hasOwnProperty.call(v, k)) stack.push([v[k], depth + 1]);
    }
    return false;
  };
  return Object.keys(raw).filter((k) => tooDeep(raw[k]));
}

export function repairStoredConfig(raw, overrides = {}) {
  const stored = isPlainObject(raw) ? { ...raw } : {};
  for (const k of tooDeepKeys(stored)) delete stored[k];
  const c = { ...DEFAULT_CONFIG, ...stored };
  const ctx = { stored, config: c };
  for (const r of CONFIG_SCHEMA) c[r.key] = (overrides[r.key] || r.load)(c[r.key], ctx);
  return c;
}

// The value one key loads as, alone (a control's entry, a machine's reading).
export function repairValue(key, value) {
  return CONFIG_ROWS[key].load(value, { stored: { [key]: value }, config: { ...DEFAULT_CONFIG, [key]: value } });
}

// A machine's reading of a number key: a finite number within the range, else
// the default; with `zeroIsDefault`, 0 also reads as the default.
export function machineNumber(key, value, zeroIsDefault = false) {
  const r = CONFIG_ROWS[key];
  const n = value === null || value === '' ? NaN : Number(value);
  if (!Number.isFinite(n) || (zeroIsDefault && n === 0)) return r.default;
  return clamp(n, r.range[0], r.range[1]);
}

// Applies a patch to `config` in place, by the table. `onStep({key, value,
// effect})` runs for each accepted key with effects right after it is set
// (before the next key), so a new machine or renderer sees the configuration
// as it stood at that step. Returns the `steps`, the collected `desk` patch and
// the `native` commands of the flags that changed, in their order.
export function applyPatchToConfig(config, input, onStep = null) {
  const patch = isPlainObject(input) ? input : {};
  const has = (k) => Object.prototype.hasOwnProperty.call(patch, k);
  const steps = [];
  const desk = {};
  const before = Object.fromEntries(NATIVE_FLAGS.map((f) => [f.key, config[f.key]]));
  const ctx = { config, patch };
  for (const r of CONFIG_SCHEMA) {
    const v = has(r.key) ? r.patch(patch[r.key], ctx) : REJECT;
    if (v !== REJECT) {
      if (r.spreads) for (const k of r.spreads) config[k] = v;
      else config[r.key] = v;
      if (r.effect.includes('desk')) desk[r.key] = v;
      if (r.key === 'deskThemePreset') {
        const colours = deskPresetColours(v);
        if (colours) {
          Object.assign(config, colours);
          Object.assign(desk, colours);
        }
      }
      if (r.effect.length) {
        const step = { key: r.key, value: v, effect: r.effect };
        steps.push(step);
        if (onStep) onStep(step);
      }
    }
    if (r.derive) config[r.key] = r.derive(config);
  }
  const native = NATIVE_FLAGS.filter((f) => config[f.key] !== before[f.key])
    .map((f) => [f.command, { [f.arg]: config[f.key] }]);
  return { steps, desk, native };
}
