// The pet window's page host. It owns the live configuration (load, repair,
// patch, store), the state machine of the configured species and the renderer
// facade; it turns the native side's events into input, obeys tray and settings
// actions, reports hit rectangles and the tray countdown, handles press, tap,
// hold and drag on the pet, and plays the synthesized sounds.
//
// Without the shell's page bridge (an ordinary browser) the page is a pet with
// no native side: commands answer null, listening and emitting do nothing.
import {
  DEFAULT_CONFIG,
  CAT_SKINS,
  DESK_THEME_PRESETS,
  getSeriesForSkin,
  getSpeciesEntry,
  resolveAudioGainScale,
} from './engine/liquidCatConfig.js';
import { transferPetRuntimeState, stateMachineClassForSkin } from './engine/frogStateMachine.js';
import { PetRenderer } from './engine/petRenderer.js';

export const CONFIG_STORAGE_KEY = 'tavorine_config_v1';
export const LEGACY_CONFIG_STORAGE_KEY = 'brimlora_black_cat_v4';

export const DRAG_THRESHOLD_PX = 5;
export const HOLD_INTERACT_MS = 135;
const TAP_KEY_MS = 105;
const DRAG_SETTLE_MS = 120;
const HIT_RECT_POLL_MS = 250;
const HIT_RECT_AFTER_PATCH_MS = 80;
const HIT_RECT_AFTER_RESIZE_MS = 60;
const HIT_RECT_AFTER_BRIDGE_MS = 250;

const HEADPHONE_STYLE_IDS = ['classic', 'retro', 'glasses'];
const HEADPHONE_MODE_IDS = ['focus', 'always', 'off'];
const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;
const DESK_COLOR_KEYS = ['deskBaseColor', 'deskKeyColor', 'deskAccentColor', 'deskMouseColor'];
const FROG_TONGUE_MODES = ['smart_hybrid', 'tongue_only'];
// Flags whose stored value counts only when it is a boolean; anything else
// loads as the default, so the page and the native side never read one value
// two ways (the sound channel flags have their own fallback).
const PLAIN_FLAG_KEYS = ['leftHandedMouse', 'privacyMode', 'showKeyChips', 'showNumpad', 'pomoAutoCycle',
  'lockClickThrough', 'gameSafeMode'];

// ---------------------------------------------------------------------------
// Small pure helpers

const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
const isBool = (v) => typeof v === 'boolean';
const isFiniteNum = (v) => typeof v === 'number' && Number.isFinite(v);
const isHexColor = (v) => typeof v === 'string' && HEX_COLOR.test(v);
const isKnownSkin = (id) => typeof id === 'string' && CAT_SKINS.some((s) => s.id === id);
const isPlainObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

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

const round2 = (v) => Math.round(v * 100) / 100;

export function computeAmbientVolume(cfg) {
  const c = cfg || {};
  const on = (flag) => flag === true || (!isBool(flag) && c.soundEnabled !== false);
  const vol = (v) => (isFiniteNum(v) ? clamp(v, 0, 1) : 0.7);
  const keyOn = on(c.keySoundEnabled);
  const mouseOn = on(c.mouseSoundEnabled);
  if (keyOn && mouseOn) return Math.max(vol(c.keySoundVolume), vol(c.mouseSoundVolume));
  if (keyOn) return vol(c.keySoundVolume);
  if (mouseOn) return vol(c.mouseSoundVolume);
  return 0;
}

export function formatClock(sec) {
  const n = Number(sec);
  const s = Math.max(0, Math.ceil(Number.isFinite(n) ? n : 0));
  const mm = String(Math.floor(s / 60)).padStart(2, '0');
  const ss = String(s % 60).padStart(2, '0');
  return `${mm}:${ss}`;
}

export const CODE_LABELS = {
  Space: 'space', Backspace: '⌫', Enter: '⏎', Escape: 'Esc', Tab: '⇥', CapsLock: '⇪',
  ShiftLeft: '⇧', ShiftRight: '⇧', ControlLeft: '⌃', ControlRight: '⌃',
  AltLeft: '⌥', AltRight: '⌥', MetaLeft: '⌘', MetaRight: '⌘',
  Backquote: '`', Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']',
  Backslash: '\\', Semicolon: ';', Quote: "'", Comma: ',', Period: '.', Slash: '/',
  NumLock: 'Num', NumpadDivide: '/', NumpadMultiply: '*', NumpadSubtract: '-',
  NumpadAdd: '+', NumpadEnter: '⏎', NumpadDecimal: '.',
};

export function codeToLabel(code) {
  const c = String(code ?? '');
  if (Object.prototype.hasOwnProperty.call(CODE_LABELS, c)) return CODE_LABELS[c];
  let m = /^Key([A-Za-z])$/.exec(c);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(c) || /^Numpad([0-9])$/.exec(c);
  if (m) return m[1];
  return c.slice(0, 4);
}

// ---------------------------------------------------------------------------
// Configuration: load and repair, store

function storage() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

