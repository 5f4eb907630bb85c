// Control of the pet window: which parts take the mouse (click-through
// poller), game-safe passthrough, the native drag, scale and placement.
//
// The pet window is addressed through the application handle by its label
// ("pet"). All decisions live here; the window system answers through the App
// and platform/window.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/threads.h"
#include "platform/window.h"
#include "core/app.h"
#include "window_ctl/window_ctl_state.h"

namespace tav {

class CommandTable;

// What window control tells the other features; the app layer sets it.
struct WindowCtlHooks {
  // The game-safe mode was set (the input capture follows it).
  std::function<void(App&, bool enabled)> game_safe_mode_changed;
};
void set_window_ctl_hooks(WindowCtlHooks hooks);

// ---------------------------------------------------------------------------
// Clock and sleep, injectable so the loops can be driven step by step.
struct Clock {
  virtual ~Clock() = default;
  virtual MonoClock::time_point now() = 0;
  virtual void sleep(std::chrono::nanoseconds d) = 0;
};
// The monotonic clock and a real sleep.
Clock& system_clock();

// ---------------------------------------------------------------------------
// Arithmetic helpers shared by the drag and the scale code.

// Nearest integer, halves away from zero, saturated to int32 (NaN gives 0).
int32_t round_to_i32(double v);
// Truncated towards zero, saturated to int32 (NaN gives 0).
int32_t trunc_to_i32(double v);
// 32-bit two's-complement wrapping sum and difference.
int32_t wrap_add(int32_t a, int64_t b);

// ---------------------------------------------------------------------------
// State and geometry.

void store_pet_geometry(WindowCtlState& state, int32_t x, int32_t y, uint32_t width,
                        uint32_t height, double scale);
// Reads the window's outer position, size and scale factor and stores them;
// keeps the previous geometry when the position or size cannot be read.
void refresh_pet_geometry(App& app, std::string_view window, WindowCtlState& state);
std::optional<PetGeometry> pet_geometry_snapshot(WindowCtlState& state);
// The same without waiting: nothing while another thread holds the geometry
// (for the input threads, which never block on it).
std::optional<PetGeometry> try_pet_geometry_snapshot(WindowCtlState& state);

void update_hit_rects(WindowCtlState& state, std::vector<HitRect> rects);
std::vector<HitRect> hit_rects_snapshot(WindowCtlState& state);
// Stores the mode, tells the other features through the hook, and when it
// goes off ends an active passthrough.
void set_game_safe_mode(App& app, WindowCtlState& win_state, bool enabled);
void on_pointer_pressed(App& app, WindowCtlState& state, bool pressed);
void set_lock_click_through(App& app, WindowCtlState& state, bool locked);
void end_pet_drag(WindowCtlState& state);
bool get_game_passthrough_state(WindowCtlState& state);

// Handler of every event of the pet window: moves, resizes and scale changes
// refresh the stored geometry; nothing else is acted on (a close request is
// not prevented).
void on_pet_window_event(App& app, std::string_view window, WindowCtlState& state,
                         const WindowEvent& event);
// Registers on_pet_window_event for the pet window (setup).
void install_pet_window_event_handler(App& app, std::shared_ptr<WindowCtlState> state);

inline constexpr const char* kGamePassthroughChangedEvent = "game-passthrough-changed";
inline constexpr const char* kPetDragMotionEvent = "pet-drag-motion";

// ---------------------------------------------------------------------------
// Click-through poller and game passthrough.

namespace click_through {
inline constexpr std::chrono::milliseconds kFullscreenTestInterval{500};
inline constexpr std::chrono::seconds kInitialTestOffset{2};
inline constexpr double kNearBand = 80.0;
inline constexpr std::chrono::milliseconds kFastPeriod{12};
inline constexpr std::chrono::milliseconds kSlowPeriod{40};
inline constexpr int32_t kSmallestMonitorWidth = 320;
inline constexpr int32_t kSmallestMonitorHeight = 240;
inline constexpr int32_t kEdgeTolerance = 2;
}  // namespace click_through

// The full-screen rule applied to what the window system says about the
// window in front; `own_pid` is this process.
bool foreground_counts_as_fullscreen(const std::optional<platform::ForegroundWindowInfo>& fg,
                                     uint32_t own_pid);
// A full-screen window of another process is in front.
bool is_foreground_fullscreen();

class ClickThroughPoller {
 public:
  ClickThroughPoller(std::shared_ptr<App> app, std::shared_ptr<WindowCtlState> state, Clock& clock);
  // One pass without its sleep; returns the period to sleep afterwards.
  std::chrono::milliseconds pass();
  // Pass, sleep, forever.
  [[noreturn]] void run();

