// Administrator rights: the status the settings page shows and the relaunch
// with raised rights.
//
// On Linux/X11 no privilege barrier separates clients for input, so
// "elevated" means running as root, and the system offers no relaunch: the
// relaunch answers its refusal text and starts nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/input_hook_state.h"
#include "core/commands.h"

namespace tav {

inline constexpr std::string_view kRelaunchRefusedText = "已取消管理员权限授权，当前继续以普通模式运行";
inline constexpr std::string_view kRelaunchElevatedFlag = "--relaunch-elevated";

// "windows" or "linux".
std::string_view privilege_platform_name();

bool is_process_elevated();
// Whether the relaunch with raised rights is offered at all.
bool can_relaunch_elevated();

// InputPrivilegeStatus: platform, isElevated, detectedElevatedWindow,
// canRelaunchAsAdmin.
ordered_json input_privilege_status(bool elevated, bool detected_elevated_window, bool can_relaunch);
ordered_json get_input_privilege_status(InputHookState& state);

// Starts this program again with raised rights and "--relaunch-elevated".
// Nothing on success, else the error text.
std::optional<std::string> relaunch_elevated();
// relaunch_elevated, then the single-instance guard is released and the
// application asked to exit with 0. The error text on failure (nothing
// changed then).
std::optional<std::string> relaunch_as_admin_and_exit(App& app);

// get_input_privilege_status, relaunch_as_admin.
void add_elevation_commands(CommandTable& table);

}  // namespace tav
