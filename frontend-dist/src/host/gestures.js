// Presses on the pet shared by the pet page and the showcase: the press
// record, the hold that starts after holding still, the drag threshold, the
// head pat and the end of a press. A page passes its own parts as `ops`:
//   machine(), renderer()          the current machine and renderer facade
//   pressKey(code, label)          holds a key of the page's input
//   releaseKey(code)               lets it go
//   patSound()                     the head-pat sound of the species
export const DRAG_THRESHOLD_PX = 5;
export const HOLD_INTERACT_MS = 135;
export const TAP_KEY_MS = 105;

// The press record at (x, y) with the renderer's hits, or null when the press
// is not the pet's.
export function pressGesture(x, y, hits) {
  if (!hits || !hits.onPet) return null;
  return {
    startX: x,
    startY: y,
    ...hits,
    isDragging: false,
    petActive: false,
    keyPressedCode: null,
    holdTimer: null,
  };
}

export function clearHold(g) {
  if (g && g.holdTimer) {
    clearTimeout(g.holdTimer);
    g.holdTimer = null;
  }
}

export function pastDragThreshold(g, x, y) {
  return !!g && !g.isDragging && Math.hypot(x - g.startX, y - g.startY) >= DRAG_THRESHOLD_PX;
}

// Arms the hold of the first case that applies: a belly rub, petting the head
// (not while asleep) or holding a key (not while resting). `isCurrent()` says
// the press is still the page's current one.
export function armHold(g, mode, ops, isCurrent) {
  const x = g.startX;
  const y = g.startY;
  let hold = null;
  if (g.hitBelly) {
    hold = () => {
      if (ops.machine().triggerBellyRub()) {
        ops.renderer().triggerPetImpact(x, y, 0);
        ops.patSound();
        g.petActive = true;
      }
    };
  } else if (g.hitHead && mode !== 'sleepy') {
    hold = () => {
      ops.machine().setPetting(true, g.hitHead);
      ops.renderer().triggerPetImpact(x, y, g.hitHead);
      ops.patSound();
      g.petActive = true;
    };
  } else if (g.hitKey && mode !== 'break_reminder') {
    hold = () => {
      ops.pressKey(g.hitKey.code, g.hitKey.label);
      g.keyPressedCode = g.hitKey.code;
    };
  }
  if (!hold) return;
  g.holdTimer = setTimeout(() => {
    g.holdTimer = null;
    if (isCurrent() && !g.isDragging) hold();
  }, HOLD_INTERACT_MS);
}

// Ends what a hold started before the press becomes a drag.
export function dropHold(g, ops) {
  clearHold(g);
  if (g.petActive) {
    ops.machine().setPetting(false);
    g.petActive = false;
  }
  if (g.keyPressedCode) {
    ops.releaseKey(g.keyPressedCode);
    g.keyPressedCode = null;
  }
}

export function machineIsPetting(sm) {
  if (!sm) return false;
  const p = sm.isPetting;
  return typeof p === 'function' ? !!p.call(sm) : !!p;
}

// The end of a press that did not drag: a held key goes up, petting ends, and
// a press whose hold started nothing runs `tap(g)` unless it was cancelled.
export function finishPress(g, cancel, ops, tap) {
  const keyHeld = g ? g.keyPressedCode : null;
  if (keyHeld) {
    ops.releaseKey(keyHeld);
    g.keyPressedCode = null;
  }
  if (machineIsPetting(ops.machine())) ops.machine().setPetting(false);
  if (!cancel && g && !g.petActive && !keyHeld) tap(g);
}

// A head pat: petting on and off around one impact and one sound.
export function patHead(g, ops) {
  ops.machine().setPetting(true, g.hitHead);
  ops.renderer().triggerPetImpact(g.startX, g.startY, g.hitHead);
  ops.patSound();
  ops.machine().setPetting(false);
}

// A tap on a drawn key: one strike held for `TAP_KEY_MS`.
export function tapKey(code, label, ops) {
  ops.pressKey(code, label);
  setTimeout(() => ops.releaseKey(code), TAP_KEY_MS);
}
