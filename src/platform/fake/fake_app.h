// A programmable, recording application handle for unit tests.
// Everything runs on the calling thread: run_on_main and spawn_task run the
// function at once (or queue it, when `queue_main` is set, for the test to
// drain with run_queued()).
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/app.h"

namespace tav {

struct FakeWindow {
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  bool ignore_cursor = false;
  bool refuse_ignore_cursor = false;  // set_ignore_cursor_events answers Err
  PhysicalPosition position{0, 0};
  PhysicalSize size{420, 330};
  double scale_factor = 1.0;
  bool fail_queries = false;          // every query answers Err
  bool non_activating = false;
  std::optional<MonitorInfo> monitor;  // unset: window_current_monitor answers Err
};

struct FakeEmitted {
  std::string event;
  ordered_json payload;
};

class FakeApp : public App {
 public:
  FakeApp();

  std::map<std::string, FakeWindow, std::less<>> windows;
  std::optional<CursorPosition> cursor{CursorPosition{0, 0}};  // unset: cursor_position answers Err
  std::vector<FakeEmitted> emitted;
  std::vector<std::string> calls;  // "show_window pet", "set_ignore_cursor_events pet 1", ...
  std::optional<int> exit_code;
  bool queue_main = false;
  bool on_main = true;

  FakeWindow* window(std::string_view label);
  // Events with this name, in order.
  std::vector<ordered_json> events_named(std::string_view event) const;
  void run_queued();

  bool has_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void unminimize_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  Status set_ignore_cursor_events(std::string_view label, bool ignore) override;
  Status set_window_position(std::string_view label, PhysicalPosition pos) override;
  Status set_window_size(std::string_view label, double width, double height) override;
  Result<double> window_scale_factor(std::string_view label) override;
  Result<PhysicalPosition> window_outer_position(std::string_view label) override;
  Result<PhysicalSize> window_outer_size(std::string_view label) override;
  Result<MonitorInfo> window_current_monitor(std::string_view label) override;
  Result<CursorPosition> cursor_position() override;
  void emit_to_all(std::string_view event, const ordered_json& payload) override;
  void exit_app(int code) override;
  void run_on_main(std::function<void()> fn) override;
  bool is_main_thread() const override { return on_main; }
  void spawn_task(std::function<void()> fn) override;
  void on_window_event(std::string_view label, WindowEventHandler handler) override;
  void set_window_non_activating(std::string_view label) override;
  void set_external_link_handler(std::function<void(const std::string&)> handler) override;

  // Hands `event` to the handlers registered for `label`; returns it as they left it.
  WindowEvent fire_window_event(std::string_view label, WindowEvent event);
  std::map<std::string, std::vector<WindowEventHandler>, std::less<>> window_handlers;
  std::function<void(const std::string&)> external_link_handler;

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> queued_;
};

}  // namespace tav
