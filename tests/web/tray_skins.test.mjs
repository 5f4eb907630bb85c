// The tray's skin menu lists the species table's skins: same ids, same names,
// same order. The native list is written by hand in src/tray/tray.h; this test
// fails when the two differ (a skin added to the table without its tray item).
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CAT_SKINS, SPECIES_TABLE, getSkinsForSeries } from '../../frontend-dist/src/engine/liquidCatConfig.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

function traySkins() {
  const header = fs.readFileSync(path.join(root, 'src', 'tray', 'tray.h'), 'utf8');
  const m = /kTraySkins\{\{([\s\S]*?)\}\};/.exec(header);
  assert.ok(m, 'kTraySkins is in src/tray/tray.h');
  const declared = /std::array<TraySkin,\s*(\d+)>\s*kTraySkins/.exec(header);
  const rows = [...m[1].matchAll(/\{\s*"([^"]*)"\s*,\s*"([^"]*)"\s*\}/g)].map((r) => ({ id: r[1], name: r[2] }));
  return { rows, size: declared ? Number(declared[1]) : NaN };
}

test('the tray lists every skin of the species table, in table order, by its name', () => {
  const { rows, size } = traySkins();
  assert.deepEqual(rows, CAT_SKINS.map((s) => ({ id: s.id, name: s.name })));
  assert.equal(size, CAT_SKINS.length);
  // Every series has its skins in the list.
  for (const series of SPECIES_TABLE) {
    for (const skin of getSkinsForSeries(series.id)) assert.ok(rows.some((r) => r.id === skin.id), skin.id);
  }
});
