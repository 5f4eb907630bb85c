// The settings window: the user's control panel for the pet. The page owns no
// configuration: it mirrors the pet page's state from each "pet-state-update",
// sends every change as an "apply-config" patch or a "pet-action", and shows
// the native side's status (input permission, administrator mode, autostart,
// full-screen passthrough), self-update and the release notes.

import {
  DEFAULT_CONFIG, SCALE_PRESETS, POMO_PRESETS, HEADPHONE_STYLES, HEADPHONE_COLORS, DESK_THEME_PRESETS,
  getSpeciesEntry, getSkinById, getSeriesForSkin, getSkinsForSeries, resolveDeskTheme,
} from './engine/liquidCatConfig.js';
import { createCustomSelectGroup } from './ui/customSelect.js';
import { fillChangelogList } from './changelogData.js';
// The shell's page bridge (absent in a plain browser: commands answer null,
// listening and emitting do nothing).
import {
  bridge, invoke, listen, emit,
} from './host/bridge.js';
import { CONFIG_ROWS, isHexColor } from './engine/configSchema.js';
import { formatClock } from './host/labels.js';
import {
  fillConfigSelects, buildSeriesButtons, headphoneColorBadge, deskThemeBadge,
} from './host/controls.js';

export { formatClock };

// The text of a native error, '' when it is not a non-blank text.
function errorText(err) {
  let text = '';
  if (typeof err === 'string') text = err;
  else if (err && typeof err.message === 'string') text = err.message;
  return text.trim() ? text : '';
}

// ---------------------------------------------------------------------------
// Mirror and page-local state

const latestState = {
  config: { ...DEFAULT_CONFIG },
  mode: 'awake',
  pomoPhase: 'idle',
  pomoPaused: false,
  focusRemainingSec: DEFAULT_CONFIG.pomoFocusMin * 60,
  todayPomodoros: 0,
  todayKeystrokes: 0,
  todayClicks: 0,
};

const appInfo = {
  appVersion: '0.4.0',
  updateUrl: 'https://tavorine.app',
};

const SEEN_CHANGELOG_KEY = 'tavorine_seen_changelog_ver';
const UP_TO_DATE_MS = 2800;

let activeSeriesId = getSeriesForSkin(latestState.config.skin);
let hpCustomOpen = false;
const seriesButtons = new Map();
const skinButtons = new Map();
const scaleTickButtons = new Map();

const privilegeStatus = {
  platform: 'other',
  isElevated: false,
  detectedElevatedWindow: false,
  canRelaunchAsAdmin: false,
};
const autostartStatus = {
  enabled: false,
  supported: false,
  mode: 'unsupported',
  detail: null,
};
let autoGamePassthrough = false;
let latestUpdateInfo = null;

let winAdminBannerDismissed = false;
let relaunchingAdmin = false;
let togglingAutostart = false;
let isInstallingUpdate = false;
let checkingUpdate = false;
let upToDateShown = false;
let changelogBuilt = false;

let customSelects = null;

const $ = (id) => document.getElementById(id);


// ---------------------------------------------------------------------------
// Small helpers

export function formatBytesMB(n) {
  const x = Number(n);
  if (!Number.isFinite(x) || !(x > 0)) return '0.0 MB';
  return `${(x / 1048576).toFixed(1)} MB`;
}

function clamp(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v));
}

// A minute entry: the default when it is 0 or not a number, rounded, clamped
// to the range (`fallback` and `max` default to the key's schema row).
export function clampMinutes(raw, fallback, max, key = 'pomoFocusMin') {
  const row = CONFIG_ROWS[key];
  let n = typeof raw === 'number' ? raw : Number(String(raw).trim() === '' ? NaN : raw);
  if (!Number.isFinite(n) || n === 0) n = fallback ?? row.default;
  return clamp(Math.round(n), row.range[0], max ?? row.range[1]);
}

const minuteEntry = (key, raw) => clampMinutes(raw, undefined, undefined, key);

function keySoundOn(cfg) {
  if (typeof cfg.keySoundEnabled === 'boolean') return cfg.keySoundEnabled;
  return cfg.soundEnabled !== false;
}

function mouseSoundOn(cfg) {
  if (typeof cfg.mouseSoundEnabled === 'boolean') return cfg.mouseSoundEnabled;
  return cfg.soundEnabled !== false;
}

function volumeOf(cfg, key) {
  const v = Object.prototype.hasOwnProperty.call(cfg, key) ? cfg[key] : cfg.soundVolume;
  const n = typeof v === 'number' ? v : (v === null || v === undefined || v === '' ? NaN : Number(v));
  return Number.isFinite(n) ? clamp(n, 0, 1) : DEFAULT_CONFIG[key];
}

const getKeyVol = (cfg) => volumeOf(cfg, 'keySoundVolume');
const getMouseVol = (cfg) => volumeOf(cfg, 'mouseSoundVolume');

function skinRecord(cfg) {
  return getSkinById(cfg.skin);
}

function currentDeskTheme(cfg) {
  return resolveDeskTheme(skinRecord(cfg), cfg);
}

function headphoneColorOf(cfg) {
  return typeof cfg.headphoneColor === 'string' ? cfg.headphoneColor.toLowerCase() : DEFAULT_CONFIG.headphoneColor;
}

function focused(el) {
  return !!el && document.activeElement === el;
}

// ---------------------------------------------------------------------------
// Outgoing

function pushConfig(patch) {
  Object.assign(latestState.config, patch);
  renderUI();
  emit('apply-config', patch).catch(() => {});
}

function pushAction(action) {
  emit('pet-action', { action }).catch(() => {});
}

function withAccessoryShown(patch) {
  if (latestState.config.headphoneMode === 'off') patch.headphoneMode = 'always';
  return patch;
}

function applySnapshot(payload) {
  if (!payload || typeof payload !== 'object') return;
  for (const [key, value] of Object.entries(payload)) {
    if (key === 'config') {
      if (value && typeof value === 'object' && !Array.isArray(value)) latestState.config = { ...value };
    } else {
      latestState[key] = value;
    }
  }
  renderUI();
}

// ---------------------------------------------------------------------------
// Links

