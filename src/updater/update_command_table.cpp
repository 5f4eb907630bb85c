// The update commands in the command table, and the program's wiring of the
// updater: the configuration of the running program's context, the tray
// refresh and the single-instance release.
#include "lib/app_context.h"
#include "single_instance/single_instance.h"
#include "tray/tray.h"
#include "updater/update_commands.h"
#include "updater/updater.h"

namespace tav {
namespace {

std::optional<AppUpdaterSettings> context_updater_settings() {
  const AppContext* ctx = current_app_context();
  if (!ctx) return std::nullopt;
  AppUpdaterSettings s;
  s.version = ctx->version;
  s.updater = nlohmann::json::object();
  s.updater["endpoints"] = ctx->updater.endpoints;
  s.updater["pubkey"] = ctx->updater.pubkey;
  s.updater["windows"] = {{"installMode", ctx->updater.install_mode}};
  return s;
}

}  // namespace

void wire_program_updater() {
  set_updater_settings_source(context_updater_settings);
  set_updater_hooks({[](App& app) { refresh_tray_menu(app); },
                     [](App& app) { release_single_instance(app); }});
}

void add_updater_commands(CommandTable& table) {
  wire_program_updater();
  table.add("check_app_update", CommandRuns::async, [](CommandRequest& req) {
    std::shared_ptr<App> app = req.app;
    auto state = arg_state<UpdaterState>(req, "state");
    return check_app_update(*app, *state);
  });
  table.add("install_app_update", CommandRuns::async, [](CommandRequest& req) {
    std::shared_ptr<App> app = req.app;
    auto state = arg_state<UpdaterState>(req, "state");
    return install_app_update(*app, *state);
  });
}

}  // namespace tav
