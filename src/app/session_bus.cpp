/*
 * Decides whether a session bus is reachable and, when none is, points the D-Bus address at an
 * unknown transport so libraries fail instead of autolaunching one.
 */
#include "app/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/services.h"

namespace tav {

bool session_bus_exists(const std::function<const char*(const char*)>& lookup,
                        const std::function<bool(const std::string&)>& is_socket) {
  const char* address = lookup(kSessionBusVariable);
  // An empty value counts as unset, so the socket check still runs.
  if (address && *address) return true;
  const char* runtime = lookup("XDG_RUNTIME_DIR");
  return runtime && *runtime && is_socket(std::string(runtime) + "/bus");
}

bool apply_session_bus_setting() {
  const bool exists = session_bus_exists([](const char* name) { return std::getenv(name); },
                                         [](const std::string& path) {
                                           struct stat st {};
                                           return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
                                         });
  if (exists) return false;
  // The final 1 overwrites an empty value, the only kind that can be present here.
  setenv(kSessionBusVariable, kNoSessionBusAddress, 1);
  platform::withhold_from_opened_apps(kSessionBusVariable);
  return true;
}

}  // namespace tav
