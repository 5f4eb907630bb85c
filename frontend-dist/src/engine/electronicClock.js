// The Pomodoro countdown as an extruded seven-segment LED read-out ("MM:SS")
// floating above the pet's head: character parsing, view-box metrics, stage
// layout and the SVG markup.

export const CLOCK_VIEWBOX_H = 62;

const START_X = 10;
const DIGIT_ADVANCE = 36;
const COLON_ADVANCE = 16;
const END_PAD = 14;

export const SEGMENTS = {
  A: [[6, 3], [26, 3], [22, 8.5], [10, 8.5]],
  B: [[27.5, 5], [27.5, 24], [23, 21.5], [23, 9.8]],
  C: [[27.5, 28], [27.5, 47], [23, 42.2], [23, 30.5]],
  D: [[6, 49], [26, 49], [22, 43.5], [10, 43.5]],
  E: [[4.5, 28], [4.5, 47], [9, 42.2], [9, 30.5]],
  F: [[4.5, 5], [4.5, 24], [9, 21.5], [9, 9.8]],
  G: [[6.5, 26], [10.5, 23.2], [21.5, 23.2], [25.5, 26], [21.5, 28.8], [10.5, 28.8]],
};

export const DIGIT_MAP = {
  0: ['A', 'B', 'C', 'D', 'E', 'F'],
  1: ['B', 'C'],
  2: ['A', 'B', 'G', 'E', 'D'],
  3: ['A', 'B', 'G', 'C', 'D'],
  4: ['F', 'G', 'B', 'C'],
  5: ['A', 'F', 'G', 'C', 'D'],
  6: ['A', 'F', 'G', 'E', 'C', 'D'],
  7: ['A', 'B', 'C'],
  8: ['A', 'B', 'C', 'D', 'E', 'F', 'G'],
  9: ['A', 'B', 'C', 'D', 'F', 'G'],
};

export const PALETTES = {
  focus: { face: '#54f09d', hi: '#d4ffe8', depth: '#152b20', outline: '#101d16', glow: 'rgba(84, 240, 157, 0.58)' },
  break: { face: '#5ed6ff', hi: '#dbf6ff', depth: '#122938', outline: '#0d1b26', glow: 'rgba(94, 214, 255, 0.58)' },
  paused: { face: '#ffd25a', hi: '#fff2c7', depth: '#36260d', outline: '#221707', glow: 'rgba(255, 210, 90, 0.52)' },
};

// Deepest first.
export const EXTRUDE_OFFSETS = [[4.2, 4.2], [3.1, 3.1], [2.0, 2.0], [1.0, 1.0]];

const COLON_DOTS_Y = [17, 35];

/** Characters of the read-out: minute digits, one colon, second digits. */
export function parseClockChars(mmss) {
  const text = (typeof mmss === 'string' && mmss) ? mmss
    : (typeof mmss === 'number' && Number.isFinite(mmss) ? String(mmss) : '25:00');
  const kept = text.replace(/[^0-9:]/g, '');
  const parts = kept.split(':');
  const pad = (s) => (s && s.length ? s : '00').padStart(2, '0');
  const minutes = pad(parts[0]);
  const seconds = pad(parts[1]);
  return [...minutes, ':', ...seconds];
}

export function getElectronicClockMetrics(mmss) {
  const chars = parseClockChars(mmss);
  let x = START_X;
  for (const ch of chars) x += ch === ':' ? COLON_ADVANCE : DIGIT_ADVANCE;
  const totalW = x + END_PAD;
  const totalH = CLOCK_VIEWBOX_H;
  return { totalW, totalH, aspectHOverW: totalH / totalW };
}

function clamp(v, a, b) {
  return Math.min(b, Math.max(a, v));
}

function isNum(v) {
  return typeof v === 'number' && !Number.isNaN(v);
}