// Repairs a stored configuration. `raw` is the stored object as parsed; the
// sound channels are decided from it, since laid over the defaults every
// channel flag would look stored.
export function repairConfig(raw) {
  const stored = isPlainObject(raw) ? raw : {};
  const c = { ...DEFAULT_CONFIG, ...stored };

  if (!isKnownSkin(c.skin)) c.skin = 'liquid_black';
  if (!FROG_TONGUE_MODES.includes(c.frogTongueMode)) c.frogTongueMode = DEFAULT_CONFIG.frogTongueMode;
  for (const k of PLAIN_FLAG_KEYS) if (!isBool(c[k])) c[k] = DEFAULT_CONFIG[k];

  let scale = toNumber(c.petScale);
  if (!Number.isFinite(scale) || scale === 0) scale = 1.0;
  c.petScale = clamp(scale, 0.5, 2.0);


  const channelFlag = (key) => {
    if (isBool(stored[key])) return stored[key];
    if (isBool(stored.soundEnabled)) return stored.soundEnabled;
    return true;
  };
  c.keySoundEnabled = channelFlag('keySoundEnabled');
  c.mouseSoundEnabled = channelFlag('mouseSoundEnabled');
  c.soundEnabled = c.keySoundEnabled || c.mouseSoundEnabled;

  const legacyN = toNumber(stored.soundVolume);
  const legacy = Number.isFinite(legacyN) ? clamp(legacyN, 0, 1) : 0.7;
  const channelVolume = (key) => {
    const n = toNumber(stored[key]);
    return Number.isFinite(n) ? clamp(n, 0, 1) : legacy;
  };
  c.keySoundVolume = channelVolume('keySoundVolume');
  c.mouseSoundVolume = channelVolume('mouseSoundVolume');
  c.soundVolume = computeAmbientVolume(c);

  let sleep = toNumber(c.sleepTimeoutSec);
  if (!Number.isFinite(sleep) || sleep === 0) sleep = 120;
  c.sleepTimeoutSec = clamp(sleep, 15, 7200);

  const minutes = (v, dflt, lo, hi) => {
    let n = toNumber(v);
    if (!Number.isFinite(n) || n === 0) n = dflt;
    return clamp(Math.round(n), lo, hi);
  };
  c.pomoFocusMin = minutes(c.pomoFocusMin, 25, 1, 120);
  c.pomoBreakMin = minutes(c.pomoBreakMin, 5, 1, 60);

  let water = c.waterIntervalMin === null || c.waterIntervalMin === undefined ? 45 : toNumber(c.waterIntervalMin);
  if (!Number.isFinite(water)) water = 45;
  c.waterIntervalMin = clamp(Math.round(water), 0, 240);

  if (!HEADPHONE_STYLE_IDS.includes(c.headphoneStyle)) c.headphoneStyle = 'classic';
  if (!isHexColor(c.headphoneColor)) c.headphoneColor = '#6fa382';
  if (!HEADPHONE_MODE_IDS.includes(c.headphoneMode)) c.headphoneMode = 'focus';

  if (!isDeskPresetValue(c.deskThemePreset)) c.deskThemePreset = 'auto';
  for (const k of DESK_COLOR_KEYS) if (!isHexColor(c[k])) c[k] = DEFAULT_CONFIG[k];
  return c;
}

function isDeskPresetValue(v) {
  if (v === 'auto' || v === 'custom') return true;
  return typeof v === 'string' && DESK_THEME_PRESETS.some((p) => p.id === v);
}

export function loadConfig() {
  try {
    const st = storage();
    if (!st) return { ...DEFAULT_CONFIG };
    let text = st.getItem(CONFIG_STORAGE_KEY);
    if (!text) text = st.getItem(LEGACY_CONFIG_STORAGE_KEY);
    const raw = text ? JSON.parse(text) : null;
    return repairConfig(raw);
  } catch {
    return { ...DEFAULT_CONFIG };
  }
}

export function saveConfig(cfg) {
  try {
    const st = storage();
    if (st) st.setItem(CONFIG_STORAGE_KEY, JSON.stringify(cfg));
  } catch {
    // The configuration lives on in memory.
  }
}

// ---------------------------------------------------------------------------
// The shell's page bridge, fixed when the module loads

const bridge = (typeof window !== 'undefined' && window.__TAVORINE__
  && typeof window.__TAVORINE__.invoke === 'function') ? window.__TAVORINE__ : null;

// A bridge call as a promise: a synchronous throw becomes a rejection.
function callBridge(call) {
  try {
    return Promise.resolve(call());
  } catch (err) {
    return Promise.reject(err);
  }
}

function invoke(cmd, args) {
  if (!bridge) return Promise.resolve(null);
  return callBridge(() => (args === undefined ? bridge.invoke(cmd) : bridge.invoke(cmd, args)));
}

// Fire-and-forget: every rejection is ignored.
function send(cmd, args) {
  invoke(cmd, args).catch(() => {});
}

function listen(event, handler) {
  if (!bridge || typeof bridge.listen !== 'function') return Promise.resolve(() => {});
  return callBridge(() => bridge.listen(event, handler));
}

function emit(event, payload) {
  if (!bridge || typeof bridge.emit !== 'function') return Promise.resolve();
  return callBridge(() => bridge.emit(event, payload));
}

const ownWindow = bridge && bridge.currentWindow ? bridge.currentWindow : null;

// ---------------------------------------------------------------------------
// Synthesized sounds

let audioCtx = null;

function getAudioCtx() {
  if (!audioCtx) {
    const w = typeof window !== 'undefined' ? window : globalThis;
    const Ctor = w.AudioContext || w.webkitAudioContext;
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
      // A refused resume is ignored; the nodes play once audio is allowed.
    }
  }
  return audioCtx;
}

const jitter = (n) => (Math.random() * 2 - 1) * n;

// a at t → peak at t + x → 0.0008 at t + y, exponential ramps.
function envelope(param, t, a, peak, x, y) {
  param.setValueAtTime(a, t);
  param.exponentialRampToValueAtTime(peak, t + x);
  param.exponentialRampToValueAtTime(0.0008, t + y);
}

function sweep(param, t, f0, f1, at) {
  param.setValueAtTime(f0, t);
  param.exponentialRampToValueAtTime(f1, t + at);
}

// Runs `build(ctx, t0, s)` when the voice would sound; swallows every error.
function voice(flag, volume, floor, build) {
  try {
    const s = resolveAudioGainScale(flag, volume, floor);
    if (!(s > 0)) return;
    const ctx = getAudioCtx();
    if (!ctx) return;
    build(ctx, ctx.currentTime, s);
  } catch {
    // A voice never reports anything.
  }
}

function singleOsc(ctx, t, { wave, f0, f1, at, min, base, x, y, stop }, s) {
  const osc = ctx.createOscillator();
  const g = ctx.createGain();
  osc.type = wave;
  sweep(osc.frequency, t, f0, f1, at);
  envelope(g.gain, t, 0.001, Math.max(min, base * s), x, y);
  osc.connect(g);
  g.connect(ctx.destination);
  osc.start(t);
  osc.stop(t + stop);
}

