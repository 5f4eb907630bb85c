#include "platform/fake/fake_window.h"

namespace tav::platform {

void FakeWindowPlatform::reset() {
  std::lock_guard<std::mutex> lock(mu);
  foreground.reset();
  own_pid = 4242;
  pointer = PointerState{};
  foreground_queries = 0;
  during_foreground_query = nullptr;
}

FakeWindowPlatform& fake_window_platform() {
  static FakeWindowPlatform p;
  return p;
}

Result<std::optional<ForegroundWindowInfo>> foreground_window() {
  auto& p = fake_window_platform();
  if (p.during_foreground_query) p.during_foreground_query();
  std::lock_guard<std::mutex> lock(p.mu);
  ++p.foreground_queries;
  return p.foreground;
}

uint32_t own_process_id() {
  auto& p = fake_window_platform();
  std::lock_guard<std::mutex> lock(p.mu);
  return p.own_pid;
}

Result<PointerState> query_pointer() {
  auto& p = fake_window_platform();
  std::lock_guard<std::mutex> lock(p.mu);
  if (!p.pointer) return Err("the pointer cannot be read");
  return *p.pointer;
}

}  // namespace tav::platform
