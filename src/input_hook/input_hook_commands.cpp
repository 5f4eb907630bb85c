// The input-capture commands of the command table.
#include "core/commands.h"
#include "input_hook/input_hook_state.h"

namespace tav {

void add_input_hook_commands(CommandTable& table) {
  table.add("set_privacy_mode", CommandRuns::sync, [](CommandRequest& req) {
    auto state = arg_state<InputHookState>(req, "state");
    bool enabled = arg_bool(req, "enabled");
    state->privacy_mode.store(enabled);
    return CommandReply::null();
  });
}

}  // namespace tav
