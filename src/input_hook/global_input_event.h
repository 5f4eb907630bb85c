// One translated input event, as it travels from the input threads to the
// pages ("global-input"). Its texts are static strings from fixed tables, so
// an event owns no heap memory and queueing it allocates nothing.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace tav {

struct GlobalInputEvent {
  // "key_down", "key_up", "privacy_toggle", "mouse_down", "mouse_up" or "mouse_move".
  const char* kind = nullptr;
  const char* code = nullptr;    // key-code name, privacy mode off
  const char* side = nullptr;    // "L" or "R", privacy mode on
  const char* button = nullptr;  // "left" or "right"
  std::optional<double> x, y;
  std::optional<double> rel_x, rel_y;
  std::optional<double> screen_w, screen_h;
};

inline constexpr const char* kEventGlobalInput = "global-input";

// The JSON object of one event: keys in the order kind, code, side, button,
// x, y, relX, relY, screenW, screenH; absent fields are left out.
nlohmann::ordered_json serialize_global_input_event(const GlobalInputEvent& ev);

}  // namespace tav
