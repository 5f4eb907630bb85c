// Where a drawn frame's CPU goes, measured inside the real program. The pet
// page's scene is cut apart at run time (nothing in the program changes) and
// every variant is measured in turn, round after round, in one program run:
//   all       the scene as shipped
//   none      renderer.render() skipped (frame loop, machine, overlays still run)
//   empty     an empty scene drawn (one clear of the canvas; with a halo pass, through its target)
//   clear     only the canvas cleared, nothing else drawn (no target, no pass): what a changed canvas
//             costs WebKit to present, beside 'none'
//   nohalo    (a renderer with a halo pass) the pass as a plain copy, without the halo's chain
//   cube      one lit cube drawn (the floor a simple scene costs here)
//   nokeys    the keyboard hidden          nomouse   the desk mouse hidden
//   nodesk    keyboard and mouse hidden    nopet     everything but the desk hidden
//   nooverlay the overlay step skipped and its layer hidden (clock, Zzz, chips)
//   zzzlayer  the Zzz and its spans given their own compositing layers (will-change)
//   front     the pet's double-sided materials drawn front faces only (what trimming back faces could save)
//   noaa      drawn by a second renderer without multisampling
//   pr50      pixel ratio 0.5 (a quarter of the pixels)
//   crop      a 240 x 250 canvas over the pet's box (same picture through the camera's view offset)
//   largebox  (a renderer that chooses a smaller canvas box per frame, the spider at its desk) the
//             canvas kept over the class's CANVAS_BOX, which holds everything in any state
//   ssaa      drawn without multisampling at twice the pixel ratio (four pixels per pixel)
//   plainrt   (a renderer that draws into a multisampled off-screen target) that target without multisampling
//   pingpong  (same) two plain targets used in turn, each frame's pass reading the one drawn the frame before
//   hide      the canvas not displayed for this variant (display:none), whatever HIDE says
//   a+b       both at once (e.g. noaa+crop, none+hide)
// The size variants (noaa, ssaa, pr50, crop) apply to a renderer that draws
// straight onto its canvas (crop only where that canvas covers the whole
// stage); plainrt to one with an off-screen target.
// For each: CPU of the program's process tree and of the web process's threads
// (grouped by name), drawn frames/s, CPU per drawn frame; the page's JavaScript
// per drawn frame by step; three.js's renderer.info; WebGL calls per frame by
// name; the page's DOM changes per drawn frame by element (a MutationObserver).
// With HIDE=1 (default) the canvas is not displayed, so WebKit presents
// nothing and only the page's own drawing is measured. With PERF=1 each variant
// of the first round is also sampled with `perf record` on every process of the
// program (PERF_PIDS=web for the web process only) and the top threads, DSOs
// and symbols are printed. With MESHES=1 the scene's meshes are
// listed once first, largest first (see MESH_LIST).
//
//   node bench/scene_profile.mjs [skin] [awake|asleep]
//   TAVORINE_BIN=...  XENV='K=V ...'  HIDE=1  ROUNDS=3  MEASURE_S=4  MODES=all,none,...  PERF=0  MESHES=0
//   PET_SCALE=1 (the pet scale setting the run uses; the window, the stage and the pet's detail follow it)
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startDesktop, startProgram, connectWebDriver, sleep, waitFor, repoRoot } from '../tests/e2e/harness.mjs';

