// The pet's lasting run-time state as a small plain record the page can hand
// to the native side and take back after its web process was replaced: the
// Pomodoro (phase, pause, lengths, and the time left as a wall-clock deadline
// while it runs), today's counts, and the rest reminder's progress.
//
// Times in the record are wall-clock milliseconds (Date.now()), never the
// page's own clock, which starts again from zero in a new page. The machine
// writes and restores it (PetStateMachine.runtimeSnapshot and
// restoreRuntimeSnapshot); this module only knows its shape.
import { CONFIG_ROWS } from './configSchema.js';

export const RUNTIME_SNAPSHOT_KIND = 'tavorine-pet-runtime';
export const RUNTIME_SNAPSHOT_VERSION = 1;

export const SNAPSHOT_MODES = Object.freeze(['awake', 'focus', 'sleepy', 'break_reminder']);
export const SNAPSHOT_PHASES = Object.freeze(['idle', 'focus', 'break']);

// A remaining time may differ from its phase's bounds by rounding only.
const SLACK_SEC = 0.001;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const isCount = (v) => isNum(v) && v >= 0;
const DATE_TEXT = /^\d{4}-\d{2}-\d{2}$/;

// Seconds of a phase length within the configuration's range of minutes.
function lengthWithin(sec, key) {
  const [lo, hi] = CONFIG_ROWS[key].range;
  return isNum(sec) && sec >= lo * 60 && sec <= hi * 60;
}

// The record when `value` is one of ours and whole, with the time left of the
// phase at `savedAt` worked out (`remainingAtSave`); null for anything else (a
// foreign value, another version, a missing or out-of-range field).
export function readRuntimeSnapshot(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value;
  if (v.kind !== RUNTIME_SNAPSHOT_KIND || v.version !== RUNTIME_SNAPSHOT_VERSION) return null;
  if (!isNum(v.savedAt) || v.savedAt < 0) return null;
  if (!SNAPSHOT_MODES.includes(v.mode) || !SNAPSHOT_PHASES.includes(v.pomoPhase)) return null;
  if (typeof v.pomoPaused !== 'boolean') return null;
  if (!lengthWithin(v.pomoFocusSec, 'pomoFocusMin') || !lengthWithin(v.pomoBreakSec, 'pomoBreakMin')) return null;
  // The current phase's length: a focus or a break (the shorter range lies within the focus range).
  if (!lengthWithin(v.focusTotalSec, 'pomoFocusMin')) return null;
  const running = v.pomoPhase !== 'idle' && !v.pomoPaused;
  let remaining;
  if (running) {
    if (!isNum(v.focusEndsAt)) return null;
    remaining = (v.focusEndsAt - v.savedAt) / 1000;
  } else {
    if (!isNum(v.focusRemainingSec)) return null;
    remaining = v.focusRemainingSec;
  }
  if (remaining < -SLACK_SEC || remaining > v.focusTotalSec + SLACK_SEC) return null;
  if (!isCount(v.todayPomodoros) || !isCount(v.todayKeystrokes) || !isCount(v.todayClicks)) return null;
  if (typeof v.pomoDate !== 'string' || !DATE_TEXT.test(v.pomoDate)) return null;
  if (!isNum(v.waterElapsedSec) || v.waterElapsedSec < 0) return null;
  if (v.breakEnteredAt !== null && !isNum(v.breakEnteredAt)) return null;
  return Object.freeze({
    savedAt: v.savedAt,
    mode: v.mode,
    pomoPhase: v.pomoPhase,
    pomoPaused: v.pomoPaused,
    pomoFocusSec: v.pomoFocusSec,
    pomoBreakSec: v.pomoBreakSec,
    focusTotalSec: v.focusTotalSec,
    remainingAtSave: Math.min(v.focusTotalSec, Math.max(0, remaining)),
    todayPomodoros: v.todayPomodoros,
    pomoDate: v.pomoDate,
    todayKeystrokes: v.todayKeystrokes,
    todayClicks: v.todayClicks,
    waterElapsedSec: v.waterElapsedSec,
    breakEnteredAt: v.breakEnteredAt,
  });
}