 private:
  std::shared_ptr<App> app_;
  std::shared_ptr<WindowCtlState> state_;
  Clock& clock_;
  MonoClock::time_point last_fullscreen_test_;
};

[[noreturn]] void run_click_through_poller(std::shared_ptr<App> app,
                                           std::shared_ptr<WindowCtlState> state);
// Starts the poller on an unnamed thread with the default stack; fails with
// the system's text when the thread cannot be started.
Status start_click_through_poller(std::shared_ptr<App> app, std::shared_ptr<WindowCtlState> state);

// ---------------------------------------------------------------------------
// Native drag of the pet window.

namespace pet_drag {
inline constexpr double kGrabMin = 0.02;
inline constexpr double kGrabMax = 0.98;
inline constexpr double kDefaultGrab = 0.5;
inline constexpr std::chrono::milliseconds kPassPeriod{8};
inline constexpr std::chrono::milliseconds kReleaseDelay{36};
inline constexpr std::chrono::milliseconds kEmitInterval{16};
inline constexpr double kSmallestTimeStep = 0.004;
inline constexpr double kSampleLimit = 8.0;
inline constexpr double kSmoothingOld = 0.55;
inline constexpr double kSmoothingNew = 0.45;
}  // namespace pet_drag

struct DragMotionPayload {
  bool dragging = false;
  double vx = 0, vy = 0;
};
// {"dragging", "vx", "vy"} in this order; velocities rounded to 0.001.
ordered_json serialize_drag_motion_payload(const DragMotionPayload& p);
double round_velocity(double v);

struct DragLoopArgs {
  std::string window;
  std::shared_ptr<WindowCtlState> state;
  uint64_t own_generation = 0;
  double grab_x = pet_drag::kDefaultGrab, grab_y = pet_drag::kDefaultGrab;
};

// Everything of a drag start but the thread: nothing when click-through is
// locked or there is no pet window.
std::optional<DragLoopArgs> prepare_pet_drag(App& app, std::shared_ptr<WindowCtlState> state,
                                             double grab_nx, double grab_ny);
// prepare_pet_drag, then the "pet-drag-loop" thread.
void start_pet_drag(std::shared_ptr<App> app, std::shared_ptr<WindowCtlState> state, double grab_nx,
                    double grab_ny);

class PetDragLoop {
 public:
  PetDragLoop(std::shared_ptr<App> app, DragLoopArgs args, Clock& clock);
  // One pass including its sleep; false once the loop stops (nothing moved).
  bool pass();
  // After the last pass: the final flags, geometry and event, unless superseded.
  void finish();
  void run();  // every pass, then finish()

  struct Velocity {
    double x = 0, y = 0;
  };
  Velocity velocity() const { return velocity_; }

 private:
  std::shared_ptr<App> app_;
  DragLoopArgs args_;
  Clock& clock_;
  MonoClock::time_point start_time_, prev_time_, last_emit_time_;
  std::optional<CursorPosition> prev_cursor_;
  std::optional<PhysicalPosition> last_position_;
  Velocity velocity_;
};

void run_pet_drag_loop(std::shared_ptr<App> app, DragLoopArgs args);

// ---------------------------------------------------------------------------
// Scale and placement.

namespace pet_scale {
inline constexpr double kBaseWidth = 420.0;
inline constexpr double kBaseHeight = 330.0;
inline constexpr double kMinScale = 0.5;
inline constexpr double kMaxScale = 2.0;
inline constexpr double kCornerMargin = 24.0;
}  // namespace pet_scale

inline constexpr const char* kPetWindowNotFound = "pet window not found";

// The logical size for a scale (clamped to 0.5..2.0).
struct LogicalSize {
  double width = 0, height = 0;
};
LogicalSize pet_logical_size(double scale);

// The pure arithmetic of a resize: where the window goes when its physical
// size (w, h) at (x, y) becomes the logical size `size` at scale factor f on
// `monitor` (none: it stays).
PhysicalPosition scaled_pet_position(PhysicalPosition pos, PhysicalSize size, LogicalSize new_size,
                                     double f, const std::optional<MonitorInfo>& monitor);
// The default corner for a window of physical size `size` on `monitor`.
PhysicalPosition default_pet_position(const MonitorInfo& monitor, PhysicalSize size);

// Resizes the pet window for `scale`; fails with the error text.
Status apply_pet_scale(App& app, std::string_view window, double scale);
void place_pet_at_default_position(App& app, std::string_view window);
// Command bodies.
Status set_pet_scale(App& app, WindowCtlState& state, double scale);
void reset_pet_position(App& app, WindowCtlState& state);

// The window-control commands of the command table.
void add_window_ctl_commands(CommandTable& table);

}  // namespace tav
