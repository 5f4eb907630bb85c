// The desk-pet base class every species renderer extends.

import { computeElectronicClockLayout, renderElectronicClockSVG } from '../electronicClock.js';
import { PAW_TIMING, resolveDeskTheme } from '../liquidCatConfig.js';
import { canvasBoxPx, HaloPass } from './canvas.js';
import { isHexColor, accessoryColors } from './colours.js';
import {
  uploadIfChanged, fillPatchPositions, shapeSausagePositions, roundedSlabGeometry, sphereSegments, detailLevel, levelPxPerUnit,
} from './geometry.js';
import { hitRectFromNdc, clockHitRect } from './hitRects.js';
import {
  KeyCaps, ROWS_3D, KB, KEY_TOP, DESK_DX, KEY_UP_Y, KEY_DOWN_Y, buildKeyLayout, deskLayoutFor, lookupKeyCode, resolvePawTarget,
} from './keyboard.js';
import { flatMat, backMat, disposeObjectTree } from './materials.js';
import { clamp, approach, logicStep, renderStep, keyboardJolt } from './maths.js';
import {
  chipStackOffset, chipWatchdogFades, chipVisual, chipReleaseAction, ledClockText, ledClockMode, ledColonOn, zzzFloat,
} from './overlays.js';

/**
 * `DeskPetRenderer`: the base every species renderer extends. It owns all but
 * the pet: the WebGL canvas (`cat-3d-canvas`) and the overlay layer
 * (`key-chip-layer`) with the Zzz and the LED clock button, the camera, the
 * desk gear (keyboard with optional numpad, mouse) with its themes and
 * layouts, key chips, hearts and anger marks, tap sparkles, the frame order
 * with its half-rate idle gate, pointer handling, the hit tests and hit
 * rectangles, and `dispose` (which gives the WebGL context back). A species
 * says how it differs through the hooks below, each with a working default,
 * as three.js's `GlitchPass` extends `Pass`:
 *
 *   class BlobDeskRenderer extends DeskPetRenderer {
 *     _initPet() { ... }  _buildPet() { ... }  _stepPet(now, dt, flags) { ... }
 *   }
 *
 * Construction `(hostEl, stateMachine, initialConfig, handlers)`: host,
 * machine (`sm`), configuration and handlers; "Three.js not loaded" without
 * the global THREE; canvas, overlays, scene, camera and desk constants;
 * `_initPet()`; the desk gear; `_buildPet()`; pointer handlers; `applyConfig`
 * with the whole configuration; the viewport; frame 0 drawn synchronously;
 * then the `requestAnimationFrame` loop. The hooks run inside this
 * constructor, so a species sets its state up in `_initPet()`, never after
 * `super()` (nor in class fields).
 *
 * The frame order, owned here. Every animation frame: the machine's tick
 * (`_logicStep`; with `static DRAIN_BEFORE_GATE` also `_drainQueues`), then
 * the half-rate gate, which skips every second frame while `_isCalm`. A
 * drawn frame (`_drawFrame`): the viewport (`_stageSize`, the step capped at
 * `static FRAME_DT_MAX`, `_syncViewportSize`), `_stepPetBlends`, the queues
 * (`_drainQueues`, unless drained before the gate), the desk (`_stepDesk`),
 * `_stepPet`, render, the overlays (clock, Zzz, particles, chips). With
 * the handler flag `deferPresent` the live loop shows a drawn frame's picture
 * and overlays on the next animation frame (see `_renderScene`).
 *
 * Hooks (`flags` are the machine's `PetFlags`):
 * - `_initPet()`, `_buildPet()`: the pet's state and materials before the
 *   desk gear exists; its meshes, skin and accessory after.
 * - `_applyPetConfig(patch, prev)`: the species part of `applyConfig`, after
 *   the desk theme and layout (`prev`: the previous `privacyMode`,
 *   `showKeyChips`, `leftHandedMouse`, `showNumpad`).
 * - `_deskThemeSkin()`, `_keyRows()`: the skin whose `deskTheme` "auto" uses
 *   and the keyboard rows (default `ROWS_3D`).
 * - `_stageSize(syncInit)`: [w, h] of the stage, or null to draw nothing
 *   (default: the host's box; frame 0 falls back to the last size).
 * - `_stepPetBlends(now, dt, flags)`: the frame's first step: the pet's
 *   blends and whatever the desk follows (`deskHideFactor`, `deskScale`,
 *   `matAmount`).
 * - `_onLand(ev, now)`, `_onChipRelease(rel, now)`, `spawnParticle(kind)`:
 *   what each queued event does (default: the key lights and its chip
 *   rises; its chips fade; a heart or an anger mark, made by
 *   `_particleElement(kind)` and placed each frame by `_placeParticle`).
 * - `_stepDesk(now, dt, flags)`: the desk's own frame step (default: the
 *   mouse, the keyboard with `_stepDeskProps` for a rest's props, the keys).
 * - `_stepPet(now, dt, flags)`: the pet's own frame step: body, head, limbs.
 * - `_isCalm(now, flags)`: which states are calm enough for half rate
 *   (default: no input for a while, no drag, pat, chip or live particle).
 * - `_headWorld(out)`, `_clockAnchors()`, `static CLOCK_HEIGHTS`,
 *   `CLOCK_MAX_PY_RATIO`, `CLOCK_RECT_PAD`, `ZZZ_OFFSET`, `ZZZ_FONT`: where
 *   the head is and how the clock and the Zzz sit above it.
 * - `static DRAG_LAND_KICK`, `DRAG_SWING_KICK`: the kicks of a drag's end
 *   and start.
 * - `_petHitObjects()`: {head, body, rects, toys} for the hit tests and
 *   rectangles; `_refreshBounds()` before a ray test of the body;
 *   `_deskHitBlocked()` while keys and mouse must not answer; `hitTestToy`
 *   and `pokeToy`, the generic pair for a rest's toy.
 * - `_mouseStill(flags)`, `_onDeskLayoutChange()`, `_disposePet()`.
 * Helpers for species code: `_setRayFromClient` then `_hits`, `_project`,
 * `_pettingSide`, `_stagePoint`, `_spawnSparkles`, `_getKeyObj`,
 * `_isKeyObjHeld`, `_resolveTarget3D`, `_roundedSlab`, `_ball`,
 * `_shapeSausage`, `_fillPatch`.
 *
 * Contract methods supplied here: `setReduceMotion`, `applyConfig`,
 * `releaseAllSvgKeys`, `hitTestHead`, `hitTestMouse`, `hitTestSleepBody`,
 * `hitTestKey`, `hitTestAnySolid`, `getNormalizedHitRects`, `setDragState`,
 * `updateDragMotion`, `dispose`; `triggerPetImpact`, `hitTestToy` and
 * `pokeToy` do nothing; the tests of one species' own parts
 * (`PART_OPERATIONS`) answer false unless the species has the part.
 */
