// The pet's logical state: held keys and buttons, which paw strikes which key
// and when it lands, pointer and attention, the cat's behaviours, and the
// Pomodoro timer, rest reminder, sleep timeout and today's count.
//
// The machine changes only through its methods, advances only in `tick`, and
// reports only through the optional members of its callbacks object. Every
// method takes an optional last argument `now` (milliseconds on the page's
// monotonic clock); the current time is used when it is absent.
import {
  LEFT_HAND_KEYS,
  PAW_TIMING,
  CAT_INTERACTION_TUNING,
  getSeriesForSkin,
  getSpeciesEntry,
  NO_EXTRA_BEHAVIOURS,
} from './liquidCatConfig.js';
import { machineNumber } from './configSchema.js';
import { RUNTIME_SNAPSHOT_KIND, RUNTIME_SNAPSHOT_VERSION, readRuntimeSnapshot } from './runtimeSnapshot.js';

export const LONG_AGO = -1e9;

// ---------------------------------------------------------------------------
// Behaviour tables

export const CAT_DEEP_IDLE_THRESHOLD_MS = 45000;
export const CAT_BELLY_IDLE_COOLDOWN_MS = 90000;
export const CAT_PET_BELLY_TAP_COUNT = 4;
export const CAT_PET_BELLY_TAP_WINDOW_MS = 4500;
export const CAT_PET_BELLY_TAP_MIN_GAP_MS = 120;
export const CAT_PET_BELLY_HOLD_MS = 1600;

export const IDLE_ACT_POOL = Object.freeze(['lookL', 'lookR', 'tilt', 'ear', 'ear', 'lick', 'lick']);
export const CAT_DEEP_IDLE_ACT_POOL = Object.freeze(['lookL', 'lookR', 'tilt', 'ear', 'lick', 'belly_up', 'belly_up', 'stretch']);
export const CAT_DEEP_IDLE_NO_BELLY_POOL = Object.freeze(['lookL', 'lookR', 'tilt', 'ear', 'lick', 'stretch']);

export const IDLE_ACT_DURATION = Object.freeze({
  ear: 420,
  lick: 3200,
  lookL: 1700,
  lookR: 1700,
  tilt: 1700,
  belly_up: 7200,
  stretch: 2800,
});
const DEFAULT_ACT_DURATION_MS = 1700;

export const TAIL_ACT_DURATION = Object.freeze({
  sweep: 2400,
  flick: 1100,
  tap_key: 280,
  slam_key: 440,
  poke_fluff: 780,
});

const REST_AUTO_DISMISS_MS = 120000;
// Running the timers over time the page was away: the shortest step, and a
// bound on the steps (each rule that comes due takes one or two).
const CATCH_UP_MIN_STEP_MS = 1;
const CATCH_UP_MAX_STEPS = 100000;
const POMO_STATS_KEY = 'tavorine_pomo_stats_v1';
const POMO_STATS_LEGACY_KEY = 'brimlora_pomo_stats_v1';

// ---------------------------------------------------------------------------
// Small helpers (the frog's machine shares the exported ones)

export function clockNow(now) {
  if (typeof now === 'number' && Number.isFinite(now)) return now;
  return globalThis.performance ? globalThis.performance.now() : Date.now();
}

