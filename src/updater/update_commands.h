// The self-update flows: the update check (on request and at start-up) and
// the install command, plus the commands that reach them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/commands.h"
#include "core/app.h"
#include "updater/update_records.h"
#include "updater/updater_state.h"

namespace tav {

// Services of the desktop shell that the updater calls. Wired once at set-up
// (until then they do nothing).
struct UpdaterHooks {
  std::function<void(App&)> refresh_tray_menu;        // after every successful check
  std::function<void(App&)> release_single_instance;  // right before the new program starts
  std::function<void(App&)> reclaim_single_instance;  // the new program could not be started
};
void set_updater_hooks(UpdaterHooks hooks);


// The one update check: stores its result, refreshes the tray and announces
// a found release with "app-update-available".
Result<UpdateInfo> check_for_app_update(App& app, UpdaterState& state);

// Bodies of the async commands (run on a worker).
CommandReply check_app_update(App& app, UpdaterState& state);
CommandReply install_app_update(App& app, UpdaterState& state);

// The start-up check: on a worker, 5 s after start, one check, result dropped.
void spawn_startup_update_check(std::shared_ptr<App> app, std::shared_ptr<UpdaterState> state);

// check_app_update and install_app_update (both async), get_cached_update.
void add_updater_commands(CommandTable& table);

}  // namespace tav
