// The stored configuration of the pet page and the showcase: one JSON object
// under "tavorine_config_v1" (an older key read when that one is empty),
// repaired at load by the configuration schema.
import { DEFAULT_CONFIG } from '../engine/liquidCatConfig.js';
import { repairStoredConfig } from '../engine/configSchema.js';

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
// Unreadable storage or text that is not JSON gives the defaults; loading
// never writes.
export function loadStoredConfig(overrides) {
  try {
    const st = storage();
    if (!st) return { ...DEFAULT_CONFIG };
    let text = st.getItem(CONFIG_STORAGE_KEY);
    if (!text) text = st.getItem(LEGACY_CONFIG_STORAGE_KEY);
    return repairStoredConfig(text ? JSON.parse(text) : null, overrides);
  } catch {
    return { ...DEFAULT_CONFIG };
  }
}

// Writes the whole configuration; a failure leaves it in memory only.
export function storeConfig(cfg) {
  try {
    const st = storage();
    if (st) st.setItem(CONFIG_STORAGE_KEY, JSON.stringify(cfg));
  } catch {
    // The configuration lives on in memory.
  }
}