// Opens an address from the page itself, in a new browsing context without
// opener or referrer; only web addresses (and, without the shell, pages of
// this site) are opened.
function openInPage(url, { sameOriginOk = false } = {}) {
  let u;
  try {
    u = new URL(String(url), window.location.href);
  } catch {
    return;
  }
  const web = u.protocol === 'http:' || u.protocol === 'https:';
  if (!web && !(sameOriginOk && u.origin === window.location.origin)) return;
  try {
    window.open(u.href, '_blank', 'noopener,noreferrer');
  } catch {
    // Nothing more to try.
  }
}

function openExternal(url, webFallback) {
  return invoke('open_external_url', { url }).catch(() => {
    if (webFallback) openInPage(url);
  });
}

function guideUrl() {
  return `${appInfo.updateUrl.replace(/\/+$/, '')}/guide.html`;
}

// ---------------------------------------------------------------------------
// Building the page

function buildSeriesRow() {
  const row = $('s-series-pills');
  row.textContent = '';
  seriesButtons.clear();
  const made = buildSeriesButtons(row, 'series-btn', (series) => {
    if (series.id === activeSeriesId) return;
    activeSeriesId = series.id;
    buildSkinRow();
    pushConfig({ skin: series.defaultSkin });
  });
  for (const [id, b] of made) seriesButtons.set(id, b);
}

function buildSkinRow() {
  const row = $('s-skin-pills');
  row.textContent = '';
  skinButtons.clear();
  const skins = getSkinsForSeries(activeSeriesId);
  for (const skin of skins) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'skin-btn';
    const sw = document.createElement('span');
    sw.className = 'skin-swatch';
    sw.style.background = skin.swatch;
    sw.style.setProperty('--swatch-ring', skin.swatchRing || '#ffffff');
    const name = document.createElement('span');
    name.textContent = skin.name;
    b.append(sw, name);
    b.addEventListener('click', () => pushConfig({ skin: skin.id }));
    row.appendChild(b);
    skinButtons.set(skin.id, b);
  }
  row.classList.toggle('is-hidden', skins.length < 2);
}

function buildScaleTicks() {
  const layer = $('s-scale-ticks');
  layer.textContent = '';
  scaleTickButtons.clear();
  for (const preset of SCALE_PRESETS) {
    const pct = Math.round(preset.scale * 100);
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'tick-mark';
    b.textContent = `${pct}%`;
    b.title = `${preset.label}（${pct}%）`;
    b.dataset.scale = String(preset.scale);
    b.style.setProperty('--pos', ((pct - 50) / 150).toFixed(4));
    b.addEventListener('click', () => pushConfig({ petScale: preset.scale }));
    layer.appendChild(b);
    scaleTickButtons.set(preset.scale, b);
  }
  $('s-scale-range').addEventListener('input', (ev) => {
    pushConfig({ petScale: Number(ev.target.value) / 100 });
  });
}

function buildSelects() {
  fillConfigSelects({
    style: $('s-hp-style-sel'), color: $('s-hp-color-sel'), desk: $('s-desk-preset-sel'),
    mode: $('s-hp-mode-sel'), water: $('s-water-interval'),
  });
  $('s-water-interval').value = String(DEFAULT_CONFIG.waterIntervalMin);
}

function bindSelectHandlers() {
  $('s-hp-style-sel').addEventListener('change', (ev) => {
    pushConfig(withAccessoryShown({ headphoneStyle: ev.target.value }));
  });
  $('s-hp-mode-sel').addEventListener('change', (ev) => {
    pushConfig({ headphoneMode: ev.target.value });
  });
  $('s-hp-color-sel').addEventListener('change', (ev) => {
    const value = ev.target.value;
    if (value === 'custom') {
      hpCustomOpen = true;
      renderUI();
      return;
    }
    hpCustomOpen = false;
    pushConfig(withAccessoryShown({ headphoneColor: value }));
  });
  $('s-hp-picker').addEventListener('input', (ev) => {
    hpCustomOpen = true;
    pushConfig(withAccessoryShown({ headphoneColor: ev.target.value }));
  });
  $('s-desk-preset-sel').addEventListener('change', (ev) => {
    const value = ev.target.value;
    const cfg = latestState.config;
    if (value === 'custom') {
      const t = currentDeskTheme(cfg);
      pushConfig({
        deskThemePreset: 'custom',
        deskBaseColor: t.base,
        deskKeyColor: t.keyPlain,
        deskAccentColor: t.keyAccent,
        deskMouseColor: t.mouseBody,
      });
      return;
    }
    const patch = { deskThemePreset: value };
    const preset = DESK_THEME_PRESETS.find((p) => p.id === value);
    if (preset && preset.id !== 'auto') {
      patch.deskBaseColor = preset.base;
      patch.deskKeyColor = preset.keyPlain;
      patch.deskAccentColor = preset.keyAccent;
      patch.deskMouseColor = preset.mouseBody;
    }
    pushConfig(patch);
  });
  const deskInputs = [
    ['s-desk-base', 'deskBaseColor'],
    ['s-desk-key', 'deskKeyColor'],
    ['s-desk-accent', 'deskAccentColor'],
    ['s-desk-mouse', 'deskMouseColor'],
  ];
  for (const [id, key] of deskInputs) {
    $(id).addEventListener('input', (ev) => pushCustomDeskColor(key, ev.target.value));
  }
  $('s-water-interval').addEventListener('change', (ev) => {
    const n = Number(ev.target.value);
    pushConfig({ waterIntervalMin: Number.isFinite(n) ? n : 0 });
  });
}

function pushCustomDeskColor(key, value) {
  const cfg = latestState.config;
  const patch = { deskThemePreset: 'custom', [key]: value };
  if (cfg.deskThemePreset !== 'custom') {
    const t = currentDeskTheme(cfg);
    patch.deskBaseColor = t.base;
    patch.deskKeyColor = t.keyPlain;
    patch.deskAccentColor = t.keyAccent;
    patch.deskMouseColor = t.mouseBody;
    patch[key] = value;
  }
  pushConfig(patch);
}

