// The page bridge: injected at document start into the top frame of both
// windows as `(<this function>)("<window label>")`. It publishes one global
// object, window.__TAVORINE__:
//   invoke(cmd, args)        -> Promise<value>, rejected with the error text
//   listen(event, handler)   -> Promise<unlisten fn>; handler({ event, payload })
//   emit(event, payload)     -> Promise (every page receives it, the sender too)
//   currentWindow.label, currentWindow.startDragging() -> Promise
//   process.exit(code = 0), process.relaunch()
// Requests travel to the program as JSON text; answers and events come back
// as JSON text and are parsed here, never evaluated.
(function installBridge(label) {
  'use strict';
  if (window.__TAVORINE__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavorine;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  function invoke(cmd, args) {
    let text;
    try {
      text = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return post(text).then(
      (answer) => {
        const reply = parse(answer);
        if (reply.ok) return reply.value;
        throw reply.error;
      },
      (err) => { throw String(err && err.message ? err.message : err); },
    );
  }

  // event name -> Set of handlers of this page
  const listeners = new Map();

  function listen(event, handler) {
    const name = String(event);
    if (typeof handler !== 'function') return Promise.reject('listen: the handler is not a function');
    const first = !listeners.has(name);
    const register = first ? invoke('plugin:event|listen', { event: name }) : Promise.resolve();
    return register.then(() => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (e) => handler(e);
      listeners.get(name).add(entry);
      let active = true;
      return () => {
        if (!active) return;
        active = false;
        const set = listeners.get(name);
        if (!set) return;
        set.delete(entry);
        if (set.size === 0) {
          listeners.delete(name);
          invoke('plugin:event|unlisten', { event: name }).catch(() => {});
        }
      };
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload })
      .then(() => undefined);
  }

  // Called by the program with the event name and the payload as JSON text.
  function deliver(event, payloadText) {
    const set = listeners.get(event);
    if (!set) return;
    let payload;
    try { payload = parse(payloadText); } catch (e) { return; }
    for (const handler of [...set]) {
      try {
        handler({ event, payload });
      } catch (err) {
        setTimeout(() => { throw err; }, 0);
      }
    }
  }

  const bridge = Object.freeze({
    invoke,
    listen,
    emit,
    currentWindow: Object.freeze({
      label,
      startDragging: () => invoke('plugin:window|start_dragging', {}).then(() => undefined),
    }),
    process: Object.freeze({
      exit: (code) => invoke('plugin:process|exit', { code: code === undefined ? 0 : code }),
      relaunch: () => invoke('plugin:process|restart', {}),
    }),
  });
  Object.defineProperty(window, '__TAVORINE__', { value: bridge, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__TAVORINE_DELIVER__', { value: deliver, enumerable: false, configurable: false, writable: false });
})
