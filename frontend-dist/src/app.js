// The showcase page: the pet engine in an ordinary browser. The same state
// machines, renderer facade and species renderers as the pet window, driven by
// the visitor's own keyboard and pointer, with a dock of controls and a demo
// that types and uses the mouse until the visitor takes over.
//
// The page makes no native calls and sends no events. It loads the pet page's
// stored configuration and writes its own whole after every change, under the
// same key.
import {
  DEFAULT_CONFIG, ANIMAL_SERIES, SCALE_PRESETS, POMO_PRESETS, HEADPHONE_COLORS,
  getSkinById, getSeriesForSkin, getSkinsForSeries, resolveDeskTheme,
} from './engine/liquidCatConfig.js';
import {
  CONFIG_ROWS, ambientOf, toNumber, isHexColor, isKnownSkin, repairStoredConfig, deskPresetColours,
} from './engine/configSchema.js';
import { PetRenderer } from './engine/petRenderer.js';
import { createCustomSelectGroup } from './ui/customSelect.js';
import { fillChangelogList } from './changelogData.js';
import { createVoices, createPageSounds } from './host/voices.js';
import { createMachineForSkin, machineForSkin } from './host/machines.js';
import { loadStoredConfig, storeConfig } from './host/configStore.js';
import { formatKeyLabel, formatClock } from './host/labels.js';
import {
  fillConfigSelects, buildSeriesButtons, headphoneColorBadge, deskThemeBadge,
} from './host/controls.js';
import {
  pressGesture, clearHold, pastDragThreshold, armHold, dropHold, finishPress, patHead, tapKey, machineIsPetting,
} from './host/gestures.js';

export { formatKeyLabel, formatClock };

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

const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
const uniform = (lo, hi) => lo + Math.random() * (hi - lo);
const now = () => performance.now();

// Here a channel counts as on exactly when its flag is truthy.
export function computeAmbientVolume(cfg) {
  const c = cfg || {};
  return ambientOf(c, !!c.keySoundEnabled, !!c.mouseSoundEnabled);
}

// ---------------------------------------------------------------------------
// Configuration: the pet page's stored record, repaired by the schema except
// for the numbers, which are clamped rather than reset (a stored 0 becomes the
// range's lower end).

const clampedNumber = (key, round = false) => (v) => {
  const { range } = CONFIG_ROWS[key];
  const n = toNumber(v);
  if (!Number.isFinite(n)) return DEFAULT_CONFIG[key];
  return clamp(round ? Math.round(n) : n, range[0], range[1]);
};

const SHOWCASE_LOAD = Object.freeze({
  petScale: clampedNumber('petScale'),
  sleepTimeoutSec: clampedNumber('sleepTimeoutSec'),
  pomoFocusMin: clampedNumber('pomoFocusMin', true),
  pomoBreakMin: clampedNumber('pomoBreakMin', true),
  // A negative interval loads as the default.
  waterIntervalMin: (v) => {
    const n = toNumber(v);
    return Number.isFinite(n) && n >= 0 ? Math.min(CONFIG_ROWS.waterIntervalMin.range[1], Math.round(n)) : DEFAULT_CONFIG.waterIntervalMin;
  },
  soundVolume: (_v, { config }) => computeAmbientVolume(config),
});

export function repairConfig(raw) {
  return repairStoredConfig(raw, SHOWCASE_LOAD);
}

export function loadConfig() {
  return loadStoredConfig(SHOWCASE_LOAD);
}

function saveConfig() {
  storeConfig(config);
}

// ---------------------------------------------------------------------------
// Synthesized sounds: the pet page's voices, a few of them a little louder.

const voices = createVoices({
  key: 0.065, tailTap: 0.036, slam: 0.09, slamSpace: 0.11, lift: 0.036, land: 0.04, mouse: 0.048,
});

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
// The machine's key, tail and mouse sounds are silent while the demo runs.
const sounds = createPageSounds(voices, () => config, currentSeries, () => demo.running);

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

// ---------------------------------------------------------------------------
// Machine and renderer

const smCallbacks = {
  ...sounds.machineCallbacks,
  onTimerTick() {
    renderFocus();
  },
  onPhaseComplete(finishedPhase) {
    sounds.chime(finishedPhase);
    renderFocus();
  },
  onStateChange() {
    renderControls();
  },
};

const rendererHandlers = {
  externalKeyPointer: true,
  ...sounds.rendererHandlers,
};

export function createStateMachineForSkin(skinId) {
  return createMachineForSkin(skinId, config, smCallbacks);
}