// Multi-note voices: each note sweeps f0 → f1 and stops 15 ms after its decay.
function notes(ctx, t0, list, s) {
  for (const n of list) {
    const t = t0 + n.delay;
    singleOsc(ctx, t, {
      wave: n.wave, f0: n.f0, f1: n.f1, at: n.sweep, min: 0.0015, base: n.peak,
      x: 0.012, y: n.dur, stop: n.dur + 0.015,
    }, s);
  }
}

export function playKeyThock(flag, pitchOffset = 0, volume) {
  voice(flag, volume, 0, (ctx, t, s) => singleOsc(ctx, t, {
    wave: 'triangle', f0: 215 + 18 * (Number(pitchOffset) || 0) + jitter(12), f1: 78, at: 0.042,
    min: 0.002, base: 0.055, x: 0.006, y: 0.048, stop: 0.055,
  }, s));
}

export function playTailTapThock(flag, volume) {
  voice(flag, volume, 0, (ctx, t, s) => singleOsc(ctx, t, {
    wave: 'triangle', f0: 175 + jitter(9), f1: 68, at: 0.046,
    min: 0.0015, base: 0.032, x: 0.008, y: 0.052, stop: 0.058,
  }, s));
}

export function playHeavyTailSlam(flag, isSpace = false, volume) {
  voice(flag, volume, 0, (ctx, t, s) => {
    const body = ctx.createOscillator();
    const sub = ctx.createOscillator();
    const lp = ctx.createBiquadFilter();
    const g = ctx.createGain();
    body.type = 'triangle';
    sub.type = 'sine';
    lp.type = 'lowpass';
    sweep(body.frequency, t, (isSpace ? 132 : 148) + jitter(6), 42, 0.088);
    sweep(sub.frequency, t, isSpace ? 86 : 96, 34, 0.092);
    sweep(lp.frequency, t, isSpace ? 420 : 520, 120, 0.095);
    envelope(g.gain, t, 0.001, Math.max(0.0025, (isSpace ? 0.105 : 0.086) * s), 0.007, 0.105);
    body.connect(lp);
    sub.connect(lp);
    lp.connect(g);
    g.connect(ctx.destination);
    body.start(t);
    sub.start(t);
    body.stop(t + 0.115);
    sub.stop(t + 0.115);
  });
}

// A voice of one oscillator with fixed settings.
function tone(flag, volume, settings) {
  voice(flag, volume, 0, (ctx, t, s) => singleOsc(ctx, t, settings, s));
}

export function playTailPokeBoop(flag, volume) {
  tone(flag, volume, {
    wave: 'sine', f0: 320, f1: 540, at: 0.065, min: 0.0015, base: 0.036, x: 0.009, y: 0.085, stop: 0.095,
  });
}

export function playLiftPop(flag, volume) {
  tone(flag, volume, {
    wave: 'sine', f0: 270, f1: 490, at: 0.07, min: 0.0015, base: 0.034, x: 0.01, y: 0.085, stop: 0.095,
  });
}

export function playLandPlop(flag, volume) {
  tone(flag, volume, {
    wave: 'sine', f0: 240, f1: 115, at: 0.065, min: 0.0015, base: 0.038, x: 0.008, y: 0.075, stop: 0.085,
  });
}

export function playMouseTick(flag, volume) {
  tone(flag, volume, {
    wave: 'sine', f0: 660, f1: 220, at: 0.025, min: 0.0015, base: 0.04, x: 0.004, y: 0.03, stop: 0.035,
  });
}

export function playWebPluck(flag, volume) {
  voice(flag, volume, 0, (ctx, t, s) => {
    const b = 620 + jitter(45);
    singleOsc(ctx, t, {
      wave: 'triangle', f0: b, f1: 0.72 * b, at: 0.09, min: 0.0015, base: 0.042, x: 0.008, y: 0.11, stop: 0.12,
    }, s);
  });
}

export function playPomodoroChime(flag, finishedPhase, volume) {
  voice(flag, volume, 0.28, (ctx, t0, s) => {
    const freqs = finishedPhase === 'focus' ? [523.25, 659.25, 783.99] : [659.25, 523.25];
    freqs.forEach((f, i) => {
      const t = t0 + 0.13 * i;
      const osc = ctx.createOscillator();
      const g = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.setValueAtTime(f, t);
      envelope(g.gain, t, 0.001, Math.max(0.002, 0.075 * s), 0.018, 0.38);
      osc.connect(g);
      g.connect(ctx.destination);
      osc.start(t);
      osc.stop(t + 0.4);
    });
  });
}

const YARN_NOTES = {
  poke: [
    { delay: 0, wave: 'sine', f0: 360, f1: 580, sweep: 0.08, peak: 0.06, dur: 0.12 },
    { delay: 0.065, wave: 'triangle', f0: 540, f1: 720, sweep: 0.06, peak: 0.035, dur: 0.095 },
  ],
  bat: [
    { delay: 0, wave: 'triangle', f0: 250, f1: 155, sweep: 0.055, peak: 0.042, dur: 0.075 },
  ],
  entry: [
    { delay: 0, wave: 'sine', f0: 392, f1: 523.25, sweep: 0.09, peak: 0.055, dur: 0.13 },
    { delay: 0.09, wave: 'sine', f0: 523.25, f1: 659.25, sweep: 0.085, peak: 0.045, dur: 0.14 },
  ],
};

// Head-pat notes by the species' sound set (`sounds.pat` of its row).
const PAT_NOTES = {
  spider: [
    { delay: 0, wave: 'triangle', f0: 350, f1: 520, sweep: 0.075, peak: 0.044, dur: 0.11 },
    { delay: 0.055, wave: 'sine', f0: 540, f1: 680, sweep: 0.06, peak: 0.026, dur: 0.095 },
  ],
  soft: [
    { delay: 0, wave: 'sine', f0: 295, f1: 435, sweep: 0.085, peak: 0.045, dur: 0.125 },
    { delay: 0.065, wave: 'sine', f0: 440, f1: 550, sweep: 0.07, peak: 0.028, dur: 0.105 },
  ],
};

