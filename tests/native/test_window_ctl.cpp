// Pet-window control: state commands, click-through poller, game passthrough,
// native drag, scale and placement, driven by the fake app, the fake window
// platform and a manual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

#include "app/wiring.h"
#include "input_hook/input_hook_state.h"
#include "platform/fake/fake_app.h"
#include "platform/fake/fake_window.h"
#include "window_ctl/window_ctl.h"

namespace tav {
namespace {

using namespace std::chrono_literals;
using platform::fake_window_platform;
using platform::ForegroundWindowInfo;
using platform::ScreenRect;

struct ManualClock final : Clock {
  MonoClock::time_point t = MonoClock::time_point{} + 1000s;
  std::vector<std::chrono::nanoseconds> sleeps;
  MonoClock::time_point now() override { return t; }
  void sleep(std::chrono::nanoseconds d) override {
    sleeps.push_back(d);
    t += d;
  }
  void advance(std::chrono::nanoseconds d) { t += d; }
};

// A full-screen-looking xterm of another process on a 1920x1080 monitor.
ForegroundWindowInfo other_app(ScreenRect rect = {0, 0, 1920, 1080}) {
  ForegroundWindowInfo fg;
  fg.pid = 777;
  fg.window_rect = rect;
  fg.monitor_rect = ScreenRect{0, 0, 1920, 1080};
  return fg;
}

class WindowCtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_window_platform().reset();
    app = std::make_shared<FakeApp>();
    state = std::make_shared<WindowCtlState>();
    pet().position = {1000, 600};
    pet().size = {420, 330};
  }
  void TearDown() override { fake_window_platform().reset(); }

  FakeWindow& pet() { return *app->window(kPetWindow); }
  void set_foreground(std::optional<ForegroundWindowInfo> fg) {
    std::lock_guard<std::mutex> lock(fake_window_platform().mu);
    fake_window_platform().foreground = std::move(fg);
  }
  void set_button(bool down) {
    std::lock_guard<std::mutex> lock(fake_window_platform().mu);
    fake_window_platform().pointer = platform::PointerState{0, 0, down};
  }
  int ignore_requests() const {
    int n = 0;
    for (const auto& c : app->calls)
      if (c.rfind("set_ignore_cursor_events", 0) == 0) ++n;
    return n;
  }

  std::shared_ptr<FakeApp> app;
  std::shared_ptr<WindowCtlState> state;
  ManualClock clock;
};

// ---------------------------------------------------------------------------
// State and geometry

TEST_F(WindowCtlTest, StorePetGeometryNormalisesSizeAndScale) {
  struct Case {
    int32_t x, y;
    uint32_t w, h;
    double scale;
    PetGeometry want;
  } cases[] = {
      {10, 20, 420, 330, 1.5, {10, 20, 420, 330, 1.5}},
      {0, 0, 0, 0, 1.0, {0, 0, 1, 1, 1.0}},
      {-1920, -40, 100, 50, 0.1, {-1920, -40, 100, 50, 1.0}},
      {5, 5, 1, 1, 0.1000001, {5, 5, 1, 1, 0.1000001}},
      {5, 5, 1, 1, std::nan(""), {5, 5, 1, 1, 1.0}},
      {5, 5, 1, 1, std::numeric_limits<double>::infinity(), {5, 5, 1, 1, 1.0}},
      {5, 5, 1, 1, -2.0, {5, 5, 1, 1, 1.0}},
  };
  for (const auto& c : cases) {
    store_pet_geometry(*state, c.x, c.y, c.w, c.h, c.scale);
    EXPECT_EQ(pet_geometry_snapshot(*state), c.want) << c.x << "," << c.w << " scale " << c.scale;
  }
}

TEST_F(WindowCtlTest, RefreshPetGeometryKeepsOldGeometryOnFailedQuery) {
  EXPECT_FALSE(pet_geometry_snapshot(*state));
  pet().scale_factor = 1.25;
  refresh_pet_geometry(*app, kPetWindow, *state);
  EXPECT_EQ(pet_geometry_snapshot(*state), (PetGeometry{1000, 600, 420, 330, 1.25}));

  pet().position = {5, 5};
  pet().fail_queries = true;  // position and size fail
  refresh_pet_geometry(*app, kPetWindow, *state);
  EXPECT_EQ(pet_geometry_snapshot(*state), (PetGeometry{1000, 600, 420, 330, 1.25}));

  app->windows.erase(std::string(kPetWindow));
  refresh_pet_geometry(*app, kPetWindow, *state);
  EXPECT_EQ(pet_geometry_snapshot(*state)->x, 1000);
}

TEST_F(WindowCtlTest, PetWindowEventsRefreshOnlyOnMoveResizeAndScale) {
  for (auto kind : {WindowEventKind::close_requested, WindowEventKind::focused,
                    WindowEventKind::unfocused, WindowEventKind::other}) {
    WindowEvent ev{kind};
    on_pet_window_event(*app, kPetWindow, *state, ev);
    EXPECT_FALSE(ev.prevent_close);
  }
  EXPECT_FALSE(pet_geometry_snapshot(*state));
  for (auto kind : {WindowEventKind::moved, WindowEventKind::resized,
                    WindowEventKind::scale_factor_changed}) {
    pet().position.x += 7;
    on_pet_window_event(*app, kPetWindow, *state, WindowEvent{kind});
    EXPECT_EQ(pet_geometry_snapshot(*state)->x, pet().position.x);
  }
  // Through the registered handler; a close request is not prevented.
  install_pet_window_event_handler(*app, state);
  pet().position.x = 1234;
  app->fire_window_event(kPetWindow, WindowEvent{WindowEventKind::moved});
  EXPECT_EQ(pet_geometry_snapshot(*state)->x, 1234);
  EXPECT_FALSE(app->fire_window_event(kPetWindow, WindowEvent{WindowEventKind::close_requested})
                   .prevent_close);
}

