// Geometry with a fixed vertex count, rewritten in place every frame:
// profile splines, face patches wrapped on a head ellipsoid, sausage tubes
// along a curve, rounded slabs, and the upload-only-what-changed rule.

import { clamp } from './maths.js';

// Geometry maths (pure on typed arrays)

// Profile spline through (height, value) pairs, as a function of height.
function makeProfileSpline(pts) {
  const curve = new THREE.SplineCurve(pts.map(([h, v]) => new THREE.Vector2(h, v)));
  const s = curve.getPoints(120);
  const H = s.map((p) => p.x); const V = s.map((p) => p.y);
  const last = s.length - 1;
  return (y) => {
    if (y <= H[0]) return V[0];
    if (y >= H[last]) return V[last];
    let k = 0;
    while (k < last - 1 && H[k + 1] < y) k++;
    const span = Math.max(0.000001, H[k + 1] - H[k]);
    const f = clamp((y - H[k]) / span, 0, 1);
    return V[k] + (V[k + 1] - V[k]) * f;
  };
}

// A face patch is a centre and rings of PATCH_SEG points out to its outline.
// Only the outer ring makes the outline; the inner rings bend the patch over
// the head, and three keep it within 0.002 units of the head's surface for
// every patch the pets draw (each is lifted 0.006-0.019 units above it).
const PATCH_RINGS = 3;
const PATCH_SEG = 32;
const PATCH_VERTS = 1 + PATCH_RINGS * PATCH_SEG;
// Inner rings a patch of largest radius `r` needs on a head whose smallest
// radius is `headMin` for every flat piece of it to stay within 0.002 units
// of the head (a piece k rings out spans r / rings, and sinks below the
// surface by about its span squared over twice the radius). A thin stroke a
// few pixels long needs no inner ring: its centre fan covers the same pixels.
function patchRings(r, headMin) {
  return Math.max(1, Math.min(PATCH_RINGS, Math.ceil(r / Math.sqrt(2 * headMin * 0.002) - 1e-9)));
}
// Marks a vertex attribute for upload only when its values differ from the
// ones last uploaded (a copy is kept beside it): a shape rewritten each frame
// with the same numbers costs no upload. Returns whether it changed.
function uploadIfChanged(attr) {
  const a = attr.array;
  const prev = attr.lastUploaded;
  if (prev && prev.length === a.length) {
    let i = 0;
    while (i < a.length && a[i] === prev[i]) i++;
    if (i === a.length) return false;
    prev.set(a);
  } else {
    attr.lastUploaded = a.slice();
  }
  attr.needsUpdate = true;
  return true;
}

// Wraps an ellipse onto the head ellipsoid `headR`; writes a centre and as
// many rings of PATCH_SEG xyz triples as `arr` holds (PATCH_RINGS unless
// the mesh was made with fewer). The centre is kept within ±limX and
// limYMin … limY.
function fillPatchPositions(arr, cx, cy, rx, ry, turn, lift, headR = HEAD_R, limX = 0.78, limY = 0.58, limYMin = -limY) {
  const HX = headR[0]; const HY = headR[1]; const HZ = headR[2];
  const rings = (arr.length / 3 - 1) / PATCH_SEG;
  cx = clamp(cx, -limX, limX); cy = clamp(cy, limYMin, limY);
  const cz = HZ * Math.sqrt(Math.max(0.03, 1 - (cx / HX) ** 2 - (cy / HY) ** 2));
  let ax = 1; let az = -(cx / (HX * HX)) / (cz / (HZ * HZ));
  let la = Math.hypot(ax, az); ax /= la; az /= la;
  let by = 1; let bz = -(cy / (HY * HY)) / (cz / (HZ * HZ));
  let lb = Math.hypot(by, bz); by /= lb; bz /= lb;
  const ct = Math.cos(turn); const st = Math.sin(turn);
  putPatchVertex(arr, 0, cx, cy, cz, headR, lift);
  for (let r = 1; r <= rings; r++) {
    for (let k = 0; k < PATCH_SEG; k++) {
      const th = 2 * Math.PI * k / PATCH_SEG;
      const ox = rx * Math.cos(th) * r / rings; const oy = ry * Math.sin(th) * r / rings;
      const lx = ox * ct - oy * st; const ly = ox * st + oy * ct;
      putPatchVertex(arr, 1 + (r - 1) * PATCH_SEG + k, cx + ax * lx, cy + by * ly, cz + az * lx + bz * ly, headR, lift);
    }
  }
  return arr;
}