const skin = process.argv[2] ?? 'liquid_black';
const state = process.argv[3] ?? 'awake';
const S = Number(process.env.MEASURE_S ?? 4);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const HIDE = (process.env.HIDE ?? '1') !== '0';
const PERF = process.env.PERF === '1';
const PERF_PIDS = process.env.PERF_PIDS ?? 'all';
const MESHES = process.env.MESHES === '1';
const PET_SCALE = Number(process.env.PET_SCALE ?? 1);
const MODES = (process.env.MODES ?? 'all,none,empty,cube,nokeys,nomouse,nodesk,nopet,nooverlay,noaa,pr50,crop').split(',');
const XENV = Object.fromEntries((process.env.XENV ?? '').split(/\s+/).filter(Boolean).map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
const HZ = 100;

const readStat = (file) => {
  const s = fs.readFileSync(file, 'utf8'); const r = s.slice(s.lastIndexOf(')') + 2).split(' ');
  return { name: s.slice(s.indexOf('(') + 1, s.lastIndexOf(')')), ppid: Number(r[1]), ticks: Number(r[11]) + Number(r[12]) };
};
function descendants(root) {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try { const st = readStat(`/proc/${d}/stat`); if (!kids.has(st.ppid)) kids.set(st.ppid, []); kids.get(st.ppid).push(Number(d)); } catch { /* gone */ }
  }
  const out = []; const walk = (p) => { out.push(p); for (const k of kids.get(p) ?? []) walk(k); }; walk(root); return out;
}
const pname = (p) => { try { return readStat(`/proc/${p}/stat`).name; } catch { return '?'; } };
const shortName = (n) => (/WebProces/.test(n) ? 'web' : /NetworkPr/.test(n) ? 'network' : n === 'tavorine' ? 'ui' : n);
// Ticks per "process/thread name" (digits folded: llvmpipe-0..N -> llvmpipe-#).
function threadTicks(pids) {
  const m = new Map();
  for (const p of pids) {
    let tids = [];
    try { tids = fs.readdirSync(`/proc/${p}/task`); } catch { continue; }
    const pn = shortName(pname(p));
    for (const t of tids) {
      try {
        const st = readStat(`/proc/${p}/task/${t}/stat`);
        const key = `${pn}/${Number(t) === p ? 'main' : st.name.replace(/\d+/g, '#')}`;
        m.set(`${key}|${t}`, st.ticks);
      } catch { /* gone */ }
    }
  }
  return m;
}

