// Flags of the global input capture, shared with the commands.
#pragma once

#include <atomic>

namespace tav {

struct InputHookState {
  std::atomic<bool> privacy_mode{false};
  // Follows the pet window's game-safe mode (set through window_ctl's hook).
  std::atomic<bool> game_safe_mode{true};
};

}  // namespace tav
