// The showcase page: the pet engine in an ordinary browser. The same state
// machines, renderer facade and species renderers as the pet window, driven by
// the visitor's own keyboard and pointer, with a dock of controls and a demo
// that types and uses the mouse until the visitor takes over.
//
// The page makes no native calls and sends no events. It may be served from the
// program's own origin, where it shares browser storage with the pet window, so
// it never writes the pet's stored configuration: it reads it once as a starting
// point and keeps its own changes under a key of its own.
import {
  DEFAULT_CONFIG,
  ANIMAL_SERIES,
  CAT_SKINS,
  SCALE_PRESETS,
  POMO_PRESETS,
  WATER_INTERVAL_OPTIONS,
  HEADPHONE_STYLES,
  HEADPHONE_COLORS,
  HEADPHONE_MODES,
  DESK_THEME_PRESETS,
  getSkinById,
  getSeriesForSkin,
  getSkinsForSeries,
  getSpeciesEntry,
  resolveDeskTheme,
  resolveAudioGainScale,
} from './engine/liquidCatConfig.js';
import { transferPetRuntimeState, stateMachineClassForSkin } from './engine/frogStateMachine.js';
import { PetRenderer } from './engine/petRenderer.js';
import { createCustomSelectGroup } from './ui/customSelect.js';
import { fillChangelogList } from './changelogData.js';

// The pet window's stored configuration: read as a starting point, never written.
const PET_CONFIG_KEY = 'tavorine_config_v1';
const LEGACY_CONFIG_KEY = 'brimlora_black_cat_v4';
// The showcase's own choices.
export const SHOWCASE_CONFIG_KEY = 'tavorine_showcase_config_v1';

const DRAG_THRESHOLD_PX = 5;
const HOLD_INTERACT_MS = 135;
const TAP_KEY_MS = 105;
const TAP_MOUSE_MS = 95;

const DEMO_PHRASE = 'hello tavo ';
const DEMO_TIMING = Object.freeze({
  KEY_HOLD_MIN_MS: 80,
  KEY_HOLD_MAX_MS: 130,
  KEY_GAP_MIN_MS: 70,
  KEY_GAP_MAX_MS: 160,
  MOUSE_START_MS: 420,
  MOUSE_STEPS: 30,
  MOUSE_STEP_MS: 100,
  MOUSE_ACTIVE_MS: 260,
  CLICK_MS: 160,
  KEY_TAP_MS: 120,
  RESTART_MS: 900,
});

const STAGE_MAX_WIDE = 540;
const STAGE_MAX_NARROW = 460;
const WIDE_PAGE_PX = 1024;
const SCALE_MIN = 0.75;
const SCALE_MAX = 1.5;

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;
const HEADPHONE_STYLE_IDS = HEADPHONE_STYLES.map((s) => s.id);
const HEADPHONE_MODE_IDS = HEADPHONE_MODES.map((m) => m.id);
const DESK_COLOR_KEYS = ['deskBaseColor', 'deskKeyColor', 'deskAccentColor', 'deskMouseColor'];

// ---------------------------------------------------------------------------
// Small pure helpers

const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
const isBool = (v) => typeof v === 'boolean';
const isFiniteNum = (v) => typeof v === 'number' && Number.isFinite(v);
const isHexColor = (v) => typeof v === 'string' && HEX_COLOR.test(v);
const isPlainObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const uniform = (lo, hi) => lo + Math.random() * (hi - lo);
const now = () => performance.now();

const DECIMAL_TEXT = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

