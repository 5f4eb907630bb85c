// The table of page-to-native commands. Each module adds the commands whose
// bodies it owns.
#include "lib/commands.h"

namespace tav {

void add_core_commands(CommandTable& table);  // dispatcher-owned bodies
void add_window_ctl_commands(CommandTable& table);  // window_ctl/window_ctl.h

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    add_core_commands(t);
    add_window_ctl_commands(t);
    return t;
  }();
  return table;
}

}  // namespace tav