export function ensureStateMachineForSkin(skinId) {
  const next = machineForSkin(stateMachine, skinId, config, smCallbacks, (old, fresh) => {
    if (demo.running) fresh.demoMouseUntil = old.demoMouseUntil;
  });
  if (next === stateMachine) return;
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
  const id = setTimeout(() => {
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

// The page's parts as the shared press gestures use them.
const pressOps = {
  machine: () => stateMachine,
  renderer: () => renderer,
  pressKey: pressVisitorKey,
  releaseKey: releaseVisitorKey,
  patSound: () => sounds.pat(),
};

function onStagePointerDown(e) {
  if (e.button !== 0 || !stateMachine || !renderer) return;
  if (e.target && e.target.closest && e.target.closest('.pomo-led-clock')) return;
  stopDemo();

  const mode = stateMachine.mode;
  const g = pressGesture(e.clientX, e.clientY, renderer.pressHits(e.clientX, e.clientY, mode));
  if (!g) return; // the press is not the pet's
  e.preventDefault();
  armHold(g, mode, pressOps, () => gesture === g);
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
  dropHold(g, pressOps);
  g.isDragging = true;
  drag = { startX: g.startX, startY: g.startY, lastX: x, lastY: y, lastT: now() };
  stateMachine.setDragging(true);
  renderer.setDragState(true);
  sounds.lift();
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
  sounds.land();
}

function onWindowPointerMove(e) {
  if (e.pointerType === 'touch' || !stateMachine) return;
  const g = gesture;
  if (drag) {
    moveDrag(e.clientX, e.clientY);
    return;
  }
  if (pastDragThreshold(g, e.clientX, e.clientY)) {
    startDrag(g, e.clientX, e.clientY);
    return;
  }
  if (!demo.running) stateMachine.onPointerMove(e.clientX, e.clientY, now());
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
      patHead(g, pressOps);
    } else if (g.hitDeskEndsRest) {
      sm.acknowledgeBreak();
    }
    return;
  }
  if (g.hitBelly) {
    if (sm.triggerBellyRub()) {
      r.triggerPetImpact(x, y, 0);
      sounds.pat();
    }
  } else if (g.hitHead) {
    patHead(g, pressOps);
  } else if (g.hitTail) {
    if (typeof sm.triggerTailPoke === 'function') sm.triggerTailPoke();
  } else if (g.hitKey) {
    tapKey(g.hitKey.code, g.hitKey.label, pressOps);
  } else if (g.hitMouse) {
    holdVisitorButton();
    setTimeout(releaseVisitorButton, TAP_MOUSE_MS);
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
  finishPress(g, cancel, pressOps, executeTapAction);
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
  if (machineIsPetting(stateMachine)) stateMachine.setPetting(false);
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
  buildSeriesButtons($('series-pills'), 'pill series-pill', (series) => {
    if (currentSeries() === series.id) return;
    changeConfig(() => setSkin(series.defaultSkin));
    buildSkinPills();
  });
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

function currentDeskTheme() {
  return resolveDeskTheme(getSkinById(config.skin), config);
}

function selectBadge(select, value, forTrigger) {
  if (select.id === 'sel-hp-color') return headphoneColorBadge(value, forTrigger, config);
  if (select.id === 'sel-desk-theme') return deskThemeBadge(value, forTrigger, config);
  return null;
}

function buildSelects() {
  fillConfigSelects({
    style: $('sel-hp-style'), mode: $('sel-hp-mode'), color: $('sel-hp-color'),
    desk: $('sel-desk-theme'), water: $('sel-water-interval'),
  });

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
  config.petScale = clamp(Math.round(clamp(Number(scale) || DEFAULT_CONFIG.petScale, SCALE_MIN, SCALE_MAX) * 20) / 20, SCALE_MIN, SCALE_MAX);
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
    if (config[flagKey] && !(config[volumeKey] > 0)) config[volumeKey] = DEFAULT_CONFIG[volumeKey];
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
  const minutes = (input, key) => input.addEventListener('change', () => {
    const n = Number(input.value);
    const { range } = CONFIG_ROWS[key];
    const v = input.value.trim() === '' || !Number.isFinite(n) ? DEFAULT_CONFIG[key] : clamp(Math.round(n), range[0], range[1]);
    changeConfig(() => setMachineKey(key, v));
    input.value = String(v);
  });
  minutes($('inp-focus-min'), 'pomoFocusMin');
  minutes($('inp-break-min'), 'pomoBreakMin');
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
    const patch = { deskThemePreset: value, ...deskPresetColours(value) };
    Object.assign(config, patch);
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
  $('pill-key-sound').addEventListener('click', () => toggleSoundChannel('keySoundEnabled', 'keySoundVolume', sounds.previewKey));
  $('pill-mouse-sound').addEventListener('click', () => toggleSoundChannel('mouseSoundEnabled', 'mouseSoundVolume', sounds.previewMouse));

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
  volume('rng-key-volume', 'keySoundEnabled', 'keySoundVolume', sounds.previewKey);
  volume('rng-mouse-volume', 'mouseSoundEnabled', 'mouseSoundVolume', sounds.previewMouse);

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
    $('sel-water-interval').value = String(DEFAULT_CONFIG.waterIntervalMin);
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