function renderSelectVisualBadge(select, value, forTrigger) {
  const cfg = latestState.config;
  if (select.id === 's-hp-color-sel') return headphoneColorBadge(value, forTrigger, cfg);
  if (select.id === 's-desk-preset-sel') return deskThemeBadge(value, forTrigger, cfg);
  return null;
}

function enhanceSelects() {
  customSelects = createCustomSelectGroup({ renderBadge: renderSelectVisualBadge });
  customSelects.enhance($('s-hp-style-sel'), { size: 'sm' });
  customSelects.enhance($('s-hp-mode-sel'), { size: 'sm' });
  customSelects.enhance($('s-hp-color-sel'), { size: 'sm', forceChangeValues: ['custom'] });
  customSelects.enhance($('s-desk-preset-sel'), { size: 'sm' });
  customSelects.enhance($('s-water-interval'), { size: 'sm', compact: true });
}

function bindDetailsToggles() {
  for (const d of document.querySelectorAll('details')) {
    d.addEventListener('toggle', () => {
      if (!d.open && customSelects) customSelects.closeAll(false);
    });
  }
}

function bindPomodoro() {
  $('s-pomo-toggle').addEventListener('click', () => pushAction('pomo_toggle'));
  $('s-pomo-skip').addEventListener('click', () => pushAction('pomo_skip'));
  $('s-pomo-reset').addEventListener('click', () => pushAction('pomo_reset'));
  $('s-btn-rest-now').addEventListener('click', () => pushAction('trigger_water'));
  for (const b of document.querySelectorAll('[data-spomo]')) {
    b.addEventListener('click', () => {
      const preset = POMO_PRESETS.find((p) => p.id === b.dataset.spomo);
      if (preset) pushConfig({ pomoFocusMin: preset.focusMin, pomoBreakMin: preset.breakMin });
    });
  }
  const focusIn = $('s-pomo-focus');
  focusIn.addEventListener('change', () => {
    const n = minuteEntry('pomoFocusMin', focusIn.value);
    focusIn.value = String(n);
    pushConfig({ pomoFocusMin: n });
  });
  const breakIn = $('s-pomo-break');
  breakIn.addEventListener('change', () => {
    const n = minuteEntry('pomoBreakMin', breakIn.value);
    breakIn.value = String(n);
    pushConfig({ pomoBreakMin: n });
  });
  $('s-pomo-cycle').addEventListener('change', (ev) => pushConfig({ pomoAutoCycle: ev.target.checked }));
}

function bindToggles() {
  const cfg = () => latestState.config;
  $('s-btn-key-chips').addEventListener('click', () => pushConfig({ showKeyChips: cfg().showKeyChips === false }));
  $('s-btn-numpad').addEventListener('click', () => pushConfig({ showNumpad: !cfg().showNumpad }));
  $('s-btn-privacy').addEventListener('click', () => pushConfig({ privacyMode: !cfg().privacyMode }));
  $('s-btn-lock').addEventListener('click', () => pushConfig({ lockClickThrough: !cfg().lockClickThrough }));
  $('s-btn-lefthand').addEventListener('click', () => pushConfig({ leftHandedMouse: !cfg().leftHandedMouse }));
  $('s-btn-game-safe').addEventListener('click', () => pushConfig({ gameSafeMode: cfg().gameSafeMode === false }));
  $('s-btn-autostart').addEventListener('click', () => { toggleAutostart(); });

  $('s-btn-key-sound').addEventListener('click', () => {
    const c = cfg();
    const next = !keySoundOn(c);
    const patch = { keySoundEnabled: next, soundEnabled: next || mouseSoundOn(c) };
    if (next && getKeyVol(c) <= 0) patch.keySoundVolume = DEFAULT_CONFIG.keySoundVolume;
    pushConfig(patch);
    if (next) pushAction('preview_key_sound');
  });
  $('s-btn-mouse-sound').addEventListener('click', () => {
    const c = cfg();
    const next = !mouseSoundOn(c);
    const patch = { mouseSoundEnabled: next, soundEnabled: keySoundOn(c) || next };
    if (next && getMouseVol(c) <= 0) patch.mouseSoundVolume = DEFAULT_CONFIG.mouseSoundVolume;
    pushConfig(patch);
    if (next) pushAction('preview_mouse_sound');
  });

  bindVolume('s-key-vol-range', 'keySoundVolume', 'keySoundEnabled', keySoundOn, getKeyVol, 'preview_key_sound');
  bindVolume('s-mouse-vol-range', 'mouseSoundVolume', 'mouseSoundEnabled', mouseSoundOn, getMouseVol, 'preview_mouse_sound');

  $('s-btn-sleep').addEventListener('click', () => pushAction('toggle_sleep'));
  $('s-btn-reset-pos').addEventListener('click', () => {
    invoke('reset_pet_position').catch(() => {});
  });
}

// Every input event sends its patch: the pet follows the slider live.
function bindVolume(id, volKey, enabledKey, isOn, getVol, previewAction) {
  const slider = $(id);
  slider.addEventListener('input', () => {
    const c = latestState.config;
    const raw = Number(slider.value);
    const p = clamp(Math.round(Number.isFinite(raw) ? raw : 0), 0, 100);
    const patch = { [volKey]: p / 100 };
    if (p > 0 && !isOn(c)) {
      patch[enabledKey] = true;
      patch.soundEnabled = true;
    }
    pushConfig(patch);
  });
  slider.addEventListener('change', () => {
    const c = latestState.config;
    if (isOn(c) && getVol(c) > 0) pushAction(previewAction);
  });
}

// ---------------------------------------------------------------------------
// Help tooltip

let activeTipIcon = null;
// The icon whose box was opened by a click (or Enter/Space): the next click on
// it closes the box. A box shown by hovering or focus opens to a click instead
// of closing, so that a click always shows the help first.
let pinnedTipIcon = null;

