// Shared helpers of the desktop-services tests: running a command through the
// real command table and the fake platform's clean start.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input_hook/input_hook_state.h"
#include "app/command_table.h"
#include "core/commands.h"
#include "platform/fake/fake_app.h"
#include "platform/fake/fake_services.h"
#include "updater/updater_state.h"
#include "window_ctl/window_ctl_state.h"

namespace tav::testing_services {

struct CommandOutcome {
  bool handled = false;
  std::optional<CommandReply> reply;
};

inline CommandOutcome run_command(const std::shared_ptr<App>& app, const std::string& name, json args) {
  CommandOutcome out;
  auto replies = std::make_shared<std::vector<CommandReply>>();
  CommandRequest req{name, std::move(args), app, [replies](const CommandReply& r) { replies->push_back(r); }};
  out.handled = dispatch_command(std::move(req));
  if (!replies->empty()) out.reply = replies->front();
  return out;
}

// A FakeApp with the three shared states registered, as run() leaves them.
inline std::shared_ptr<FakeApp> make_app() {
  auto app = std::make_shared<FakeApp>();
  app->manage(std::make_shared<WindowCtlState>());
  app->manage(std::make_shared<InputHookState>());
  app->manage(std::make_shared<UpdaterState>());
  return app;
}

}  // namespace tav::testing_services
