// The overlays above the stage: key chips (stacking, the watchdog, fade in
// and out, what a release does) and the LED clock's text, mode and colon.

import { PAW_TIMING } from '../liquidCatConfig.js';
import { clamp } from './maths.js';

// Key chips: timing and placement

const CHIP_STACK_PX = 26;
function chipStackOffset(n) { return Math.min(2, n) * CHIP_STACK_PX; }
// Whether the watchdog starts a live chip's fade now.
function chipWatchdogFades(chip, now, held, timing = PAW_TIMING) {
  if (chip.gone) return false;
  const age = now - chip.born;
  if (!held && age >= timing.CHIP_MIN_TAP_MS) return true;
  return age >= timing.HOLD_MAX_MS + 300;
}

// Style of a chip at `now`: {opacity, lift, out}; out >= 1 means remove it.
function chipVisual(chip, now, timing = PAW_TIMING) {
  const out = chip.gone ? (now - chip.gone) / timing.CHIP_FADE_OUT_MS : 0;
  const fadeIn = Math.min(1, Math.max(0, (now - chip.born) / timing.CHIP_FADE_IN_MS));
  const lift = chip.stackOffset + 10 * Math.max(0, out);
  return { out, lift, opacity: fadeIn * (1 - clamp(out, 0, 1)) };
}

// What a ChipRelease does to a live chip: {fadeAt} to fade now, or {delay}
// for a timer when the chip is younger than the minimum tap.
function chipReleaseAction(chip, at, now, timing = PAW_TIMING) {
  const earliest = chip.born + timing.CHIP_MIN_TAP_MS;
  if (at >= earliest) return { fadeAt: at };
  return { delay: Math.max(16, earliest - now) };
}

// The Zzz's float, as the style sheet animates its spans: a 2.1 s
// ease-in-out cycle that rises 7 px at mid-cycle with opacity 0.35 -> 1 ->
// 0.35, the second span starting 0.35 s and the third 0.7 s after the first.
const ZZZ_FLOAT = Object.freeze({ periodMs: 2100, risePx: 7, low: 0.35, delaysMs: Object.freeze([0, 350, 700]) });

// CSS's cubic-bezier(x1, y1, x2, y2) timing function of a progress 0..1.
function cubicBezierEase(x1, y1, x2, y2) {
  const cx = 3 * x1; const bx = 3 * (x2 - x1) - cx; const ax = 1 - cx - bx;
  const cy = 3 * y1; const by = 3 * (y2 - y1) - cy; const ay = 1 - cy - by;
  const sx = (u) => ((ax * u + bx) * u + cx) * u;
  const sy = (u) => ((ay * u + by) * u + cy) * u;
  const dx = (u) => (3 * ax * u + 2 * bx) * u + cx;
  return (x) => {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    let u = x;
    for (let i = 0; i < 8; i++) {
      const e = sx(u) - x;
      if (Math.abs(e) < 1e-7) return sy(u);
      const d = dx(u);
      if (Math.abs(d) < 1e-6) break;
      u -= e / d;
    }
    let lo = 0; let hi = 1; u = x;
    for (let i = 0; i < 40; i++) {
      const v = sx(u);
      if (Math.abs(v - x) < 1e-7) break;
      if (v < x) lo = u; else hi = u;
      u = (lo + hi) / 2;
    }
    return sy(u);
  };
}
const easeInOut = cubicBezierEase(0.42, 0, 0.58, 1);

// One span's float `ms` after the Zzz was shown: {y (px, up is negative),
// opacity}, or null while the span waits for its start (it then shows as
// styled, unmoved and opaque, as an animation before its delay does).
function zzzFloat(ms, span, f = ZZZ_FLOAT) {
  const t = ms - f.delaysMs[span];
  if (!(t >= 0)) return null;
  const c = (t % f.periodMs) / f.periodMs;
  // Each half of the cycle eases on its own, from one key frame to the next.
  const k = c < 0.5 ? easeInOut(c * 2) : 1 - easeInOut(c * 2 - 1);
  return { y: -f.risePx * k, opacity: f.low + (1 - f.low) * k };
}

// LED clock text and mode

// "MM:SS" of a number of seconds, rounded up; minutes are not capped. The LED
// clock and the pages' countdowns show the same text.
function formatClock(sec) {
  const n = Number(sec);
  const s = Math.max(0, Math.ceil(Number.isFinite(n) ? n : 0));
  const mm = String(Math.floor(s / 60)).padStart(2, '0');
  const ss = String(s % 60).padStart(2, '0');
  return `${mm}:${ss}`;
}
const ledClockText = formatClock;

function ledClockMode(sm) {
  if (sm.pomoPaused) return 'paused';
  return sm.pomoPhase === 'break' ? 'break' : 'focus';
}

function ledColonOn(paused, reduceMotion, now) {
  return !!(paused || reduceMotion || Math.floor(now / 500) % 2 === 0);
}

export {
  CHIP_STACK_PX, chipStackOffset, chipWatchdogFades, chipVisual, chipReleaseAction, formatClock, ledClockText,
  ledClockMode, ledColonOn, ZZZ_FLOAT, cubicBezierEase, zzzFloat,
};
