// What the state machine's tests share: a stand-in for the page's storage,
// dates as the machine writes them, machines whose callbacks are logged, and
// ticks on a driven clock.
import { PetStateMachine } from '../../frontend-dist/src/engine/stateMachine.js';
import { DEFAULT_CONFIG } from '../../frontend-dist/src/engine/liquidCatConfig.js';

// A small stand-in for the page's storage; `failWrites` makes every write throw.
export class MemoryStorage {
  constructor() { this.map = new Map(); this.failWrites = false; }
  getItem(k) { return this.map.has(k) ? this.map.get(k) : null; }
  setItem(k, v) { if (this.failWrites) throw new Error('QuotaExceededError'); this.map.set(k, String(v)); }
  removeItem(k) { this.map.delete(k); }
}

export function dateText(d) {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}
export const today = () => dateText(new Date());

// A maker of machines (the spider's skin, `base` over the defaults, random idle
// acts kept out of the way) whose callbacks are logged, each in its list and
// all in `order`. Every machine made goes into `machines`, for disposal.
export function machineMaker(machines, base = {}) {
  return (config = {}, now = 0, Cls = PetStateMachine) => {
    const log = { state: [], timer: [], phase: [], order: [] };
    const sm = new Cls({ ...DEFAULT_CONFIG, skin: 'ink_spider', ...base, ...config }, {
      onStateChange: (s) => { log.state.push(s); log.order.push(`state:${s.mode}`); },
      onTimerTick: (r, total, info) => { log.timer.push([r, total, info]); log.order.push('timer'); },
      onPhaseComplete: (p, n) => { log.phase.push([p, n]); log.order.push(`complete:${p}`); },
      onBreakStart: () => log.order.push('breakStart'),
    }, now);
    sm.nextAct = 1e15;
    machines.push(sm);
    return { sm, log };
  };
}

// Ticks every `step` ms in (from, to]. The default step is a frame of 62.5 ms,
// whose seconds add up exactly in binary, so phase ends fall on known ticks.
export function run(sm, from, to, step = 62.5) {
  for (let t = from + step; t <= to + 1e-6; t += step) sm.tick(step / 1000, t);
  return to;
}