TEST_F(WindowCtlTest, UpdateHitRectsStoresListAsReceived) {
  EXPECT_EQ(hit_rects_snapshot(*state), (std::vector<HitRect>{{0.14, 0.12, 0.72, 0.8}}));
  std::vector<HitRect> odd{{-0.5, 1.5, -0.1, 2.0}, {0.2, 0.2, 0.1, 0.1}};
  update_hit_rects(*state, odd);
  EXPECT_EQ(hit_rects_snapshot(*state), odd);
  update_hit_rects(*state, {});
  EXPECT_TRUE(hit_rects_snapshot(*state).empty());
}

TEST_F(WindowCtlTest, PointerPressTakesCursorBackOnlyWhenNeeded) {
  // Window currently ignoring the cursor: a press takes it back at once.
  state->ignore_cursor_applied = true;
  on_pointer_pressed(*app, *state, true);
  EXPECT_TRUE(state->pointer_pressed);
  EXPECT_FALSE(state->ignore_cursor_applied);
  EXPECT_EQ(app->calls, (std::vector<std::string>{"set_ignore_cursor_events pet 0"}));

  // Already taking the cursor: no request.
  app->calls.clear();
  on_pointer_pressed(*app, *state, true);
  EXPECT_TRUE(app->calls.empty());

  // A release only lowers the flag.
  state->ignore_cursor_applied = true;
  on_pointer_pressed(*app, *state, false);
  EXPECT_FALSE(state->pointer_pressed);
  EXPECT_TRUE(app->calls.empty());

  // Locked: only the flag.
  state->lock_click_through = true;
  on_pointer_pressed(*app, *state, true);
  EXPECT_TRUE(state->pointer_pressed);
  EXPECT_TRUE(state->ignore_cursor_applied);
  EXPECT_TRUE(app->calls.empty());

  // Refused request: the flag stays true.
  state->lock_click_through = false;
  pet().refuse_ignore_cursor = true;
  on_pointer_pressed(*app, *state, true);
  EXPECT_TRUE(state->ignore_cursor_applied);
}

TEST_F(WindowCtlTest, LockClickThroughDropsDragAndMarksOnlyAcceptedRequest) {
  state->drag_active = true;
  state->pointer_pressed = true;
  set_lock_click_through(*app, *state, true);
  EXPECT_TRUE(state->lock_click_through);
  EXPECT_FALSE(state->drag_active);
  EXPECT_FALSE(state->pointer_pressed);
  EXPECT_TRUE(pet().ignore_cursor);
  EXPECT_TRUE(state->ignore_cursor_applied);

  // Unlocking changes only the flag.
  app->calls.clear();
  set_lock_click_through(*app, *state, false);
  EXPECT_FALSE(state->lock_click_through);
  EXPECT_TRUE(state->ignore_cursor_applied);
  EXPECT_TRUE(app->calls.empty());

  // A refused request is not marked applied, so the poller asks again.
  state->ignore_cursor_applied = false;
  pet().refuse_ignore_cursor = true;
  set_lock_click_through(*app, *state, true);
  EXPECT_FALSE(state->ignore_cursor_applied);
  ClickThroughPoller poller(app, state, clock);
  poller.pass();
  EXPECT_EQ(ignore_requests(), 2);
  pet().refuse_ignore_cursor = false;
  poller.pass();
  EXPECT_TRUE(pet().ignore_cursor);
  EXPECT_TRUE(state->ignore_cursor_applied);

  // No pet window: flags only.
  app->windows.erase(std::string(kPetWindow));
  state->ignore_cursor_applied = false;
  state->drag_active = true;
  set_lock_click_through(*app, *state, true);
  EXPECT_FALSE(state->drag_active);
  EXPECT_FALSE(state->ignore_cursor_applied);
}

TEST_F(WindowCtlTest, GameSafeModeOffEmitsOnceAndPassthroughStateNeedsBoth) {
  auto hook = std::make_shared<InputHookState>();
  app->manage(hook);
  wire_features();  // the input capture follows the mode through window control's hook
  state->passthrough_active = true;
  EXPECT_TRUE(get_game_passthrough_state(*state));
  set_game_safe_mode(*app, *state, false);
  EXPECT_FALSE(state->game_safe_mode);
  EXPECT_FALSE(hook->game_safe_mode);
  EXPECT_EQ(app->events_named(kGamePassthroughChangedEvent), (std::vector<ordered_json>{false}));

  // Off again, or on: nothing more.
  set_game_safe_mode(*app, *state, false);
  set_game_safe_mode(*app, *state, true);
  EXPECT_TRUE(hook->game_safe_mode);
  EXPECT_EQ(app->events_named(kGamePassthroughChangedEvent).size(), 1u);
  EXPECT_FALSE(state->passthrough_active);

  // The query reads the mode first.
  state->game_safe_mode = false;
  state->passthrough_active = true;
  EXPECT_FALSE(get_game_passthrough_state(*state));
}

TEST_F(WindowCtlTest, EndPetDragLowersFlagsOnly) {
  state->drag_active = true;
  state->pointer_pressed = true;
  state->drag_generation = 3;
  end_pet_drag(*state);
  EXPECT_FALSE(state->drag_active);
  EXPECT_FALSE(state->pointer_pressed);
  EXPECT_EQ(state->drag_generation, 3u);
  EXPECT_TRUE(app->emitted.empty());
}

// ---------------------------------------------------------------------------
// Full-screen rule

