// Named threads with a chosen stack size, and the monotonic clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "core/result.h"

namespace tav {

inline constexpr std::size_t kDefaultThreadStack = 2u * 1024u * 1024u;

// Starts a detached thread named `name` (at most 15 bytes are kept; an empty
// name leaves the thread unnamed) with a stack of `stack_size` bytes.
// Fails with the system's error text if the thread could not be started.
Status spawn_named_thread(const std::string& name, std::size_t stack_size, std::function<void()> body);

// Same, but joinable: the caller waits with the returned handle.
struct JoinableThread {
  unsigned long handle = 0;
  bool started = false;
  void join();
};
Result<JoinableThread> spawn_joinable_thread(const std::string& name, std::size_t stack_size,
                                             std::function<void()> body);

using MonoClock = std::chrono::steady_clock;
inline MonoClock::time_point monotonic_now() { return MonoClock::now(); }

}  // namespace tav
