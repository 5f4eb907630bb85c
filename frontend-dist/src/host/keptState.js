// The pet's lasting state kept by the native side while the page's web
// process is replaced: the shell holds the last snapshot the page set and
// hands it back only to a page loaded again because that process ended (a
// normal start gets nothing). The page sets it after a change, at most once
// a second, and never while nothing changes.
import { bridge, invoke, send } from './bridge.js';

export const SET_SNAPSHOT_COMMAND = 'plugin:page|set_snapshot';
export const TAKE_SNAPSHOT_COMMAND = 'plugin:page|take_snapshot';
export const SNAPSHOT_MIN_GAP_MS = 1000;

// The snapshot the shell kept for this page, or null (a normal start, no
// bridge, a refused or failed call).
export async function takeKeptSnapshot() {
  if (!bridge) return null;
  try {
    const value = await invoke(TAKE_SNAPSHOT_COMMAND, {});
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// Hands `snapshot` to the shell; a refusal is ignored (the last one kept stays).
export function keepSnapshot(snapshot) {
  if (bridge) send(SET_SNAPSHOT_COMMAND, { snapshot });
}

// `changed()` asks for one call of `write()`: on the next turn of the event
// loop when the last write is at least `minGapMs` old, else once it is; the
// changes until then share that write, which reads the state as it is then.
// Nothing runs without a change.
export function createThrottledWriter(write, {
  minGapMs = SNAPSHOT_MIN_GAP_MS,
  clock = () => performance.now(),
  setTimer = (fn, ms) => setTimeout(fn, ms),
} = {}) {
  let lastWriteAt = -Infinity;
  let pending = false;
  const flush = () => {
    pending = false;
    lastWriteAt = clock();
    write();
  };
  return {
    changed() {
      if (pending) return;
      pending = true;
      setTimer(flush, Math.max(0, lastWriteAt + minGapMs - clock()));
    },
  };
}
