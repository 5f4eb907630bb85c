import test from 'node:test';
import assert from 'node:assert/strict';
import {
  parseClockChars, getElectronicClockMetrics, computeElectronicClockLayout, renderElectronicClockSVG,
} from '../../frontend-dist/src/engine/electronicClock.js';

test('characters: padding, cleaning and the default text', () => {
  const cases = [
    ['25:00', '25:00'], ['7:5', '07:05'], ['5:07', '05:07'], ['125:00', '125:00'],
    ['', '25:00'], [undefined, '25:00'], ['12', '12:00'], [':3', '00:03'], ['a1b:2c', '01:02'],
  ];
  for (const [input, out] of cases) assert.equal(parseClockChars(input).join(''), out, String(input));
});

test('metrics: 184 units for MM:SS, 220 with three minute digits', () => {
  assert.deepEqual(getElectronicClockMetrics('25:00'), { totalW: 184, totalH: 62, aspectHOverW: 62 / 184 });
  assert.equal(getElectronicClockMetrics('125:00').totalW, 220);
});

test('layout: the worked 420 × 330 example', () => {
  const low = computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 0, projY: 1 });
  assert.equal(low.clockW, 101);
  assert.ok(Math.abs(low.clockH - 34.0326) < 1e-3);
  assert.ok(Math.abs(low.top - 48.1165) < 1e-3, `min top ${low.top}`);
  const high = computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 0, projY: -1 });
  assert.ok(Math.abs(high.top - 112.2) < 1e-9, `max top ${high.top}`);
  const left = computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: -1, projY: 0 });
  const right = computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 1, projY: 0 });
  assert.ok(Math.abs(left.left - 62.54) < 1e-9 && Math.abs(right.left - 357.46) < 1e-9);
  const mid = computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 0.1, projY: 0.2 });
  assert.ok(Math.abs(mid.left - 231) < 1e-9 && Math.abs(mid.top - 112.2) < 1e-9);
});

test('layout: crown headroom shrinks the clock, never below 64 px', () => {
  assert.equal(computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 0, projY: 0, crownPy: 40 }).clockW, 71);
  assert.equal(computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 0, projY: 0, crownPy: 20 }).clockW, 64);
  // Enough room, or no room at all: no shrink.
  assert.equal(computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 0, projY: 0, crownPy: 200 }).clockW, 101);
  assert.equal(computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 0, projY: 0, crownPy: 5 }).clockW, 101);
});

test('layout: tiny and missing stage sizes', () => {
  const tiny = computeElectronicClockLayout({ stageW: 50, stageH: 40, projX: 0, projY: 0 });
  const as120 = computeElectronicClockLayout({ stageW: 120, stageH: 90, projX: 0, projY: 0 });
  assert.deepEqual(tiny, as120);
  assert.equal(as120.clockW, 70);
  const dflt = computeElectronicClockLayout({ projX: 0, projY: 0 });
  assert.equal(dflt.clockW, 101);
  assert.equal(computeElectronicClockLayout({ stageW: 2000, stageH: 900, projX: 0, projY: 0 }).clockW, 160);
});

function parseSvg(svg) {
  const polys = [...svg.matchAll(/<polygon points="([^"]+)" fill="([^"]+)"/g)].map((m) => ({ pts: m[1], fill: m[2] }));
  const rects = [...svg.matchAll(/<rect x="([^"]+)" y="([^"]+)"[^>]*fill="([^"]+)"/g)].map((m) => ({ x: m[1], y: m[2], fill: m[3] }));
  return { polys, rects };
}

test('svg: equal texts draw the same, 8 digits draw 4+1+1 copies of 7 segments', () => {
  assert.equal(renderElectronicClockSVG('5:07'), renderElectronicClockSVG('05:07'));
  assert.equal(renderElectronicClockSVG(''), renderElectronicClockSVG('25:00'));
  const { polys, rects } = parseSvg(renderElectronicClockSVG('88:88'));
  assert.equal(polys.length, 4 * 7 * 6);
  assert.equal(rects.length, 2 * 6);
  const svg = renderElectronicClockSVG('88:88');
  assert.match(svg, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 184 62" class="pomo-led-svg"/);
  assert.match(svg, /<g transform="translate\(7, 2\) skewX\(-8\)">/);
  // Depth first, then faces, then highlights.
  const fills = polys.map((p) => p.fill);
  assert.equal(fills.lastIndexOf('#152b20') < fills.indexOf('#54f09d'), true);
  assert.equal(fills.lastIndexOf('#54f09d') < fills.indexOf('#d4ffe8'), true);
});

test('svg: first segment coordinates, one decimal, deepest copy first', () => {
  const { polys } = parseSvg(renderElectronicClockSVG('10:00'));
  // Digit "1" lights B then C; its first depth copy is B shifted by (10 + 4.2, 4.2).
  assert.equal(polys[0].pts, '41.7,9.2 41.7,28.2 37.2,25.7 37.2,14.0');
  const face = polys.find((p) => p.fill === '#54f09d');
  assert.equal(face.pts, '37.5,5.0 37.5,24.0 33.0,21.5 33.0,9.8');
  const hi = polys.find((p) => p.fill === '#d4ffe8');
  assert.equal(hi.pts, '36.4,4.0 36.4,21.5 32.1,19.2 32.1,8.4');
});

test('svg: colon off keeps the digits in place; palettes by mode', () => {
  const on = parseSvg(renderElectronicClockSVG('12:34', 'focus', true));
  const off = parseSvg(renderElectronicClockSVG('12:34', 'focus', false));
  assert.equal(off.rects.length, 0);
  assert.deepEqual(off.polys, on.polys);
  assert.deepEqual(on.rects.slice(0, 1).map((r) => [r.x, r.y]), [['90.2', '18.2']]);
  assert.match(renderElectronicClockSVG('12:34', 'break'), /#5ed6ff/);
  assert.match(renderElectronicClockSVG('12:34', 'paused'), /rgba\(255, 210, 90, 0\.52\)/);
  assert.equal(renderElectronicClockSVG('12:34', 'nonsense'), renderElectronicClockSVG('12:34', 'focus'));
});
