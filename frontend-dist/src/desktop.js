// The pet window's page host. It owns the live configuration (load, repair,
// patch, store), the state machine of the configured species and the renderer
// facade; it turns the native side's events into input, obeys tray and settings
// actions, reports hit rectangles and the tray countdown, handles press, tap,
// hold and drag on the pet, and plays the synthesized sounds.
//
// Without the shell's page bridge (an ordinary browser) the page is a pet with
// no native side: commands answer null, listening and emitting do nothing.
import { getSeriesForSkin } from './engine/liquidCatConfig.js';
import {
  applyPatchToConfig, repairStoredConfig, NATIVE_FLAGS,
} from './engine/configSchema.js';
import { PetRenderer } from './engine/petRenderer.js';
import {
  bridge, invoke, send, listen, emit, ownWindow,
} from './host/bridge.js';
import { createVoices, createPageSounds } from './host/voices.js';
import { createMachineForSkin, machineForSkin } from './host/machines.js';
import { loadStoredConfig, storeConfig } from './host/configStore.js';
import {
  pressGesture, clearHold, pastDragThreshold, armHold, dropHold, finishPress, patHead, tapKey,
  DRAG_THRESHOLD_PX, HOLD_INTERACT_MS,
} from './host/gestures.js';
import { formatClock, codeToLabel } from './host/labels.js';
import { takeKeptSnapshot, keepSnapshot, createThrottledWriter } from './host/keptState.js';

export { CONFIG_STORAGE_KEY, LEGACY_CONFIG_STORAGE_KEY } from './host/configStore.js';
export { toNumber, computeAmbientVolume } from './engine/configSchema.js';
export { formatClock, CODE_LABELS, codeToLabel } from './host/labels.js';
export { DRAG_THRESHOLD_PX, HOLD_INTERACT_MS };

const DRAG_SETTLE_MS = 120;
const HIT_RECT_POLL_MS = 250;
const HIT_RECT_AFTER_PATCH_MS = 80;
const HIT_RECT_AFTER_RESIZE_MS = 60;
const HIT_RECT_AFTER_BRIDGE_MS = 250;

const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
const isFiniteNum = (v) => typeof v === 'number' && Number.isFinite(v);

// ---------------------------------------------------------------------------
// Configuration: load and repair (by the schema), store

export function repairConfig(raw) {
  return repairStoredConfig(raw);
}

export function loadConfig() {
  return loadStoredConfig();
}

export function saveConfig(cfg) {
  return storeConfig(cfg);
}

// ---------------------------------------------------------------------------
// Synthesized sounds

const voices = createVoices();
export const {
  playKeyThock, playTailTapThock, playHeavyTailSlam, playTailPokeBoop, playLiftPop, playLandPlop,
  playMouseTick, playPomodoroChime, playYarnBounce, playWebPluck, playDuckQuack, playPetBoop,
} = voices;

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
const currentSeries = () => getSeriesForSkin(config && config.skin);
const sounds = createPageSounds(voices, () => config, currentSeries);

// The Pomodoro, today's counts and the rest reminder, kept by the native side
// for a page loaded again after its web process ended: written after each
// change (at most once a second), never on a timer of its own.
const stateKeeper = createThrottledWriter(() => {
  if (stateMachine) keepSnapshot(stateMachine.runtimeSnapshot(Date.now(), now()));
}, { clock: now });
function keepState() {
  if (bridge) stateKeeper.changed();
}

function machineHolds(code) {
  const down = stateMachine && stateMachine.down;
  if (!down) return false;
  if (typeof down.has === 'function') return down.has(code);
  return Object.prototype.hasOwnProperty.call(down, code);
}

function publishDebugHandle() {
  if (typeof window === 'undefined') return;
  window.__brimDesktop = { stateMachine, renderer, config };
}

function holdKey(code, label) {
  labelMap.set(code, label);
  held.add(code);
  pushInput();
}

function releaseKey(code) {
  held.delete(code);
  pushInput();
}

// The page's parts as the shared press gestures use them.
const pressOps = {
  machine: () => stateMachine,
  renderer: () => renderer,
  pressKey: holdKey,
  releaseKey,
  patSound: () => sounds.pat(),
};

const smCallbacks = {
  ...sounds.machineCallbacks,
  onKeyActivity(act) {
    sounds.keyActivity(act);
    keepState();
  },
  onMouseClickActivity() {
    sounds.mouseClick();
    keepState();
  },
  onBreakStart() {
    sounds.restStart();
    keepState();
  },
  onTimerTick() {
    updatePomoPillAndTray();
    broadcastState();
  },
  onPhaseComplete(finishedPhase) {
    sounds.chime(finishedPhase);
    updatePomoPillAndTray();
    broadcastState();
    keepState();
  },
  onStateChange() {
    updatePomoPillAndTray();
    broadcastState();
    pushHitRectsNow();
    keepState();
  },
};

