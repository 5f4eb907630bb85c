// The state machine of a skin's species, and the swap across machines when
// the skin changes (the running state carries over).
import { transferPetRuntimeState, stateMachineClassForSkin } from '../engine/frogStateMachine.js';

export function createMachineForSkin(skinId, config, callbacks) {
  const Cls = stateMachineClassForSkin(skinId);
  return new Cls(config, callbacks);
}

// The machine for `skinId` (already in `config`): the current one, told the
// skin, when it is of the right class; else a new one that takes over the
// running state (`carry(old, next)` adds what a page carries itself) while the
// old one is disposed.
export function machineForSkin(current, skinId, config, callbacks, carry = null) {
  if (current.constructor === stateMachineClassForSkin(skinId)) {
    current.updateConfig({ skin: skinId });
    return current;
  }
  const next = createMachineForSkin(skinId, config, callbacks);
  transferPetRuntimeState(current, next);
  if (carry) carry(current, next);
  current.dispose();
  return next;
}