export function playYarnBounce(flag, kind = 'entry', volume) {
  const list = kind === 'poke' || kind === 'bat' ? YARN_NOTES[kind] : YARN_NOTES.entry;
  voice(flag, volume, 0, (ctx, t, s) => notes(ctx, t, list, s));
}

export function playPetBoop(flag, series = 'cat', volume) {
  const list = PAT_NOTES[getSpeciesEntry(series).sounds.pat] || PAT_NOTES.soft;
  voice(flag, volume, 0, (ctx, t, s) => notes(ctx, t, list, s));
}

export function playDuckQuack(flag, kind = 'poke', volume) {
  voice(flag, volume, 0, (ctx, t0, s) => {
    const j = jitter(23);
    const bursts = kind === 'entry'
      ? [{ delay: 0.06, f0: 410 + j, f1: 310 + 0.6 * j, dur: 0.11, peak: 0.065 }]
      : [
        { delay: 0, f0: 405 + j, f1: 290 + 0.6 * j, dur: 0.125, peak: 0.095 },
        { delay: 0.145, f0: 445 + j, f1: 325 + 0.6 * j, dur: 0.115, peak: 0.082 },
      ];
    for (const b of bursts) {
      const t = t0 + b.delay;
      const saw = ctx.createOscillator();
      const tri = ctx.createOscillator();
      const bp1 = ctx.createBiquadFilter();
      const bp2 = ctx.createBiquadFilter();
      const triGain = ctx.createGain();
      const env = ctx.createGain();
      saw.type = 'sawtooth';
      tri.type = 'triangle';
      sweep(saw.frequency, t, b.f0, Math.max(120, b.f1), b.dur);
      sweep(tri.frequency, t, 2.02 * b.f0, Math.max(240, 1.92 * b.f1), b.dur);
      bp1.type = 'bandpass';
      bp1.Q.setValueAtTime(4.8, t);
      sweep(bp1.frequency, t, 1180 + 1.4 * j, 640, b.dur);
      bp2.type = 'bandpass';
      bp2.Q.setValueAtTime(5.4, t);
      sweep(bp2.frequency, t, 2420 + 2.0 * j, 1380, b.dur);
      triGain.gain.setValueAtTime(0.32, t);
      const peak = Math.max(0.0015, b.peak * s);
      env.gain.setValueAtTime(0.0008, t);
      env.gain.exponentialRampToValueAtTime(peak, t + 0.014);
      env.gain.exponentialRampToValueAtTime(Math.max(0.001, 0.55 * b.peak * s), t + 0.65 * b.dur);
      env.gain.exponentialRampToValueAtTime(0.0008, t + b.dur + 0.02);
      saw.connect(bp1);
      saw.connect(bp2);
      tri.connect(triGain);
      triGain.connect(bp2);
      bp1.connect(env);
      bp2.connect(env);
      env.connect(ctx.destination);
      saw.start(t);
      tri.start(t);
      saw.stop(t + b.dur + 0.03);
      tri.stop(t + b.dur + 0.03);
    }
  });
}

// ---------------------------------------------------------------------------
// Page state

let config = null;
let stateMachine = null;
let renderer = null;
const held = new Set();
const buttons = new Set();
const labelMap = new Map();
let lastTrayTitle = '__init__';
let lastHitRectSig = '';
let hasGlobalMouseMove = false;
let nativeDragActive = false;
let gesture = null;
// Set while the shell drags the window itself (the native drag was refused):
// no motion events come then, and the release may never reach the page.
let shellDrag = null;
let stageEl = null;

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
const keyChannel = () => [config.keySoundEnabled, config.keySoundVolume];
const mouseChannel = () => [config.mouseSoundEnabled, config.mouseSoundVolume];
const ambient = () => [config.soundEnabled, config.soundVolume];
const currentSeries = () => getSeriesForSkin(config && config.skin);

function machineHolds(code) {
  const down = stateMachine && stateMachine.down;
  if (!down) return false;
  if (typeof down.has === 'function') return down.has(code);
  return Object.prototype.hasOwnProperty.call(down, code);
}

function machineIsPetting() {
  if (!stateMachine) return false;
  const p = stateMachine.isPetting;
  return typeof p === 'function' ? !!p.call(stateMachine) : !!p;
}

function publishDebugHandle() {
  if (typeof window === 'undefined') return;
  window.__brimDesktop = { stateMachine, renderer, config };
}

function playPatSound() {
  const [on, vol] = ambient();
  playPetBoop(on, currentSeries(), vol);
}

const smCallbacks = {
  onKeyActivity(act) {
    const [on, vol] = keyChannel();
    const a = act || {};
    if (a.side === 'T') {
      if (a.heavy) playHeavyTailSlam(on, !!a.isSpace, vol);
      else playTailTapThock(on, vol);
    } else {
      playKeyThock(on, a.side === 'R' ? 1 : -1, vol);
    }
  },
  onTailPoke() {
    const [on, vol] = ambient();
    playTailPokeBoop(on, vol);
  },
  onMouseClickActivity() {
    const [on, vol] = mouseChannel();
    playMouseTick(on, vol);
  },
  onTimerTick() {
    updatePomoPillAndTray();
    broadcastState();
  },
  onPhaseComplete(finishedPhase) {
    const [on, vol] = ambient();
    playPomodoroChime(on, finishedPhase, vol);
    updatePomoPillAndTray();
    broadcastState();
  },
  onBreakStart() {
    const [on, vol] = ambient();
    if (getSpeciesEntry(currentSeries()).sounds.restStart === 'duck') playDuckQuack(on, 'entry', vol);
    else playYarnBounce(on, 'entry', vol);
  },
  onStateChange() {
    updatePomoPillAndTray();
    broadcastState();
    pushHitRectsNow();
  },
};

