#include "app/wiring.h"

#include <optional>

#include "core/app_context.h"
#include "single_instance/single_instance.h"
#include "tray/tray.h"
#include "updater/update_commands.h"
#include "updater/updater.h"

namespace tav {
namespace {

// The updater's configuration, from the running program's context.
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

void wire_features() {
  set_updater_settings_source(context_updater_settings);
  set_updater_hooks({[](App& app) { refresh_tray_menu(app); },
                     [](App& app) { release_single_instance(app); }});
}

}  // namespace tav
