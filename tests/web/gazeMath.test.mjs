import test from 'node:test';
import assert from 'node:assert/strict';
import { computeVirtualDepthGaze } from '../../frontend-dist/src/engine/gazeMath.js';

const stage = { left: 0, top: 0, width: 420, height: 330 };
const INVALID = { valid: false, dirX: 0, dirY: 0, vecX: 0, vecY: 0 };

test('invalid inputs answer an invalid, zero result', () => {
  const cases = [
    [null, stage],
    [{ x: 10, y: 10 }, null],
    [{ x: NaN, y: 10 }, stage],
    [{ x: 10, y: Infinity }, stage],
    [{ x: 10 }, stage],
    [{ x: 10, y: 10 }, { left: 0, top: 0, width: 0, height: 330 }],
    [{ x: 10, y: 10 }, { left: 0, top: 0, width: 420 }],
  ];
  for (const [p, r] of cases) {
    assert.deepEqual(computeVirtualDepthGaze(p, r, 0, 0), INVALID, JSON.stringify([p, r]));
  }
});

test('pointer at the projected head looks straight ahead', () => {
  // Head NDC (0.5, 0.5) → stage px (315, 82.5); the stage sits at (100, 50).
  const g = computeVirtualDepthGaze({ x: 415, y: 132.5 }, { left: 100, top: 50, width: 420, height: 330 }, 0.5, 0.5);
  assert.equal(g.valid, true);
  assert.ok(Math.abs(g.dirX) < 1e-12 && Math.abs(g.dirY) < 1e-12);
  assert.ok(Math.abs(g.vecX) < 1e-9 && Math.abs(g.vecY) < 1e-9);
});

test('direction uses the default depth of 369.6 px for a 420 px stage', () => {
  const g = computeVirtualDepthGaze({ x: 210 + 369.6, y: 165 }, stage, 0, 0);
  assert.equal(g.vecX, 369.6);
  assert.equal(g.vecY, 0);
  assert.ok(Math.abs(g.dirX - Math.SQRT1_2) < 1e-12);
});

test('depth option: finite values are floored at 40, others fall back to the stage rule', () => {
  const at = (depth) => computeVirtualDepthGaze({ x: 310, y: 165 }, stage, 0, 0, { depth }).dirX;
  assert.ok(Math.abs(at(100) - 100 / Math.hypot(100, 100)) < 1e-12);
  assert.ok(Math.abs(at(10) - 100 / Math.hypot(100, 40)) < 1e-12);
  assert.ok(Math.abs(at(NaN) - 100 / Math.hypot(100, 369.6)) < 1e-12);
  // Small and huge stages clamp the default depth to 260..520.
  const small = computeVirtualDepthGaze({ x: 150, y: 50 }, { width: 100, height: 100 }, 0, 0);
  assert.ok(Math.abs(small.dirX - 100 / Math.hypot(100, 280)) < 1e-12);
  const huge = computeVirtualDepthGaze({ x: 1100, y: 500 }, { width: 2000, height: 1000 }, 0, 0);
  assert.ok(Math.abs(huge.dirX - 100 / Math.hypot(100, 520)) < 1e-12);
});

test('signs follow the vector, magnitudes stay inside -1..1 even far away, non-finite offsets count as 0', () => {
  for (const [x, y] of [[-1e6, 5], [1e6, -1e6], [3000, 40000], [-2, -9000]]) {
    const g = computeVirtualDepthGaze({ x, y }, { left: NaN, top: undefined, width: 420, height: 330 }, 0.2, -0.4);
    assert.equal(Math.sign(g.dirX), Math.sign(g.vecX));
    assert.equal(Math.sign(g.dirY), Math.sign(g.vecY));
    assert.ok(Math.abs(g.dirX) < 1 && Math.abs(g.dirY) < 1);
    assert.equal(g.vecX, x - (1.2 * 0.5 * 420));
  }
});