const rendererHandlers = {
  externalKeyPointer: true,
  onSvgKeyDown(code, label) {
    if (!stateMachine) return;
    labelMap.set(code, label);
    held.add(code);
    pushInput();
  },
  onSvgKeyUp(code) {
    if (!stateMachine) return;
    held.delete(code);
    pushInput();
  },
  onYarnSound(kind) {
    const [on, vol] = ambient();
    playYarnBounce(on, kind, vol);
  },
  onDuckQuack(kind) {
    const [on, vol] = ambient();
    playDuckQuack(on, kind, vol);
  },
  onWebPluck() {
    const [on, vol] = ambient();
    playWebPluck(on, vol);
  },
};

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
  old.dispose();
  stateMachine = next;
  publishDebugHandle();
  renderer.setStateMachine(next);
}

function pushInput() {
  if (!stateMachine) return;
  stateMachine.setInput(new Set(held), new Set(buttons), labelMap);
}

export function broadcastState() {
  if (!stateMachine || !bridge) return;
  const sm = stateMachine;
  const snapshot = {
    config: { ...config },
    mode: sm.mode,
    pomoPhase: sm.pomoPhase,
    pomoPaused: !!sm.pomoPaused,
    focusRemainingSec: sm.focusRemainingSec,
    focusTotalSec: sm.focusTotalSec,
    todayPomodoros: sm.todayPomodoros,
    todayKeystrokes: sm.todayKeystrokes,
    todayClicks: sm.todayClicks,
  };
  emit('pet-state-update', snapshot).catch(() => {});
}

export function updatePomoPillAndTray() {
  if (!stateMachine) return;
  const title = stateMachine.pomoPhase !== 'idle' ? formatClock(stateMachine.focusRemainingSec) : '';
  if (title === lastTrayTitle) return;
  lastTrayTitle = title;
  send('update_tray_title', { title });
}

export function pushHitRectsNow() {
  if (!bridge || !renderer) return;
  let rects;
  try {
    rects = renderer.getNormalizedHitRects();
  } catch {
    return;
  }
  if (!Array.isArray(rects)) return;
  const sig = JSON.stringify(rects);
  if (sig === lastHitRectSig) return;
  lastHitRectSig = sig;
  send('update_hit_rects', { rects });
}

// ---------------------------------------------------------------------------
// Configuration patches

export function applyConfigPatch(input) {
  if (!stateMachine || !renderer) return;
  const patch = isPlainObject(input) ? input : {};
  const has = (k) => Object.prototype.hasOwnProperty.call(patch, k);

  // 1. Skin.
  if (has('skin') && isKnownSkin(patch.skin) && patch.skin !== config.skin) {
    config.skin = patch.skin;
    ensureStateMachineForSkin(patch.skin);
    renderer.applyConfig({ skin: patch.skin });
    pushHitRectsNow();
  }
  const machine = () => stateMachine;

  // 2. Scale: the native side resizes the window and the stage fills it.
  let scaleChanged = false;
  if (isFiniteNum(patch.petScale)) {
    const v = clamp(Math.round(patch.petScale * 20) / 20, 0.5, 2.0);
    if (Math.abs(v - config.petScale) > 0.001) {
      config.petScale = v;
      scaleChanged = true;
    }
  }

  // 3.–5. Desk side, chips, numpad, privacy.
  if (isBool(patch.leftHandedMouse)) {
    config.leftHandedMouse = patch.leftHandedMouse;
    renderer.applyConfig({ leftHandedMouse: patch.leftHandedMouse });
    machine().updateConfig({ leftHandedMouse: patch.leftHandedMouse });
  }
  for (const k of ['showKeyChips', 'showNumpad']) {
    if (isBool(patch[k])) {
      config[k] = patch[k];
      renderer.applyConfig({ [k]: patch[k] });
    }
  }
  let privacyChanged = false;
  if (isBool(patch.privacyMode)) {
    privacyChanged = patch.privacyMode !== config.privacyMode;
    config.privacyMode = patch.privacyMode;
    if (patch.privacyMode) {
      held.clear();
      buttons.clear();
    }
    renderer.applyConfig({ privacyMode: patch.privacyMode });
    machine().updateConfig({ privacyMode: patch.privacyMode });
  }

  // 6. Sound channels and the derived ambient pair.
  const keyFlag = isBool(patch.keySoundEnabled);
  const mouseFlag = isBool(patch.mouseSoundEnabled);
  if (keyFlag) config.keySoundEnabled = patch.keySoundEnabled;
  if (mouseFlag) config.mouseSoundEnabled = patch.mouseSoundEnabled;
  if (isBool(patch.soundEnabled) && !keyFlag && !mouseFlag) {
    config.keySoundEnabled = patch.soundEnabled;
    config.mouseSoundEnabled = patch.soundEnabled;
  }
  config.soundEnabled = !!(config.keySoundEnabled || config.mouseSoundEnabled);
  const volume = (v) => clamp(round2(v), 0, 1);
  const keyVol = isFiniteNum(patch.keySoundVolume);
  const mouseVol = isFiniteNum(patch.mouseSoundVolume);
  if (keyVol) config.keySoundVolume = volume(patch.keySoundVolume);
  if (mouseVol) config.mouseSoundVolume = volume(patch.mouseSoundVolume);
  if (isFiniteNum(patch.soundVolume) && !keyVol && !mouseVol) {
    config.keySoundVolume = volume(patch.soundVolume);
    config.mouseSoundVolume = volume(patch.soundVolume);
  }
  config.soundVolume = computeAmbientVolume(config);

  // 7. Pomodoro and rest reminder.
  const minuteKeys = [['pomoFocusMin', 1, 120], ['pomoBreakMin', 1, 60]];
  for (const [k, lo, hi] of minuteKeys) {
    if (isFiniteNum(patch[k])) {
      config[k] = clamp(Math.round(patch[k]), lo, hi);
      machine().updateConfig({ [k]: config[k] });
    }
  }
  if (isBool(patch.pomoAutoCycle)) {
    config.pomoAutoCycle = patch.pomoAutoCycle;
    machine().updateConfig({ pomoAutoCycle: patch.pomoAutoCycle });
  }
  if (isFiniteNum(patch.waterIntervalMin)) {
    config.waterIntervalMin = clamp(Math.round(patch.waterIntervalMin), 0, 240);
    machine().updateConfig({ waterIntervalMin: config.waterIntervalMin });
  }

  // 8. Accessory.
  if (HEADPHONE_STYLE_IDS.includes(patch.headphoneStyle)) {
    config.headphoneStyle = patch.headphoneStyle;
    renderer.applyConfig({ headphoneStyle: patch.headphoneStyle });
  }
  if (isHexColor(patch.headphoneColor)) {
    config.headphoneColor = patch.headphoneColor;
    renderer.applyConfig({ headphoneColor: patch.headphoneColor });
  }
  if (HEADPHONE_MODE_IDS.includes(patch.headphoneMode)) {
    config.headphoneMode = patch.headphoneMode;
    renderer.applyConfig({ headphoneMode: patch.headphoneMode });
  }

  // 9. Desk theme: a named preset writes its colours; explicit colours win.
  const desk = {};
  if (isDeskPresetValue(patch.deskThemePreset)) {
    config.deskThemePreset = patch.deskThemePreset;
    desk.deskThemePreset = patch.deskThemePreset;
    const preset = patch.deskThemePreset === 'auto' || patch.deskThemePreset === 'custom'
      ? null : DESK_THEME_PRESETS.find((p) => p.id === patch.deskThemePreset);
    if (preset) {
      const pairs = [['deskBaseColor', preset.base], ['deskKeyColor', preset.keyPlain],
        ['deskAccentColor', preset.keyAccent], ['deskMouseColor', preset.mouseBody]];
      for (const [k, v] of pairs) {
        if (isHexColor(v)) {
          config[k] = v;
          desk[k] = v;
        }
      }
    }
  }
  for (const k of DESK_COLOR_KEYS) {
    if (isHexColor(patch[k])) {
      config[k] = patch[k];
      desk[k] = patch[k];
    }
  }
  if (Object.keys(desk).length) renderer.applyConfig(desk);

  // 10. Native flags.
  let lockChanged = false;
  let gameChanged = false;
  if (isBool(patch.lockClickThrough)) {
    lockChanged = patch.lockClickThrough !== config.lockClickThrough;
    config.lockClickThrough = patch.lockClickThrough;
  }
  if (isBool(patch.gameSafeMode)) {
    gameChanged = patch.gameSafeMode !== config.gameSafeMode;
    config.gameSafeMode = patch.gameSafeMode;
  }

  // 11.–13.
  saveConfig(config);
  if (scaleChanged) send('set_pet_scale', { scale: config.petScale });
  if (lockChanged) send('set_lock_click_through', { locked: config.lockClickThrough });
  if (privacyChanged) send('set_privacy_mode', { enabled: config.privacyMode });
  if (gameChanged) send('set_game_safe_mode', { enabled: config.gameSafeMode });
  updatePomoPillAndTray();
  broadcastState();
  setTimeout(pushHitRectsNow, HIT_RECT_AFTER_PATCH_MS);
}