class DeskPetRenderer {
  constructor(hostEl, stateMachine, initialConfig, handlers) {
    // 1. Host, machine, configuration and handlers
    this.host = hostEl;
    this.sm = stateMachine;
    this.config = { ...(initialConfig || {}) };
    this.handlers = handlers || {};
    this.disposed = false;
    // The half-rate gate: its toggle for frames driven one by one, and for
    // the live loop when the next calm frame is due and the display's frame
    // time as the animation frames after skipped ones show it.
    this._halfToggle = false;
    this._halfDueAt = -Infinity;
    this._halfDrawnAt = -Infinity;
    this._displayFrameMs = 1000 / 60;
    this._skippedLast = false;
    this._canvasKeys = new Map();
    this.reduceMotion = false;
    try {
      if (typeof window !== 'undefined' && window.matchMedia) {
        this.reduceMotion = !!window.matchMedia('(prefers-reduced-motion: reduce)').matches;
      }
    } catch (_) { this.reduceMotion = false; }

    // 2. three.js and the host
    if (typeof THREE === 'undefined' || !THREE) throw new Error('Three.js not loaded');
    while (hostEl.firstChild) hostEl.removeChild(hostEl.firstChild);

    // 3. WebGL renderer
    // With the halo pass the scene is smoothed in the pass's multisampled
    // target and the canvas itself has no multisampling; without it (a
    // species with no halo) the scene goes straight onto a multisampled canvas.
    const haloPass = this.constructor.HALO_PASS !== false;
    this.renderer = new THREE.WebGLRenderer({ antialias: !haloPass, alpha: true });
    this.renderer.setClearColor(0x000000, 0);
    this.pixelRatio = Math.min(2, (typeof window !== 'undefined' && window.devicePixelRatio) || 1);
    this.renderer.setPixelRatio(this.pixelRatio);
    // One count per drawn frame (the scene and the halo pass together).
    this.renderer.info.autoReset = false;
    this._halo = haloPass ? new HaloPass(this.renderer) : null;
    // The live loop may show each drawn frame one display frame later (see
    // `_renderScene`); a host that reads pictures at given times leaves it off.
    this._deferPresent = !!this.handlers.deferPresent;
    // The Zzz's float is moved by the frame loop instead of the style
    // sheet's animation, so it changes only when the canvas does: an
    // animation of its own would have the page composited on every display
    // frame while the sleeping pet is drawn on every second one (see
    // `ZZZ_FRAME_DRIVEN`).
    this._frameZzz = !!this.handlers.frameDrivenZzz && this.constructor.ZZZ_FRAME_DRIVEN !== false;
    this._inLiveLoop = false;
    this._pending = null;
    this.canvas = this.renderer.domElement;
    this.canvas.className = 'cat-3d-canvas';
    hostEl.appendChild(this.canvas);

    // 4. Overlay layer, Zzz and LED clock
    this._buildOverlayLayer();

    // 5. Scene, camera and scratch objects
    this.scene = new THREE.Scene();
    this.camera = new THREE.PerspectiveCamera(29, 1, 0.1, 100);
    this.CAM = new THREE.Vector3(0, 5.0, 10.2);
    this.LOOK = new THREE.Vector3(0, 1.35, 0.45);
    this.camera.position.copy(this.CAM);
    this.camera.lookAt(this.LOOK);
    this.raycaster = new THREE.Raycaster();
    this._ndc = new THREE.Vector2();
    this._v1 = new THREE.Vector3(); this._v2 = new THREE.Vector3(); this._v3 = new THREE.Vector3();
    this._v4 = new THREE.Vector3(); this._v5 = new THREE.Vector3();
    this._q1 = new THREE.Quaternion(); this._qId = new THREE.Quaternion();
    this._m1 = new THREE.Matrix4();
    this._box = new THREE.Box3();
    this._tmpColor = new THREE.Color();

    // 6. Desk constants, drag and petting state, overlays; the pet's own state
    this.KB = KB;
    this.KEY_TOP = KEY_TOP;
    this.DESK_DX = DESK_DX;
    this.DESK_DIR = 1;
    this.MOUSE_AT = new THREE.Vector3(-1.795 + DESK_DX, 0, 1.08);
    this.hitColor = '#ffd166';
    this.capColor = '#fffdf9';
    this._hitColorObj = new THREE.Color(this.hitColor);
    this._capColorObj = new THREE.Color(this.capColor);
    Object.assign(this, {
      isDragging: false, dragVx: 0, dragVy: 0, dragOffsetX: 0, dragOffsetY: 0, dragSwingVel: 0, dragBounceVel: 0,
      petSpringPos: 0, petSpringVel: 0, petSideSmooth: 0, petRubImpulse: 0,
      restBlend: 0, mouseLean: 0, deskHideFactor: 1, deskScale: 1, matAmount: 0,
    });
    this.particles = [];
    this.chips = [];
    this._sparkles = [];
    this._initPet();

    // 7. Desk gear, the pet, pointer handlers. Curved parts get the segments
    // the stage's present size needs (`pxPerUnit`, see `_stageDetail`).
    this.detailLevel = this._stageDetail(this._stageSize(true));
    this.pxPerUnit = levelPxPerUnit(this.detailLevel);
    this._buildDeskGear();
    this._buildPet();
    this._bindPointer();

    // 8. Configuration
    this.applyConfig({ ...this.config });

    // 9. Viewport
    const cw = hostEl.clientWidth || 480;
    const ch = hostEl.clientHeight || Math.round(cw * 0.72);
    this._syncViewportSize(cw, ch);
    this.scene.updateMatrixWorld(true);

    // 10. First frame, then the loop
    const t0 = performance.now();
    this._lastLogic = t0;
    this._lastRender = t0;
    this._hasRendered = false;
    this._raf = 0;
    this._animate(t0, true);
    this._frameCb = (t) => this._onAnimationFrame(t);
    this._raf = requestAnimationFrame(this._frameCb);
  }

  // ---- species hooks (defaults) -------------------------------------------

  _initPet() { this.activeSkin = null; }
  _buildPet() {}
  _applyPetConfig(patch, prev) { void patch; void prev; }
  _deskThemeSkin() { return this.activeSkin; }
  _keyRows() { return ROWS_3D; }
  _stageSize(syncInit) {
    const w = this.host.clientWidth; const h = this.host.clientHeight;
    if (w && h) return [w, h];
    return syncInit ? [this._vpW || 480, this._vpH || 346] : null;
  }
  _stepPetBlends(now, dt, flags) { void now; void dt; void flags; }
  _stepDeskProps(now, dt, flags) { void now; void dt; void flags; }
  _stepPet(now, dt, flags) { void now; void dt; void flags; }
  _isCalm(now, flags) {
    const sm = this.sm;
    const lastAct = Math.max(sm.lastKey ?? -1e9, sm.lastMouse ?? -1e9, sm.wokeAt ?? -1e9);
    if (!(now - lastAct > PAW_TIMING.HALF_RATE_IDLE_MS)) return false;
    if (this.isDragging || sm.pet || now < (sm.happyUntil || 0)) return false;
    if (!flags.asleep && this.particles.length > 0) return false;
    return this.chips.length === 0;
  }
  _headWorld(out) { return out.set(0, 1.4, 0.1); }
  _clockAnchors() { return this.constructor.CLOCK_HEIGHTS; }
  _petHitObjects() { return { head: [], body: [], rects: [], toys: [] }; }
  _refreshBounds() {}
  _deskHitBlocked() { return false; }
  _mouseStill(flags) { return !!flags.isBreak; }
  _disposePet() {}
  // Handedness or the numeric block changed (the mouse is already home).
  _onDeskLayoutChange() { this.clearVisualKeysAndChips(); }

  // ---- construction pieces ------------------------------------------------

  _buildOverlayLayer() {
    const layer = document.createElement('div');
    layer.className = 'key-chip-layer';
    const zzz = document.createElement('div');
    zzz.className = 'cat-zzz';
    // Moved by the frames, the Zzz and its spans get layers of their own, so
    // that a new float is composited rather than painted again.
    if (this._frameZzz) zzz.style.willChange = 'transform';
    for (let i = 0; i < 3; i++) {
      const s = document.createElement('span'); s.textContent = 'Z';
      if (this._frameZzz) { s.style.animation = 'none'; s.style.willChange = 'transform, opacity'; }
      zzz.appendChild(s);
    }
    zzz.style.display = 'none';
    layer.appendChild(zzz);
    const clock = document.createElement('button');
    clock.type = 'button';
    clock.className = 'pomo-led-clock';
    clock.title = '点击暂停 / 继续番茄钟';
    clock.style.display = 'none';
    clock.addEventListener('pointerdown', (e) => { e.stopPropagation(); });
    clock.addEventListener('click', (e) => {
      e.stopPropagation();
      clock.blur();
      if (typeof this.handlers.onPomoClockClick === 'function') this.handlers.onPomoClockClick();
      else if (this.sm && typeof this.sm.togglePausePomodoro === 'function') this.sm.togglePausePomodoro();
    });
    layer.appendChild(clock);
    this.host.appendChild(layer);
    this.overlay = layer;
    this.zzzEl = zzz;
    this.clockEl = clock;
    this._clockKey = '';
    this._clockShown = false;
    this._zzzShown = false;
  }