// Milliseconds on the wall clock (the given time, else Date.now()).
function wallClockNow(wallNow) {
  return typeof wallNow === 'number' && Number.isFinite(wallNow) ? wallNow : Date.now();
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export const uniform = (lo, hi) => lo + Math.random() * (hi - lo);

// An idle act's length from a species' table; an act it does not list lasts
// the default.
export function actDuration(table, act) {
  return Object.prototype.hasOwnProperty.call(table, act) ? table[act] : DEFAULT_ACT_DURATION_MS;
}
const pickFrom = (list) => list[Math.floor(Math.random() * list.length) % list.length];

// Minutes as the machine takes them: a value that is not a non-zero number
// counts as the default; the rest is clamped to the range.
function localDateText(date = new Date()) {
  const y = String(date.getFullYear()).padStart(4, '0');
  const m = String(date.getMonth() + 1).padStart(2, '0');
  const d = String(date.getDate()).padStart(2, '0');
  return `${y}-${m}-${d}`;
}

function readStorage(key) {
  try {
    const store = globalThis.localStorage;
    if (!store) return null;
    return store.getItem(key);
  } catch {
    return null;
  }
}

function loadTodayCount(today) {
  try {
    let raw = readStorage(POMO_STATS_KEY);
    if (!raw) raw = readStorage(POMO_STATS_LEGACY_KEY);
    if (!raw) return 0;
    const rec = JSON.parse(raw);
    if (!rec || typeof rec !== 'object' || rec.date !== today) return 0;
    const n = Number(rec.count);
    return Number.isFinite(n) ? Math.max(0, n) : 0;
  } catch {
    return 0;
  }
}

function saveTodayCount(date, count) {
  try {
    const store = globalThis.localStorage;
    if (store) store.setItem(POMO_STATS_KEY, JSON.stringify({ date, count }));
  } catch {
    // storage full or disabled: the count simply is not kept
  }
}

function readReduceMotion() {
  try {
    if (typeof globalThis.matchMedia !== 'function') return false;
    return !!globalThis.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

function labelFrom(labelMap, code) {
  if (!labelMap) return '';
  let v;
  if (typeof labelMap.get === 'function') v = labelMap.get(code);
  else v = labelMap[code];
  return v === undefined || v === null ? '' : String(v);
}

function sizeOf(set) {
  if (!set) return 0;
  if (typeof set.size === 'number') return set.size;
  if (typeof set.length === 'number') return set.length;
  return Array.from(set).length;
}

function makePaw(side) {
  return {
    side,
    mode: 'rest',
    tapAt: LONG_AGO,
    strikeSeq: 0,
    startedFromUp: false,
    landed: true,
    pending: null,
    target: null,
    held: 0,
  };
}

// A random spot on the paw's half of the keyboard (design square 1000 x 1000).
function privacyTarget(side) {
  return {
    code: null,
    spaceOffsetDir: 0,
    privX: side === 'L' ? uniform(320, 495) : uniform(565, 745),
    privY: uniform(682, 742),
  };
}

// ---------------------------------------------------------------------------

export class PetStateMachine {
  constructor(config, callbacks, now) {
    const t = clockNow(now);
    this.config = { ...(config || {}) };
    this.callbacks = callbacks || {};

    this.mode = 'awake';

    // activity
    this.lastInput = t;
    this.lastKey = LONG_AGO;
    this.lastMouse = LONG_AGO;
    this.lastSide = 'L';
    this.joltAt = LONG_AGO;
    this.wokeAt = LONG_AGO;
    this.bounceAt = LONG_AGO;
    this.rate = 0;
    this.thump = 0;
    this.thumpSide = 0;
    this.todayKeystrokes = 0;
    this.todayClicks = 0;

    // held input
    this.down = new Map();
    this.downAt = new Map();
    this.shownKeys = new Set();
    this.buttonsDown = 0;
    this.buttonsAt = 0;
    this.mouseDown = false;
    this.mouseClickTime = LONG_AGO;

    // pointer
    this.pointerClient = null;
    this.pointerNorm = null;
    this.lastPointerClient = null;
    this.wigX = 0;
    this.wigY = 0;
    this.demoMouseUntil = 0;

    // look and state
    this.blinkAt = t + 2500;
    this.blinkUntil = 0;
    this.pet = false;
    this.petSide = -1;
    this.happyUntil = 0;
    this.dragging = false;
    this.reduceMotion = readReduceMotion();
    this.paws = { L: makePaw('L'), R: makePaw('R') };

    // cat behaviours
    this._resetBehaviours(t);
    this.lastBellyUpAt = LONG_AGO;
    this.petStartAt = 0;
    this.petStreakTimes = [];
    this.lastAngerParticleAt = LONG_AGO;

    // Pomodoro, rest reminder, today's count
    this.pomoPhase = 'idle';
    this.pomoPaused = false;
    this.pomoFocusSec = machineNumber('pomoFocusMin', this.config.pomoFocusMin, true) * 60;
    this.pomoBreakSec = machineNumber('pomoBreakMin', this.config.pomoBreakMin, true) * 60;
    this.focusRunning = false;
    this.focusTotalSec = this.pomoFocusSec;
    this.focusRemainingSec = this.pomoFocusSec;
    this._pomoDate = localDateText();
    this.todayPomodoros = loadTodayCount(this._pomoDate);
    this.waterElapsedSec = 0;
    this.breakEnteredAt = 0;
    this._lastTickEmitSec = -1;

    // queues
    this.landEvents = [];
    this.chipReleases = [];
    this.particles = [];

    // Every tick sweeps held keys at its own time. While nothing ticks the
    // machine (no frames, as on a hidden page) this timer sweeps them on the
    // page's clock instead; a machine that is being ticked is left to its
    // ticks, so one driven at chosen times sees only those.
    this._tickedSinceSweep = false;
    this._sweepTimer = setInterval(() => {
      if (this._tickedSinceSweep) this._tickedSinceSweep = false;
      else this.sweepHeld();
    }, PAW_TIMING.HOLD_SWEEP_MS);
    if (this._sweepTimer && typeof this._sweepTimer.unref === 'function') this._sweepTimer.unref();
  }

  dispose() {
    if (this._sweepTimer !== null) clearInterval(this._sweepTimer);
    this._sweepTimer = null;
  }

  // -------------------------------------------------------------------------
  // Getters and small queries

  get isPetting() { return this.pet; }

  get mousePaw() { return this.config.leftHandedMouse ? 'R' : 'L'; }

  get deskDir() { return this.config.leftHandedMouse ? -1 : 1; }

  pawFor(code) { return LEFT_HAND_KEYS.has(code) ? 'R' : 'L'; }

  // The species' own behaviours (its row's `behaviours`; none for a series
  // the table does not hold).
  _behaviours() {
    const series = getSeriesForSkin(this.config.skin);
    const row = getSpeciesEntry(series);
    return (row.id === series && row.behaviours) || NO_EXTRA_BEHAVIOURS;
  }

  _emit(name, ...args) {
    const fn = this.callbacks && this.callbacks[name];
    if (typeof fn === 'function') fn(...args);
  }

  _emitState() {
    this._emit('onStateChange', {
      mode: this.mode,
      isPetting: this.pet,
      focusRunning: this.focusRunning,
      focusRemainingSec: this.focusRemainingSec,
      pomoPhase: this.pomoPhase,
      pomoPaused: this.pomoPaused,
      pomoTotalSec: this.focusTotalSec,
      todayPomodoros: this.todayPomodoros,
      todayKeystrokes: this.todayKeystrokes,
      todayClicks: this.todayClicks,
    });
  }

  _emitTimerTick() {
    this._emit('onTimerTick', this.focusRemainingSec, this.focusTotalSec, {
      phase: this.pomoPhase,
      paused: this.pomoPaused,
      todayPomodoros: this.todayPomodoros,
    });
  }

  _queueParticle(kind) { this.particles.push({ kind }); }

  _drain(queue) {
    const out = this[queue];
    this[queue] = [];
    return out;
  }

  consumeLandEvents() { return this._drain('landEvents'); }

  consumeChipReleases() { return this._drain('chipReleases'); }

  consumeParticles() { return this._drain('particles'); }

  // -------------------------------------------------------------------------
  // Input

  setInput(keySet, buttonSet, labelMap, now) {
    const t = clockNow(now);
    const keys = keySet ? Array.from(keySet) : [];
    const wanted = new Set(keys);
    for (const code of Array.from(this.shownKeys)) {
      if (!wanted.has(code)) this.keyUp(code, t);
    }
    for (const code of keys) {
      if (this.shownKeys.has(code)) continue;
      this.keyDown(code, labelFrom(labelMap, code), t);
      this.downAt.set(code, t);
    }
    this.shownKeys = new Set(keys);

    const n = sizeOf(buttonSet);
    if (n !== this.buttonsDown) {
      this.mouseDown = n > 0;
      this.buttonsDown = n;
      this.buttonsAt = n > 0 ? t : 0;
      const bellyUp = this.act === 'belly_up';
      if (!bellyUp) {
        this.wake(t);
        this.lastMouse = t;
      }
      if (n > 0) {
        this.mouseClickTime = t;
        this.todayClicks += 1;
        this.clickRate = Math.min(10, this.clickRate + 1);
        if (!bellyUp) {
          this.thump = Math.max(this.thump, 0.55);
          this.thumpSide = this.mousePaw === 'L' ? -1 : 1;
        }
        this._emit('onMouseClickActivity', { todayClicks: this.todayClicks, clickRate: this.clickRate });
      }
    }
  }

  // The side of a stroke: the space bar goes to the free paw while the mouse
  // paw is on the mouse.
  _sideFor(code, now) {
    if (code === 'Space' && now - this.lastMouse < PAW_TIMING.MOUSE_ON_MS) {
      return this.mousePaw === 'L' ? 'R' : 'L';
    }
    return this.pawFor(code);
  }

  keyDown(code, displayLabel, now) {
    const t = clockNow(now);
    if (this.down.has(code)) return;
    if (this.mode === 'break_reminder') this.acknowledgeBreak(t);
    this.wake(t);
    this._strokeKey(code, displayLabel, this._sideFor(code, t), t);
  }

  // Who strikes a new key: the cat's tail may take it, else the paw of its side.
  _strokeKey(code, displayLabel, side, now) {
    if (!this._catKeyStroke(code, displayLabel, side, now)) this._pawKeyStroke(code, displayLabel, side, now);
  }

  // The key held by `actuator` ('L', 'R', 'T' or a species' own) and counted.
  _pressKey(code, actuator, now) {
    this.down.set(code, actuator);
    this.downAt.set(code, now);
    this.todayKeystrokes += 1;
  }

  // The name a paw's stroke goes by in privacy mode.
  _privacyPawLabel(side) { return side === 'R' ? '左爪' : '右爪'; }

  _pawKeyStroke(code, displayLabel, side, now) {
    this._pressKey(code, side, now);
    const paw = this.paws[side];

    if (this.config.privacyMode) {
      this.strike(paw, privacyTarget(side), null, now);
      paw.held = 1;
      this._emit('onKeyActivity', {
        code,
        label: this._privacyPawLabel(side),
        side,
        todayKeystrokes: this.todayKeystrokes,
      });
      return;
    }

    const label = displayLabel ? String(displayLabel) : code;
    const spaceOffsetDir = code === 'Space' ? (side === 'L' ? -1 : 1) : 0;
    this.strike(paw, { code, spaceOffsetDir, privX: null, privY: null }, { code, label, spaceOffsetDir }, now);
    paw.held = 1;
    this._emit('onKeyActivity', { code, label, side, todayKeystrokes: this.todayKeystrokes });
  }

  // The cat's part of a key stroke: Enter nod, space window, rate and burst
  // tracking, anger and the tail assist. Returns true when the tail took the
  // key (the stroke ends there).
  _catKeyStroke(code, displayLabel, side, now) {
    const T = CAT_INTERACTION_TUNING;
    const own = this._behaviours();
    const isSpace = code === 'Space';

    if (own.moods && (code === 'Enter' || code === 'NumpadEnter')) this.enterNodAt = now;

    let spaceCount = 0;
    if (isSpace) {
      while (this.spaceTapTimes.length && now - this.spaceTapTimes[0] > T.SPACE_WINDOW_MS) {
        this.spaceTapTimes.shift();
      }
      this.spaceTapTimes.push(now);
      spaceCount = this.spaceTapTimes.length;
    }

    const nextRate = Math.min(12, this.rate + 1);
    this.burstPeakRate = Math.max(this.burstPeakRate, nextRate);

    if (own.moods && !this.dragging) {
      let delta = 0;
      if (isSpace && spaceCount >= T.ANGER_SPACE_BURST_COUNT) {
        delta += 0.25 + 0.08 * (spaceCount - T.ANGER_SPACE_BURST_COUNT);
      }
      if (nextRate >= T.ANGER_RATE_THRESHOLD) {
        delta += 0.14 + 0.045 * (nextRate - T.ANGER_RATE_THRESHOLD);
      }
      if (this.isAngry && (nextRate >= 5.2 || (isSpace && spaceCount >= 2))) {
        delta = Math.max(delta, 0.12);
        this.angryUntil = Math.max(this.angryUntil, now + T.ANGER_HOLD_MS);
      }
      if (delta > 0) {
        this.anger = clamp(this.anger + delta, 0, 1);
        if (!this.isAngry && this.anger >= T.ANGER_ENTER_LEVEL) {
          this.isAngry = true;
          this.angryUntil = now + T.ANGER_HOLD_MS;
          this._emitAngryParticle(true, now);
        }
      }
    }

    const angry = this.isAngry;
    const p = this.paws[side];
    const pawBusy = !p.landed || now - p.tapAt < 140;
    const bothActive = now - this.paws.L.tapAt < 320 && now - this.paws.R.tapAt < 320;
    const gaming = now - this.lastMouse < PAW_TIMING.MOUSE_ON_MS
      && now - this.lastKey < T.SPACE_GAMING_KEY_WINDOW_MS;
    const spaceCooldown = angry ? T.ANGRY_SPACE_COOLDOWN_MS : T.SPACE_TAIL_COOLDOWN_MS;
    const generalCooldown = angry ? T.ANGRY_GENERAL_COOLDOWN_MS : T.GENERAL_TAIL_COOLDOWN_MS;
    const sinceTail = now - this.lastTailAssistAt;
    const spaceWanted = isSpace
      && (angry || this.rate >= T.SPACE_TAIL_RATE || spaceCount >= T.SPACE_TAIL_COUNT || gaming)
      && sinceTail >= spaceCooldown;
    const generalWanted = !isSpace && this.rate >= T.GENERAL_TAIL_RATE && pawBusy && bothActive
      && sinceTail >= generalCooldown;
    if (!(own.tail && !this.reduceMotion && !this.dragging && (spaceWanted || generalWanted))) return false;

    // The tail strikes the key at once.
    const privacy = !!this.config.privacyMode;
    const label = displayLabel ? String(displayLabel) : code;
    const heavy = angry || (isSpace && this.anger >= 0.58);
    this._pressKey(code, 'T', now);
    this.lastKey = now;
    this.rate = nextRate;
    this.thump = heavy ? (isSpace ? 1.55 : 1.32) : 1.0;
    this.thumpSide = this.deskDir;
    if (heavy) {
      this.keyboardShock = Math.max(this.keyboardShock, isSpace ? 1.0 : 0.78);
      this._emitAngryParticle(false, now);
    }
    this.joltAt = now;
    this.lastTailAssistAt = now;
    this._startTailAct(heavy ? 'slam_key' : 'tap_key', now);
    this.tailTapKey = privacy ? { code: null, label: '尾巴' } : { code, label };
    if (!privacy) {
      this.landEvents.push({ code, label, side: 'T', stillHeld: true, at: now, heavy, angry });
    }
    this._emit('onKeyActivity', {
      code,
      label: privacy ? '尾巴' : label,
      side: 'T',
      heavy,
      angry,
      isSpace,
      todayKeystrokes: this.todayKeystrokes,
    });
    return true;
  }

  strike(paw, target, pending, now) {
    const t = clockNow(now);
    if (!paw.landed) this.land(paw, t);
    const fromUp = paw.mode === 'up';
    paw.startedFromUp = fromUp;
    paw.strikeSeq += 1;
    paw.tapAt = fromUp ? t - PAW_TIMING.RISE_MS : t;
    paw.landed = false;
    paw.pending = pending || null;
    paw.target = target || null;
    paw.mode = 'key';
    this._noteStroke(paw.side, t);
  }

  // What every stroke does to the pet, whatever strikes.
  _noteStroke(side, now) {
    this.lastKey = now;
    this.lastSide = side;
    this.rate = Math.min(12, this.rate + 1);
  }

  land(paw, now) {
    this._landStriker(paw, paw.side, paw.side === 'L' ? -1 : 1, clockNow(now));
  }

  // A striker (paw, tongue...) lands: the desk thumps and the stroke's key,
  // if it has one waiting, is reported as landed under `side`.
  _landStriker(striker, side, thumpSide, now) {
    striker.landed = true;
    this.thump = 1;
    this.thumpSide = thumpSide;
    this.joltAt = now;
    if (striker.pending) {
      const { code, label } = striker.pending;
      striker.pending = null;
      this.landEvents.push({ code, label, side, stillHeld: this.down.has(code), at: now });
    }
  }

  // The striker whose `held` follows the keys held by `actuator`, if any.
  _holderOf(actuator) {
    return actuator === 'L' || actuator === 'R' ? this.paws[actuator] : null;
  }

  keyUp(code, now) {
    const t = clockNow(now);
    if (!this.down.has(code)) return;
    const actuator = this.down.get(code);
    this.down.delete(code);
    this.downAt.delete(code);
    const holder = this._holderOf(actuator);
    if (holder) {
      let other = false;
      for (const a of this.down.values()) if (a === actuator) { other = true; break; }
      if (!other) holder.held = 0;
    }
    this.chipReleases.push({ code, at: t });
  }

  // Releases keys held longer than HOLD_MAX_MS and a stuck mouse button.
  sweepHeld(now) {
    const t = clockNow(now);
    for (const [code, at] of Array.from(this.downAt)) {
      if (t - at <= PAW_TIMING.HOLD_MAX_MS) continue;
      if (this.down.has(code)) this.keyUp(code, t);
      else this.downAt.delete(code);
    }
    if (this.mouseDown && this.buttonsAt && t - this.buttonsAt > PAW_TIMING.HOLD_MAX_MS) {
      this.mouseDown = false;
    }
  }

  clearInputs(now) {
    const t = clockNow(now);
    for (const code of Array.from(this.down.keys())) this.keyUp(code, t);
    for (const paw of [this.paws.L, this.paws.R]) {
      paw.pending = null;
      paw.landed = true;
      paw.held = 0;
    }
    this.shownKeys = new Set();
    this.downAt.clear();
    this.buttonsDown = 0;
    this.buttonsAt = 0;
    this.mouseDown = false;
  }

  onPointerMove(clientX, clientY, now, meta) {
    const t = clockNow(now);
    const point = { x: clientX, y: clientY };
    this.pointerClient = point;

    if (meta && Number.isFinite(meta.normX) && Number.isFinite(meta.normY)) {
      this.pointerNorm = { x: clamp(meta.normX, 0, 1), y: clamp(meta.normY, 0, 1) };
    } else {
      const w = globalThis.innerWidth;
      const h = globalThis.innerHeight;
      if (w > 0 && h > 0) this.pointerNorm = { x: clamp(clientX / w, 0, 1), y: clamp(clientY / h, 0, 1) };
    }

    if (this.pet || this.dragging || this.mode === 'break_reminder' || this.pomoPhase === 'break'
        || this.act === 'belly_up') {
      this.lastPointerClient = { ...point };
      return;
    }
    if (this.lastPointerClient) {
      const dx = clientX - this.lastPointerClient.x;
      const dy = clientY - this.lastPointerClient.y;
      if (Math.abs(dx) + Math.abs(dy) > PAW_TIMING.MOUSE_DEADZONE_PX) {
        this.wake(t);
        this.lastMouse = t;
        this.wigX = clamp(this.wigX - 0.004 * dx, -0.16, 0.16);
        this.wigY = clamp(this.wigY - 0.004 * dy, -0.12, 0.12);
        this.lastPointerClient = { ...point };
      }
    } else {
      this.lastPointerClient = { ...point };
    }
  }

  onPointerLeaveWindow() {
    this.pointerClient = null;
    this.pointerNorm = null;
    this.lastPointerClient = null;
  }

  setReduceMotion(on) {
    this.reduceMotion = !!on;
    if (this.reduceMotion) {
      this.act = null;
      this.bellyRubUntil = 0;
      this.tailAct = null;
      this.tailTapKey = null;
    }
  }

  wake(now) {
    const t = clockNow(now);
    if (this.mode === 'sleepy') {
      this.mode = this._awakeMode();
      this.blinkUntil = t + PAW_TIMING.WAKE_BLINK_MS;
      this.blinkAt = t + 620;
      this.wokeAt = t;
      this.bounceAt = t + PAW_TIMING.WAKE_BOUNCE_DELAY_MS;
      this._emitState();
    }
    this.lastInput = t;
  }

  updateConfig(patch, now) {
    const t = clockNow(now);
    const p = patch || {};
    const oldPrivacy = !!this.config.privacyMode;
    const oldWater = this.config.waterIntervalMin;
    const oldSeries = getSeriesForSkin(this.config.skin);
    this.config = { ...this.config, ...p };

    if ('skin' in p && getSeriesForSkin(this.config.skin) !== oldSeries) {
      this.resetTransientOnSpeciesSwitch(t);
    }
    if ('pomoFocusMin' in p) {
      this.pomoFocusSec = machineNumber('pomoFocusMin', this.config.pomoFocusMin, true) * 60;
      if (this.pomoPhase === 'idle') {
        this.focusTotalSec = this.pomoFocusSec;
        this.focusRemainingSec = this.pomoFocusSec;
      }
    }
    if ('pomoBreakMin' in p) {
      this.pomoBreakSec = machineNumber('pomoBreakMin', this.config.pomoBreakMin, true) * 60;
    }
    if ('waterIntervalMin' in p && Number(this.config.waterIntervalMin) !== Number(oldWater)) {
      this.waterElapsedSec = 0;
    }
    if (!oldPrivacy && this.config.privacyMode) this.clearInputs(t);
    this._emitState();
  }

  // -------------------------------------------------------------------------
  // Flags and tick

  computeFlags(now) {
    const t = clockNow(now);
    const T = CAT_INTERACTION_TUNING;
    const own = this._behaviours();
    const asleep = this.mode === 'sleepy';
    const isBreak = this.mode === 'break_reminder';
    const isFocus = this.mode === 'focus';
    const dragging = this.dragging;
    const happy = !dragging && t < this.happyUntil;
    const bellyRub = !dragging && this.act === 'belly_up' && t < this.bellyRubUntil;
    const sinceKey = t - this.lastKey;
    const typing = !dragging && sinceKey < PAW_TIMING.TYPING_MS;
    const hover = !dragging && sinceKey < PAW_TIMING.HOVER_MS;
    const looking = typing && sinceKey < PAW_TIMING.LOOKING_MS;
    const mouseFree = !dragging && this.act !== 'belly_up' && !asleep && !isBreak && !this.pet && !happy;
    const sinceMouse = t - this.lastMouse;
    const mouseOn = mouseFree && sinceMouse < PAW_TIMING.MOUSE_ON_MS;
    const mousing = mouseFree && sinceMouse < PAW_TIMING.MOUSING_MS && this.lastMouse > this.lastKey;
    const calm = !dragging && !typing && !asleep && !isBreak && !happy && !mousing;
    const demoMouseActive = this.demoMouseUntil > t;
    const follow = mousing && !!this.pointerClient && !demoMouseActive;
    const present = own.moods && !dragging && !asleep && !isBreak;
    const angry = present && !happy && this.isAngry;
    return {
      asleep,
      isBreak,
      isFocus,
      dragging,
      happy,
      bellyRub,
      typing,
      hover,
      looking,
      mouseOn,
      mousing,
      calm,
      demoMouseActive,
      follow,
      angry,
      anger: this.anger,
      mouseFocus: own.mouseFocus && mousing && !angry && this.clickRate >= T.MOUSE_FOCUS_CLICK_RATE,
      tailPoked: present && t < this.tailPokeUntil,
      enterNod: present && t - this.enterNodAt < T.ENTER_NOD_MS,
      postBurstSigh: present && !angry && t - this.postBurstSighAt < T.POST_BURST_SIGH_MS,
    };
  }

  tick(dtSec, now) {
    const t = clockNow(now);
    const dt = Number.isFinite(dtSec) ? dtSec : 0;

    this._tickedSinceSweep = true;
    this.sweepHeld(t);

    this.wigX *= Math.exp(-5 * dt);
    this.wigY *= Math.exp(-5 * dt);
    this.rate *= Math.exp(-1.2 * dt);
    this.thump *= Math.exp(-13 * dt);
    this.keyboardShock *= Math.exp(-14 * dt);
    this.clickRate *= Math.exp(-1.6 * dt);

    if (this._behaviours().moods) {
      this._catTick(dt, t);
    } else if (this.anger || this.isAngry) {
      this.anger = 0;
      this.isAngry = false;
    }

    const flags = this.computeFlags(t);

    this._updatePaw(this.paws.L, flags, t);
    this._updatePaw(this.paws.R, flags, t);

    if (t > this.blinkAt) {
      this.blinkUntil = t + PAW_TIMING.BLINK_DURATION_MS;
      this.blinkAt = t + uniform(PAW_TIMING.BLINK_MIN_GAP_MS, PAW_TIMING.BLINK_MAX_GAP_MS);
    }

    if (!flags.calm) this.calmSince = t;
    const calmDuration = flags.calm ? Math.max(0, t - this.calmSince) : 0;

    this._behaviourTick(dt, flags, calmDuration, t);
    this._pomodoroTick(dt, t);
    return flags;
  }

  _updatePaw(paw, flags, now) {
    const since = now - paw.tapAt;
    if (!paw.landed && since >= PAW_TIMING.STRIKE_MS) this.land(paw, now);
    if (since < PAW_TIMING.STRIKE_MS || paw.held || since <= PAW_TIMING.STRIKE_MS + PAW_TIMING.DWELL_MS) {
      paw.mode = 'key';
    } else if (paw.side === this.mousePaw && flags.mouseOn) {
      paw.mode = 'mouse';
    } else if (this.act === 'lick' && paw.side === 'R') {
      paw.mode = 'lick';
    } else if (flags.hover) {
      paw.mode = 'up';
    } else {
      paw.mode = 'rest';
    }
  }

  _emitAngryParticle(force, now) {
    if (this.reduceMotion) return;
    if (!force && now - this.lastAngerParticleAt < CAT_INTERACTION_TUNING.ANGER_PARTICLE_COOLDOWN_MS) return;
    this.lastAngerParticleAt = now;
    this._queueParticle('anger');
  }

  _catTick(dt, now) {
    const T = CAT_INTERACTION_TUNING;
    const sinceKey = now - this.lastKey;
    if (sinceKey > 320) this.anger -= 0.28 * dt;
    else if (this.rate < 5.0) this.anger -= 0.06 * dt;
    if (this.anger < 0) this.anger = 0;

    if (this.isAngry && now > this.angryUntil && this.anger <= T.ANGER_EXIT_LEVEL) this.isAngry = false;
    if (this.isAngry && sinceKey < 900) this._emitAngryParticle(false, now);

    if (!this.reduceMotion && !this.dragging && this.burstPeakRate >= T.POST_BURST_PEAK_RATE
        && sinceKey >= T.POST_BURST_IDLE_MS) {
      if (sinceKey < 2000) this.postBurstSighAt = now;
      this.burstPeakRate = 0;
    }
  }

  _behaviourTick(dt, flags, calmDuration, now) {
    const own = this._behaviours();
    const asleep = this.mode === 'sleepy';
    const resting = this.mode === 'break_reminder';

    // A long pet turns into belly-up.
    if (own.bellyUp && this.pet && this.petStartAt > 0 && now - this.petStartAt >= CAT_PET_BELLY_HOLD_MS
        && !asleep && !resting && !this.dragging && !this.reduceMotion) {
      this._endPettingQuietly();
      this.triggerIdleAct('belly_up', now);
      this._queueParticle('heart');
      this._emitState();
    }

    // Idle act start.
    if (flags.calm && !this.reduceMotion && now > this.nextAct) {
      this._startIdleAct(pickFrom(this.getIdleActPool(calmDuration, now)), now);
    }

    // Idle act end.
    if (this.act) {
      const interrupted = this.act === 'belly_up'
        ? flags.typing || flags.dragging || flags.asleep || flags.isBreak || this.pet || this.reduceMotion
        : !flags.calm || this.reduceMotion;
      if (now > this.actUntil || interrupted) {
        this.act = null;
        this.bellyRubUntil = 0;
      }
    }

    // Tail acts.
    const tailFree = own.tail && !flags.asleep && !flags.isBreak && !flags.dragging && !this.reduceMotion
      && this.act !== 'belly_up' && this.act !== 'stretch';
    if (tailFree) {
      if (!this.tailAct) {
        if (flags.calm && now > this.nextTailAct) {
          this.triggerTailAct(Math.random() < 0.62 ? 'sweep' : 'flick', now);
        }
      } else if (now > this.tailActUntil) {
        this.tailAct = null;
        this.tailTapKey = null;
      }
    } else if (this.tailAct) {
      this.tailAct = null;
      this.tailTapKey = null;
    }

    // Ambient particles.
    if ((this.pet || flags.bellyRub) && Math.random() < 3.0 * dt) this._queueParticle('heart');
    if (flags.asleep && Math.random() < 1.15 * dt) this._queueParticle('zzz');
  }

  _pomodoroTick(dt, now) {
    // Rest auto-dismiss.
    if (this.mode === 'break_reminder' && this.breakEnteredAt !== 0
        && now - this.breakEnteredAt >= REST_AUTO_DISMISS_MS) {
      this.waterElapsedSec = 0;
      this.mode = this._awakeMode();
      this._emitState();
    }

    if (this.pomoPhase !== 'idle' && !this.pomoPaused) {
      this.focusRemainingSec = Math.max(0, this.focusRemainingSec - dt);
      const whole = Math.ceil(this.focusRemainingSec);
      if (whole !== this._lastTickEmitSec) {
        this._lastTickEmitSec = whole;
        this._emitTimerTick();
      }
      if (this.focusRemainingSec <= 0) {
        if (this.pomoPhase === 'focus') {
          this._enterPomodoroBreak(true, now);
        } else {
          this._emit('onPhaseComplete', 'break', this.todayPomodoros);
          this._afterBreak(now);
        }
      }
      return;
    }

    // Rest reminder interval.
    const w = this._waterIntervalMin();
    if (w > 0 && this.mode === 'awake' && this.pomoPhase === 'idle' && !this.pet) {
      this.waterElapsedSec += dt;
      if (this.waterElapsedSec >= w * 60) this.triggerBreakReminder(now);
    }

    // Sleep timeout.
    if (this.mode === 'awake' && !this.pet && !this.dragging
        && now - this.lastInput > this._sleepTimeoutSec() * 1000) {
      this.mode = 'sleepy';
      this._emitState();
    }
  }

  _sleepTimeoutSec() {
    return machineNumber('sleepTimeoutSec', this.config.sleepTimeoutSec);
  }

  // The rest reminder's interval in minutes; 0 (off) when not a number.
  _waterIntervalMin() {
    const w = Number(this.config.waterIntervalMin);
    return Number.isFinite(w) ? w : 0;
  }

  _autoCycle() {
    return this.config.pomoAutoCycle !== false;
  }

  // When a break ends: the next focus, or idle when the cycle is not automatic.
  _afterBreak(now) {
    if (this._autoCycle()) this.startPomodoro(this.pomoFocusSec / 60, this.pomoBreakSec / 60, now);
    else this.resetPomodoro(now);
  }

  // The mode to return to from sleep or a rest.
  _awakeMode() {
    return this.pomoPhase === 'focus' && !this.pomoPaused ? 'focus' : 'awake';
  }

  // -------------------------------------------------------------------------
  // Cat behaviours

  getIdleActPool(calmDurationMs, now) {
    const t = clockNow(now);
    if (this._behaviours().bellyUp && calmDurationMs >= CAT_DEEP_IDLE_THRESHOLD_MS) {
      return t - this.lastBellyUpAt >= CAT_BELLY_IDLE_COOLDOWN_MS
        ? CAT_DEEP_IDLE_ACT_POOL
        : CAT_DEEP_IDLE_NO_BELLY_POOL;
    }
    return IDLE_ACT_POOL;
  }

  getIdleActDuration(act) {
    return actDuration(IDLE_ACT_DURATION, act);
  }

  _startIdleAct(act, now) {
    this.act = act;
    this.actStartAt = now;
    this.actUntil = now + this.getIdleActDuration(act);
    this.nextAct = this.actUntil + uniform(PAW_TIMING.IDLE_ACT_MIN_GAP_MS, PAW_TIMING.IDLE_ACT_MAX_GAP_MS);
    if (act === 'belly_up') this.lastBellyUpAt = now;
  }

  _startTailAct(name, now) {
    this.tailAct = name;
    this.tailActStartAt = now;
    this.tailActUntil = now + TAIL_ACT_DURATION[name];
  }

  triggerIdleAct(name, now) {
    const t = clockNow(now);
    if (!Object.prototype.hasOwnProperty.call(IDLE_ACT_DURATION, name)) return false;
    if (this.mode === 'sleepy') this.wake(t);
    if (this.mode === 'break_reminder') this.acknowledgeBreak(t);
    this.lastKey = LONG_AGO;
    this.lastMouse = LONG_AGO;
    this._startIdleAct(name, t);
    return true;
  }

  triggerTailAct(name, now) {
    const t = clockNow(now);
    if (!Object.prototype.hasOwnProperty.call(TAIL_ACT_DURATION, name)) return false;
    this._startTailAct(name, t);
    this.nextTailAct = this.tailActUntil + uniform(5000, 11000);
    this.tailTapKey = null;
    return true;
  }

  _endPettingQuietly() {
    this.pet = false;
    this.petStartAt = 0;
    this.petStreakTimes = [];
    this.happyUntil = 0;
  }

  // Drops the current act and any anger with the burst behind it.
  _settleDown() {
    this.act = null;
    this.anger = 0;
    this.isAngry = false;
    this.angryUntil = 0;
    this.keyboardShock = 0;
    this.burstPeakRate = 0;
  }

  setPetting(active, side = -1, now) {
    const t = clockNow(now);
    if (!active) {
      if (this.pet) {
        this.pet = false;
        this.petStartAt = 0;
        this.happyUntil = t + PAW_TIMING.HAPPY_AFTERGLOW_MS;
        this._emitState();
      }
      return;
    }

    this.wake(t);
    if (this.mode === 'break_reminder') this.refreshBreakActivity(t);
    if (this.isAngry || this.anger > 0.1) {
      this.anger = 0;
      this.isAngry = false;
      this.angryUntil = 0;
      this._queueParticle('heart');
    }
    if (!this.pet) {
      this._queueParticle('heart');
      this.petStartAt = t;
      if (this._behaviours().bellyUp && this.mode !== 'break_reminder' && !this.dragging && !this.reduceMotion
          && this.act !== 'belly_up') {
        this.petStreakTimes = this.petStreakTimes.filter((x) => t - x <= CAT_PET_BELLY_TAP_WINDOW_MS);
        const last = this.petStreakTimes[this.petStreakTimes.length - 1];
        if (last === undefined || t - last >= CAT_PET_BELLY_TAP_MIN_GAP_MS) this.petStreakTimes.push(t);
        if (this.petStreakTimes.length >= CAT_PET_BELLY_TAP_COUNT) {
          this._endPettingQuietly();
          this.triggerIdleAct('belly_up', t);
          this._emitState();
          return;
        }
      }
    }
    this.pet = true;
    this.petSide = side === 1 ? 1 : -1;
    this.happyUntil = 1e15;
    this._emitState();
  }

  triggerBellyRub(now) {
    const t = clockNow(now);
    if (this.act !== 'belly_up') return false;
    this.lastInput = t;
    this.actUntil = Math.max(this.actUntil, t + 3200);
    this.bellyRubUntil = t + 1150;
    this._queueParticle('heart');
    this._queueParticle('heart');
    this._emitState();
    return true;
  }

  setDragging(active, now) {
    const t = clockNow(now);
    const on = !!active;
    if (on === this.dragging) return;
    this.dragging = on;
    this.lastInput = t;
    if (on) {
      if (this.mode === 'sleepy') this.wake(t);
      this._endPettingQuietly();
      this._settleDown();
      this.tailAct = null;
      this.bellyRubUntil = 0;
      this.tailPokeUntil = 0;
      this.spaceTapTimes = [];
      this.calmSince = t;
      this.clearInputs(t);
    } else {
      this.calmSince = t;
    }
    this._emitState();
  }

  triggerTailPoke(now) {
    const t = clockNow(now);
    if (!this._behaviours().tail || this.dragging || this.mode === 'sleepy' || this.mode === 'break_reminder'
        || this.act === 'belly_up') return false;
    this.lastInput = t;
    this._startTailAct('poke_fluff', t);
    this.nextTailAct = this.tailActUntil + uniform(4200, 9000);
    this.tailTapKey = null;
    this.tailPokeUntil = t + CAT_INTERACTION_TUNING.TAIL_POKE_LOOK_MS;
    this._emit('onTailPoke');
    return true;
  }

  triggerAngryDemo(now) {
    const t = clockNow(now);
    if (!this._behaviours().moods) return false;
    if (this.mode === 'sleepy') this.wake(t);
    if (this.mode === 'break_reminder') this.acknowledgeBreak(t);
    const privacy = !!this.config.privacyMode;
    this.act = null;
    this.pet = false;
    this.happyUntil = 0;
    this.rate = 9.6;
    this.burstPeakRate = 9.6;
    this.anger = 1.0;
    this.isAngry = true;
    this.angryUntil = t + CAT_INTERACTION_TUNING.ANGER_HOLD_MS;
    this.spaceTapTimes = [t - 360, t - 240, t - 120, t];
    this.lastKey = t;
    this.lastInput = t;
    this.lastTailAssistAt = t;
    this.joltAt = t;
    this.thump = 1.55;
    this.thumpSide = this.deskDir;
    this.keyboardShock = 1.0;
    this._startTailAct('slam_key', t);
    this.tailTapKey = privacy ? { code: null, label: '尾巴' } : { code: 'Space', label: 'space' };
    this._emitAngryParticle(true, t);
    if (!privacy) {
      this.landEvents.push({ code: 'Space', label: 'space', side: 'T', stillHeld: false, at: t, heavy: true, angry: true });
    }
    this._emit('onKeyActivity', {
      code: 'Space',
      label: privacy ? '尾巴' : 'space',
      side: 'T',
      heavy: true,
      angry: true,
      isSpace: true,
      todayKeystrokes: this.todayKeystrokes,
    });
    return true;
  }

  // The behaviours as a new pet starts them: no act, tail act or anger under
  // way, the first ones due a few seconds from `now`.
  _resetBehaviours(now) {
    this.act = null;
    this.actStartAt = 0;
    this.actUntil = 0;
    this.nextAct = now + 6000;
    this.calmSince = now;
    this.bellyRubUntil = 0;
    this.tailAct = null;
    this.tailActStartAt = 0;
    this.tailActUntil = 0;
    this.nextTailAct = now + 5200;
    this.tailTapKey = null;
    this.lastTailAssistAt = LONG_AGO;
    this.tailPokeUntil = 0;
    this.spaceTapTimes = [];
    this.anger = 0;
    this.isAngry = false;
    this.angryUntil = 0;
    this.keyboardShock = 0;
    this.enterNodAt = LONG_AGO;
    this.clickRate = 0;
    this.burstPeakRate = 0;
    this.postBurstSighAt = LONG_AGO;
  }

  resetTransientOnSpeciesSwitch(now) {
    const t = clockNow(now);
    this._resetBehaviours(t);
    this.pet = false;
    this.happyUntil = 0;
    this.dragging = false;
    this.lastMouse = LONG_AGO;
    this.wigX = 0;
    this.wigY = 0;
  }

  // -------------------------------------------------------------------------
  // Pomodoro, rest reminder and sleep

  startPomodoro(focusMin, breakMin, now) {
    const t = clockNow(now);
    const f = focusMin === undefined ? this.config.pomoFocusMin : focusMin;
    const b = breakMin === undefined ? this.config.pomoBreakMin : breakMin;
    this.pomoFocusSec = machineNumber('pomoFocusMin', f, true) * 60;
    this.pomoBreakSec = machineNumber('pomoBreakMin', b, true) * 60;
    this._setPomoPhase('focus', true, this.pomoFocusSec);
    if (this.mode === 'sleepy') {
      this.wake(t);
    } else {
      this.mode = 'focus';
      this.lastInput = t;
      this._emitState();
    }
    this._emitTimerTick();
  }

  togglePausePomodoro(now) {
    const t = clockNow(now);
    if (this.pomoPhase === 'idle') {
      this.startPomodoro(undefined, undefined, t);
      return;
    }
    this.pomoPaused = !this.pomoPaused;
    this.focusRunning = !this.pomoPaused;
    if (this.pomoPaused) {
      if (this.mode === 'focus') this.mode = 'awake';
    } else {
      this.lastInput = t;
      this.mode = this.pomoPhase === 'focus' ? 'focus' : 'break_reminder';
    }
    this._emitState();
    this._emitTimerTick();
  }

  skipPomodoroPhase(now) {
    const t = clockNow(now);
    if (this.pomoPhase === 'focus') {
      this._enterPomodoroBreak(false, t);
    } else if (this.pomoPhase === 'break') {
      this._afterBreak(t);
    }
  }

  // A phase (or idle) with a full clock of `totalSec` and the rest interval
  // counted from zero.
  _setPomoPhase(phase, running, totalSec) {
    this.pomoPhase = phase;
    this.pomoPaused = false;
    this.focusRunning = running;
    this.focusTotalSec = totalSec;
    this.focusRemainingSec = totalSec;
    this.waterElapsedSec = 0;
    this._lastTickEmitSec = -1;
  }

  resetPomodoro() {
    this._setPomoPhase('idle', false, this.pomoFocusSec);
    if (this.mode === 'focus' || this.mode === 'break_reminder') this.mode = 'awake';
    this._emitState();
    this._emitTimerTick();
  }

  _enterPomodoroBreak(counted, now) {
    const t = clockNow(now);
    if (counted) {
      const today = localDateText();
      if (this._pomoDate !== today) {
        this._pomoDate = today;
        this.todayPomodoros = 0;
      }
      this.todayPomodoros += 1;
      saveTodayCount(this._pomoDate, this.todayPomodoros);
    }
    this._setPomoPhase('break', true, this.pomoBreakSec);
    this._startRest(t);
    this._emit('onPhaseComplete', 'focus', this.todayPomodoros);
    this._emitState();
    this._emitTimerTick();
  }

  triggerBreakReminder(now) {
    const t = clockNow(now);
    this.waterElapsedSec = 0;
    this._startRest(t);
    this._emitState();
  }

  _startRest(now) {
    this.mode = 'break_reminder';
    this.breakEnteredAt = now;
    this.lastInput = now;
    this._emit('onBreakStart');
  }

  refreshBreakActivity(now) {
    const t = clockNow(now);
    if (this.mode !== 'break_reminder') return;
    this.breakEnteredAt = t;
    this.lastInput = t;
  }

  acknowledgeBreak(now) {
    const t = clockNow(now);
    if (this.mode !== 'break_reminder') return;
    this.waterElapsedSec = 0;
    this.mode = this._awakeMode();
    this.lastInput = t;
    this._queueParticle('heart');
    this._queueParticle('heart');
    this._emitState();
  }

  toggleSleep(now) {
    const t = clockNow(now);
    if (this.mode === 'sleepy') {
      this.wake(t);
      return;
    }
    if (this.pomoPhase !== 'idle') {
      this.pomoPaused = true;
      this.focusRunning = false;
    }
    this._endPettingQuietly();
    this._settleDown();
    this.mode = 'sleepy';
    this.lastKey = LONG_AGO;
    this.lastMouse = LONG_AGO;
    this.clearInputs(t);
    this._emitState();
  }

  // -------------------------------------------------------------------------
  // Run-time snapshot: the lasting state kept outside the page while its web
  // process is replaced (engine/runtimeSnapshot.js has the record's shape).

  // The record at `now` on this page's clock, which is `wallNow` on the wall
  // clock. A running phase is kept as its deadline on the wall clock.
  runtimeSnapshot(wallNow, now) {
    const t = clockNow(now);
    const wall = wallClockNow(wallNow);
    const running = this.pomoPhase !== 'idle' && !this.pomoPaused;
    return {
      kind: RUNTIME_SNAPSHOT_KIND,
      version: RUNTIME_SNAPSHOT_VERSION,
      savedAt: wall,
      mode: this.mode,
      pomoPhase: this.pomoPhase,
      pomoPaused: this.pomoPaused,
      pomoFocusSec: this.pomoFocusSec,
      pomoBreakSec: this.pomoBreakSec,
      focusTotalSec: this.focusTotalSec,
      focusEndsAt: running ? wall + this.focusRemainingSec * 1000 : null,
      focusRemainingSec: running ? null : this.focusRemainingSec,
      todayPomodoros: this.todayPomodoros,
      pomoDate: this._pomoDate,
      todayKeystrokes: this.todayKeystrokes,
      todayClicks: this.todayClicks,
      waterElapsedSec: this.waterElapsedSec,
      breakEnteredAt: this.breakEnteredAt !== 0 ? wall - (t - this.breakEnteredAt) : null,
    };
  }

  // Takes back a record of `runtimeSnapshot` at `now` (this page's clock),
  // `wallNow` on the wall clock: the state as it was when taken, then the time
  // since then on the machine's own timer rules, as if the page had run all
  // along. What came due meanwhile is reported once: the rest-entry sound when
  // a rest began and the pet still rests, and the last phase that finished.
  // Then the state and the timer are reported. Pointer moves are not kept, so
  // the sleep timeout starts anew, as at a start. Anything that is not a whole
  // record of ours changes nothing (false).
  restoreRuntimeSnapshot(value, wallNow, now) {
    const snap = readRuntimeSnapshot(value);
    if (!snap) return false;
    const t = clockNow(now);
    const wall = wallClockNow(wallNow);
    // When it was taken, on this page's clock (a wall clock set back counts as no time).
    const taken = t - Math.max(0, wall - snap.savedAt);

    this.mode = snap.mode;
    this.pomoPhase = snap.pomoPhase;
    this.pomoPaused = snap.pomoPaused;
    this.focusRunning = snap.pomoPhase !== 'idle' && !snap.pomoPaused;
    this.pomoFocusSec = snap.pomoFocusSec;
    this.pomoBreakSec = snap.pomoBreakSec;
    this.focusTotalSec = snap.focusTotalSec;
    this.focusRemainingSec = snap.remainingAtSave;
    this._lastTickEmitSec = -1;
    this.todayPomodoros = snap.todayPomodoros;
    this._pomoDate = snap.pomoDate;
    this.todayKeystrokes = snap.todayKeystrokes;
    this.todayClicks = snap.todayClicks;
    this.waterElapsedSec = snap.waterElapsedSec;
    if (snap.breakEnteredAt === null) {
      this.breakEnteredAt = 0;
    } else {
      const at = taken + (snap.breakEnteredAt - snap.savedAt);
      this.breakEnteredAt = at === 0 ? -Number.EPSILON : at; // 0 means never
    }
    this.lastInput = t;

    const due = this._runTimersOver(taken, t);
    if (due.restStarted && this.mode === 'break_reminder') this._emit('onBreakStart');
    if (due.finished) this._emit('onPhaseComplete', due.finished, this.todayPomodoros);
    this._emitState();
    this._emitTimerTick();
    return true;
  }

  // The timer part of the tick (rest dismissal, the countdown, the rest
  // reminder interval, the sleep timeout) run from `from` to `to` with no
  // frames between: a step to each moment a rule comes due, so that each
  // fires when it would have. The callbacks are held back meanwhile; returns
  // what came due: whether a rest began, and the last phase that finished.
  _runTimersOver(from, to) {
    const due = { restStarted: false, finished: null };
    const callbacks = this.callbacks;
    this.callbacks = {
      onBreakStart: () => { due.restStarted = true; },
      onPhaseComplete: (phase) => { due.finished = phase; },
    };
    try {
      let at = from;
      for (let steps = 0; at < to && steps < CATCH_UP_MAX_STEPS; steps += 1) {
        const step = Math.min(to - at, Math.max(CATCH_UP_MIN_STEP_MS, this._msToNextTimerRule(at)));
        at = step >= to - at ? to : at + step;
        this._pomodoroTick(step / 1000, at);
      }
    } finally {
      this.callbacks = callbacks;
    }
    return due;
  }

  // How long from `at` until one of the timer rules of the tick comes due
  // (Infinity when none will without input).
  _msToNextTimerRule(at) {
    let next = Infinity;
    if (this.mode === 'break_reminder' && this.breakEnteredAt !== 0) {
      // The tick dismisses a rest before it counts the interval: the step
      // stops short of the dismissal, so that the shortest step after it
      // dismisses and the interval counts only that step.
      next = this.breakEnteredAt + REST_AUTO_DISMISS_MS - at - CATCH_UP_MIN_STEP_MS;
    }
    if (this.pomoPhase !== 'idle' && !this.pomoPaused) return Math.min(next, this.focusRemainingSec * 1000);
    const w = this._waterIntervalMin();
    if (w > 0 && this.mode === 'awake' && this.pomoPhase === 'idle' && !this.pet) {
      next = Math.min(next, (w * 60 - this.waterElapsedSec) * 1000);
    }
    if (this.mode === 'awake' && !this.pet && !this.dragging) {
      // The timeout fires once strictly past it.
      next = Math.min(next, this.lastInput + this._sleepTimeoutSec() * 1000 - at + CATCH_UP_MIN_STEP_MS);
    }
    return next;
  }
}
