// The desk keyboard: the 60-key main block in 5 rows of 15 units (code,
// width, label), the numeric block after it, the desk layouts by numpad and
// handedness, key lookup (numpad fallbacks, "Backquote") and the point a paw
// aims at.

import { NUMPAD_FALLBACK_MAP, NUMPAD_GAP_U, NUMPAD_KEYS_3D } from '../liquidCatConfig.js';

// Keyboard layout: 60 main keys in 5 rows of 15 units (code, width, label).

const row = (...items) => Object.freeze(items.map(([code, w, label]) => Object.freeze({ code, w, label })));
const letters = (s) => [...s].map((ch) => [`Key${ch}`, 1, ch]);
const ROWS_3D = Object.freeze([
  row(['Escape', 1, 'Esc'], ...'1234567890'.split('').map((d) => [`Digit${d}`, 1, d]),
    ['Minus', 1, '-'], ['Equal', 1, '='], ['Backspace', 2, '⌫']),
  row(['Tab', 1.5, '⇥'], ...letters('QWERTYUIOP'), ['BracketLeft', 1, '['], ['BracketRight', 1, ']'],
    ['Backslash', 1.5, '\\']),
  row(['CapsLock', 1.75, '⇪'], ...letters('ASDFGHJKL'), ['Semicolon', 1, ';'], ['Quote', 1, "'"],
    ['Enter', 2.25, '⏎']),
  row(['ShiftLeft', 2.25, '⇧'], ...letters('ZXCVBNM'), ['Comma', 1, ','], ['Period', 1, '.'], ['Slash', 1, '/'],
    ['ShiftRight', 2.75, '⇧']),
  row(['ControlLeft', 1.25, '⌃'], ['AltLeft', 1.25, '⌥'], ['MetaLeft', 1.25, '⌘'], ['Space', 7.5, 'space'],
    ['MetaRight', 1.25, '⌘'], ['AltRight', 1.25, '⌥'], ['ControlRight', 1.25, '⌃']),
]);

const KB = Object.freeze({ unit: 0.18, z0: 0.92 });
const KEY_TOP = 0.2;
const DESK_DX = 0.2825;
const KEY_UP_Y = 0.145;
const KEY_DOWN_Y = 0.10;
function keyRole(code, w) {
  if (code === 'Escape') return 'accent';
  if (/^(Alt|Meta|Control)/.test(code)) return 'mod';
  if (w > 1 && code !== 'Space') return 'mod';
  return 'plain';
}

// Key records in build order: 60 main keys then the 17 numpad keys. `ox` is
// the centre's offset from the keyboard centre, `z` its world depth.
function buildKeyLayout(unit = KB.unit, z0 = KB.z0, rows = ROWS_3D) {
  const out = [];
  rows.forEach((keys, r) => {
    let u = 0;
    for (const k of keys) {
      out.push({
        code: k.code, label: k.label, w: k.w, h: 1, role: keyRole(k.code, k.w),
        ox: (7.5 - (u + k.w / 2)) * unit, z: z0 + (4.5 - r) * unit, isNumpad: false,
      });
      u += k.w;
    }
  });
  for (const k of NUMPAD_KEYS_3D) {
    out.push({
      code: k.code, label: k.label, w: k.w, h: k.h, role: k.role,
      ox: (7.5 - (15 + NUMPAD_GAP_U + k.col + k.w / 2)) * unit,
      z: z0 + (4.5 - (k.row + (k.h - 1) / 2)) * unit, isNumpad: true,
    });
  }
  return out;
}

// Keyboard centre, wide-base centre and mouse home x by numpad and handedness.
const DESK_LAYOUTS = Object.freeze({
  'false,false': { kbX: 0.2825, base98X: null, mouseX: -1.5125 },
  'false,true': { kbX: -0.2825, base98X: null, mouseX: 1.5125 },
  'true,false': { kbX: 0.56, base98X: 0.173, mouseX: -2.06 },
  'true,true': { kbX: 0.04, base98X: -0.347, mouseX: 1.90 },
});

function deskLayoutFor(showNumpad, leftHandedMouse) {
  return DESK_LAYOUTS[`${!!showNumpad},${!!leftHandedMouse}`];
}

// The key shown for a code: numpad codes fall back to the main block while
// the numpad is hidden; "Backquote" is the Escape key.
function lookupKeyCode(code, keyMap, showNumpad) {
  if (!code) return null;
  if (!showNumpad && Object.prototype.hasOwnProperty.call(NUMPAD_FALLBACK_MAP, code)) {
    return keyMap.get(NUMPAD_FALLBACK_MAP[code]) || null;
  }
  return keyMap.get(code) || null;
}

// The point (x, z) on the keyboard a paw aims at. `key` is the looked-up key
// record (with world x, z) or null; `rest` the paw's rest point.
function resolvePawTarget(target, side, key, rest, z0 = KB.z0) {
  if (!target) return { x: rest.x, z: rest.z };
  const s = side === 'L' ? -1 : 1;
  if (target.code) {
    if (key) return { x: key.x + 0.3 * (Number(target.spaceOffsetDir) || 0), z: key.z };
    return { x: 0.8 * s, z: z0 + 0.55 };
  }
  const a = Number.isFinite(target.privX) ? (((target.privX % 100) + 100) % 100) / 100 : 0.5;
  const b = Number.isFinite(target.privY) ? (((target.privY % 100) + 100) % 100) / 100 : 0.5;
  return { x: s * (0.45 + 0.55 * a), z: z0 + 0.35 + 0.35 * b };
}

export {
  ROWS_3D, KB, KEY_TOP, DESK_DX, KEY_UP_Y, KEY_DOWN_Y, keyRole, buildKeyLayout, deskLayoutFor, lookupKeyCode,
  resolvePawTarget,
};
