// The WebGL canvas: the box of the stage it covers, and the pass that draws
// the scene into it with the silhouette halo.

import { isHexColor } from './colours.js';
import { clamp } from './maths.js';

// The silhouette halo: four chained hard one-pixel shadows in one colour,
// offsets (1, 0), (-1, 0), (0, 1), (0, -1) in CSS pixels (y down), each laid
// under the result of the previous one, as a CSS `drop-shadow` chain does.
// The scene is drawn into a multisampled target; one full-stage pass then
// reads it once per pixel the chain reaches (9 for these four) and writes the
// final premultiplied colour. With the halo off the pass is a plain copy.
const HALO_SHADOW_OFFSETS = Object.freeze([[1, 0], [-1, 0], [0, 1], [0, -1]].map((o) => Object.freeze(o)));

// GLSL statements computing the chain at the fragment `p` into gl_FragColor.
// Result k at a point is result k-1 there with, under it, the halo colour at
// result k-1's coverage one offset back; drawing-buffer rows run bottom-up, so
// a CSS offset (dx, dy) reads (x - dx, y + dy). Each distinct (step, point)
// is computed once.
function haloChainGlsl(offsets) {
  const lines = []; const names = new Map(); let reads = 0;
  const f = (v) => (Number.isInteger(v) ? `${v}.0` : String(v));
  const at = (k, x, y) => {
    const key = `${k}|${x}|${y}`;
    if (names.has(key)) return names.get(key);
    let expr;
    if (k === 0) { expr = `px(p + vec2(${f(x)}, ${f(y)}) * uStep)`; reads++; }
    else {
      const [dx, dy] = offsets[k - 1];
      const self = at(k - 1, x, y);
      const back = at(k - 1, x - dx, y + dy);
      expr = `under(${self}, ${back}.a)`;
    }
    const name = `c${names.size}`;
    names.set(key, name);
    lines.push(`  vec4 ${name} = ${expr};`);
    return name;
  };
  const out = at(offsets.length, 0, 0);
  lines.push(`  gl_FragColor = ${out};`);
  return { source: lines.join('\n'), reads };
}

const HALO_VERTEX = 'void main() { gl_Position = vec4(position.xy, 0.0, 1.0); }';
function haloFragment(offsets) {
  return `
uniform sampler2D tScene;
uniform vec2 uTexel;
uniform float uStep;
uniform vec3 uHalo;
uniform float uOn;
vec4 px(vec2 p) { return texture2D(tScene, p * uTexel); }
// The halo colour at coverage a laid under s (premultiplied).
vec4 under(vec4 s, float a) { return s + (1.0 - s.a) * a * vec4(uHalo, 1.0); }
void main() {
  vec2 p = gl_FragCoord.xy;
  if (uOn < 0.5) { gl_FragColor = px(p); return; }
${haloChainGlsl(offsets).source}
}`;
}

// The canvas's box in whole CSS pixels of a w x h stage, from fractions
// [left, top, right, bottom] of the stage (outward-rounded, kept inside it),
// written into `out` when given. The fractions hold for the pet window's
// shape (420 x 330); a stage of another shape frames the scene otherwise and
// gets the whole stage.
const CANVAS_BOX_ASPECT = 420 / 330;
const WHOLE_STAGE = Object.freeze([0, 0, 1, 1]);
function canvasBoxPx(frac, w, h, out = { x: 0, y: 0, w: 0, h: 0 }) {
  const f = frac && Math.abs(w / h / CANVAS_BOX_ASPECT - 1) <= 0.02 ? frac : WHOLE_STAGE;
  const x0 = clamp(Math.floor(f[0] * w), 0, w - 1); const y0 = clamp(Math.floor(f[1] * h), 0, h - 1);
  const x1 = clamp(Math.ceil(f[2] * w), x0 + 1, w); const y1 = clamp(Math.ceil(f[3] * h), y0 + 1, h);
  out.x = x0; out.y = y0; out.w = x1 - x0; out.h = y1 - y0;
  return out;
}

