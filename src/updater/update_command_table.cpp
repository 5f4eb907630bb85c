// The update commands in the command table.
#include "updater/update_commands.h"
#include "updater/updater.h"

namespace tav {

// Registers the three update commands. The two async ones reach the network through the shared
// flows, while get_cached_update runs synchronously and only reads what the last check stored.
// Every handler takes the UpdaterState from the request argument "state".
void add_updater_commands(CommandTable& table) {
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
  table.add("get_cached_update", CommandRuns::sync, [](CommandRequest& req) {
    auto state = arg_state<UpdaterState>(req, "state");
    std::optional<UpdateInfo> info = cached_update_info(*state);
    // Null means nothing has been stored yet; a check that found no release stores a record with
    // hasUpdate false, which is serialized instead.
    if (!info) return CommandReply::null();
    return CommandReply::of(serialize_update_info(*info));
  });
}

}  // namespace tav
