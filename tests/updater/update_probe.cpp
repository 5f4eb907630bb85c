// Test-only driver of the updater (built with its test hooks, never shipped):
// runs the update check and the install against the endpoints, key and CA
// that the integration tests pass through the environment, and prints what
// the pages and the shell would see, one line each:
//   EVENT <name> <json>     an event sent to the pages
//   HOOK <name>             refresh_tray_menu / release_single_instance /
//                           reclaim_single_instance
//   REPLY ok <json> | REPLY err <text>
//   CACHED <json|null>      what get_cached_update answers
//   STATE install_in_progress=<0|1> pending=<0|1>
// Usage: tavorine_update_probe check | install | check-install [extra args]
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "updater/update_commands.h"
#include "updater/updater.h"

namespace tav {
namespace {

std::mutex g_out;

void line(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_out);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class ProbeApp : public App {
 public:
  bool has_window(std::string_view) override { return true; }
  void show_window(std::string_view) override {}
  void hide_window(std::string_view) override {}
  void unminimize_window(std::string_view) override {}
  void focus_window(std::string_view) override {}
  Status set_ignore_cursor_events(std::string_view, bool) override { return {}; }
  Status set_window_position(std::string_view, PhysicalPosition) override { return {}; }
  Status set_window_size(std::string_view, double, double) override { return {}; }
  Result<double> window_scale_factor(std::string_view) override { return 1.0; }
  Result<PhysicalPosition> window_outer_position(std::string_view) override { return Err("no window"); }
  Result<PhysicalSize> window_outer_size(std::string_view) override { return Err("no window"); }
  Result<MonitorInfo> window_current_monitor(std::string_view) override { return Err("no window"); }
  Result<CursorPosition> cursor_position() override { return Err("no pointer"); }
  void emit_to_all(std::string_view event, const ordered_json& payload) override {
    line("EVENT " + std::string(event) + " " + payload.dump());
  }
  void exit_app(int code) override {
    line("EXIT_APP " + std::to_string(code));
    std::fflush(nullptr);
    _exit(code);
  }
  void run_on_main(std::function<void()> fn) override { fn(); }
  bool is_main_thread() const override { return true; }
  void spawn_task(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
};

void print_reply(const CommandReply& r) {
  if (r.ok) line("REPLY ok " + r.value.dump());
  else line("REPLY err " + r.error);
}

void print_state(UpdaterState& state) {
  auto cached = cached_update_info(state);
  line("CACHED " + (cached ? update_info_text(*cached) : std::string("null")));
  bool pending;
  {
    std::lock_guard<std::mutex> lock(state.pending_update_mu);
    pending = state.pending_update.has_value();
  }
  line("STATE install_in_progress=" + std::to_string(state.install_in_progress.load() ? 1 : 0) +
       " pending=" + std::to_string(pending ? 1 : 0));
}

}  // namespace
}  // namespace tav

int main(int argc, char** argv) {
  using namespace tav;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s check|install|check-install [args]\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  // The shipped configuration's shape; the tests point it elsewhere through
  // the test hooks (endpoints, key, CA, install prefix).
  set_updater_settings_source([] {
    AppUpdaterSettings s;
    s.version = kAppVersion;
    s.updater = {{"endpoints", {"https://updates.tavorine.app/updates/latest.json"}},
                 {"pubkey", ""},
                 {"windows", {{"installMode", "passive"}}}};
    return std::optional<AppUpdaterSettings>(s);
  });
  set_updater_hooks({[](App&) { line("HOOK refresh_tray_menu"); },
                     [](App&) { line("HOOK release_single_instance"); },
                     [](App&) { line("HOOK reclaim_single_instance"); }});
  ProbeApp app;
  UpdaterState state;
  if (mode == "check" || mode == "check-install") {
    print_reply(check_app_update(app, state));
    print_state(state);
  }
  if (mode == "install" || mode == "check-install") {
    print_reply(install_app_update(app, state));
    print_state(state);
    return 3;  // the install did not end the process
  }
  return 0;
}
