// The application handle: what the native side asks of the web-view shell.
//
// The GTK/WebKitGTK shell (src/shell) implements it for the real program and
// the fake platform (src/platform/fake) for the unit tests.
//
// Main-thread rule: every window, menu, tray and event-delivery operation runs
// on the main thread. Called from another thread, a request (show, hide,
// move, emit, ...) is queued on the event loop and not awaited, and a query
// (outer position, scale factor, ...) blocks until the main thread answers.
// The main thread itself never waits for a background thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tav {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

inline constexpr std::string_view kPetWindow = "pet";
inline constexpr std::string_view kSettingsWindow = "settings";

struct PhysicalPosition {
  int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  uint32_t width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct MonitorInfo {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};
struct CursorPosition {
  double x = 0, y = 0;
};

// Events of one window, as handed to the handlers registered with
// App::on_window_event (on the main thread).
enum class WindowEventKind {
  close_requested,  // set prevent_close to keep the window
  moved,
  resized,
  scale_factor_changed,
  focused,
  unfocused,
  destroyed,
  other,
};
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::other;
  bool prevent_close = false;
};
using WindowEventHandler = std::function<void(WindowEvent&)>;

class App {
 public:
  virtual ~App() = default;

  // Windows, looked up by label ("pet", "settings"). A window that starts
  // visible appears once the setup step has run, at the place and size that
  // step gave it. A window that starts hidden is there from the start and is
  // made on screen (its page loaded) by its first show; until then the other
  // operations do nothing and the queries below answer as for a missing
  // window.
  virtual bool has_window(std::string_view label) = 0;
  virtual void show_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  virtual void unminimize_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;
  // The calls below that can fail answer Err when the request was refused or
  // the window is missing (the text says which window), or when the fact
  // cannot be read (a window without a monitor, a cursor the window system
  // does not report).
  virtual Status set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  virtual Status set_window_position(std::string_view label, PhysicalPosition pos) = 0;
  // Logical size.
  virtual Status set_window_size(std::string_view label, double width, double height) = 0;
  virtual Result<double> window_scale_factor(std::string_view label) = 0;
  virtual Result<PhysicalPosition> window_outer_position(std::string_view label) = 0;
  virtual Result<PhysicalSize> window_outer_size(std::string_view label) = 0;
  virtual Result<MonitorInfo> window_current_monitor(std::string_view label) = 0;
  // Cursor position in physical pixels of the virtual screen.
  virtual Result<CursorPosition> cursor_position() = 0;

  // Registers a handler for every event of window `label` (main thread).
  virtual void on_window_event(std::string_view label, WindowEventHandler handler) {}
  // Makes the window never take the keyboard focus (clicks still reach it).
  virtual void set_window_non_activating(std::string_view label) {}
  // Where the web views hand the http(s) addresses that a page tried to
  // navigate to or open in a new window (the views themselves never load
  // them). Unset: such requests are only refused.
  virtual void set_external_link_handler(std::function<void(const std::string& url)> handler) {}

  // Broadcast an event with a JSON payload to both pages.
  virtual void emit_to_all(std::string_view event, const ordered_json& payload) = 0;

  // Ask the event loop to end; the process then exits with `code`.
  virtual void exit_app(int code) = 0;

  // Queue `fn` on the main loop and return without waiting (always queued,
  // even when called on the main thread).
  virtual void run_on_main(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;

  // Run `fn` on a worker of the async runtime.
  virtual void spawn_task(std::function<void()> fn) = 0;

  // The state registry, one entry per type.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> lock(states_mu_);
    states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> try_get_state() const {
    std::lock_guard<std::mutex> lock(states_mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex states_mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tav
