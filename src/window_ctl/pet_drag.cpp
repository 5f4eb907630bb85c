// The native drag of the pet window: a "pet-drag-loop" thread keeps the grab
// point under the cursor until the left button is up, and reports the cursor's
// smoothed velocity in "pet-drag-motion".
#include <algorithm>
#include <cmath>

#include "window_ctl/window_ctl.h"

namespace tav {

namespace {

double clamp_grab(double v) {
  if (!std::isfinite(v)) return pet_drag::kDefaultGrab;
  return std::clamp(v, pet_drag::kGrabMin, pet_drag::kGrabMax);
}

double seconds(MonoClock::duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  auto whole = ns / 1000000000;
  auto frac = ns % 1000000000;
  return static_cast<double>(whole) + static_cast<double>(frac) / 1e9;
}

void emit_motion(App& app, const DragMotionPayload& p) {
  app.emit_to_all(kPetDragMotionEvent, serialize_drag_motion_payload(p));
}

}  // namespace

// For example, 0.12345 becomes 123.45, rounds to 123, and comes out as 0.123; -0.0004 becomes
// -0.4, rounds to -0.0, and comes out as 0.0.
double round_velocity(double v) {
  if (!std::isfinite(v)) return 0.0;
  // Halves away from zero; "+ 0.0" writes a negative zero as 0.0.
  return std::round(v * 1000.0) / 1000.0 + 0.0;
}

ordered_json serialize_drag_motion_payload(const DragMotionPayload& p) {
  ordered_json j = ordered_json::object();
  j["dragging"] = p.dragging;
  j["vx"] = round_velocity(p.vx);
  j["vy"] = round_velocity(p.vy);
  return j;
}

std::optional<DragLoopArgs> prepare_pet_drag(App& app, std::shared_ptr<WindowCtlState> state,
                                             double grab_nx, double grab_ny) {
  WindowCtlState& st = *state;
  // A locked click-through refuses the drag before any flag is touched or any event is sent.
  if (st.lock_click_through.load()) return std::nullopt;
  if (!app.has_window(kPetWindow)) return std::nullopt;

  DragLoopArgs args;
  args.window = std::string(kPetWindow);
  // Both fractions must be finite to be used. Otherwise the grab point comes from the cursor:
  // cursor x 150, window x 100 and width 200 give 0.25. A zero size is treated as 1 so the
  // division stays finite.
  if (std::isfinite(grab_nx) && std::isfinite(grab_ny)) {
    args.grab_x = clamp_grab(grab_nx);
    args.grab_y = clamp_grab(grab_ny);
  } else {
    auto cursor = app.cursor_position();
    auto pos = app.window_outer_position(kPetWindow);
    auto size = app.window_outer_size(kPetWindow);
    if (cursor && pos && size) {
      double w = size->width == 0 ? 1.0 : size->width;
      double h = size->height == 0 ? 1.0 : size->height;
      args.grab_x = clamp_grab((cursor->x - pos->x) / w);
      args.grab_y = clamp_grab((cursor->y - pos->y) / h);
    } else {
      // If any of the three queries fails, the window is held at its centre.
      args.grab_x = args.grab_y = pet_drag::kDefaultGrab;
    }
  }

  // The incremented value identifies this drag. A loop started by an earlier drag then sees a
  // mismatch and stops, and its finish stays silent.
  args.own_generation = st.drag_generation.fetch_add(1) + 1;
  st.pointer_pressed.store(true);
  st.drag_active.store(true);
  // The applied flag changes only when the request succeeds, so the poller retries a refused one.
  if (app.set_ignore_cursor_events(kPetWindow, false)) st.ignore_cursor_applied.store(false);
  emit_motion(app, DragMotionPayload{true, 0.0, 0.0});
  args.state = std::move(state);
  return args;
}

void start_pet_drag(std::shared_ptr<App> app, std::shared_ptr<WindowCtlState> state, double grab_nx,
                    double grab_ny) {
  auto args = prepare_pet_drag(*app, std::move(state), grab_nx, grab_ny);
  if (!args) return;
  // A thread that cannot start is ignored: the flags stay until end_pet_drag,
  // a lock or passthrough clears them.
  (void)spawn_named_thread("pet-drag-loop", kDefaultThreadStack,
                     [app = std::move(app), args = std::move(*args)]() mutable {
                       run_pet_drag_loop(std::move(app), std::move(args));
                     });
}

PetDragLoop::PetDragLoop(std::shared_ptr<App> app, DragLoopArgs args, Clock& clock)
    : app_(std::move(app)), args_(std::move(args)), clock_(clock) {
  // If a query fails here, the optional stays empty. The first pass then moves the window
  // unconditionally and skips the velocity sample.
  start_time_ = prev_time_ = last_emit_time_ = clock_.now();
  prev_cursor_ = app_->cursor_position().as_optional();
  last_position_ = app_->window_outer_position(args_.window).as_optional();
}

bool PetDragLoop::pass() {
  using namespace pet_drag;
  App& app = *app_;
  WindowCtlState& st = *args_.state;

  // 1.
  if (!st.drag_active.load()) return false;
  // A newer drag has started and owns the flags now.
  if (st.drag_generation.load() != args_.own_generation) return false;
  if (st.lock_click_through.load()) return false;

  // 2. The button is tested only once the release delay has passed.
  // A pointer that cannot be read counts as released.
  if (clock_.now() - start_time_ >= kReleaseDelay) {
    auto pointer = platform::query_pointer();
    if (!pointer || !pointer->left_button_down) return false;
  }

  // 3.
  const auto now = clock_.now();
  const double dt = seconds(now - prev_time_);

  // 4. Both queries are made.
  auto cursor = app.cursor_position();
  auto size = app.window_outer_size(args_.window);

  // 5.
  if (cursor && size) {
    const double cx = cursor->x, cy = cursor->y;
    const double w = size->width, h = size->height;
    // The window is placed so the grab point stays under the cursor: cursor 500, grab 0.25 and
    // width 200 give 450.
    const PhysicalPosition target{round_to_i32(cx - args_.grab_x * w),
                                  round_to_i32(cy - args_.grab_y * h)};
    // A still cursor sends no move requests. The stored geometry follows the target even when the
    // move fails.
    if (!last_position_ || *last_position_ != target) {
      (void)app.set_window_position(args_.window, target);  // a failure is dropped
      double scale = app.window_scale_factor(args_.window).value_or(1.0);
      store_pet_geometry(st, target.x, target.y, size->width, size->height, scale);
      last_position_ = target;
    }
    if (prev_cursor_) {
      // Speed is measured in window widths per second, with dt floored at 0.004 s. Moving 20 px in
      // 0.008 s with width 200 gives 12.5, which is clamped to 8.
      const double divisor = std::max(dt, kSmallestTimeStep) * std::max(w, 1.0);
      const double sx = std::clamp((cx - prev_cursor_->x) / divisor, -kSampleLimit, kSampleLimit);
      const double sy = std::clamp((cy - prev_cursor_->y) / divisor, -kSampleLimit, kSampleLimit);
      // This is exponential smoothing: starting from 0, a sample of 8 gives 3.6.
      velocity_.x = kSmoothingOld * velocity_.x + kSmoothingNew * sx;
      velocity_.y = kSmoothingOld * velocity_.y + kSmoothingNew * sy;
    }
    if (now - last_emit_time_ >= kEmitInterval) {
      last_emit_time_ = now;
      emit_motion(app, DragMotionPayload{true, velocity_.x, velocity_.y});
    }
    // The previous cursor advances only on passes where both reads succeeded.
    prev_cursor_ = *cursor;
  }

  // 6, 7.
  clock_.sleep(kPassPeriod);
  // now was taken before the sleep, so the next dt includes this pass's sleep.
  prev_time_ = now;
  return true;
}

void PetDragLoop::finish() {
  WindowCtlState& st = *args_.state;
  if (st.drag_generation.load() != args_.own_generation) return;  // superseded: silent
  st.drag_active.store(false);
  st.pointer_pressed.store(false);
  // The flags are cleared and the geometry refreshed before the final event reports the drag as
  // ended with zero velocity.
  refresh_pet_geometry(*app_, args_.window, st);
  emit_motion(*app_, DragMotionPayload{false, 0.0, 0.0});
}

void PetDragLoop::run() {
  // pass does its own sleeping, so the loop body is empty.
  while (pass()) {
  }
  finish();
}

void run_pet_drag_loop(std::shared_ptr<App> app, DragLoopArgs args) {
  PetDragLoop loop(std::move(app), std::move(args), system_clock());
  loop.run();
}

}  // namespace tav
