// The species contract, checked on a renderer class: a species overrides
// only the desk-pet base's hooks (`DESK_PET_HOOKS`) and adds, as public
// methods, only the operations of its own parts (`PART_OPERATIONS`). Its own
// helpers are private (`_name`) and new to the base. Each species' test file
// asks `contractBreaches(ItsRenderer)` for an empty list.

import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const { DeskPetRenderer, DESK_PET_HOOKS, PART_OPERATIONS } = await import(
  path.join(root, 'frontend-dist/src/engine/deskPet/deskPetRenderer.js'));

// What in `Species` (and any class between it and the base) breaks the
// contract, one line per method: a base method that is not a hook replaced,
// or a public method that is no part operation.
export function contractBreaches(Species) {
  const allowed = new Set(['constructor', ...DESK_PET_HOOKS, ...PART_OPERATIONS]);
  const out = [];
  for (let p = Species.prototype; p && p !== DeskPetRenderer.prototype; p = Object.getPrototypeOf(p)) {
    for (const name of Object.getOwnPropertyNames(p)) {
      if (allowed.has(name)) continue;
      if (name in DeskPetRenderer.prototype) out.push(`${name}: replaces a base method that is not a hook`);
      else if (!name.startsWith('_')) out.push(`${name}: public, but not a part operation`);
    }
  }
  return out;
}

export { DeskPetRenderer, DESK_PET_HOOKS, PART_OPERATIONS };