  _roundedSlab(w, d, r, hgt) { return roundedSlabGeometry(w, d, r, hgt); }

  _buildDeskGear() {
    const unit = KB.unit;
    this.board = new THREE.Group();
    this.scene.add(this.board);
    this.baseMat = flatMat('#1e1d1b');
    this.boardBase = new THREE.Mesh(this._roundedSlab(15 * unit + 0.22, 5 * unit + 0.22, 0.12, 0.1), this.baseMat);
    this.boardBase.position.set(0, 0, KB.z0 + 2.5 * unit);
    this.board.add(this.boardBase);
    this.boardBase98 = new THREE.Mesh(this._roundedSlab(19.30 * unit + 0.22, 5 * unit + 0.22, 0.12, 0.1), this.baseMat);
    this.boardBase98.position.set(0, 0, KB.z0 + 2.5 * unit);
    this.boardBase98.visible = false;
    this.board.add(this.boardBase98);
    this.keyCapColors = { plain: new THREE.Color('#fffdf9'), mod: new THREE.Color('#f1ece0'), accent: new THREE.Color('#f39c2b') };
    this.uniqueKeys = buildKeyLayout(unit, KB.z0, this._keyRows()).map((k) => ({
      code: k.code, label: k.label, role: k.role, base: this.keyCapColors[k.role], w: k.w, h: k.h,
      ox: k.ox, x: DESK_DX + k.ox, z: k.z, down: false, glow: 0, isNumpad: k.isNumpad, _shownGlow: -1,
    }));
    this.keyCaps = new KeyCaps(this.uniqueKeys, { unit, gap: 0.038, radius: 0.036, y: KEY_UP_Y });
    this.keyMeshes = this.keyCaps.meshes;
    this.board.add(this.keyCaps.group);
    this.keyMap = new Map(this.uniqueKeys.map((k) => [k.code, k]));
    this.keyMap.set('Backquote', this.keyMap.get('Escape'));

    this.mouseGroup = new THREE.Group();
    this.mouseGroup.position.copy(this.MOUSE_AT);
    const sph = new THREE.SphereGeometry(0.3, 28, 18);
    this.mouseBodyMat = flatMat('#fffdf9');
    this.mouseBody = new THREE.Mesh(sph, this.mouseBodyMat);
    this.mouseBody.scale.set(0.72, 0.42, 1.18); this.mouseBody.position.y = 0.1;
    this.mouseRimMat = backMat('#1e1d1b');
    this.mouseRim = new THREE.Mesh(sph, this.mouseRimMat);
    this.mouseRim.scale.set(0.79, 0.47, 1.25); this.mouseRim.position.y = 0.1;
    this.mouseBtnMat = flatMat('#1e1d1b');
    this.mouseBtn = new THREE.Mesh(new THREE.BoxGeometry(0.016, 0.02, 0.14), this.mouseBtnMat);
    this.mouseBtn.position.set(0, 0.215, 0.24);
    this.mouseWheelMat = flatMat('#f39c2b');
    this.mouseWheel = new THREE.Mesh(new THREE.BoxGeometry(0.045, 0.032, 0.1), this.mouseWheelMat);
    this.mouseWheel.position.set(0, 0.224, 0.15);
    this.mouseGroup.add(this.mouseRim, this.mouseBody, this.mouseBtn, this.mouseWheel);
    this.scene.add(this.mouseGroup);
    this._mouseHome = { x: this.MOUSE_AT.x, z: this.MOUSE_AT.z };
  }

  // An ellipsoid with radii rx, ry, rz and the segments its size needs at
  // the pet's detail, at most `seg` (kept as `userData.segMax`).
  _ball(mat, rx, ry, rz, seg = [40, 28]) {
    const segMax = seg;
    seg = sphereSegments(Math.max(rx, ry, rz), seg, this.pxPerUnit);
    if (!this._ballGeo) this._ballGeo = {};
    const key = seg.join('x');
    if (!this._ballGeo[key]) this._ballGeo[key] = new THREE.SphereGeometry(1, seg[0], seg[1]);
    const m = new THREE.Mesh(this._ballGeo[key], mat);
    m.scale.set(rx, ry, rz);
    m.userData.segMax = segMax;
    return m;
  }
  _shapeSausage(mesh, path, radiusFn, ref) {
    const attr = mesh.geometry.attributes.position;
    shapeSausagePositions(attr.array, path, radiusFn, ref, this._tubeTmp);
    uploadIfChanged(attr);
  }
  _fillPatch(mesh, cx, cy, rx, ry, turn, lift) {
    const attr = mesh.geometry.attributes.position;
    fillPatchPositions(attr.array, cx, cy, rx, ry, turn, lift);
    uploadIfChanged(attr);
  }

  // ---- configuration and desk theme ---------------------------------------

  setReduceMotion(value) { this.reduceMotion = !!value; }

  applyConfig(patch) {
    if (!patch || typeof patch !== 'object') return;
    const prev = {
      privacyMode: !!this.config.privacyMode, showKeyChips: this.config.showKeyChips,
      leftHandedMouse: !!this.config.leftHandedMouse, showNumpad: !!this.config.showNumpad,
    };
    Object.assign(this.config, patch);
    if (['deskThemePreset', 'deskBaseColor', 'deskKeyColor', 'deskAccentColor', 'deskMouseColor'].some((k) => k in patch)) {
      this._applyDeskTheme();
    }
    if (!prev.privacyMode && this.config.privacyMode) this.clearVisualKeysAndChips();
    else if (prev.showKeyChips !== false && this.config.showKeyChips === false) this.clearChipsOnly();

    const left = !!this.config.leftHandedMouse; const numpad = !!this.config.showNumpad;
    this.DESK_DIR = left ? -1 : 1;
    const lay = deskLayoutFor(numpad, left);
    this.board.position.x = 0;
    for (const k of this.uniqueKeys) this.keyCaps.setX(k, lay.kbX + k.ox);
    this.boardBase.position.x = lay.kbX;
    this.boardBase98.position.x = lay.base98X === null ? lay.kbX : lay.base98X;
    this.boardBase.visible = !numpad;
    this.boardBase98.visible = numpad;
    this.keyCaps.setNumpadShown(numpad);
    this._mouseHome.x = lay.mouseX;
    this.MOUSE_AT.x = lay.mouseX;
    if (left !== prev.leftHandedMouse || numpad !== prev.showNumpad) {
      this.mouseGroup.position.x = lay.mouseX;
      this.mouseGroup.position.z = this._mouseHome.z;
      this._onDeskLayoutChange();
    }
    this._applyPetConfig(patch, prev);
  }

  // The head accessory: the style shown (one of `headphoneModels`, else
  // "classic"), its colour on hpMain, hpAccent and hpCushion, and when it is
  // worn ("focus", "always" or "off"; the head decides per frame).
  setHeadphoneConfig(style, color, mode) {
    const st = (this.headphoneModels && Object.prototype.hasOwnProperty.call(this.headphoneModels, style)) ? style : 'classic';
    this.config.headphoneStyle = st;
    for (const [id, m] of Object.entries(this.headphoneModels || {})) m.visible = id === st;
    if (color) {
      const c = accessoryColors(color);
      if (c) {
        this.config.headphoneColor = String(color).trim();
        this.M.hpMain.color.set(c.main);
        this.M.hpAccent.color.set(c.accent);
        this.M.hpCushion.color.set(c.cushion);
      }
    }
    if (mode === 'focus' || mode === 'always' || mode === 'off') this.config.headphoneMode = mode;
  }
  _applyDeskTheme() {
    const th = resolveDeskTheme(this.activeSkin, this.config);
    if (!th) return;
    this.baseMat.color.set(th.base);
    this.keyCapColors.plain.set(th.keyPlain);
    this.keyCapColors.mod.set(th.keyMod);
    this.keyCapColors.accent.set(th.keyAccent);
    for (const k of this.uniqueKeys) {
      this.keyCaps.setGlow(k, k.glow, this._hitColorObj);
      k._shownGlow = k.glow;
    }
    this.capColor = th.mouseBody;
    this._capColorObj.set(th.mouseBody);
    this.mouseBodyMat.color.set(th.mouseBody);
    this.mouseRimMat.color.set(th.mouseRim);
    this.mouseBtnMat.color.set(th.mouseLine);
    this.mouseWheelMat.color.set(th.mouseWheel);
    this._mouseLit = false;
  }

