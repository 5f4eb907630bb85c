// Hearts, anger marks and croak notes over every species' head in a real
// browser engine: which kinds each pet shows, and that a shown particle rises
// above the head, fades and is gone after its life.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser } from './harness.mjs';
import { SPECIES_RENDERERS, openSpeciesStage } from './fixtures/speciesRenderers.mjs';

let srv; let browser;
test.before(async () => { srv = await startServer(); browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); await srv?.close(); });

// In the page: a fresh renderer at rest; `kind` spawned, then frames 50 ms
// apart. Returns the particle's class, its placement per frame and the
// head's client y, or null when the pet shows no such particle.
function spawnAndRun(kind) {
  window.reseed(5);
  make({}, {});
  const r = window.pet;
  let t = 100000;
  r._hasRendered = false; r._animate(t, true);
  r.spawnParticle(kind);
  if (r.particles.length === 0) return null;
  const el = r.particles[0].el;
  const cls = el.className;
  const seen = [];
  for (let i = 0; i < 40; i++) {
    t += 50;
    r._animate(t, true);
    seen.push({ top: parseFloat(el.style.top), opacity: parseFloat(el.style.opacity), inPage: el.isConnected });
  }
  const headW = r._headWorld(new THREE.Vector3()).project(r.camera);
  const box = r.host.getBoundingClientRect();
  return { cls, seen, headTop: (1 - headW.y) / 2 * box.height, left: r.particles.length };
}

const SHOWS = {
  liquid_black: { heart: 'cat-heart-float', anger: 'cat-anger-float', croak_note: null },
  moss_mochi: { heart: 'cat-heart-float', anger: null, croak_note: 'frog-croak-note' },
  zen_capybara: { heart: 'cat-heart-float', anger: null, croak_note: null },
};

test('each pet shows its own particles, rising above the head and fading out', async () => {
  for (const sp of SPECIES_RENDERERS.filter((s) => SHOWS[s.skin])) {
    const { context, page, errors } = await openSpeciesStage(browser, srv, sp);
    try {
      for (const [kind, cls] of Object.entries(SHOWS[sp.skin])) {
        const res = await page.evaluate(spawnAndRun, kind);
        const what = `${sp.skin} ${kind}`;
        if (!cls) { assert.equal(res, null, `${what}: not shown`); continue; }
        assert.ok(res, `${what}: shown`);
        assert.equal(res.cls, cls, what);
        const live = res.seen.filter((s) => s.inPage);
        assert.ok(live.length >= 10, `${what}: lives for a while (${live.length} frames)`);
        assert.ok(live[0].top < res.headTop, `${what}: starts above the head's centre (${live[0].top} < ${res.headTop})`);
        assert.ok(live.at(-1).top < live[0].top - 10, `${what}: rises`);
        assert.ok(live.at(-1).opacity < live[1].opacity, `${what}: fades`);
        assert.equal(res.seen.at(-1).inPage, false, `${what}: gone after its life`);
        assert.equal(res.left, 0, `${what}: no particle left`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }
});