// A stored value as a number: numbers stay, decimal texts give their number,
// blank texts 0, true 1, false and null 0; anything else is NaN.
function toNumber(v) {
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

// Here a channel counts as on exactly when its flag is truthy.
export function computeAmbientVolume(cfg) {
  const c = cfg || {};
  const vol = (v) => (isFiniteNum(v) ? clamp(v, 0, 1) : 0.7);
  const keyOn = !!c.keySoundEnabled;
  const mouseOn = !!c.mouseSoundEnabled;
  if (keyOn && mouseOn) return Math.max(vol(c.keySoundVolume), vol(c.mouseSoundVolume));
  if (keyOn) return vol(c.keySoundVolume);
  if (mouseOn) return vol(c.mouseSoundVolume);
  return 0;
}

export function formatClock(sec) {
  const n = Number(sec);
  const s = Math.max(0, Math.ceil(Number.isFinite(n) ? n : 0));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

const CODE_LABELS = {
  Space: 'space', Backspace: '⌫', Enter: '⏎', Escape: 'Esc', Tab: '⇥', CapsLock: '⇪',
  ShiftLeft: '⇧', ShiftRight: '⇧', ControlLeft: '⌃', ControlRight: '⌃',
  AltLeft: '⌥', AltRight: '⌥', MetaLeft: '⌘', MetaRight: '⌘',
  Backquote: '`', Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']',
  Backslash: '\\', Semicolon: ';', Quote: "'", Comma: ',', Period: '.', Slash: '/',
  NumLock: 'Num', NumpadDivide: '/', NumpadMultiply: '*', NumpadSubtract: '-',
  NumpadAdd: '+', NumpadEnter: '⏎', NumpadDecimal: '.',
};

// The chip label of a key: the table's symbol, the letter or digit of the code,
// else the key's own single character in upper case, else the code's first
// four characters.
export function formatKeyLabel(code, key) {
  const c = String(code ?? '');
  if (Object.prototype.hasOwnProperty.call(CODE_LABELS, c)) return CODE_LABELS[c];
  const m = /^Key([A-Za-z])$/.exec(c) || /^Digit([0-9])$/.exec(c) || /^Numpad([0-9])$/.exec(c);
  if (m) return m[1];
  if (typeof key === 'string' && [...key].length === 1) return key.toUpperCase();
  return c.slice(0, 4);
}

// ---------------------------------------------------------------------------
// Configuration

function storage() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

const isKnownSkin = (id) => typeof id === 'string' && CAT_SKINS.some((s) => s.id === id);

function isDeskPresetValue(v) {
  if (v === 'auto' || v === 'custom') return true;
  return typeof v === 'string' && DESK_THEME_PRESETS.some((p) => p.id === v);
}

// Repairs a stored configuration laid over the defaults. The numeric keys are
// clamped rather than reset (a stored 0 becomes the range's lower end).
export function repairConfig(raw) {
  const stored = isPlainObject(raw) ? raw : {};
  const c = { ...DEFAULT_CONFIG, ...stored };
  const number = (v, dflt, lo, hi, round = false) => {
    const n = toNumber(v);
    if (!Number.isFinite(n)) return dflt;
    return clamp(round ? Math.round(n) : n, lo, hi);
  };

  if (!isKnownSkin(c.skin)) c.skin = DEFAULT_CONFIG.skin;
  c.petScale = number(c.petScale, 1.0, 0.5, 2.0);
  c.showKeyChips = c.showKeyChips !== false;
  c.showNumpad = !!c.showNumpad;

  const channelFlag = (key) => {
    if (isBool(stored[key])) return stored[key];
    if (isBool(stored.soundEnabled)) return stored.soundEnabled;
    return true;
  };
  c.keySoundEnabled = channelFlag('keySoundEnabled');
  c.mouseSoundEnabled = channelFlag('mouseSoundEnabled');
  c.soundEnabled = c.keySoundEnabled || c.mouseSoundEnabled;
  const legacy = number(stored.soundVolume, 0.7, 0, 1);
  c.keySoundVolume = number(stored.keySoundVolume, legacy, 0, 1);
  c.mouseSoundVolume = number(stored.mouseSoundVolume, legacy, 0, 1);
  c.soundVolume = computeAmbientVolume(c);

  c.sleepTimeoutSec = number(c.sleepTimeoutSec, 120, 15, 7200);
  c.pomoFocusMin = number(c.pomoFocusMin, 25, 1, 120, true);
  c.pomoBreakMin = number(c.pomoBreakMin, 5, 1, 60, true);
  c.pomoAutoCycle = c.pomoAutoCycle !== false;
  const water = toNumber(c.waterIntervalMin);
  c.waterIntervalMin = Number.isFinite(water) && water >= 0 ? Math.min(240, Math.round(water)) : 45;

  if (!HEADPHONE_STYLE_IDS.includes(c.headphoneStyle)) c.headphoneStyle = DEFAULT_CONFIG.headphoneStyle;
  if (!isHexColor(c.headphoneColor)) c.headphoneColor = DEFAULT_CONFIG.headphoneColor;
  if (!HEADPHONE_MODE_IDS.includes(c.headphoneMode)) c.headphoneMode = DEFAULT_CONFIG.headphoneMode;
  if (!isDeskPresetValue(c.deskThemePreset)) c.deskThemePreset = 'auto';
  for (const k of DESK_COLOR_KEYS) if (!isHexColor(c[k])) c[k] = DEFAULT_CONFIG[k];

  c.lockClickThrough = !!c.lockClickThrough;
  c.gameSafeMode = c.gameSafeMode !== false;
  return c;
}

// The showcase's own record first, else the pet window's (or its legacy key),
// read only.
export function loadConfig() {
  try {
    const st = storage();
    if (!st) return repairConfig(null);
    const text = st.getItem(SHOWCASE_CONFIG_KEY) || st.getItem(PET_CONFIG_KEY) || st.getItem(LEGACY_CONFIG_KEY);
    return repairConfig(text ? JSON.parse(text) : null);
  } catch {
    return repairConfig(null);
  }
}

function saveConfig() {
  try {
    const st = storage();
    if (st) st.setItem(SHOWCASE_CONFIG_KEY, JSON.stringify(config));
  } catch {
    // The configuration lives on in memory.
  }
}

// ---------------------------------------------------------------------------
// Synthesized sounds
//
// The pet window's voices, built here from one note description each (the pet
// page's module is the pet window's host and is not loaded on this page). The
// showcase plays a few of them a little louder; the peaks below are its own.

let audioCtx = null;

function getAudioCtx() {
  if (!audioCtx) {
    const Ctor = window.AudioContext || window.webkitAudioContext;
    if (!Ctor) return null;
    try {
      audioCtx = new Ctor();
    } catch {
      return null;
    }
  }
  if (audioCtx.state === 'suspended') {
    try {
      const p = audioCtx.resume();
      if (p && typeof p.catch === 'function') p.catch(() => {});
    } catch {
      // Audio starts once the browser allows it.
    }
  }
  return audioCtx;
}

const jitter = (n) => (Math.random() * 2 - 1) * n;

function expRamp(param, t, from, to, at) {
  param.setValueAtTime(from, t);
  param.exponentialRampToValueAtTime(to, t + at);
}

// One note: an oscillator (or several, through optional filters) sweeping
// f0 → f1, under the envelope 0.001 → peak at +attack → 0.0008 at +decay.
//   { delay, wave, f0, f1, sweep, peak, min, attack, decay, stop,
//     sub: [{wave, f0, f1, sweep, gain}], filters: [{type, q, f0, f1, sweep}],
//     hold: [level, at] (an extra envelope point before the decay) }
function playNote(ctx, t0, n, s) {
  const t = t0 + (n.delay || 0);
  const env = ctx.createGain();
  const peak = Math.max(n.min, n.peak * s);
  env.gain.setValueAtTime(n.start || 0.001, t);
  env.gain.exponentialRampToValueAtTime(peak, t + n.attack);
  if (n.hold) env.gain.exponentialRampToValueAtTime(Math.max(n.hold[0], n.hold[1] * n.peak * s), t + n.hold[2]);
  env.gain.exponentialRampToValueAtTime(0.0008, t + n.decay);
  env.connect(ctx.destination);

  const filters = (n.filters || []).map((f) => {
    const bq = ctx.createBiquadFilter();
    bq.type = f.type;
    if (f.q) bq.Q.setValueAtTime(f.q, t);
    expRamp(bq.frequency, t, f.f0, f.f1, f.sweep);
    bq.connect(env);
    return bq;
  });
  const oscs = [{ wave: n.wave, f0: n.f0, f1: n.f1, sweep: n.sweep, to: n.to }, ...(n.sub || [])];
  for (const o of oscs) {
    const osc = ctx.createOscillator();
    osc.type = o.wave;
    if (o.f1 === undefined) osc.frequency.setValueAtTime(o.f0, t);
    else expRamp(osc.frequency, t, o.f0, o.f1, o.sweep);
    let out = osc;
    if (o.gain !== undefined) {
      const g = ctx.createGain();
      g.gain.setValueAtTime(o.gain, t);
      osc.connect(g);
      out = g;
    }
    const targets = filters.length ? (o.to || [0]).map((i) => filters[i]) : [env];
    for (const target of targets) out.connect(target);
    osc.start(t);
    osc.stop(t + n.stop);
  }
}

function voice(flag, volume, floor, notes) {
  try {
    const s = resolveAudioGainScale(flag, volume, floor);
    if (!(s > 0)) return;
    const ctx = getAudioCtx();
    if (!ctx) return;
    const list = typeof notes === 'function' ? notes() : notes;
    for (const n of list) playNote(ctx, ctx.currentTime, n, s);
  } catch {
    // A voice never reports anything.
  }
}

const one = (wave, f0, f1, sweep, min, peak, attack, decay, stop) => ({
  wave, f0, f1, sweep, min, peak, attack, decay, stop,
});
// Notes of the multi-note voices: 12 ms attack, stop 15 ms after the decay.
const chord = (delay, wave, f0, f1, sweep, peak, dur) => ({
  delay, ...one(wave, f0, f1, sweep, 0.0015, peak, 0.012, dur, dur + 0.015),
});

const SOUND = {
  key: (offset) => [one('triangle', 215 + 18 * offset + jitter(12), 78, 0.042, 0.002, 0.065, 0.006, 0.048, 0.055)],
  tailTap: () => [one('triangle', 175 + jitter(9), 68, 0.046, 0.0015, 0.036, 0.008, 0.052, 0.058)],
  slam: (space) => [{
    ...one('triangle', (space ? 132 : 148) + jitter(6), 42, 0.088, 0.0025, space ? 0.11 : 0.09, 0.007, 0.105, 0.115),
    sub: [{ wave: 'sine', f0: space ? 86 : 96, f1: 34, sweep: 0.092 }],
    filters: [{ type: 'lowpass', f0: space ? 420 : 520, f1: 120, sweep: 0.095 }],
  }],
  tailPoke: [one('sine', 320, 540, 0.065, 0.0015, 0.036, 0.009, 0.085, 0.095)],
  lift: [one('sine', 270, 490, 0.07, 0.0015, 0.036, 0.01, 0.085, 0.095)],
  land: [one('sine', 240, 115, 0.065, 0.0015, 0.04, 0.008, 0.075, 0.085)],
  mouse: [one('sine', 660, 220, 0.025, 0.0015, 0.048, 0.004, 0.03, 0.035)],
  pluck: () => {
    const b = 620 + jitter(45);
    return [one('triangle', b, 0.72 * b, 0.09, 0.0015, 0.042, 0.008, 0.11, 0.12)];
  },
  chime: (phase) => (phase === 'focus' ? [523.25, 659.25, 783.99] : [659.25, 523.25])
    .map((f, i) => ({ delay: 0.13 * i, ...one('sine', f, undefined, 0, 0.002, 0.075, 0.018, 0.38, 0.4) })),
  yarn: {
    poke: [chord(0, 'sine', 360, 580, 0.08, 0.06, 0.12), chord(0.065, 'triangle', 540, 720, 0.06, 0.035, 0.095)],
    bat: [chord(0, 'triangle', 250, 155, 0.055, 0.042, 0.075)],
    entry: [chord(0, 'sine', 392, 523.25, 0.09, 0.055, 0.13), chord(0.09, 'sine', 523.25, 659.25, 0.085, 0.045, 0.14)],
  },
  // Head pats by the species' sound set.
  pat: {
    spider: [chord(0, 'triangle', 350, 520, 0.075, 0.044, 0.11), chord(0.055, 'sine', 540, 680, 0.06, 0.026, 0.095)],
    soft: [chord(0, 'sine', 295, 435, 0.085, 0.045, 0.125), chord(0.065, 'sine', 440, 550, 0.07, 0.028, 0.105)],
  },
  quack: (kind) => {
    const j = jitter(23);
    const bursts = kind === 'entry'
      ? [[0.06, 410, 310, 0.11, 0.065]]
      : [[0, 405, 290, 0.125, 0.095], [0.145, 445, 325, 0.115, 0.082]];
    return bursts.map(([delay, f0, f1, dur, peak]) => ({
      delay, wave: 'sawtooth', f0: f0 + j, f1: Math.max(120, f1 + 0.6 * j), sweep: dur, to: [0, 1],
      sub: [{ wave: 'triangle', f0: 2.02 * (f0 + j), f1: Math.max(240, 1.92 * (f1 + 0.6 * j)), sweep: dur, gain: 0.32, to: [1] }],
      filters: [
        { type: 'bandpass', q: 4.8, f0: 1180 + 1.4 * j, f1: 640, sweep: dur },
        { type: 'bandpass', q: 5.4, f0: 2420 + 2.0 * j, f1: 1380, sweep: dur },
      ],
      start: 0.0008, min: 0.0015, peak, attack: 0.014, hold: [0.001, 0.55, 0.65 * dur], decay: dur + 0.02, stop: dur + 0.03,
    }));
  },
};

const keyChannel = () => [config.keySoundEnabled, config.keySoundVolume];
const mouseChannel = () => [config.mouseSoundEnabled, config.mouseSoundVolume];
const ambient = () => [config.soundEnabled, config.soundVolume];

function playKeySound(offset) { voice(...keyChannel(), 0, () => SOUND.key(offset)); }
function playMouseSound() { voice(...mouseChannel(), 0, SOUND.mouse); }
function playAmbient(notes, floor = 0) { voice(...ambient(), floor, notes); }

// ---------------------------------------------------------------------------
// Page state

let config = null;
let stateMachine = null;
let renderer = null;
let stageEl = null;

// The visitor's input.
const held = new Set();
const buttons = new Set();
const labelMap = new Map();

// The demo's own input and its run.
const demo = {
  running: false,
  run: 0,
  timers: new Set(),
  held: new Set(),
  buttons: new Set(),
  labels: new Map(),
};

let gesture = null;
let drag = null; // { startX, startY, lastX, lastY, lastT } while the pet is carried
let visitorScrolled = false;

const reducedMotionQuery = typeof window !== 'undefined' && typeof window.matchMedia === 'function'
  ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
let reduceMotion = !!(reducedMotionQuery && reducedMotionQuery.matches);

const $ = (id) => document.getElementById(id);
const currentSeries = () => getSeriesForSkin(config.skin);

function setTimer(fn, ms) {
  return setTimeout(fn, ms);
}

function pushInput() {
  if (!stateMachine) return;
  if (demo.running) stateMachine.setInput(new Set(demo.held), new Set(demo.buttons), demo.labels);
  else stateMachine.setInput(new Set(held), new Set(buttons), labelMap);
}

function forgetVisitorInput() {
  held.clear();
  buttons.clear();
  pushInput();
}

function machineIsPetting() {
  const p = stateMachine && stateMachine.isPetting;
  return typeof p === 'function' ? !!p.call(stateMachine) : !!p;
}

// ---------------------------------------------------------------------------
// Machine and renderer

const smCallbacks = {
  onKeyActivity(act) {
    if (demo.running) return;
    const a = act || {};
    if (a.side === 'T') {
      if (a.heavy) voice(...keyChannel(), 0, () => SOUND.slam(!!a.isSpace));
      else voice(...keyChannel(), 0, SOUND.tailTap);
    } else {
      playKeySound(a.side === 'R' ? 1 : -1);
    }
  },
  onTailPoke() {
    if (!demo.running) playAmbient(SOUND.tailPoke);
  },
  onMouseClickActivity() {
    if (!demo.running) playMouseSound();
  },
  onTimerTick() {
    renderFocus();
  },
  onPhaseComplete(finishedPhase) {
    playAmbient(() => SOUND.chime(finishedPhase), 0.28);
    renderFocus();
  },
  onBreakStart() {
    if (speciesRow().sounds.restStart === 'duck') playAmbient(() => SOUND.quack('entry'));
    else playAmbient(SOUND.yarn.entry);
  },
  onStateChange() {
    renderControls();
  },
};

const rendererHandlers = {
  externalKeyPointer: true,
  onYarnSound(kind) {
    playAmbient(SOUND.yarn[kind === 'poke' || kind === 'bat' ? kind : 'entry']);
  },
  onDuckQuack(kind) {
    playAmbient(() => SOUND.quack(kind));
  },
  onWebPluck() {
    playAmbient(SOUND.pluck);
  },
};

// The species table's row of the configured skin: its machine and sound set.
const speciesRow = () => getSpeciesEntry(currentSeries());

function patSound() {
  playAmbient(SOUND.pat[speciesRow().sounds.pat] || SOUND.pat.soft);
}

export function createStateMachineForSkin(skinId) {
  const Cls = stateMachineClassForSkin(skinId);
  return new Cls(config, smCallbacks);
}

export function ensureStateMachineForSkin(skinId) {
  if (stateMachine.constructor === stateMachineClassForSkin(skinId)) {
    stateMachine.updateConfig({ skin: skinId });
    return;
  }
  const old = stateMachine;
  const next = createStateMachineForSkin(skinId);
  transferPetRuntimeState(old, next);
  if (demo.running) next.demoMouseUntil = old.demoMouseUntil;
  old.dispose();
  stateMachine = next;
  debugRecord.stateMachine = next;
  renderer.setStateMachine(next);
  pushInput();
}

// Sets the skin, swaps the machine across the frog boundary and applies the
// skin to the renderer.
function setSkin(skinId) {
  if (!isKnownSkin(skinId) || skinId === config.skin) return false;
  config.skin = skinId;
  ensureStateMachineForSkin(skinId);
  renderer.applyConfig({ skin: skinId });
  return true;
}

// ---------------------------------------------------------------------------
// Demo

function demoLater(fn, ms) {
  const run = demo.run;
  const id = setTimer(() => {
    demo.timers.delete(id);
    if (demo.running && demo.run === run) fn();
  }, ms);
  demo.timers.add(id);
}

function demoPress(code, label, ms, then) {
  demo.labels.set(code, label);
  demo.held.add(code);
  pushInput();
  demoLater(() => {
    demo.held.delete(code);
    pushInput();
    if (then) then();
  }, ms);
}

function demoClick(ms) {
  demo.buttons.add('left');
  pushInput();
  demoLater(() => {
    demo.buttons.delete('left');
    pushInput();
  }, ms);
}

// Types the phrase from `index`; after its last character is let go, the
// mouse part follows.
function demoType(index) {
  const ch = DEMO_PHRASE[index];
  const code = ch === ' ' ? 'Space' : `Key${ch.toUpperCase()}`;
  const label = ch === ' ' ? 'space' : ch;
  const holdMs = uniform(DEMO_TIMING.KEY_HOLD_MIN_MS, DEMO_TIMING.KEY_HOLD_MAX_MS);
  demoPress(code, label, holdMs, () => {
    if (index + 1 < DEMO_PHRASE.length) {
      demoLater(() => demoType(index + 1), uniform(DEMO_TIMING.KEY_GAP_MIN_MS, DEMO_TIMING.KEY_GAP_MAX_MS));
    } else {
      demoLater(() => demoMouse(0), DEMO_TIMING.MOUSE_START_MS);
    }
  });
}

function demoMouse(step) {
  const sm = stateMachine;
  if (step >= DEMO_TIMING.MOUSE_STEPS) {
    sm.demoMouseUntil = 0;
    demoLater(() => demoType(0), DEMO_TIMING.RESTART_MS);
    return;
  }
  const t = now();
  sm.demoMouseUntil = t + DEMO_TIMING.MOUSE_ACTIVE_MS;
  sm.lastMouse = t;
  sm.wake(t);
  const w = 0.32 * step;
  sm.wigX = 0.12 * Math.sin(w);
  sm.wigY = 0.08 * Math.cos(1.35 * w);
  // The hand that is not on the mouse taps a key now and then.
  const freeHand = config.leftHandedMouse ? ['KeyI', 'KeyJ'] : ['KeyW', 'KeyA'];
  if (step === 8 || step === 20) demoClick(DEMO_TIMING.CLICK_MS);
  else if (step === 12) demoPress(freeHand[0], formatKeyLabel(freeHand[0]), DEMO_TIMING.KEY_TAP_MS);
  else if (step === 16) demoPress(freeHand[1], formatKeyLabel(freeHand[1]), DEMO_TIMING.KEY_TAP_MS);
  else if (step === 24) demoPress('Space', 'space', DEMO_TIMING.KEY_TAP_MS);
  demoLater(() => demoMouse(step + 1), DEMO_TIMING.MOUSE_STEP_MS);
}

export function startDemo() {
  if (demo.running || !stateMachine) return;
  held.clear();
  buttons.clear();
  demo.held.clear();
  demo.buttons.clear();
  demo.running = true;
  demo.run += 1;
  pushInput();
  demoType(0);
}

export function stopDemo() {
  if (!demo.running) return;
  demo.running = false;
  demo.run += 1;
  for (const id of demo.timers) clearTimeout(id);
  demo.timers.clear();
  demo.held.clear();
  demo.buttons.clear();
  if (stateMachine) {
    stateMachine.demoMouseUntil = 0;
    stateMachine.lastPointerClient = null;
    stateMachine.setInput(new Set(), new Set(), demo.labels);
  }
}

// ---------------------------------------------------------------------------
// Keyboard

function isFormField(el) {
  if (!el || el === document.body) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') return true;
  return !!(el.closest && el.closest('.cselect, .cselect-menu'));
}

// Space would scroll the page; the pet gets it instead.
function preventSpaceScroll(e) {
  if ((e.code === 'Space' || e.key === ' ') && !isFormField(e.target)) e.preventDefault();
}

function onKeyDown(e) {
  if (e.key === 'Escape' || e.code === 'Escape') {
    if (closeOverlays()) return;
  }
  if (isFormField(e.target)) return;
  if (e.metaKey || e.ctrlKey) return;
  const code = e.code;
  if (!code || !stateMachine) return;
  if (e.altKey && e.shiftKey && code === 'KeyP') {
    e.preventDefault();
    if (!e.repeat) $('pill-privacy').click();
    return;
  }
  stopDemo();
  if (!e.repeat && held.has(code)) {
    held.delete(code);
    pushInput();
  }
  labelMap.set(code, formatKeyLabel(code, e.key));
  held.add(code);
  pushInput();
}

function onKeyUp(e) {
  if (!stateMachine || !e.code || demo.running) return;
  held.delete(e.code);
  pushInput();
}

// Escape closes one layer: the changelog, an open drop-down, else a popover.
function closeOverlays() {
  let closed = false;
  if (!$('changelog-dialog').hidden) {
    closeChangelog();
    closed = true;
  }
  if (selects && selects.getOpen()) {
    selects.closeAll(true);
    return true;
  }
  if (openPopover) {
    closePopover();
    closed = true;
  }
  return closed;
}

// ---------------------------------------------------------------------------
// Pointer: presses on the stage, drag, taps

function clearHold(g) {
  if (g && g.holdTimer) {
    clearTimeout(g.holdTimer);
    g.holdTimer = null;
  }
}

function pressVisitorKey(code, label) {
  labelMap.set(code, label);
  held.add(code);
  pushInput();
}

function releaseVisitorKey(code) {
  held.delete(code);
  pushInput();
}

function holdVisitorButton() {
  if (buttons.has('left')) {
    buttons.delete('left');
    pushInput();
  }
  buttons.add('left');
  pushInput();
}

function releaseVisitorButton() {
  if (!buttons.has('left')) return;
  buttons.delete('left');
  pushInput();
}

function onStagePointerDown(e) {
  if (e.button !== 0 || !stateMachine || !renderer) return;
  if (e.target && e.target.closest && e.target.closest('.pomo-led-clock')) return;
  stopDemo();

  const sm = stateMachine;
  const r = renderer;
  const x = e.clientX;
  const y = e.clientY;
  const mode = sm.mode;
  const hits = r.pressHits(x, y, mode);
  if (!hits.onPet) return; // the press is not the pet's
  const g = {
    startX: x,
    startY: y,
    ...hits,
    isDragging: false,
    petActive: false,
    keyPressedCode: null,
    holdTimer: null,
  };
  e.preventDefault();

  let hold = null;
  if (g.hitBelly) {
    hold = () => {
      if (stateMachine.triggerBellyRub()) {
        renderer.triggerPetImpact(x, y, 0);
        patSound();
        g.petActive = true;
      }
    };
  } else if (g.hitHead && mode !== 'sleepy') {
    hold = () => {
      stateMachine.setPetting(true, g.hitHead);
      renderer.triggerPetImpact(x, y, g.hitHead);
      patSound();
      g.petActive = true;
    };
  } else if (g.hitKey && mode !== 'break_reminder') {
    hold = () => {
      pressVisitorKey(g.hitKey.code, g.hitKey.label);
      g.keyPressedCode = g.hitKey.code;
    };
  }
  if (hold) {
    g.holdTimer = setTimer(() => {
      g.holdTimer = null;
      if (gesture === g && !g.isDragging) hold();
    }, HOLD_INTERACT_MS);
  }
  if (gesture) clearHold(gesture);
  gesture = g;
}

function stageSize() {
  const rect = stageEl.getBoundingClientRect();
  return [Math.max(200, rect.width || 480), Math.max(160, rect.height || 340)];
}

// The pet is lifted on the stage: no window moves, the pointer's speed and
// offset drive the renderer's sway.
function startDrag(g, x, y) {
  clearHold(g);
  if (g.petActive) {
    stateMachine.setPetting(false);
    g.petActive = false;
  }
  if (g.keyPressedCode) {
    releaseVisitorKey(g.keyPressedCode);
    g.keyPressedCode = null;
  }
  g.isDragging = true;
  drag = { startX: g.startX, startY: g.startY, lastX: x, lastY: y, lastT: now() };
  stateMachine.setDragging(true);
  renderer.setDragState(true);
  playAmbient(SOUND.lift);
}

function moveDrag(x, y) {
  const t = now();
  const dt = Math.max(0.008, (t - drag.lastT) / 1000);
  const [sw, sh] = stageSize();
  const vx = clamp((x - drag.lastX) / (sw * dt), -8, 8);
  const vy = clamp((y - drag.lastY) / (sw * dt), -8, 8);
  const ox = clamp((x - drag.startX) / (0.42 * sw), -1, 1);
  const oy = clamp((y - drag.startY) / (0.42 * sh), -1, 1);
  drag.lastX = x;
  drag.lastY = y;
  drag.lastT = t;
  renderer.updateDragMotion(vx, vy, ox, oy);
}

function endDrag() {
  if (!drag) return;
  drag = null;
  stateMachine.setDragging(false);
  renderer.setDragState(false);
  playAmbient(SOUND.land);
}

function onWindowPointerMove(e) {
  if (e.pointerType === 'touch' || !stateMachine) return;
  const g = gesture;
  if (drag) {
    moveDrag(e.clientX, e.clientY);
    return;
  }
  if (g && !g.isDragging && Math.hypot(e.clientX - g.startX, e.clientY - g.startY) >= DRAG_THRESHOLD_PX) {
    startDrag(g, e.clientX, e.clientY);
    return;
  }
  if (!demo.running) stateMachine.onPointerMove(e.clientX, e.clientY, now());
}

function pat(g) {
  stateMachine.setPetting(true, g.hitHead);
  renderer.triggerPetImpact(g.startX, g.startY, g.hitHead);
  patSound();
  stateMachine.setPetting(false);
}

function tapKey(code, label) {
  pressVisitorKey(code, label);
  setTimer(() => releaseVisitorKey(code), TAP_KEY_MS);
}

export function executeTapAction(g) {
  const sm = stateMachine;
  const r = renderer;
  const x = g.startX;
  const y = g.startY;
  if (sm.mode === 'sleepy') {
    if (g.hitSleep || g.hitMouse) sm.wake();
    return;
  }
  // Resting: the toy, the head, or a desk that ends the rest; nothing else.
  if (sm.mode === 'break_reminder') {
    if (g.hitToy) {
      if (r.pokeToy(x, y)) sm.refreshBreakActivity();
    } else if (g.hitHead) {
      pat(g);
    } else if (g.hitDeskEndsRest) {
      sm.acknowledgeBreak();
    }
    return;
  }
  if (g.hitBelly) {
    if (sm.triggerBellyRub()) {
      r.triggerPetImpact(x, y, 0);
      patSound();
    }
  } else if (g.hitHead) {
    pat(g);
  } else if (g.hitTail) {
    if (typeof sm.triggerTailPoke === 'function') sm.triggerTailPoke();
  } else if (g.hitKey) {
    tapKey(g.hitKey.code, g.hitKey.label);
  } else if (g.hitMouse) {
    holdVisitorButton();
    setTimer(releaseVisitorButton, TAP_MOUSE_MS);
  }
}

function endGesture(cancel) {
  const g = gesture;
  gesture = null;
  clearHold(g);
  if (g && g.isDragging) {
    endDrag();
    return;
  }
  if (!stateMachine) return;
  const keyHeld = g ? g.keyPressedCode : null;
  if (keyHeld) {
    releaseVisitorKey(keyHeld);
    g.keyPressedCode = null;
  }
  if (machineIsPetting()) stateMachine.setPetting(false);
  if (!cancel && g && !g.petActive && !keyHeld) executeTapAction(g);
}

// Controls, links and dialogs are not "empty page space".
const CONTROL_SELECTOR = 'a, button, input, select, textarea, label, summary, details, [contenteditable="true"],'
  + ' .dock-region, .cselect-menu, .cl-backdrop, .site-header';

// A press on empty page space: the pet clicks its mouse (or wakes up).
function onPagePointerDown(e) {
  if (e.button !== 0 || !stateMachine) return;
  const target = e.target;
  if (!target || !target.closest) return;
  if (stageEl.contains(target) || target.closest(CONTROL_SELECTOR)) return;
  stopDemo();
  const sm = stateMachine;
  if (sm.mode === 'break_reminder' || sm.act === 'belly_up') return;
  if (sm.mode === 'sleepy') {
    sm.wake();
    return;
  }
  holdVisitorButton();
}

function onWindowPointerUp(e) {
  const cancel = e.type === 'pointercancel';
  // The press on empty page space lets go first; a tap on the desk mouse
  // below then holds its own short click.
  if (!demo.running && buttons.size) {
    buttons.clear();
    pushInput();
  }
  if (gesture || drag) endGesture(cancel);
}

function onWindowBlur() {
  if (gesture || drag) endGesture(true);
  forgetVisitorInput();
  if (machineIsPetting()) stateMachine.setPetting(false);
}

function onContextMenu() {
  if (gesture || drag) endGesture(true);
}

// ---------------------------------------------------------------------------
// Controls

let selects = null;
let openPopover = null;

const POPOVERS = [
  ['btn-toggle-companion', 'drawer-companion'],
  ['btn-toggle-focus', 'drawer-focus'],
  ['btn-toggle-custom', 'drawer-custom'],
];

function openPopoverFor(id) {
  if (openPopover === id) {
    closePopover();
    return;
  }
  if (selects) selects.closeAll(false);
  openPopover = id;
  for (const [btn, pop] of POPOVERS) {
    const open = pop === id;
    $(pop).hidden = !open;
    $(btn).setAttribute('aria-expanded', String(open));
    $(btn).classList.toggle('is-open', open);
  }
  document.body.classList.add('popover-open');
}

function closePopover() {
  if (selects) selects.closeAll(false);
  openPopover = null;
  for (const [btn, pop] of POPOVERS) {
    $(pop).hidden = true;
    $(btn).setAttribute('aria-expanded', 'false');
    $(btn).classList.remove('is-open');
  }
  document.body.classList.remove('popover-open');
}

function makeSwatch(color, ring) {
  const s = document.createElement('span');
  s.className = 'skin-swatch';
  s.setAttribute('aria-hidden', 'true');
  if (isHexColor(color)) s.style.background = color;
  if (isHexColor(ring)) s.style.setProperty('--swatch-ring', ring);
  return s;
}

function buildSeriesPills() {
  const box = $('series-pills');
  box.textContent = '';
  for (const series of ANIMAL_SERIES) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'pill series-pill';
    b.dataset.series = series.id;
    b.textContent = series.name;
    b.addEventListener('click', () => {
      if (currentSeries() === series.id) return;
      changeConfig(() => setSkin(series.defaultSkin));
      buildSkinPills();
    });
    box.appendChild(b);
  }
}

function buildSkinPills() {
  const box = $('skin-pills');
  box.textContent = '';
  const skins = getSkinsForSeries(currentSeries());
  box.hidden = skins.length < 2;
  for (const skin of skins) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'pill skin-pill';
    b.dataset.skin = skin.id;
    b.append(makeSwatch(skin.swatch, skin.swatchRing), document.createTextNode(skin.name));
    b.addEventListener('click', () => {
      if (skin.id === config.skin) return;
      changeConfig(() => setSkin(skin.id));
    });
    box.appendChild(b);
  }
}

