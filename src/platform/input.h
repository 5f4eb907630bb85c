// What the global input capture needs of the window system: raw keyboard and
// mouse records from the whole desktop (nothing grabbed, nothing injected),
// the cursor position and the monitor layout. Only facts: key names, the
// chord, throttling and the gaze decisions are made by src/input_hook.
//
// Linux: src/platform/linux/input_x11.cpp (XInput 2.2 raw events on the root
// window for all master devices, XQueryPointer, XRandR monitors, EWMH active
// window, each on a Display connection of its own) and, for Wayland sessions,
// src/platform/linux/input_devices_linux.cpp (the kernel's input devices,
// read through src/platform/linux/evdev). Tests: src/platform/fake/input.cpp
// (programmed through fake_input.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/result.h"

namespace tav::platform {

// Must run first in main, before any other thread or library talks to the
// window system (it makes Xlib safe for the input threads' connections).
void platform_init();

// What the user's active keyboard layout types with each key: per evdev key
// code, the character of the key's plain level and of its Shift level, as
// Unicode code points; 0 where the key types no character there (no symbol,
// a dead key, a function of the keyboard).
struct KeyboardLayout {
  static constexpr std::size_t kCodes = 128;
  std::array<std::array<char32_t, 2>, kCodes> chars{};
  bool operator==(const KeyboardLayout&) const = default;
};

// `devices`: the set of input devices that a device source reads changed
// (`open_devices` tells how many are open now). `layout`: the active keyboard
// layout is (now) `layout`; sent first and whenever the user switches layout.
enum class RawRecordType { key, button, motion, devices, layout };
enum class RawButton { left, right, other };

// One raw record, as plain data.
struct RawInputRecord {
  RawRecordType type = RawRecordType::key;
  // key: Linux evdev key code (X keycode minus 8), press or release, whether
  // Num Lock was on, and the window in front when the record arrived (0: none).
  uint32_t evdev_code = 0;
  bool release = false;
  bool numlock = false;
  uint64_t foreground = 0;
  // button (press or release in `release`)
  RawButton button = RawButton::other;
  // motion: device units, before pointer acceleration. `absolute` is set for
  // devices that report positions (tablets, touch screens, remote desktops),
  // whose dx/dy are then positions. `moved` is false for a record that carries
  // no x/y movement (e.g. a smooth-scroll record).
  double dx = 0, dy = 0;
  bool absolute = false;
  bool moved = false;
  // devices
  uint32_t open_devices = 0;
  // layout (never null in a layout record)
  std::shared_ptr<const KeyboardLayout> layout;
};

struct CursorPoint {
  int32_t x = 0, y = 0;
  bool operator==(const CursorPoint&) const = default;
};

// A monitor's whole rectangle (not its work area) in physical pixels of the
// virtual screen.
struct MonitorArea {
  double left = 0, top = 0, width = 0, height = 0;
  bool operator==(const MonitorArea&) const = default;
};

struct ScreenLayout {
  std::vector<MonitorArea> monitors;
  // Size of the primary screen (the primary monitor, else the whole screen).
  double primary_width = 0, primary_height = 0;
};

// One connection to the window system, used by one thread only.
class InputConnection {
 public:
  virtual ~InputConnection() = default;
  // Waits for the next raw record. False when the connection has ended (no
  // more records will come): it is the end of a stream, not a failure with a
  // reason anyone acts on, so it stays a bool. Only on a connection opened
  // with raw events.
  // The first record tells the keyboard layout, and a layout record follows
  // every switch of layout (when the window system knows the layout).
  virtual bool next_record(RawInputRecord& out) = 0;
  // The cursor position; Err when it cannot be read.
  virtual Result<CursorPoint> cursor_position() = 0;
  // The monitors as currently known (kept up to date with layout changes).
  virtual const ScreenLayout& screen_layout() = 0;
};

// Opens a connection of the calling thread's own. With `raw_events` it
// listens to the raw keyboard and mouse records of the whole desktop.
// Err, with the reason, when the window system cannot be reached (or, for
// raw events, cannot give them).
Result<std::unique_ptr<InputConnection>> open_input_connection(bool raw_events);

// Whether the desktop session is a Wayland session. The program still talks
// X11 there (through XWayland), whose raw events only cover X11 windows.
bool wayland_session();

// The keyboards and mice of the kernel, read directly: only the devices the
// user may read (file permissions: the `input` group or an ACL), opened
// read-only, never grabbed, hot-plugged devices followed. Used by one thread.
class InputDeviceSource {
 public:
  virtual ~InputDeviceSource() = default;
  // Waits for the next record of any open device, or for a change of the set
  // of open devices (a `devices` record). False when the source has ended
  // (the end of the stream, as for InputConnection::next_record).
  // Key records carry no foreground window (0): the kernel does not know it.
  virtual bool next_record(RawInputRecord& out) = 0;
  // Number of devices open now.
  virtual uint32_t open_devices() const = 0;
};

// Opens the source and reads the devices that are there now. Err when the
// devices cannot be read or watched at all.
Result<std::unique_ptr<InputDeviceSource>> open_input_device_source();

}  // namespace tav::platform
