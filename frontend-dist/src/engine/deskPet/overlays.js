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

// LED clock text and mode

function ledClockText(remainingSec) {
  const s = Math.max(0, Math.ceil(Number(remainingSec) || 0));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

function ledClockMode(sm) {
  if (sm.pomoPaused) return 'paused';
  return sm.pomoPhase === 'break' ? 'break' : 'focus';
}

function ledColonOn(paused, reduceMotion, now) {
  return !!(paused || reduceMotion || Math.floor(now / 500) % 2 === 0);
}

export {
  CHIP_STACK_PX, chipStackOffset, chipWatchdogFades, chipVisual, chipReleaseAction, ledClockText, ledClockMode,
  ledColonOn,
};