// Vertex i of a patch: the point (x, y, z) near the head ellipsoid `headR`
// moved onto it along the ray from its centre, then `lift` out along its normal.
function putPatchVertex(arr, i, x, y, z, headR, lift) {
  const HX = headR[0]; const HY = headR[1]; const HZ = headR[2];
  const sc = 1 / Math.sqrt((x / HX) ** 2 + (y / HY) ** 2 + (z / HZ) ** 2);
  x *= sc; y *= sc; z *= sc;
  let nx = x / (HX * HX); let ny = y / (HY * HY); let nz = z / (HZ * HZ);
  const nl = Math.hypot(nx, ny, nz) || 1;
  nx /= nl; ny /= nl; nz /= nl;
  arr[i * 3] = x + nx * lift; arr[i * 3 + 1] = y + ny * lift; arr[i * 3 + 2] = z + nz * lift;
}

// Sausage tube: 48 segments, 14 sides, 5 cap rings.
const SAUSAGE_SEG = 48;

const SAUSAGE_SIDES = 14;
const SAUSAGE_CAP = 5;
const SAUSAGE_RINGS = SAUSAGE_SEG + 1 + SAUSAGE_CAP;

// The point of `path` (a THREE.Curve) at t, into `out`. A quadratic Bézier
// is evaluated here with the same arithmetic as three.js's own: its minified
// build makes three function objects for every coordinate of every point,
// which the frame loop's tubes turned into most of the page's script garbage.
function curvePoint(path, t, out) {
  if (!path.isQuadraticBezierCurve3) return path.getPoint(t, out);
  const { v0, v1, v2 } = path;
  const k = 1 - t; const a = k * k; const b = 2 * (1 - t) * t; const c = t * t;
  return out.set(a * v0.x + b * v1.x + c * v2.x, a * v0.y + b * v1.y + c * v2.y, a * v0.z + b * v1.z + c * v2.z);
}

// Unit tangent by a central difference, into T (E is scratch); allocates nothing.
function curveTangent(path, t, T, E) {
  const t1 = Math.max(0, t - 0.0001); const t2 = Math.min(1, t + 0.0001);
  curvePoint(path, t1, E); curvePoint(path, t2, T);
  T.sub(E);
  const l = T.length();
  if (l > 1e-9) T.multiplyScalar(1 / l); else T.set(0, 1, 0);
  return T;
}

// Writes the tube's vertices along `path` (a THREE.Curve) with radius(t).
// `tmp` holds reusable vectors {P, T, N, B, E, ref}.
// `seg` is the number of segments along the curve (the tube's ring count
// follows from it: seg + 1 + SAUSAGE_CAP; by default, the count `arr` holds). `flatN` scales each ring along N,
// making it an ellipse; with `upFallback`, a ref parallel to the tangent
// rebuilds N from world up rather than from a perpendicular in the xy plane.
function shapeSausagePositions(arr, path, radiusFn, ref, tmp, seg = arr.length / (3 * SAUSAGE_SIDES) - 1 - SAUSAGE_CAP,
  flatN = 1, upFallback = false) {
  const { P, T } = tmp;
  for (let r = 0; r <= seg; r++) {
    const t = r / seg;
    curvePoint(path, t, P);
    curveTangent(path, t, T, tmp.E);
    sausageRing(arr, r, P.x, P.y, P.z, T.x, T.y, T.z, radiusFn(t), ref, flatN, upFallback);
  }
  const R = radiusFn(1);
  curvePoint(path, 1, P); curveTangent(path, 1, T, tmp.E);
  for (let r = seg + 1; r <= seg + SAUSAGE_CAP; r++) {
    const a = ((r - seg) / SAUSAGE_CAP) * Math.PI / 2;
    sausageRing(arr, r, P.x + T.x * R * Math.sin(a), P.y + T.y * R * Math.sin(a), P.z + T.z * R * Math.sin(a),
      T.x, T.y, T.z, R * Math.cos(a), ref, flatN, upFallback);
  }
  return arr;
}