// ---------------------------------------------------------------------------
// Native events

function pressKey(code) {
  if (held.has(code)) {
    if (machineHolds(code)) return; // a repeat
    held.delete(code);
    pushInput();
  }
  labelMap.set(code, codeToLabel(code));
  held.add(code);
  pushInput();
}

function handleGlobalInput(ev) {
  const p = ev && ev.payload;
  if (!p || typeof p !== 'object' || !stateMachine) return;
  const codeOf = () => (typeof p.code === 'string' && p.code ? p.code : (p.side === 'R' ? 'KeyF' : 'KeyJ'));
  const buttonOf = () => (typeof p.button === 'string' && p.button ? p.button : 'left');
  switch (p.kind) {
    case 'privacy_toggle':
      applyConfigPatch({ privacyMode: !config.privacyMode });
      break;
    case 'key_down':
      pressKey(codeOf());
      break;
    case 'key_up':
      held.delete(codeOf());
      pushInput();
      break;
    case 'mouse_move': {
      hasGlobalMouseMove = true;
      const sw = Math.max(1, isFiniteNum(p.screenW) && p.screenW ? p.screenW : 1440);
      const sh = Math.max(1, isFiniteNum(p.screenH) && p.screenH ? p.screenH : 900);
      const normX = clamp((isFiniteNum(p.x) ? p.x : sw / 2) / sw, 0, 1);
      const normY = clamp((isFiniteNum(p.y) ? p.y : sh / 2) / sh, 0, 1);
      const x = isFiniteNum(p.relX) ? p.relX : normX * window.innerWidth;
      const y = isFiniteNum(p.relY) ? p.relY : normY * window.innerHeight;
      stateMachine.onPointerMove(x, y, now(), { normX, normY });
      break;
    }
    case 'mouse_down': {
      const b = buttonOf();
      if (buttons.has(b)) {
        buttons.delete(b);
        pushInput();
      }
      buttons.add(b);
      pushInput();
      break;
    }
    case 'mouse_up': {
      const named = typeof p.button === 'string' && p.button;
      const b = buttonOf();
      if (buttons.has(b)) {
        buttons.delete(b);
        pushInput();
      } else if (!named && buttons.size) {
        buttons.clear();
        pushInput();
      }
      break;
    }
    default:
      break;
  }
}

function handleApplyConfig(ev) {
  const p = ev && ev.payload;
  if (p === undefined || p === null) return;
  applyConfigPatch(p);
}