  _syncViewportSize(w, h) {
    const sw = Math.max(120, Math.round(w)); const sh = Math.max(90, Math.round(h));
    const c = this.canvas;
    const box = this._crop;
    if (sw === this._vpW && sh === this._vpH && this.renderer.getPixelRatio() === this.pixelRatio && box
      && c.width === Math.round(box.w * this.pixelRatio) && c.height === Math.round(box.h * this.pixelRatio)) return;
    this._vpW = sw; this._vpH = sh;
    this.renderer.setPixelRatio(this.pixelRatio);
    this._setDrawSize(sw, sh);
    this.camera.aspect = sw / sh;
    this.camera.fov = this.camera.aspect < 1 ? 37 : 29;
    this.camera.updateProjectionMatrix();
  }

  // The detail step the pet's curved parts need on a stage `size` ([w, h] in
  // CSS pixels) at the display's present pixel ratio (the camera is fixed,
  // so only the stage's height in device pixels matters).
  _stageDetail(size) {
    if (!size) return 0;
    const dpr = typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
    return detailLevel(size[1] * Math.min(2, dpr));
  }

  // Whether the stage (in a drawn frame) has grown past the detail the pet
  // was built for and the host can build it again finer
  // (`handlers.onDetailOutgrown`, called at most once). It waits while the
  // pet is dragged, a drawn key is held, or a chip or particle is up, so a
  // new build never drops anything the user is looking at; shrinking never
  // asks.
  _outgrewDetail(h) {
    if (this._detailAsked || typeof this.handlers.onDetailOutgrown !== 'function') return false;
    if (this._stageDetail([0, h]) <= this.detailLevel) return false;
    if (this.isDragging || this._canvasKeys.size || this.chips.length || this.particles.length) return false;
    this._detailAsked = true;
    return true;
  }

  // The stage's size in CSS pixels. The canvas covers only the part of the
  // stage the pet and its props can reach (the class's `CANVAS_BOX`); the
  // camera draws that part of the whole stage's view, so every pixel drawn is
  // where it would be on a canvas over the whole stage.
  _setDrawSize(w, h) {
    const frac = this._canvasBox();
    const box = canvasBoxPx(frac, w, h);
    this._fullW = w; this._fullH = h; this._crop = box; this._cropFrac = frac;
    this._boxMoved = true;
    this.renderer.setSize(box.w, box.h, false);
    const c = this.canvas; const st = c.style;
    st.position = 'absolute';
    st.left = `${box.x}px`; st.top = `${box.y}px`; st.width = `${box.w}px`; st.height = `${box.h}px`;
    if (this._halo) this._halo.setSize(c.width, c.height, this.renderer.getPixelRatio());
  }

  // The fractions of the stage the canvas covers now (default: the class's
  // `CANVAS_BOX`). A species whose drawing reaches further in some states
  // chooses from the frame being drawn: it is asked once the pet is placed
  // for the frame, before the frame is drawn (`_fitCanvasBox`).
  _canvasBox() { return this.constructor.CANVAS_BOX; }

  // Once the pet is placed for a drawn frame, before it is drawn: the canvas
  // moves to the box chosen for this frame when that is another box. The
  // same choice as before costs one comparison.
  _fitCanvasBox() {
    const frac = this._canvasBox();
    if (frac === this._cropFrac || !this._crop) return;
    const b = canvasBoxPx(frac, this._fullW, this._fullH, this._boxScratch || (this._boxScratch = { x: 0, y: 0, w: 0, h: 0 }));
    const c = this._crop;
    if (b.x !== c.x || b.y !== c.y || b.w !== c.w || b.h !== c.h) this._setDrawSize(this._fullW, this._fullH);
    else this._cropFrac = frac;
  }

  // The stage's box on the page: every hit test and hit rectangle is in
  // stage coordinates, whatever part of it the canvas covers.
  _stageBox() { return this.host.getBoundingClientRect(); }

  // The halo colour (#rrggbb) laid around everything drawn, or null for none.
  _setHalo(hex) {
    this.haloColor = isHexColor(hex) ? hex.trim() : null;
    if (this._halo) this._halo.setColor(this.haloColor);
  }

  // Draws the scene: one drawn frame. With the halo pass it goes into the
  // pass's multisampled target, which is then resolved and laid onto the
  // canvas with its halo (`_presentScene`). On a software rasterizer the
  // resolve waits until the whole scene is rasterized, which holds the page's
  // thread (and the input and commands queued behind it) for most of a
  // frame. So when `deferred`, the resolve and the overlays of this frame
  // wait for the next animation frame, drawn or skipped, by when the
  // rasterizer has long finished: the picture reaches the screen one display
  // frame later, unchanged. Returns whether the frame is left pending.
  // Without the pass the scene goes straight onto the canvas, whose resolve
  // is the browser's, after the frame.
  _renderScene(deferred) {
    this.renderer.info.reset();
    const cam = this.camera; const b = this._crop;
    const part = !!b && (b.w !== this._fullW || b.h !== this._fullH);
    if (part) cam.setViewOffset(this._fullW, this._fullH, b.x, b.y, b.w, b.h);
    if (this._halo) this._halo.draw(this.scene, cam);
    else this.renderer.render(this.scene, cam);
    // Ray casts and projections between frames use the whole stage's view.
    if (part) cam.clearViewOffset();
    if (!this._halo) return false;
    if (deferred) return true;
    this._halo.present();
    return false;
  }

  // The drawn frame left pending by a deferred `_renderScene`: its picture
  // onto the canvas, then its overlays placed for the same frame.
  _presentScene() {
    const p = this._pending;
    if (!p) return;
    this._pending = null;
    if (this._halo) this._halo.present();
    this._stepOverlays(p.now, p.dt, p.flags);
  }

  _getKeyObj(code) { return lookupKeyCode(code, this.keyMap, !!this.config.showNumpad); }

  _isKeyObjHeld(key) {
    if (this.config.privacyMode || !this.sm || !this.sm.down) return false;
    for (const code of this.sm.down.keys()) if (this._getKeyObj(code) === key) return true;
    return false;
  }

  _resolveTarget3D(target, side) {
    const key = target && target.code ? this._getKeyObj(target.code) : null;
    return resolvePawTarget(target, side, key, this.REST[side], KB.z0);
  }

  // ---- frame loop ---------------------------------------------------------

  // The loop's callback: the frame runs as part of the live loop.
  _onAnimationFrame(t) {
    this._inLiveLoop = true;
    try { this._animate(t, false); } finally { this._inLiveLoop = false; }
  }

  // One animation frame: the machine advances on every frame; the half-rate
  // gate may skip the drawing.
  _animate(now, syncInit) {
    if (this.disposed) return;
    // A skipped frame costs next to nothing, so the time from it to this one
    // is the display's own frame time.
    if (this._skippedLast && !syncInit) this._noteDisplayFrame(now - this._lastLogic);
    const flags = this._logicStep(now);
    // A frame drawn on the animation frame before is shown first.
    this._presentScene();
    this._skippedLast = this._halfRateSkip(now, syncInit, flags);
    if (this._skippedLast) {
      this._raf = requestAnimationFrame(this._frameCb);
      return;
    }
    if (this._drawFrame(now, syncInit, flags) === false) {
      if (this.disposed) return;
      this._raf = requestAnimationFrame(this._frameCb);
      return;
    }
    this._hasRendered = true;
    if (!syncInit) this._raf = requestAnimationFrame(this._frameCb);
  }

