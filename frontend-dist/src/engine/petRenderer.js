// The one renderer object a page host holds. It picks the species renderer for
// the configured skin's series, rebuilds it when a configuration change crosses
// into another series, forwards everything else to it and answers a neutral
// default for whatever the active species does not offer.
//
// Which renderer draws which series comes from the species table of the data
// model (its `renderer` module and class). The cat's module holds the desk-pet
// scaffold every species builds on, so it is always present, and the cat (the
// table's first row) stands in for any other species: their modules are loaded
// on demand, and until one has loaded (or when it cannot be loaded or built)
// the cat is drawn in its place, so the page always shows a pet.
//
// A species renderer builds the pet's curved parts for the stage's size when
// it starts. When the stage later grows past that (a larger pet scale, a
// screen with more pixels per point), the renderer says so from its frame
// and is built again in its place, the same way as on a series switch; the
// new one draws its first frame at once, so no frame goes blank.
import { SPECIES_TABLE, getSeriesForSkin, getSpeciesEntry } from './liquidCatConfig.js';
import { LiquidBlackCatRenderer } from './liquidCatRenderer.js';

const STAND_IN = SPECIES_TABLE[0];

const speciesClasses = new Map([[STAND_IN.id, LiquidBlackCatRenderer]]);
const speciesLoads = new Map();

// The series of a skin, when the table has a row for it; else the stand-in's.
function seriesOf(skinId) {
  return getSpeciesEntry(getSeriesForSkin(skinId)).id;
}

// Resolves to the class of a species renderer, or null when its module is
// missing or does not export it. Each module is asked for once per page.
function loadSpeciesClass(series) {
  if (speciesClasses.has(series)) return Promise.resolve(speciesClasses.get(series));
  const entry = getSpeciesEntry(series).renderer;
  if (!speciesLoads.has(series)) {
    const p = import(entry.module)
      .then((mod) => {
        const cls = mod && typeof mod[entry.className] === 'function' ? mod[entry.className] : null;
        if (cls) speciesClasses.set(series, cls);
        else console.warn(`[petRenderer] ${entry.className} missing; the cat stands in for the ${series}`);
        return cls;
      })
      .catch((err) => {
        console.warn(`[petRenderer] ${series} renderer unavailable; the cat stands in: ${err && err.message ? err.message : err}`);
        return null;
      });
    speciesLoads.set(series, p);
  }
  return speciesLoads.get(series);
}

// A whole scene was just let go: the program's web process collects it and
// gives its memory back (its own call, present only inside the program).
function releaseMemory() {
  if (typeof globalThis.__tavorineReleaseMemory === 'function') globalThis.__tavorineReleaseMemory();
}