TEST(FullscreenRule, DecidesInOrder) {
  const uint32_t own = 4242;
  auto fg = [](auto edit) {
    ForegroundWindowInfo f = other_app();
    edit(f);
    return std::optional<ForegroundWindowInfo>(f);
  };
  struct Case {
    const char* what;
    std::optional<ForegroundWindowInfo> fg;
    bool want;
  } cases[] = {
      {"nothing in front", std::nullopt, false},
      {"covers its monitor", fg([](auto&) {}), true},
      {"our own window", fg([&](auto& f) { f.pid = own; f.fullscreen_state = true; }), false},
      {"owner unknown", fg([](auto& f) { f.pid = 0; }), false},
      {"desktop or panel, even full-screen state",
       fg([](auto& f) { f.desktop_or_panel = true; f.fullscreen_state = true; }), false},
      {"full-screen state without geometry",
       fg([](auto& f) { f.fullscreen_state = true; f.window_rect.reset(); }), true},
      {"full-screen state, small window",
       fg([](auto& f) { f.fullscreen_state = true; f.window_rect = ScreenRect{0, 0, 10, 10}; }), true},
      {"no window rect", fg([](auto& f) { f.window_rect.reset(); }), false},
      {"no monitor", fg([](auto& f) { f.monitor_rect.reset(); }), false},
      {"2 px short on every side", fg([](auto& f) { f.window_rect = ScreenRect{2, 2, 1918, 1078}; }), true},
      {"3 px short left", fg([](auto& f) { f.window_rect = ScreenRect{3, 0, 1920, 1080}; }), false},
      {"3 px short top", fg([](auto& f) { f.window_rect = ScreenRect{0, 3, 1920, 1080}; }), false},
      {"3 px short right", fg([](auto& f) { f.window_rect = ScreenRect{0, 0, 1917, 1080}; }), false},
      {"3 px short bottom", fg([](auto& f) { f.window_rect = ScreenRect{0, 0, 1920, 1077}; }), false},
      {"larger than the monitor", fg([](auto& f) { f.window_rect = ScreenRect{-10, -40, 1930, 1090}; }), true},
      {"second monitor covered",
       fg([](auto& f) {
         f.window_rect = ScreenRect{1920, 0, 3200, 1024};
         f.monitor_rect = ScreenRect{1920, 0, 3200, 1024};
       }), true},
      {"300x200 monitor never counts",
       fg([](auto& f) { f.window_rect = f.monitor_rect = ScreenRect{0, 0, 300, 200}; }), false},
      {"320x240 monitor counts",
       fg([](auto& f) { f.window_rect = f.monitor_rect = ScreenRect{0, 0, 320, 240}; }), true},
      {"319 wide monitor",
       fg([](auto& f) { f.window_rect = f.monitor_rect = ScreenRect{0, 0, 319, 240}; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(foreground_counts_as_fullscreen(c.fg, own), c.want) << c.what;
}

// ---------------------------------------------------------------------------
// Click-through poller

TEST_F(WindowCtlTest, PollerDecisionTable) {
  state->game_safe_mode = false;  // no foreground tests in this table
  app->cursor = CursorPosition{5000, 5000};  // far away: hit test says ignore, slow
  struct Case {
    const char* what;
    bool lock, passthrough, game_safe, drag, pressed;
    bool want_ignore;
    std::chrono::milliseconds period;
  } cases[] = {
      {"locked", true, false, false, true, true, true, click_through::kSlowPeriod},
      {"passthrough in game-safe mode", false, true, true, true, true, true,
       click_through::kSlowPeriod},
      {"dragging", false, false, false, true, false, false, click_through::kFastPeriod},
      {"pressed", false, false, false, false, true, false, click_through::kFastPeriod},
      {"idle, cursor far", false, false, false, false, false, true, click_through::kSlowPeriod},
  };
  for (const auto& c : cases) {
    ClickThroughPoller poller(app, state, clock);
    state->lock_click_through = c.lock;
    state->game_safe_mode = c.game_safe;
    state->passthrough_active = c.passthrough;
    state->drag_active = c.drag;
    state->pointer_pressed = c.pressed;
    state->ignore_cursor_applied = !c.want_ignore;
    if (c.game_safe) set_foreground(other_app());  // keeps passthrough on
    EXPECT_EQ(poller.pass(), c.period) << c.what;
    EXPECT_EQ(pet().ignore_cursor, c.want_ignore) << c.what;
    EXPECT_EQ(state->ignore_cursor_applied, c.want_ignore) << c.what;
    set_foreground(std::nullopt);
  }
}

TEST_F(WindowCtlTest, PollerHitTestBoundsAndNearBand) {
  state->game_safe_mode = false;
  // Window at (1000, 600), 420 x 330.
  update_hit_rects(*state, {{0.0, 0.0, 0.25, 0.25}, {0.75, 0.75, 0.25, 0.25}});
  struct Case {
    double cx, cy;
    bool want_ignore;
    std::chrono::milliseconds period;
  } cases[] = {
      {1000, 600, false, click_through::kFastPeriod},    // nx = ny = 0: on the first rect's edge
      {1420, 930, false, click_through::kFastPeriod},    // nx = ny = 1: on the second rect's edge
      {1210, 765, true, click_through::kFastPeriod},     // inside the window, no rect
      {1105, 682.5, false, click_through::kFastPeriod},  // nx 0.25, ny 0.25: edge of rect 1
      {999, 700, true, click_through::kFastPeriod},      // just outside, near
      {920, 700, true, click_through::kFastPeriod},      // 80 px left: near
      {919, 700, true, click_through::kSlowPeriod},      // 81 px left
      {1500, 700, true, click_through::kFastPeriod},     // 80 px right
      {1501, 700, true, click_through::kSlowPeriod},
      {1200, 520, true, click_through::kFastPeriod},     // 80 px above
      {1200, 519, true, click_through::kSlowPeriod},
      {1200, 1010, true, click_through::kFastPeriod},    // 80 px below
      {1200, 1011, true, click_through::kSlowPeriod},
  };
  ClickThroughPoller poller(app, state, clock);
  for (const auto& c : cases) {
    app->cursor = CursorPosition{c.cx, c.cy};
    EXPECT_EQ(poller.pass(), c.period) << c.cx << "," << c.cy;
    EXPECT_EQ(pet().ignore_cursor, c.want_ignore) << c.cx << "," << c.cy;
  }

  // A negative-size rectangle never matches; an empty list lets everything through.
  app->cursor = CursorPosition{1000, 600};
  update_hit_rects(*state, {{0.1, 0.1, -0.2, -0.2}});
  poller.pass();
  EXPECT_TRUE(pet().ignore_cursor);
  update_hit_rects(*state, {});
  app->cursor = CursorPosition{1210, 765};
  poller.pass();
  EXPECT_TRUE(pet().ignore_cursor);
}

TEST_F(WindowCtlTest, PollerTakesCursorWhenQueriesFailAndOnlySendsChanges) {
  state->game_safe_mode = false;
  state->ignore_cursor_applied = true;
  pet().ignore_cursor = true;
  ClickThroughPoller poller(app, state, clock);

  app->cursor.reset();
  EXPECT_EQ(poller.pass(), click_through::kSlowPeriod);
  EXPECT_FALSE(pet().ignore_cursor);

  app->cursor = CursorPosition{1210, 765};
  pet().size = {0, 330};
  state->ignore_cursor_applied = true;
  EXPECT_EQ(poller.pass(), click_through::kSlowPeriod);
  EXPECT_FALSE(state->ignore_cursor_applied);

  // Same wanted state on later passes: nothing is sent.
  int before = ignore_requests();
  poller.pass();
  poller.pass();
  EXPECT_EQ(ignore_requests(), before);

  // No pet window: slow, nothing sent.
  app->windows.erase(std::string(kPetWindow));
  EXPECT_EQ(poller.pass(), click_through::kSlowPeriod);
  EXPECT_EQ(ignore_requests(), before);
}

TEST_F(WindowCtlTest, PollerGamePassthroughLifecycle) {
  app->cursor = CursorPosition{1210, 765};  // over the default solid rectangle
  ClickThroughPoller poller(app, state, clock);

  // First pass with game-safe mode on tests at once.
  set_foreground(other_app());
  state->drag_active = true;
  state->pointer_pressed = true;
  EXPECT_EQ(poller.pass(), click_through::kSlowPeriod);
  EXPECT_EQ(fake_window_platform().foreground_queries, 1);
  EXPECT_TRUE(state->passthrough_active);
  EXPECT_FALSE(state->drag_active);
  EXPECT_FALSE(state->pointer_pressed);
  EXPECT_TRUE(pet().ignore_cursor);
  EXPECT_TRUE(get_game_passthrough_state(*state));

  // Tested at most every 500 ms; true is sent once.
  clock.advance(499ms);
  poller.pass();
  EXPECT_EQ(fake_window_platform().foreground_queries, 1);
  clock.advance(1ms);
  poller.pass();
  EXPECT_EQ(fake_window_platform().foreground_queries, 2);
  EXPECT_EQ(app->events_named(kGamePassthroughChangedEvent), (std::vector<ordered_json>{true}));

  // The game leaves the front: false once, the hit test rules again.
  set_foreground(std::nullopt);
  clock.advance(500ms);
  EXPECT_EQ(poller.pass(), click_through::kFastPeriod);
  clock.advance(500ms);
  poller.pass();
  EXPECT_EQ(app->events_named(kGamePassthroughChangedEvent),
            (std::vector<ordered_json>{true, false}));
  EXPECT_FALSE(pet().ignore_cursor);

  // Our own window covering the screen never starts passthrough.
  auto own = other_app();
  own.pid = fake_window_platform().own_pid;
  set_foreground(own);
  clock.advance(500ms);
  poller.pass();
  EXPECT_FALSE(state->passthrough_active);
  EXPECT_EQ(app->events_named(kGamePassthroughChangedEvent).size(), 2u);
}

TEST_F(WindowCtlTest, AForegroundTestUnderwayWhenTheModeGoesOffDoesNotTurnPassthroughBackOn) {
  set_foreground(other_app());
  ClickThroughPoller poller(app, state, clock);
  poller.pass();
  ASSERT_TRUE(state->passthrough_active);
  set_foreground(std::nullopt);
  clock.advance(500ms);
  poller.pass();
  ASSERT_FALSE(state->passthrough_active);

  // The game is in front again; the command switches the mode off while the
  // poller's test of the foreground window is out.
  set_foreground(other_app());
  fake_window_platform().during_foreground_query = [&] { set_game_safe_mode(*app, *state, false); };
  clock.advance(500ms);
  poller.pass();
  fake_window_platform().during_foreground_query = nullptr;
  poller.pass();
  EXPECT_FALSE(state->passthrough_active);
  EXPECT_FALSE(get_game_passthrough_state(*state));
  EXPECT_EQ(app->events_named(kGamePassthroughChangedEvent), (std::vector<ordered_json>{true, false}));
}

TEST_F(WindowCtlTest, PassthroughFalseEmittedOnceBetweenCommandAndPoller) {
  set_foreground(other_app());
  ClickThroughPoller poller(app, state, clock);
  poller.pass();
  ASSERT_TRUE(state->passthrough_active);

  // The command switches the mode off: it emits false; the poller does not.
  set_game_safe_mode(*app, *state, false);
  clock.advance(500ms);
  poller.pass();
  poller.pass();
  EXPECT_EQ(app->events_named(kGamePassthroughChangedEvent),
            (std::vector<ordered_json>{true, false}));

  // The mode is found off by the poller first (flag flipped without the
  // command): the poller emits false, once.
  state->game_safe_mode = true;
  clock.advance(500ms);
  poller.pass();
  ASSERT_TRUE(state->passthrough_active);
  state->game_safe_mode = false;  // as if the command stored the flag only
  int queries = fake_window_platform().foreground_queries;
  poller.pass();
  set_game_safe_mode(*app, *state, false);
  poller.pass();
  EXPECT_EQ(app->events_named(kGamePassthroughChangedEvent),
            (std::vector<ordered_json>{true, false, true, false}));
  EXPECT_EQ(fake_window_platform().foreground_queries, queries);  // no tests while off
}

// ---------------------------------------------------------------------------
// Drag

TEST(DragPayload, RoundsAndKeepsKeyOrder) {
  EXPECT_EQ(serialize_drag_motion_payload({true, 1.23456, -1.23456}).dump(),
            R"({"dragging":true,"vx":1.235,"vy":-1.235})");
  EXPECT_EQ(serialize_drag_motion_payload({false, 0.0, -0.0}).dump(),
            R"({"dragging":false,"vx":0.0,"vy":0.0})");
  EXPECT_EQ(serialize_drag_motion_payload({true, 8.0, -8.0}).dump(),
            R"({"dragging":true,"vx":8.0,"vy":-8.0})");
  EXPECT_EQ(serialize_drag_motion_payload({true, 0.0005, -0.0005}).dump(),
            R"({"dragging":true,"vx":0.001,"vy":-0.001})");
  EXPECT_EQ(serialize_drag_motion_payload({true, -0.0004, 0.1}).dump(),
            R"({"dragging":true,"vx":0.0,"vy":0.1})");
}

TEST_F(WindowCtlTest, BeginPetDragClampsGrabAndStartsDrag) {
  struct Case {
    double nx, ny, gx, gy;
  } cases[] = {
      {0.0, 1.5, 0.02, 0.98},
      {0.5, 0.25, 0.5, 0.25},
      {5.0, -3.0, 0.98, 0.02},
  };
  uint64_t gen = 0;
  for (const auto& c : cases) {
    auto args = prepare_pet_drag(*app, state, c.nx, c.ny);
    ASSERT_TRUE(args);
    EXPECT_DOUBLE_EQ(args->grab_x, c.gx);
    EXPECT_DOUBLE_EQ(args->grab_y, c.gy);
    EXPECT_EQ(args->own_generation, ++gen);
  }
  EXPECT_TRUE(state->drag_active);
  EXPECT_TRUE(state->pointer_pressed);
  EXPECT_FALSE(state->ignore_cursor_applied);
  auto events = app->events_named(kPetDragMotionEvent);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].dump(), R"({"dragging":true,"vx":0.0,"vy":0.0})");

  // A non-finite grab comes from the cursor over the window.
  app->cursor = CursorPosition{1000 + 105, 600 + 330};
  auto a = prepare_pet_drag(*app, state, std::nan(""), 0.5);
  EXPECT_DOUBLE_EQ(a->grab_x, 0.25);
  EXPECT_DOUBLE_EQ(a->grab_y, 0.98);
  app->cursor.reset();
  a = prepare_pet_drag(*app, state, 0.1, std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(a->grab_x, 0.5);
  EXPECT_DOUBLE_EQ(a->grab_y, 0.5);

  // Locked or no window: nothing at all.
  app->emitted.clear();
  uint64_t g = state->drag_generation;
  state->lock_click_through = true;
  EXPECT_FALSE(prepare_pet_drag(*app, state, 0.5, 0.5));
  state->lock_click_through = false;
  app->windows.erase(std::string(kPetWindow));
  EXPECT_FALSE(prepare_pet_drag(*app, state, 0.5, 0.5));
  EXPECT_EQ(state->drag_generation, g);
  EXPECT_TRUE(app->emitted.empty());
}

TEST_F(WindowCtlTest, DragLoopFollowsCursorAndEndsWithFinalEvent) {
  set_button(true);
  app->cursor = CursorPosition{1000, 600};
  auto args = prepare_pet_drag(*app, state, 0.5, 0.5);
  PetDragLoop loop(app, *args, clock);

  // Grab at the centre of a 420 x 330 window with the cursor at (1000, 600).
  ASSERT_TRUE(loop.pass());
  EXPECT_EQ(pet().position, (PhysicalPosition{790, 435}));
  EXPECT_EQ(pet_geometry_snapshot(*state), (PetGeometry{790, 435, 420, 330, 1.0}));

  // A still cursor: no move, velocity unchanged (0).
  app->calls.clear();
  ASSERT_TRUE(loop.pass());
  EXPECT_TRUE(app->calls.empty());

  // Move 42 px right in one 8 ms pass: sample = 42 / (0.008 * 420) = 12.5 -> 8.
  app->cursor = CursorPosition{1042, 600};
  ASSERT_TRUE(loop.pass());
  EXPECT_EQ(pet().position, (PhysicalPosition{832, 435}));
  EXPECT_DOUBLE_EQ(loop.velocity().x, 0.45 * 8.0);
  EXPECT_DOUBLE_EQ(loop.velocity().y, 0.0);

  // Still: decays by 0.55 per pass.
  ASSERT_TRUE(loop.pass());
  EXPECT_DOUBLE_EQ(loop.velocity().x, 0.55 * 0.45 * 8.0);

  // Events: first {true,0,0}, then motion at most every 16 ms.
  auto motion = app->events_named(kPetDragMotionEvent);
  ASSERT_GE(motion.size(), 2u);
  EXPECT_TRUE(motion.back()["dragging"].get<bool>());

  // The button goes up (tested once 36 ms have passed): the loop stops, clears
  // the flags, refreshes the geometry and sends the final event.
  set_button(false);
  clock.advance(pet_drag::kReleaseDelay);
  EXPECT_FALSE(loop.pass());
  loop.finish();
  EXPECT_FALSE(state->drag_active);
  EXPECT_FALSE(state->pointer_pressed);
  motion = app->events_named(kPetDragMotionEvent);
  EXPECT_EQ(motion.back().dump(), R"({"dragging":false,"vx":0.0,"vy":0.0})");
  EXPECT_EQ(pet_geometry_snapshot(*state)->x, 832);
}

TEST_F(WindowCtlTest, DragLoopEmitIntervalAndSampleClamp) {
  set_button(true);
  app->cursor = CursorPosition{1000, 600};
  auto args = prepare_pet_drag(*app, state, 0.5, 0.5);
  PetDragLoop loop(app, *args, clock);
  app->emitted.clear();
  // 8 ms passes at 0, 8, ..., 48 ms: events at 16, 32 and 48 ms.
  for (int i = 0; i < 7; ++i) {
    app->cursor = CursorPosition{1000.0 - 1920.0 * (i % 2), 600};  // screen-wide jumps
    ASSERT_TRUE(loop.pass());
  }
  auto motion = app->events_named(kPetDragMotionEvent);
  EXPECT_EQ(motion.size(), 3u);
  for (const auto& m : motion) {
    EXPECT_LE(std::abs(m["vx"].get<double>()), 8.0);
    double scaled = m["vx"].get<double>() * 1000.0;
    EXPECT_DOUBLE_EQ(scaled, std::round(scaled));
  }
  EXPECT_EQ(clock.sleeps, std::vector<std::chrono::nanoseconds>(7, pet_drag::kPassPeriod));
}

TEST_F(WindowCtlTest, DragLoopVerticalVelocityDividedByWidth) {
  set_button(true);
  app->cursor = CursorPosition{1000, 600};
  auto args = prepare_pet_drag(*app, state, 0.5, 0.5);
  PetDragLoop loop(app, *args, clock);
  loop.pass();
  app->cursor = CursorPosition{1010, 610};  // same pixels on both axes
  loop.pass();
  EXPECT_DOUBLE_EQ(loop.velocity().x, loop.velocity().y);
  EXPECT_DOUBLE_EQ(loop.velocity().x, 0.45 * 10.0 / (0.008 * 420.0));
}

TEST_F(WindowCtlTest, DragLoopTestsButtonOnlyAfterReleaseDelay) {
  set_button(false);  // released almost at once
  auto args = prepare_pet_drag(*app, state, 0.5, 0.5);
  PetDragLoop loop(app, *args, clock);
  int passes = 0;
  while (loop.pass()) ++passes;
  // Passes at 0, 8, 16, 24, 32 ms follow the cursor; the one at 40 ms stops.
  EXPECT_EQ(passes, 5);
  loop.finish();
  EXPECT_EQ(app->events_named(kPetDragMotionEvent).back()["dragging"], false);
}

TEST_F(WindowCtlTest, DragEndsOnEndCommandLockAndPassthrough) {
  set_button(true);
  for (int how = 0; how < 3; ++how) {
    app->emitted.clear();
    auto args = prepare_pet_drag(*app, state, 0.5, 0.5);
    PetDragLoop loop(app, *args, clock);
    ASSERT_TRUE(loop.pass());
    if (how == 0) {
      end_pet_drag(*state);
      EXPECT_EQ(app->events_named(kPetDragMotionEvent).size(), 1u);  // the command sends nothing
    } else if (how == 1) {
      set_lock_click_through(*app, *state, true);
    } else {
      set_foreground(other_app());
      ClickThroughPoller poller(app, state, clock);
      poller.pass();
    }
    EXPECT_FALSE(loop.pass()) << how;
    loop.finish();
    auto motion = app->events_named(kPetDragMotionEvent);
    EXPECT_EQ(motion.back().dump(), R"({"dragging":false,"vx":0.0,"vy":0.0})") << how;
    state->lock_click_through = false;
    set_foreground(std::nullopt);
  }
}

TEST_F(WindowCtlTest, SupersededDragSendsOneFinalEvent) {
  set_button(true);
  auto first = prepare_pet_drag(*app, state, 0.5, 0.5);
  PetDragLoop older(app, *first, clock);
  ASSERT_TRUE(older.pass());
  auto second = prepare_pet_drag(*app, state, 0.5, 0.5);
  PetDragLoop newer(app, *second, clock);
  EXPECT_FALSE(older.pass());
  older.finish();
  EXPECT_TRUE(state->drag_active);  // the older loop leaves the flags alone
  ASSERT_TRUE(newer.pass());
  set_button(false);
  clock.advance(40ms);
  EXPECT_FALSE(newer.pass());
  newer.finish();
  int finals = 0;
  for (const auto& e : app->events_named(kPetDragMotionEvent))
    if (!e["dragging"].get<bool>()) ++finals;
  EXPECT_EQ(finals, 1);
  EXPECT_FALSE(state->drag_active);
}

TEST_F(WindowCtlTest, DragLoopSkipsPassWhenQueriesFail) {
  set_button(true);
  auto args = prepare_pet_drag(*app, state, 0.5, 0.5);
  PetDragLoop loop(app, *args, clock);
  app->cursor.reset();
  app->calls.clear();
  ASSERT_TRUE(loop.pass());
  EXPECT_TRUE(app->calls.empty());
  EXPECT_EQ(clock.sleeps.size(), 1u);
}

// Every refused or unreadable answer of the app and of the window system, as
// the poller, the scale, the placement and the drag take it today: a poller
// that cannot hit-test lets the pet take the mouse and polls at the slow
// period, and keeps the old ignore state when the new one is refused (to
// ask again next pass); the scale fails without a position or size and
// resizes in place without a monitor; the placement stays without a monitor
// or size; the drag grabs the middle without a cursor or the window's
// rectangle, skips a move it cannot compute (and goes on), and counts an
// unreadable pointer as a released button. Each path starts from the same
// pet: at (1000, 600), 420x330, ignoring the cursor, which is over its solid
// part at a quarter of its width and three tenths of its height.
TEST_F(WindowCtlTest, RefusedOrUnreadableAnswersAsEachPathTakesThem) {
  using platform::FakeWindowPlatform;
  // The drag's events: it starts (no velocity), moves 30 and 20 px in 40 ms
  // (0.45 * 30 / (0.04 * 420) = 0.804, 0.45 * 20 / 16.8 = 0.536), and ends.
  const std::string start = R"( pet-drag-motion{"dragging":true,"vx":0.0,"vy":0.0})";
  const std::string moved = R"( pet-drag-motion{"dragging":true,"vx":0.804,"vy":0.536})";
  const std::string end = R"( pet-drag-motion{"dragging":false,"vx":0.0,"vy":0.0})";
  const std::string scaled_up = "scale ok pos 580,270 size 840x660 geometry 580,270 840x660 x1";
  const std::string placed = "reset pos 1476,726 size 420x330 geometry 1476,726 420x330 x1";
  const std::string dragged =
      "grab 0.25,0.3 applied 0 pass 1 pos 1030,620 size 420x330 geometry 1030,620 420x330 x1 events" + start +
      moved + end;
  struct Case {
    const char* name;
    std::function<void(FakeApp&, FakeWindow&, FakeWindowPlatform&)> fail;
    std::string poll, scale, reset, drag;
  };
  const Case cases[] = {
      {"every answer given", [](FakeApp&, FakeWindow&, FakeWindowPlatform&) {},
       "poll 12 ignore 0 applied 0", scaled_up, placed, dragged},
      {"the window's queries fail", [](FakeApp&, FakeWindow& w, FakeWindowPlatform&) { w.fail_queries = true; },
       "poll 40 ignore 0 applied 0",
       "scale failed to read the pet window's position pos 1000,600 size 420x330 geometry none",
       "reset pos 1000,600 size 420x330 geometry none",
       "grab 0.5,0.5 applied 0 pass 1 pos 1000,600 size 420x330 geometry none events" + start + end},
      {"no monitor", [](FakeApp&, FakeWindow& w, FakeWindowPlatform&) { w.monitor.reset(); },
       "poll 12 ignore 0 applied 0",
       "scale ok pos 1000,600 size 840x660 geometry 1000,600 840x660 x1",
       "reset pos 1000,600 size 420x330 geometry 1000,600 420x330 x1", dragged},
      {"no cursor", [](FakeApp& a, FakeWindow&, FakeWindowPlatform&) { a.cursor.reset(); },
       "poll 40 ignore 0 applied 0", scaled_up, placed,
       "grab 0.5,0.5 applied 0 pass 1 pos 1000,600 size 420x330 geometry 1000,600 420x330 x1 events" + start +
           end},
      {"ignore state refused",
       [](FakeApp&, FakeWindow& w, FakeWindowPlatform&) { w.refuse_ignore_cursor = true; },
       "poll 12 ignore 1 applied 1", scaled_up, placed,
       "grab 0.25,0.3 applied 1 pass 1 pos 1030,620 size 420x330 geometry 1030,620 420x330 x1 events" + start +
           moved + end},
      {"pointer unreadable", [](FakeApp&, FakeWindow&, FakeWindowPlatform& p) { p.pointer.reset(); },
       "poll 12 ignore 0 applied 0", scaled_up, placed,
       "grab 0.25,0.3 applied 0 pass 0 pos 1000,600 size 420x330 geometry 1000,600 420x330 x1 events" + start +
           end},
  };

  auto num = [](double v) {
    std::ostringstream o;
    o << v;
    return o.str();
  };
  auto where = [&] {
    std::string s = " pos " + num(pet().position.x) + "," + num(pet().position.y) + " size " +
                    num(pet().size.width) + "x" + num(pet().size.height);
    auto g = pet_geometry_snapshot(*state);
    if (!g) return s + " geometry none";
    return s + " geometry " + num(g->x) + "," + num(g->y) + " " + num(g->width) + "x" + num(g->height) + " x" +
           num(g->scale_factor);
  };
  auto events = [&] {
    std::string s = " events";
    for (const auto& e : app->emitted) s += " " + e.event + e.payload.dump();
    return s;
  };
  for (const Case& c : cases) {
    auto fresh = [&] {
      SetUp();
      set_button(true);
      state->game_safe_mode = false;
      pet().ignore_cursor = true;
      state->ignore_cursor_applied = true;
      app->cursor = CursorPosition{1105, 699};
      std::lock_guard<std::mutex> lock(fake_window_platform().mu);
      c.fail(*app, pet(), fake_window_platform());
    };

    fresh();
    ClickThroughPoller poller(app, state, clock);
    const auto period = poller.pass();
    EXPECT_EQ("poll " + std::to_string(period.count()) + " ignore " + std::to_string(pet().ignore_cursor) +
                  " applied " + std::to_string(state->ignore_cursor_applied.load()),
              c.poll)
        << c.name;
    EXPECT_TRUE(app->emitted.empty()) << c.name;

    fresh();
    Status scaled = set_pet_scale(*app, *state, 2.0);
    EXPECT_EQ("scale " + (scaled ? std::string("ok") : scaled.error()) + where(), c.scale) << c.name;
    EXPECT_TRUE(app->emitted.empty()) << c.name;

    fresh();
    reset_pet_position(*app, *state);
    EXPECT_EQ("reset" + where(), c.reset) << c.name;
    EXPECT_TRUE(app->emitted.empty()) << c.name;

    fresh();
    auto args = prepare_pet_drag(*app, state, std::nan(""), std::nan(""));
    ASSERT_TRUE(args) << c.name;
    std::string drag = "grab " + num(args->grab_x) + "," + num(args->grab_y) + " applied " +
                       std::to_string(state->ignore_cursor_applied.load());
    PetDragLoop loop(app, *args, clock);
    if (app->cursor) app->cursor = CursorPosition{1135, 719};
    clock.advance(40ms);  // past the release delay: the button is read
    drag += " pass " + std::to_string(loop.pass());
    loop.finish();
    EXPECT_EQ(drag + where() + events(), c.drag) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Scale and placement

TEST(PetScale, LogicalSizes) {
  struct Case {
    double scale, w, h;
  } cases[] = {{0.5, 210, 165}, {0.75, 315, 248}, {1.0, 420, 330}, {1.25, 525, 413},
               {2.0, 840, 660}, {0.3, 210, 165},  {3.0, 840, 660}};
  for (const auto& c : cases) {
    auto s = pet_logical_size(c.scale);
    EXPECT_EQ(s.width, c.w) << c.scale;
    EXPECT_EQ(s.height, c.h) << c.scale;
  }
}

TEST(PetScale, PositionKeepsNearEdgesAndClamps) {
  MonitorInfo m;
  m.size = {1920, 1080};
  m.scale_factor = 1.5;
  struct Case {
    const char* what;
    PhysicalPosition pos;
    PhysicalSize size;
    double scale;
    double f;
    PhysicalPosition want;
  } cases[] = {
      {"bottom-right keeps right and bottom edges", {1254, 549}, {630, 495}, 2.0, 1.5, {624, 54}},
      {"top-left keeps its corner", {100, 80}, {630, 495}, 0.5, 1.5, {100, 80}},
      {"centre exactly on the monitor's centre keeps right/bottom",
       {750, 375}, {420, 330}, 0.5, 1.0, {960, 540}},
      {"pulled back inside on the left", {-50, 100}, {420, 330}, 2.0, 1.0, {0, 100}},
      {"pulled back inside at the bottom-right", {1800, 1000}, {420, 330}, 1.0, 1.0, {1500, 750}},
      {"wider than the monitor: no horizontal clamp", {100, 100}, {420, 330}, 2.0, 3.0, {100, 100}},
  };
  for (const auto& c : cases) {
    auto got = scaled_pet_position(c.pos, c.size, pet_logical_size(c.scale), c.f, m);
    EXPECT_EQ(got, c.want) << c.what;
  }
  // A tall monitor: the new width (1260) does not fit and is left unclamped,
  // the height (990) fits and is clamped.
  MonitorInfo tall;
  tall.size = {1000, 2000};
  EXPECT_EQ(scaled_pet_position({-100, 1900}, {420, 330}, pet_logical_size(2.0), 1.5, tall),
            (PhysicalPosition{-100, 1010}));
  EXPECT_EQ(scaled_pet_position({7, 9}, {420, 330}, pet_logical_size(2.0), 1.0, std::nullopt),
            (PhysicalPosition{7, 9}));
}

TEST(PetScale, ArithmeticWrapsAt32Bits) {
  MonitorInfo m;
  m.position = {2147483000, 0};
  m.size = {1000, 1080};
  // mx + mw wraps negative, so the "fits" test fails and no clamp applies.
  auto got = scaled_pet_position({2147483000, 0}, {420, 330}, pet_logical_size(1.0), 1.0, m);
  EXPECT_EQ(got, (PhysicalPosition{2147483000, 0}));
  auto corner = default_pet_position(m, {420, 330});
  EXPECT_EQ(corner.x, static_cast<int32_t>(static_cast<uint32_t>(2147483000u + 1000u - 444u)));
}

TEST(PetPlacement, DefaultCornerMargins) {
  struct Case {
    double scale;
    PhysicalSize size;
    PhysicalPosition want;
  } cases[] = {
      {1.5, {630, 495}, {1254, 549}},  // margin 36
      {1.25, {525, 413}, {1920 - 525 - 30, 1080 - 413 - 30}},
      {1.75, {735, 578}, {1920 - 735 - 42, 1080 - 578 - 42}},
      {1.0, {420, 330}, {1476, 726}},
  };
  for (const auto& c : cases) {
    MonitorInfo m;
    m.size = {1920, 1080};
    m.work_area_size = {1920, 1040};  // a taskbar does not move the corner
    m.scale_factor = c.scale;
    EXPECT_EQ(default_pet_position(m, c.size), c.want) << c.scale;
  }
  MonitorInfo right;
  right.position = {1920, -200};
  right.size = {1280, 1024};
  EXPECT_EQ(default_pet_position(right, {420, 330}), (PhysicalPosition{1920 + 1280 - 444, -200 + 1024 - 354}));
}

TEST_F(WindowCtlTest, SetPetScaleResizesMovesAndRefreshes) {
  MonitorInfo m = *pet().monitor;
  m.scale_factor = 1.5;
  pet().monitor = m;
  pet().scale_factor = 1.5;
  pet().size = {630, 495};
  pet().position = {1254, 549};
  EXPECT_TRUE(set_pet_scale(*app, *state, 2.0).ok());
  EXPECT_EQ(pet().size, (PhysicalSize{1260, 990}));
  EXPECT_EQ(pet().position, (PhysicalPosition{624, 54}));
  EXPECT_EQ(pet_geometry_snapshot(*state), (PetGeometry{624, 54, 1260, 990, 1.5}));

  // No monitor: resized in place.
  pet().monitor.reset();
  EXPECT_TRUE(set_pet_scale(*app, *state, 1.0).ok());
  EXPECT_EQ(pet().position, (PhysicalPosition{624, 54}));
  EXPECT_EQ(pet().size, (PhysicalSize{630, 495}));

  // Failed query: the text, no resize, no refresh.
  pet().fail_queries = true;
  Status failed = set_pet_scale(*app, *state, 0.5);
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(pet().size, (PhysicalSize{630, 495}));

  app->windows.erase(std::string(kPetWindow));
  Status missing = set_pet_scale(*app, *state, 1.0);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "pet window not found");
}

TEST_F(WindowCtlTest, ResetPetPositionPlacesAndRefreshes) {
  reset_pet_position(*app, *state);
  EXPECT_EQ(pet().position, (PhysicalPosition{1476, 726}));
  EXPECT_EQ(pet_geometry_snapshot(*state)->x, 1476);

  // A failed monitor query leaves the window where it was.
  pet().position = {3, 4};
  pet().monitor.reset();
  app->calls.clear();
  place_pet_at_default_position(*app, kPetWindow);
  EXPECT_EQ(pet().position, (PhysicalPosition{3, 4}));
  EXPECT_TRUE(app->calls.empty());

  app->windows.erase(std::string(kPetWindow));
  reset_pet_position(*app, *state);  // nothing, no crash
}

}  // namespace
}  // namespace tav
