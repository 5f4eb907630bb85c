#include "input_hook/input_hook.h"

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <limits>
#include <thread>

#include "core/app.h"
#include "input_hook/input_permission.h"

namespace tav {
namespace {

std::atomic<InputHookGlobal*> g_published{nullptr};

const KeyName kAltLeft = key_name_named("AltLeft");
const KeyName kAltRight = key_name_named("AltRight");
const KeyName kShiftLeft = key_name_named("ShiftLeft");
const KeyName kShiftRight = key_name_named("ShiftRight");
const KeyName kKeyP = key_name_named("KeyP");

// Time from `then` to `now`; an instant in the future counts as 0.
std::chrono::nanoseconds elapsed(InputInstant then, InputInstant now) {
  return now > then ? now - then : std::chrono::nanoseconds::zero();
}

bool within(const std::optional<InputInstant>& then, InputInstant now,
            std::chrono::milliseconds span) {
  return then && elapsed(*then, now) < span;
}

double clamp_to(double v, double lo, double hi) { return std::min(std::max(lo, v), hi); }

void set_virtual_to_clamped(MouseGazeState& m, platform::CursorPoint c, const MonitorRect& r) {
  m.virtual_x = clamp_to(c.x, r.left, r.left + r.width);
  m.virtual_y = clamp_to(c.y, r.top, r.top + r.height);
}

}  // namespace

InputHookGlobal* input_hook_global() { return g_published.load(std::memory_order_acquire); }

// ---------------------------------------------------------------- keyboard

GlobalInputEvent build_key_event(bool privacy, const char* kind, KeyName code) {
  GlobalInputEvent ev;
  ev.kind = kind;
  if (privacy)
    ev.side = privacy_side_for(code);
  else
    ev.code = code.text;
  return ev;
}

void handle_key_record(InputHookGlobal& g, const platform::RawInputRecord& rec) {
  // Foreground check, for every keyboard record: held keys are released when
  // the user switches to another window.
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(g.last_foreground_mu);
    if (g.last_foreground != rec.foreground) {
      g.last_foreground = rec.foreground;
      changed = true;
    }
  }
  if (changed) {
    std::lock_guard<std::mutex> lock(g.pressed_keys.mu);
    bool privacy = g.hook_state->privacy_mode.load(std::memory_order_relaxed);
    for (int i = 0; i < kKeyNameCount; ++i) {
      if (!g.pressed_keys.keys.test(i)) continue;
      g.sender.try_send(
          build_key_event(privacy, "key_up", KeyName{i, key_name_text(i), g.pressed_keys.physical[i]}));
    }
    g.pressed_keys.keys.reset();
  }

  LayoutKeyNames layout;
  {
    std::lock_guard<std::mutex> lock(g.layout_mu);
    layout = g.layout_names;
  }
  KeyName name = key_code_for_evdev(rec.evdev_code, rec.numlock, &layout);
  if (!name) return;

  bool chord = false;
  {
    std::lock_guard<std::mutex> lock(g.pressed_keys.mu);
    auto& keys = g.pressed_keys.keys;
    if (rec.release) {
      keys.reset(name.index);  // reported whether or not it was held
    } else {
      if (keys.test(name.index)) return;  // auto-repeat of a held key
      keys.set(name.index);
      g.pressed_keys.physical[name.index] = static_cast<int8_t>(name.physical);
      chord = (keys.test(kAltLeft.index) || keys.test(kAltRight.index)) &&
              (keys.test(kShiftLeft.index) || keys.test(kShiftRight.index));
    }
  }

  if (!rec.release && chord && name.index == kKeyP.index) {
    GlobalInputEvent ev;
    ev.kind = "privacy_toggle";
    g.sender.try_send(ev);
    return;
  }
  bool privacy = g.hook_state->privacy_mode.load(std::memory_order_relaxed);
  g.sender.try_send(build_key_event(privacy, rec.release ? "key_up" : "key_down", name));
}

void handle_layout_record(InputHookGlobal& g, const platform::RawInputRecord& rec) {
  if (!rec.layout) return;
  LayoutKeyNames names = layout_key_names(*rec.layout);
  std::lock_guard<std::mutex> lock(g.layout_mu);
  g.layout_names = names;
}

// ---------------------------------------------------------------- mouse

