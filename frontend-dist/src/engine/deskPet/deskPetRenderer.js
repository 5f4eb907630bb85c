// The desk-pet base class every species renderer extends.

import { computeElectronicClockLayout, renderElectronicClockSVG } from '../electronicClock.js';
import { PAW_TIMING, CAT_SKINS, DEFAULT_CONFIG, resolveDeskTheme } from '../liquidCatConfig.js';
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
import {
  clamp, ease, approach, logicStep, renderStep, keyboardJolt, stepDragSpring, stepPetSpringWith, strikePosition,
} from './maths.js';
import {
  chipStackOffset, chipWatchdogFades, chipVisual, chipReleaseAction, ledClockText, ledClockMode, ledColonOn, zzzFloat,
} from './overlays.js';

// The paw record of a machine without paws: at rest, never struck.
const PAW_AT_REST = Object.freeze({ tapAt: -1e9, strikeSeq: 0, held: 0, target: null });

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
 * `_initPet()`; the desk gear; `_buildPet()`; the skin and headwear (with
 * `SKINS`); pointer handlers; `applyConfig`
 * with the whole configuration; the viewport; frame 0 drawn synchronously;
 * then the `requestAnimationFrame` loop. The hooks run inside this
 * constructor, so a species sets its state up in `_initPet()`, never after
 * `super()` (nor in class fields).
 *
 * The frame order, owned here. Every animation frame: the machine's tick
 * (`_logicStep`, then `_followMachine`; with `static DRAIN_BEFORE_GATE`
 * also `_drainQueues`), then the half-rate gate, which skips every second
 * frame while `_isCalm`. A drawn frame (`_drawFrame`): the viewport
 * (`_stageSize`, the step capped at `static FRAME_DT_MAX`,
 * `_syncViewportSize`), the springs (`_stepSprings`), `_stepPetBlends`, the queues
 * (`_drainQueues`, unless drained before the gate), the desk (`_stepDesk`),
 * `_stepPet`, render, the overlays (clock, Zzz, particles, chips). With
 * the handler flag `deferPresent` the live loop shows a drawn frame's picture
 * and overlays on the next animation frame (see `_renderScene`).
 *
 * Hooks: a species overrides only these (`DESK_PET_HOOKS`); each has a
 * working default. Tuning tables (statics) are listed after the class.
 * - Build: `_initPet()` (state, materials), `_buildPet()` (meshes, after
 *   the desk gear); `_buildDeskGear()` (keyboard, numeric block, mouse or
 *   `mouseGroup` null), `_deskLayout(numpad, leftHanded)` ->
 *   {kbX, base98X, mouseX}, `_keyRows()`.
 * - Skin and config: `static SKINS`, `SKIN_MATERIALS` (the skin step:
 *   `setSkin`, then `_skinPet(skin)` for textures and shapes, the material
 *   table, hit colour, desk theme, halo); `_headwearColours(colour)` ->
 *   {main, accent, cushion, rim?, hex?} or null; `_applyPetConfig(patch,
 *   prev)` after theme, layout, skin and headwear (`prev`: the previous
 *   `privacyMode`, `showKeyChips`, `leftHandedMouse`, `showNumpad`).
 * - Frame: `_stageSize(syncInit)` ([w, h] or null: draw nothing);
 *   `_followMachine(now)` (every animation frame, drawn or not);
 *   `_stepPetBlends(now, dt, flags)` (after the springs; sets what the desk
 *   follows: `deskHideFactor`, `deskScale`); `_deskJolt(now, flags,
 *   restEase)` -> {y, z, rotX, rotZ}; `_stepDeskProps`; `_stepKey(k,
 *   pressed, dt, now)` (one key; show its glow with `_showGlow(k)`);
 *   `_stepPet(now, dt, flags)`; `_isCalm(now, flags)` (half rate);
 *   `_canvasBox()` (the canvas's part of the stage for this frame).
 * - Where things are: `_headWorld(out)`, `_clockAnchors()`,
 *   `_clockPoints(crown, anchor)`, `_resolveTarget3D(target, side)` (where
 *   a paw aims).
 * - Events and overlays: `_onLand(ev, now)`, `_onChipRelease(rel, now)`,
 *   `_particleElement(kind)`, `_placeParticle(p, headW, pt)`,
 *   `_chipStyle(chip, now)` -> {out, lift, opacity}, `_stepOwnOverlays(now,
 *   dt, pt)` and `_clearOwnOverlays()` (overlay elements of its own),
 *   `_resetKeys()`, `_onDragChange(lifted)` (a lift's kicks and cursor),
 *   `_onPat()` (what else a tap does).
 * - Hits and pointer: `_petHitObjects()` -> {head, body, rects, toys,
 *   mouse?, sleep?}, `_refreshBounds()`, `_deskHitBlocked()`, `_patSide(x,
 *   y)` (-1/+1 where a tap pats, 0 none), `_hitRects(out)`,
 *   `_pointerCursor(x, y, petting)`, `hitTestToy`/`pokeToy` (a rest's toy).
 * - Life: `_mouseStill(flags)`, `_onDeskLayoutChange()`, `_disposePet()`.
 * One public method beyond the contract: `setSkin(id)`, the skin step by
 * id (what `applyConfig` runs for a `skin` key; a species overriding it
 * chooses among its skins otherwise).
 *
 * Helpers for species code: the paw record, `_pawRecord(side, vp, now)`
 * -> {pw, since, tgt} and `_movePaw(vp, case, rec, dt)` for the cases
 * 'strike', 'held', 'dwell' and 'mouse' (a limb `vp` is {pos, from,
 * lastStrikeSeq}; anchors REST/UP/SHOULDER from `PAW_ANCHORS`);
 * `_setRayFromClient` then `_hits`, `_headSideAt`, `_project`,
 * `_pettingSide`, `_stagePoint`, `_spawnSparkles`, `_newChip`, `_getKeyObj`,
 * `_isKeyObjHeld`, `_roundedSlab`, `_ball`, `_shapeSausage`, `_fillPatch`,
 * `_setHitColor`, `_setHalo`.
 *
 * The machine's records a species reads:
 * - `PetFlags` (`sm.tick` returns them; `flags` above): asleep, isBreak,
 *   isFocus, dragging, happy, bellyRub, typing, hover, looking, mouseOn,
 *   mousing, calm, demoMouseActive, follow, angry, anger (a number),
 *   mouseFocus, tailPoked, enterNod, postBurstSigh. `mouseOn` implies
 *   awake, not resting, not petted, not happy and not lifted.
 * - `PawState` (`sm.paws.L`, `sm.paws.R`): side, mode ('rest', 'key',
 *   'mouse', 'lick', 'up'), tapAt (the strike's time), strikeSeq (one more
 *   per strike), startedFromUp, landed, pending, target ({code,
 *   spaceOffsetDir, privX, privY} or null), held (0 or 1); `sm.petSide` is
 *   the side being petted (-1 or +1).
 *
 * Contract methods supplied here: `setReduceMotion`, `applyConfig`,
 * `setSkin`, `setHeadphoneConfig`, `releaseAllSvgKeys`, `hitTestHead`,
 * `hitTestMouse`, `hitTestSleepBody`, `hitTestKey`, `hitTestAnySolid`,
 * `getNormalizedHitRects`, `setDragState`, `updateDragMotion`,
 * `triggerPetImpact` (with `PAT`), `dispose`; `hitTestToy` and `pokeToy`
 * do nothing; the tests of one species' own parts (`PART_OPERATIONS`)
 * answer false unless the species has the part.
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
    this.hitColor = CAT_SKINS[0].hitColor;
    this.capColor = resolveDeskTheme(null, {}).mouseBody;
    this._hitColorObj = new THREE.Color(this.hitColor);
    this._capColorObj = new THREE.Color(this.capColor);
    Object.assign(this, {
      isDragging: false, dragVx: 0, dragVy: 0, dragOffsetX: 0, dragOffsetY: 0, dragSwingVel: 0, dragBounceVel: 0,
      dragBlend: 0, dragSwing: 0, dragStretch: 0, dragBounce: 0, dragShakeIntensity: 0, tailDragLag: 0, db: 0,
      petSpringPos: 0, petSpringVel: 0, petSideSmooth: 0, petRubImpulse: 0, _wasPetting: false,
      restBlend: 0, mouseLean: 0, deskHideFactor: 1, deskScale: 1,
    });
    // The paws' anchors (`PAW_ANCHORS`): REST, UP and SHOULDER, {L, R} each.
    for (const [name, pair] of Object.entries(this.constructor.PAW_ANCHORS || {})) {
      this[name] = { L: new THREE.Vector3(...pair.L), R: new THREE.Vector3(...pair.R) };
    }
    this._tubeTmp = { P: new THREE.Vector3(), T: new THREE.Vector3(), N: new THREE.Vector3(), B: new THREE.Vector3(), E: new THREE.Vector3() };
    this._pawRecs = { L: { pw: null, since: 0, tgt: null }, R: { pw: null, since: 0, tgt: null } };
    this._pawGoal = new THREE.Vector3();
    this._pawStrike = { x: 0, y: 0, z: 0 };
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
    if (this.constructor.SKINS) {
      this.setSkin(this.config.skin);
      this._applyHeadwear();
    }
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
  _keyRows() { return ROWS_3D; }
  _deskLayout(numpad, leftHanded) { return deskLayoutFor(numpad, leftHanded); }
  _skinPet(skin) { void skin; }
  _headwearColours(colour) { return accessoryColors(colour); }
  _followMachine(now) { void now; }
  _stageSize(syncInit) {
    const w = this.host.clientWidth; const h = this.host.clientHeight;
    if (w && h) return [w, h];
    return syncInit ? [this._vpW || 480, this._vpH || 346] : null;
  }
  _stepPetBlends(now, dt, flags) { void now; void dt; void flags; }
  _deskJolt(now, flags, restEase) {
    const sm = this.sm;
    const shock = this.reduceMotion ? 0 : (sm.keyboardShock || 0);
    return keyboardJolt(now, sm.joltAt ?? -1e9, shock, restEase);
  }
  _stepDeskProps(now, dt, flags) { void now; void dt; void flags; }
  // One key's travel and glow: down while pressed; the glow fades at 5/s
  // once it is up.
  _stepKey(k, pressed, dt, now) {
    void now;
    k.down = pressed;
    if (!pressed) k.glow = Math.max(0, k.glow - 5 * dt);
    this.keyCaps.setY(k, pressed ? KEY_DOWN_Y : KEY_UP_Y);
    this._showGlow(k);
  }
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
  _chipStyle(chip, now) { return chipVisual(chip, now); }
  _stepOwnOverlays(now, dt, pt) { void now; void dt; void pt; }
  _clearOwnOverlays() {}
  _onDragChange(lifted) {
    if (!lifted) {
      this.dragBounceVel = this.constructor.DRAG_LAND_KICK;
      this.canvas.style.cursor = 'default';
    } else {
      const kick = this.constructor.DRAG_SWING_KICK;
      this.dragSwingVel += -kick + 2 * kick * Math.random();
      this.canvas.style.cursor = 'grabbing';
    }
  }
  _onPat() {}
  // Where a tap pats the pet: -1 or +1 for the side, 0 for no pat.
  _patSide(clientX, clientY) {
    const mode = this.sm && this.sm.mode;
    if (mode === 'sleepy' || mode === 'break_reminder') return 0;
    return this._headSideAt(clientX, clientY);
  }
  _hitRects(out) {
    const pet = this._petHitObjects();
    this._boxRects(out, pet.rects);
    const desk = this._deskRectObjects || (this._deskRectObjects = [null, null]);
    desk[0] = this.config.showNumpad ? this.boardBase98 : this.boardBase;
    desk[1] = this.mouseGroup;
    this._boxRects(out, desk);
    this._boxRects(out, pet.toys);
    return out;
  }
  _pointerCursor(clientX, clientY, petting) {
    if (this.isDragging || petting) return 'grabbing';
    const sm = this.sm;
    if ((sm && sm.mode === 'break_reminder' && this.hitTestToy(clientX, clientY)) || this.hitTestBelly(clientX, clientY)) {
      return 'pointer';
    }
    return this.hitTestAnySolid(clientX, clientY) ? 'grab' : 'default';
  }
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
    const th = resolveDeskTheme(null, {});
    this.baseMat = flatMat(th.base);
    this.boardBase = new THREE.Mesh(this._roundedSlab(15 * unit + 0.22, 5 * unit + 0.22, 0.12, 0.1), this.baseMat);
    this.boardBase.position.set(0, 0, KB.z0 + 2.5 * unit);
    this.board.add(this.boardBase);
    this.boardBase98 = new THREE.Mesh(this._roundedSlab(19.30 * unit + 0.22, 5 * unit + 0.22, 0.12, 0.1), this.baseMat);
    this.boardBase98.position.set(0, 0, KB.z0 + 2.5 * unit);
    this.boardBase98.visible = false;
    this.board.add(this.boardBase98);
    this.keyCapColors = { plain: new THREE.Color(th.keyPlain), mod: new THREE.Color(th.keyMod), accent: new THREE.Color(th.keyAccent) };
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
    this.mouseBodyMat = flatMat(th.mouseBody);
    this.mouseBody = new THREE.Mesh(sph, this.mouseBodyMat);
    this.mouseBody.scale.set(0.72, 0.42, 1.18); this.mouseBody.position.y = 0.1;
    this.mouseRimMat = backMat(th.mouseRim);
    this.mouseRim = new THREE.Mesh(sph, this.mouseRimMat);
    this.mouseRim.scale.set(0.79, 0.47, 1.25); this.mouseRim.position.y = 0.1;
    this.mouseBtnMat = flatMat(th.mouseLine);
    this.mouseBtn = new THREE.Mesh(new THREE.BoxGeometry(0.016, 0.02, 0.14), this.mouseBtnMat);
    this.mouseBtn.position.set(0, 0.215, 0.24);
    this.mouseWheelMat = flatMat(th.mouseWheel);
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
  _shapeSausage(mesh, path, radiusFn, ref, flatN = 1, upFallback = false) {
    const attr = mesh.geometry.attributes.position;
    shapeSausagePositions(attr.array, path, radiusFn, ref, this._tubeTmp, undefined, flatN, upFallback);
    uploadIfChanged(attr);
  }
  // A face patch on the head (`PATCH`: the head's radii, the limits of its
  // centre; with `eps`, inputs that all moved by less than it are skipped).
  _fillPatch(mesh, cx, cy, rx, ry, turn, lift) {
    const P = this.constructor.PATCH;
    if (P.eps > 0) {
      const k = mesh.userData.patchArgs || (mesh.userData.patchArgs = [NaN, 0, 0, 0, 0, 0]);
      const e = P.eps;
      if (Math.abs(k[0] - cx) < e && Math.abs(k[1] - cy) < e && Math.abs(k[2] - rx) < e && Math.abs(k[3] - ry) < e
        && Math.abs(k[4] - turn) < e && Math.abs(k[5] - lift) < e) return;
      k[0] = cx; k[1] = cy; k[2] = rx; k[3] = ry; k[4] = turn; k[5] = lift;
    }
    const attr = mesh.geometry.attributes.position;
    fillPatchPositions(attr.array, cx, cy, rx, ry, turn, lift, P.r || undefined, P.x, P.y, P.yMin);
    uploadIfChanged(attr);
  }

  // ---- configuration and desk theme ---------------------------------------

  setReduceMotion(value) { this.reduceMotion = !!value; }

  // The skin `id` of the class's `SKINS` (an unknown id: the first); nothing
  // without `SKINS`.
  setSkin(id) {
    const skins = this.constructor.SKINS;
    if (!skins) return;
    const sk = skins.find((s) => s.id === id) || skins[0];
    this.activeSkin = sk;
    this.config.skin = sk.id;
    this._applySkin(sk);
  }

  // A skin onto the pet: what the species paints (`_skinPet`), the
  // materials of `SKIN_MATERIALS` (material key: the skin's field, or a list
  // of fields of which the first set one counts; none set leaves it), the hit
  // colour, the desk theme and the halo.
  _applySkin(sk) {
    this._skinPet(sk);
    const table = this.constructor.SKIN_MATERIALS;
    if (table) {
      for (const mat of Object.keys(table)) {
        const fields = table[mat];
        const v = typeof fields === 'string' ? sk[fields] : sk[fields.find((f) => sk[f])];
        if (v) this.M[mat].color.set(v);
      }
    }
    this._setHitColor(sk.hitColor || CAT_SKINS[0].hitColor);
    this._applyDeskTheme();
    this._setHalo(sk.halo || CAT_SKINS[0].halo);
  }

  // The colour a struck key, a pressed mouse and a pat light up in.
  _setHitColor(hex) {
    this.hitColor = hex;
    this._hitColorObj.set(hex);
  }

  // The configured head accessory (missing fields: the defaults').
  _applyHeadwear() {
    const c = this.config; const D = DEFAULT_CONFIG;
    this.setHeadphoneConfig(c.headphoneStyle || D.headphoneStyle, c.headphoneColor || D.headphoneColor,
      c.headphoneMode || D.headphoneMode);
  }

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
    const lay = this._deskLayout(numpad, left);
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
      if (this.mouseGroup) {
        this.mouseGroup.position.x = lay.mouseX;
        this.mouseGroup.position.z = this._mouseHome.z;
      }
      if (this.mousePos) { this.mousePos.x = this._mouseHome.x; this.mousePos.z = this._mouseHome.z; }
      this._onDeskLayoutChange();
    }
    if (this.constructor.SKINS) {
      if (typeof patch.skin === 'string' && patch.skin) this.setSkin(patch.skin);
      if (['headphoneStyle', 'headphoneColor', 'headphoneMode'].some((k) => k in patch)) this._applyHeadwear();
    }
    this._applyPetConfig(patch, prev);
  }

  // The head accessory: the style shown (one of `headphoneModels`, else the
  // default's), its colour on hpMain, hpAccent, hpCushion (and hpRim when
  // `_headwearColours` gives one), and when it is worn ("focus", "always" or
  // "off"; the head decides per frame, `headwearWorn`).
  setHeadphoneConfig(style, color, mode) {
    const st = (this.headphoneModels && Object.prototype.hasOwnProperty.call(this.headphoneModels, style))
      ? style : DEFAULT_CONFIG.headphoneStyle;
    this.config.headphoneStyle = st;
    for (const [id, m] of Object.entries(this.headphoneModels || {})) m.visible = id === st;
    if (color) {
      const c = this._headwearColours(color);
      if (c) {
        this.config.headphoneColor = c.hex || String(color).trim();
        this.M.hpMain.color.set(c.main);
        this.M.hpAccent.color.set(c.accent);
        this.M.hpCushion.color.set(c.cushion);
        if (c.rim && this.M.hpRim) this.M.hpRim.color.set(c.rim);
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
    this._mouseLit = false;
    if (!this.mouseGroup) return;
    this.mouseBodyMat.color.set(th.mouseBody);
    this.mouseRimMat.color.set(th.mouseRim);
    this.mouseBtnMat.color.set(th.mouseLine);
    this.mouseWheelMat.color.set(th.mouseWheel);
  }

  // The stage's size (at least `VIEW.min`); a portrait stage gets the wider
  // field of view `VIEW.portraitFov` (null: never). The canvas's own size is
  // checked as three.js writes it (floored device pixels).
  _syncViewportSize(w, h) {
    const V = this.constructor.VIEW;
    const sw = Math.max(V.min[0], Math.round(w)); const sh = Math.max(V.min[1], Math.round(h));
    const c = this.canvas;
    const box = this._crop;
    if (sw === this._vpW && sh === this._vpH && this.renderer.getPixelRatio() === this.pixelRatio && box
      && c.width === Math.floor(box.w * this.pixelRatio) && c.height === Math.floor(box.h * this.pixelRatio)) return;
    this._vpW = sw; this._vpH = sh;
    this.renderer.setPixelRatio(this.pixelRatio);
    this._setDrawSize(sw, sh);
    this.camera.aspect = sw / sh;
    this.camera.fov = (V.portraitFov && this.camera.aspect < 1) ? V.portraitFov : 29;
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

  // Where a paw aims for the machine's `target` ({x, z}; default: the key,
  // its private stand-in or the paw's REST).
  _resolveTarget3D(target, side) {
    const key = target && target.code ? this._getKeyObj(target.code) : null;
    return resolvePawTarget(target, side, key, this.REST[side], KB.z0);
  }

  // The paw record of `side` for this frame (one record per side, reused):
  // `pw` the machine's `PawState` (or a paw at rest), `since` ms since its
  // strike, `tgt` where it aims (`_resolveTarget3D`, asked exactly once).
  // On a new strike the limb `vp` ({pos, from, lastStrikeSeq}) starts from
  // where it is, or from UP when the machine says it came from there and
  // it is near (with `PAW.fromUp`).
  _pawRecord(side, vp, now) {
    const rec = this._pawRecs[side];
    const sm = this.sm;
    const pw = (sm.paws && sm.paws[side]) || PAW_AT_REST;
    rec.pw = pw;
    rec.since = now - (pw.tapAt ?? -1e9);
    if (pw.strikeSeq !== vp.lastStrikeSeq) {
      const up = this.UP && this.UP[side];
      if (this.constructor.PAW.fromUp && pw.startedFromUp && up && vp.pos.distanceTo(up) <= 0.65) vp.from.copy(up);
      else vp.from.copy(vp.pos);
      vp.lastStrikeSeq = pw.strikeSeq;
    }
    rec.tgt = this._resolveTarget3D(pw.target, side);
    return rec;
  }

  // Moves limb `vp` for one of the shared cases of the paw record `rec`:
  // 'strike' (the arc onto the key), 'held' and 'dwell' (on the key),
  // 'mouse' (on the mouse). False for any other case (the species' own).
  _movePaw(vp, kase, rec, dt) {
    const P = this.constructor.PAW;
    const tgt = rec.tgt; const ty = KEY_TOP + P.keyLift;
    const G = this._pawGoal;
    let k;
    switch (kase) {
      case 'strike': {
        const o = strikePosition(vp.from, tgt.x, ty, tgt.z, rec.since, this._pawStrike, P.timing || PAW_TIMING, P.apex, P.sink);
        vp.pos.set(o.x, o.y, o.z);
        return true;
      }
      case 'held': G.set(tgt.x, ty - P.held, tgt.z); k = 30; break;
      case 'dwell': G.set(tgt.x, ty - P.dwell, tgt.z); k = 26; break;
      case 'mouse': {
        const mg = this.mouseGroup.position;
        G.set(mg.x, this.sm.mouseDown ? P.mouse[1] : P.mouse[0], mg.z + 0.02); k = 16; break;
      }
      default: return false;
    }
    const pos = vp.pos; const e = ease(dt, k);
    pos.x += (G.x - pos.x) * e; pos.y += (G.y - pos.y) * e; pos.z += (G.z - pos.z) * e;
    return true;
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
    this._followMachine(now);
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

    this._stepSprings(dt, flags);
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

  // The petting spring, then the drag spring, with the class's tables
  // (`PET_SPRING`, `DRAG_SPRING`; null: the species has none).
  _stepSprings(dt, flags) {
    const C = this.constructor;
    if (C.PET_SPRING) stepPetSpringWith(this, dt, !!this.sm.pet, !!flags.happy, this.sm.petSide, C.PET_SPRING);
    if (C.DRAG_SPRING) stepDragSpring(this, dt, C.DRAG_SPRING);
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
    this._stepKeys(dt, now);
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


  // The mouse: at home plus the machine's wiggle (eased toward it with
  // `DESK.mouseFollow`), sunk and shrunk with the desk; lit while pressed
  // (with `DESK.mousePress`: squashed and tinted toward the hit colour).
  _stepMouse(now, dt, flags) {
    const sm = this.sm;
    this.mouseLean = approach(this.mouseLean, flags.mousing ? 1 : 0, dt, 6);
    const g = this.mouseGroup;
    if (!g) return;
    const D = this.constructor.DESK;
    let ox = Number(sm.wigX) || 0; let oz = Number(sm.wigY) || 0;
    ox = this.DESK_DIR > 0 ? Math.min(ox, 0.05) : Math.max(ox, -0.05);
    if (this._mouseStill(flags)) { ox = 0; oz = 0; }
    let x = this._mouseHome.x + ox; let z = this._mouseHome.z + oz;
    if (D.mouseFollow > 0) {
      const mp = this.mousePos || (this.mousePos = { x: this._mouseHome.x, z: this._mouseHome.z });
      mp.x = approach(mp.x, x, dt, D.mouseFollow); mp.z = approach(mp.z, z, dt, D.mouseFollow);
      x = mp.x; z = mp.z;
    }
    g.visible = this.deskHideFactor > 0.02;
    g.position.set(x, -0.24 * (1 - this.deskHideFactor), z);
    const lit = !!(sm.mouseDown && flags.mouseOn);
    const press = D.mousePress;
    g.scale.setScalar(this.deskScale);
    if (lit === this._mouseLit) return;
    this._mouseLit = lit;
    if (!press) {
      this.mouseBodyMat.color.copy(lit ? this._hitColorObj : this._capColorObj);
      return;
    }
    // Pressed: the body squashes (its scale.y from the build, 0.42) and
    // takes `tint` of the hit colour.
    this.mouseBody.scale.y = lit ? 0.42 * press.squash : 0.42;
    if (lit) this.mouseBodyMat.color.copy(this._capColorObj).lerp(this._hitColorObj, press.tint);
    else this.mouseBodyMat.color.copy(this._capColorObj);
  }

  _stepKeyboard(now, dt, flags) {
    this.restBlend = approach(this.restBlend, flags.isBreak ? 1 : 0, dt, 7.5);
    const b = this.restBlend; const eb = b * b * (3 - 2 * b);
    this._stepDeskProps(now, dt, flags);
    const j = this._deskJolt(now, flags, eb);
    const bd = this.board;
    bd.visible = this.deskHideFactor > 0.02;
    bd.scale.setScalar(this.deskScale);
    bd.position.set(0, j.y - this.constructor.DESK.sink * (1 - this.deskHideFactor), j.z);
    bd.rotation.set(j.rotX, 0, j.rotZ);
  }

  _stepKeys(dt, now) {
    const sm = this.sm;
    const active = this._activeKeys || (this._activeKeys = new Set());
    active.clear();
    if (!this.config.privacyMode && sm.down) {
      for (const code of sm.down.keys()) { const k = this._getKeyObj(code); if (k) active.add(k); }
    }
    for (const k of this.uniqueKeys) this._stepKey(k, active.has(k), dt, now);
  }

  // A key's glow onto its cap when it moved by more than `DESK.glowStep`
  // from what is shown (0: any change).
  _showGlow(k) {
    const step = this.constructor.DESK.glowStep;
    if (step > 0 ? Math.abs(k.glow - k._shownGlow) > step : k.glow !== k._shownGlow) {
      this.keyCaps.setGlow(k, k.glow, this._hitColorObj);
      k._shownGlow = k.glow;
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
    this._stepOwnOverlays(now, dt, pt);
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

  // Chips, newest first: the end of a minimum tap, the watchdog (with
  // `DESK.chipWatchdog`), fade, placement over their keys (`_chipStyle`).
  _stepChips(now, pt) {
    const watchdog = this.constructor.DESK.chipWatchdog;
    for (let i = this.chips.length - 1; i >= 0; i--) {
      const c = this.chips[i];
      if (!c.gone && c.tapUntil && now >= c.tapUntil) this._fadeChip(c, c.tapUntil);
      if (watchdog && !c.gone && chipWatchdogFades(c, now, this._codeHeld(c.code))) this._fadeChip(c, now);
      const vis = this._chipStyle(c, now);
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
    const chip = this._newChip(k, code, label);
    chip.born = at;
    chip.stackOffset = chipStackOffset(n);
    if (!held) chip.tapUntil = this._eventTime() + PAW_TIMING.CHIP_MIN_TAP_MS;
    return chip;
  }

  // A new chip over key `k` showing `label` (none: the code), added to the
  // overlay and to `chips`, with `fields` of the species' own.
  _newChip(k, code, label, fields) {
    const el = document.createElement('div');
    el.className = 'floating-key-chip';
    el.textContent = label == null || label === '' ? String(code) : String(label);
    el.style.opacity = '0';
    this.overlay.appendChild(el);
    const chip = { el, k, code, born: 0, gone: 0, stackOffset: 0, tapUntil: 0 };
    if (fields) Object.assign(chip, fields);
    this.chips.push(chip);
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
    this._resetKeys();
    this._clearOwnOverlays();
  }

  // Every key back at rest: up, unlit, full height, its base colour.
  _resetKeys() {
    if (!this.uniqueKeys) return;
    for (const k of this.uniqueKeys) {
      k.down = false; k.glow = 0; this.keyCaps.setY(k, KEY_UP_Y); this.keyCaps.setScaleY(k, 1);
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

  // A lift starts or ends: a landing stops the drag's motion; the kicks
  // are the species' (`_onDragChange`).
  setDragState(active) {
    const next = !!active;
    if (next !== this.isDragging) {
      if (!next) { this.dragVx = 0; this.dragVy = 0; this.dragOffsetX = 0; this.dragOffsetY = 0; }
      this._onDragChange(next);
    }
    this.isDragging = next;
  }

  // The window's motion while lifted, clamped to `DRAG_LIMITS` (with
  // `numbersOnly`, anything but a finite number counts as 0).
  updateDragMotion(vx = 0, vy = 0, offsetX = 0, offsetY = 0) {
    const L = this.constructor.DRAG_LIMITS;
    const num = L.numbersOnly
      ? (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)
      : (v) => { const n = Number(v); return Number.isFinite(n) ? n : 0; };
    this.dragVx = clamp(num(vx), -L.v, L.v); this.dragVy = clamp(num(vy), -L.v, L.v);
    this.dragOffsetX = clamp(num(offsetX), -L.offset, L.offset); this.dragOffsetY = clamp(num(offsetY), -L.offset, L.offset);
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

  // The drawn key under a point (not while the board is hidden, unless
  // `DESK.keysHitHidden`).
  hitTestKey(clientX, clientY) {
    if ((!this.board.visible && !this.constructor.DESK.keysHitHidden) || this._deskHitBlocked()) return null;
    if (!this._setRayFromClient(clientX, clientY)) return null;
    const k = this.keyCaps.hit(this.raycaster);
    return k ? { code: k.code, label: k.label } : null;
  }

  // The petting side of a point: -1 right of the projected head centre, else
  // +1 (with `DESK.patSideMirrored`: -1 left of it).
  _pettingSide(clientX) {
    const hp = this._headWorld(this._v1).project(this.camera);
    const r = this._stageBox();
    const c = r.left + (hp.x + 1) / 2 * r.width;
    if (this.constructor.DESK.patSideMirrored) return clientX < c ? -1 : 1;
    return clientX > c ? -1 : 1;
  }

  hitTestHead(clientX, clientY) { return this._patSide(clientX, clientY); }

  // The petting side of a point on the head (`_petHitObjects().head`), 0 off it.
  _headSideAt(clientX, clientY) {
    if (!this._setRayFromClient(clientX, clientY)) return 0;
    if (this._hits(this._petHitObjects().head).length === 0) return 0;
    return this._pettingSide(clientX);
  }

  hitTestSleepBody(clientX, clientY) {
    if (!this.sm || this.sm.mode !== 'sleepy') return false;
    if (!this._setRayFromClient(clientX, clientY)) return false;
    this._refreshBounds();
    const pet = this._petHitObjects();
    return this._hits(pet.sleep || pet.body).length > 0;
  }

  hitTestMouse(clientX, clientY) {
    if (this._deskHitBlocked()) return false;
    if (!this._setRayFromClient(clientX, clientY)) return false;
    const mouse = this._petHitObjects().mouse || (this.mouseGroup ? [this.mouseGroup] : null);
    return !!mouse && this._hits(mouse).length > 0;
  }

  hitTestAnySolid(clientX, clientY) {
    if (this.hitTestWaterBowl(clientX, clientY)) return true;
    if (!this._setRayFromClient(clientX, clientY)) return false;
    this._refreshBounds();
    const pet = this._petHitObjects();
    const objs = [...pet.body, this.config.showNumpad ? this.boardBase98 : this.boardBase];
    const mouse = pet.mouse || (this.mouseGroup ? [this.mouseGroup] : null);
    if (mouse) objs.push(...mouse);
    if (this._hits(objs).length > 0) return true;
    if (this.keyCaps.hit(this.raycaster)) return true;
    if (pet.toys.length > 0 && this._hits(pet.toys).length > 0) return true;
    return false;
  }

  // Hit rectangles: the pet's boxes, the active base, the mouse, the shown
  // toys, then the LED clock while it is shown.
  getNormalizedHitRects() {
    const out = [];
    this.scene.updateMatrixWorld(true);
    this.camera.updateMatrixWorld();
    this._hitRects(out);
    if (this._clockShown) {
      const sr = this.host.getBoundingClientRect();
      const cr = this.clockEl.getBoundingClientRect();
      const r = clockHitRect(cr, sr, this.constructor.CLOCK_RECT_PAD);
      if (r) out.push(r);
    }
    return out;
  }

  // The screen boxes of `objs` (skipping none and empty ones) into `out`.
  _boxRects(out, objs) {
    const corners = this._corners || (this._corners = Array.from({ length: 8 }, () => new THREE.Vector3()));
    for (const o of objs) {
      if (!o) continue;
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
    return out;
  }

  // A tap on the pet (`PAT`: how far it pushes the petting spring down, the
  // kick, the rub, the sparkles' place and jitter; null: nothing happens).
  triggerPetImpact(clientX, clientY, side = -1) {
    const P = this.constructor.PAT;
    if (!P) return;
    this.canvas.style.cursor = 'grabbing';
    this.petSpringPos = Math.min(this.petSpringPos, P.pos);
    this.petSpringVel -= P.vel;
    this._onPat();
    this.petRubImpulse = Math.max(this.petRubImpulse, P.rub);
    if (side !== 0 && Number.isFinite(side)) this.petSideSmooth += (side - this.petSideSmooth) * 0.45;
    const { px, py } = this._stagePoint(clientX, clientY, P.yShare, 340);
    const sp = P.sparkles;
    this._spawnSparkles(px, py, [
      [sp[0][0], sp[0][1], sp[0][2], sp[0][3], sp[0][4]],
      [sp[1][0], sp[1][1], sp[1][2], sp[1][3], sp[1][4]],
      [sp[2][0], sp[2][1] + sp[2][5] * Math.random(), sp[2][2], sp[2][3], sp[2][4]],
    ]);
  }

  // Defaults of the optional contract methods (the tests and pokes of one
  // species' own parts answer false through `PART_OPERATIONS`, below).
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

  // Cursor over the canvas (`_pointerCursor`); while petted the pointer also
  // sets the petting side and rubs (`DESK.patFollowsPointer`).
  _canvasPointerMove(e) {
    const sm = this.sm;
    const petting = !!(sm && sm.pet);
    if (petting && this.constructor.DESK.patFollowsPointer) {
      sm.petSide = this._pettingSide(e.clientX);
      const len = Math.hypot(e.movementX || 0, e.movementY || 0);
      if (len > 0.5) this.petRubImpulse = clamp(this.petRubImpulse + Math.min(0.35, 0.018 * len), 0, 1);
    }
    this.canvas.style.cursor = this._pointerCursor(e.clientX, e.clientY, petting);
  }

  // The drawn keys held by pointers, each once (without
  // `DESK.distinctPointerKeys`: one entry per pointer); they are let go.
  releaseAllSvgKeys() {
    const codes = this.constructor.DESK.distinctPointerKeys
      ? [...new Set(this._canvasKeys.values())] : [...this._canvasKeys.values()];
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
// The springs the base integrates each drawn frame (tables as deskPet/maths.js
// `CAT_DRAG_SPRING`, `CAT_PET_SPRING`; null: none).
DeskPetRenderer.DRAG_SPRING = null;
DeskPetRenderer.PET_SPRING = null;
// A tap on the pet (`triggerPetImpact`): the petting spring pushed to at
// most `pos` and kicked by `vel`, the rub raised to `rub`, the sparkles at
// `yShare` of the stage when the tap has no point: [char, dx, dy, delay ms,
// heart, dx jitter] each (the third's dx moves by jitter * a random draw).
// Null: a tap does nothing.
DeskPetRenderer.PAT = null;
// The skins the base applies (`setSkin`; null: no skin step) and the
// materials a skin colours: material key -> skin field or [fields] (the
// first set one counts).
DeskPetRenderer.SKINS = null;
DeskPetRenderer.SKIN_MATERIALS = null;
// The paws on the paw record (`_pawRecord`, `_movePaw`): how far above the
// key top a strike aims (keyLift), the arc's apex and sink, how far below
// the aim a held and a dwelling paw sit, the paw's height on the mouse
// [up, pressed], whether a strike may start from UP, the strike's timing.
DeskPetRenderer.PAW = Object.freeze({
  keyLift: 0.09, apex: 0.7, sink: 0.03, held: 0.04, dwell: 0.03, mouse: Object.freeze([0.30, 0.25]), fromUp: true,
  timing: PAW_TIMING,
});
// The limbs' anchors made into {L, R} vectors before `_initPet`: where a paw
// rests, where it is raised, where it hangs from.
DeskPetRenderer.PAW_ANCHORS = Object.freeze({
  REST: Object.freeze({ L: [-0.24, 0.11, 0.76], R: [0.24, 0.11, 0.76] }),
  UP: Object.freeze({ L: [-0.46, 1.08, 0.9], R: [0.46, 1.08, 0.9] }),
  SHOULDER: Object.freeze({ L: [-0.26, 1.5, 0.2], R: [0.26, 1.5, 0.2] }),
});
// Face patches (`_fillPatch`): the head's radii (null: the cat's), the
// limits of a patch's centre, the input change below which it is skipped.
DeskPetRenderer.PATCH = Object.freeze({ r: null, x: 0.78, y: 0.58, yMin: -0.58, eps: 0 });
// The viewport: the smallest stage [w, h] and the field of view of a
// portrait stage (null: the usual one).
DeskPetRenderer.VIEW = Object.freeze({ min: Object.freeze([120, 90]), portraitFov: 37 });
// The desk's ways: how far the hidden board sinks; whether keys answer hit
// tests while the board is hidden; the mouse's follow rate (0: at once) and
// press ({squash, tint} or null: lit in the hit colour); the glow change
// shown on a key cap (0: any); the chips' watchdog; whether
// `releaseAllSvgKeys` gives each code once; whether the pointer sets the
// petting side while petted; whether the petting side is mirrored.
DeskPetRenderer.DESK = Object.freeze({
  sink: 0.26, keysHitHidden: false, mouseFollow: 0, mousePress: null, glowStep: 0, chipWatchdog: true,
  distinctPointerKeys: true, patFollowsPointer: true, patSideMirrored: false,
});
// The drag's motion limits (`updateDragMotion`): velocity, offset, and
// whether only numbers count.
DeskPetRenderer.DRAG_LIMITS = Object.freeze({ v: 8, offset: 1, numbersOnly: false });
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
  'hitTestKeyboard', 'hitTestFirefly', 'hitTestRubberDuck', 'pokeRubberDuck', 'hitTestWaterBowl',
]);
for (const name of PART_OPERATIONS) {
  Object.defineProperty(DeskPetRenderer.prototype, name, {
    value: function answersFalse() { return false; }, writable: true, configurable: true,
  });
}

// The methods a species may override (the hooks documented above, and the
// public `setSkin`); anything else of the base is its own.
const DESK_PET_HOOKS = Object.freeze([
  '_initPet', '_buildPet', '_buildDeskGear', '_deskLayout', '_keyRows',
  '_skinPet', '_headwearColours', '_applyPetConfig', 'setSkin',
  '_stageSize', '_followMachine', '_stepPetBlends', '_deskJolt', '_stepDeskProps', '_stepKey', '_stepPet', '_isCalm',
  '_canvasBox',
  '_headWorld', '_clockAnchors', '_clockPoints', '_resolveTarget3D',
  '_onLand', '_onChipRelease', '_particleElement', '_placeParticle', '_chipStyle', '_stepOwnOverlays',
  '_clearOwnOverlays', '_resetKeys', '_onDragChange', '_onPat',
  '_petHitObjects', '_refreshBounds', '_deskHitBlocked', '_patSide', '_hitRects', '_pointerCursor', 'hitTestToy', 'pokeToy',
  '_mouseStill', '_onDeskLayoutChange', '_disposePet',
]);

export { DeskPetRenderer, PART_OPERATIONS, DESK_PET_HOOKS };
