// The stored configuration of the pet page and the showcase: one JSON object
// under "tavorine_config_v1" (an older key read when that one is empty),
// repaired at load by the configuration schema.
import { DEFAULT_CONFIG } from '../engine/liquidCatConfig.js';
import { repairStoredConfig, tooDeepKeys, MAX_STORED_VALUE_DEPTH } from '../engine/configSchema.js';

export const CONFIG_STORAGE_KEY = 'tavorine_config_v1';
export const LEGACY_CONFIG_STORAGE_KEY = 'brimlora_black_cat_v4';

function storage() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

// The stored configuration, repaired (`overrides`: a page's own load rules).
// Unreadable storage or text that is not JSON gives the defaults; a value
// nested too deep for any setting is dropped, and the page's log says which.
// Loading never writes.
export function loadStoredConfig(overrides) {
  try {
    const st = storage();
    if (!st) return { ...DEFAULT_CONFIG };
    let text = st.getItem(CONFIG_STORAGE_KEY);
    if (!text) text = st.getItem(LEGACY_CONFIG_STORAGE_KEY);
    const raw = text ? JSON.parse(text) : null;
    const dropped = tooDeepKeys(raw);
    if (dropped.length) {
      console.warn(`[config] stored ${dropped.map((k) => JSON.stringify(k.slice(0, 48))).join(', ')} dropped: `
        + `nested deeper than ${MAX_STORED_VALUE_DEPTH} levels, which no setting is`);
    }
    return repairStoredConfig(raw, overrides);
  } catch {
    return { ...DEFAULT_CONFIG };
  }
}

// Whether the last write failed (said once until one succeeds again).
let storeFailing = false;

// Writes the whole configuration; whether it was stored. A write that throws
// or that the storage refuses (full, disabled) leaves the configuration in
// memory for the run, and the page's log says so once.
export function storeConfig(cfg) {
  let problem = null;
  try {
    const st = storage();
    if (!st) problem = 'no storage';
    else st.setItem(CONFIG_STORAGE_KEY, JSON.stringify(cfg));
  } catch (err) {
    problem = err && err.message ? `${err.name || 'Error'}: ${err.message}` : String(err);
  }
  if (problem === null) {
    storeFailing = false;
    return true;
  }
  if (!storeFailing) console.warn(`[config] settings cannot be saved (${problem}): changes last only until the page closes`);
  storeFailing = true;
  return false;
}