MonitorRect primary_screen_rect(const platform::ScreenLayout& layout) {
  return MonitorRect{0, 0, std::max(layout.primary_width, 1.0), std::max(layout.primary_height, 1.0)};
}

MonitorRect monitor_rect_at(const platform::ScreenLayout& layout, int32_t x, int32_t y) {
  const platform::MonitorArea* best = nullptr;
  double best_dist = std::numeric_limits<double>::infinity();
  for (const auto& m : layout.monitors) {
    if (!(m.width > 0) || !(m.height > 0)) continue;
    // Distance from the point to the rectangle (right and bottom exclusive).
    double dx = x < m.left ? m.left - x : (x >= m.left + m.width ? x - (m.left + m.width - 1) : 0);
    double dy = y < m.top ? m.top - y : (y >= m.top + m.height ? y - (m.top + m.height - 1) : 0);
    double d = dx * dx + dy * dy;
    if (d < best_dist) {
      best_dist = d;
      best = &m;
    }
  }
  if (!best) return primary_screen_rect(layout);
  return MonitorRect{best->left, best->top, best->width, best->height};
}

void handle_mouse_button(InputHookGlobal& g, platform::RawButton button, bool release) {
  const char* name = button == platform::RawButton::left    ? "left"
                     : button == platform::RawButton::right ? "right"
                                                            : nullptr;
  if (!name) return;  // middle, extra buttons and wheels
  GlobalInputEvent ev;
  ev.kind = release ? "mouse_up" : "mouse_down";
  ev.button = name;
  g.sender.try_send(ev);
}

void send_mouse_move(InputHookGlobal& g, double vx, double vy, const MonitorRect& rect) {
  GlobalInputEvent ev;
  ev.kind = "mouse_move";
  if (g.pet_origin) {
    if (std::optional<PetWindowOrigin> origin = g.pet_origin()) {
      double scale = std::max(origin->scale_factor, 0.1);
      ev.rel_x = (vx - origin->x) / scale;
      ev.rel_y = (vy - origin->y) / scale;
    }
  }
  ev.x = clamp_to(vx - rect.left, 0.0, rect.width);
  ev.y = clamp_to(vy - rect.top, 0.0, rect.height);
  ev.screen_w = std::max(rect.width, 1.0);
  ev.screen_h = std::max(rect.height, 1.0);
  g.sender.try_send(ev);
}

void handle_mouse_motion(InputHookGlobal& g, const platform::RawInputRecord& rec,
                         std::optional<platform::CursorPoint> cursor, const MonitorRect& rect,
                         InputInstant now) {
  if (!rec.moved) return;
  std::unique_lock<std::mutex> lock(g.mouse_mu, std::try_to_lock);
  if (!lock.owns_lock()) return;  // the fallback holds it: this movement changes nothing
  MouseGazeState& m = g.mouse;
  m.last_raw_move = now;

  if (cursor) {
    if (!m.virtual_ready) {
      set_virtual_to_clamped(m, *cursor, rect);
      m.last_cursor = cursor;
      m.virtual_ready = true;
    } else if (rec.absolute) {
      if (m.last_cursor == cursor) return;
      set_virtual_to_clamped(m, *cursor, rect);
      m.last_cursor = cursor;
    } else if (m.last_cursor == cursor) {
      // The cursor is held in place (a game keeps it there): move the virtual
      // cursor with the raw motion.
      m.virtual_x = clamp_to(m.virtual_x + kHeldCursorGain * rec.dx, rect.left, rect.left + rect.width);
      m.virtual_y = clamp_to(m.virtual_y + kHeldCursorGain * rec.dy, rect.top, rect.top + rect.height);
    } else {
      set_virtual_to_clamped(m, *cursor, rect);
      m.last_cursor = cursor;
    }
  } else {
    if (!m.virtual_ready) {
      m.virtual_x = rect.left + 0.5 * rect.width;
      m.virtual_y = rect.top + 0.5 * rect.height;
      m.virtual_ready = true;
    }
    m.virtual_x = clamp_to(m.virtual_x + kHeldCursorGain * rec.dx, rect.left, rect.left + rect.width);
    m.virtual_y = clamp_to(m.virtual_y + kHeldCursorGain * rec.dy, rect.top, rect.top + rect.height);
  }

  if (within(m.last_move_emit, now, kMouseMoveInterval)) return;
  m.last_move_emit = now;
  send_mouse_move(g, m.virtual_x, m.virtual_y, rect);
}

