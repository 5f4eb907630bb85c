// Chinese text in the real program is drawn with real glyphs in both windows:
// the pages name the CJK font the package depends on, that font is the one
// that draws their labels, and each character comes out as its own shape
// rather than the nothing (or box) a machine without a CJK font gives. A
// control run on a font set without CJK fonts shows the check tells the two apart.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession, waitFor, sleep } from './harness.mjs';

const CJK_FONT = 'Noto Sans CJK SC';
const SETTINGS_TITLE = '塔沃 · 桌面控制台';

// Runs in a page: draws characters of `text` on a canvas in the font stack of
// the element `selector`, once more in the CJK font by name, and a character
// no font has (U+0378) as the reference of a missing glyph. Each drawing is
// summed up as [hash of its alpha channel, inked pixels, advance in em].
const PROBE = `
  const [selector, text, cjkFont] = arguments;
  const el = document.querySelector(selector);
  const stack = getComputedStyle(el).fontFamily;
  const c = document.createElement('canvas');
  c.width = 80; c.height = 80;
  const g = c.getContext('2d', { willReadFrequently: true });
  const draw = (ch, family) => {
    g.clearRect(0, 0, 80, 80);
    g.fillStyle = '#000';
    g.textBaseline = 'top';
    g.font = '48px ' + family;
    g.fillText(ch, 8, 8);
    const d = g.getImageData(0, 0, 80, 80).data;
    let h = 0, ink = 0;
    for (let i = 3; i < d.length; i += 4) { h = (h * 31 + d[i]) | 0; if (d[i] > 127) ink++; }
    return [h, ink, Math.round((g.measureText(ch).width / 48) * 100) / 100];
  };
  const chars = [...new Set([...text].filter((ch) => /\\p{Script=Han}/u.test(ch)))].slice(0, 6);
  return {
    stack,
    text,
    missing: draw('\\u0378', stack),
    chars: chars.map((ch) => ({ ch, inStack: draw(ch, stack), inCjk: draw(ch, '"' + cjkFont + '"') })),
  };`;

// What the probe says about readability, as a list of faults (empty: readable).
function faults(r) {
  const out = [];
  if (!r.stack.includes(`"${CJK_FONT}"`)) out.push(`the font stack does not name ${CJK_FONT}: ${r.stack}`);
  if (r.chars.length < 2) out.push(`too few Chinese characters in "${r.text}"`);
  const seen = new Set();
  for (const { ch, inStack, inCjk } of r.chars) {
    const [hash, ink, em] = inStack;
    if (ink < 40) out.push(`${ch} draws (almost) nothing: ${ink} px`);
    if (hash === r.missing[0]) out.push(`${ch} draws like a missing glyph`);
    if (Math.abs(em - 1) > 0.05) out.push(`${ch} is not full-width: ${em} em`);
    if (hash !== inCjk[0]) out.push(`${ch} is not drawn with ${CJK_FONT}`);
    if (seen.has(hash)) out.push(`${ch} looks like another character`);
    seen.add(hash);
  }
  return out;
}

const sessions = [];
after(async () => { for (const s of sessions) await s.stop(); });

test('Chinese labels of both windows are drawn with real CJK glyphs', { timeout: 180000 }, async () => {
  const s = await startSession({ pages: ['pet', 'settings'] });
  sessions.push(s);
  const { desk, wd } = s;
  const r = await wd.invoke('pet', 'open_settings_window', {});
  assert.equal(r.ok, true);
  const id = await waitFor(() => desk.windowId(SETTINGS_TITLE), { what: 'settings window' });
  await waitFor(() => desk.geometry(id).mapped, { what: 'settings window mapped' });

  // The settings page: the brand name and a section heading, each in its own font stack.
  for (const selector of ['.brand-name', '#s-companion-label']) {
    const text = await wd.execute('settings', 'return document.querySelector(arguments[0]).textContent', [selector]);
    const probe = await wd.execute('settings', PROBE, [selector, text, CJK_FONT]);
    assert.deepEqual(faults(probe), [], JSON.stringify(probe));
  }
  // The pet page: the texts it shows over the pet (notices, chips) use its body font.
  const pet = await wd.execute('pet', PROBE, ['body', '喝水时间到啦', CJK_FONT]);
  assert.deepEqual(faults(pet), [], JSON.stringify(pet));

  await sleep(500);
  desk.screenshot('fonts-settings-window.png');
});

test('the check sees missing glyphs on a machine without a CJK font', { timeout: 180000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-nocjk-'));
  try {
    const conf = path.join(dir, 'fonts.conf');
    fs.writeFileSync(conf, `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>${dir}/cache</cachedir></fontconfig>
`);
    const s = await startSession({ pages: ['pet'], program: { env: { FONTCONFIG_FILE: conf } } });
    sessions.push(s);
    const probe = await s.wd.execute('pet', PROBE, ['body', '喝水时间到啦', CJK_FONT]);
    const found = faults(probe);
    assert.ok(found.some((f) => /draws \(almost\) nothing|missing glyph/.test(f)), JSON.stringify(probe));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