// ---- page side ------------------------------------------------------------
const SETUP = `const a = window.__brimDesktop.renderer.active; window.__a = a;
  const r = a.renderer; const origRender = r.render.bind(r);
  const P = window.__prof = { mode: 'all', flags: new Set(['all']), t: {}, frames: 0, sizeKey: null, skip: new Set() };
  // Timers around each step of a drawn frame (and the machine's tick).
  const wrap = (obj, name, label) => { const f = obj[name].bind(obj);
    obj[name] = (...args) => { const t = performance.now(); try { return f(...args); } finally { P.t[label] = (P.t[label] || 0) + performance.now() - t; } }; };
  for (const n of ['_logicStep', '_stepPetBlends', '_drainQueues', '_stepMouse', '_stepKeyboard', '_stepKeys', '_stepPet', '_stepOverlays']) wrap(a, n, n);
  const empty = new THREE.Scene();
  const cube = new THREE.Scene();
  const box = new THREE.Mesh(new THREE.BoxGeometry(1.2, 1.2, 1.2), new THREE.MeshStandardMaterial({ color: 0x44aa88 }));
  box.position.set(0, 1.2, 0); cube.add(box);
  cube.add(new THREE.AmbientLight(0xffffff, 0.4)); const dl = new THREE.DirectionalLight(0xffffff, 0.8); dl.position.set(2, 4, 3); cube.add(dl);
  const desk = new Set([a.board, a.mouseGroup]);
  const hideWhere = (s, pred) => { const hidden = []; for (const o of s.children) if (o.visible && pred(o)) { o.visible = false; hidden.push(o); } return hidden; };
  let noaa = null;
  const origCanvas = a.canvas;
  const getNoaa = () => {
    if (noaa) return noaa;
    noaa = new THREE.WebGLRenderer({ antialias: false, alpha: true });
    noaa.setClearColor(0x000000, 0); noaa.setPixelRatio(a.pixelRatio); noaa.setSize(a._vpW, a._vpH, false);
    noaa.domElement.className = origCanvas.className; noaa.domElement.style.cssText = origCanvas.style.cssText;
    return noaa;
  };
  const has = (f) => P.flags.has(f);
  const base = a.pixelRatio;
  // The off-screen target of a halo pass: 'plainrt' swaps in one without multisampling.
  const halo = a._halo && a._halo.target ? a._halo : null;
  const msTarget = halo ? halo.target : null; let plainTarget = null;
  const useTarget = (plain) => {
    if (!halo) return;
    if (plain && !plainTarget) {
      plainTarget = new THREE.WebGLRenderTarget(1, 1, { format: THREE.RGBAFormat, minFilter: THREE.NearestFilter, magFilter: THREE.NearestFilter, stencilBuffer: true });
      plainTarget.texture.generateMipmaps = false;
    }
    const t = plain ? plainTarget : msTarget;
    if (halo.target === t) return;
    t.setSize(msTarget.width, msTarget.height);
    halo.target = t; halo.material.uniforms.tScene.value = t.texture;
  };
  // 'pingpong': two plain targets used in turn, the halo pass of each frame reading
  // the target drawn the frame before (whose raster is done by then).
  const origHaloRender = halo ? halo.render.bind(halo) : null; let pp = null; let ppK = 0;
  if (halo) {
    halo.render = (scene, camera) => {
      if (!has('pingpong')) return origHaloRender(scene, camera);
      const mk = () => { const t = new THREE.WebGLRenderTarget(1, 1, { format: THREE.RGBAFormat, minFilter: THREE.NearestFilter, magFilter: THREE.NearestFilter, stencilBuffer: true }); t.texture.generateMipmaps = false; return t; };
      if (!pp) pp = [mk(), mk()];
      for (const t of pp) if (t.width !== msTarget.width || t.height !== msTarget.height) t.setSize(msTarget.width, msTarget.height);
      const r = halo.renderer; const cur = pp[ppK]; const prev = pp[1 - ppK]; ppK = 1 - ppK;
      r.setRenderTarget(cur); r.render(scene, camera); r.setRenderTarget(null);
      halo.material.uniforms.tScene.value = prev.texture;
      const ac = r.autoClear; r.autoClear = false; r.render(halo.scene, halo.camera); r.autoClear = ac;
      halo.material.uniforms.tScene.value = halo.target.texture;
      return undefined;
    };
  }
  const sizeModes = ['noaa', 'ssaa', 'pr50', 'crop'];
  if (!halo) P.skip.add('nohalo');
  // The species' own canvas box, when it does not cover the whole stage: 'crop' does not apply.
  const ownBox = !!a._crop && (a._crop.w !== a._fullW || a._crop.h !== a._fullH);
  if (!halo && ownBox) P.skip.add('crop');
  if (halo) {
    // The renderer sizes and crops its canvas itself: the size variants do not apply.
    for (const m of sizeModes) P.skip.add(m);
  } else { P.skip.add('plainrt'); P.skip.add('pingpong'); }
  const origSyncViewport = a._syncViewportSize.bind(a);
  a._syncViewportSize = (w, h) => {
    if (halo) { origSyncViewport(w, h); if (plainTarget && halo.target === plainTarget) plainTarget.setSize(halo.width || 1, halo.height || 1); return; }
    // Outside the size variants the renderer keeps its own canvas box.
    if (!sizeModes.some(has)) { if (P.sizeKey !== 'own') { P.sizeKey = 'own'; a._vpW = 0; } origSyncViewport(w, h); return; }
    const R = has('noaa') || has('ssaa') ? getNoaa() : a.renderer;
    const pr = has('ssaa') ? 2 * base : has('pr50') ? 0.5 * base : base;
    // A renderer with its own canvas box keeps it (its frames set the view offset).
    const own = ownBox && a._crop ? a._crop : null;
    const crop = has('crop'); const cw = crop ? 240 : own ? own.w : w; const ch = crop ? 250 : own ? own.h : h;
    const key = [R === a.renderer, w, h, pr, crop].join();
    if (key !== P.sizeKey) {
      P.sizeKey = key;
      R.setPixelRatio(pr); R.setSize(cw, ch, false);
      a.camera.aspect = w / h; a.camera.fov = a.camera.aspect < 1 ? 37 : 29;
      if (crop) a.camera.setViewOffset(w, h, Math.round((w - cw) / 2), Math.round((h - ch) / 2), cw, ch);
      else if (!own) a.camera.clearViewOffset();
      a.camera.updateProjectionMatrix();
    }
    a._vpW = w; a._vpH = h;
  };
  // A renderer that draws the scene off-screen first and then passes over the
  // canvas (the halo) calls render() more than once a frame: the cuts apply to
  // the pet's scene, every other pass is drawn as it is.
  const render = (s, c) => {
    const t = performance.now();
    if (s === a.scene) P.frames++;
    try {
      if (has('none')) return undefined;
      if (has('clear')) { if (s === a.scene) { r.setRenderTarget(null); r.clear(); } return undefined; }
      if (s !== a.scene) {
        if (!(halo && s === halo.scene && has('nohalo'))) return origRender(s, c);
        const u = halo.material.uniforms.uOn; const on = u.value; u.value = 0;
        try { return origRender(s, c); } finally { u.value = on; }
      }
      const draw = has('noaa') || has('ssaa') ? (sc, ca) => getNoaa().render(sc, ca) : origRender;
      if (has('empty')) return draw(empty, c);
      if (has('cube')) { box.rotation.y = t / 1000; box.rotation.x = t / 1700; return draw(cube, c); }
      let hidden = [];
      if (has('nokeys')) hidden.push(...hideWhere(s, (o) => o === a.board));
      if (has('nomouse')) hidden.push(...hideWhere(s, (o) => o === a.mouseGroup));
      if (has('nodesk')) hidden.push(...hideWhere(s, (o) => desk.has(o)));
      if (has('nopet')) hidden.push(...hideWhere(s, (o) => !desk.has(o) && !o.isLight));
      draw(s, c); for (const o of hidden) o.visible = true; return undefined;
    } finally { P.t.render = (P.t.render || 0) + performance.now() - t; }
  };
  r.render = render;
  window.__drawScene = origRender;
  const origOverlays = a._stepOverlays;
  a._stepOverlays = (...args) => (has('nooverlay') ? undefined : origOverlays(...args));
  const petMats = new Set(); for (const o of a.scene.children) if (!desk.has(o)) o.traverse((x) => { if (x.material && !Array.isArray(x.material)) petMats.add(x.material); });
  const doubleMats = [...petMats].filter((x) => x.side === THREE.DoubleSide);
  window.__setMode = (m) => {
    P.mode = m; P.flags = new Set(m.split('+')); P.sizeKey = null;
    for (const x of doubleMats) { const sd = has('front') ? THREE.FrontSide : THREE.DoubleSide; if (x.side !== sd) { x.side = sd; x.needsUpdate = true; } }
    useTarget(has('plainrt'));
    if (has('largebox')) a._canvasBox = () => a.constructor.CANVAS_BOX; else delete a._canvasBox;
    const want = has('noaa') || has('ssaa') ? getNoaa().domElement : origCanvas;
    if (a.canvas !== want) { a.canvas.replaceWith(want); a.canvas = want; }
    a.overlay.style.visibility = has('nooverlay') ? 'hidden' : '';
    for (const sp of [a.zzzEl, ...a.zzzEl.children]) sp.style.willChange = has('zzzlayer') ? 'transform, opacity' : '';
    a.canvas.style.display = ${HIDE} || has('hide') ? 'none' : '';
    P.t = {}; P.frames = 0;
  };
  window.__setMode('all');
  // WebGL calls per drawn frame by name, on the shipped context (wrapped only while counting).
  const gl = r.getContext(); const counts = {}; const proto = Object.getPrototypeOf(gl);
  window.__glCounts = counts;
  window.__glCount = (on) => {
    for (const k of Object.getOwnPropertyNames(proto)) {
      let d; try { d = Object.getOwnPropertyDescriptor(proto, k); } catch { continue; }
      if (!d || typeof d.value !== 'function') continue;
      if (!on) { delete gl[k]; continue; }
      const f = d.value; gl[k] = function (...args) { counts[k] = (counts[k] || 0) + 1; return f.apply(gl, args); };
    }
  };
  // DOM changes per drawn frame, by element (counted only while on).
  const muts = {}; window.__muts = muts;
  const mo = new MutationObserver((list) => { for (const m of list) {
    const t = m.target.nodeType === 1 ? m.target : m.target.parentElement;
    const k = (t ? (t.className || t.tagName) : '?') + ' ' + m.type + (m.attributeName ? ':' + m.attributeName : '');
    muts[k] = (muts[k] || 0) + 1; } });
  window.__mutCount = (on) => { if (on) mo.observe(a.host, { subtree: true, attributes: true, childList: true, characterData: true }); else mo.disconnect(); };
  return 1`;