// The off-screen stage the pet is drawn into and the pass that lays the halo
// under it on the canvas.
class HaloPass {
  constructor(renderer) {
    this.renderer = renderer;
    // Depth and stencil as the canvas's own (24 + 8 bits: a 16-bit depth
    // buffer lets close layers such as keycaps and their gaps fight).
    const opts = { format: THREE.RGBAFormat, minFilter: THREE.NearestFilter, magFilter: THREE.NearestFilter, stencilBuffer: true };
    this.target = renderer.capabilities.isWebGL2
      ? new THREE.WebGLMultisampleRenderTarget(1, 1, opts)
      : new THREE.WebGLRenderTarget(1, 1, opts);
    this.target.texture.generateMipmaps = false;
    // The target's own copy of three.js's flag (see `draw`), switched off
    // and on again each frame: an own property added and deleted every frame
    // would give the script engine a new object shape each time.
    if (this.target.isWebGLMultisampleRenderTarget === true) this.target.isWebGLMultisampleRenderTarget = true;
    this.material = new THREE.ShaderMaterial({
      uniforms: {
        tScene: { value: this.target.texture }, uTexel: { value: new THREE.Vector2(1, 1) },
        uStep: { value: 1 }, uHalo: { value: new THREE.Color(0, 0, 0) }, uOn: { value: 0 },
      },
      vertexShader: HALO_VERTEX, fragmentShader: haloFragment(HALO_SHADOW_OFFSETS),
      blending: THREE.NoBlending, depthTest: false, depthWrite: false, transparent: false,
    });
    this.geometry = new THREE.PlaneGeometry(2, 2);
    this.quad = new THREE.Mesh(this.geometry, this.material);
    this.quad.frustumCulled = false;
    this.scene = new THREE.Scene();
    this.scene.add(this.quad);
    this.camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
    this.width = 0; this.height = 0;
  }

  // Colour (#rrggbb) of the halo, or null for none.
  setColor(hex) {
    const u = this.material.uniforms;
    if (isHexColor(hex)) { u.uHalo.value.set(hex.trim()); u.uOn.value = 1; } else u.uOn.value = 0;
  }

  // Drawing-buffer size in pixels; one CSS pixel is `ratio` of them.
  setSize(width, height, ratio) {
    const u = this.material.uniforms;
    u.uStep.value = Math.max(1, Math.round(ratio));
    if (width === this.width && height === this.height) return;
    this.width = width; this.height = height;
    this.target.setSize(width, height);
    u.uTexel.value.set(1 / width, 1 / height);
  }

  // Draws the scene into the multisampled target and hands it to the GL
  // driver at once, without resolving it: on a software rasterizer the
  // resolve waits until every sample of the scene is rasterized, so it is
  // left to `present`, which a live loop calls a display frame later, when
  // that work is long done.
  draw(scene, camera) {
    const r = this.renderer; const t = this.target;
    r.setRenderTarget(t);
    // three.js resolves a multisampled target at the end of every render
    // into it; this flag (read only there once the target is bound) keeps
    // it from doing so.
    const ms = t.isWebGLMultisampleRenderTarget === true;
    if (ms) t.isWebGLMultisampleRenderTarget = false;
    try { r.render(scene, camera); } finally { if (ms) t.isWebGLMultisampleRenderTarget = true; }
    this._drawn = ms;
    r.getContext().flush();
  }

  // Resolves the drawn scene (colour only) and lays it with its halo onto
  // the canvas, whose every pixel is written: no clear.
  present() {
    const r = this.renderer; const t = this.target;
    if (this._drawn) {
      this._drawn = false;
      const gl = r.getContext(); const props = r.properties.get(t);
      r.state.bindFramebuffer(gl.READ_FRAMEBUFFER, props.__webglMultisampledFramebuffer);
      r.state.bindFramebuffer(gl.DRAW_FRAMEBUFFER, props.__webglFramebuffer);
      gl.blitFramebuffer(0, 0, t.width, t.height, 0, 0, t.width, t.height, gl.COLOR_BUFFER_BIT, gl.NEAREST);
      r.state.bindFramebuffer(gl.READ_FRAMEBUFFER, null);
      r.state.bindFramebuffer(gl.DRAW_FRAMEBUFFER, null);
    }
    r.setRenderTarget(null);
    const autoClear = r.autoClear;
    r.autoClear = false;
    r.render(this.scene, this.camera);
    r.autoClear = autoClear;
  }

  // One whole picture: the scene drawn, resolved and laid onto the canvas.
  render(scene, camera) {
    this.draw(scene, camera);
    this.present();
  }

  dispose() {
    this.target.dispose();
    this.material.dispose();
    this.geometry.dispose();
  }
}

// The host's box [w, h] in CSS pixels; a host without a size counts as 480
// wide and 0.72 as tall.
function hostStageSize(host) {
  const w = host.clientWidth || 480;
  return [w, host.clientHeight || Math.round(0.72 * w)];
}

export { HALO_SHADOW_OFFSETS, haloChainGlsl, canvasBoxPx, HaloPass, hostStageSize };
