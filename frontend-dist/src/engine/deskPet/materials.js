// Materials and textures: unlit flat, back-face outline and layered decal
// materials, canvas textures, soft round shadows, and the release of a whole
// object tree.

// Material and mesh builders shared by the species renderers

function flatMat(color, extra = {}) { return new THREE.MeshBasicMaterial({ color, ...extra }); }
function backMat(color, extra = {}) { return new THREE.MeshBasicMaterial({ color, side: THREE.BackSide, ...extra }); }
function decalMat(color, layer, extra = {}) {
  return new THREE.MeshBasicMaterial({
    color, side: THREE.DoubleSide, polygonOffset: true,
    polygonOffsetFactor: -4 * layer, polygonOffsetUnits: -4 * layer, ...extra,
  });
}

// A square canvas with its 2D context and texture: {c, g, t, size}.
function canvasTex(size) {
  const c = document.createElement('canvas');
  c.width = size; c.height = size;
  const g = c.getContext('2d');
  const t = new THREE.CanvasTexture(c);
  return { c, g, t, size };
}

// A 128 px soft round shadow: a radial gradient from radius `inner` to
// `outer` around the centre, with the given [offset, colour] stops.
function radialShadowTex(inner, outer, stops) {
  const tex = canvasTex(128);
  const gr = tex.g.createRadialGradient(64, 64, inner, 64, 64, outer);
  for (const [at, colour] of stops) gr.addColorStop(at, colour);
  tex.g.fillStyle = gr; tex.g.fillRect(0, 0, 128, 128);
  tex.t.needsUpdate = true;
  return tex;
}

// Releases every geometry, material and texture under `root`.
function disposeObjectTree(root) {
  const mats = new Set();
  root.traverse((o) => {
    if (o.geometry) o.geometry.dispose();
    const m = o.material;
    if (Array.isArray(m)) m.forEach((x) => mats.add(x)); else if (m) mats.add(m);
  });
  for (const m of mats) {
    if (m.map) m.map.dispose();
    m.dispose();
  }
}

export { flatMat, backMat, decalMat, canvasTex, radialShadowTex, disposeObjectTree };
