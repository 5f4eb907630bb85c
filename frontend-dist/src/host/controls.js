// Controls that the settings page and the showcase build alike: the option
// lists of the configuration's choices, the series buttons and the colour
// badges of the custom drop-downs.
import {
  ANIMAL_SERIES, HEADPHONE_STYLES, HEADPHONE_COLORS, HEADPHONE_MODES, DESK_THEME_PRESETS, WATER_INTERVAL_OPTIONS,
  getSkinById, resolveDeskTheme,
} from '../engine/liquidCatConfig.js';
import { isHexColor } from '../engine/configSchema.js';

export function fillSelect(select, entries) {
  select.textContent = '';
  for (const [value, text] of entries) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = text;
    select.appendChild(o);
  }
}

// Fills the choice lists a page has: `selects` maps "style", "mode", "color",
// "desk" and "water" to its select elements.
export function fillConfigSelects(selects) {
  const lists = {
    style: () => HEADPHONE_STYLES.map((s) => [s.id, s.label]),
    mode: () => HEADPHONE_MODES.map((m) => [m.id, m.label]),
    color: () => [...HEADPHONE_COLORS.map((c) => [c.hex.toLowerCase(), c.label]), ['custom', '自定义颜色…']],
    desk: () => [...DESK_THEME_PRESETS.map((p) => [p.id, p.label]), ['custom', '自定义配色…']],
    water: () => WATER_INTERVAL_OPTIONS.map((o) => [String(o.value), o.label]),
  };
  for (const [name, select] of Object.entries(selects)) fillSelect(select, lists[name]());
}

// One button per series into `box`: class `className`, data attribute
// `series`, the series' name; a click calls `onPick(series)`. Returns the
// buttons by series id.
export function buildSeriesButtons(box, className, onPick) {
  box.textContent = '';
  const made = new Map();
  for (const series of ANIMAL_SERIES) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = className;
    b.dataset.series = series.id;
    b.textContent = series.name;
    b.addEventListener('click', () => onPick(series));
    box.appendChild(b);
    made.set(series.id, b);
  }
  return made;
}

// A round colour badge; the rainbow fill when the colour is not one.
export function badgeSwatch(color) {
  const s = document.createElement('span');
  s.className = 'cselect-swatch';
  s.setAttribute('aria-hidden', 'true');
  if (isHexColor(color)) s.style.background = color;
  else s.classList.add('is-rainbow');
  return s;
}

// Three small dots of a desk theme's base, key and accent colours.
export function badgePalette(theme) {
  const p = document.createElement('span');
  p.className = 'cselect-palette';
  p.setAttribute('aria-hidden', 'true');
  for (const c of [theme.base, theme.keyPlain, theme.keyAccent]) {
    const dot = document.createElement('span');
    if (isHexColor(c)) dot.style.background = c;
    p.appendChild(dot);
  }
  return p;
}

// The badge of an accessory colour choice: the colour; for "custom", the
// configuration's colour on the trigger and the rainbow in the menu.
export function headphoneColorBadge(value, forTrigger, cfg) {
  if (value === 'custom') return badgeSwatch(forTrigger ? cfg.headphoneColor : null);
  return badgeSwatch(value);
}

// The badge of a desk theme choice: the skin's own theme for "auto", the
// theme in effect on the trigger (the rainbow in the menu) for "custom", else
// the preset's colours.
export function deskThemeBadge(value, forTrigger, cfg) {
  if (value === 'custom') return forTrigger ? badgePalette(resolveDeskTheme(getSkinById(cfg.skin), cfg)) : badgeSwatch(null);
  const theme = value === 'auto' ? getSkinById(cfg.skin).deskTheme : DESK_THEME_PRESETS.find((p) => p.id === value);
  return theme ? badgePalette(theme) : null;
}