const rendererHandlers = {
  externalKeyPointer: true,
  // The live pet shows each drawn frame on the next display frame instead of
  // holding the page until a software rasterizer has finished it.
  deferPresent: true,
  // It also moves the Zzz with the drawn frames, not at the display's rate.
  frameDrivenZzz: true,
  onSvgKeyDown(code, label) {
    if (stateMachine) holdKey(code, label);
  },
  onSvgKeyUp(code) {
    if (stateMachine) releaseKey(code);
  },
  ...sounds.rendererHandlers,
};

export function createStateMachineForSkin(skinId) {
  return createMachineForSkin(skinId, config, smCallbacks);
}

export function ensureStateMachineForSkin(skinId) {
  const next = machineForSkin(stateMachine, skinId, config, smCallbacks);
  if (next === stateMachine) return;
  stateMachine = next;
  publishDebugHandle();
  renderer.setStateMachine(next);
  keepState();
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

// Applies a patch by the configuration schema: each accepted key reaches what
// its row names, in the table's order; then the store, the native flags that
// changed, the tray, a snapshot and the hit rectangles.
export function applyConfigPatch(input) {
  if (!stateMachine || !renderer) return;
  const { desk, native } = applyPatchToConfig(config, input, ({ key, value, effect }) => {
    for (const e of effect) {
      if (e === 'swap') ensureStateMachineForSkin(value);
      else if (e === 'forget' && value) {
        held.clear();
        buttons.clear();
      } else if (e === 'renderer') renderer.applyConfig({ [key]: value });
      else if (e === 'machine') stateMachine.updateConfig({ [key]: value });
      else if (e === 'hitRects') pushHitRectsNow();
    }
  });
  if (Object.keys(desk).length) renderer.applyConfig(desk);
  saveConfig(config);
  for (const [cmd, args] of native) send(cmd, args);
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
  preview_key_sound: () => sounds.previewKey(),
  preview_sound: () => sounds.previewKey(),
  preview_mouse_sound: () => sounds.previewMouse(),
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

function onStagePointerDown(e) {
  if (e.button === 2) {
    e.preventDefault();
    send('open_settings_window');
    return;
  }
  if (e.button !== 0 || !stateMachine || !renderer) return;
  if (e.target && typeof e.target.closest === 'function' && e.target.closest('.pomo-led-clock')) return;

  const mode = stateMachine.mode;
  const g = pressGesture(e.clientX, e.clientY, renderer.pressHits(e.clientX, e.clientY, mode));
  if (!g) return; // the press is not the pet's
  e.preventDefault();
  send('set_pointer_pressed', { pressed: true });
  armHold(g, mode, pressOps, () => gesture === g);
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
  if (pastDragThreshold(g, e.clientX, e.clientY)) {
    startDesktopDragFromGesture(g);
    return;
  }
  const dragging = nativeDragActive || (g && g.isDragging);
  if (!dragging && !hasGlobalMouseMove) {
    stateMachine.onPointerMove(e.clientX, e.clientY, now());
  }
}

export function startDesktopDragFromGesture(g) {
  if (!g || g.isDragging || !stateMachine || !renderer) return;
  dropHold(g, pressOps);
  g.isDragging = true;
  nativeDragActive = true;
  stateMachine.setDragging(true);
  renderer.setDragState(true);
  sounds.lift();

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
  sounds.land();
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
  finishPress(g, cancel, pressOps, executeTapAction);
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
      if (r.pokeToy(x, y)) {
        sm.refreshBreakActivity();
        keepState();
      }
      return;
    }
    if (g.hitHead) {
      patHead(g, pressOps);
      return;
    }
    if (g.hitDeskEndsRest) {
      sm.acknowledgeBreak();
      return;
    }
  }
  if (g.hitBelly && sm.triggerBellyRub()) {
    r.triggerPetImpact(x, y, 0);
    sounds.pat();
    return;
  }
  if (g.hitHead) {
    patHead(g, pressOps);
    return;
  }
  if (g.hitTail && typeof sm.triggerTailPoke === 'function' && sm.triggerTailPoke()) return;
  if (g.hitKey) tapKey(g.hitKey.code, g.hitKey.label, pressOps);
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
  // Each a real value of the loaded configuration (repaired at load), the
  // same the page acts on.
  for (const { key, command, arg } of NATIVE_FLAGS) {
    try {
      await invoke(command, { [arg]: config[key] });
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
  // A page loaded again because its web process ended takes back the state
  // the native side kept, before its first frame; a normal start has none.
  const kept = await takeKeptSnapshot();
  stateMachine = createStateMachineForSkin(config.skin);
  if (kept) stateMachine.restoreRuntimeSnapshot(kept, Date.now(), now());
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
