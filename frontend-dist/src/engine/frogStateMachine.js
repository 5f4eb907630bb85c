// The frog's state machine: hands and an elastic tongue share the keys, its
// idle acts are mostly croaks, and while resting it catches fireflies.
import {
  PetStateMachine, LONG_AGO, clockNow, uniform, actDuration,
} from './stateMachine.js';
import { PAW_TIMING, getSpeciesForSkin } from './liquidCatConfig.js';
import {
  FROG_FAR_ROW_KEYS,
  FROG_SIGNATURE_TONGUE_KEYS,
  FROG_MODIFIER_KEYS,
  FROG_TIMING,
  FROG_IDLE_ACT_POOL,
  FROG_IDLE_ACT_DURATION,
} from './frogConfig.js';

export class FrogStateMachine extends PetStateMachine {
  constructor(config, callbacks, now) {
    const t = clockNow(now);
    super(config, callbacks, t);
    this.tongue = {
      mode: 'rest',
      tapAt: LONG_AGO,
      retractStartAt: 0,
      strikeSeq: 0,
      landed: true,
      landedAt: LONG_AGO,
      held: 0,
      sideHint: 'L',
      target: null,
      pending: null,
    };
    this.firefly = {
      phase: 'idle',
      phaseStartAt: t,
      orbitSeed: uniform(0, Math.PI * 2),
      pendingBurst: false,
    };
    this.croakStartAt = LONG_AGO;
    this.petReleaseAt = LONG_AGO;
    this.nextAct = t + 3800;
  }

  // Hand or tongue for a key whose hand side is already chosen.
  _classifyActuator(code, side, now) {
    if (this.config.frogTongueMode === 'tongue_only') {
      return FROG_MODIFIER_KEYS.has(code) ? 'hand' : 'tongue';
    }
    if (FROG_FAR_ROW_KEYS.has(code)) return 'tongue';
    if (FROG_SIGNATURE_TONGUE_KEYS.has(code)) return 'tongue';
    const mouseBusy = side === this.mousePaw && code !== 'Space'
      && this.mode !== 'sleepy' && this.mode !== 'break_reminder'
      && !this.pet && !(now < this.happyUntil)
      && now - this.lastMouse < PAW_TIMING.MOUSE_ON_MS;
    return mouseBusy ? 'tongue' : 'hand';
  }

  // A new key goes to a hand (struck as the cat's paws strike, without the
  // cat's tail) or to the tongue.
  _strokeKey(code, displayLabel, side, now) {
    if (this._classifyActuator(code, side, now) === 'hand') {
      this._pawKeyStroke(code, displayLabel, side, now);
      return;
    }
    this._pressKey(code, 'tongue', now);
    if (this.config.privacyMode) {
      this.strikeTongue({
        code: null, spaceOffsetDir: 0, privX: uniform(300, 760), privY: uniform(720, 765),
      }, null, side, now);
      this._emit('onKeyActivity', { code, label: '弹舌敲键', side, todayKeystrokes: this.todayKeystrokes });
      return;
    }
    const label = displayLabel ? String(displayLabel) : code;
    this.strikeTongue({ code, spaceOffsetDir: 0, privX: null, privY: null },
      { code, label, spaceOffsetDir: 0 }, side, now);
    this._emit('onKeyActivity', { code, label, side, todayKeystrokes: this.todayKeystrokes });
  }

  _privacyPawLabel(side) { return side === 'R' ? '左手' : '右手'; }

  strikeTongue(target, pending, side, now) {
    const t = clockNow(now);
    const tg = this.tongue;
    if (!tg.landed) this.landTongue(t);
    tg.strikeSeq += 1;
    tg.tapAt = t;
    tg.retractStartAt = 0;
    tg.landed = false;
    tg.held = 1;
    tg.sideHint = side;
    tg.pending = pending || null;
    tg.target = target || null;
    tg.mode = 'shoot';
    this._noteStroke(side, t);
  }

  landTongue(now) {
    const t = clockNow(now);
    const tg = this.tongue;
    tg.landedAt = t;
    this._landStriker(tg, 'tongue', tg.sideHint === 'L' ? -0.65 : 0.65, t);
  }

  _holderOf(actuator) {
    return actuator === 'tongue' ? this.tongue : super._holderOf(actuator);
  }

  clearInputs(now) {
    super.clearInputs(now);
    const tg = this.tongue;
    tg.pending = null;
    tg.landed = true;
    tg.held = 0;
    tg.mode = 'rest';
    tg.retractStartAt = 0;
  }

  tick(dtSec, now) {
    const t = clockNow(now);
    const actBefore = this.act;
    const flags = super.tick(dtSec, t);

    if (actBefore !== 'croak' && this.act === 'croak') {
      this.croakStartAt = t;
      this.nextAct = t + uniform(FROG_TIMING.IDLE_ACT_MIN_GAP_MS, FROG_TIMING.IDLE_ACT_MAX_GAP_MS);
      this._queueParticle('croak_note');
    }

    this._updateTongue(t);
    this._updateFirefly(t);
    return flags;
  }

