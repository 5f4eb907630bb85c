// Administrator rights: the status the settings page shows and the relaunch
// with raised rights.
//
// On Linux/X11 no privilege barrier separates clients for input, so
// "elevated" means running as root, and the system offers no relaunch: the
// relaunch says so (kRelaunchUnsupportedText) and starts nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/commands.h"
#include "core/result.h"

namespace tav {

// The system's prompt was declined (or the start failed).
inline constexpr std::string_view kRelaunchRefusedText = "已取消管理员权限授权，当前继续以普通模式运行";
// This system offers no relaunch with raised rights (Linux: global input needs
// none); nothing was shown to the user.
inline constexpr std::string_view kRelaunchUnsupportedText = "Linux 版不支持以管理员身份重启，当前继续以普通模式运行";
inline constexpr std::string_view kRelaunchElevatedFlag = "--relaunch-elevated";

// "windows" or "linux".
std::string_view privilege_platform_name();

bool is_process_elevated();
// Whether the relaunch with raised rights is offered at all.
bool can_relaunch_elevated();

// InputPrivilegeStatus: platform, isElevated, detectedElevatedWindow,
// canRelaunchAsAdmin.
ordered_json input_privilege_status(bool elevated, bool detected_elevated_window, bool can_relaunch);
// The record of this process. The window system here names no window as
// running with raised rights, so detectedElevatedWindow is always false.
ordered_json get_input_privilege_status();

// Starts this program again with raised rights and "--relaunch-elevated".
Status relaunch_elevated();
// relaunch_elevated, then the `before_exit` hook (the single-instance guard
// is released) and the application asked to exit with 0. Nothing changed on
// failure.
Status relaunch_as_admin_and_exit(App& app);

// What the relaunch needs from the rest of the program (wired by the app layer).
struct ElevationHooks {
  std::function<void(App&)> before_exit;
};
void set_elevation_hooks(ElevationHooks hooks);

// get_input_privilege_status, relaunch_as_admin.
void add_elevation_commands(CommandTable& table);

}  // namespace tav