const ACTIONS = {
  pomo_toggle: () => stateMachine.togglePausePomodoro(),
  pomo_skip: () => stateMachine.skipPomodoroPhase(),
  pomo_reset: () => stateMachine.resetPomodoro(),
  trigger_water: () => {
    if (stateMachine.mode === 'break_reminder') stateMachine.acknowledgeBreak();
    else stateMachine.triggerBreakReminder();
  },
  toggle_sleep: () => stateMachine.toggleSleep(),
  toggle_privacy: () => applyConfigPatch({ privacyMode: !config.privacyMode }),
  toggle_lefthand: () => applyConfigPatch({ leftHandedMouse: !config.leftHandedMouse }),
  toggle_key_sound: () => applyConfigPatch({ keySoundEnabled: !config.keySoundEnabled }),
  toggle_mouse_sound: () => applyConfigPatch({ mouseSoundEnabled: !config.mouseSoundEnabled }),
  toggle_sound: () => {
    const next = !(config.keySoundEnabled || config.mouseSoundEnabled);
    applyConfigPatch({ keySoundEnabled: next, mouseSoundEnabled: next, soundEnabled: next });
  },
  preview_key_sound: () => playKeyThock(config.keySoundEnabled, 0, config.keySoundVolume),
  preview_sound: () => playKeyThock(config.keySoundEnabled, 0, config.keySoundVolume),
  preview_mouse_sound: () => playMouseTick(config.mouseSoundEnabled, config.mouseSoundVolume),
  toggle_lock: () => applyConfigPatch({ lockClickThrough: !config.lockClickThrough }),
  toggle_game_safe: () => applyConfigPatch({ gameSafeMode: config.gameSafeMode === false }),
  request_state: () => broadcastState(),
};

function handlePetAction(ev) {
  const p = ev && ev.payload;
  if (!p || typeof p !== 'object' || !stateMachine) return;
  const name = p.action;
  if (typeof name !== 'string' || !Object.prototype.hasOwnProperty.call(ACTIONS, name)) return;
  ACTIONS[name]();
}

function handleDragMotion(ev) {
  const p = ev && ev.payload;
  if (!p || typeof p !== 'object' || !stateMachine || !renderer) return;
  if (p.dragging) {
    nativeDragActive = true;
    if (!stateMachine.dragging) stateMachine.setDragging(true);
    renderer.setDragState(true);
    renderer.updateDragMotion(isFiniteNum(p.vx) ? p.vx : 0, isFiniteNum(p.vy) ? p.vy : 0, 0, 0);
  } else {
    gesture = null;
    finishDragSession();
  }
}

// ---------------------------------------------------------------------------
// Stage gestures and window drag

function clearHold(g) {
  if (g && g.holdTimer) {
    clearTimeout(g.holdTimer);
    g.holdTimer = null;
  }
}

function onStagePointerDown(e) {
  if (e.button === 2) {
    e.preventDefault();
    send('open_settings_window');
    return;
  }
  if (e.button !== 0 || !stateMachine || !renderer) return;
  if (e.target && typeof e.target.closest === 'function' && e.target.closest('.pomo-led-clock')) return;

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
  send('set_pointer_pressed', { pressed: true });

  const stillMine = () => gesture === g && !g.isDragging;
  let hold = null;
  if (g.hitBelly) {
    hold = () => {
      if (stateMachine.triggerBellyRub()) {
        renderer.triggerPetImpact(x, y, 0);
        playPatSound();
        g.petActive = true;
      }
    };
  } else if (g.hitHead && mode !== 'sleepy') {
    hold = () => {
      stateMachine.setPetting(true, g.hitHead);
      renderer.triggerPetImpact(x, y, g.hitHead);
      playPatSound();
      g.petActive = true;
    };
  } else if (g.hitKey && mode !== 'break_reminder') {
    hold = () => {
      const { code, label } = g.hitKey;
      labelMap.set(code, label);
      held.add(code);
      pushInput();
      g.keyPressedCode = code;
    };
  }
  if (hold) {
    g.holdTimer = setTimeout(() => {
      g.holdTimer = null;
      if (stillMine()) hold();
    }, HOLD_INTERACT_MS);
  }
  if (gesture) clearHold(gesture);
  gesture = g;
}

function onWindowPointerMove(e) {
  if (e.pointerType === 'touch' || !stateMachine) return;
  if (shellDrag && shellDrag.settled && e.buttons === 0) {
    endShellDrag();
    return;
  }
  const g = gesture;
  if (g && !g.isDragging) {
    const d = Math.hypot(e.clientX - g.startX, e.clientY - g.startY);
    if (d >= DRAG_THRESHOLD_PX) {
      startDesktopDragFromGesture(g);
      return;
    }
  }
  const dragging = nativeDragActive || (g && g.isDragging);
  if (!dragging && !hasGlobalMouseMove) {
    stateMachine.onPointerMove(e.clientX, e.clientY, now());
  }
}

export function startDesktopDragFromGesture(g) {
  if (!g || g.isDragging || !stateMachine || !renderer) return;
  clearHold(g);
  if (g.petActive) {
    stateMachine.setPetting(false);
    g.petActive = false;
  }
  if (g.keyPressedCode) {
    held.delete(g.keyPressedCode);
    pushInput();
    g.keyPressedCode = null;
  }
  g.isDragging = true;
  nativeDragActive = true;
  stateMachine.setDragging(true);
  renderer.setDragState(true);
  const [on, vol] = ambient();
  playLiftPop(on, vol);

  const grabNx = clamp(g.startX / Math.max(1, window.innerWidth), 0.02, 0.98);
  const grabNy = clamp(g.startY / Math.max(1, window.innerHeight), 0.02, 0.98);
  if (!bridge) return;
  invoke('begin_pet_drag', { grabNx, grabNy }).catch(() => {
    if (!ownWindow || typeof ownWindow.startDragging !== 'function') return;
    const session = { settled: false };
    shellDrag = session;
    const settle = () => { session.settled = true; };
    try {
      Promise.resolve(ownWindow.startDragging()).then(settle, settle);
    } catch {
      settle();
    }
  });
}

// The shell's own window drag swallows the release: the first pointer or blur
// event after it ends the drag here, so the pet never stays carried.
function endShellDrag() {
  shellDrag = null;
  const g = gesture;
  gesture = null;
  clearHold(g);
  send('end_pet_drag');
  finishDragSession();
}

export function finishDragSession() {
  const wasDragging = nativeDragActive || !!(gesture && gesture.isDragging);
  nativeDragActive = false;
  shellDrag = null;
  if (gesture) {
    clearHold(gesture);
    gesture.isDragging = false;
  }
  if (!wasDragging || !stateMachine || !renderer) return;
  stateMachine.setDragging(false);
  renderer.setDragState(false);
  const [on, vol] = ambient();
  playLandPlop(on, vol);
  setTimeout(pushHitRectsNow, DRAG_SETTLE_MS);
}

