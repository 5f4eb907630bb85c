#include "elevation/elevation.h"

#include "core/hooks.h"
#include "platform/services.h"

namespace tav {

std::string_view privilege_platform_name() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

bool is_process_elevated() { return platform::process_has_admin_rights(); }

bool can_relaunch_elevated() { return platform::can_start_elevated_copy(); }

ordered_json input_privilege_status(bool elevated, bool detected_elevated_window, bool can_relaunch) {
  ordered_json j;
  j["platform"] = privilege_platform_name();
  j["isElevated"] = elevated;
  j["detectedElevatedWindow"] = elevated ? false : detected_elevated_window;
  j["canRelaunchAsAdmin"] = !elevated && can_relaunch;
  return j;
}

ordered_json get_input_privilege_status() {
  return input_privilege_status(is_process_elevated(), false, can_relaunch_elevated());
}

Status relaunch_elevated() {
  if (!platform::can_start_elevated_copy()) return Err(std::string(kRelaunchUnsupportedText));
  Result<std::string> exe = platform::program_path();
  if (!exe) return Err("无法获取当前程序路径：" + os_error_text(exe.error(), exe.code()));
  if (!platform::start_elevated_copy(*exe, {std::string(kRelaunchElevatedFlag)}))
    return Err(std::string(kRelaunchRefusedText));
  return {};
}

namespace {
HookSlot<ElevationHooks> g_hooks;
}  // namespace

void set_elevation_hooks(ElevationHooks hooks) { g_hooks.set(std::move(hooks)); }

Status relaunch_as_admin_and_exit(App& app) {
  if (Status started = relaunch_elevated(); !started) return started;
  if (auto h = g_hooks.get(); h.before_exit) h.before_exit(app);
  app.exit_app(0);
  return {};
}

void add_elevation_commands(CommandTable& table) {
  table.add("get_input_privilege_status", CommandRuns::sync, [](CommandRequest&) {
    return CommandReply::of(get_input_privilege_status());
  });
  table.add("relaunch_as_admin", CommandRuns::sync, [](CommandRequest& req) {
    if (!req.app) return CommandReply::null();
    return CommandReply::done(relaunch_as_admin_and_exit(*req.app));
  });
}

}  // namespace tav