function buildSpeciesCards() {
  const box = $('species-cards');
  box.textContent = '';
  for (const series of ANIMAL_SERIES) {
    const card = document.createElement('article');
    card.className = 'species-card';
    const head = document.createElement('h3');
    head.textContent = series.name;
    const swatches = document.createElement('div');
    swatches.className = 'species-swatches';
    const names = [];
    for (const skin of getSkinsForSeries(series.id)) {
      swatches.appendChild(makeSwatch(skin.swatch, skin.swatchRing));
      names.push(skin.name);
    }
    const sub = document.createElement('p');
    sub.textContent = names.join(' · ');
    const go = document.createElement('button');
    go.type = 'button';
    go.className = 'link-btn';
    go.textContent = '在舞台上看看 ↑';
    go.addEventListener('click', () => {
      if (currentSeries() !== series.id) {
        changeConfig(() => setSkin(series.defaultSkin));
        buildSkinPills();
      }
      stageEl.scrollIntoView({ behavior: reduceMotion ? 'auto' : 'smooth', block: 'center' });
    });
    card.append(head, swatches, sub, go);
    box.appendChild(card);
  }
}

function fillSelect(select, entries) {
  select.textContent = '';
  for (const [value, text] of entries) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = text;
    select.appendChild(o);
  }
}

