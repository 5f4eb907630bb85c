// Pet-window control state shared by the commands, the click-through poller,
// the drag loop and the input threads. One lock per field, flags are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace tav {

// One solid rectangle of the pet, as fractions of the pet window's outer
// rectangle measured from its top-left corner.
struct HitRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const HitRect&) const = default;
};

// The pet window's outer rectangle in physical pixels and its scale factor.
struct PetGeometry {
  double x = 0, y = 0, width = 1, height = 1, scale_factor = 1.0;
  bool operator==(const PetGeometry&) const = default;
};

struct WindowCtlState {
  std::mutex hit_rects_mu;
  std::vector<HitRect> hit_rects{HitRect{0.14, 0.12, 0.72, 0.8}};

  std::mutex pet_geometry_mu;
  std::optional<PetGeometry> pet_geometry;

  std::atomic<uint64_t> drag_generation{0};
  std::atomic<bool> lock_click_through{false};
  std::atomic<bool> game_safe_mode{true};
  std::atomic<bool> passthrough_active{false};
  // Held while the mode and passthrough change together (the mode command,
  // and the poller's result of a foreground test), so a test that began
  // before the mode went off cannot turn passthrough back on after it.
  std::mutex passthrough_mu;
  std::atomic<bool> ignore_cursor_applied{false};
  std::atomic<bool> pointer_pressed{false};
  std::atomic<bool> drag_active{false};
};

}  // namespace tav