export function computeElectronicClockLayout({
  stageW, stageH, projX, projY,
  mmss = '25:00', maxPyRatio = 0.34, crownPy = null, topPad = 10, hoverUpFactor = 1.12,
} = {}) {
  const w = Math.max(120, isNum(stageW) ? stageW : 420);
  const h = Math.max(90, isNum(stageH) ? stageH : 330);
  const { aspectHOverW: aspect } = getElectronicClockMetrics(mmss);

  let clockW = clamp(Math.round(0.24 * w), 70, 160);
  let clockH = clockW * aspect;
  let minPy = clockH * hoverUpFactor + topPad;

  if (typeof crownPy === 'number' && Number.isFinite(crownPy)) {
    const availH = crownPy - topPad - 3;
    if (availH > 0 && clockH * hoverUpFactor > availH) {
      const shrunk = Math.max(64, Math.floor(availH / hoverUpFactor / aspect));
      if (shrunk < clockW) {
        clockW = shrunk;
        clockH = clockW * aspect;
        minPy = clockH * hoverUpFactor + topPad;
      }
    }
  }

  const halfSpan = Math.min(0.48 * w, 0.54 * clockW + 8);
  const rawPx = (projX + 1) * 0.5 * w;
  const rawPy = (1 - projY) * 0.5 * h;
  const left = clamp(rawPx, halfSpan, Math.max(halfSpan, w - halfSpan));
  const maxPy = Math.max(minPy, maxPyRatio * h);
  const top = clamp(rawPy, minPy, maxPy);
  return { clockW, clockH, left, top };
}

const f1 = (n) => {
  const t = (Math.round(n * 10) / 10).toFixed(1);
  return t === '-0.0' ? '0.0' : t;
};

function polyPoints(pts, tx, ty, sx = 1, sy = 1) {
  return pts.map(([x, y]) => `${f1(x * sx + tx)},${f1(y * sy + ty)}`).join(' ');
}

export function renderElectronicClockSVG(mmss, mode = 'focus', colonOn = true) {
  const pal = PALETTES[mode] || PALETTES.focus;
  const chars = parseClockChars(mmss);
  const { totalW } = getElectronicClockMetrics(mmss);
  const depth = [];
  const faces = [];
  const highs = [];
  let x = START_X;
  for (const ch of chars) {
    if (ch === ':') {
      if (colonOn) {
        for (const cy of COLON_DOTS_Y) {
          for (const [dx, dy] of EXTRUDE_OFFSETS) {
            depth.push(`<rect x="${f1(x + 4 + dx)}" y="${f1(cy - 3 + dy)}" width="6" height="6" rx="1.4" fill="${pal.depth}" stroke="${pal.outline}" stroke-width="1.2"/>`);
          }
          faces.push(`<rect x="${f1(x + 4)}" y="${f1(cy - 3)}" width="6" height="6" rx="1.4" fill="${pal.face}" stroke="${pal.outline}" stroke-width="1.2"/>`);
          highs.push(`<rect x="${f1(x + 5.2)}" y="${f1(cy - 1.9)}" width="3.4" height="1.5" rx="0.6" fill="${pal.hi}" opacity="0.85"/>`);
        }
      }
      x += COLON_ADVANCE;
      continue;
    }
    for (const seg of DIGIT_MAP[ch] || []) {
      const pts = SEGMENTS[seg];
      for (const [dx, dy] of EXTRUDE_OFFSETS) {
        depth.push(`<polygon points="${polyPoints(pts, x + dx, dy)}" fill="${pal.depth}" stroke="${pal.outline}" stroke-width="1.35" stroke-linejoin="round"/>`);
      }
      faces.push(`<polygon points="${polyPoints(pts, x, 0)}" fill="${pal.face}" stroke="${pal.outline}" stroke-width="1.25" stroke-linejoin="round"/>`);
      highs.push(`<polygon points="${polyPoints(pts, x, -0.6, 0.96, 0.92)}" fill="${pal.hi}" opacity="0.32"/>`);
    }
    x += DIGIT_ADVANCE;
  }
  const style = `filter: drop-shadow(0 0 6px ${pal.glow}) drop-shadow(0 3px 4px rgba(16,18,20,0.28));`;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${totalW} ${CLOCK_VIEWBOX_H}" class="pomo-led-svg" style="${style}">`
    + `<g transform="translate(7, 2) skewX(-8)">${depth.join('')}${faces.join('')}${highs.join('')}</g></svg>`;
}