// Ring r of a tube: SAUSAGE_SIDES points of radius `rad` around (px, py, pz)
// in the plane across the tangent (tx, ty, tz).
function sausageRing(arr, r, px, py, pz, tx, ty, tz, rad, ref, flatN, upFallback) {
  // N = ref minus its component along T, normalised; B = T x N
  const dot = ref.x * tx + ref.y * ty + ref.z * tz;
  let nx = ref.x - dot * tx; let ny = ref.y - dot * ty; let nz = ref.z - dot * tz;
  let nl = Math.hypot(nx, ny, nz);
  if (upFallback && nl * nl < 1e-6) { nx = -ty * tx; ny = 1 - ty * ty; nz = -ty * tz; nl = Math.hypot(nx, ny, nz) || 1; }
  else if (nl < 1e-6) { nx = ty; ny = -tx; nz = 0; nl = Math.hypot(nx, ny, nz) || 1; }
  nx /= nl; ny /= nl; nz /= nl;
  const bx = ty * nz - tz * ny; const by = tz * nx - tx * nz; const bz = tx * ny - ty * nx;
  for (let k = 0; k < SAUSAGE_SIDES; k++) {
    const a = 2 * Math.PI * k / SAUSAGE_SIDES; const c = Math.cos(a) * rad * flatN; const s = Math.sin(a) * rad;
    const o = (r * SAUSAGE_SIDES + k) * 3;
    arr[o] = px + nx * c + bx * s; arr[o + 1] = py + ny * c + by * s; arr[o + 2] = pz + nz * c + bz * s;
  }
}

// Rounded slab w (x) by d (z), corners radius r, standing on y = 0 up to hgt:
// its top and its walls, indexed, positions only. Every slab stands on the
// desk under a camera that looks down on it, so its underside would face
// away from the camera in every pose and is left out.
function roundedSlabGeometry(w, d, r, hgt) {
  const s = new THREE.Shape();
  const x0 = -w / 2; const y0 = -d / 2; const x1 = w / 2; const y1 = d / 2;
  r = Math.min(r, w / 2, d / 2);
  s.moveTo(x0 + r, y0);
  s.lineTo(x1 - r, y0); s.quadraticCurveTo(x1, y0, x1, y0 + r);
  s.lineTo(x1, y1 - r); s.quadraticCurveTo(x1, y1, x1 - r, y1);
  s.lineTo(x0 + r, y1); s.quadraticCurveTo(x0, y1, x0, y1 - r);
  s.lineTo(x0, y0 + r); s.quadraticCurveTo(x0, y0, x0 + r, y0);
  const g = new THREE.ExtrudeGeometry(s, { depth: hgt, bevelEnabled: false, curveSegments: 6 });
  g.rotateX(-Math.PI / 2);
  // The extrusion lists the underside first, then the top (its first group),
  // then the walls, three vertices a triangle; corners shared by the top and
  // the walls are the same numbers, so each is kept once.
  const src = g.attributes.position.array;
  const from = 3 * (g.groups[0].count / 2);
  const at = new Map(); const pos = []; const idx = [];
  for (let i = from; i < src.length; i += 3) {
    const key = `${src[i]},${src[i + 1]},${src[i + 2]}`;
    let k = at.get(key);
    if (k === undefined) { k = pos.length / 3; at.set(key, k); pos.push(src[i], src[i + 1], src[i + 2]); }
    idx.push(k);
  }
  g.dispose();
  const out = new THREE.BufferGeometry();
  out.setAttribute('position', new THREE.Float32BufferAttribute(pos, 3));
  out.setIndex(idx);
  return out;
}