std::optional<std::pair<double, double>> gaze_fallback_step(MouseGazeState& m,
                                                           platform::CursorPoint cursor,
                                                           const MonitorRect& rect,
                                                           InputInstant now) {
  if (within(m.last_raw_move, now, kRawIdleBeforeFallback)) return std::nullopt;
  if (m.virtual_ready && m.last_cursor == cursor) return std::nullopt;
  set_virtual_to_clamped(m, cursor, rect);
  m.last_cursor = cursor;
  if (!m.virtual_ready) {
    m.virtual_ready = true;  // the first sample only primes the state
    return std::nullopt;
  }
  if (within(m.last_move_emit, now, kMouseMoveInterval)) return std::nullopt;
  m.last_move_emit = now;
  return std::make_pair(m.virtual_x, m.virtual_y);
}

std::chrono::milliseconds gaze_fallback_period(const InputHookGlobal* g) {
  if (g && g->hook_state && g->hook_state->game_safe_mode.load(std::memory_order_relaxed))
    return kGazePeriodGameSafe;
  return kGazePeriod;
}

void gaze_fallback_cycle(InputHookGlobal& g, platform::InputConnection& conn, InputInstant now) {
  std::optional<platform::CursorPoint> cursor = conn.cursor_position().as_optional();
  if (!cursor) return;
  std::unique_lock<std::mutex> lock(g.mouse_mu, std::try_to_lock);
  if (!lock.owns_lock()) return;
  MouseGazeState& m = g.mouse;
  if (within(m.last_raw_move, now, kRawIdleBeforeFallback)) return;  // raw input drives events
  if (m.virtual_ready && m.last_cursor == cursor) return;             // nothing moved
  MonitorRect rect = monitor_rect_at(conn.screen_layout(), cursor->x, cursor->y);
  if (auto pos = gaze_fallback_step(m, *cursor, rect, now)) send_mouse_move(g, pos->first, pos->second, rect);
}

void handle_raw_record(InputHookGlobal& g, const platform::RawInputRecord& rec,
                       platform::InputConnection& conn, InputInstant now) {
  switch (rec.type) {
    case platform::RawRecordType::key:
      handle_key_record(g, rec);
      return;
    case platform::RawRecordType::button:
      handle_mouse_button(g, rec.button, rec.release);
      return;
    case platform::RawRecordType::devices:
      return;
    case platform::RawRecordType::layout:
      handle_layout_record(g, rec);
      return;
    case platform::RawRecordType::motion: {
      if (!rec.moved) return;
      // A cursor that cannot be read: the motion moves the virtual cursor.
      std::optional<platform::CursorPoint> cursor = conn.cursor_position().as_optional();
      MonitorRect rect = cursor ? monitor_rect_at(conn.screen_layout(), cursor->x, cursor->y)
                                : primary_screen_rect(conn.screen_layout());
      handle_mouse_motion(g, rec, cursor, rect, now);
      return;
    }
  }
}

// ---------------------------------------------------------------- threads

void run_global_input_emitter(InputReceiver receiver, std::shared_ptr<App> app) {
  while (std::optional<GlobalInputEvent> ev = receiver.recv()) {
    try {
      app->emit_to_all(kEventGlobalInput, serialize_global_input_event(*ev));
    } catch (...) {
      // A failed emission is dropped.
    }
  }
}

void run_raw_input_window() {
  auto opened = platform::open_input_connection(true);
  if (!opened) return;  // no raw input: the fallback still reports cursor movement
  std::unique_ptr<platform::InputConnection> conn = std::move(*opened);
  platform::RawInputRecord rec;
  while (conn->next_record(rec)) {
    InputHookGlobal* g = input_hook_global();
    if (!g) continue;
    // The device source hears these too while it is active; the layout is
    // the window system's alone, and names the device source's keys too.
    if (rec.type != platform::RawRecordType::layout &&
        g->device_source_active.load(std::memory_order_relaxed))
      continue;
    handle_raw_record(*g, rec, *conn, monotonic_now());
  }
}

