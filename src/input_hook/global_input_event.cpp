#include "input_hook/global_input_event.h"

#include <cmath>

namespace tav {
namespace {

void put_number(nlohmann::ordered_json& out, const char* key, const std::optional<double>& v) {
  if (!v) return;
  if (std::isfinite(*v))
    out[key] = *v;
  else
    out[key] = nullptr;
}

}  // namespace

nlohmann::ordered_json serialize_global_input_event(const GlobalInputEvent& ev) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = ev.kind ? ev.kind : "";
  if (ev.code) out["code"] = ev.code;
  if (ev.side) out["side"] = ev.side;
  if (ev.button) out["button"] = ev.button;
  put_number(out, "x", ev.x);
  put_number(out, "y", ev.y);
  put_number(out, "relX", ev.rel_x);
  put_number(out, "relY", ev.rel_y);
  put_number(out, "screenW", ev.screen_w);
  put_number(out, "screenH", ev.screen_h);
  return out;
}

}  // namespace tav
