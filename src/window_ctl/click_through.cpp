// The click-through poller: the pet window takes the mouse only over the pet's
// solid parts, during a press or a drag; game-safe passthrough lets every
// click through while a full-screen application of another process is in front.
#include <cmath>

#include "window_ctl/window_ctl.h"

namespace tav {

bool foreground_counts_as_fullscreen(const std::optional<platform::ForegroundWindowInfo>& fg,
                                     uint32_t own_pid) {
  using namespace click_through;
  if (!fg) return false;
  // Our own windows in front never count, nor a window that names no owner.
  if (fg->pid == 0 || fg->pid == own_pid) return false;
  if (fg->desktop_or_panel) return false;
  if (fg->fullscreen_state) return true;
  if (!fg->window_rect || !fg->monitor_rect) return false;
  const auto& w = *fg->window_rect;
  const auto& m = *fg->monitor_rect;
  int64_t mw = int64_t{m.right} - m.left, mh = int64_t{m.bottom} - m.top;
  if (mw < kSmallestMonitorWidth || mh < kSmallestMonitorHeight) return false;
  return int64_t{w.right} >= int64_t{m.right} - kEdgeTolerance &&
         int64_t{w.top} <= int64_t{m.top} + kEdgeTolerance &&
         int64_t{w.left} <= int64_t{m.left} + kEdgeTolerance &&
         int64_t{w.bottom} >= int64_t{m.bottom} - kEdgeTolerance;
}

bool is_foreground_fullscreen() {
  // A window system that cannot be reached shows no window in front.
  return foreground_counts_as_fullscreen(platform::foreground_window().value_or(std::nullopt),
                                         platform::own_process_id());
}

ClickThroughPoller::ClickThroughPoller(std::shared_ptr<App> app,
                                       std::shared_ptr<WindowCtlState> state, Clock& clock)
    : app_(std::move(app)),
      state_(std::move(state)),
      clock_(clock),
      last_fullscreen_test_(clock_.now() - click_through::kInitialTestOffset) {}

std::chrono::milliseconds ClickThroughPoller::pass() {
  using namespace click_through;
  App& app = *app_;
  WindowCtlState& st = *state_;

  // 1. One reading of the mode serves the whole pass.
  const bool game_safe = st.game_safe_mode.load();

  // 2. Passthrough, whether or not the pet window exists.
  if (game_safe) {
    auto now = clock_.now();
    if (now - last_fullscreen_test_ >= kFullscreenTestInterval) {
      last_fullscreen_test_ = now;
      bool fullscreen = is_foreground_fullscreen();
      // The result counts only while the mode is still on: the command may
      // have switched it off during the test.
      std::lock_guard<std::mutex> lock(st.passthrough_mu);
      if (st.game_safe_mode.load()) {
        bool old = st.passthrough_active.exchange(fullscreen);
        if (old != fullscreen) {
          if (fullscreen) {
            st.drag_active.store(false);
            st.pointer_pressed.store(false);
          }
          app.emit_to_all(kGamePassthroughChangedEvent, ordered_json(fullscreen));
        }
      }
    }
  } else if (st.passthrough_active.exchange(false)) {
    app.emit_to_all(kGamePassthroughChangedEvent, ordered_json(false));
  }

  // 3. No pet window: only passthrough is tracked.
  if (!app.has_window(kPetWindow)) return kSlowPeriod;

  // 4. The wanted ignore-cursor state and the period.
  bool wanted_ignore;
  bool fast;
  const bool forced =
      st.lock_click_through.load() || (game_safe && st.passthrough_active.load());
  if (forced) {
    wanted_ignore = true;
    fast = false;
  } else if (st.drag_active.load() || st.pointer_pressed.load()) {
    wanted_ignore = false;
    fast = true;
  } else {
    // 5. Hit test; every query is made even when an earlier one failed.
    auto cursor = app.cursor_position();
    auto pos = app.window_outer_position(kPetWindow);
    auto size = app.window_outer_size(kPetWindow);
    if (!cursor || !pos || !size || size->width == 0 || size->height == 0) {
      wanted_ignore = false;
      fast = false;
    } else {
      const double cx = cursor->x, cy = cursor->y;
      const double x = pos->x, y = pos->y;
      const double w = size->width, h = size->height;
      fast = x - kNearBand <= cx && cx <= x + w + kNearBand && y - kNearBand <= cy &&
             cy <= y + h + kNearBand;
      const double nx = (cx - x) / w, ny = (cy - y) / h;
      if (nx < 0.0 || nx > 1.0 || ny < 0.0 || ny > 1.0) {
        wanted_ignore = true;
      } else {
        bool hit = false;
        {
          std::lock_guard<std::mutex> lock(st.hit_rects_mu);
          for (const HitRect& r : st.hit_rects) {
            if (r.x <= nx && nx <= r.x + r.w && r.y <= ny && ny <= r.y + r.h) {
              hit = true;
              break;
            }
          }
        }
        wanted_ignore = !hit;
      }
    }
  }

  // 6. Reconcile; a refused request is asked again on the next pass.
  if (wanted_ignore != st.ignore_cursor_applied.load()) {
    if (app.set_ignore_cursor_events(kPetWindow, wanted_ignore))
      st.ignore_cursor_applied.store(wanted_ignore);
  }

  // 7.
  return fast ? kFastPeriod : kSlowPeriod;
}

void ClickThroughPoller::run() {
  for (;;) clock_.sleep(pass());
}

void run_click_through_poller(std::shared_ptr<App> app, std::shared_ptr<WindowCtlState> state) {
  ClickThroughPoller poller(std::move(app), std::move(state), system_clock());
  poller.run();
}

Status start_click_through_poller(std::shared_ptr<App> app, std::shared_ptr<WindowCtlState> state) {
  return spawn_named_thread(
      "", kDefaultThreadStack,
      [app = std::move(app), state = std::move(state)]() mutable {
        run_click_through_poller(std::move(app), std::move(state));
      });
}

}  // namespace tav
