// The table of page-to-native commands. Each module adds the commands whose
// bodies it owns.
#include "lib/commands.h"

namespace tav {

void add_core_commands(CommandTable& table);  // dispatcher-owned bodies
void add_window_ctl_commands(CommandTable& table);  // window_ctl/window_ctl.h
void add_input_permission_commands(CommandTable& table);  // input_hook/input_permission.h
void add_tray_commands(CommandTable& table);  // tray/tray.h
void add_autostart_commands(CommandTable& table);  // autostart/autostart.h
void add_elevation_commands(CommandTable& table);  // elevation/elevation.h
void add_external_links_commands(CommandTable& table);  // external_links/external_links.h
void add_updater_commands(CommandTable& table);  // updater/update_commands.h

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    add_core_commands(t);
    add_window_ctl_commands(t);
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

}  // namespace tav
