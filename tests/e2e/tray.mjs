// The tray item as a StatusNotifier host sees it over D-Bus: a test-only
// watcher (sni_watcher.py) registers as the host, probes the item and its
// menu, and clicks menu entries.
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PYTHON = '/usr/bin/python3';
const SNI = path.join(here, 'sni_watcher.py');

export async function startWatcher(desk) {
  const child = spawn(PYTHON, [SNI, 'watch'], { env: desk.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  await waitFor(() => out.includes('ready'), { what: 'the StatusNotifier watcher' });
  return {
    output: () => out,
    async stop() {
      if (child.exitCode !== null) return;
      const done = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await done;
    },
  };
}

export function probe(desk) {
  return JSON.parse(execFileSync(PYTHON, [SNI, 'probe'], { env: desk.env, encoding: 'utf8' }));
}

export async function trayItem(desk) {
  return waitFor(() => {
    const items = probe(desk).items.filter((i) => i.props.Id === 'tavorine-tray');
    return items.length === 1 && items[0].menu && items[0];
  }, { what: 'the tray item on the bus', intervalMs: 250 });
}

function findItem(node, label) {
  for (const c of node.children ?? []) {
    if (c.label === label) return c;
    const inner = findItem(c, label);
    if (inner) return inner;
  }
  return null;
}

// Clicks the menu entry `label` once the menu has it (the program changes
// some entries as it runs).
export async function clickTray(desk, label) {
  let item, entry;
  await waitFor(async () => {
    item = await trayItem(desk);
    entry = findItem(item.menu, label);
    return !!entry;
  }, { what: `the tray entry "${label}"`, intervalMs: 250 });
  execFileSync(PYTHON, [SNI, 'click', item.service, item.props.Menu, String(entry.id)], { env: desk.env });
}