  // The machine's tick with the capped logic step (kept in `logicDt`); its
  // flags. A species that drains the queues before the gate does it here.
  _logicStep(now) {
    const ldt = logicStep(now, this._lastLogic);
    this._lastLogic = now;
    this.logicDt = ldt;
    const flags = this.sm.tick(ldt, now) || {};
    this.flags = flags;
    if (this.constructor.DRAIN_BEFORE_GATE) this._drainQueues(now);
    return flags;
  }

  // One drawn frame; false when the stage has no size (nothing drawn).
  _drawFrame(now, syncInit, flags) {
    const size = this._stageSize(syncInit);
    if (!size) return false;
    const [w, h] = size;
    // Grown past the pet's detail: the host builds it again in this frame.
    if (this._outgrewDetail(h)) {
      this.handlers.onDetailOutgrown(this);
      if (this.disposed) return false;
    }
    this._stageW = w; this._stageH = h;
    const dt = renderStep(now, this._lastRender, this.constructor.FRAME_DT_MAX);
    this._lastRender = now;
    this._realDt = clamp((now - (this._lastRealFrame ?? now - 16)) / 1000, 0.001, 1);
    this._lastRealFrame = now;
    this.dt = dt;
    this._syncViewportSize(w, h);

    this._stepPetBlends(now, dt, flags);
    if (!this.constructor.DRAIN_BEFORE_GATE) this._drainQueues(now);
    this._stepDesk(now, dt, flags);
    this._stepPet(now, dt, flags);
    this._fitCanvasBox();

    // A frame whose canvas was resized or moved is shown at once: its
    // canvas is already cleared and in its new place.
    const moved = this._boxMoved;
    this._boxMoved = false;
    if (this._renderScene(this._inLiveLoop && this._deferPresent && !syncInit && !moved)) this._pending = { now, dt, flags: { ...flags } };
    else this._stepOverlays(now, dt, flags);
    return true;
  }

  // The machine's queues: land events (before releases, so a landing and a
  // release of one key in the same frame end in a fading chip), chip
  // releases, particles.
  _drainQueues(now) {
    const sm = this.sm;
    const privacy = !!this.config.privacyMode;
    for (const ev of sm.consumeLandEvents()) if (!privacy) this._onLand(ev, now);
    for (const rel of sm.consumeChipReleases()) this._onChipRelease(rel, now);
    for (const p of sm.consumeParticles()) this.spawnParticle(p && p.kind);
  }

  // A key strike landed: its key lights and its chip rises.
  _onLand(ev, now) {
    void now;
    const k = this._getKeyObj(ev.code);
    if (k) k.glow = 1;
    this.spawnKeyChip(ev.code, ev.label, ev.stillHeld, ev.at);
  }

  // A key was let go: its chips fade (or wait out the minimum tap).
  _onChipRelease(rel, now) { this._releaseChips(rel.code, rel.at, now); }

  // The half-rate idle gate: while the pet is calm every second frame is
  // skipped (the machine has still ticked). A frame drawn outside it sets the
  // gate's pace from its own time.
  _halfRateSkip(now, syncInit, flags) {
    if (!this._hasRendered || syncInit || !this._isCalm(now, flags)) {
      this._halfDueAt = now + 2 * this._displayFrameMs;
      this._halfDrawnAt = now;
      return false;
    }
    return this._halfRateFlip(now);
  }

  // The display's frame time, followed slowly (one late or early frame moves
  // it little) from the time between a skipped frame and the next.
  _noteDisplayFrame(gap) {
    const f = this._displayFrameMs;
    if (!(gap > 0)) return;
    this._displayFrameMs = f + (clamp(gap, f / 1.5, f * 1.5) - f) * 0.1;
  }

  // The desk: the mouse, the keyboard (with the props of a rest) and the keys.
  _stepDesk(now, dt, flags) {
    this._stepMouse(now, dt, flags);
    this._stepKeyboard(now, dt, flags);
    this._stepKeys(dt);
  }

  // The half-rate gate's pace, once all its conditions hold: a calm frame is
  // drawn every two display frames, so on a 60 Hz display every second
  // animation frame is skipped and the pet is drawn about 30 times a second.
  // Frames driven one by one (not by the display) flip a toggle. In the live
  // loop the pace is a deadline: when drawing makes animation frames come late
  // (as on software GL, where a drawn frame can delay the next one to 25 ms),
  // a late frame is drawn when the deadline is within half a display frame,
  // and the deadline then moves on by two display frames from where it was,
  // so the pace stays at one frame every two display frames on average
  // instead of drawing every late frame (40 a second) or skipping half of
  // them (24 a second). A frame more than half a display frame past the
  // deadline (a stall) starts the pace afresh from itself, without catching up;
  // the display frame right after a drawn one is never drawn.
  _halfRateFlip(now) {
    if (!this._inLiveLoop) {
      this._halfToggle = !this._halfToggle;
      return this._halfToggle;
    }
    const f = this._displayFrameMs;
    if (now < this._halfDueAt - f / 2 || now - this._halfDrawnAt < 1.25 * f) return true;
    this._halfDueAt = now - this._halfDueAt > f / 2 ? now + 2 * f : this._halfDueAt + 2 * f;
    this._halfDrawnAt = now;
    return false;
  }


  _stepMouse(now, dt, flags) {
    const sm = this.sm;
    this.mouseLean = approach(this.mouseLean, flags.mousing ? 1 : 0, dt, 6);
    let ox = Number(sm.wigX) || 0; let oz = Number(sm.wigY) || 0;
    ox = this.DESK_DIR > 0 ? Math.min(ox, 0.05) : Math.max(ox, -0.05);
    if (this._mouseStill(flags)) { ox = 0; oz = 0; }
    const g = this.mouseGroup;
    g.visible = this.deskHideFactor > 0.02;
    g.scale.setScalar(this.deskScale);
    g.position.set(this._mouseHome.x + ox, -0.24 * (1 - this.deskHideFactor), this._mouseHome.z + oz);
    const lit = !!(sm.mouseDown && flags.mouseOn);
    if (lit !== this._mouseLit) {
      this.mouseBodyMat.color.copy(lit ? this._hitColorObj : this._capColorObj);
      this._mouseLit = lit;
    }
  }

  _stepKeyboard(now, dt, flags) {
    const sm = this.sm;
    this.restBlend = approach(this.restBlend, flags.isBreak ? 1 : 0, dt, 7.5);
    const b = this.restBlend; const eb = b * b * (3 - 2 * b);
    this._stepDeskProps(now, dt, flags);
    const shock = this.reduceMotion ? 0 : (sm.keyboardShock || 0);
    const j = keyboardJolt(now, sm.joltAt ?? -1e9, shock, eb);
    const bd = this.board;
    bd.visible = this.deskHideFactor > 0.02;
    bd.scale.setScalar(this.deskScale);
    bd.position.set(0, j.y - 0.26 * (1 - this.deskHideFactor), j.z);
    bd.rotation.set(j.rotX, 0, j.rotZ);
  }

  _stepKeys(dt) {
    const sm = this.sm;
    const active = this._activeKeys || (this._activeKeys = new Set());
    active.clear();
    if (!this.config.privacyMode && sm.down) {
      for (const code of sm.down.keys()) { const k = this._getKeyObj(code); if (k) active.add(k); }
    }
    for (const k of this.uniqueKeys) {
      k.down = active.has(k);
      if (!k.down) k.glow = Math.max(0, k.glow - 5 * dt);
      this.keyCaps.setY(k, k.down ? KEY_DOWN_Y : KEY_UP_Y);
      if (k.glow !== k._shownGlow) {
        this.keyCaps.setGlow(k, k.glow, this._hitColorObj);
        k._shownGlow = k.glow;
      }
    }
  }

  // ---- overlays -----------------------------------------------------------