// A mesh whose positions are rewritten in place every frame (never culled by
// its stale bounds), drawn in `order`; `uv` is optional.
function dynamicMesh(pos, idx, mat, order, uv = null) {
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(pos, 3).setUsage(THREE.DynamicDrawUsage));
  if (uv) g.setAttribute('uv', new THREE.BufferAttribute(uv, 2));
  g.setIndex(idx);
  const m = new THREE.Mesh(g, mat);
  m.frustumCulled = false;
  m.renderOrder = order;
  return m;
}

// Small parts of one material that each move on their own, drawn as one
// mesh (one draw instead of one per part): every part is an Object3D of the
// scene graph, placed, scaled and shown as its own mesh would be, standing
// for a geometry. `placeMergedParts` writes each part's vertices through its
// world matrix into the mesh's buffer before the frame is drawn; a part not
// shown (itself or a parent hidden) has all its vertices on one point, where
// its triangles cover no pixel.
function mergedPartsMesh(parts, mat, order) {
  let count = 0;
  const idx = [];
  const list = parts.map(({ node, geometry }) => {
    const src = geometry.attributes.position.array;
    const first = count;
    const n = src.length / 3;
    if (geometry.index) for (const i of geometry.index.array) idx.push(first + i);
    else for (let i = 0; i < n; i++) idx.push(first + i);
    count += n;
    return { node, src, at: 3 * first };
  });
  const mesh = dynamicMesh(new Float32Array(3 * count), idx, mat, order);
  mesh.userData.parts = list;
  return mesh;
}

function placeMergedParts(mesh) {
  const attr = mesh.geometry.attributes.position;
  const arr = attr.array;
  for (const { node, src, at } of mesh.userData.parts) {
    let shown = true;
    for (let o = node; o; o = o.parent) if (!o.visible) { shown = false; break; }
    if (!shown) { arr.fill(0, at, at + src.length); continue; }
    node.updateWorldMatrix(true, false);
    const e = node.matrixWorld.elements;
    for (let i = 0, o = at; i < src.length; i += 3, o += 3) {
      const x = src[i]; const y = src[i + 1]; const z = src[i + 2];
      arr[o] = e[0] * x + e[4] * y + e[8] * z + e[12];
      arr[o + 1] = e[1] * x + e[5] * y + e[9] * z + e[13];
      arr[o + 2] = e[2] * x + e[6] * y + e[10] * z + e[14];
    }
  }
  return uploadIfChanged(attr);
}

// A tube with a fixed vertex count (SAUSAGE_RINGS x SAUSAGE_SIDES), open at
// its start, rewritten in place by shapeSausagePositions.
function makeSausageMesh(mat, order, seg = SAUSAGE_SEG) {
  const rings = seg + 1 + SAUSAGE_CAP;
  const n = rings * SAUSAGE_SIDES;
  const pos = new Float32Array(n * 3);
  const uv = new Float32Array(n * 2);
  for (let r = 0; r < rings; r++) {
    for (let k = 0; k < SAUSAGE_SIDES; k++) {
      const i = r * SAUSAGE_SIDES + k;
      uv[i * 2] = k / SAUSAGE_SIDES; uv[i * 2 + 1] = r / (rings - 1);
    }
  }
  const idx = [];
  for (let r = 0; r < rings - 1; r++) {
    for (let k = 0; k < SAUSAGE_SIDES; k++) {
      const a = r * SAUSAGE_SIDES + k; const b = r * SAUSAGE_SIDES + (k + 1) % SAUSAGE_SIDES;
      const c = a + SAUSAGE_SIDES; const d = b + SAUSAGE_SIDES;
      idx.push(a, b, c, b, d, c);
    }
  }
  return dynamicMesh(pos, idx, mat, order, uv);
}

