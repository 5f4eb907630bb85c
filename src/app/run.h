// Process start-up: the single-instance decision, the shared states, the
// application context built on its own thread, the shell and its event loop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "input_hook/input_hook_state.h"
#include "single_instance/single_instance.h"
#include "updater/updater_state.h"
#include "window_ctl/window_ctl_state.h"

namespace tav {

// The command line as main received it (program path first).
void set_command_line(int argc, char** argv);
const std::vector<std::string>& command_line();

// True if any argument equals "--relaunch-elevated" exactly.
bool was_relaunched_elevated();
bool was_relaunched_elevated(const std::vector<std::string>& args);
// True if any argument equals "--automation" (tests drive the views with
// WebKitWebDriver).
bool automation_requested(const std::vector<std::string>& args);

// Returns only when another instance runs; otherwise the event loop ends
// the process.
void run();

// What run hands to the setup step, in this order.
struct SetupHandOver {
  std::unique_ptr<SingleInstanceGuard> guard;
  std::shared_ptr<WindowCtlState> win_state;
  std::shared_ptr<InputHookState> hook_state;
  std::shared_ptr<UpdaterState> updater_state;
};

// The setup step: wires the native side together once the windows exist.
// Fails with the error of the failed step (the process then ends with 101).
Status setup_app(std::shared_ptr<App> app, SetupHandOver handover);

// Handler of the settings window's events, and its registration (skipped
// without a settings window).
void on_settings_window_event(App& app, WindowEvent& event);
void install_settings_window_event_handler(const std::shared_ptr<App>& app);

}  // namespace tav
