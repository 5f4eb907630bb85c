// Each default and each colour rule is written once: the scripts read the
// configuration's defaults from DEFAULT_CONFIG (and the desk's from the
// desk-theme table), and one colour rule serves every module.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as model from '../../frontend-dist/src/engine/liquidCatConfig.js';
import * as schema from '../../frontend-dist/src/engine/configSchema.js';
import * as colours from '../../frontend-dist/src/engine/deskPet/colours.js';
import * as overlays from '../../frontend-dist/src/engine/deskPet/overlays.js';
import * as labels from '../../frontend-dist/src/host/labels.js';
import * as renderer from '../../frontend-dist/src/engine/liquidCatRenderer.js';
import { CAPYBARA_SKINS } from '../../frontend-dist/src/engine/capybaraConfig.js';

const SRC = fileURLToPath(new URL('../../frontend-dist/src/', import.meta.url));
const MODEL = 'engine/liquidCatConfig.js';
const { DEFAULT_CONFIG } = model;

function scripts(dir = SRC) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (name === 'vendor' || name === 'node_modules') continue;
    if (statSync(p).isDirectory()) out.push(...scripts(p));
    else if (name.endsWith('.js')) out.push(relative(SRC, p).split('\\').join('/'));
  }
  return out.sort();
}

const esc = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The colour defaults: the configuration's and the cream desk's.
const DEFAULT_COLOURS = [...new Set([
  DEFAULT_CONFIG.headphoneColor, DEFAULT_CONFIG.deskBaseColor, DEFAULT_CONFIG.deskKeyColor,
  DEFAULT_CONFIG.deskAccentColor, DEFAULT_CONFIG.deskMouseColor, model.CAT_SKINS[0].deskTheme.keyMod,
])];
// The word defaults: the configuration's string values and the species' first skins.
const DEFAULT_WORDS = [...new Set([
  ...Object.values(DEFAULT_CONFIG).filter((v) => typeof v === 'string' && !v.startsWith('#')),
  ...model.SPECIES_TABLE.map((r) => r.defaultSkin),
])];
const CONFIG_KEYS = Object.keys(DEFAULT_CONFIG);

// What counts as writing a default again, line by line:
// - a default colour as a quoted literal;
// - a default word as a fallback (after `||` or `??`, or a ternary's else);
// - a configuration key's default as a literal fallback or assignment of
//   that key (`cfg.petScale || 1`, `config[volumeKey] = 0.7`);
// - a "#rrggbb" regular expression (the colour rule lives in the data model).
const colourRe = new RegExp(`['"](${DEFAULT_COLOURS.map(esc).join('|')})['"]`, 'gi');
const wordRe = new RegExp(`(?:\\|\\||\\?\\?|\\?[^?:;\\n]*:)\\s*'(${DEFAULT_WORDS.map(esc).join('|')})'`, 'g');
const configRead = '\\b(?:cfg|config)\\s*(?:\\.(' + CONFIG_KEYS.join('|') + ')\\b|\\[[^\\]]+\\])\\s*\\)?';
const literal = "('[^']*'|-?\\d[\\d.]*)";
const keyFallbackRe = new RegExp(`${configRead}\\s*(?:\\|\\||\\?\\?)\\s*${literal}`, 'g');
const keyAssignRe = new RegExp(`${configRead}\\s*=\\s*${literal}\\s*[;,)]`, 'g');
const hexRuleRe = /\/\^#\[0-9a-f/gi;

// Whether a literal is the default of the key read (of any key when the key
// is computed).
function isKeyDefault(key, text) {
  const v = text.startsWith("'") ? text.slice(1, -1) : Number(text);
  return key ? DEFAULT_CONFIG[key] === v : Object.values(DEFAULT_CONFIG).includes(v);
}

function findings(file, text) {
  const out = [];
  text.split('\n').forEach((line, i) => {
    const code = line.replace(/^\s*\/\/.*$/, '');
    for (const [kind, re] of [['colour', colourRe], ['word', wordRe], ['fallback', keyFallbackRe],
      ['assign', keyAssignRe], ['rule', hexRuleRe]]) {
      for (const m of code.matchAll(re)) {
        if ((kind === 'fallback' || kind === 'assign') && !isKeyDefault(m[1], m[2])) continue;
        out.push({ file, line: i + 1, kind, text: m[0].trim() });
      }
    }
  });
  return out;
}

// The data model is where the defaults are written; there each colour default
// appears in its own place once (the cream desk, the headphone colour of the
// configuration and the "sage" row of the headphone colour table).
const MODEL_EXPECTED = { colour: ['#1e1d1b', '#fffdf9', '#f1ece0', '#f39c2b', '#6fa382', '#6fa382'] };

// Places that are not defaults although they spell one: the ink of an outline
// or a mark that happens to share the desk's dark colour, and the LED clock's
// mode word.
const NOT_DEFAULTS = [
  ['engine/deskPet/deskPetRenderer.js', "'#1e1d1b'", 1], // the anger mark's outline
  ['engine/liquidCatRenderer.js', "'#1e1d1b'", 3], // the yarn ball's rim, tail and shadow
  ['engine/spiderPetRenderer.js', "'#1e1d1b'", 1], // the sleeping silk
  ['engine/deskPet/overlays.js', "? 'break' : 'focus'", 1], // the LED clock's mode
];