function currentDeskTheme() {
  return resolveDeskTheme(getSkinById(config.skin), config);
}

function selectBadge(select, value, forTrigger) {
  const swatch = (color) => {
    const s = document.createElement('span');
    s.className = 'cselect-swatch';
    s.setAttribute('aria-hidden', 'true');
    if (isHexColor(color)) s.style.background = color;
    else s.classList.add('is-rainbow');
    return s;
  };
  const palette = (colors) => {
    const p = document.createElement('span');
    p.className = 'cselect-palette';
    p.setAttribute('aria-hidden', 'true');
    for (const c of colors) {
      const dot = document.createElement('span');
      if (isHexColor(c)) dot.style.background = c;
      p.appendChild(dot);
    }
    return p;
  };
  if (select.id === 'sel-hp-color') {
    if (value === 'custom') return swatch(forTrigger ? config.headphoneColor : null);
    return swatch(value);
  }
  if (select.id === 'sel-desk-theme') {
    let t;
    if (value === 'auto') t = resolveDeskTheme(getSkinById(config.skin), { deskThemePreset: 'auto' });
    else if (value === 'custom') {
      if (!forTrigger) return swatch(null);
      t = currentDeskTheme();
    } else {
      t = DESK_THEME_PRESETS.find((p) => p.id === value);
      if (!t) return null;
      return palette([t.base, t.keyPlain, t.keyAccent]);
    }
    return palette([t.base, t.keyPlain, t.keyAccent]);
  }
  return null;
}

