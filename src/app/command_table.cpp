// The table of page-to-native commands. Each feature adds the commands whose
// bodies it owns; the few that only bring a window forward live here.
#include "app/command_table.h"

#include "app/wiring.h"
#include "autostart/autostart.h"
#include "app/settings_window.h"
#include "elevation/elevation.h"
#include "external_links/external_links.h"
#include "input_hook/input_hook.h"
#include "input_hook/input_permission.h"
#include "tray/tray.h"
#include "updater/update_commands.h"
#include "window_ctl/window_ctl.h"

namespace tav {
namespace {

void add_app_commands(CommandTable& table) {
  table.add("open_settings_window", CommandRuns::sync, [](CommandRequest& req) {
    if (req.app) show_settings_window(*req.app);
    return CommandReply::null();
  });
}

}  // namespace

const CommandTable& command_table() {
  static const CommandTable table = [] {
    wire_features();
    CommandTable t;
    add_app_commands(t);
    add_window_ctl_commands(t);
    add_input_hook_commands(t);
    add_input_permission_commands(t);
    add_tray_commands(t);
    add_autostart_commands(t);
    add_elevation_commands(t);
    add_external_links_commands(t);
    add_updater_commands(t);
    return t;
  }();
  return table;
}

bool dispatch_command(CommandRequest req) { return dispatch_command_in(command_table(), std::move(req)); }

}  // namespace tav