test('each default is written once in the scripts: the data model holds it, the rest read it', () => {
  const found = new Map();
  for (const file of scripts()) {
    for (const f of findings(file, readFileSync(join(SRC, file), 'utf8'))) {
      const key = `${file}\t${f.text}`;
      found.set(key, [...(found.get(key) || []), f.line]);
    }
  }
  const model = [...found.keys()].filter((k) => k.startsWith(`${MODEL}\t`));
  assert.deepEqual(model.flatMap((k) => found.get(k).map(() => k.split('\t')[1].toLowerCase().replace(/"/g, "'")))
    .filter((t) => /^'#/.test(t)).map((t) => t.slice(1, -1)).sort(), [...MODEL_EXPECTED.colour].sort(),
  'the data model writes each colour default once');
  const allowed = new Map();
  for (const [file, text, n] of NOT_DEFAULTS) {
    const key = `${file}\t${text}`;
    allowed.set(key, (allowed.get(key) || 0) + n);
  }
  const unexpected = [];
  for (const [key, lines] of found) {
    if (key.startsWith(`${MODEL}\t`)) continue;
    if ((allowed.get(key) || 0) !== lines.length) unexpected.push(`${key.replace('\t', ': ')} at ${lines.join(', ')}`);
  }
  // The allow-lists are exact: an entry no longer found is taken out.
  for (const [key, n] of allowed) if (!found.has(key)) unexpected.push(`${key.replace('\t', ': ')} listed ×${n}, gone`);
  assert.deepEqual(unexpected, []);
});

test('one colour rule: "#rrggbb" as is, from every module that exports it', () => {
  const rules = [model.isHexColor, schema.isHexColor, colours.isHexColor, renderer.isHexColor];
  for (const f of rules) assert.equal(f, model.isHexColor);
  const cases = [
    ['#aabbcc', true], ['#AABBCC', true], ['#6fa382', true], [' #aabbcc', false], ['#aabbcc ', false],
    ['#abc', false], ['aabbcc', false], ['#aabbccd', false], ['#gggggg', false], ['', false],
    [null, false], [undefined, false], [0xaabbcc, false], [['#aabbcc'], false],
  ];
  for (const [v, ok] of cases) assert.equal(model.isHexColor(v), ok, JSON.stringify(v));
  // Channels follow the same rule; the desk theme's custom colours are trimmed first.
  assert.equal(colours.hexToRgb01(' #aabbcc'), null);
  assert.deepEqual(colours.hexToRgb01('#ff0033'), [1, 0, 0.2]);
  const theme = model.resolveDeskTheme(null, {
    deskThemePreset: 'custom', deskBaseColor: ' #AABBCC ', deskKeyColor: 12, deskAccentColor: '#abc', deskMouseColor: '',
  });
  assert.equal(theme.base, '#AABBCC');
  assert.equal(theme.keyPlain, model.CAT_SKINS[0].deskTheme.keyPlain);
  assert.equal(theme.keyAccent, model.CAT_SKINS[0].deskTheme.keyAccent);
});

test('one luminance, one clock text, one channel-to-hex', () => {
  assert.equal(colours.hexLuma, model.hexLuminance);
  assert.equal(renderer.hexLuma, model.hexLuminance);
  for (const [hex, l] of [['#000000', 0], ['#ffffff', 1], ['#ff0000', 0.299], [' #00ff00 ', 0.587], ['nope', 0.5]]) {
    assert.ok(Math.abs(model.hexLuminance(hex) - l) < 1e-12, hex);
  }
  assert.equal(overlays.ledClockText, overlays.formatClock);
  assert.equal(labels.formatClock, overlays.formatClock);
  assert.equal(renderer.ledClockText, overlays.formatClock);
  for (const [sec, text] of [[Infinity, '00:00'], [-Infinity, '00:00'], [NaN, '00:00'], ['90', '01:30'], [59.01, '01:00']]) {
    assert.equal(labels.formatClock(sec), text, String(sec));
  }
  for (const [c, hex] of [[[0, 0, 0], '#000000'], [[1, 1, 1], '#ffffff'], [[0.5, -1, 2], '#8000ff'], [[0.2, 0.4, 0.6], '#336699']]) {
    assert.equal(colours.rgb01ToHex(c), hex);
  }
});

test('the tables that repeat a default take it from the configuration', () => {
  const cream = model.DESK_THEME_PRESETS.find((p) => p.id === 'cream_retro');
  const first = model.CAT_SKINS[0].deskTheme;
  const byId = (id) => model.getSkinById(id).deskTheme;
  for (const t of [first, byId('ink_spider'), cream]) {
    assert.equal(t.base, DEFAULT_CONFIG.deskBaseColor);
    assert.equal(t.keyPlain, DEFAULT_CONFIG.deskKeyColor);
    assert.equal(t.keyAccent, DEFAULT_CONFIG.deskAccentColor);
  }
  assert.equal(cream.mouseBody, DEFAULT_CONFIG.deskMouseColor);
  assert.equal(first.mouseBody, DEFAULT_CONFIG.deskMouseColor);
  assert.equal(byId('ink_spider').keyMod, first.keyMod);
  assert.equal(CAPYBARA_SKINS[0].headphones, DEFAULT_CONFIG.headphoneColor);
  // The desk theme with no skin and no configuration is the default desk.
  const d = model.resolveDeskTheme(null, {});
  assert.deepEqual([d.base, d.keyPlain, d.keyAccent, d.mouseBody],
    [DEFAULT_CONFIG.deskBaseColor, DEFAULT_CONFIG.deskKeyColor, DEFAULT_CONFIG.deskAccentColor, DEFAULT_CONFIG.deskMouseColor]);
});
