// Operating-system services of the desktop-services modules: the
// single-instance lock and its activation channel, the tray icon, the
// autostart entry, the process's rights and opening links with the desktop's
// default handler. Only facts and actions here; every decision (how often to
// retry, which entries the menu has, what an autostart entry says, which
// links may be opened) is made by the portable code in src/single_instance,
// src/tray, src/autostart, src/elevation and src/external_links.
//
// Linux: src/platform/linux/{single_instance,tray,autostart,elevation,open_link}.cpp
// Tests: src/platform/fake/services.cpp (programmable, see fake_services.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tav::platform {

// ---- single instance -------------------------------------------------------

// What one attempt at the lock found when the lock could be looked at.
struct InstanceLock {
  int handle = -1;              // this process now holds the lock (valid unless held_elsewhere)
  bool held_elsewhere = false;  // another process holds it, or may not be looked at by us
  bool operator==(const InstanceLock&) const = default;
};

// One non-blocking attempt at the per-user lock called `name`. Fails with the
// system's reason when the lock cannot be made at all (the caller then runs
// unguarded).
Result<InstanceLock> try_instance_lock(std::string_view name);
// Gives the lock up (closes the handle).
void close_instance_lock(int handle);

// Looks for the activation endpoint of the instance holding lock `name` and,
// when one answers, hands it the activation message. Fails when no endpoint
// took it (none there, or it belongs to another user).
Status post_activation(std::string_view name);

// The running instance's activation endpoint. `open` fails with the system's
// reason when it cannot be created; the handle it gives is never 0. `serve` blocks, calling `on_activate` once per valid activation
// message from a process of the same user, until `shut` is called (from any
// thread) or the endpoint fails. `shut` also withdraws the endpoint's address
// at once, so that no later start can reach it; `free` releases what is left
// once `serve` has returned.
Result<intptr_t> open_activation_endpoint(std::string_view name);
void serve_activation_endpoint(intptr_t endpoint, const std::function<void()>& on_activate);
void shut_activation_endpoint(intptr_t endpoint);
void free_activation_endpoint(intptr_t endpoint);

void sleep_ms(unsigned ms);

// ---- tray icon -------------------------------------------------------------

// One entry of a tray menu as the tray shows it.
struct TrayMenuEntry {
  enum class Kind { item, separator, submenu };
  Kind kind = Kind::item;
  std::string id;     // items only
  std::string label;  // items and submenus
  bool enabled = true;
  std::vector<TrayMenuEntry> children;  // submenus only
  bool operator==(const TrayMenuEntry&) const = default;
};
using TrayMenu = std::vector<TrayMenuEntry>;

struct TrayIconSpec {
  std::string id;
  const unsigned char* png = nullptr;  // the icon image, PNG-encoded
  std::size_t png_size = 0;
  std::string tooltip;
  bool menu_on_left_click = true;
};

// Main thread only. Creates the tray icon with its menu; `on_item` is called
// on the main thread with the id of a clicked enabled item. Fails with an
// error text when the icon cannot be built (the image does not decode, ...). A
// desktop without a tray host is not an error: the icon then simply shows
// nowhere.
Status tray_create(const TrayIconSpec& spec, const TrayMenu& menu,
                   std::function<void(const std::string& item_id)> on_item);
bool tray_exists(std::string_view id);
// Replaces the whole menu.
Status tray_set_menu(std::string_view id, const TrayMenu& menu);
// The text shown beside the icon; none removes it. The tooltip stays.
Status tray_set_title(std::string_view id, const std::optional<std::string>& title);

// ---- autostart entry ---------------------------------------------------------

// The text of the autostart entry, or none when there is none. Fails when
// there is one that cannot be read.
Result<std::optional<std::string>> read_autostart_entry();
// Creates the folder of the autostart entry when missing. The code of a
// failure is an errno.
Status prepare_autostart_folder();
// Replaces the entry with `content` in one step (a reader sees the old or
// the new text, never a part). The code of a failure is an errno.
Status write_autostart_entry(const std::string& content);
// Removes the entry. The code of a failure is an errno: ENOENT when there
// was none.
Status remove_autostart_entry();
// The location of the entries (a URI the desktop's file handler opens). Fails
// with code ENOENT when there is no such location.
Result<std::string> autostart_folder_uri();

// The running executable's full path as the system gives it (bytes): the one
// place the program learns its own path. Fails with the system's message and
// errno.
Result<std::string> program_path();
// Whether `path` names a program file that can be started: a regular file
// with execute permission (a bare name is looked up in PATH). Fails with the
// reason it cannot (code ENOENT, EACCES, ...).
Status check_program_file(const std::string& path);

// ---- rights ------------------------------------------------------------------

// The process runs with administrator (root) rights.
bool process_has_admin_rights();
// The system can start a copy of this program with administrator rights.
bool can_start_elevated_copy();
// Starts `exe` with raised rights and `args`, without waiting for it; fails
// when it was refused or could not be started.
Status start_elevated_copy(const std::string& exe, const std::vector<std::string>& args);

// ---- links -------------------------------------------------------------------

// Hands `uri` to the desktop's default handler for it (never through a
// shell). A failure carries the handler's message and its non-zero code (-1
// when the system gives none).
Status open_with_default_handler(const std::string& uri);

// A variable the program set in its own environment for itself only (main
// thread, at start-up): the applications open_with_default_handler starts get
// the environment without it.
void withhold_from_opened_apps(const std::string& name);

// The user's text for such a failure: "打开链接失败（错误码：<code>）".
inline std::string open_link_failed_text(long long code) {
  return "打开链接失败（错误码：" + std::to_string(code) + "）";
}

}  // namespace tav::platform