// A face patch: centre + `rings` rings of PATCH_SEG, rewritten by fillPatchPositions.
function makePatchMesh(mat, order, rings = PATCH_RINGS) {
  const pos = new Float32Array((1 + rings * PATCH_SEG) * 3);
  const idx = [];
  for (let k = 0; k < PATCH_SEG; k++) idx.push(0, 1 + k, 1 + (k + 1) % PATCH_SEG);
  for (let r = 1; r < rings; r++) {
    for (let k = 0; k < PATCH_SEG; k++) {
      const a = 1 + (r - 1) * PATCH_SEG + k; const b = 1 + (r - 1) * PATCH_SEG + (k + 1) % PATCH_SEG;
      const c = a + PATCH_SEG; const d = b + PATCH_SEG;
      idx.push(a, c, b, b, c, d);
    }
  }
  return dynamicMesh(pos, idx, mat, order);
}

// Parts that sit partly inside another, opaque and convex part (an
// ellipsoid drawn from a unit sphere geometry) keep only the triangles that
// can show: a triangle whose corners all lie inside the other part's flat
// faces is covered by them from every side. The largest ball a unit sphere
// geometry's faces hold is the least distance from its centre to a face's
// plane.
function sphereInnerRadius(geo) {
  const p = geo.attributes.position.array; const idx = geo.index.array;
  let inner = 1;
  for (let i = 0; i < idx.length; i += 3) {
    const a = 3 * idx[i]; const b = 3 * idx[i + 1]; const c = 3 * idx[i + 2];
    const ux = p[b] - p[a]; const uy = p[b + 1] - p[a + 1]; const uz = p[b + 2] - p[a + 2];
    const vx = p[c] - p[a]; const vy = p[c + 1] - p[a + 1]; const vz = p[c + 2] - p[a + 2];
    const nx = uy * vz - uz * vy; const ny = uz * vx - ux * vz; const nz = ux * vy - uy * vx;
    const nl = Math.hypot(nx, ny, nz);
    if (nl < 1e-12) continue;
    inner = Math.min(inner, Math.abs(nx * p[a] + ny * p[a + 1] + nz * p[a + 2]) / nl);
  }
  return inner;
}
// A copy of `mesh`'s indexed geometry without the triangles that lie inside
// `cover`, a mesh of a unit sphere geometry with the same parent, placed by
// its position and scale only. Both are placed by their own matrices in the
// parent's frame, so what is cut stays inside in every pose of the parent.
function withoutTrianglesInside(mesh, cover) {
  mesh.updateMatrix();
  const e = mesh.matrix.elements;
  const c = cover.position; const R = cover.scale;
  const lim = (0.999 * sphereInnerRadius(cover.geometry)) ** 2;
  const geo = mesh.geometry.clone();
  const p = geo.attributes.position.array;
  const inside = new Uint8Array(p.length / 3);
  for (let i = 0; i < inside.length; i++) {
    const x = p[3 * i]; const y = p[3 * i + 1]; const z = p[3 * i + 2];
    const px = (e[0] * x + e[4] * y + e[8] * z + e[12] - c.x) / R.x;
    const py = (e[1] * x + e[5] * y + e[9] * z + e[13] - c.y) / R.y;
    const pz = (e[2] * x + e[6] * y + e[10] * z + e[14] - c.z) / R.z;
    inside[i] = px * px + py * py + pz * pz < lim ? 1 : 0;
  }
  const src = geo.index.array; const kept = [];
  for (let i = 0; i < src.length; i += 3) {
    if (!(inside[src[i]] && inside[src[i + 1]] && inside[src[i + 2]])) kept.push(src[i], src[i + 1], src[i + 2]);
  }
  geo.setIndex(kept);
  return geo;
}

const HEAD_R = Object.freeze([0.88, 0.68, 0.72]);