// Every drawn mesh of the scene: triangles (and how many face the camera),
// its box on the canvas in pixels, the pixels it covers after the depth test
// (each mesh drawn once more in a colour of its own), the pixels rasterized
// for it (faces its side lets through; all for double-sided), the outline's
// largest chord gap in pixels at the size drawn for spheres, tubes, lathes and
// parametric surfaces (the segment rule keeps a sphere's within a quarter
// pixel), for a sphere the pixels one unit of its largest radius covers (the
// pixels per unit the rule must allow for; its radius in its parent's frame,
// as the renderers pass it), and its material (type/F|B|D side/T
// transparent/map/po polygon offset, renderOrder); a sphere's geometry says
// the most segments the rule may give it, or "fixed" when it keeps its own
// count whatever the size. The run's stage size and
// the pixels per unit the pet was built for are printed first.
const MESH_LIST = `const a = window.__a; const r = a.renderer; const scene = a.scene; const cam = a.camera;
  scene.updateMatrixWorld(true);
  const sz = r.getDrawingBufferSize(new THREE.Vector2()); const W = sz.x; const H = sz.y;
  const shown = (o) => { for (let p = o; p; p = p.parent) if (!p.visible) return false; return true; };
  const meshes = []; scene.traverse((o) => { if (o.isMesh && shown(o)) meshes.push(o); });
  const mats = meshes.map((m) => m.material);
  meshes.forEach((m, i) => { const x = Array.isArray(m.material) ? m.material[0] : m.material;
    m.material = new THREE.MeshBasicMaterial({ color: new THREE.Color(((i + 1) & 255) / 255, ((i + 1) >> 8) / 255, 0), side: x.side,
      depthTest: x.depthTest, depthWrite: x.depthWrite, transparent: x.transparent, colorWrite: x.colorWrite,
      polygonOffset: x.polygonOffset, polygonOffsetFactor: x.polygonOffsetFactor, polygonOffsetUnits: x.polygonOffsetUnits }); });
  const rt = new THREE.WebGLRenderTarget(W, H); const prevRt = r.getRenderTarget();
  r.setRenderTarget(rt); r.setClearColor(0, 0); r.clear(); window.__drawScene(scene, cam); r.setRenderTarget(prevRt);
  const px = new Uint8Array(W * H * 4); r.readRenderTargetPixels(rt, 0, 0, W, H, px); rt.dispose();
  const seen = new Map(); for (let i = 0; i < px.length; i += 4) if (px[i + 3]) { const id = px[i] + (px[i + 1] << 8); seen.set(id, (seen.get(id) || 0) + 1); }
  meshes.forEach((m, i) => { m.material.dispose(); m.material = mats[i]; });
  const pv = new THREE.Matrix4().multiplyMatrices(cam.projectionMatrix, cam.matrixWorldInverse); const v = new THREE.Vector3();
  return meshes.map((m, i) => {
    const g = m.geometry; const pos = g.attributes.position; const idx = g.index; const mat = Array.isArray(mats[i]) ? mats[i][0] : mats[i];
    const mvp = new THREE.Matrix4().multiplyMatrices(pv, m.matrixWorld); const flip = m.matrixWorld.determinant() < 0;
    const P = new Float32Array(pos.count * 2); let x0 = 1e9; let y0 = 1e9; let x1 = -1e9; let y1 = -1e9;
    for (let k = 0; k < pos.count; k++) { v.fromBufferAttribute(pos, k).applyMatrix4(mvp); const x = (v.x + 1) * W / 2; const y = (1 - v.y) * H / 2;
      P[2 * k] = x; P[2 * k + 1] = y; x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y); }
    const tris = Math.floor((idx ? idx.count : pos.count) / 3); let front = 0; let fill = 0;
    for (let t = 0; t < tris; t++) { const [A, B, C] = [0, 1, 2].map((j) => (idx ? idx.getX(3 * t + j) : 3 * t + j));
      const ar = ((P[2 * B] - P[2 * A]) * (P[2 * C + 1] - P[2 * A + 1]) - (P[2 * C] - P[2 * A]) * (P[2 * B + 1] - P[2 * A + 1])) / 2;
      const isFront = (ar < 0) !== flip; if (isFront) front++;
      if (mat.side === THREE.DoubleSide || (mat.side === THREE.FrontSide) === isFront) fill += Math.abs(ar); }
    const gp = g.parameters || {};
    const sphere = gp.widthSegments && gp.heightSegments && gp.radius !== undefined;
    const n = sphere ? Math.min(gp.widthSegments, 2 * gp.heightSegments) : gp.radialSegments || gp.segments || gp.slices;
    const gap = n ? (Math.max(x1 - x0, y1 - y0) / 2 * (1 - Math.cos(Math.PI / n))).toFixed(2) : '';
    const ppu = sphere ? (Math.max(x1 - x0, y1 - y0) / 2 / (gp.radius * Math.max(Math.abs(m.scale.x), Math.abs(m.scale.y), Math.abs(m.scale.z)))).toFixed(1) : '';
    const path = []; for (let p = m; p && p !== scene; p = p.parent) path.unshift(p.name || p.type[0]);
    return [tris, front, Math.round(x1 - x0) + 'x' + Math.round(y1 - y0), seen.get(i + 1) || 0, Math.round(fill), gap, ppu,
      mat.type.replace('Material', '') + '/' + 'FBD'[mat.side] + (mat.transparent ? '/T' : '') + (mat.map ? '/map' : '') + (mat.polygonOffset ? '/po' : '') + ' o' + m.renderOrder,
      g.type.replace('BufferGeometry', '').replace('Geometry', '') + (sphere ? ' ' + gp.widthSegments + 'x' + gp.heightSegments + (m.userData.segMax ? ' (max ' + m.userData.segMax.join('x') + ')' : ' (fixed)') : ''), path.join('/')];
  }).sort((p, q) => q[0] - p[0])`;

