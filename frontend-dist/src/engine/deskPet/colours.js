// Colour helpers: #rrggbb parsing and luminance, an accessory's derived
// colours, and a key's glow blend.

import { clamp } from './maths.js';
import { isHexColor, hexLuminance } from '../liquidCatConfig.js';

// Channels 0..1 of a colour (null when it is not "#rrggbb").
function hexToRgb01(hex) {
  if (!isHexColor(hex)) return null;
  const n = parseInt(hex.slice(1), 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

// "#rrggbb" of channels 0..1 (clamped, rounded to the nearest step).
function rgb01ToHex(c) {
  return '#' + c.map((v) => Math.round(clamp(v, 0, 1) * 255).toString(16).padStart(2, '0')).join('');
}

// The accessory's accent is its colour blended 45 % toward white; the ear
// cushion darkens or lightens against it.
function accessoryColors(hex) {
  const c = hexToRgb01(hex);
  if (!c) return null;
  const acc = c.map((v) => v + (1 - v) * 0.45);
  return {
    main: rgb01ToHex(c),
    accent: rgb01ToHex(acc),
    cushion: hexLuminance(hex) < 0.24 ? '#43413e' : '#262523',
  };
}

// Key colour: role colour blended toward the hit colour by glow, per channel.
function blendRgb(base, hit, glow, out) {
  out.r = base.r + (hit.r - base.r) * glow;
  out.g = base.g + (hit.g - base.g) * glow;
  out.b = base.b + (hit.b - base.b) * glow;
  return out;
}

// `hexLuma` is the data model's luminance under this module's older name.
export {
  isHexColor, hexToRgb01, rgb01ToHex, hexLuminance, hexLuminance as hexLuma, accessoryColors, blendRgb,
};
