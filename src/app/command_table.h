// The program's command table: every feature's commands, and the shell's
// command handler over it.
#pragma once

#include "core/commands.h"

namespace tav {

// The table of every built command (the features are wired on first use).
const CommandTable& command_table();

// dispatch_command_in over command_table().
bool dispatch_command(CommandRequest req);

}  // namespace tav