function buildSelects() {
  fillSelect($('sel-hp-style'), HEADPHONE_STYLES.map((s) => [s.id, s.label]));
  fillSelect($('sel-hp-mode'), HEADPHONE_MODES.map((m) => [m.id, m.label]));
  fillSelect($('sel-hp-color'), [
    ...HEADPHONE_COLORS.map((c) => [c.hex.toLowerCase(), c.label]),
    ['custom', '自定义颜色…'],
  ]);
  fillSelect($('sel-desk-theme'), [
    ...DESK_THEME_PRESETS.map((p) => [p.id, p.label]),
    ['custom', '自定义配色…'],
  ]);
  fillSelect($('sel-water-interval'), WATER_INTERVAL_OPTIONS.map((o) => [String(o.value), o.label]));

  selects = createCustomSelectGroup({ renderBadge: selectBadge, containerSelector: '.dock-popover' });
  selects.enhance($('sel-hp-style'));
  selects.enhance($('sel-hp-mode'));
  selects.enhance($('sel-hp-color'), { forceChangeValues: ['custom'] });
  selects.enhance($('sel-desk-theme'));
  selects.enhance($('sel-water-interval'), { compact: true });
}

function buildScaleTicks() {
  const box = $('scale-ticks');
  box.textContent = '';
  for (const p of SCALE_PRESETS) {
    const pct = Math.round(p.scale * 100);
    const tick = document.createElement('span');
    tick.className = 'range-tick';
    tick.style.left = `${((pct - 75) / 75) * 100}%`;
    tick.textContent = `${pct}%`;
    box.appendChild(tick);
  }
}

