// Window-system facts the pet-window control needs beyond the application
// handle: the foreground window (for game-safe passthrough) and the pointer
// with its left button (for the native drag). A call answers Err when the
// window system cannot be reached or read.
//
// Linux: src/platform/linux/window_x11.cpp (EWMH + XRandR + XQueryPointer on
// a Display connection of its own). Tests: src/platform/fake/window.cpp.
#pragma once

#include <cstdint>
#include <optional>

#include "core/result.h"

namespace tav::platform {

// A rectangle of the virtual screen in physical pixels; right and bottom are
// exclusive, as in a window rectangle.
struct ScreenRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// What the window system says about the window in front. Only facts: the
// decision (is it a full-screen application of another process?) is made by
// the caller.
struct ForegroundWindowInfo {
  // Owning process id (_NET_WM_PID); 0 when the window does not tell.
  uint32_t pid = 0;
  // The desktop or a panel/dock: never a full-screen application.
  bool desktop_or_panel = false;
  // The window manager has made the window full screen (_NET_WM_STATE_FULLSCREEN).
  bool fullscreen_state = false;
  // Outer rectangle of the window including its frame; absent when unknown.
  std::optional<ScreenRect> window_rect;
  // Full rectangle (not the work area) of the monitor nearest to the window;
  // absent when no monitor is known.
  std::optional<ScreenRect> monitor_rect;
};

// The window in front (the active window); nullopt when there is none, Err
// when the window system cannot be reached.
Result<std::optional<ForegroundWindowInfo>> foreground_window();

// This process's id, as the window system reports window owners.
uint32_t own_process_id();

struct PointerState {
  double x = 0, y = 0;  // physical pixels of the virtual screen
  bool left_button_down = false;
};

// The pointer and its left button, read from the window system at the moment
// of the call (not from queued events); Err when it cannot be read.
Result<PointerState> query_pointer();

}  // namespace tav::platform
