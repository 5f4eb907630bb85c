// The pet's synthesized voices (Web Audio): short oscillator notes with pitch
// sweeps and exponential envelopes, one audio context per page, created on the
// first voice that would sound. Every voice takes an on/off flag and a volume
// and scales its loudness by `resolveAudioGainScale`; none ever throws.
//
// `createVoices(peaks)` builds the twelve voice functions; `peaks` replaces the
// peak bases of some voices (the showcase plays a few a little louder).
// `createPageSounds` routes a page's events to them with the channel of the
// live configuration that each event uses.
import { resolveAudioGainScale, getSpeciesEntry } from '../engine/liquidCatConfig.js';

export const DEFAULT_PEAKS = Object.freeze({
  key: 0.055, tailTap: 0.032, slam: 0.086, slamSpace: 0.105, lift: 0.034, land: 0.038, mouse: 0.04,
});

let audioCtx = null;

// A running audio context renders silence between voices on an audio thread
// of its own (3 % of a core under WebKit here, for as long as the page
// lives); after a quiet spell it is suspended, and the next voice resumes it.
// Longer than any voice lasts and than the gaps in steady typing.
export const QUIET_SUSPEND_MS = 15000;
let quietTimer = null;

function suspendWhenQuiet(ctx) {
  if (typeof ctx.suspend !== 'function' || typeof setTimeout !== 'function') return;
  // An offline context (the tests' renderer) suspends at a given time only.
  if (typeof OfflineAudioContext === 'function' && ctx instanceof OfflineAudioContext) return;
  if (quietTimer !== null) clearTimeout(quietTimer);
  quietTimer = setTimeout(() => {
    quietTimer = null;
    if (audioCtx !== ctx || ctx.state !== 'running') return;
    try {
      const p = ctx.suspend();
      if (p && typeof p.catch === 'function') p.catch(() => {});
    } catch {
      // A context that cannot suspend keeps running.
    }
  }, QUIET_SUSPEND_MS);
}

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
    suspendWhenQuiet(ctx);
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
    singleOsc(ctx, t0 + n.delay, {
      wave: n.wave, f0: n.f0, f1: n.f1, at: n.sweep, min: 0.0015, base: n.peak,
      x: 0.012, y: n.dur, stop: n.dur + 0.015,
    }, s);
  }
}

const note = (delay, wave, f0, f1, sweepAt, peak, dur) => Object.freeze({ delay, wave, f0, f1, sweep: sweepAt, peak, dur });

const YARN_NOTES = Object.freeze({
  poke: [note(0, 'sine', 360, 580, 0.08, 0.06, 0.12), note(0.065, 'triangle', 540, 720, 0.06, 0.035, 0.095)],
  bat: [note(0, 'triangle', 250, 155, 0.055, 0.042, 0.075)],
  entry: [note(0, 'sine', 392, 523.25, 0.09, 0.055, 0.13), note(0.09, 'sine', 523.25, 659.25, 0.085, 0.045, 0.14)],
});

// Head-pat notes by a species' sound set (`sounds.pat` of its row).
export const PAT_NOTES = Object.freeze({
  spider: [note(0, 'triangle', 350, 520, 0.075, 0.044, 0.11), note(0.055, 'sine', 540, 680, 0.06, 0.026, 0.095)],
  soft: [note(0, 'sine', 295, 435, 0.085, 0.045, 0.125), note(0.065, 'sine', 440, 550, 0.07, 0.028, 0.105)],
});

function duckBursts(ctx, t0, kind, s) {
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
    env.gain.setValueAtTime(0.0008, t);
    env.gain.exponentialRampToValueAtTime(Math.max(0.0015, b.peak * s), t + 0.014);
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
}

