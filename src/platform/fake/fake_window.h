// Programmable answers of the window-system facts (platform/window.h) for
// unit tests. Tests set the fields; the platform functions read them.
#pragma once

#include <mutex>

#include "platform/window.h"

namespace tav::platform {

struct FakeWindowPlatform {
  std::mutex mu;
  std::optional<ForegroundWindowInfo> foreground;
  uint32_t own_pid = 4242;
  std::optional<PointerState> pointer{PointerState{}};  // unset: the pointer cannot be read
  int foreground_queries = 0;  // calls of foreground_window()

  // Back to the defaults: nothing in front, pointer at (0, 0), button up.
  void reset();
};

FakeWindowPlatform& fake_window_platform();

}  // namespace tav::platform