const READ = `const P = window.__prof; const info = window.__a.renderer.info; const n = P.frames;
  const t = {}; for (const [k, v] of Object.entries(P.t)) t[k] = v / Math.max(1, n);
  return { frames: n, perFrameMs: t, calls: info.render.calls, triangles: info.render.triangles,
    programs: info.programs ? info.programs.length : null, geometries: info.memory.geometries, textures: info.memory.textures,
    drawFrame: window.__a.renderer.info.render.frame }`;

// ---- run ------------------------------------------------------------------
const desk = await startDesktop();
const prog = await startProgram(desk, { env: XENV });
const wd = await connectWebDriver(prog);
const results = new Map();
try {
  await waitFor(() => wd.execute('pet', `if (window.__brimDesktop.config.skin === arguments[0]) return true;
      window.__TAVORINE__.emit('apply-config', { skin: arguments[0] }); return false;`, [skin]), { timeoutMs: 60000, intervalMs: 500 });
  if (PET_SCALE !== 1) {
    await waitFor(() => wd.execute('pet', `if (Math.abs(window.__brimDesktop.config.petScale - arguments[0]) < 1e-6) return true;
        window.__TAVORINE__.emit('apply-config', { petScale: arguments[0] }); return false;`, [PET_SCALE]), { timeoutMs: 20000, intervalMs: 500 });
  }
  await sleep(2000);
  if (state === 'asleep') await wd.execute('pet', "window.__TAVORINE__.emit('pet-action',{action:'toggle_sleep'}); return 1");
  await sleep(4000);
  await wd.execute('pet', SETUP);
  const pids = descendants(prog.pid);
  const web = pids.find((p) => /WebProces/.test(pname(p)));
  console.log(await wd.execute('pet', `const a = window.__a; const b = a._crop; const c = a.canvas;
      return 'stage ' + a._fullW + ' x ' + a._fullH + ', canvas ' + (b ? b.w + ' x ' + b.h + ' at ' + b.x + ',' + b.y : '?') + ' CSS px, drawing buffer ' + c.width + ' x ' + c.height
        + ', context ' + JSON.stringify(a.renderer.getContext().getContextAttributes())`));
  console.log(`${skin} ${state}, canvas ${HIDE ? 'not displayed' : 'displayed'}; processes: ${pids.map((p) => `${pname(p)}(${p})`).join(' ')}`);

  // WebGL calls of 20 drawn frames, as shipped.
  await wd.execute('pet', 'window.__glCount(true); window.__prof.frames = 0; return 1');
  await waitFor(() => wd.execute('pet', 'return window.__prof.frames >= 20'), { timeoutMs: 20000 });
  const glc = await wd.execute('pet', `window.__glCount(false); const n = window.__prof.frames;
      return Object.entries(window.__glCounts).map(([k, v]) => [k, v / n]).sort((x, y) => y[1] - x[1])`);
  const glTotal = glc.reduce((s, [, v]) => s + v, 0);
  console.log(`WebGL calls per drawn frame: ${glTotal.toFixed(0)}: ${glc.slice(0, 16).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ')}`);
  // DOM changes of 20 drawn frames (style writes that change nothing are not seen here).
  await wd.execute('pet', 'window.__mutCount(true); window.__prof.frames = 0; return 1');
  await waitFor(() => wd.execute('pet', 'return window.__prof.frames >= 20'), { timeoutMs: 20000 });
  const mc = await wd.execute('pet', `window.__mutCount(false); const n = window.__prof.frames;
      return Object.entries(window.__muts).map(([k, v]) => [k, v / n]).sort((x, y) => y[1] - x[1])`);
  console.log(`DOM changes per drawn frame: ${mc.length ? mc.map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', ') : 'none'}`);

  if (MESHES) {
    const rows = await wd.execute('pet', MESH_LIST);
    const sum = (k) => rows.reduce((t, x) => t + x[k], 0);
    console.log(`${rows.length} meshes, ${sum(0)} triangles (${sum(1)} facing the camera), ${sum(3)} pixels seen, ${sum(4)} rasterized`);
    const sp = rows.filter((x) => x[6]);
    console.log(`stage ${await wd.execute('pet', 'const a = window.__a; return `${a._vpW} x ${a._vpH} CSS px at pixel ratio ${a.pixelRatio}, built for ${a.pxPerUnit === undefined ? "?" : a.pxPerUnit.toFixed(1)} px per unit`')}; spheres: largest gap ${Math.max(0, ...sp.map((x) => Number(x[5]))).toFixed(2)} px, largest px per unit of radius ${Math.max(0, ...sp.map((x) => Number(x[6]))).toFixed(1)}`);
    console.log('  tris  front   box px   seen  raster  gap  px/u  material  geometry  path');
    for (const x of rows) console.log(`${String(x[0]).padStart(6)} ${String(x[1]).padStart(6)} ${x[2].padStart(8)} ${String(x[3]).padStart(6)} ${String(x[4]).padStart(7)} ${x[5].padStart(4)} ${x[6].padStart(5)}  ${x[7]}  ${x[8]}  ${x[9]}`);
  }
  const skip = new Set(await wd.execute('pet', 'return [...window.__prof.skip]'));
  const modes = MODES.filter((m) => !m.split('+').some((f) => skip.has(f)));
  if (modes.length < MODES.length) console.log(`not applicable to this renderer: ${MODES.filter((m) => !modes.includes(m)).join(', ')}`);
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? [...modes].reverse() : modes;
    for (const m of order) {
      await wd.execute('pet', 'window.__setMode(arguments[0]); return 1', [m]);
      await sleep(1200);
      await wd.execute('pet', "window.__setMode(window.__prof.mode); return 1");
      const f0 = await wd.execute('pet', 'return window.__a.renderer.info.render.frame + window.__prof.frames');
      const ta = threadTicks(pids); const t0 = Date.now();
      let perf = null;
      if (PERF && round === 0) {
        perf = path.join(repoRoot, 'build', 'bench', `perf-${skin}-${state}-${m}.data`);
        fs.mkdirSync(path.dirname(perf), { recursive: true });
        const who = PERF_PIDS === 'web' ? [web] : pids;
        execFileSync('perf', ['record', '-q', '-F', '499', '-p', who.join(','), '-o', perf, '--', 'sleep', String(S)], { stdio: 'ignore' });
      } else await sleep(S * 1000);
      const tb = threadTicks(pids); const wall = (Date.now() - t0) / 1000;
      const rd = await wd.execute('pet', READ);
      const by = new Map(); let total = 0;
      for (const [k, v] of tb) { const d = v - (ta.get(k) ?? v); total += d; const n = k.split('|')[0]; by.set(n, (by.get(n) ?? 0) + d); }
      const cpu = (total / HZ / wall) * 100; const fps = rd.frames / wall;
      const rec = results.get(m) ?? []; rec.push({ cpu, fps, by, rd, wall }); results.set(m, rec);
      const top = [...by].filter(([, v]) => v > 0).sort((x, y) => y[1] - x[1]).slice(0, 5)
        .map(([n, v]) => `${n} ${((v / HZ / wall) * 100).toFixed(0)}%`);
      console.log(`r${round + 1} ${m.padEnd(9)} CPU ${cpu.toFixed(0).padStart(4)} %  ${fps.toFixed(1).padStart(5)} frames/s  ${(cpu * 10 / Math.max(fps, 0.1)).toFixed(1).padStart(6)} ms/frame | ${top.join(', ')}`);
      if (perf) {
        for (const sort of ['pid,comm', 'comm,dso', 'comm,dso,sym']) {
          const txt = execFileSync('perf', ['report', '-i', perf, '--stdio', '--no-children', '--sort', sort, '--percent-limit', sort === 'comm,dso,sym' ? '0.7' : '1'],
            { encoding: 'utf8', maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] });
          console.log(txt.split('\n').filter((l) => l && !l.startsWith('#')).map((l) => `      ${l.trim()}`).join('\n'));
        }
      }
    }
  }
} finally {
  await wd.close(); await prog.stop(); await desk.stop();
}