// Runs a change of the configuration, then stores it and refreshes the page.
function changeConfig(fn) {
  fn();
  config.soundEnabled = !!(config.keySoundEnabled || config.mouseSoundEnabled);
  config.soundVolume = computeAmbientVolume(config);
  saveConfig();
  renderControls();
}

function setRendererKey(key, value) {
  config[key] = value;
  renderer.applyConfig({ [key]: value });
}

function setMachineKey(key, value) {
  config[key] = value;
  stateMachine.updateConfig({ [key]: value });
}

function applyScale(scale) {
  config.petScale = clamp(Math.round(clamp(Number(scale) || 1, SCALE_MIN, SCALE_MAX) * 20) / 20, SCALE_MIN, SCALE_MAX);
  layoutStage();
}

function layoutStage() {
  const base = window.innerWidth >= WIDE_PAGE_PX ? STAGE_MAX_WIDE : STAGE_MAX_NARROW;
  stageEl.style.maxWidth = `${Math.round(base * config.petScale)}px`;
}

// The accessory shows once a style or colour is chosen while it is off.
function showAccessory() {
  if (config.headphoneMode === 'off') setRendererKey('headphoneMode', 'always');
}

function setDeskColours(colours) {
  const patch = {};
  for (const [k, v] of Object.entries(colours)) {
    if (isHexColor(v)) {
      config[k] = v;
      patch[k] = v;
    }
  }
  renderer.applyConfig(patch);
}

function switchDeskToCustom() {
  if (config.deskThemePreset === 'custom') return;
  const t = currentDeskTheme();
  config.deskThemePreset = 'custom';
  renderer.applyConfig({ deskThemePreset: 'custom' });
  setDeskColours({ deskBaseColor: t.base, deskKeyColor: t.keyPlain, deskAccentColor: t.keyAccent, deskMouseColor: t.mouseBody });
}

let hpCustomOpen = false;

function toggleSoundChannel(flagKey, volumeKey, preview) {
  changeConfig(() => {
    config[flagKey] = !config[flagKey];
    if (config[flagKey] && !(config[volumeKey] > 0)) config[volumeKey] = 0.7;
  });
  if (config[flagKey]) preview();
}

