// Head accessories: over-ear headphones, retro wires with flat pads and
// round glasses, built from a shapes table sized for one head.

import { DEFAULT_CONFIG } from '../liquidCatConfig.js';
import { flatMat } from './materials.js';

// Head accessories: over-ear headphones, retro wires with flat pads, round
// glasses. The shapes table sizes them for a head; the cat's is below.

const V3 = (x, y, z) => new THREE.Vector3(x, y, z);
const mirrorArch = (half, z = 0) => [...half.map(([x, y]) => V3(-x, y, z)),
  ...half.slice(0, -1).reverse().map(([x, y]) => V3(x, y, z))];

// Builds the three accessory models from materials `M` (hpMain, hpAccent,
// hpCushion, hpMetal, hpRim) and a ball factory (mat, rx, ry, rz, seg).
// Only "classic" starts visible. The lens and gleam materials are created
// here and returned in M.hpLens and M.hpGleam so the owner disposes them.
function buildHeadAccessories(M, ball, v) {
  const classic = new THREE.Group();
  const band = new THREE.CatmullRomCurve3(mirrorArch(v.band));
  classic.add(new THREE.Mesh(new THREE.TubeGeometry(band, 28, 0.068, 10, false), M.hpMain));
  classic.add(new THREE.Mesh(new THREE.TubeGeometry(band, 28, 0.084, 10, false), M.hpRim));
  for (const s of [-1, 1]) {
    const cupRim = ball(M.hpRim, 0.155, 0.265, 0.225, [24, 16]); cupRim.position.set(v.cupX * s, -0.05, 0);
    const cup = ball(M.hpMain, 0.14, 0.245, 0.205, [24, 16]); cup.position.set(v.cupX * s, -0.05, 0);
    const cush = ball(M.hpCushion, 0.078, 0.205, 0.175, [24, 16]); cush.position.set(v.cushionX * s, -0.05, 0);
    const badge = ball(M.hpAccent, 0.038, 0.105, 0.105, [24, 16]); badge.position.set(v.badgeX * s, -0.05, 0);
    classic.add(cupRim, cup, cush, badge);
  }
  const retro = new THREE.Group();
  for (const z of [-v.wireZ, v.wireZ]) {
    const wire = new THREE.CatmullRomCurve3(mirrorArch(v.wire, z));
    retro.add(new THREE.Mesh(new THREE.TubeGeometry(wire, 28, 0.017, 8, false), M.hpMetal));
  }
  for (const s of [-1, 1]) {
    const mk = (r, h, seg, mat, x) => {
      const m = new THREE.Mesh(new THREE.CylinderGeometry(r, r, h, seg), mat);
      m.rotation.z = Math.PI / 2; m.position.set(x, -0.06, 0); return m;
    };
    retro.add(mk(0.21, 0.092, 24, M.hpRim, v.padX * s), mk(0.195, 0.082, 24, M.hpMain, v.padX * s),
      mk(0.14, 0.034, 20, M.hpMetal, v.capX * s));
  }
  const glasses = new THREE.Group();
  const LR = v.lensR; const o = v.orders;
  M.hpLens = flatMat('#fffdf8', { transparent: true, opacity: v.lensOpacity, side: THREE.DoubleSide, depthWrite: false });
  M.hpGleam = flatMat('#ffffff', { transparent: true, opacity: v.gleamOpacity, side: THREE.DoubleSide, depthWrite: false });
  const order = (m, k) => { m.renderOrder = k; return m; };
  for (const s of [-1, 1]) {
    const lens = new THREE.Group();
    lens.position.set(v.lensAt[0] * s, v.lensAt[1], v.lensAt[2]);
    lens.rotation.set(v.lensRot[0], v.lensRot[1] * s, 0);
    lens.add(order(new THREE.Mesh(new THREE.TorusGeometry(LR, 0.0215, 10, 36), M.hpRim), o.rim));
    lens.add(order(new THREE.Mesh(new THREE.CircleGeometry(LR * 0.95, 32), M.hpLens), o.lens));
    lens.add(order(new THREE.Mesh(new THREE.TorusGeometry(LR, 0.0165, 12, 40), M.hpMain), o.frame));
    for (const [w, h, x, y] of v.gleams) {
      const g = order(new THREE.Mesh(new THREE.PlaneGeometry(w, h), M.hpGleam), o.gleam);
      g.position.set(x, y, 0.008); g.rotation.z = -0.60;
      lens.add(g);
    }
    const rivet = order(ball(M.hpAccent, ...v.rivet, [12, 8]), o.rivet);
    rivet.position.set((LR + 0.008) * s, v.rivetY, 0.012);
    lens.add(rivet);
    glasses.add(lens);
    const temple = new THREE.CatmullRomCurve3(v.temple.map(([x, y, z]) => V3(x * s, y, z)));
    glasses.add(order(new THREE.Mesh(new THREE.TubeGeometry(temple, 16, v.templeR[0], 8, false), M.hpRim), o.temple[0]));
    glasses.add(order(new THREE.Mesh(new THREE.TubeGeometry(temple, 16, v.templeR[1], 8, false), M.hpMain), o.temple[1]));
  }
  const bridge = new THREE.QuadraticBezierCurve3(...v.bridge.map((p) => V3(...p)));
  glasses.add(order(new THREE.Mesh(new THREE.TubeGeometry(bridge, 12, v.bridgeR[0], 8, false), M.hpRim), o.bridge[0]));
  glasses.add(order(new THREE.Mesh(new THREE.TubeGeometry(bridge, 12, v.bridgeR[1], 8, false), M.hpMain), o.bridge[1]));
  const models = { classic, retro, glasses };
  for (const m of Object.values(models)) m.visible = false;
  classic.visible = true;
  return models;
}

// Whether the head accessory is worn this frame: "always" while awake,
// "focus" during a focus session, "off" never (no mode: the default's).
function headwearWorn(mode, asleep, isFocus) {
  const hm = mode || DEFAULT_CONFIG.headphoneMode;
  return hm === 'always' ? !asleep : (hm === 'focus' ? !!isFocus : false);
}

export { buildHeadAccessories, headwearWorn };