  // Projects a world point to stage pixels into `out` ({left, top}).
  _project(v, out) {
    this._v4.copy(v).project(this.camera);
    out.left = (this._v4.x + 1) / 2 * this._stageW;
    out.top = (1 - this._v4.y) / 2 * this._stageH;
    out.ndcX = this._v4.x; out.ndcY = this._v4.y;
    return out;
  }

  // The clock's two world points above the pet: `crown` (the top of what the
  // pet wears) and `anchor` (where the read-out floats).
  _clockPoints(crown, anchor) {
    const [crownH, anchorH] = this._clockAnchors();
    const headW = this._headWorld(this._v5);
    crown.copy(headW).setY(headW.y + crownH);
    anchor.copy(headW).setY(headW.y + anchorH);
  }

  _zzzAnchor(out) {
    const o = this.constructor.ZZZ_OFFSET;
    return this._headWorld(out).add(this._v3.set(o[0], o[1], o[2]));
  }

  _stepOverlays(now, dt, f) {
    const sm = this.sm; const w = this._stageW; const h = this._stageH;
    const pt = this._projOut || (this._projOut = { left: 0, top: 0, ndcX: 0, ndcY: 0 });

    // LED clock
    const showClock = !!sm.pomoPhase && sm.pomoPhase !== 'idle';
    if (showClock !== this._clockShown) { this.clockEl.style.display = showClock ? '' : 'none'; this._clockShown = showClock; }
    if (showClock) {
      const text = ledClockText(sm.focusRemainingSec);
      const mode = ledClockMode(sm);
      const colon = ledColonOn(sm.pomoPaused, this.reduceMotion, now);
      const key = `${text}|${mode}|${colon}`;
      if (key !== this._clockKey) {
        this.clockEl.innerHTML = renderElectronicClockSVG(text, mode, colon);
        this._clockKey = key;
      }
      this._clockPoints(this._v1, this._v2);
      this._project(this._v1, pt);
      const crownPy = pt.top;
      this._project(this._v2, pt);
      const lay = computeElectronicClockLayout({
        stageW: w, stageH: h, projX: pt.ndcX, projY: pt.ndcY, mmss: text,
        maxPyRatio: this.constructor.CLOCK_MAX_PY_RATIO, crownPy,
      });
      const st = this.clockEl.style;
      st.width = `${lay.clockW}px`;
      st.left = `${lay.left.toFixed(1)}px`;
      st.top = `${lay.top.toFixed(1)}px`;
    }

    // Zzz
    const asleep = !!f.asleep;
    if (asleep !== this._zzzShown) {
      this.zzzEl.style.display = asleep ? '' : 'none'; this._zzzShown = asleep; this._zzzSince = now;
    }
    if (asleep) {
      if (this._frameZzz) this._floatZzz(now - this._zzzSince);
      this._project(this._zzzAnchor(this._v2), pt);
      const zs = this.zzzEl.style;
      zs.fontSize = `${Math.round(this.constructor.ZZZ_FONT * w)}px`;
      zs.left = `${pt.left.toFixed(1)}px`;
      zs.top = `${pt.top.toFixed(1)}px`;
    }

    this._stepParticles(now, dt, pt);
    this._stepChips(now, pt);
    if (this._sparkles.length) this._stepSparkles(now);
  }

  // The Zzz's spans `ms` after it was shown (`zzzFloat`); a style is
  // written only when it changes.
  _floatZzz(ms) {
    const spans = this.zzzEl.children;
    const shown = this._zzzStyles || (this._zzzStyles = []);
    for (let i = 0; i < spans.length; i++) {
      const f = zzzFloat(ms, i);
      const key = f ? `${f.y.toFixed(2)}|${f.opacity.toFixed(3)}` : '';
      if (shown[i] === key) continue;
      shown[i] = key;
      const st = spans[i].style;
      st.transform = f ? `translateY(${f.y.toFixed(2)}px)` : '';
      st.opacity = f ? f.opacity.toFixed(3) : '';
    }
  }

  // Hearts and anger marks rise above the head and fade.
  _stepParticles(now, dt, pt) {
    if (this.particles.length === 0) return;
    const headW = this._headWorld(this._v1);
    for (let i = this.particles.length - 1; i >= 0; i--) {
      const p = this.particles[i];
      p.age += dt;
      if (p.age >= p.life) { p.el.remove(); this.particles.splice(i, 1); continue; }
      this._placeParticle(p, headW, pt);
    }
  }

  // One live particle placed above the head (`headW`, world): a heart rises
  // 48 px from `HEART_HEAD_Y`, an anger mark 22 px from lower down.
  _placeParticle(p, headW, pt) {
    const q = p.age / p.life;
    const anger = p.kind === 'anger';
    this._project(this._v2.copy(headW).setY(headW.y + (anger ? 0.56 : this.constructor.HEART_HEAD_Y)), pt);
    const s = p.el.style;
    s.left = `${(pt.left + p.ox).toFixed(1)}px`;
    s.top = `${(pt.top - q * (anger ? 22 : 48)).toFixed(1)}px`;
    s.opacity = (1 - Math.pow(q, 1.6)).toFixed(2);
  }

  // Chips, newest first: the end of a minimum tap, the watchdog, fade,
  // placement over their keys.
  _stepChips(now, pt) {
    for (let i = this.chips.length - 1; i >= 0; i--) {
      const c = this.chips[i];
      if (!c.gone && c.tapUntil && now >= c.tapUntil) this._fadeChip(c, c.tapUntil);
      if (!c.gone && chipWatchdogFades(c, now, this._codeHeld(c.code))) this._fadeChip(c, now);
      const vis = chipVisual(c, now);
      if (vis.out >= 1) {
        c.el.remove();
        this.chips.splice(i, 1);
        continue;
      }
      this._project(this._v2.set(c.k.x, 0.72, c.k.z), pt);
      const s = c.el.style;
      s.left = `${pt.left.toFixed(1)}px`;
      s.top = `${pt.top.toFixed(1)}px`;
      s.transform = `translate(-50%, calc(-100% - ${vis.lift.toFixed(1)}px))`;
      s.opacity = vis.opacity.toFixed(3);
    }
  }

  _codeHeld(code) { return !!(this.sm && this.sm.down && this.sm.down.has(code)); }

  _fadeChip(chip, at) {
    if (chip.gone) return;
    chip.gone = at;
    chip.tapUntil = 0;
  }

  // The time of something that reaches the pet between frames (a tap, a
  // chip without a time of its own): the latest animation frame's. A chip's
  // minimum tap and a tap's effects then run on the frames' clock, so a
  // renderer driven at chosen times sees only those times.
  _eventTime() { return this._lastLogic; }

  // A key's chip rises from `time` (default: now on the frames' clock). One
  // struck and not held fades once it has been up for the minimum tap
  // (`tapUntil`, on the frames' clock).
  spawnKeyChip(code, label, stillHeld, time) {
    void stillHeld;
    if (this.config.privacyMode || this.config.showKeyChips === false) return;
    const k = this._getKeyObj(code);
    if (!k) return;
    const at = Number.isFinite(time) ? time : this._eventTime();
    const held = this._codeHeld(code);
    for (const c of this.chips) if (!c.gone && c.code === code) this._fadeChip(c, at);
    let n = 0;
    for (const c of this.chips) if (!c.gone && c.k === k) n++;
    const el = document.createElement('div');
    el.className = 'floating-key-chip';
    el.textContent = label == null || label === '' ? String(code) : String(label);
    el.style.opacity = '0';
    this.overlay.appendChild(el);
    const chip = { el, k, code, born: at, gone: 0, stackOffset: chipStackOffset(n), tapUntil: 0 };
    this.chips.push(chip);
    if (!held) chip.tapUntil = this._eventTime() + PAW_TIMING.CHIP_MIN_TAP_MS;
    return chip;
  }

  _releaseChips(code, at, now) {
    for (const c of this.chips) {
      if (c.gone || c.code !== code) continue;
      const act = chipReleaseAction(c, at, now);
      if (act.fadeAt !== undefined) this._fadeChip(c, act.fadeAt);
      else if (!c.tapUntil) c.tapUntil = now + act.delay;
    }
  }

