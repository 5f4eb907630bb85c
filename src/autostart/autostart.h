// Autostart at log-on: the desktop's autostart entry for this program
// (XDG autostart: $XDG_CONFIG_HOME/autostart/tavorine.desktop), written only
// when the user asks for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/commands.h"
#include "core/result.h"

namespace tav {

inline constexpr std::string_view kAutostartMode = "xdg_autostart";
inline constexpr std::string_view kAutostartFlag = "--autostart";

struct AutostartStatus {
  bool enabled = false;
  bool supported = true;
  std::string mode = std::string(kAutostartMode);
  std::optional<std::string> detail;
  bool operator==(const AutostartStatus&) const = default;
};

// {"enabled":..,"supported":..,"mode":..,"detail":..} in this order.
ordered_json autostart_status_json(const AutostartStatus& status);

// Whether an entry with this text starts the program at log-on: it holds
// something, and its [Desktop Entry] group neither hides it (Hidden=true)
// nor switches it off (X-GNOME-Autostart-enabled=false).
bool autostart_entry_enabled(std::string_view content);

// The path as it goes into the entry: made valid UTF-8, white space and then
// double quotation marks removed at both ends.
std::string autostart_clean_path(std::string_view exe_path);
// Why an entry cannot name the program at `exe_path` so that the desktop's
// readers start exactly it (an errno for the write's error text), or 0.
// EILSEQ: not UTF-8. EINVAL: not a full path; the cleaning above would
// change it; it holds a control character; a backslash (systemd's autostart
// generator reads one as a C escape, where GLib and the Desktop Entry rules
// take it as itself); a "%" together with a "=" (see autostart_exec_value).
int autostart_path_problem(std::string_view exe_path);
// The Exec value: the quoted path and " --autostart", escaped by the Desktop
// Entry rules (quoting rules inside the quotes, "%%" for "%", then the
// string-value escapes). GLib and systemd look the program up before they
// expand "%%", so a path with a "%" is started through "env" (which would
// take a path with a "=" for a variable).
std::string autostart_exec_value(std::string_view exe_path);
// The whole entry.
std::string autostart_entry_text(std::string_view exe_path);

// The program an entry starts: the Exec value of its [Desktop Entry] group
// with the string escapes undone, then its first argument (between double
// quotation marks with their backslash escapes, or up to the first blank),
// or the second when the first is "env", "%%" read as "%". None when there
// is no Exec value, its quotation is not closed, or the desktop's readers
// would start nothing: a first argument with a "%" (they look the program up
// before expanding "%%") or a program with a backslash.
std::optional<std::string> autostart_entry_program(std::string_view content);

// The path the entry names for the running program, whose path the system
// gives as `exe_path`. Once the program file was replaced while it runs (a
// package upgrade), the system names the old file "<path> (deleted)"; the
// entry then names the file now at <path>, the installed program. An error
// text when no program file is at either place.
Result<std::string> autostart_program_path(std::string_view exe_path);

// Error texts.
std::string autostart_folder_error_text(int code);
std::string autostart_remove_error_text(int code);
std::string autostart_write_error_text(int code);

// Enabled when the entry exists, counts as on and the program it names is
// there to start.
AutostartStatus get_autostart_status();
// Writes (true) or removes (false) the entry; the status read afterwards, or
// the error text.
Result<AutostartStatus> write_autostart(bool enabled);
// write_autostart; on success the `changed` hook runs (the tray menu is
// rebuilt) and "autostart-changed" is sent with the new status.
Result<AutostartStatus> set_autostart_enabled(App& app, bool enabled);
// The tray's switch: set_autostart_enabled to the opposite of the current
// state; a failure is dropped (the tray shows no messages).
void toggle_autostart(App& app);
// Opens the folder of the autostart entries with the desktop's file handler.
Status open_autostart_settings();

// What a change of the entry tells the rest of the program (wired by the app
// layer).
struct AutostartHooks {
  std::function<void(App&)> changed;
};
void set_autostart_hooks(AutostartHooks hooks);

// get_autostart_status, set_autostart_enabled, open_autostart_settings.
void add_autostart_commands(CommandTable& table);

}  // namespace tav
