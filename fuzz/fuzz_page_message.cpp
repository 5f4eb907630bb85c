// A page message as the shell receives it, read and dispatched through the
// program's whole command table (on the fake platform): the message text,
// its command name and its argument object, read by every command's
// argument readers. Commands that start threads or end the process (drag
// loop, update check and install, relaunch) are left out. Properties: a
// known command answers exactly once, with its value or an error text.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "core/commands.h"
#include "core/input_hook_state.h"
#include "core/window_ctl_state.h"
#include "fuzz_check.h"
#include "platform/fake/fake_app.h"
#include "platform/fake/fake_services.h"
#include "updater/updater_state.h"

namespace {

bool left_out(std::string_view cmd) {
  return cmd == "begin_pet_drag" || cmd == "check_app_update" || cmd == "install_app_update" ||
         cmd == "relaunch_as_admin";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return 0;
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return 0;
  std::string name = cmd->get<std::string>();
  if (left_out(name)) return 0;
  auto args = message.find("args");

  tav::platform::fake_services().reset();
  auto app = std::make_shared<tav::FakeApp>();
  app->manage(std::make_shared<tav::WindowCtlState>());
  app->manage(std::make_shared<tav::InputHookState>());
  app->manage(std::make_shared<tav::UpdaterState>());
  int replies = 0;
  // The argument tree is moved, never copied (a copy recurses into deep nesting).
  tav::CommandRequest req{name, args == message.end() ? nlohmann::json::object() : std::move(*args), app,
                          [&](const tav::CommandReply& r) {
                            ++replies;
                            FUZZ_CHECK(r.ok || !r.error.empty());
                          }};
  bool handled = tav::dispatch_command(std::move(req));
  app->run_queued();
  FUZZ_CHECK(handled ? replies == 1 : replies == 0);
  return 0;
}