  clearChipsOnly() {
    for (const c of this.chips) c.el.remove();
    this.chips.length = 0;
  }

  clearVisualKeysAndChips() {
    this.clearChipsOnly();
    if (!this.uniqueKeys) return;
    for (const k of this.uniqueKeys) {
      k.down = false; k.glow = 0; this.keyCaps.setY(k, KEY_UP_Y);
      this.keyCaps.setColor(k, k.base); k._shownGlow = 0;
    }
  }

  spawnParticle(kind) {
    const made = this._particleElement(kind);
    if (!made) return;
    made.el.style.opacity = '0';
    this.overlay.appendChild(made.el);
    this.particles.push({ el: made.el, kind, ox: made.ox, age: 0, life: made.life });
  }

  // The element of a particle of `kind` with its x offset (px) and life (s),
  // or null for a kind this pet does not show.
  _particleElement(kind) {
    let el; let ox; let life;
    if (kind === 'heart') {
      el = document.createElement('div');
      el.className = 'cat-heart-float';
      el.textContent = '♥';
      ox = -22 + 44 * Math.random();
      life = 1.05;
    } else if (kind === 'anger') {
      el = document.createElement('div');
      el.className = 'cat-anger-float';
      const NS = 'http://www.w3.org/2000/svg';
      const svg = document.createElementNS(NS, 'svg');
      svg.setAttribute('width', '22'); svg.setAttribute('height', '22'); svg.setAttribute('viewBox', '0 0 28 28');
      const d = 'M5 10.5 Q10.5 10.5 10.5 5 M23 10.5 Q17.5 10.5 17.5 5 M5 17.5 Q10.5 17.5 10.5 23 M23 17.5 Q17.5 17.5 17.5 23';
      for (const [col, wd] of [['#1e1d1b', '5.2'], ['#e85a4f', '2.7']]) {
        const p = document.createElementNS(NS, 'path');
        p.setAttribute('d', d); p.setAttribute('fill', 'none'); p.setAttribute('stroke', col);
        p.setAttribute('stroke-width', wd); p.setAttribute('stroke-linecap', 'round');
        svg.appendChild(p);
      }
      el.appendChild(svg);
      ox = -(28 + 10 * Math.random()) * this.DESK_DIR;
      life = 0.92;
    } else {
      return null;
    }
    return { el, ox, life };
  }

  // The point of a tap in stage px; where the event has no usable point,
  // x falls back to the middle and y to `yShare` of the stage (or `yDefault`).
  _stagePoint(clientX, clientY, yShare, yDefault) {
    const r = this.host.getBoundingClientRect();
    const px = (Number.isFinite(clientX) && r.width > 0) ? clientX - r.left : (this.host.clientWidth || 480 * 2) / 2;
    const py = (Number.isFinite(clientY) && r.height > 0) ? clientY - r.top
      : (this.host.clientHeight ? yShare * this.host.clientHeight : yDefault);
    return { px, py };
  }

  // Tap sparkles at (px, py): [char, dx, dy, delay ms, heart] each; the
  // style sheet animates each after its delay, and the frames remove it 760
  // ms after that (`_stepSparkles`).
  _spawnSparkles(px, py, items) {
    const now = this._eventTime();
    for (const [ch, dx, dy, delay, heart] of items) {
      const el = document.createElement('div');
      el.className = heart ? 'pet-sparkle-float is-heart' : 'pet-sparkle-float';
      el.textContent = ch;
      el.style.left = `${(px + dx).toFixed(1)}px`;
      el.style.top = `${(py + dy).toFixed(1)}px`;
      el.style.animationDelay = `${delay}ms`;
      this.overlay.appendChild(el);
      this._sparkles.push({ el, until: now + 760 + delay });
    }
  }

  _stepSparkles(now) {
    const list = this._sparkles;
    for (let i = list.length - 1; i >= 0; i--) {
      if (now < list[i].until) continue;
      list[i].el.remove();
      list.splice(i, 1);
    }
  }

  setDragState(active) {
    const next = !!active;
    if (this.isDragging && !next) {
      this.dragBounceVel = this.constructor.DRAG_LAND_KICK;
      this.dragVx = 0; this.dragVy = 0; this.dragOffsetX = 0; this.dragOffsetY = 0;
      this.canvas.style.cursor = 'default';
    } else if (!this.isDragging && next) {
      const kick = this.constructor.DRAG_SWING_KICK;
      this.dragSwingVel += -kick + 2 * kick * Math.random();
      this.canvas.style.cursor = 'grabbing';
    }
    this.isDragging = next;
  }

  updateDragMotion(vx = 0, vy = 0, offsetX = 0, offsetY = 0) {
    const num = (v) => { const n = Number(v); return Number.isFinite(n) ? n : 0; };
    this.dragVx = clamp(num(vx), -8, 8); this.dragVy = clamp(num(vy), -8, 8);
    this.dragOffsetX = clamp(num(offsetX), -1, 1); this.dragOffsetY = clamp(num(offsetY), -1, 1);
  }

  // ---- hit tests ----------------------------------------------------------

  _setRayFromClient(clientX, clientY) {
    const r = this._stageBox();
    if (!r.width || !r.height || !Number.isFinite(clientX) || !Number.isFinite(clientY)) return false;
    this._ndc.set((clientX - r.left) / r.width * 2 - 1, -((clientY - r.top) / r.height * 2 - 1));
    this.raycaster.setFromCamera(this._ndc, this.camera);
    return true;
  }

  _hits(objs, recursive = true) {
    return this.raycaster.intersectObjects(objs, recursive);
  }

  hitTestKey(clientX, clientY) {
    if (!this.board.visible || this._deskHitBlocked()) return null;
    if (!this._setRayFromClient(clientX, clientY)) return null;
    const k = this.keyCaps.hit(this.raycaster);
    return k ? { code: k.code, label: k.label } : null;
  }

  // The petting side of a point: -1 right of the projected head centre, else +1.
  _pettingSide(clientX) {
    const hp = this._headWorld(this._v1).project(this.camera);
    const r = this._stageBox();
    return clientX > r.left + (hp.x + 1) / 2 * r.width ? -1 : 1;
  }

  hitTestHead(clientX, clientY) {
    const mode = this.sm && this.sm.mode;
    if (mode === 'sleepy' || mode === 'break_reminder') return 0;
    if (!this._setRayFromClient(clientX, clientY)) return 0;
    if (this._hits(this._petHitObjects().head).length === 0) return 0;
    return this._pettingSide(clientX);
  }

  hitTestSleepBody(clientX, clientY) {
    if (!this.sm || this.sm.mode !== 'sleepy') return false;
    if (!this._setRayFromClient(clientX, clientY)) return false;
    this._refreshBounds();
    return this._hits(this._petHitObjects().body).length > 0;
  }

  hitTestMouse(clientX, clientY) {
    if (this._deskHitBlocked()) return false;
    if (!this._setRayFromClient(clientX, clientY)) return false;
    return this._hits([this.mouseGroup]).length > 0;
  }

  hitTestAnySolid(clientX, clientY) {
    if (!this._setRayFromClient(clientX, clientY)) return false;
    this._refreshBounds();
    const pet = this._petHitObjects();
    const objs = [...pet.body, this.config.showNumpad ? this.boardBase98 : this.boardBase, this.mouseGroup];
    if (this._hits(objs).length > 0) return true;
    if (this.keyCaps.hit(this.raycaster)) return true;
    if (pet.toys.length > 0 && this._hits(pet.toys).length > 0) return true;
    return false;
  }

