// The GTK shell's one object, shared by its three parts (private to
// src/shell):
//   gtk_app_port.cpp    the App port: window operations, queries and events
//                       asked by the features, each run on the main thread
//                       (requests queued, queries block), and the router's
//                       ShellPort;
//   gtk_windows.cpp     the window and view factory: the web context and its
//                       content scheme, one window and web view per entry of
//                       the configuration, the page bridge's messages and
//                       events, and the navigation and pop-up policy;
//   gtk_event_loop.cpp  the event loop: GTK start, the main-thread queue, the
//                       worker pool, quit signals, the setup step, shutdown
//                       and relaunch, and the builder.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/content_server.h"
#include "shell/gtk_shell.h"

namespace tav {

class GtkShell;

// One window of the configuration and, once made, its native window and view
// (a window that starts hidden is made when it is first shown).
struct WindowRec {
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  std::vector<WindowEventHandler> handlers;
  std::atomic<bool> alive{true};
  int last_x = INT32_MIN, last_y = INT32_MIN, last_w = -1, last_h = -1, last_scale = -1;
  // On screen: the X server has mapped the window (under a window manager,
  // once the manager has taken it in, placed it and shown its frame).
  bool on_screen = false;
  bool shown_once = false;
  // A place asked for while the window is not on screen (logical pixels):
  // where it appears. Until it is on screen the server may still hold its
  // old place, so the queries answer this one.
  std::optional<GdkPoint> asked_pos;
  // The size the window is held at (min = max hints), 0 when it is not held.
  int fixed_w = 0, fixed_h = 0;
  // Its place is the program's own choice: the window manager must not
  // place it itself (USPosition).
  bool user_pos = false;
  // Clicks pass through the whole window (its input shape is empty).
  bool ignores_cursor = false;
  GtkShell* shell = nullptr;
};

// Sets the window's input shape from `ignores_cursor`: empty (every click
// passes through) or the whole window.
void apply_input_shape(WindowRec& w);

class GtkShell : public App, private ShellPort, public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(std::shared_ptr<const AppContext> ctx, ShellBuilder builder)
      : ctx_(std::move(ctx)),
        builder_(std::move(builder)),
        main_thread_(std::this_thread::get_id()),
        content_server_(ctx_->content),
        router_(ctx_, BridgeOptions{builder_.process_plugin_}, *this) {
    router_.set_command_handler(builder_.handler_);
  }

  // GTK and the worker pool (event loop), then the web context (windows).
  Status init();
  [[noreturn]] void run();

  // App: windows, queries, events (app port) -----------------------------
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
  void on_window_event(std::string_view label, WindowEventHandler handler) override;
  void set_window_non_activating(std::string_view label) override;
  void set_external_link_handler(std::function<void(const std::string&)> handler) override;
  void emit_to_all(std::string_view event, const ordered_json& payload) override;

  // App: the main-thread queue and the workers (event loop) --------------
  void exit_app(int code) override;
  void run_on_main(std::function<void()> fn) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void spawn_task(std::function<void()> fn) override;

 private:
  WindowRec* find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // A request on a window's record: at once on the main thread, queued from
  // elsewhere. False when there is no such window.
  template <class F>
  bool request_rec(std::string_view label, F fn) {
    WindowRec* w = find(label);
    if (!w || !w->alive.load()) return false;
    if (is_main_thread()) {
      fn(*w);
    } else {
      run_on_main([w, fn]() mutable {
        if (w->alive.load()) fn(*w);
      });
    }
    return true;
  }
  // A request on the native window: like request_rec, and when it runs on a
  // window not made yet (never shown) there is nothing to act on: it does
  // nothing. (A show queued before it has made the window by then.)
  template <class F>
  bool request(std::string_view label, F fn) {
    return request_rec(label, [fn](WindowRec& w) mutable {
      if (w.window) fn(w);
    });
  }

  template <class R>
  R on_main_sync(std::function<R()> fn) {
    if (is_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    run_on_main([promise, fn] { promise->set_value(fn()); });
    return future.get();
  }

  // The failure of a call on window `label` that is not there (or not made
  // yet).
  static Err no_window(std::string_view label) { return Err("no window \"" + std::string(label) + "\""); }
  // A request's outcome for the App port: Err when there was no window.
  static Status requested(bool done, std::string_view label) {
    if (done) return {};
    return no_window(label);
  }

  // A query on window `label`, answered on the main thread; Err when the
  // window is missing, gone or not made yet (nothing to tell).
  template <class R, class F>
  R query(std::string_view label, F fn) {
    WindowRec* w = find(label);
    if (!w || !w->alive.load()) return no_window(label);
    std::string name(label);
    return on_main_sync<R>([w, name, fn]() -> R {
      if (!w->alive.load() || !w->window) return no_window(name);
      return fn(*w);
    });
  }

  // Window and view factory.
  void init_web_context();
  // Makes the windows that start visible, without showing them: the setup
  // step places them first, then show_created_windows maps them, so each
  // appears at its place and the window manager never places it itself.
  void create_windows();
  void show_created_windows();
  // Makes the window and view of a window not made yet (main thread); false
  // when the window is gone.
  bool ensure_made(WindowRec& w);
  void make_window(WindowRec& w);
  void fire(WindowRec& w, WindowEvent& e) {
    auto handlers = w.handlers;
    for (auto& h : handlers) h(e);
  }
  void handle_message(WindowRec& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void release_message_memory(JSCContext* js);
  void hand_off_link(const char* uri);
  std::string bridge_script_for(const std::string& label) const;
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);

  // Event loop.
  [[noreturn]] void shutdown_and_exit();

  // ShellPort: what the bridge router asks of the windows and the loop.
  void deliver_event(const std::string& label, const std::string& event,
                     const std::string& payload_text) override;
  void start_dragging(const std::string& label) override;
  void show(const std::string& label) override { show_window(label); }
  void hide(const std::string& label) override { hide_window(label); }
  void focus(const std::string& label) override { focus_window(label); }
  bool is_visible(const std::string& label) override;
  std::string title(const std::string& label) override;
  double scale_factor(const std::string& label) override;
  void exit(int code, bool restart) override;

  std::shared_ptr<const AppContext> ctx_;
  ShellBuilder builder_;
  std::thread::id main_thread_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  std::string session_store_;  // the pages' store for this run only, when theirs cannot be written
  GThreadPool* pool_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowRec>> windows_;
  std::vector<std::string> window_order_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_requested_{false};
  std::mutex link_mu_;
  std::function<void(const std::string&)> link_handler_;
  ContentServer content_server_;
  BridgeRouter router_;  // main thread only
  bool collect_pending_ = false;  // main thread only
};

}  // namespace tav
