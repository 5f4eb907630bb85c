// Flags of the global input capture, shared with the commands.
#pragma once

#include <atomic>

namespace tav {

struct InputHookState {
  std::atomic<bool> privacy_mode{false};
  std::atomic<bool> game_safe_mode{true};
  // Nothing in the program sets it; reported as false.
  std::atomic<bool> detected_elevated_window{false};
};

}  // namespace tav
