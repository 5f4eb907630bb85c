// The tray icon and its menu. The menu is a plain description built from the
// program's state (pending update, rights, autostart) and handed whole to the
// platform's tray; any change of that state rebuilds and replaces it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands.h"
#include "platform/services.h"

namespace tav {

inline constexpr std::string_view kTrayIconId = "tavorine-tray";
inline constexpr std::string_view kTrayTooltip = "塔沃 Tavorine";

// The skins of the companion submenu, in menu order: the item id is
// `kTraySkinItemPrefix` + the skin id, and a click applies that skin. The rows
// are generated at build time from the pages' species table (its skin
// records: id and name, in table order), so a skin added there is in the menu.
struct TraySkin {
  std::string_view skin;
  std::string_view label;
};
inline constexpr std::string_view kTraySkinItemPrefix = "skin_";
inline constexpr auto kTraySkins = std::to_array<TraySkin>({
#include "tray_skins.inc"
});

// What the menu depends on, read afresh for every build.
struct TrayMenuState {
  std::optional<std::string> pending_version;
  bool autostart_enabled = false;
  bool autostart_supported = true;
  bool elevated = false;
  bool can_relaunch = false;  // the relaunch item is enabled only when the system offers it
};

// The menu for `state`.
platform::TrayMenu tray_menu_model(const TrayMenuState& state);

// What the tray reads from and does with the other features (wired by the
// app layer; an unset hook leaves the default state or does nothing).
struct TrayHooks {
  // Fills in the pending update, the autostart state and the rights.
  std::function<void(App&, TrayMenuState&)> read_state;
  std::function<void(App&)> toggle_autostart;
  std::function<void(App&)> relaunch_as_admin;
  std::function<void(App&)> reset_pet_position;
  // Brings the settings window forward.
  std::function<void(App&)> show_settings_window;
};
void set_tray_hooks(TrayHooks hooks);
TrayHooks tray_hooks();

TrayMenuState read_tray_menu_state(App& app);
platform::TrayMenu build_tray_menu(App& app);

// Creates the icon with its menu (main thread, once, at setup); fails with the
// error text when the icon cannot be built.
Status build_tray(const std::shared_ptr<App>& app);

// Rebuilds the menu from the current state and installs it. Never fails; does
// nothing before the icon exists. Callable from any thread (the state is read
// on the caller's thread, the menu is installed on the main thread).
void refresh_tray_menu(App& app);

// The text beside the icon; an empty text removes it.
void set_tray_title(App& app, std::string_view title);

// A click on an enabled menu item (main thread).
void on_tray_menu_event(App& app, std::string_view item_id);

// update_tray_title.
void add_tray_commands(CommandTable& table);

// The icon image (64 x 64 RGBA PNG).
extern const unsigned char kTrayIconPng[];
extern const std::size_t kTrayIconPngSize;

}  // namespace tav