// Medians over the rounds, and each variant against the scene as shipped.
const med = (xs) => { const s = [...xs].sort((a, b) => a - b); const k = s.length >> 1; return s.length % 2 ? s[k] : (s[k - 1] + s[k]) / 2; };
const base = results.get('all');
const baseMs = base ? med(base.map((x) => (x.cpu * 10) / x.fps)) : NaN;
const baseCpu = base ? med(base.map((x) => x.cpu)) : NaN;
console.log(`\nmedian of ${ROUNDS} rounds, ${skin} ${state}, canvas ${HIDE ? 'not displayed' : 'displayed'}:`);
console.log('variant    CPU %  ÷all  frames/s  ms/frame  ÷all | page JS per drawn frame (ms): steps, render | calls triangles');
for (const [m, rec] of results) {
  const cpu = med(rec.map((x) => x.cpu)); const fps = med(rec.map((x) => x.fps)); const ms = med(rec.map((x) => (x.cpu * 10) / x.fps));
  const steps = {}; for (const x of rec) for (const [k, v] of Object.entries(x.rd.perFrameMs)) (steps[k] ??= []).push(v);
  const js = Object.entries(steps).map(([k, v]) => [k.replace(/^_step|^_/, ''), med(v)]).filter(([, v]) => v >= 0.05)
    .sort((x, y) => y[1] - x[1]).map(([k, v]) => `${k} ${v.toFixed(2)}`).join(' ');
  const last = rec[rec.length - 1].rd;
  console.log(`${m.padEnd(9)} ${cpu.toFixed(0).padStart(5)} ${(cpu / baseCpu).toFixed(2).padStart(5)} ${fps.toFixed(1).padStart(9)} ${ms.toFixed(1).padStart(9)} ${(ms / baseMs).toFixed(2).padStart(5)} | ${js} | ${last.calls} ${last.triangles}`);
}