function showTipPopover(icon) {
  const text = icon.dataset.tip || '';
  if (!text) return;
  const pop = $('s-tip-popover');
  const alreadyShown = activeTipIcon === icon && pop.classList.contains('show');
  activeTipIcon = icon;
  pop.textContent = text;
  pop.classList.remove('is-hidden');
  if (!alreadyShown) pop.classList.remove('show');
  const ir = icon.getBoundingClientRect();
  const br = pop.getBoundingClientRect();
  const winW = window.innerWidth || 368;
  let left = ir.left + ir.width / 2 - br.width / 2;
  left = Math.min(Math.max(left, 10), winW - br.width - 10);
  let top = ir.top - br.height - 8;
  if (top < 10) top = ir.bottom + 8;
  pop.style.left = `${Math.round(left)}px`;
  pop.style.top = `${Math.round(top)}px`;
  requestAnimationFrame(() => {
    if (activeTipIcon === icon) pop.classList.add('show');
  });
}

function hideTipPopover() {
  const pop = $('s-tip-popover');
  activeTipIcon = null;
  pinnedTipIcon = null;
  pop.classList.remove('show');
  pop.classList.add('is-hidden');
}

function bindTooltips() {
  const pop = $('s-tip-popover');
  for (const icon of document.querySelectorAll('.tip-icon[data-tip]')) {
    icon.addEventListener('pointerenter', () => showTipPopover(icon));
    icon.addEventListener('pointerleave', () => { if (activeTipIcon === icon) hideTipPopover(); });
    icon.addEventListener('focus', () => showTipPopover(icon));
    icon.addEventListener('blur', () => { if (activeTipIcon === icon) hideTipPopover(); });
    const flip = (ev) => {
      ev.preventDefault();
      ev.stopPropagation();
      if (pinnedTipIcon === icon && activeTipIcon === icon && !pop.classList.contains('is-hidden')) {
        hideTipPopover();
      } else {
        showTipPopover(icon);
        pinnedTipIcon = icon;
      }
    };
    icon.addEventListener('click', flip);
    icon.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' || ev.key === ' ' || ev.key === 'Spacebar') flip(ev);
    });
  }
  window.addEventListener('scroll', () => hideTipPopover(), { capture: true, passive: true });
}

// ---------------------------------------------------------------------------
// Render

function renderUI() {
  const st = latestState;
  const cfg = st.config || {};

  // 1. Footer.
  renderFooter();

  // 2. Series and skins.
  const series = getSeriesForSkin(cfg.skin);
  if (series !== activeSeriesId) {
    activeSeriesId = series;
    buildSkinRow();
  } else {
    $('s-skin-pills').classList.toggle('is-hidden', getSkinsForSeries(activeSeriesId).length < 2);
  }
  for (const [id, b] of seriesButtons) b.classList.toggle('active', id === activeSeriesId);
  for (const [id, b] of skinButtons) b.classList.toggle('active', id === cfg.skin);

  // 3. Rest and sleep buttons.
  const rest = $('s-btn-rest-now');
  const resting = st.mode === 'break_reminder';
  rest.textContent = resting ? '结束休息' : '休息一下';
  rest.classList.toggle('active', resting);
  $('s-btn-sleep').textContent = st.mode === 'sleepy' ? '唤醒伙伴' : '切换打盹';

  // 4. Scale.
  const scale = Number(cfg.petScale) || DEFAULT_CONFIG.petScale;
  const pct = Math.round(scale * 100);
  $('s-scale-range').value = String(pct);
  $('s-scale-val').textContent = `${pct}%`;
  for (const [s, b] of scaleTickButtons) b.classList.toggle('active', Math.abs(s - scale) <= 0.01);

  // 5. Accessories.
  $('s-hp-style-sel').value = typeof cfg.headphoneStyle === 'string' ? cfg.headphoneStyle : DEFAULT_CONFIG.headphoneStyle;
  $('s-hp-mode-sel').value = typeof cfg.headphoneMode === 'string' ? cfg.headphoneMode : DEFAULT_CONFIG.headphoneMode;
  const c = headphoneColorOf(cfg);
  const entry = HEADPHONE_COLORS.find((e) => e.hex.toLowerCase() === c);
  const customShown = hpCustomOpen || !entry;
  $('s-hp-color-sel').value = customShown ? 'custom' : entry.hex.toLowerCase();
  $('s-hp-custom-drawer').classList.toggle('is-hidden', !customShown);
  if (isHexColor(c)) $('s-hp-color-dot').style.background = c;
  const picker = $('s-hp-picker');
  if (!focused(picker) && isHexColor(c) && c === c.toLowerCase()) picker.value = c;

  // 6. Desk.
  const preset = typeof cfg.deskThemePreset === 'string' ? cfg.deskThemePreset : DEFAULT_CONFIG.deskThemePreset;
  $('s-desk-preset-sel').value = preset;
  $('s-desk-custom-drawer').classList.toggle('is-hidden', preset !== 'custom');
  const theme = currentDeskTheme(cfg);
  for (const [id, color] of [['s-desk-base', theme.base], ['s-desk-key', theme.keyPlain],
    ['s-desk-accent', theme.keyAccent], ['s-desk-mouse', theme.mouseBody]]) {
    const input = $(id);
    if (!focused(input) && isHexColor(color)) input.value = color.toLowerCase();
  }
  $('s-desk-mouse-wrap').classList.toggle('is-hidden', !getSpeciesEntry(activeSeriesId).deskMouse);

  // 7. Accessories summary.
  const styleOf = (id) => HEADPHONE_STYLES.find((s) => s.id === id);
  const style = styleOf(cfg.headphoneStyle) || styleOf(DEFAULT_CONFIG.headphoneStyle);
  const accessory = cfg.headphoneMode === 'off' ? '无配饰' : style.label;
  const presetOf = (id) => DESK_THEME_PRESETS.find((p) => p.id === id);
  const deskPreset = presetOf(preset) || presetOf(DEFAULT_CONFIG.deskThemePreset);
  const desk = preset === 'custom' ? '自定义键鼠' : deskPreset.label;
  $('s-dressup-meta').textContent = `${accessory} · ${desk}`;

  // 8. Counter, rest interval, Pomodoro card.
  $('s-telemetry').textContent = `敲键 ${Number(st.todayKeystrokes) || 0} · 点击 ${Number(st.todayClicks) || 0}`;
  const interval = cfg.waterIntervalMin === undefined || cfg.waterIntervalMin === null
    ? DEFAULT_CONFIG.waterIntervalMin : cfg.waterIntervalMin;
  $('s-water-interval').value = String(interval);
  renderPomodoro(st, cfg, interval);

  // 9. Toggles, game-safe status, passthrough pill, autostart.
  const gameSafe = cfg.gameSafeMode !== false;
  $('s-btn-key-chips').classList.toggle('active', cfg.showKeyChips !== false);
  $('s-btn-numpad').classList.toggle('active', !!cfg.showNumpad);
  $('s-btn-key-sound').classList.toggle('active', keySoundOn(cfg));
  $('s-btn-mouse-sound').classList.toggle('active', mouseSoundOn(cfg));
  $('s-btn-privacy').classList.toggle('active', !!cfg.privacyMode);
  $('s-btn-lock').classList.toggle('active', !!cfg.lockClickThrough);
  $('s-btn-lefthand').classList.toggle('active', !!cfg.leftHandedMouse);
  $('s-btn-game-safe').classList.toggle('active', gameSafe);
  $('s-game-safe-status').textContent = gameSafe
    ? '已开启 · 零进程探测 / 全屏自动穿透' : '已关闭 · 全屏不自动穿透';
  $('s-game-passthrough-pill').classList.toggle('is-hidden', !(gameSafe && autoGamePassthrough));
  renderAutostart();
  renderPrivilege();

  // 10. Volumes.
  const k = Math.round(getKeyVol(cfg) * 100);
  const m = Math.round(getMouseVol(cfg) * 100);
  const keyAudible = keySoundOn(cfg) && k > 0;
  const mouseAudible = mouseSoundOn(cfg) && m > 0;
  renderVolume('s-key-vol', k, keyAudible);
  renderVolume('s-mouse-vol', m, mouseAudible);

  // 11. Sleep button and the interaction summary.
  $('s-btn-sleep').classList.toggle('active', st.mode === 'sleepy');
  const tags = [];
  if (autostartStatus.enabled === true) tags.push('自启');
  if (gameSafe) tags.push('安全游戏');
  if (cfg.showNumpad) tags.push('数字键');
  if (cfg.showKeyChips === false) tags.push('无字母');
  if (cfg.privacyMode) tags.push('隐私');
  if (cfg.lockClickThrough) tags.push('穿透');
  if (cfg.leftHandedMouse) tags.push('左手');
  if (!keyAudible && !mouseAudible) tags.push('静音');
  else if (keyAudible && mouseAudible) tags.push(k === m ? `音效 ${k}%` : `键${k}%/鼠${m}%`);
  else if (keyAudible) tags.push(`仅键盘 ${k}%`);
  else tags.push(`仅鼠标 ${m}%`);
  $('s-prefs-meta').textContent = tags.join(' · ');

  // 12. Drop-down triggers.
  if (customSelects) customSelects.syncAll();
}