function systemReducedMotion() {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
      && !!window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

export class PetRenderer {
  constructor(hostEl, stateMachine, initialConfig, handlers = {}) {
    this.host = hostEl;
    this.sm = stateMachine;
    this.config = { ...(initialConfig || {}) };
    this.handlers = handlers || {};
    this.reduceMotion = systemReducedMotion();
    this.species = STAND_IN.id;
    this.active = null;
    this._wanted = seriesOf(this.config.skin);
    this._build();
  }

  // Builds the renderer of the wanted series if its class is at hand, else the
  // cat in its place, and starts loading the wanted class. `ready` resolves once
  // the wanted series is drawn or known to be unavailable.
  _build() {
    const wanted = this._wanted;
    const cls = speciesClasses.get(wanted);
    if (cls) {
      try {
        this.active = this._createRenderer(wanted);
        this.species = wanted;
      } catch (err) {
        if (wanted === STAND_IN.id) throw err;
        console.warn(`[petRenderer] ${wanted} renderer failed to start; the cat stands in: ${err && err.message ? err.message : err}`);
        speciesClasses.delete(wanted);
        speciesLoads.set(wanted, Promise.resolve(null));
        this.active = this._createRenderer(STAND_IN.id);
        this.species = STAND_IN.id;
      }
      this.ready = Promise.resolve(this.species);
      return;
    }
    this.active = this._createRenderer(STAND_IN.id);
    this.species = STAND_IN.id;
    this.ready = loadSpeciesClass(wanted).then((loaded) => {
      if (!loaded || !this.active || this._wanted !== wanted || this.species === wanted) return this.species;
      this._dropActive();
      this._build();
      return this.ready;
    });
  }

  _createRenderer(species) {
    const Cls = speciesClasses.get(species) || LiquidBlackCatRenderer;
    // A cat standing in for another series wears the cat's own default skin.
    const cfg = species === this._wanted ? this.config : { ...this.config, skin: STAND_IN.defaultSkin };
    const handlers = { ...this.handlers, onDetailOutgrown: (from) => this._rebuildFiner(from) };
    const r = new Cls(this.host, this.sm, cfg, handlers);
    r.setReduceMotion(this.reduceMotion);
    return r;
  }

  // The active renderer's stage outgrew its pet's detail: the same series is
  // built again for the stage as it is now, with the same machine.
  _rebuildFiner(from) {
    if (!from || from !== this.active) return;
    this._dropActive();
    this._build();
  }

  // Lets go of the active renderer and its scene before another is built.
  _dropActive() {
    const old = this.active;
    this.active = null;
    try { old.dispose(); } catch { /* a failing dispose must not keep the old scene */ }
    releaseMemory();
  }

  setStateMachine(nextSm) {
    this.sm = nextSm;
    if (this.active) this.active.sm = nextSm;
  }

  applyConfig(patch) {
    if (!patch || typeof patch !== 'object') return;
    Object.assign(this.config, patch);
    if (!this.active) return;
    const next = seriesOf(this.config.skin);
    if (next !== this._wanted) {
      this._dropActive();
      this._wanted = next;
      this._build();
      return;
    }
    if (this.species !== this._wanted && 'skin' in patch) {
      const { skin, ...rest } = patch;
      this.active.applyConfig(rest);
      return;
    }
    this.active.applyConfig(patch);
  }

  setReduceMotion(value) {
    this.reduceMotion = !!value;
    if (this.active) this.active.setReduceMotion(this.reduceMotion);
  }

  _call(name, fallback, args) {
    const a = this.active;
    if (a && typeof a[name] === 'function') return a[name](...args);
    return fallback;
  }

  releaseAllSvgKeys() { return this.active ? this.active.releaseAllSvgKeys() : []; }
  hitTestHead(x, y) { return this.active ? this.active.hitTestHead(x, y) : 0; }
  hitTestMouse(x, y) { return this.active ? this.active.hitTestMouse(x, y) : false; }
  hitTestSleepBody(x, y) { return this.active ? this.active.hitTestSleepBody(x, y) : false; }

  hitTestKey(x, y) { return this._call('hitTestKey', null, [x, y]); }
  hitTestAnySolid(x, y) { return this._call('hitTestAnySolid', false, [x, y]); }
  getNormalizedHitRects() { return this._call('getNormalizedHitRects', [], []); }
  hitTestBelly(x, y) { return this._call('hitTestBelly', false, [x, y]); }
  hitTestTail(x, y) { return this._call('hitTestTail', false, [x, y]); }
  hitTestYarnBall(x, y) { return this._call('hitTestYarnBall', false, [x, y]); }
  pokeYarnBall(x, y) { return this._call('pokeYarnBall', false, [x, y]); }
  hitTestCornerWeb(x, y) { return this._call('hitTestCornerWeb', false, [x, y]); }
  pokeCornerWeb(x, y) { return this._call('pokeCornerWeb', false, [x, y]); }
  hitTestKeyboard(x, y) { return this._call('hitTestKeyboard', false, [x, y]); }
  hitTestFirefly(x, y) { return this._call('hitTestFirefly', false, [x, y]); }
  hitTestRubberDuck(x, y) { return this._call('hitTestRubberDuck', false, [x, y]); }
  pokeRubberDuck(x, y) { return this._call('pokeRubberDuck', false, [x, y]); }
  // The active species' rest toy, whatever it is (yarn ball, duck, firefly, web).
  hitTestToy(x, y) { return this._call('hitTestToy', false, [x, y]); }
  pokeToy(x, y) { return this._call('pokeToy', false, [x, y]); }

  // What a press at (x, y) touches, for the pages' press gestures, given the
  // machine's mode: the sleeping body (asleep), the desk mouse, the rest toy
  // and a desk that ends the rest (resting), the belly, the head side, the
  // tail (when neither of those), the drawn key (awake); `onPet` when any of
  // them or another solid part is hit.
  pressHits(x, y, mode) {
    const resting = mode === 'break_reminder';
    const hitHead = this.hitTestHead(x, y) || 0;
    const hitBelly = !!this.hitTestBelly(x, y);
    const hits = {
      hitSleep: mode === 'sleepy' && !!this.hitTestSleepBody(x, y),
      hitMouse: !!this.hitTestMouse(x, y),
      hitToy: resting && !!this.hitTestToy(x, y),
      hitBelly,
      hitHead,
      hitTail: !hitHead && !hitBelly && !!this.hitTestTail(x, y),
      hitKey: mode !== 'sleepy' ? (this.hitTestKey(x, y) || null) : null,
      hitDeskEndsRest: resting && getSpeciesEntry(this.species).deskEndsRest
        && (!!this.hitTestKeyboard(x, y) || !!this.hitTestMouse(x, y)),
    };
    hits.onPet = !!this.hitTestAnySolid(x, y) || hits.hitSleep || hits.hitToy || hits.hitBelly
      || !!hits.hitHead || hits.hitTail || !!hits.hitKey;
    return hits;
  }

  triggerPetImpact(clientX, clientY, side = -1) {
    this._call('triggerPetImpact', undefined, [clientX, clientY, side]);
  }

  setDragState(active, options = {}) {
    this._call('setDragState', undefined, [!!active, options || {}]);
  }

  updateDragMotion(vx = 0, vy = 0, offsetX = 0, offsetY = 0) {
    this._call('updateDragMotion', undefined, [vx, vy, offsetX, offsetY]);
  }

  dispose() {
    const a = this.active;
    this.active = null;
    if (a) a.dispose();
  }
}
