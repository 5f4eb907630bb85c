/*
 * Brings an existing settings window forward, then broadcasts a state request to every page.
 */
#include "app/settings_window.h"

namespace tav {

void show_settings_window(App& app) {
  if (!app.has_window(kSettingsWindow)) return;
  app.show_window(kSettingsWindow);
  app.unminimize_window(kSettingsWindow);
  app.focus_window(kSettingsWindow);
  app.emit_to_all("pet-action", ordered_json{{"action", "request_state"}});
}

}  // namespace tav