function renderVolume(prefix, pct, audible) {
  const slider = $(`${prefix}-range`);
  if (!focused(slider)) slider.value = String(pct);
  $(`${prefix}-val`).textContent = audible ? `${pct}%` : '已静音';
  $(`${prefix}-row`).classList.toggle('is-muted', !audible);
}

function renderPomodoro(st, cfg, interval) {
  const phase = st.pomoPhase;
  const paused = !!st.pomoPaused;
  const badge = $('s-pomo-badge');
  badge.classList.toggle('focus', phase === 'focus');
  badge.classList.toggle('break', phase === 'break');
  if (phase === 'focus') badge.textContent = paused ? '专注已暂停' : '专注中';
  else if (phase === 'break') badge.textContent = paused ? '休息已暂停' : '休息中';
  else badge.textContent = '待机';

  const remaining = st.focusRemainingSec === null || st.focusRemainingSec === undefined
    ? (Number(cfg.pomoFocusMin) || 0) * 60 : st.focusRemainingSec;
  $('s-pomo-clock').textContent = formatClock(remaining);
  $('s-pomo-today').textContent = `今日 ${Number(st.todayPomodoros) || 0} 次`;

  const idle = phase !== 'focus' && phase !== 'break';
  $('s-pomo-toggle').textContent = idle ? '开始专注' : (paused ? '继续' : '暂停');
  $('s-pomo-skip').disabled = idle;
  $('s-pomo-reset').disabled = idle;

  for (const b of document.querySelectorAll('[data-spomo]')) {
    const p = POMO_PRESETS.find((x) => x.id === b.dataset.spomo);
    b.classList.toggle('active', !!p && p.focusMin === cfg.pomoFocusMin && p.breakMin === cfg.pomoBreakMin);
  }
  const focusIn = $('s-pomo-focus');
  if (!focused(focusIn)) focusIn.value = String(cfg.pomoFocusMin ?? '');
  const breakIn = $('s-pomo-break');
  if (!focused(breakIn)) breakIn.value = String(cfg.pomoBreakMin ?? '');
  $('s-pomo-cycle').checked = !!cfg.pomoAutoCycle;

  const iv = Number(interval);
  $('s-pomo-meta').textContent = `${cfg.pomoFocusMin}/${cfg.pomoBreakMin} · `
    + (iv > 0 ? `每${interval}分` : '不定时');
}

// ---------------------------------------------------------------------------
// Native status: input permission

const PERM_HINT = '系统仍返回未授权：请在「辅助功能」选中旧条目点“−”删掉后，点“+”重新添加当前 Tavorine.app 并重启。';

// Linux (a Wayland session): global input needs the kernel's input devices,
// which members of the `input` group may read. There is no settings page to
// open for it, so the banner says what to run and hides the open button.
const PERM_TEXT_LINUX = [
  ['b', '未开启全局键鼠监听'],
  ['', '：当前为 Wayland 会话，桌宠只能感知 X11 应用窗口里的键鼠操作，在其他应用中打字、点击时不会响应。在终端运行 '],
  ['b', 'sudo usermod -aG input $USER'],
  ['', ' 把当前用户加入 input 组，然后注销并重新登录即可生效。注意：加入后，该用户运行的所有程序都能读取键盘输入。'],
];
const PERM_HINT_LINUX = '系统仍返回未授权：请确认已加入 input 组，并已注销后重新登录（组权限在重新登录后才生效）。';

