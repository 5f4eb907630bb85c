#pragma once
// Started without a session bus (a plain login shell, a service), the
// toolkit's accessibility bridge (libdbus), the web engine and the tray
// library (GIO) would each "autolaunch" one through dbus-launch: a session bus
// daemon of its own session, on which the accessibility bus launcher, its bus
// daemon and the registry are then activated. None of them ends with the
// program, so every run would leave them behind. When there is no session bus,
// the program says so in its own environment before any library starts
// (apply_session_bus_setting), and nothing autolaunches one. With a session
// bus nothing changes (accessibility works through it as before), and without
// one the toolkit still finds an accessibility bus that the desktop announces
// on the X root window.
#include <functional>
#include <string>

namespace tav {

// The variable both D-Bus libraries read the session bus's address from.
inline constexpr const char* kSessionBusVariable = "DBUS_SESSION_BUS_ADDRESS";
// The address the program sets when there is no session bus: a transport
// neither library knows, so connecting fails at once instead of autolaunching
// a bus.
inline constexpr const char* kNoSessionBusAddress = "disabled:";

// Whether the libraries would find a session bus without autolaunching one:
// an address in the environment, or the user's bus socket in
// $XDG_RUNTIME_DIR/bus. `lookup` answers an environment variable's value (or
// null); `is_socket` whether a path is a socket.
bool session_bus_exists(const std::function<const char*(const char*)>& lookup,
                        const std::function<bool(const std::string&)>& is_socket);

// Sets kNoSessionBusAddress when session_bus_exists says no; applications the
// program opens for the user do not get it (they start as from the user's own
// environment). Runs once at start-up, before any thread and any library that
// may use D-Bus. Returns whether it set the address.
bool apply_session_bus_setting();

}  // namespace tav
