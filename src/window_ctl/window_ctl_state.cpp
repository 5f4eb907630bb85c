// The window-control record's own operations: geometry cache, hit rectangles
// and the flag commands.
#include <cmath>
#include <limits>
#include <thread>

#include "core/hooks.h"
#include "window_ctl/window_ctl.h"

namespace tav {

namespace {
HookSlot<WindowCtlHooks> g_hooks;

struct SystemClock final : Clock {
  MonoClock::time_point now() override { return monotonic_now(); }
  void sleep(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

void set_window_ctl_hooks(WindowCtlHooks hooks) { g_hooks.set(std::move(hooks)); }

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

int32_t trunc_to_i32(double v) {
  if (std::isnan(v)) return 0;
  double t = std::trunc(v);
  if (t >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (t <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(t);
}

int32_t wrap_add(int32_t a, int64_t b) {
  uint32_t r = static_cast<uint32_t>(a) + static_cast<uint32_t>(static_cast<uint64_t>(b));
  return static_cast<int32_t>(r);
}

void store_pet_geometry(WindowCtlState& state, int32_t x, int32_t y, uint32_t width,
                        uint32_t height, double scale) {
  PetGeometry g;
  g.x = static_cast<double>(x);
  g.y = static_cast<double>(y);
  g.width = width == 0 ? 1.0 : static_cast<double>(width);
  g.height = height == 0 ? 1.0 : static_cast<double>(height);
  g.scale_factor = (std::isfinite(scale) && scale > 0.1) ? scale : 1.0;
  std::lock_guard<std::mutex> lock(state.pet_geometry_mu);
  state.pet_geometry = g;
}

void refresh_pet_geometry(App& app, std::string_view window, WindowCtlState& state) {
  auto pos = app.window_outer_position(window);
  auto size = app.window_outer_size(window);  // asked even when the position failed
  if (!pos || !size) return;
  double scale = app.window_scale_factor(window).value_or(1.0);
  store_pet_geometry(state, pos->x, pos->y, size->width, size->height, scale);
}

std::optional<PetGeometry> pet_geometry_snapshot(WindowCtlState& state) {
  std::lock_guard<std::mutex> lock(state.pet_geometry_mu);
  return state.pet_geometry;
}

std::optional<PetGeometry> try_pet_geometry_snapshot(WindowCtlState& state) {
  std::unique_lock<std::mutex> lock(state.pet_geometry_mu, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return state.pet_geometry;
}

void update_hit_rects(WindowCtlState& state, std::vector<HitRect> rects) {
  std::vector<HitRect> old;
  {
    std::lock_guard<std::mutex> lock(state.hit_rects_mu);
    old.swap(state.hit_rects);
    state.hit_rects = std::move(rects);
  }
  // `old` is released here, outside the lock.
}

std::vector<HitRect> hit_rects_snapshot(WindowCtlState& state) {
  std::lock_guard<std::mutex> lock(state.hit_rects_mu);
  return state.hit_rects;
}

void set_game_safe_mode(App& app, WindowCtlState& win_state, bool enabled) {
  {
    // Once the mode is off, a foreground test still underway cannot turn
    // passthrough back on (the poller checks the mode under the same lock).
    std::lock_guard<std::mutex> lock(win_state.passthrough_mu);
    win_state.game_safe_mode.store(enabled);
  }
  if (auto h = g_hooks.get(); h.game_safe_mode_changed) h.game_safe_mode_changed(app, enabled);
  if (enabled) return;  // the poller tests the foreground window on its next pass
  // Sent while held, so it follows any value the poller sent before.
  std::lock_guard<std::mutex> lock(win_state.passthrough_mu);
  if (win_state.passthrough_active.exchange(false))
    app.emit_to_all(kGamePassthroughChangedEvent, ordered_json(false));
}

void on_pointer_pressed(App& app, WindowCtlState& state, bool pressed) {
  state.pointer_pressed.store(pressed);
  if (!pressed) return;  // the poller decides on its next pass
  if (state.lock_click_through.load()) return;
  if (!app.has_window(kPetWindow)) return;
  if (state.ignore_cursor_applied.load()) {
    if (app.set_ignore_cursor_events(kPetWindow, false)) state.ignore_cursor_applied.store(false);
  }
}

void set_lock_click_through(App& app, WindowCtlState& state, bool locked) {
  state.lock_click_through.store(locked);
  if (!locked) return;  // the poller takes the window back over on its next pass
  state.drag_active.store(false);
  state.pointer_pressed.store(false);
  if (!app.has_window(kPetWindow)) return;
  // Marked only when the request was accepted, so the poller retries a
  // refused one (it compares its wanted state with this flag).
  if (app.set_ignore_cursor_events(kPetWindow, true)) state.ignore_cursor_applied.store(true);
}

void end_pet_drag(WindowCtlState& state) {
  state.drag_active.store(false);
  state.pointer_pressed.store(false);
}

bool get_game_passthrough_state(WindowCtlState& state) {
  if (!state.game_safe_mode.load()) return false;
  return state.passthrough_active.load();
}

void on_pet_window_event(App& app, std::string_view window, WindowCtlState& state,
                         const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::moved:
    case WindowEventKind::resized:
    case WindowEventKind::scale_factor_changed:
      refresh_pet_geometry(app, window, state);
      break;
    default:
      break;
  }
}

void install_pet_window_event_handler(App& app, std::shared_ptr<WindowCtlState> state) {
  // The application owns its handlers, so the handler can hold it by address.
  App* a = &app;
  app.on_window_event(kPetWindow, [a, state = std::move(state)](WindowEvent& e) {
    on_pet_window_event(*a, kPetWindow, *state, e);
  });
}

}  // namespace tav
