// What a click on a tray menu item does. Skin, size, timer and toggle items
// only tell the pet page (it owns the pet's configuration); the rest act here.
#include <array>
#include <utility>

#include "tray/tray.h"

namespace tav {
namespace {

// Size menu ids and the petScale value each sends to the pages.
struct ScaleItem {
  std::string_view id;
  double scale;
};
constexpr std::array<ScaleItem, 4> kScaleItems{{
    {"scale_075", 0.75},
    {"scale_100", 1.0},
    {"scale_125", 1.25},
    {"scale_150", 1.5},
}};

// Ids passed unchanged to the pet page as the "action" of a pet-action event.
constexpr std::array<std::string_view, 10> kPetActionItems{
    "pomo_toggle",     "trigger_water",    "pomo_reset",         "toggle_privacy", "toggle_lock",
    "toggle_game_safe", "toggle_lefthand", "toggle_key_sound", "toggle_mouse_sound", "toggle_sleep",
};

}  // namespace

// Checks run in order: skin prefix, sizes, pet actions, then the items handled here. A "skin_" id
// with no matching table row falls through and matches nothing, and any unknown id does nothing.
void on_tray_menu_event(App& app, std::string_view id) {
  if (id.starts_with(kTraySkinItemPrefix)) {
    const std::string_view skin = id.substr(kTraySkinItemPrefix.size());
    for (const TraySkin& s : kTraySkins) {
      if (skin == s.skin) {
        app.emit_to_all("apply-config", ordered_json{{"skin", s.skin}});
        return;
      }
    }
  }
  for (const auto& s : kScaleItems) {
    if (id == s.id) {
      app.emit_to_all("apply-config", ordered_json{{"petScale", s.scale}});
      return;
    }
  }
  for (std::string_view action : kPetActionItems) {
    if (id == action) {
      app.emit_to_all("pet-action", ordered_json{{"action", action}});
      return;
    }
  }
  // The settings window is brought forward first (when the hook is set), then the pages are told
  // to open the update sheet.
  if (id == "open_update") {
    if (auto h = tray_hooks(); h.show_settings_window) h.show_settings_window(app);
    app.emit_to_all("open-update-sheet", ordered_json::object());
  } else if (id == "open_settings") {
    if (auto h = tray_hooks(); h.show_settings_window) h.show_settings_window(app);
  } else if (id == "toggle_autostart") {
    if (auto h = tray_hooks(); h.toggle_autostart) h.toggle_autostart(app);
  } else if (id == "relaunch_admin") {
    if (auto h = tray_hooks(); h.relaunch_as_admin) h.relaunch_as_admin(app);
  } else if (id == "reset_pos") {
    if (auto h = tray_hooks(); h.reset_pet_position) h.reset_pet_position(app);
  } else if (id == "quit") {
    // Exits with status 0.
    app.exit_app(0);
  }
}

}  // namespace tav
