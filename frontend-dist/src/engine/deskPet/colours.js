// Colour helpers: #rrggbb parsing and luminance, an accessory's derived
// colours, and a key's glow blend.

import { clamp } from './maths.js';

const HEX_RE = /^#[0-9a-fA-F]{6}$/;
function isHexColor(v) { return typeof v === 'string' && HEX_RE.test(v.trim()); }
function hexToRgb01(hex) {
  const h = String(hex).trim();
  if (!HEX_RE.test(h)) return null;
  const n = parseInt(h.slice(1), 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

// Luminance 0.299 r + 0.587 g + 0.114 b on 0..1 components (0.5 when unreadable).
function hexLuma(hex) {
  const c = hexToRgb01(hex);
  return c ? 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2] : 0.5;
}

// The accessory's accent is its colour blended 45 % toward white; the ear
// cushion darkens or lightens against it.
function accessoryColors(hex) {
  const c = hexToRgb01(hex);
  if (!c) return null;
  const acc = c.map((v) => v + (1 - v) * 0.45);
  const toHex = (a) => '#' + a.map((v) => Math.round(clamp(v, 0, 1) * 255).toString(16).padStart(2, '0')).join('');
  return {
    main: toHex(c),
    accent: toHex(acc),
    cushion: hexLuma(hex) < 0.24 ? '#43413e' : '#262523',
  };
}

// Key colour: role colour blended toward the hit colour by glow, per channel.
function blendRgb(base, hit, glow, out) {
  out.r = base.r + (hit.r - base.r) * glow;
  out.g = base.g + (hit.g - base.g) * glow;
  out.b = base.b + (hit.b - base.b) * glow;
  return out;
}

export { isHexColor, hexToRgb01, hexLuma, accessoryColors, blendRgb };
