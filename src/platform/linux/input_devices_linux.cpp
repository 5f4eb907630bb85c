// Wayland sessions: the session is told by the environment the session
// manager sets; the input devices are the kernel's, under /dev/input.
#include <cstdlib>
#include <cstring>

#include "platform/input.h"
#include "platform/linux/evdev/evdev_devices.h"

namespace tav::platform {

bool wayland_session() {
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  if (wl && *wl) return true;
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type && std::strcmp(type, "wayland") == 0;
}

Result<std::unique_ptr<InputDeviceSource>> open_input_device_source() {
  auto set = std::make_unique<evdev::EvdevDeviceSet>("/dev/input", evdev::classify_with_libevdev);
  if (!set->watching() && set->open_devices() == 0) return Err("no input device can be read or watched");
  return std::unique_ptr<InputDeviceSource>(std::move(set));
}

}  // namespace tav::platform
