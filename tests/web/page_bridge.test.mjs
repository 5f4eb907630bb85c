// The page bridge script (src/shell/page_bridge.js) in a sandbox: what it
// sends to the program for each call, how it reads the answers, and how it
// hands delivered events to the page's handlers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = fs.readFileSync(path.join(here, '..', '..', 'src', 'shell', 'page_bridge.js'), 'utf8');

// A page with a fake message channel. `answer(request)` returns the program's
// reply envelope (an object) or throws to reject the channel's promise.
function page(label, answer = () => ({ ok: true, value: null })) {
  const sent = [];
  const thrown = [];
  const window = {};
  window.webkit = {
    messageHandlers: {
      tavorine: {
        postMessage(text) {
          const request = JSON.parse(text);
          sent.push(request);
          try {
            return Promise.resolve(JSON.stringify(answer(request)));
          } catch (e) {
            return Promise.reject(e);
          }
        },
      },
    },
  };
  const context = vm.createContext({
    window, JSON, Promise, Map, Set, String, Object, Error,
    setTimeout: (fn) => { try { fn(); } catch (e) { thrown.push(e); } },
  });
  vm.runInContext(`${source}(${JSON.stringify(label)});`, context);
  return { window, bridge: window.__TAVORINE__, deliver: window.__TAVORINE_DELIVER__, sent, thrown };
}

test('invoke sends the command and its arguments as JSON and resolves with the value', async () => {
  const p = page('pet', (r) => ({ ok: true, value: { echo: r.args, cmd: r.cmd } }));
  assert.deepEqual(await p.bridge.invoke('get_cached_update', { a: [1, 'x'] }), { echo: { a: [1, 'x'] }, cmd: 'get_cached_update' });
  assert.deepEqual(p.sent.at(-1), { cmd: 'get_cached_update', args: { a: [1, 'x'] } });
  await p.bridge.invoke('check_input_permission');
  assert.deepEqual(p.sent.at(-1).args, {}, 'no arguments: an empty object');
});

test('a failed command rejects with the error text itself', async () => {
  const p = page('settings', () => ({ ok: false, error: 'command nope not found' }));
  await assert.rejects(p.bridge.invoke('nope', {}), (e) => e === 'command nope not found');
  const q = page('settings', () => { throw new Error('channel closed'); });
  await assert.rejects(q.bridge.invoke('x', {}), (e) => e === 'channel closed');
  const cyclic = {}; cyclic.self = cyclic;
  await assert.rejects(q.bridge.invoke('x', cyclic), (e) => typeof e === 'string');
});

test('listen registers an event once per page; the last unlisten withdraws it', async () => {
  const p = page('settings');
  const got = [];
  // Objects made inside the sandbox are compared by their JSON.
  const off1 = await p.bridge.listen('pet-state-update', (e) => got.push(['a', JSON.parse(JSON.stringify(e))]));
  const off2 = await p.bridge.listen('pet-state-update', (e) => got.push(['b', JSON.parse(JSON.stringify(e))]));
  assert.deepEqual(p.sent.map((r) => r.cmd), ['plugin:event|listen']);
  assert.deepEqual(p.sent[0].args, { event: 'pet-state-update' });

  p.deliver('pet-state-update', '{"mode":"idle","n":[1,2]}');
  assert.deepEqual(got, [
    ['a', { event: 'pet-state-update', payload: { mode: 'idle', n: [1, 2] } }],
    ['b', { event: 'pet-state-update', payload: { mode: 'idle', n: [1, 2] } }],
  ]);
  off1();
  off1(); // a second call does nothing
  assert.equal(p.sent.length, 1);
  off2();
  assert.deepEqual(p.sent.map((r) => r.cmd), ['plugin:event|listen', 'plugin:event|unlisten']);
  p.deliver('pet-state-update', '1');
  assert.equal(got.length, 2);
});

test('a refused listen registers no handler', async () => {
  const p = page('pet', () => ({ ok: false, error: 'not allowed' }));
  await assert.rejects(p.bridge.listen('x', () => assert.fail('called')), (e) => e === 'not allowed');
  p.deliver('x', 'null');
});

test('one failing handler does not stop the others; payloads are parsed, never run', async () => {
  const p = page('pet');
  const got = [];
  await p.bridge.listen('global-input', () => { throw new Error('boom'); });
  await p.bridge.listen('global-input', (e) => got.push(e.payload));
  p.deliver('global-input', JSON.stringify({ kind: 'key_down', code: '"); throw 1; ("' }));
  assert.deepEqual(got, [{ kind: 'key_down', code: '"); throw 1; ("' }]);
  assert.equal(p.thrown.length, 1, 'the error is reported asynchronously');
  p.deliver('global-input', 'alert(1)'); // not JSON: dropped
  assert.equal(got.length, 1);
});

test('emit, drag, exit and relaunch use the shell commands; the object is frozen', async () => {
  const p = page('pet');
  assert.equal(await p.bridge.emit('apply-config', { petScale: 1.25 }), undefined);
  await p.bridge.emit('pet-action');
  await p.bridge.currentWindow.startDragging();
  await p.bridge.process.exit();
  await p.bridge.process.exit(3);
  await p.bridge.process.relaunch();
  assert.deepEqual(p.sent, [
    { cmd: 'plugin:event|emit', args: { event: 'apply-config', payload: { petScale: 1.25 } } },
    { cmd: 'plugin:event|emit', args: { event: 'pet-action', payload: null } },
    { cmd: 'plugin:window|start_dragging', args: {} },
    { cmd: 'plugin:process|exit', args: { code: 0 } },
    { cmd: 'plugin:process|exit', args: { code: 3 } },
    { cmd: 'plugin:process|restart', args: {} },
  ]);
  assert.equal(p.bridge.currentWindow.label, 'pet');
  assert.ok(Object.isFrozen(p.bridge) && Object.isFrozen(p.bridge.currentWindow));
  assert.throws(() => { p.window.__TAVORINE__ = 'replaced'; }, TypeError);
  assert.equal(typeof p.window.__TAVORINE__, 'object', 'the global cannot be replaced');
});

test('without the program\'s channel no bridge is published', () => {
  const window = {};
  vm.runInContext(`${source}("pet");`, vm.createContext({ window, JSON, Promise, Map, Set, String, Object }));
  assert.equal(window.__TAVORINE__, undefined);
});