function bindControls() {
  for (const [btn, pop] of POPOVERS) $(btn).addEventListener('click', () => openPopoverFor(pop));

  // Focus.
  $('btn-pomo-toggle').addEventListener('click', () => { stopDemo(); stateMachine.togglePausePomodoro(); });
  $('btn-pomo-skip').addEventListener('click', () => { stopDemo(); stateMachine.skipPomodoroPhase(); });
  $('btn-pomo-reset').addEventListener('click', () => { stopDemo(); stateMachine.resetPomodoro(); });
  $('btn-rest').addEventListener('click', () => {
    stopDemo();
    if (stateMachine.mode === 'break_reminder') stateMachine.acknowledgeBreak();
    else stateMachine.triggerBreakReminder();
  });
  $('btn-sleep').addEventListener('click', () => {
    stopDemo();
    forgetVisitorInput();
    stateMachine.toggleSleep();
  });
  for (const b of document.querySelectorAll('[data-pomo-preset]')) {
    b.addEventListener('click', () => {
      const p = POMO_PRESETS.find((x) => x.id === b.dataset.pomoPreset);
      if (!p) return;
      changeConfig(() => {
        setMachineKey('pomoFocusMin', p.focusMin);
        setMachineKey('pomoBreakMin', p.breakMin);
      });
    });
  }
  const minutes = (input, key, dflt, max) => input.addEventListener('change', () => {
    const n = Number(input.value);
    const v = input.value.trim() === '' || !Number.isFinite(n) ? dflt : clamp(Math.round(n), 1, max);
    changeConfig(() => setMachineKey(key, v));
    input.value = String(v);
  });
  minutes($('inp-focus-min'), 'pomoFocusMin', 25, 120);
  minutes($('inp-break-min'), 'pomoBreakMin', 5, 60);
  $('chk-autocycle').addEventListener('change', (e) => changeConfig(() => setMachineKey('pomoAutoCycle', !!e.target.checked)));
  $('sel-water-interval').addEventListener('change', (e) => {
    const n = Number(e.target.value);
    changeConfig(() => setMachineKey('waterIntervalMin', Number.isFinite(n) ? n : 0));
  });

  // Size.
  $('rng-scale').addEventListener('input', (e) => changeConfig(() => applyScale(Number(e.target.value) / 100)));
  window.addEventListener('resize', layoutStage);

  // Accessory.
  $('sel-hp-style').addEventListener('change', (e) => changeConfig(() => {
    setRendererKey('headphoneStyle', e.target.value);
    showAccessory();
  }));
  $('sel-hp-mode').addEventListener('change', (e) => changeConfig(() => setRendererKey('headphoneMode', e.target.value)));
  $('sel-hp-color').addEventListener('change', (e) => {
    const value = e.target.value;
    if (value === 'custom') {
      hpCustomOpen = true;
      renderControls();
      const picker = $('inp-hp-color');
      try {
        if (typeof picker.showPicker === 'function') picker.showPicker();
        else picker.click();
      } catch {
        picker.focus();
      }
      return;
    }
    hpCustomOpen = false;
    changeConfig(() => {
      setRendererKey('headphoneColor', value);
      showAccessory();
    });
  });
  $('inp-hp-color').addEventListener('input', (e) => {
    hpCustomOpen = true;
    changeConfig(() => {
      setRendererKey('headphoneColor', e.target.value);
      showAccessory();
    });
  });

  // Desk.
  $('sel-desk-theme').addEventListener('change', (e) => changeConfig(() => {
    const value = e.target.value;
    if (value === 'custom') {
      switchDeskToCustom();
      return;
    }
    config.deskThemePreset = value;
    const preset = DESK_THEME_PRESETS.find((p) => p.id === value && p.id !== 'auto');
    const patch = { deskThemePreset: value };
    if (preset) {
      Object.assign(patch, {
        deskBaseColor: preset.base, deskKeyColor: preset.keyPlain,
        deskAccentColor: preset.keyAccent, deskMouseColor: preset.mouseBody,
      });
      Object.assign(config, patch);
    }
    renderer.applyConfig(patch);
  }));
  for (const input of document.querySelectorAll('[data-desk-key]')) {
    input.addEventListener('input', () => changeConfig(() => {
      switchDeskToCustom();
      setDeskColours({ [input.dataset.deskKey]: input.value });
    }));
  }

  // Switches.
  const toggleRenderer = (id, key, alsoMachine = false) => $(id).addEventListener('click', () => changeConfig(() => {
    setRendererKey(key, !config[key]);
    if (alsoMachine) stateMachine.updateConfig({ [key]: config[key] });
  }));
  toggleRenderer('pill-chips', 'showKeyChips');
  toggleRenderer('pill-numpad', 'showNumpad');
  toggleRenderer('pill-lefthand', 'leftHandedMouse', true);
  $('pill-privacy').addEventListener('click', () => changeConfig(() => {
    const on = !config.privacyMode;
    if (on) {
      held.clear();
      buttons.clear();
      demo.held.clear();
      demo.buttons.clear();
      pushInput();
    }
    setRendererKey('privacyMode', on);
    stateMachine.updateConfig({ privacyMode: on });
  }));
  $('pill-key-sound').addEventListener('click', () => toggleSoundChannel('keySoundEnabled', 'keySoundVolume', () => playKeySound(0)));
  $('pill-mouse-sound').addEventListener('click', () => toggleSoundChannel('mouseSoundEnabled', 'mouseSoundVolume', playMouseSound));

  const volume = (id, flagKey, volumeKey, preview) => {
    const input = $(id);
    input.addEventListener('input', () => changeConfig(() => {
      const v = clamp(Math.round(Number(input.value)) / 100, 0, 1);
      config[volumeKey] = v;
      if (v > 0) config[flagKey] = true;
    }));
    input.addEventListener('change', () => {
      if (config[flagKey] && config[volumeKey] > 0) preview();
    });
  };
  volume('rng-key-volume', 'keySoundEnabled', 'keySoundVolume', () => playKeySound(0));
  volume('rng-mouse-volume', 'mouseSoundEnabled', 'mouseSoundVolume', playMouseSound);

  // Changelog.
  $('btn-open-changelog').addEventListener('click', openChangelog);
  $('changelog-close').addEventListener('click', closeChangelog);
  $('changelog-dialog').addEventListener('click', (e) => {
    if (e.target === $('changelog-dialog')) closeChangelog();
  });

  // A press outside the dock closes its popover; a closing section closes its drop-down.
  document.addEventListener('pointerdown', (e) => {
    if (!openPopover) return;
    const t = e.target;
    if (t && t.closest && (t.closest('#dock-region') || t.closest('.cselect-menu'))) return;
    closePopover();
  }, true);
  $('timing-section').addEventListener('toggle', () => {
    if (!$('timing-section').open && selects) selects.closeAll(false);
  });
}

function setPill(id, on) {
  const b = $(id);
  b.classList.toggle('active', !!on);
  b.setAttribute('aria-pressed', String(!!on));
}

const focused = (el) => document.activeElement === el;

function renderFocus() {
  const sm = stateMachine;
  if (!sm) return;
  const phase = sm.pomoPhase;
  const paused = !!sm.pomoPaused;
  const clock = formatClock(sm.focusRemainingSec);
  const badge = $('pomo-badge');
  badge.classList.toggle('focus', phase === 'focus');
  badge.classList.toggle('break', phase === 'break');
  if (phase === 'focus') badge.textContent = paused ? '专注已暂停' : '专注中';
  else if (phase === 'break') badge.textContent = paused ? '休息已暂停' : '休息中';
  else badge.textContent = '待机';
  $('pomo-clock').textContent = clock;
  $('pomo-today').textContent = `今日 ${Number(sm.todayPomodoros) || 0} 轮`;
  let toggle = '▶ 开始专注';
  if (phase !== 'idle') toggle = paused ? '▶ 继续' : '⏸ 暂停';
  $('btn-pomo-toggle').textContent = toggle;
  $('btn-pomo-skip').disabled = phase === 'idle';
  $('btn-pomo-reset').disabled = phase === 'idle';

  const trigger = $('btn-toggle-focus');
  trigger.classList.toggle('is-focus', phase === 'focus');
  trigger.classList.toggle('is-break', phase === 'break');
  trigger.classList.toggle('is-paused', phase !== 'idle' && paused);
  let label = '专注';
  if (phase === 'focus') label = `${paused ? '暂停' : '专注'} ${clock}`;
  else if (phase === 'break') label = `${paused ? '暂停' : '休息'} ${clock}`;
  $('focus-label').textContent = label;

  const resting = sm.mode === 'break_reminder';
  const sleeping = sm.mode === 'sleepy';
  setPill('btn-rest', resting);
  $('btn-sleep').textContent = sleeping ? '唤醒' : '打盹';
  setPill('btn-sleep', sleeping);
}

