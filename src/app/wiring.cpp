/*
 * Connects the features by installing function hooks: the updater takes its configuration from the
 * current application context and asks for tray refreshes and single-instance release or reclaim.
 * The tray reads autostart, elevation and update state through read_tray_state. The pet position
 * reaches the input capture through a geometry-snapshot closure.
 */
#include "app/wiring.h"

#include <optional>

#include "app/settings_window.h"
#include "autostart/autostart.h"
#include "core/app_context.h"
#include "elevation/elevation.h"
#include "input_hook/input_hook_state.h"
#include "single_instance/single_instance.h"
#include "tray/tray.h"
#include "updater/update_commands.h"
#include "updater/update_records.h"
#include "updater/updater.h"
#include "window_ctl/window_ctl.h"

namespace tav {
namespace {

// The updater's configuration, from the running program's context.
std::optional<AppUpdaterSettings> context_updater_settings() {
  const AppContext* ctx = current_app_context();
  // Without a current context the source yields no settings.
  if (!ctx) return std::nullopt;
  AppUpdaterSettings s;
  s.version = ctx->version;
  s.updater = nlohmann::json::object();
  // The updater block is rebuilt as JSON with the keys endpoints, pubkey and windows.installMode.
  s.updater["endpoints"] = ctx->updater.endpoints;
  s.updater["pubkey"] = ctx->updater.pubkey;
  s.updater["windows"] = {{"installMode", ctx->updater.install_mode}};
  return s;
}

// The tray menu's view of the other features.
void read_tray_state(App& app, TrayMenuState& s) {
  // Without a registered updater state, pending_version keeps whatever value s already held.
  if (auto updater = app.try_get_state<UpdaterState>()) s.pending_version = pending_update_version(*updater);
  AutostartStatus autostart = get_autostart_status();
  s.autostart_enabled = autostart.enabled;
  s.autostart_supported = autostart.supported;
  s.elevated = is_process_elevated();
  s.can_relaunch = can_relaunch_elevated();
}

}  // namespace

void wire_features() {
  set_updater_settings_source(context_updater_settings);
  set_updater_hooks({[](App& app) { refresh_tray_menu(app); },
                     [](App& app) { release_single_instance(app); },
                     [](App& app) { (void)reclaim_single_instance(app); }});
  set_tray_hooks({read_tray_state, [](App& app) { toggle_autostart(app); },
                  [](App& app) { (void)relaunch_as_admin_and_exit(app); },
                  [](App& app) {
                    if (app.has_window(kPetWindow)) place_pet_at_default_position(app, kPetWindow);
                  },
                  show_settings_window});
  set_autostart_hooks({[](App& app) { refresh_tray_menu(app); }});
  set_elevation_hooks({[](App& app) { release_single_instance(app); }});
  set_single_instance_hooks({show_settings_window});
  set_window_ctl_hooks({[](App& app, bool enabled) {
    // Window control's game-safe switch is copied into the input state, only when that state is
    // registered.
    if (auto input = app.try_get_state<InputHookState>()) input->game_safe_mode.store(enabled);
  }});
}

PetOriginSource pet_origin_source(std::shared_ptr<WindowCtlState> state) {
  return [state = std::move(state)]() -> std::optional<PetWindowOrigin> {
    // When no snapshot is available the capture gets no origin; otherwise x, y and the scale
    // factor pass through unchanged.
    std::optional<PetGeometry> geo = try_pet_geometry_snapshot(*state);
    if (!geo) return std::nullopt;
    return PetWindowOrigin{geo->x, geo->y, geo->scale_factor};
  };
}

}  // namespace tav
