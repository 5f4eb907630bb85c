// Browser test harness: serves frontend-dist on loopback and drives Debian's
// Chromium through playwright-core (never a downloaded browser).
//
// Pages reach the native side through the page bridge, the global object
// `window.__TAVORINE__` that the program injects at document start:
//   invoke(cmd, args) -> Promise<value>   (rejects with the error text)
//   listen(event, handler) -> Promise<unlisten fn>; handler({event, payload})
//   emit(event, payload) -> Promise       (reaches every page, the sender too)
//   currentWindow: { label, startDragging() -> Promise }
// `fakeBridgeScript()` injects a recording double of it before the page loads.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const distRoot = path.join(repoRoot, 'frontend-dist');
export const shotsDir = path.join(repoRoot, 'build', 'screenshots');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.svg': 'image/svg+xml', '.json': 'application/json', '.png': 'image/png',
};

function resolveFile(urlPath) {
  const clean = decodeURIComponent(urlPath.split('?')[0]);
  if (clean === '/vendor/three.min.js') {
    const vendored = path.join(distRoot, 'vendor', 'three.min.js');
    if (fs.existsSync(vendored)) return vendored;
    return path.join(repoRoot, 'node_modules', 'three', 'build', 'three.min.js');
  }
  const rel = clean === '/' ? '/index.html' : clean;
  const file = path.normalize(path.join(distRoot, rel));
  if (!file.startsWith(distRoot)) return null;
  return file;
}

export async function startServer() {
  const server = http.createServer((req, res) => {
    const file = resolveFile(req.url);
    if (!file || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404); res.end('not found'); return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return { server, base: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

// A page's first load evaluates three.js and makes a WebGL context in
// SwiftShader: about 2 s on a quiet machine, and many times that on two cores
// shared with other work. Actions and loads get a bound that only a real hang
// reaches.
const ACTION_TIMEOUT_MS = 120000;

// `jsFlags`: flags for the script engine (e.g. '--no-turbo-escape').
export async function launchBrowser({ jsFlags = '' } = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--use-gl=angle', '--use-angle=swiftshader',
      '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist', '--autoplay-policy=no-user-gesture-required',
      ...(jsFlags ? [`--js-flags=${jsFlags}`] : [])],
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(ACTION_TIMEOUT_MS);
    return context;
  };
  return browser;
}

// A recording page bridge. `replies` maps a command name to a value (or to
// {reject: "text"}); unknown commands answer null. Everything the page does is
// recorded in window.__bridgeLog: {type: 'invoke'|'listen'|'emit'|'drag', ...}.
// Tests deliver native events with window.__bridgeDeliver(event, payload).
export function fakeBridgeScript({ label = 'pet', replies = {} } = {}) {
  return `(() => {
    const replies = ${JSON.stringify(replies)};
    const log = [];
    const listeners = new Map();
    window.__bridgeLog = log;
    window.__bridgeReplies = replies;
    window.__bridgeDeliver = (event, payload) => {
      for (const h of [...(listeners.get(event) || [])]) h({ event, payload });
    };
    window.__TAVORINE__ = {
      invoke(cmd, args) {
        log.push({ type: 'invoke', cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), t: performance.now() });
        const r = window.__bridgeReplies[cmd];
        if (r && typeof r === 'object' && 'reject' in r) return Promise.reject(r.reject);
        return Promise.resolve(r === undefined ? null : r);
      },
      listen(event, handler) {
        log.push({ type: 'listen', event, t: performance.now() });
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(handler);
        return Promise.resolve(() => listeners.get(event).delete(handler));
      },
      emit(event, payload) {
        log.push({ type: 'emit', event, payload: payload === undefined ? null : JSON.parse(JSON.stringify(payload)), t: performance.now() });
        return Promise.resolve();
      },
      currentWindow: {
        label: ${JSON.stringify(label)},
        startDragging() { log.push({ type: 'drag', t: performance.now() }); return Promise.resolve(); },
      },
    };
  })();`;
}

// For a test file: starts the file server and the browser before its tests
// and ends both after them. The object's `server` and `browser` are set once
// the tests run.
export function useServerAndBrowser() {
  const stage = { server: null, browser: null };
  before(async () => {
    stage.server = await startServer();
    stage.browser = await launchBrowser();
  });
  after(async () => {
    await stage.browser?.close();
    await stage.server?.close();
  });
  return stage;
}

// Collects the page's uncaught errors and console errors (those whose text
// matches `ignore` left out).
export function collectErrors(page, { ignore = null } = {}) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !(ignore && ignore.test(m.text()))) errors.push(m.text());
  });
  return errors;
}

// Preloads `storage` (key -> text) into localStorage before the page's first
// load only: a reload finds what the page stored itself.
export async function seedStorage(page, storage) {
  await page.addInitScript((s) => {
    if (!sessionStorage.getItem('__seeded')) {
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
      sessionStorage.setItem('__seeded', '1');
    }
  }, storage);
}

// Opens `page` (e.g. '/desktop.html') in a fresh context. Options:
// bridge: false for no bridge, or fakeBridgeScript options; storage: object
// preloaded into localStorage; viewport.
export async function openPage(browser, base, pagePath, { bridge = {}, storage = null, viewport = { width: 420, height: 330 }, init = null } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const errors = collectErrors(page);
  if (storage) await seedStorage(page, storage);
  if (bridge) await page.addInitScript(fakeBridgeScript(bridge));
  if (init) await page.addInitScript(init);
  await page.goto(base + pagePath);
  return { context, page, errors };
}

export function shotPath(name) {
  fs.mkdirSync(shotsDir, { recursive: true });
  return path.join(shotsDir, name);
}

// Compares two PNG pictures (base64) in `page`: the share of pixels whose
// channels differ by more than `tolerance` and the largest change, on
// premultiplied colours (a fully clear pixel has no colour).
export function comparePng(page, actualB64, refB64, tolerance) {
  return page.evaluate(async ([a, b, tol]) => {
    const decode = async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const c = document.createElement('canvas');
      c.width = bmp.width; c.height = bmp.height;
      const g = c.getContext('2d', { willReadFrequently: true });
      g.drawImage(bmp, 0, 0);
      return { w: bmp.width, h: bmp.height, d: g.getImageData(0, 0, bmp.width, bmp.height).data };
    };
    const A = await decode(a); const B = await decode(b);
    if (A.w !== B.w || A.h !== B.h) return { sizeMismatch: [A.w, A.h, B.w, B.h] };
    let changed = 0; let maxDiff = 0; let drawn = 0;
    for (let i = 0; i < A.d.length; i += 4) {
      const aa = A.d[i + 3]; const ba = B.d[i + 3];
      if (ba > 0) drawn++;
      let m = Math.abs(aa - ba);
      for (let k = 0; k < 3; k++) m = Math.max(m, Math.abs(A.d[i + k] * aa - B.d[i + k] * ba) / 255);
      if (m > maxDiff) maxDiff = m;
      if (m > tol) changed++;
    }
    return { changed, share: changed / (A.w * A.h), maxDiff: Math.round(maxDiff), drawnShare: drawn / (A.w * A.h) };
  }, [actualB64, refB64, tolerance]);
}

// A small seeded generator (mulberry32) in place of Math.random and a page
// clock that stands still at a fixed time, both reset for every picture by
// window.reseed(): the renderer's first frame and every pumped frame then
// fall on the same times in every run.
export const SEEDED_RANDOM = `<script>
window.reseed = (seed) => {
  performance.now = () => 100000;
  let a = seed >>> 0;
  Math.random = () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
};
window.reseed(1);
</script><style>*{animation:none!important;transition:none!important}</style>`;