export function renderControls() {
  if (!config || !stateMachine) return;
  const skin = getSkinById(config.skin);
  const series = currentSeries();
  $('companion-dot').style.background = isHexColor(skin.swatch) ? skin.swatch : '#151412';
  for (const b of $('series-pills').querySelectorAll('button')) b.classList.toggle('active', b.dataset.series === series);
  for (const b of $('skin-pills').querySelectorAll('button')) b.classList.toggle('active', b.dataset.skin === config.skin);

  renderFocus();
  const focusIn = $('inp-focus-min');
  const breakIn = $('inp-break-min');
  if (!focused(focusIn)) focusIn.value = String(config.pomoFocusMin);
  if (!focused(breakIn)) breakIn.value = String(config.pomoBreakMin);
  $('chk-autocycle').checked = !!config.pomoAutoCycle;
  $('sel-water-interval').value = String(config.waterIntervalMin);
  if ($('sel-water-interval').value !== String(config.waterIntervalMin)) {
    // An interval that no option offers shows as its nearest neighbour's label.
    $('sel-water-interval').value = '45';
  }
  const interval = Number(config.waterIntervalMin) || 0;
  $('timing-summary').textContent = `${config.pomoFocusMin}/${config.pomoBreakMin} · ${interval > 0 ? `每${interval}分` : '不定时'}`;
  for (const b of document.querySelectorAll('[data-pomo-preset]')) {
    const p = POMO_PRESETS.find((x) => x.id === b.dataset.pomoPreset);
    b.classList.toggle('active', !!p && p.focusMin === config.pomoFocusMin && p.breakMin === config.pomoBreakMin);
  }

  const pct = Math.round(config.petScale * 100);
  const scaleIn = $('rng-scale');
  if (!focused(scaleIn)) scaleIn.value = String(pct);
  $('scale-value').textContent = `${pct}%`;

  $('sel-hp-style').value = config.headphoneStyle;
  $('sel-hp-mode').value = config.headphoneMode;
  const color = String(config.headphoneColor).toLowerCase();
  const preset = HEADPHONE_COLORS.find((c) => c.hex.toLowerCase() === color);
  const custom = hpCustomOpen || !preset;
  $('sel-hp-color').value = custom ? 'custom' : color;
  $('hp-color-drawer').hidden = !custom;
  if (!focused($('inp-hp-color'))) $('inp-hp-color').value = color;

  $('sel-desk-theme').value = config.deskThemePreset;
  $('desk-color-drawer').hidden = config.deskThemePreset !== 'custom';
  const theme = currentDeskTheme();
  const shown = { deskBaseColor: theme.base, deskKeyColor: theme.keyPlain, deskAccentColor: theme.keyAccent, deskMouseColor: theme.mouseBody };
  for (const input of document.querySelectorAll('[data-desk-key]')) {
    const v = shown[input.dataset.deskKey];
    if (!focused(input) && isHexColor(v)) input.value = v.toLowerCase();
  }
  // A species without a mouse of its own colours has no mouse picker.
  $('desk-mouse-field').hidden = !(skin.deskTheme && skin.deskTheme.mouseBody);

  setPill('pill-chips', config.showKeyChips);
  setPill('pill-numpad', config.showNumpad);
  setPill('pill-key-sound', config.keySoundEnabled);
  setPill('pill-mouse-sound', config.mouseSoundEnabled);
  setPill('pill-lefthand', config.leftHandedMouse);
  setPill('pill-privacy', config.privacyMode);
  const volumeRow = (row, input, out, on, v) => {
    const pctV = Math.round(v * 100);
    if (!focused($(input))) $(input).value = String(pctV);
    const muted = !on || !(v > 0);
    $(out).textContent = muted ? '已静音' : `${pctV}%`;
    $(row).classList.toggle('is-muted', muted);
  };
  volumeRow('key-volume-row', 'rng-key-volume', 'key-volume-value', config.keySoundEnabled, config.keySoundVolume);
  volumeRow('mouse-volume-row', 'rng-mouse-volume', 'mouse-volume-value', config.mouseSoundEnabled, config.mouseSoundVolume);

  if (selects) selects.syncAll();
}

// ---------------------------------------------------------------------------
// Changelog

let changelogBuilt = false;

function openChangelog() {
  if (!changelogBuilt) {
    fillChangelogList($('changelog-list'), '最新版本');
    changelogBuilt = true;
  }
  $('changelog-dialog').hidden = false;
  document.body.classList.add('dialog-open');
  $('changelog-close').focus({ preventScroll: true });
}

function closeChangelog() {
  $('changelog-dialog').hidden = true;
  document.body.classList.remove('dialog-open');
}

// ---------------------------------------------------------------------------
// Bands settle into place once the visitor scrolls to them

function watchBands() {
  const bands = document.querySelectorAll('.reveal-band');
  if (reduceMotion || typeof IntersectionObserver !== 'function') return;
  document.body.classList.add('bands-animate');
  const io = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting || !visitorScrolled) continue;
      entry.target.classList.add('did-settle');
      io.unobserve(entry.target);
    }
  }, { threshold: 0.1 });
  for (const b of bands) io.observe(b);
  window.addEventListener('scroll', () => {
    if (visitorScrolled) return;
    visitorScrolled = true;
    // Bands already in view settle once the visitor starts scrolling.
    for (const b of bands) {
      const r = b.getBoundingClientRect();
      if (r.top < window.innerHeight - 0.1 * r.height && r.bottom > 0) {
        b.classList.add('did-settle');
        io.unobserve(b);
      }
    }
  }, { passive: true });
}

// ---------------------------------------------------------------------------
// Start

function applyReduceMotion(value) {
  reduceMotion = !!value;
  document.body.classList.toggle('reduce-motion', reduceMotion);
  if (stateMachine) stateMachine.setReduceMotion(reduceMotion);
  if (renderer) renderer.setReduceMotion(reduceMotion);
}

const debugRecord = { stateMachine: null, renderer: null, config: null };

function publishDebugHandles() {
  debugRecord.stateMachine = stateMachine;
  debugRecord.renderer = renderer;
  debugRecord.config = config;
  window.__brimDesk = debugRecord;
  window.__tavoDesk = debugRecord;
  window.__brimWeb = {
    get stateMachine() { return stateMachine; },
    get renderer() { return renderer; },
    config,
    get demoRunning() { return demo.running; },
    triggerAngryDemo() {
      if (stateMachine && typeof stateMachine.triggerAngryDemo === 'function') stateMachine.triggerAngryDemo();
    },
    triggerTailPoke() {
      if (stateMachine && typeof stateMachine.triggerTailPoke === 'function') stateMachine.triggerTailPoke();
    },
    setSkin(skinId) { setSkin(skinId); },
  };
}

function registerPageListeners() {
  stageEl.addEventListener('pointerdown', onStagePointerDown);
  document.addEventListener('pointerdown', onPagePointerDown);
  window.addEventListener('pointermove', onWindowPointerMove);
  window.addEventListener('pointerup', onWindowPointerUp);
  window.addEventListener('pointercancel', onWindowPointerUp);
  document.documentElement.addEventListener('mouseleave', () => {
    if (stateMachine) stateMachine.onPointerLeaveWindow();
  });
  window.addEventListener('blur', onWindowBlur);
  window.addEventListener('contextmenu', onContextMenu);
  window.addEventListener('keydown', preventSpaceScroll, true);
  window.addEventListener('keypress', preventSpaceScroll, true);
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('keyup', onKeyUp);
  if (reducedMotionQuery) {
    const onChange = (e) => applyReduceMotion(e.matches);
    if (typeof reducedMotionQuery.addEventListener === 'function') reducedMotionQuery.addEventListener('change', onChange);
    else if (typeof reducedMotionQuery.addListener === 'function') reducedMotionQuery.addListener(onChange);
  }
}

export function bootstrap() {
  stageEl = $('svg-stage-wrap');
  config = loadConfig();
  // The size control keeps the scale within its own range, once at start.
  const stored = config.petScale;
  applyScale(stored);
  if (config.petScale !== stored) saveConfig();
  stateMachine = createStateMachineForSkin(config.skin);
  renderer = new PetRenderer(stageEl, stateMachine, config, rendererHandlers);
  applyReduceMotion(reduceMotion);
  publishDebugHandles();

  buildSeriesPills();
  buildSkinPills();
  buildSpeciesCards();
  buildScaleTicks();
  buildSelects();
  bindControls();
  registerPageListeners();
  renderControls();
  watchBands();
  if (!reduceMotion) startDemo();
}

if (typeof document !== 'undefined' && document.getElementById('svg-stage-wrap')) bootstrap();
