// Named threads with a chosen stack size, and the monotonic clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace tav {

inline constexpr std::size_t kDefaultThreadStack = 2u * 1024u * 1024u;

// Starts a detached thread named `name` (at most 15 bytes are kept; an empty
// name leaves the thread unnamed) with a stack of `stack_size` bytes.
// Returns false, with the system's error text in `error` when given, if the
// thread could not be started.
bool spawn_named_thread(const std::string& name, std::size_t stack_size, std::function<void()> body,
                        std::string* error = nullptr);

// Same, but joinable: the caller waits with the returned handle.
struct JoinableThread {
  unsigned long handle = 0;
  bool started = false;
  void join();
};
JoinableThread spawn_joinable_thread(const std::string& name, std::size_t stack_size,
                                     std::function<void()> body, std::string* error = nullptr);

using MonoClock = std::chrono::steady_clock;
inline MonoClock::time_point monotonic_now() { return MonoClock::now(); }

}  // namespace tav
