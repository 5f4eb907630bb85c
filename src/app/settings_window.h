// Bringing the settings window forward.
#pragma once

#include "core/app.h"

namespace tav {

// Shows, unminimizes and focuses the settings window, then asks the pet page
// for its state ("pet-action" {action: "request_state"}). Does nothing without
// a settings window. Callable from any thread: the window operations and the
// broadcast go to the main thread, and the caller does not wait.
void show_settings_window(App& app);

}  // namespace tav