function isLinuxPlatform() {
  return privilegeStatus.platform === 'linux';
}

function renderPermissionText() {
  if (!isLinuxPlatform()) return;
  const box = $('perm-text');
  if (box.dataset.platform === 'linux') return;
  box.dataset.platform = 'linux';
  box.replaceChildren(...PERM_TEXT_LINUX.map(([tag, piece]) => {
    if (!tag) return document.createTextNode(piece);
    const el = document.createElement(tag);
    el.textContent = piece;
    return el;
  }));
  $('btn-open-perm').classList.add('is-hidden');
}

async function checkInputPermission(feedback) {
  const btn = $('btn-recheck-perm');
  if (feedback) {
    btn.disabled = true;
    btn.textContent = '检测中…';
  }
  let granted;
  try {
    granted = await invoke('check_input_permission');
  } catch {
    granted = true;
  }
  const hint = $('perm-hint-msg');
  $('perm-banner').classList.toggle('show', granted === false);
  if (granted === false && feedback) {
    hint.textContent = isLinuxPlatform() ? PERM_HINT_LINUX : PERM_HINT;
    hint.classList.remove('is-hidden');
  } else if (granted !== false) {
    hint.classList.add('is-hidden');
  }
  if (feedback) {
    btn.disabled = false;
    btn.textContent = '重新检测';
  }
}

function onPermissionChanged(payload) {
  if (payload !== true) return;
  $('perm-banner').classList.remove('show');
  $('perm-hint-msg').classList.add('is-hidden');
}

// ---------------------------------------------------------------------------
// Native status: administrator mode

function renderPrivilege() {
  const ps = privilegeStatus;
  const isWin = ps.platform === 'windows';
  const adminMode = isWin && (ps.isElevated === true || ps.canRelaunchAsAdmin === true);
  $('s-win-game-row').classList.toggle('is-hidden', !adminMode);
  const pill = $('s-win-game-status');
  pill.textContent = ps.isElevated === true ? '管理员（已就绪）' : '普通权限';
  pill.classList.toggle('is-admin', ps.isElevated === true);

  const rowBtn = $('s-btn-win-relaunch');
  rowBtn.classList.toggle('is-hidden', !isWin || ps.isElevated === true || ps.canRelaunchAsAdmin !== true);
  rowBtn.disabled = relaunchingAdmin;
  rowBtn.textContent = relaunchingAdmin ? '正在重启…' : '以管理员重启';
  const bannerBtn = $('btn-win-relaunch-banner');
  bannerBtn.disabled = relaunchingAdmin;
  bannerBtn.textContent = relaunchingAdmin ? '正在重启…' : '以管理员身份重启';

  const showBanner = isWin && ps.isElevated !== true && ps.canRelaunchAsAdmin === true
    && ps.detectedElevatedWindow === true && !winAdminBannerDismissed;
  $('win-admin-banner').classList.toggle('show', showBanner);
}

function mergePrivilege(answer) {
  if (!answer || typeof answer !== 'object' || typeof answer.platform !== 'string') return;
  Object.assign(privilegeStatus, answer);
  renderPrivilege();
  renderPermissionText();
}

async function refreshPrivilege() {
  let answer = null;
  try {
    answer = await invoke('get_input_privilege_status');
  } catch {
    return;
  }
  mergePrivilege(answer);
}

async function relaunchAsAdmin() {
  if (relaunchingAdmin || privilegeStatus.canRelaunchAsAdmin !== true) return;
  relaunchingAdmin = true;
  $('s-win-game-msg').classList.add('is-hidden');
  $('win-admin-banner-msg').classList.add('is-hidden');
  renderPrivilege();
  try {
    await invoke('relaunch_as_admin');
  } catch (err) {
    const text = errorText(err) || '未授予管理员权限，当前继续以普通模式运行';
    for (const id of ['s-win-game-msg', 'win-admin-banner-msg']) {
      $(id).textContent = text;
      $(id).classList.remove('is-hidden');
    }
  } finally {
    relaunchingAdmin = false;
    renderPrivilege();
  }
}

// ---------------------------------------------------------------------------
// Native status: autostart

function renderAutostart() {
  const btn = $('s-btn-autostart');
  const label = btn.querySelector('.toggle-label');
  btn.classList.toggle('is-hidden', autostartStatus.supported !== true);
  btn.disabled = togglingAutostart;
  if (autostartStatus.mode === 'msix_settings') {
    btn.classList.remove('active');
    label.textContent = '开机自启…';
  } else {
    btn.classList.toggle('active', autostartStatus.enabled === true);
    label.textContent = togglingAutostart ? '设置中…' : '开机自启';
  }
}

function mergeAutostart(answer) {
  if (!answer || typeof answer !== 'object' || typeof answer.supported !== 'boolean') return false;
  Object.assign(autostartStatus, answer);
  return true;
}

async function refreshAutostart() {
  let answer = null;
  try {
    answer = await invoke('get_autostart_status');
  } catch {
    return;
  }
  if (mergeAutostart(answer)) renderAutostart();
}

function showAutostartMsg(text) {
  const msg = $('s-autostart-msg');
  msg.textContent = text;
  msg.classList.remove('is-hidden');
}

async function toggleAutostart() {
  if (togglingAutostart || autostartStatus.supported !== true) return;
  togglingAutostart = true;
  $('s-autostart-msg').classList.add('is-hidden');
  renderAutostart();
  try {
    if (autostartStatus.mode === 'msix_settings') {
      await invoke('open_autostart_settings');
      const detail = typeof autostartStatus.detail === 'string' ? autostartStatus.detail : '';
      showAutostartMsg(detail || '已打开 Windows 系统「启动应用」设置');
    } else {
      const answer = await invoke('set_autostart_enabled', { enabled: !(autostartStatus.enabled === true) });
      if (answer && typeof answer === 'object' && typeof answer.enabled === 'boolean') {
        Object.assign(autostartStatus, answer);
      }
    }
  } catch (err) {
    showAutostartMsg(errorText(err) || '切换开机自启动失败');
  } finally {
    togglingAutostart = false;
    // The whole page, so that the summary's autostart tag follows too.
    renderUI();
  }
}

