// Programmable answers of the window-system facts (platform/window.h) for
// unit tests. Tests set the fields; the platform functions read them.
#pragma once

#include <functional>
#include <mutex>

#include "platform/window.h"

namespace tav::platform {

struct FakeWindowPlatform {
  std::mutex mu;
  std::optional<ForegroundWindowInfo> foreground;
  uint32_t own_pid = 4242;
  std::optional<PointerState> pointer{PointerState{}};  // unset: the pointer cannot be read
  int foreground_queries = 0;  // calls of foreground_window()
  // Runs during each foreground_window() call, before it answers (what
  // another thread does while the query is out).
  std::function<void()> during_foreground_query;

  // Back to the defaults: nothing in front, pointer at (0, 0), button up.
  void reset();
};

FakeWindowPlatform& fake_window_platform();

}  // namespace tav::platform
