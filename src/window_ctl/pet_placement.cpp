// Scale and default placement of the pet window on its monitor.
#include <algorithm>
#include <cmath>

#include "window_ctl/window_ctl.h"

namespace tav {

namespace {

// One axis of a resize: keep the edge towards the nearer monitor border, then
// pull the window inside the monitor when it fits. 32-bit wrapping sums.
int32_t scaled_axis(int32_t pos, uint32_t size, int32_t new_size, int32_t mpos, uint32_t msize) {
  const double centre = static_cast<double>(pos) + static_cast<double>(size) / 2.0;
  const double mcentre = static_cast<double>(mpos) + static_cast<double>(msize) / 2.0;
  int32_t p = centre < mcentre ? pos : wrap_add(wrap_add(pos, size), -int64_t{new_size});
  const int32_t far_limit = wrap_add(wrap_add(mpos, msize), -int64_t{new_size});
  if (far_limit >= mpos) p = p < mpos ? mpos : std::min(p, far_limit);
  return p;
}

}  // namespace

LogicalSize pet_logical_size(double scale) {
  using namespace pet_scale;
  // A NaN scale keeps the base size rather than producing a NaN window.
  double s = std::isnan(scale) ? 1.0 : std::clamp(scale, kMinScale, kMaxScale);
  return {std::round(kBaseWidth * s), std::round(kBaseHeight * s)};
}

PhysicalPosition scaled_pet_position(PhysicalPosition pos, PhysicalSize size, LogicalSize new_size,
                                     double f, const std::optional<MonitorInfo>& monitor) {
  if (!monitor) return pos;
  const int32_t pw = round_to_i32(new_size.width * f);
  const int32_t ph = round_to_i32(new_size.height * f);
  return {scaled_axis(pos.x, size.width, pw, monitor->position.x, monitor->size.width),
          scaled_axis(pos.y, size.height, ph, monitor->position.y, monitor->size.height)};
}

PhysicalPosition default_pet_position(const MonitorInfo& m, PhysicalSize size) {
  const int32_t margin = trunc_to_i32(pet_scale::kCornerMargin * m.scale_factor);
  const int32_t x = wrap_add(wrap_add(m.position.x, m.size.width),
                             -int64_t{wrap_add(static_cast<int32_t>(size.width), margin)});
  const int32_t y = wrap_add(wrap_add(m.position.y, m.size.height),
                             -int64_t{wrap_add(static_cast<int32_t>(size.height), margin)});
  return {x, y};
}

Status apply_pet_scale(App& app, std::string_view window, double scale) {
  auto pos = app.window_outer_position(window);
  if (!pos) return Err("failed to read the pet window's position");
  auto size = app.window_outer_size(window);
  if (!size) return Err("failed to read the pet window's size");
  // The shell answers no monitor both for a window off every monitor and for
  // a monitor it cannot read; either way the window is resized in place.
  auto monitor = app.window_current_monitor(window);
  const double f = app.window_scale_factor(window).value_or(1.0);
  const LogicalSize new_size = pet_logical_size(scale);
  const PhysicalPosition target = scaled_pet_position(*pos, *size, new_size, f, monitor.as_optional());
  if (!app.set_window_size(window, new_size.width, new_size.height))
    return Err("failed to resize the pet window");
  (void)app.set_window_position(window, target);  // a failure is dropped
  return {};
}

void place_pet_at_default_position(App& app, std::string_view window) {
  auto monitor = app.window_current_monitor(window);
  if (!monitor) return;
  auto size = app.window_outer_size(window);
  if (!size) return;
  (void)app.set_window_position(window, default_pet_position(*monitor, *size));  // as above
}

Status set_pet_scale(App& app, WindowCtlState& state, double scale) {
  if (!app.has_window(kPetWindow)) return Err(kPetWindowNotFound);
  if (Status resized = apply_pet_scale(app, kPetWindow, scale); !resized) return resized;
  refresh_pet_geometry(app, kPetWindow, state);
  return {};
}

void reset_pet_position(App& app, WindowCtlState& state) {
  if (!app.has_window(kPetWindow)) return;
  place_pet_at_default_position(app, kPetWindow);
  refresh_pet_geometry(app, kPetWindow, state);
}

}  // namespace tav