// The segment rule follows the size the pet is drawn at. The camera is fixed
// and its field of view is vertical, so the pixels a scene unit covers grow
// in proportion to the stage's height in device pixels (a portrait stage's
// wider view gives fewer). On a stage of the pet window's default height
// (DEFAULT_STAGE_H CSS pixels at a pixel ratio of 1) a unit d units from the
// camera covers 330 / (2 tan 14.5°) / d = 638 / d pixels; the pets' spheres
// come to at most 60 pixels per unit of their radius (the cat's limb roots
// and the frog's sleep bubble, about 10.7 units away, as the scene profile's
// mesh list shows), and PX_PER_UNIT_DEFAULT adds a tenth for parts brought
// nearer. The pet is never built for less. Above it the detail goes up in
// steps of a factor of sqrt(2), so a growing stage asks for a new build only
// now and then.
const DEFAULT_STAGE_H = 330;
const PX_PER_UNIT_DEFAULT = 66;
// The detail step a stage `stageDevicePxH` device pixels high needs: 0 up to
// the default height, k where it is up to 2^(k/2) times that.
function detailLevel(stageDevicePxH) {
  const ratio = Number(stageDevicePxH) / DEFAULT_STAGE_H;
  if (!(ratio > 1)) return 0;
  return Math.max(0, Math.ceil(2 * Math.log2(ratio) - 1e-9));
}
// Pixels per scene unit the meshes of a detail step are built for.
function levelPxPerUnit(level) {
  return PX_PER_UNIT_DEFAULT * 2 ** (Math.max(0, level) / 2);
}
// Segments for an arc of `turn` radians and radius `r` (scene units): just
// enough that every chord stays within a quarter pixel of the arc where a
// unit covers `pxPerUnit` pixels (the gap between a chord over angle a and
// its arc is r * (1 - cos(a / 2))), and never more than `max`.
function arcSegments(r, turn, max = Infinity, pxPerUnit = PX_PER_UNIT_DEFAULT) {
  const px = r * pxPerUnit;
  const step = px > 0.25 ? 2 * Math.acos(1 - 0.25 / px) : Math.PI;
  return Math.max(1, Math.min(max, Math.ceil(turn / step - 1e-9)));
}
// Segments [around, pole to pole] for a sphere or ellipsoid whose largest
// radius is `r` scene units, drawn where a unit covers `pxPerUnit` pixels,
// never more than `seg`. A sphere a few pixels wide needs a dozen segments,
// not forty.
function sphereSegments(r, seg = [40, 28], pxPerUnit = PX_PER_UNIT_DEFAULT) {
  const n = arcSegments(r, 2 * Math.PI, Infinity, pxPerUnit);
  const around = Math.max(8, n + (n & 1));
  return [Math.min(seg[0], around), Math.min(seg[1], Math.max(6, Math.ceil(around / 2)))];
}

// Segments along a leg's tube drawn where a unit covers `pxPerUnit` pixels:
// `atDefault` at the default detail, more in proportion to the square root
// of the pixels per unit (the gap between a chord and its curve shrinks with
// the square of the segment count). The legs' centre lines are quadratic
// curves with a smoothly tapering radius; at 18 segments the centre line and
// the radius each stay within 0.03 px of the true curve at the default size
// in every reach of a paw.
const LEG_TUBE_SEG = 18;
function tubeSegments(atDefault = LEG_TUBE_SEG, pxPerUnit = PX_PER_UNIT_DEFAULT) {
  return Math.ceil(atDefault * Math.sqrt(Math.max(1, pxPerUnit / PX_PER_UNIT_DEFAULT)) - 1e-9);
}

export {
  makeProfileSpline, PATCH_RINGS, PATCH_SEG, PATCH_VERTS, patchRings, uploadIfChanged, fillPatchPositions, SAUSAGE_SEG,
  SAUSAGE_SIDES, SAUSAGE_CAP, SAUSAGE_RINGS, curvePoint, curveTangent, shapeSausagePositions, roundedSlabGeometry,
  makeSausageMesh, makePatchMesh, dynamicMesh, mergedPartsMesh, placeMergedParts, sphereInnerRadius, withoutTrianglesInside, HEAD_R, arcSegments, sphereSegments,
  DEFAULT_STAGE_H, PX_PER_UNIT_DEFAULT, detailLevel, levelPxPerUnit, LEG_TUBE_SEG, tubeSegments,
};