// ---------------------------------------------------------------------------
// Native status: full-screen passthrough

async function refreshPassthrough() {
  let answer = false;
  try {
    answer = await invoke('get_game_passthrough_state');
  } catch {
    answer = false;
  }
  autoGamePassthrough = answer === true;
  renderUI();
}

// ---------------------------------------------------------------------------
// Footer, self-update

function renderFooter() {
  $('s-ver-text').textContent = `v${appInfo.appVersion}`;
  $('s-ver-dot').classList.toggle('is-hidden', readSeenVersion() === appInfo.appVersion);
  const btn = $('s-btn-check-update');
  if (!checkingUpdate) btn.textContent = upToDateShown ? '已是最新' : '检查更新';
}

function hasUpdate(info) {
  return !!info && typeof info === 'object' && info.hasUpdate === true;
}

function textOf(v) {
  return v === null || v === undefined ? '' : String(v);
}

function applyUpdateAvailable(info) {
  const badge = $('s-update-badge');
  if (!info || typeof info !== 'object' || info.hasUpdate === false) {
    latestUpdateInfo = null;
    badge.classList.add('is-hidden');
    return;
  }
  latestUpdateInfo = info;
  badge.textContent = `发现 v${textOf(info.latestVersion)} · 立即更新`;
  badge.classList.remove('is-hidden');
}

async function syncCachedUpdate() {
  let answer = null;
  try {
    answer = await invoke('get_cached_update');
  } catch {
    return;
  }
  if (hasUpdate(answer)) applyUpdateAvailable(answer);
}

async function checkForUpdate() {
  const btn = $('s-btn-check-update');
  if (isInstallingUpdate) {
    openUpdateSheet(latestUpdateInfo);
    return;
  }
  if (checkingUpdate) return;
  checkingUpdate = true;
  btn.disabled = true;
  btn.textContent = '检查中…';
  let label = '检查更新';
  try {
    let answer;
    try {
      answer = await invoke('check_app_update');
    } catch {
      const badge = $('s-update-badge');
      badge.textContent = '检查失败 · 官网下载';
      badge.classList.remove('is-hidden');
      return;
    }
    if (hasUpdate(answer)) {
      applyUpdateAvailable(answer);
      openUpdateSheet(answer);
    } else if (answer !== null && answer !== undefined) {
      applyUpdateAvailable(null);
      label = '已是最新';
      upToDateShown = true;
      setTimeout(() => {
        upToDateShown = false;
        btn.textContent = '检查更新';
      }, UP_TO_DATE_MS);
    } else {
      openExternal(appInfo.updateUrl, false);
    }
  } finally {
    checkingUpdate = false;
    btn.disabled = false;
    btn.textContent = label;
  }
}

function setProgress(pct, pctText) {
  $('s-upd-progress-fill').style.width = `${pct}%`;
  $('s-upd-progress-pct').textContent = pctText;
}

function resetUpdateSheet() {
  $('s-upd-msg').classList.add('is-hidden');
  $('s-upd-progress-wrap').classList.add('is-hidden');
  setProgress(0, '0%');
  $('s-upd-progress-label').textContent = '准备下载…';
  const install = $('s-btn-install-update');
  install.disabled = false;
  install.textContent = '一键下载并安装重启';
  $('s-update-modal-close').disabled = false;
}

function openUpdateSheet(info) {
  const inf = info || latestUpdateInfo;
  if (!inf || typeof inf !== 'object' || inf.hasUpdate === false) return;
  latestUpdateInfo = inf;
  const cur = textOf(inf.currentVersion);
  $('s-upd-cur-ver').textContent = `v${cur || appInfo.appVersion}`;
  $('s-upd-next-ver').textContent = `v${textOf(inf.latestVersion)}`;
  const notes = typeof inf.notes === 'string' ? inf.notes.trim() : '';
  $('s-upd-notes').textContent = notes || '包含体验优化与稳定性提升，推荐升级。';
  if (!isInstallingUpdate) resetUpdateSheet();
  $('s-update-modal').classList.remove('is-hidden');
}

function closeUpdateSheet() {
  if (isInstallingUpdate) return;
  $('s-update-modal').classList.add('is-hidden');
}

async function installUpdate() {
  if (isInstallingUpdate) return;
  isInstallingUpdate = true;
  $('s-upd-msg').classList.add('is-hidden');
  $('s-update-modal-close').disabled = true;
  const install = $('s-btn-install-update');
  install.disabled = true;
  install.textContent = '正在准备下载…';
  $('s-upd-progress-wrap').classList.remove('is-hidden');
  $('s-upd-progress-label').textContent = '正在连接更新服务器…';
  setProgress(0, '0%');
  try {
    await invoke('install_app_update');
  } catch (err) {
    applyUpdateProgress({
      stage: 'error',
      message: errorText(err) || '更新安装失败，请重试或手动前往官网下载',
    });
  }
}

function applyUpdateProgress(p) {
  if (!p || typeof p !== 'object') return;
  const stage = typeof p.stage === 'string' && p.stage ? p.stage : 'downloading';
  const message = typeof p.message === 'string' && p.message ? p.message : '';
  const label = $('s-upd-progress-label');
  const install = $('s-btn-install-update');
  $('s-upd-progress-wrap').classList.remove('is-hidden');

  if (stage === 'downloading') {
    const hasPct = typeof p.percent === 'number' && Number.isFinite(p.percent);
    if (hasPct) {
      const pct = clamp(p.percent, 0, 100);
      setProgress(pct, `${pct}%`);
      install.textContent = `下载中 ${pct}%…`;
    } else {
      $('s-upd-progress-pct').textContent = '…';
      install.textContent = '下载中…';
    }
    if (message) label.textContent = message;
    else if (Number(p.total) > 0) label.textContent = `正在下载 (${formatBytesMB(p.downloaded)} / ${formatBytesMB(p.total)})`;
    else if (Number(p.downloaded) > 0) label.textContent = `已下载 ${formatBytesMB(p.downloaded)}`;
    else label.textContent = '正在下载更新包…';
  } else if (stage === 'installing') {
    setProgress(100, '100%');
    label.textContent = message || '下载完成，正在校验签名并安装…';
    install.textContent = '正在安装更新…';
  } else if (stage === 'restarting') {
    setProgress(100, '100%');
    label.textContent = message || '安装完成，正在重启塔沃…';
    install.textContent = '正在重启…';
  } else if (stage === 'error') {
    isInstallingUpdate = false;
    $('s-update-modal-close').disabled = false;
    install.disabled = false;
    install.textContent = '重试下载并安装';
    const msg = $('s-upd-msg');
    msg.classList.add('error');
    msg.textContent = message || '更新下载或安装失败，请重试或点击下方手动下载';
    msg.classList.remove('is-hidden');
  }
}