export function createVoices(peaks = {}) {
  const P = { ...DEFAULT_PEAKS, ...peaks };
  const tone = (flag, volume, settings) => voice(flag, volume, 0, (ctx, t, s) => singleOsc(ctx, t, settings, s));
  return Object.freeze({
    playKeyThock(flag, pitchOffset = 0, volume) {
      tone(flag, volume, {
        wave: 'triangle', f0: 215 + 18 * (Number(pitchOffset) || 0) + jitter(12), f1: 78, at: 0.042,
        min: 0.002, base: P.key, x: 0.006, y: 0.048, stop: 0.055,
      });
    },
    playTailTapThock(flag, volume) {
      tone(flag, volume, {
        wave: 'triangle', f0: 175 + jitter(9), f1: 68, at: 0.046, min: 0.0015, base: P.tailTap, x: 0.008, y: 0.052, stop: 0.058,
      });
    },
    playHeavyTailSlam(flag, isSpace = false, volume) {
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
        envelope(g.gain, t, 0.001, Math.max(0.0025, (isSpace ? P.slamSpace : P.slam) * s), 0.007, 0.105);
        body.connect(lp);
        sub.connect(lp);
        lp.connect(g);
        g.connect(ctx.destination);
        body.start(t);
        sub.start(t);
        body.stop(t + 0.115);
        sub.stop(t + 0.115);
      });
    },
    playTailPokeBoop(flag, volume) {
      tone(flag, volume, { wave: 'sine', f0: 320, f1: 540, at: 0.065, min: 0.0015, base: 0.036, x: 0.009, y: 0.085, stop: 0.095 });
    },
    playLiftPop(flag, volume) {
      tone(flag, volume, { wave: 'sine', f0: 270, f1: 490, at: 0.07, min: 0.0015, base: P.lift, x: 0.01, y: 0.085, stop: 0.095 });
    },
    playLandPlop(flag, volume) {
      tone(flag, volume, { wave: 'sine', f0: 240, f1: 115, at: 0.065, min: 0.0015, base: P.land, x: 0.008, y: 0.075, stop: 0.085 });
    },
    playMouseTick(flag, volume) {
      tone(flag, volume, { wave: 'sine', f0: 660, f1: 220, at: 0.025, min: 0.0015, base: P.mouse, x: 0.004, y: 0.03, stop: 0.035 });
    },
    playWebPluck(flag, volume) {
      voice(flag, volume, 0, (ctx, t, s) => {
        const b = 620 + jitter(45);
        singleOsc(ctx, t, {
          wave: 'triangle', f0: b, f1: 0.72 * b, at: 0.09, min: 0.0015, base: 0.042, x: 0.008, y: 0.11, stop: 0.12,
        }, s);
      });
    },
    playPomodoroChime(flag, finishedPhase, volume) {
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
    },
    playYarnBounce(flag, kind = 'entry', volume) {
      const list = kind === 'poke' || kind === 'bat' ? YARN_NOTES[kind] : YARN_NOTES.entry;
      voice(flag, volume, 0, (ctx, t, s) => notes(ctx, t, list, s));
    },
    playPetBoop(flag, series = 'cat', volume) {
      const list = PAT_NOTES[getSpeciesEntry(series).sounds.pat] || PAT_NOTES.soft;
      voice(flag, volume, 0, (ctx, t, s) => notes(ctx, t, list, s));
    },
    playDuckQuack(flag, kind = 'poke', volume) {
      voice(flag, volume, 0, (ctx, t0, s) => duckBursts(ctx, t0, kind, s));
    },
  });
}

// A page's sounds: each event with the channel the live configuration gives
// it (`getConfig()` → `PetConfig`), the series from its skin (`getSeries()`).
// `quiet()` (optional) silences the key, tail and mouse sounds of the machine.
export function createPageSounds(voices, getConfig, getSeries, quiet = () => false) {
  const key = () => [getConfig().keySoundEnabled, getConfig().keySoundVolume];
  const mouse = () => [getConfig().mouseSoundEnabled, getConfig().mouseSoundVolume];
  const ambient = () => [getConfig().soundEnabled, getConfig().soundVolume];
  const sounds = {
    keyActivity(act) {
      if (quiet()) return;
      const [on, vol] = key();
      const a = act || {};
      if (a.side === 'T') {
        if (a.heavy) voices.playHeavyTailSlam(on, !!a.isSpace, vol);
        else voices.playTailTapThock(on, vol);
      } else {
        voices.playKeyThock(on, a.side === 'R' ? 1 : -1, vol);
      }
    },
    tailPoke() { if (!quiet()) voices.playTailPokeBoop(...ambient()); },
    mouseClick() { if (!quiet()) voices.playMouseTick(...mouse()); },
    chime(finishedPhase) {
      const [on, vol] = ambient();
      voices.playPomodoroChime(on, finishedPhase, vol);
    },
    restStart() {
      const [on, vol] = ambient();
      if (getSpeciesEntry(getSeries()).sounds.restStart === 'duck') voices.playDuckQuack(on, 'entry', vol);
      else voices.playYarnBounce(on, 'entry', vol);
    },
    yarn(kind) {
      const [on, vol] = ambient();
      voices.playYarnBounce(on, kind, vol);
    },
    quack(kind) {
      const [on, vol] = ambient();
      voices.playDuckQuack(on, kind, vol);
    },
    pluck() { voices.playWebPluck(...ambient()); },
    pat() {
      const [on, vol] = ambient();
      voices.playPetBoop(on, getSeries(), vol);
    },
    lift() { voices.playLiftPop(...ambient()); },
    land() { voices.playLandPlop(...ambient()); },
    previewKey() {
      const [on, vol] = key();
      voices.playKeyThock(on, 0, vol);
    },
    previewMouse() { voices.playMouseTick(...mouse()); },
  };
  // The machine callbacks and renderer handlers that only sound.
  sounds.machineCallbacks = Object.freeze({
    onKeyActivity: (act) => sounds.keyActivity(act),
    onTailPoke: () => sounds.tailPoke(),
    onMouseClickActivity: () => sounds.mouseClick(),
    onBreakStart: () => sounds.restStart(),
  });
  sounds.rendererHandlers = Object.freeze({
    onYarnSound: (kind) => sounds.yarn(kind),
    onDuckQuack: (kind) => sounds.quack(kind),
    onWebPluck: () => sounds.pluck(),
  });
  return Object.freeze(sounds);
}
