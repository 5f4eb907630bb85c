// The tray's skin menu is generated from the species table's skin records at
// build time (tools/gen_tray_skins.mjs): same ids, same names, same order. A
// species added to the table is in the menu; a record the menu cannot carry
// stops the build.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { CAT_SKINS, SPECIES_TABLE, getSkinsForSeries } from '../../frontend-dist/src/engine/liquidCatConfig.js';
import { traySkinsRows } from '../../tools/gen_tray_skins.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const tool = path.join(root, 'tools', 'gen_tray_skins.mjs');

// The { id, name } rows of a generated file, as the C++ compiler reads them.
function parseRows(text) {
  return [...text.matchAll(/^\{"((?:[^"\\]|\\.)*)", "((?:[^"\\]|\\.)*)"\},$/gm)].map((r) => ({ id: r[1], name: r[2] }));
}

test('the tray menu lists every skin of the species table, in table order, by its name', () => {
  const rows = parseRows(traySkinsRows(CAT_SKINS));
  assert.deepEqual(rows, CAT_SKINS.map((s) => ({ id: s.id, name: s.name })));
  for (const series of SPECIES_TABLE) {
    for (const skin of getSkinsForSeries(series.id)) assert.ok(rows.some((r) => r.id === skin.id), skin.id);
  }
  // The program's own build carries the same list.
  const built = process.env.TAVORINE_BUILD_DIR && path.join(process.env.TAVORINE_BUILD_DIR, 'generated', 'tray_skins.inc');
  if (built && fs.existsSync(built)) assert.deepEqual(parseRows(fs.readFileSync(built, 'utf8')), rows);
});

test('a fifth species in the table reaches the tray menu through the generator', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tray-skins-'));
  try {
    const config = path.join(dir, 'config.mjs');
    fs.writeFileSync(config, `import { CAT_SKINS as base } from ${JSON.stringify(path.join(root, 'frontend-dist/src/engine/liquidCatConfig.js'))};
export const CAT_SKINS = [...base, { id: 'test_newt', species: 'newt', name: '测试蝾螈 "N"' }];
`);
    const out = path.join(dir, 'tray_skins.inc');
    execFileSync(process.execPath, [tool, '--out', out, '--config', config]);
    const rows = parseRows(fs.readFileSync(out, 'utf8'));
    assert.equal(rows.length, CAT_SKINS.length + 1);
    assert.deepEqual(rows.at(-1), { id: 'test_newt', name: '测试蝾螈 \\"N\\"' });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a skin record the menu cannot carry stops the generator with a reason', () => {
  const cases = [
    [[], /no skins/],
    [[{ id: 'Bad Id', name: 'x' }], /lower-case word/],
    [[{ id: 'a', name: 'x' }, { id: 'a', name: 'y' }], /listed twice/],
    [[{ id: 'a', name: '  ' }], /no name/],
    [[{ name: 'x' }], /lower-case word/],
  ];
  for (const [skins, reason] of cases) assert.throws(() => traySkinsRows(skins), reason, JSON.stringify(skins));
  // Control characters never break out of the string literal.
  assert.match(traySkinsRows([{ id: 'a', name: 'x\ny' }]), /\{"a", "x\\x0a""y"\},/);
});
