#include "input_hook/input_permission.h"

#include "input_hook/input_hook.h"
#include "core/commands.h"
#include "platform/input.h"

namespace tav {

bool input_permission_granted() {
  if (!platform::wayland_session()) return true;
  InputHookGlobal* g = input_hook_global();
  return g && g->device_source_active.load();
}

void add_input_permission_commands(CommandTable& table) {
  table.add("check_input_permission", CommandRuns::sync,
            [](CommandRequest&) { return CommandReply::of(input_permission_granted()); });

  table.add("open_input_permission_settings", CommandRuns::sync,
            [](CommandRequest&) { return CommandReply::null(); });
}

}  // namespace tav
