// The setup step: runs once on the main thread after the shell has created
// the windows. Each module adds its own step at its place below.
#include <utility>

#include "app/run.h"
#include "app/wiring.h"
#include "core/threads.h"
#include "external_links/external_links.h"
#include "input_hook/input_hook.h"
#include "tray/tray.h"
#include "updater/update_commands.h"
#include "window_ctl/window_ctl.h"

namespace tav {

void on_settings_window_event(App& app, WindowEvent& event) {
  // Closing the settings window only hides it; it lives as long as the process.
  if (event.kind == WindowEventKind::close_requested) {
    event.prevent_close = true;
    app.hide_window(kSettingsWindow);
  }
}

void install_settings_window_event_handler(const std::shared_ptr<App>& app) {
  if (!app->has_window(kSettingsWindow)) return;
  std::weak_ptr<App> weak = app;
  app->on_window_event(kSettingsWindow, [weak](WindowEvent& e) {
    if (auto a = weak.lock()) on_settings_window_event(*a, e);
  });
}

Status setup_app(std::shared_ptr<App> app, SetupHandOver handover) {
  auto win_state = std::move(handover.win_state);
  auto hook_state = std::move(handover.hook_state);
  auto updater_state = std::move(handover.updater_state);
  auto guard = std::move(handover.guard);

  // 0. The features meet through their hooks from here on (the tray below
  // reads the others' state through them).
  wire_features();

  // 1. Activation listener of the single instance.
  if (guard) start_single_instance_listener(*guard, [a = app] { activate_existing_instance(*a); });

  // 2. The guard goes into the state registry.
  keep_single_instance_guard(*app, std::move(guard));

  // 3. Tray (an error here ends the process with 101).
  if (Status tray = build_tray(app); !tray) return tray;

  // 4. The pet window: placed, non-activating, geometry stored, events handled.
  if (app->has_window(kPetWindow)) {
    place_pet_at_default_position(*app, kPetWindow);
    app->set_window_non_activating(kPetWindow);
    refresh_pet_geometry(*app, kPetWindow, *win_state);
    install_pet_window_event_handler(*app, win_state);
  }

  // 5. The settings window: its close only hides it.
  install_settings_window_event_handler(app);
  // Web links a page tries to open inside a view go to the system browser,
  // through the same checks as open_external_url; the views never load them.
  app->set_external_link_handler([](const std::string& url) { (void)open_url(url); });

  // 6. Click-through poller (a thread that cannot start ends the process with 101).
  if (Status poller = start_click_through_poller(app, win_state); !poller)
    return Err("unable to start the click-through poller: " + poller.error());

  // 7. Input threads.
  start_input_hook(app, hook_state, pet_origin_source(win_state));

  // 8. Start-up update check on the async runtime.
  spawn_startup_update_check(app, updater_state);

  return {};
}

}  // namespace tav
