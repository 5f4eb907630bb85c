// The desk keyboard: the 60-key main block in 5 rows of 15 units (code,
// width, label), the numeric block after it, the desk layouts by numpad and
// handedness, key lookup (numpad fallbacks, "Backquote"), the point a paw
// aims at, and the key caps as drawn (KeyCaps).

import { NUMPAD_FALLBACK_MAP, NUMPAD_GAP_U, NUMPAD_KEYS_3D } from '../liquidCatConfig.js';
import { roundedSlabGeometry } from './geometry.js';
import { flatMat } from './materials.js';
import { blendRgb } from './colours.js';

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

// The key caps of one keyboard, drawn in one draw call: every cap's vertices
// (its shape's rounded slab placed at the key, indexed) in one buffer with a colour
// per vertex. A key's height, vertical squash and colour are written into
// its own span at once and only the changed span is uploaded. The main
// block's caps come first, so hiding the numeric block shortens the drawn
// range. Hit tests ray-cast one instanced mesh per cap shape that is never
// drawn (`meshes`, the same caps placed by instance matrices).
// `group` holds the drawn mesh and the hit meshes. Each key record passed in
// gets its drawn `x`, `y` (the cap's resting height) and `sy` (vertical
// scale), `caps` (its hit mesh) and `slot`, `shape` and `v0` (its first
// vertex in the drawn buffer).
//   keys     records with code, w, h, x, z, isNumpad, base (a THREE.Color)
//   opts     unit (size of a 1 u key), gap (between caps), radius, height,
//            drop (the cap's shift below its y), y (the resting height)
class KeyCaps {
  constructor(keys, { unit, gap, radius, height = 0.095, drop = -0.045, y }) {
    this.material = flatMat('#ffffff', { vertexColors: true });
    this.group = new THREE.Group();
    this.meshes = [];
    this._keysOf = [];
    this._mainCount = [];
    this._tmp = new THREE.Color();
    const shapes = new Map();
    for (const k of keys) {
      const key = `${k.w}x${k.h}`;
      if (!shapes.has(key)) shapes.set(key, { w: k.w, h: k.h, keys: [] });
      shapes.get(key).keys.push(k);
    }
    for (const sh of shapes.values()) {
      const list = sh.keys.filter((k) => !k.isNumpad).concat(sh.keys.filter((k) => k.isNumpad));
      const g = roundedSlabGeometry(sh.w * unit - gap, sh.h * unit - gap, radius, height);
      g.translate(0, drop, 0);
      sh.local = g.attributes.position.array;
      sh.index = g.index.array;
      const mesh = new THREE.InstancedMesh(g, this.material, list.length);
      mesh.visible = false;
      const m = mesh.instanceMatrix.array;
      list.forEach((k, i) => {
        k.caps = mesh; k.slot = i; k.shape = sh; k.y = y; k.sy = 1;
        m.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, k.x, y, k.z, 1], i * 16);
      });
      mesh.userData.meshIndex = this.meshes.length;
      this.meshes.push(mesh);
      this._keysOf.push(list);
      this._mainCount.push(list.filter((k) => !k.isNumpad).length);
    }
    const drawn = keys.filter((k) => !k.isNumpad).concat(keys.filter((k) => k.isNumpad));
    let n = 0; const idx = [];
    for (const k of drawn) {
      k.v0 = n;
      for (const i of k.shape.index) idx.push(n + i);
      n += k.shape.local.length / 3;
      if (!k.isNumpad) this._mainIndices = idx.length;
    }
    this._allIndices = idx.length;
    const geo = new THREE.BufferGeometry();
    geo.setIndex(idx);
    this._pos = new THREE.BufferAttribute(new Float32Array(n * 3), 3).setUsage(THREE.DynamicDrawUsage);
    this._col = new THREE.BufferAttribute(new Float32Array(n * 3), 3).setUsage(THREE.DynamicDrawUsage);
    geo.setAttribute('position', this._pos);
    geo.setAttribute('color', this._col);
    this.mesh = new THREE.Mesh(geo, this.material);
    this.mesh.frustumCulled = false;
    for (const k of drawn) { this._place(k); this.setColor(k, k.base); }
    this._pos.updateRange.count = -1; this._col.updateRange.count = -1;
    this.group.add(this.mesh, ...this.meshes);
    this.numpadShown = true;
    this.setNumpadShown(false);
  }

  // The numeric block's keys drawn and hit-tested, or neither.
  setNumpadShown(on) {
    on = !!on;
    if (on === this.numpadShown) return;
    this.numpadShown = on;
    this.meshes.forEach((mesh, i) => { mesh.count = on ? this._keysOf[i].length : this._mainCount[i]; });
    this.mesh.geometry.setDrawRange(0, on ? this._allIndices : this._mainIndices);
  }

  setX(k, x) { this._move(k, 12, x, 'x'); }
  setY(k, y) { this._move(k, 13, y, 'y'); }
  setScaleY(k, sy) { this._move(k, 5, sy, 'sy'); }

  // The cap's colour: its base colour blended toward `hit` by `glow`.
  setGlow(k, glow, hit) { this.setColor(k, blendRgb(k.base, hit, glow, this._tmp)); }
  setColor(k, c) {
    const a = this._col.array; const o = k.v0 * 3;
    const r = Math.fround(c.r); const g = Math.fround(c.g); const b = Math.fround(c.b);
    if (a[o] === r && a[o + 1] === g && a[o + 2] === b) return;
    const end = o + k.shape.local.length;
    for (let i = o; i < end; i += 3) { a[i] = r; a[i + 1] = g; a[i + 2] = b; }
    this._mark(this._col, o, end - o);
  }

  // The cap as placed and coloured: {x, y, z, sy, color: THREE.Color}, read
  // from its instance matrix and the drawn colour buffer.
  drawn(k) {
    const m = k.caps.instanceMatrix.array; const o = k.slot * 16;
    const color = new THREE.Color().fromArray(this._col.array, k.v0 * 3);
    return { x: m[o + 12], y: m[o + 13], z: m[o + 14], sy: m[o + 5], color };
  }

  // The nearest key under the raycaster's ray (shown keys only), or null.
  hit(raycaster) {
    const h = raycaster.intersectObjects(this.meshes, false)[0];
    return h ? this._keysOf[h.object.userData.meshIndex][h.instanceId] : null;
  }

  // One value of the key's placement (x, y or the vertical scale); where it
  // changed, the cap's vertices are placed again.
  _move(k, at, v, field) {
    const m = k.caps.instanceMatrix.array; const i = k.slot * 16 + at;
    k[field] = v;
    if (m[i] === Math.fround(v)) return;
    m[i] = v;
    this._place(k);
  }

  // Writes the cap's vertices: its shape's slab, squashed by sy, at (x, y, z).
  _place(k) {
    const l = k.shape.local; const p = this._pos.array; const o = k.v0 * 3;
    const m = k.caps.instanceMatrix.array; const s = k.slot * 16;
    const x = m[s + 12]; const y = m[s + 13]; const z = m[s + 14]; const sy = m[s + 5];
    for (let i = 0; i < l.length; i += 3) {
      p[o + i] = l[i] + x; p[o + i + 1] = l[i + 1] * sy + y; p[o + i + 2] = l[i + 2] + z;
    }
    this._mark(this._pos, o, l.length);
  }

  // Grows the attribute's upload range to cover [offset, offset + count).
  _mark(attr, offset, count) {
    const r = attr.updateRange;
    if (r.count === -1) { r.offset = offset; r.count = count; } else {
      const end = Math.max(r.offset + r.count, offset + count);
      r.offset = Math.min(r.offset, offset); r.count = end - r.offset;
    }
    attr.needsUpdate = true;
  }
}

export {
  KeyCaps,
  ROWS_3D, KB, KEY_TOP, DESK_DX, KEY_UP_Y, KEY_DOWN_Y, keyRole, buildKeyLayout, deskLayoutFor, lookupKeyCode,
  resolvePawTarget,
};