async function onOpenUpdateSheetEvent() {
  if (!hasUpdate(latestUpdateInfo)) await syncCachedUpdate();
  if (hasUpdate(latestUpdateInfo)) openUpdateSheet(latestUpdateInfo);
  else $('s-btn-check-update').click();
}

// ---------------------------------------------------------------------------
// Release notes

function readSeenVersion() {
  try {
    return window.localStorage.getItem(SEEN_CHANGELOG_KEY) || '';
  } catch {
    return '';
  }
}

function buildChangelogList() {
  fillChangelogList($('s-changelog-list'), '当前版本');
}

function openChangelog() {
  hideTipPopover();
  if (!changelogBuilt) {
    buildChangelogList();
    changelogBuilt = true;
  }
  try {
    window.localStorage.setItem(SEEN_CHANGELOG_KEY, appInfo.appVersion);
  } catch {
    // The notes simply count as unseen next time.
  }
  renderFooter();
  $('s-changelog-modal').classList.remove('is-hidden');
}

function closeChangelog() {
  $('s-changelog-modal').classList.add('is-hidden');
}

// ---------------------------------------------------------------------------
// Handlers of the native panels

function bindStatusHandlers() {
  $('btn-open-perm').addEventListener('click', () => {
    invoke('open_input_permission_settings').catch(() => {});
  });
  $('btn-recheck-perm').addEventListener('click', () => { checkInputPermission(true); });
  $('btn-win-relaunch-banner').addEventListener('click', () => { relaunchAsAdmin(); });
  $('s-btn-win-relaunch').addEventListener('click', () => { relaunchAsAdmin(); });
  $('btn-win-dismiss-banner').addEventListener('click', () => {
    winAdminBannerDismissed = true;
    renderUI();
  });

  $('s-btn-changelog').addEventListener('click', openChangelog);
  $('s-changelog-close').addEventListener('click', closeChangelog);
  $('s-changelog-modal').addEventListener('click', (ev) => {
    if (ev.target === ev.currentTarget) closeChangelog();
  });
  $('s-btn-changelog-guide').addEventListener('click', () => openExternal(guideUrl(), true));
  $('s-btn-open-guide').addEventListener('click', () => {
    if (bridge) openExternal(guideUrl(), true);
    else openInPage('./guide.html', { sameOriginOk: true });
  });

  $('s-btn-check-update').addEventListener('click', () => { checkForUpdate(); });
  $('s-update-badge').addEventListener('click', () => {
    if (hasUpdate(latestUpdateInfo)) openUpdateSheet(latestUpdateInfo);
    else openExternal(appInfo.updateUrl, true);
  });
  $('s-update-modal-close').addEventListener('click', closeUpdateSheet);
  $('s-update-modal').addEventListener('click', (ev) => {
    if (ev.target === ev.currentTarget) closeUpdateSheet();
  });
  $('s-btn-install-update').addEventListener('click', () => { installUpdate(); });
  $('s-btn-manual-download').addEventListener('click', () => {
    const fb = latestUpdateInfo && typeof latestUpdateInfo.fallbackUrl === 'string' && latestUpdateInfo.fallbackUrl
      ? latestUpdateInfo.fallbackUrl : appInfo.updateUrl;
    openExternal(fb, true);
  });
}

function bindPageKeys() {
  document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape' && ev.key !== 'Esc') return;
    if (customSelects && customSelects.getOpen()) {
      ev.preventDefault();
      customSelects.closeAll(true);
      return;
    }
    hideTipPopover();
    closeUpdateSheet();
    closeChangelog();
  });
  window.addEventListener('focus', () => {
    checkInputPermission(false);
    refreshPrivilege();
    refreshAutostart();
    refreshPassthrough();
  });
}

// ---------------------------------------------------------------------------
// Start

function start() {
  buildSeriesRow();
  buildSkinRow();
  buildScaleTicks();
  buildSelects();
  bindSelectHandlers();
  enhanceSelects();
  bindDetailsToggles();
  bindPomodoro();
  bindToggles();
  bindTooltips();
  bindStatusHandlers();
  bindPageKeys();

  renderUI();

  checkInputPermission(false);
  refreshPrivilege();
  refreshAutostart();
  refreshPassthrough();
  syncCachedUpdate();

  listen('pet-state-update', (ev) => {
    if (ev && ev.payload) applySnapshot(ev.payload);
  }).then(() => {
    pushAction('request_state');
  }).catch(() => {}).then(async () => {
    const handlers = [
      ['app-update-available', (p) => { if (p) applyUpdateAvailable(p); }],
      ['open-update-sheet', () => { onOpenUpdateSheetEvent(); }],
      ['app-update-progress', (p) => applyUpdateProgress(p)],
      ['input-permission-changed', (p) => onPermissionChanged(p)],
      ['input-privilege-changed', (p) => mergePrivilege(p)],
      ['autostart-changed', (p) => {
        if (mergeAutostart(p)) {
          renderAutostart();
          renderUI();
        }
      }],
      ['game-passthrough-changed', (p) => {
        autoGamePassthrough = p === true;
        renderUI();
      }],
    ];
    for (const [event, handler] of handlers) {
      try {
        await listen(event, (ev) => handler(ev ? ev.payload : undefined));
      } catch {
        // That status simply stays as it is.
      }
    }
  });
}

start();
