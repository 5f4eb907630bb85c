// The shell's page bridge, as the pet page and the settings page use it. It is
// fixed when the module loads; without it (an ordinary browser) a command
// answers null, listening and emitting do nothing, and there is no window.

export const bridge = (typeof window !== 'undefined' && window.__TAVORINE__
  && typeof window.__TAVORINE__.invoke === 'function') ? window.__TAVORINE__ : null;

// A bridge call as a promise: a synchronous throw becomes a rejection.
function callBridge(call) {
  try {
    return Promise.resolve(call());
  } catch (err) {
    return Promise.reject(err);
  }
}

export function invoke(cmd, args) {
  if (!bridge) return Promise.resolve(null);
  return callBridge(() => (args === undefined ? bridge.invoke(cmd) : bridge.invoke(cmd, args)));
}

// Fire-and-forget: every rejection is ignored.
export function send(cmd, args) {
  invoke(cmd, args).catch(() => {});
}

export function listen(event, handler) {
  if (!bridge || typeof bridge.listen !== 'function') return Promise.resolve(() => {});
  return callBridge(() => bridge.listen(event, handler));
}

export function emit(event, payload) {
  if (!bridge || typeof bridge.emit !== 'function') return Promise.resolve();
  return callBridge(() => bridge.emit(event, payload));
}

// The page's own window (for the shell's window drag), or null.
export const ownWindow = bridge && bridge.currentWindow ? bridge.currentWindow : null;