  _updateTongue(now) {
    const tg = this.tongue;
    const since = now - tg.tapAt;
    if (!tg.landed && since >= FROG_TIMING.TONGUE_SHOOT_MS) this.landTongue(now);
    if (since < FROG_TIMING.TONGUE_SHOOT_MS) {
      tg.mode = 'shoot';
      tg.retractStartAt = 0;
    } else if (tg.held || since <= FROG_TIMING.TONGUE_SHOOT_MS + FROG_TIMING.TONGUE_DWELL_MS) {
      tg.mode = 'dwell';
      tg.retractStartAt = 0;
    } else if (tg.mode === 'shoot' || tg.mode === 'dwell') {
      tg.mode = 'retract';
      tg.retractStartAt = now;
    } else if (tg.mode === 'retract' && now - tg.retractStartAt >= FROG_TIMING.TONGUE_RETRACT_MS) {
      tg.mode = 'rest';
    }
  }

  _updateFirefly(now) {
    const ff = this.firefly;
    if (this.mode !== 'break_reminder') {
      if (ff.phase !== 'idle') {
        ff.phase = 'idle';
        ff.pendingBurst = false;
      }
      return;
    }
    if (ff.phase === 'idle') {
      this._startFireflyOrbit(now);
      return;
    }
    const elapsed = now - ff.phaseStartAt;
    if (ff.phase === 'orbit' && elapsed >= FROG_TIMING.FIREFLY_ORBIT_MS) {
      ff.phase = 'shoot';
      ff.phaseStartAt = now;
      this._emit('onFireflyShoot');
    } else if (ff.phase === 'shoot' && elapsed >= FROG_TIMING.FIREFLY_SHOOT_MS) {
      ff.phase = 'reel';
      ff.phaseStartAt = now;
      ff.pendingBurst = true;
      this.thump = Math.max(this.thump, 0.45);
    } else if (ff.phase === 'reel' && elapsed >= FROG_TIMING.FIREFLY_REEL_MS) {
      ff.phase = 'chew';
      ff.phaseStartAt = now;
      this._queueParticle('heart');
    } else if (ff.phase === 'chew' && elapsed >= FROG_TIMING.FIREFLY_CHEW_MS) {
      ff.phase = 'respawn';
      ff.phaseStartAt = now;
    } else if (ff.phase === 'respawn' && elapsed >= FROG_TIMING.FIREFLY_RESPAWN_MS) {
      this._startFireflyOrbit(now);
    }
  }

  _startFireflyOrbit(now) {
    const ff = this.firefly;
    ff.phase = 'orbit';
    ff.phaseStartAt = clockNow(now);
    ff.orbitSeed = uniform(0, Math.PI * 2);
    ff.pendingBurst = false;
  }

  setPetting(active, side = -1, now) {
    const t = clockNow(now);
    const wasPetting = this.pet;
    super.setPetting(active, side, t);
    if (wasPetting && !this.pet) this.petReleaseAt = t;
  }

  triggerBreakReminder(now) {
    const t = clockNow(now);
    super.triggerBreakReminder(t);
    this._startFireflyOrbit(t);
  }

  _enterPomodoroBreak(counted, now) {
    const t = clockNow(now);
    super._enterPomodoroBreak(counted, t);
    this._startFireflyOrbit(t);
  }

  acknowledgeBreak(now) {
    super.acknowledgeBreak(now);
    this.firefly.phase = 'idle';
    this.firefly.pendingBurst = false;
  }

  snatchFireflyNow(now) {
    const t = clockNow(now);
    if (this.mode !== 'break_reminder' || this.firefly.phase !== 'orbit') return false;
    this.firefly.phase = 'shoot';
    this.firefly.phaseStartAt = t;
    this.breakEnteredAt = t;
    this.lastInput = t;
    this._emit('onFireflyShoot');
    return true;
  }

  consumeFireflyBurst() {
    if (!this.firefly.pendingBurst) return false;
    this.firefly.pendingBurst = false;
    return true;
  }

  getIdleActPool() {
    return FROG_IDLE_ACT_POOL;
  }

  getIdleActDuration(act) {
    return actDuration(FROG_IDLE_ACT_DURATION, act);
  }
}

// Carries the lasting state from one machine to the next when the pet page
// swaps machines at the frog boundary.
export function transferPetRuntimeState(fromSm, toSm) {
  if (!fromSm || !toSm) return;
  for (const key of [
    'mode', 'todayKeystrokes', 'todayClicks', 'pomoPhase', 'pomoPaused', 'pomoFocusSec',
    'pomoBreakSec', 'focusRunning', 'focusTotalSec', 'focusRemainingSec', 'todayPomodoros',
    '_pomoDate', 'waterElapsedSec', 'reduceMotion',
  ]) {
    toSm[key] = fromSm[key];
  }
  const copyPoint = (p) => (p ? { ...p } : null);
  toSm.pointerClient = copyPoint(fromSm.pointerClient);
  toSm.pointerNorm = copyPoint(fromSm.pointerNorm);
  toSm.lastPointerClient = copyPoint(fromSm.lastPointerClient);
}

// The state machine classes the species table names.
export const STATE_MACHINES = Object.freeze({ PetStateMachine, FrogStateMachine });

// The machine class for a skin's species (the cat's machine when the table
// names none that exists).
export function stateMachineClassForSkin(skinId) {
  return STATE_MACHINES[getSpeciesForSkin(skinId).machine] || PetStateMachine;
}