export function endDesktopGesture(cancel) {
  const g = gesture;
  gesture = null;
  clearHold(g);
  if (g && g.isDragging) {
    send('end_pet_drag');
    finishDragSession();
    return;
  }
  send('set_pointer_pressed', { pressed: false });
  if (!stateMachine) return;
  const keyHeld = g ? g.keyPressedCode : null;
  if (keyHeld) {
    held.delete(keyHeld);
    pushInput();
    g.keyPressedCode = null;
  }
  if (machineIsPetting()) stateMachine.setPetting(false);
  if (!cancel && g && !g.petActive && !keyHeld) executeTapAction(g);
}

function pat(g) {
  stateMachine.setPetting(true, g.hitHead);
  renderer.triggerPetImpact(g.startX, g.startY, g.hitHead);
  playPatSound();
  stateMachine.setPetting(false);
}

export function executeTapAction(g) {
  const sm = stateMachine;
  const r = renderer;
  if (!sm || !r || !g) return;
  const x = g.startX;
  const y = g.startY;
  const mode = sm.mode;
  if (mode === 'sleepy') {
    if (g.hitSleep || g.hitMouse) sm.wake();
    return;
  }
  if (mode === 'break_reminder') {
    if (g.hitToy) {
      if (r.pokeToy(x, y)) sm.refreshBreakActivity();
      return;
    }
    if (g.hitHead) {
      pat(g);
      return;
    }
    if (g.hitDeskEndsRest) {
      sm.acknowledgeBreak();
      return;
    }
  }
  if (g.hitBelly && sm.triggerBellyRub()) {
    r.triggerPetImpact(x, y, 0);
    playPatSound();
    return;
  }
  if (g.hitHead) {
    pat(g);
    return;
  }
  if (g.hitTail && typeof sm.triggerTailPoke === 'function' && sm.triggerTailPoke()) return;
  if (g.hitKey) {
    const { code, label } = g.hitKey;
    labelMap.set(code, label);
    held.add(code);
    pushInput();
    setTimeout(() => {
      held.delete(code);
      pushInput();
    }, TAP_KEY_MS);
  }
}

function onWindowPointerUp(e) {
  if (shellDrag && shellDrag.settled && e && e.type === 'pointerdown') {
    endShellDrag();
    return;
  }
  shellDrag = null;
  endDesktopGesture(e && e.type === 'pointercancel');
}

function onWindowBlur() {
  if (shellDrag) {
    if (shellDrag.settled) endShellDrag();
    return;
  }
  if (!nativeDragActive) endDesktopGesture(true);
}

function onContextMenu(e) {
  e.preventDefault();
  send('open_settings_window');
}

// ---------------------------------------------------------------------------
// The page's own keyboard (while the pet window has the focus)

function onKeyDown(e) {
  if (!stateMachine || e.metaKey || e.ctrlKey) return;
  const code = e.code;
  if (!code) return;
  if (e.altKey && e.shiftKey && code === 'KeyP') {
    e.preventDefault();
    if (!e.repeat) applyConfigPatch({ privacyMode: !config.privacyMode });
    return;
  }
  if (!e.repeat && held.has(code)) {
    held.delete(code);
    pushInput();
  }
  labelMap.set(code, codeToLabel(code));
  held.add(code);
  pushInput();
}

function onKeyUp(e) {
  if (!stateMachine || !e.code) return;
  held.delete(e.code);
  pushInput();
}

// ---------------------------------------------------------------------------
// Start

export async function initNativeBridge() {
  if (!bridge) return;
  const startCommands = [
    ['set_pet_scale', { scale: config.petScale }],
    ['set_lock_click_through', { locked: config.lockClickThrough }],
    ['set_privacy_mode', { enabled: config.privacyMode }],
    ['set_game_safe_mode', { enabled: config.gameSafeMode !== false }],
  ];
  for (const [cmd, args] of startCommands) {
    try {
      await invoke(cmd, args);
    } catch {
      // The native side keeps none of these; a refusal changes nothing here.
    }
  }
  setTimeout(pushHitRectsNow, HIT_RECT_AFTER_BRIDGE_MS);
  const listeners = [
    ['global-input', handleGlobalInput],
    ['pet-drag-motion', handleDragMotion],
    ['apply-config', handleApplyConfig],
    ['pet-action', handlePetAction],
  ];
  for (const [event, handler] of listeners) {
    try {
      await listen(event, handler);
    } catch {
      // Without this listener its events are lost; the pet still runs.
    }
  }
  broadcastState();
}

function registerPageListeners() {
  stageEl.addEventListener('pointerdown', onStagePointerDown);
  window.addEventListener('pointermove', onWindowPointerMove);
  window.addEventListener('pointerup', onWindowPointerUp);
  window.addEventListener('pointercancel', onWindowPointerUp);
  window.addEventListener('pointerdown', (e) => {
    if (shellDrag && shellDrag.settled) onWindowPointerUp(e);
  }, true);
  window.addEventListener('blur', onWindowBlur);
  window.addEventListener('contextmenu', onContextMenu);
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('keyup', onKeyUp);
}

export async function bootstrap() {
  config = loadConfig();
  stateMachine = createStateMachineForSkin(config.skin);
  renderer = new PetRenderer(stageEl, stateMachine, config, rendererHandlers);
  publishDebugHandle();
  setInterval(pushHitRectsNow, HIT_RECT_POLL_MS);
  window.addEventListener('resize', () => setTimeout(pushHitRectsNow, HIT_RECT_AFTER_RESIZE_MS));
  await initNativeBridge();
}

if (typeof document !== 'undefined') {
  stageEl = document.getElementById('desktop-stage-wrap');
  if (stageEl) {
    registerPageListeners();
    bootstrap().catch((err) => console.error('[desktop] start failed:', err));
  }
}
