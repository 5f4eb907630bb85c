// A page message as the shell receives it from one of our pages: the bridge
// router reads the envelope, runs the shell's own "plugin:…" commands, and
// hands every other command to the program's whole command table (on the
// fake platform), whose bodies read their arguments. Commands that start
// threads or end the process (drag loop, update check and install,
// relaunch) are answered without running. The message comes from the pet
// page for an input of even length, from the settings page otherwise.
// Properties: every message is answered exactly once, and the answer is a
// JSON object with "ok" and either a value or an error text.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "core/app_context.h"
#include "core/commands.h"
#include "input_hook/input_hook_state.h"
#include "window_ctl/window_ctl_state.h"
#include "fuzz_check.h"
#include "platform/fake/fake_app.h"
#include "platform/fake/fake_services.h"
#include "shell/bridge_router.h"
#include "updater/updater_state.h"

namespace {

// The windows as a display-less shell sees them.
struct QuietPort : tav::ShellPort {
  void deliver_event(const std::string&, const std::string&, const std::string&) override {}
  void start_dragging(const std::string&) override {}
  void show(const std::string&) override {}
  void hide(const std::string&) override {}
  void focus(const std::string&) override {}
  bool is_visible(const std::string&) override { return true; }
  std::string title(const std::string& label) override { return label; }
  double scale_factor(const std::string&) override { return 1.0; }
  void exit(int, bool) override {}
};

std::shared_ptr<const tav::AppContext> context() {
  static const std::string config = [] {
    std::ifstream in(TAV_APP_CONFIG);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  static const auto ctx = [] {
    tav::EmbeddedContent c;
    c.config_json = config;
    tav::Result<tav::AppContext> built = tav::generate_app_context(c);
    if (!built) std::abort();  // the program's own configuration always reads
    return std::make_shared<const tav::AppContext>(std::move(*built));
  }();
  return ctx;
}

bool left_out(std::string_view cmd) {
  return cmd == "begin_pet_drag" || cmd == "check_app_update" || cmd == "install_app_update" ||
         cmd == "relaunch_as_admin";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tav::platform::fake_services().reset();
  auto app = std::make_shared<tav::FakeApp>();
  app->manage(std::make_shared<tav::WindowCtlState>());
  app->manage(std::make_shared<tav::InputHookState>());
  app->manage(std::make_shared<tav::UpdaterState>());

  QuietPort port;
  tav::BridgeRouter router(context(), tav::BridgeOptions{true}, port);
  router.add_window("pet");
  router.add_window("settings");
  router.set_command_handler([](tav::CommandRequest req) {
    if (left_out(req.name)) {
      req.reply(tav::CommandReply::null());
      return true;
    }
    return tav::dispatch_command(std::move(req));
  });

  int answers = 0;
  router.route(size % 2 == 0 ? "pet" : "settings", text, app, [&](const tav::CommandReply& reply) {
    ++answers;
    FUZZ_CHECK(reply.ok || !reply.error.empty());
    nlohmann::json answer = nlohmann::json::parse(tav::bridge_reply_text(reply), nullptr, false);
    FUZZ_CHECK(answer.is_object() && answer.contains("ok") && answer["ok"].is_boolean());
    FUZZ_CHECK(answer["ok"] ? answer.contains("value") : answer["error"].is_string());
  });
  app->run_queued();
  FUZZ_CHECK(answers == 1);
  return 0;
}