void update_device_source(InputHookGlobal& g, uint32_t open_devices, App* app) {
  bool active = open_devices > 0;
  bool was = g.device_source_active.exchange(active);
  if (active && !was && app) app->emit_to_all(kEventInputPermissionChanged, true);
}

namespace {

// Cursor and monitors when the window system cannot be asked.
class NoWindowSystem : public platform::InputConnection {
 public:
  bool next_record(platform::RawInputRecord&) override { return false; }
  Result<platform::CursorPoint> cursor_position() override { return Err("no window system"); }
  const platform::ScreenLayout& screen_layout() override { return layout_; }

 private:
  platform::ScreenLayout layout_;
};

}  // namespace

void run_device_input(std::unique_ptr<platform::InputDeviceSource> source, std::shared_ptr<App> app) {
  if (!source) return;
  // The cursor and the monitors still come from the window system.
  std::unique_ptr<platform::InputConnection> conn;
  if (auto opened = platform::open_input_connection(false))
    conn = std::move(*opened);
  else
    conn = std::make_unique<NoWindowSystem>();
  platform::RawInputRecord rec;
  while (source->next_record(rec)) {
    InputHookGlobal* g = input_hook_global();
    if (!g) continue;
    if (rec.type == platform::RawRecordType::devices) {
      update_device_source(*g, rec.open_devices, app.get());
      continue;
    }
    handle_raw_record(*g, rec, *conn, monotonic_now());
  }
}

void run_cursor_gaze_fallback() {
  std::unique_ptr<platform::InputConnection> conn;
  for (;;) {
    std::this_thread::sleep_for(gaze_fallback_period(input_hook_global()));
    InputHookGlobal* g = input_hook_global();
    if (!g) continue;
    if (!conn) {
      auto opened = platform::open_input_connection(false);
      if (!opened) continue;  // asked again next period
      conn = std::move(*opened);
    }
    gaze_fallback_cycle(*g, *conn, monotonic_now());
  }
}

void start_input_hook(std::shared_ptr<App> app, std::shared_ptr<InputHookState> hook_state,
                      PetOriginSource pet_origin) {
  if (!hook_state) hook_state = std::make_shared<InputHookState>();
  std::shared_ptr<App> app_copy = app;
  auto [sender, receiver] = channel_bounded(kInputChannelCapacity);

  // If the thread cannot start, the receiver is released with the closure and
  // every later send finds no receiver.
  auto rx = std::make_shared<InputReceiver>(std::move(receiver));
  (void)spawn_named_thread("global-input-emitter", kDefaultThreadStack, [rx, app_copy]() mutable {
    run_global_input_emitter(std::move(*rx), std::move(app_copy));
  });
  rx.reset();
  app_copy.reset();

  auto* record = new InputHookGlobal(std::move(sender), hook_state, std::move(pet_origin));
  InputHookGlobal* expected = nullptr;
  bool published = g_published.compare_exchange_strong(expected, record, std::memory_order_acq_rel);
  if (!published) delete record;

  // Wayland sessions: the devices that can be read now are opened before the
  // X11 source starts, so it never hears what the device source hears, and
  // the first permission query already knows the answer.
  std::unique_ptr<platform::InputDeviceSource> source;
  InputHookGlobal* g = input_hook_global();
  if (published && platform::wayland_session()) {
    if (auto opened = platform::open_input_device_source()) source = std::move(*opened);
    if (source) g->device_source_active.store(source->open_devices() > 0);
  }

  (void)spawn_named_thread("win-raw-input", kDefaultThreadStack, [] { run_raw_input_window(); });
  (void)spawn_named_thread("win-cursor-gaze-fallback", kDefaultThreadStack, [] { run_cursor_gaze_fallback(); });

  if (source) {
    auto src = std::make_shared<std::unique_ptr<platform::InputDeviceSource>>(std::move(source));
    if (!spawn_named_thread("evdev-input", kDefaultThreadStack,
                            [src, app]() mutable { run_device_input(std::move(*src), std::move(app)); }))
      g->device_source_active.store(false);  // nothing reads the devices: X11 stays the source
  }
  // The settings window says it too, but it starts hidden.
  if (published && !input_permission_granted()) std::fprintf(stderr, "%s\n", kInputLimitedLine);
}

}  // namespace tav