  // Hit rectangles: the pet's boxes, the active base, the mouse, the shown
  // toys, then the LED clock while it is shown.
  getNormalizedHitRects() {
    const out = [];
    const pet = this._petHitObjects();
    const objs = [...pet.rects, this.config.showNumpad ? this.boardBase98 : this.boardBase, this.mouseGroup, ...pet.toys];
    this.scene.updateMatrixWorld(true);
    this.camera.updateMatrixWorld();
    const corners = this._corners || (this._corners = Array.from({ length: 8 }, () => new THREE.Vector3()));
    for (const o of objs) {
      const box = this._box.makeEmpty();
      box.expandByObject(o);
      if (box.isEmpty()) continue;
      let i = 0;
      for (const x of [box.min.x, box.max.x]) for (const y of [box.min.y, box.max.y]) for (const z of [box.min.z, box.max.z]) {
        corners[i++].set(x, y, z).project(this.camera);
      }
      const r = hitRectFromNdc(corners);
      if (r) out.push(r);
    }
    if (this._clockShown) {
      const sr = this.host.getBoundingClientRect();
      const cr = this.clockEl.getBoundingClientRect();
      const r = clockHitRect(cr, sr, this.constructor.CLOCK_RECT_PAD);
      if (r) out.push(r);
    }
    return out;
  }

  // Defaults of the optional contract methods (the tests and pokes of one
  // species' own parts answer false through `PART_OPERATIONS`, below).
  triggerPetImpact(clientX, clientY, side = -1) { void clientX; void clientY; void side; }
  hitTestToy() { return false; }
  pokeToy() { return false; }

  // ---- pointer ------------------------------------------------------------

  _bindPointer() {
    const c = this.canvas;
    this._makeKeyPointerHandlers();
    this._onCanvasMove = (e) => this._canvasPointerMove(e);
    this._onCanvasLeave = () => { if (!(this.sm && this.sm.pet)) c.style.cursor = 'default'; };
    this._onWindowUp = (e) => {
      this._onCanvasUp(e);
      if (c.style.cursor === 'grabbing') c.style.cursor = this.hitTestHead(e.clientX, e.clientY) !== 0 ? 'grab' : 'default';
    };
    c.addEventListener('pointerdown', this._onCanvasDown);
    c.addEventListener('pointermove', this._onCanvasMove);
    c.addEventListener('pointerleave', this._onCanvasLeave);
    window.addEventListener('pointerup', this._onWindowUp);
    window.addEventListener('pointercancel', this._onWindowUp);
  }

  // A primary press on a drawn key strikes it (through the page's handlers
  // when it has them, else the machine) until that pointer is released.
  _makeKeyPointerHandlers() {
    this._onCanvasDown = (e) => {
      if (this.handlers.externalKeyPointer || e.button !== 0) return;
      const k = this.hitTestKey(e.clientX, e.clientY);
      if (!k) return;
      e.preventDefault(); e.stopPropagation();
      this._canvasKeys.set(e.pointerId, k.code);
      if (typeof this.handlers.onSvgKeyDown === 'function') this.handlers.onSvgKeyDown(k.code, k.label);
      else if (this.sm && this.sm.keyDown) this.sm.keyDown(k.code, k.label);
    };
    this._onCanvasUp = (e) => {
      if (!this._canvasKeys.has(e.pointerId)) return;
      const code = this._canvasKeys.get(e.pointerId);
      this._canvasKeys.delete(e.pointerId);
      if (typeof this.handlers.onSvgKeyUp === 'function') this.handlers.onSvgKeyUp(code);
      else if (this.sm && this.sm.keyUp) this.sm.keyUp(code);
    };
  }

  // Cursor over the canvas; while petted the pointer also sets the petting
  // side and rubs.
  _canvasPointerMove(e) {
    const c = this.canvas; const sm = this.sm;
    if (this.isDragging || (sm && sm.pet)) {
      c.style.cursor = 'grabbing';
      if (sm && sm.pet) {
        sm.petSide = this._pettingSide(e.clientX);
        const len = Math.hypot(e.movementX || 0, e.movementY || 0);
        if (len > 0.5) this.petRubImpulse = clamp(this.petRubImpulse + Math.min(0.35, 0.018 * len), 0, 1);
      }
      return;
    }
    if ((sm && sm.mode === 'break_reminder' && this.hitTestToy(e.clientX, e.clientY)) || this.hitTestBelly(e.clientX, e.clientY)) {
      c.style.cursor = 'pointer';
    } else if (this.hitTestAnySolid(e.clientX, e.clientY)) c.style.cursor = 'grab';
    else c.style.cursor = 'default';
  }

  releaseAllSvgKeys() {
    const codes = [...new Set(this._canvasKeys.values())];
    this._canvasKeys.clear();
    return codes;
  }

  // ---- lifecycle ----------------------------------------------------------

  dispose() {
    if (this.disposed) return;
    this.disposed = true;
    if (this._raf) cancelAnimationFrame(this._raf);
    this._raf = 0;
    window.removeEventListener('pointerup', this._onWindowUp);
    window.removeEventListener('pointercancel', this._onWindowUp);
    this.clearVisualKeysAndChips();
    for (const p of this.particles) p.el.remove();
    this.particles.length = 0;
    for (const s of this._sparkles) s.el.remove();
    this._sparkles.length = 0;
    this._disposePet();
    disposeObjectTree(this.scene);
    this._pending = null;
    if (this._halo) this._halo.dispose();
    this.renderer.dispose();
    // Give the context back now: switching species many times must never
    // exhaust the browser's WebGL contexts.
    if (typeof this.renderer.forceContextLoss === 'function') this.renderer.forceContextLoss();
  }
}

DeskPetRenderer.CLOCK_HEIGHTS = Object.freeze([0.92, 1.24]);
// Where a heart starts above the head's centre, in world units.
DeskPetRenderer.HEART_HEAD_Y = 0.85;
// The part of the stage the canvas covers, [left, top, right, bottom] in
// fractions of the stage: everything the species draws in any state.
DeskPetRenderer.CANVAS_BOX = Object.freeze([0, 0, 1, 1]);
// False for a species that never has a halo: no off-screen pass (its scene
// goes straight onto a multisampled canvas, which costs less than the pass).
DeskPetRenderer.HALO_PASS = true;
DeskPetRenderer.CLOCK_MAX_PY_RATIO = 0.34;
DeskPetRenderer.CLOCK_RECT_PAD = 0;
DeskPetRenderer.ZZZ_OFFSET = Object.freeze([0.55, 0.5, 0]);
DeskPetRenderer.ZZZ_FONT = 0.055;
// Whether the frame loop moves the Zzz's float when the host asks for it
// (the cat and the capybara, drawn on every second display frame asleep). A
// species drawn on every display frame while asleep (the frog, the spider)
// leaves it to the style sheet's animation, which the browser composites
// without repainting: moved from script it would be repainted 60 times a
// second.
DeskPetRenderer.ZZZ_FRAME_DRIVEN = true;
// setDragState: the bounce kick on landing and the spread of the swing kick on lifting.
DeskPetRenderer.DRAG_LAND_KICK = -5.0;
DeskPetRenderer.DRAG_SWING_KICK = 0.55;
// The longest step a drawn frame advances the animation by, in seconds.
DeskPetRenderer.FRAME_DT_MAX = 0.08;
// Whether the machine's queues are drained on every animation frame, before
// the half-rate gate (true), or on drawn frames only (false).
DeskPetRenderer.DRAIN_BEFORE_GATE = false;

// The optional operations of the species contract that test or poke one
// species' own part or toy. A species with that part defines the method;
// every other species answers false, as the facade does for a species that
// lacks one.
const PART_OPERATIONS = Object.freeze([
  'hitTestBelly', 'hitTestTail', 'hitTestYarnBall', 'pokeYarnBall', 'hitTestCornerWeb', 'pokeCornerWeb',
  'hitTestKeyboard', 'hitTestFirefly', 'hitTestRubberDuck', 'pokeRubberDuck',
]);
for (const name of PART_OPERATIONS) {
  Object.defineProperty(DeskPetRenderer.prototype, name, {
    value: function answersFalse() { return false; }, writable: true, configurable: true,
  });
}

export { DeskPetRenderer, PART_OPERATIONS };
