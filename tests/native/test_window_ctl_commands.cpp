// The window-control commands through the dispatcher: argument keys and
// kinds, replies, and a real "pet-drag-loop" thread.
#include <gtest/gtest.h>

#include <thread>

#include "app/wiring.h"
#include "core/commands.h"
#include "input_hook/input_hook_state.h"
#include "platform/fake/fake_app.h"
#include "platform/fake/fake_window.h"
#include "window_ctl/window_ctl.h"

namespace tav {
namespace {

using namespace std::chrono_literals;

// The fake app made safe for a drag thread: every call under one lock.
class LockedApp : public FakeApp {
 public:
  // One recursive lock guards every overridden call and the tests' own reads of the app's fields.
  // Because it is recursive, a locked override that is reached again from inside another one on
  // the same thread does not deadlock.
  std::recursive_mutex mu;
#define LOCKED(ret, name, params, args) \
  ret name params override {            \
    std::lock_guard<std::recursive_mutex> l(mu); \
    return FakeApp::name args;          \
  }
  // Each line expands to an override that takes the lock and forwards to FakeApp's method of the
  // same name with the same arguments.
  LOCKED(bool, has_window, (std::string_view a), (a))
  LOCKED(Status, set_ignore_cursor_events, (std::string_view a, bool b), (a, b))
  LOCKED(Status, set_window_position, (std::string_view a, PhysicalPosition p), (a, p))
  LOCKED(Status, set_window_size, (std::string_view a, double w, double h), (a, w, h))
  LOCKED(Result<double>, window_scale_factor, (std::string_view a), (a))
  LOCKED(Result<PhysicalPosition>, window_outer_position, (std::string_view a), (a))
  LOCKED(Result<PhysicalSize>, window_outer_size, (std::string_view a), (a))
  LOCKED(Result<MonitorInfo>, window_current_monitor, (std::string_view a), (a))
  LOCKED(Result<CursorPosition>, cursor_position, (), ())
  LOCKED(void, emit_to_all, (std::string_view e, const ordered_json& p), (e, p))
#undef LOCKED
  std::vector<ordered_json> drag_events() {
    // Reads the recorded events under the same lock that the drag thread's emit_to_all takes, so
    // the list is never read while it is being appended to.
    std::lock_guard<std::recursive_mutex> l(mu);
    return events_named(kPetDragMotionEvent);
  }
};

class WindowCtlCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake window platform is shared by the whole process, so it is reset first; otherwise
    // pointer state from an earlier test would carry over.
    platform::fake_window_platform().reset();
    add_window_ctl_commands(table);
    app = std::make_shared<LockedApp>();
    state = std::make_shared<WindowCtlState>();
    hook = std::make_shared<InputHookState>();
    app->manage(state);
    app->manage(hook);
    wire_features();  // the input capture follows the game-safe mode through window control's hook
  }

  // Dispatches and returns the reply.
  CommandReply call(const std::string& name, json args) {
    // The callback writes into these locals by reference. That works because every command here
    // runs sync and answers before dispatch_command_in returns. The answered flag catches a
    // command that returns without replying.
    CommandReply out;
    bool answered = false;
    CommandRequest req{name, std::move(args), app, [&](const CommandReply& r) {
                         out = r;
                         answered = true;
                       }};
    // The command name is streamed into each failure message, so a failure says which command
    // broke.
    EXPECT_TRUE(dispatch_command_in(table, std::move(req))) << name;
    EXPECT_TRUE(answered) << name;
    return out;
  }

  CommandTable table;
  std::shared_ptr<LockedApp> app;
  std::shared_ptr<WindowCtlState> state;
  std::shared_ptr<InputHookState> hook;
};

TEST_F(WindowCtlCommands, AllNineAreSyncCommands) {
  for (const char* name : {"update_hit_rects", "set_lock_click_through", "set_pointer_pressed",
                           "set_game_safe_mode", "begin_pet_drag", "set_pet_scale",
                           "reset_pet_position", "end_pet_drag", "get_game_passthrough_state"}) {
    const CommandEntry* e = table.find(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->runs, CommandRuns::sync) << name;
  }
  // The loop shows each of the nine names is registered and sync; this size check then shows the
  // table holds no other command.
  EXPECT_EQ(table.size(), 9u);
}

TEST_F(WindowCtlCommands, ArgumentsAndReplies) {
  // update_hit_rects stores the list; a malformed list changes nothing.
  auto r = call("update_hit_rects", {{"rects", {{{"x", 0.1}, {"y", 0.2}, {"w", 0.3}, {"h", 0.4}}}}});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  // The JSON keys x, y, w and h fill HitRect in that order.
  EXPECT_EQ(hit_rects_snapshot(*state), (std::vector<HitRect>{{0.1, 0.2, 0.3, 0.4}}));
  r = call("update_hit_rects", {{"rects", "nope"}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("rects"), std::string::npos);
  EXPECT_NE(r.error.find("update_hit_rects"), std::string::npos);
  // The stored list still holds only the one rect from the first call, so the failed call left it
  // alone.
  EXPECT_EQ(hit_rects_snapshot(*state).size(), 1u);

  // Missing key: names the command and the key; the flag keeps its value.
  r = call("set_pointer_pressed", json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("set_pointer_pressed"), std::string::npos);
  EXPECT_NE(r.error.find("pressed"), std::string::npos);
  EXPECT_FALSE(state->pointer_pressed);
  EXPECT_TRUE(call("set_pointer_pressed", {{"pressed", true}}).ok);
  EXPECT_TRUE(state->pointer_pressed);

  // set_lock_click_through refuses 1 for a boolean.
  EXPECT_FALSE(call("set_lock_click_through", {{"locked", 1}}).ok);
  EXPECT_FALSE(state->lock_click_through);
  EXPECT_TRUE(call("set_lock_click_through", {{"locked", true}}).ok);
  EXPECT_TRUE(state->lock_click_through);
  // Locking click-through also makes the pet window ignore the cursor.
  EXPECT_TRUE(app->window(kPetWindow)->ignore_cursor);

  // set_game_safe_mode: an extra winState value is ignored; both flags change.
  state->passthrough_active = true;
  // Passthrough is marked active beforehand. Disabling the mode then emits exactly one
  // passthrough-changed event, and that event carries false.
  r = call("set_game_safe_mode", {{"enabled", false}, {"winState", 5}});
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(state->game_safe_mode);
  // The hook's flag follows window control's flag through the wiring done in SetUp.
  EXPECT_FALSE(hook->game_safe_mode);
  EXPECT_EQ(app->events_named(kGamePassthroughChangedEvent), (std::vector<ordered_json>{false}));
}

TEST_F(WindowCtlCommands, SetPetScaleAndResetPosition) {
  auto r = call("set_pet_scale", {{"scale", 2}});  // a JSON integer is a number
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  // At scale 2 the pet window becomes 840 by 660.
  EXPECT_EQ(app->window(kPetWindow)->size, (PhysicalSize{840, 660}));

  r = call("set_pet_scale", {{"scale", "2"}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("scale"), std::string::npos);
  EXPECT_NE(r.error.find("set_pet_scale"), std::string::npos);
  // The string "2" is refused, and the size keeps the value from the previous call.
  EXPECT_EQ(app->window(kPetWindow)->size, (PhysicalSize{840, 660}));

  r = call("reset_pet_position", json::object());
  EXPECT_TRUE(r.ok);
  // The window's corner sits 24 pixels in from the bottom-right of a 1920 by 1080 monitor: x is
  // 1920 - 840 - 24 = 1056 and y is 1080 - 660 - 24 = 396.
  EXPECT_EQ(app->window(kPetWindow)->position, (PhysicalPosition{1920 - 840 - 24, 1080 - 660 - 24}));
  EXPECT_EQ(pet_geometry_snapshot(*state)->x, 1920 - 840 - 24);

  // With the pet window gone, set_pet_scale fails with this exact text, while reset_pet_position
  // still answers ok.
  app->windows.erase(std::string(kPetWindow));
  r = call("set_pet_scale", {{"scale", 1.0}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "pet window not found");
  EXPECT_TRUE(call("reset_pet_position", json::object()).ok);
}

TEST_F(WindowCtlCommands, BeginPetDragRunsLoopThreadToItsFinalEvent) {
  // Button held: the thread follows the cursor until end_pet_drag.
  {
    std::lock_guard<std::mutex> l(platform::fake_window_platform().mu);
    // The fake platform's pointer reports the button as held; its own mutex guards it, not the
    // app's.
    platform::fake_window_platform().pointer = platform::PointerState{0, 0, true};
  }
  {
    std::lock_guard<std::recursive_mutex> l(app->mu);
    // The cursor is set under the app's lock because the drag thread reads it through
    // cursor_position.
    app->cursor = CursorPosition{1000, 600};
  }
  // With grabNy 0.5, y is 600 - 0.5 * 330 = 435. With x clamped, x is 1000 - 411.6 = 588.4, which
  // lands on 588.
  auto r = call("begin_pet_drag", {{"grabNx", 5}, {"grabNy", 0.5}});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(state->drag_active);
  // grabNx 5 is clamped to 0.98: the window's x is 1000 - 0.98 * 420.
  for (int i = 0; i < 200; ++i) {
    {
      // Polls at most 200 times, 5 ms apart, and holds the lock because the drag thread writes the
      // position.
      std::lock_guard<std::recursive_mutex> l(app->mu);
      if (app->window(kPetWindow)->position == PhysicalPosition{588, 435}) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  {
    std::lock_guard<std::recursive_mutex> l(app->mu);
    EXPECT_EQ(app->window(kPetWindow)->position, (PhysicalPosition{588, 435}));
  }
  // end_pet_drag is called directly rather than dispatched; after it, the thread's last event
  // carries dragging false.
  end_pet_drag(*state);
  std::vector<ordered_json> ev;
  for (int i = 0; i < 200; ++i) {
    ev = app->drag_events();
    // An event with dragging false is the sign that the loop has ended, so polling stops there.
    if (!ev.empty() && !ev.back()["dragging"].get<bool>()) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(ev.size(), 2u);
  // The cursor never moves, and both the first and the last event report zero velocity.
  EXPECT_EQ(ev.front().dump(), R"({"dragging":true,"vx":0.0,"vy":0.0})");
  EXPECT_EQ(ev.back().dump(), R"({"dragging":false,"vx":0.0,"vy":0.0})");

  // Locked: nothing starts, the reply is still null.
  state->lock_click_through = true;
  // Counting before the call lets the test show that no drag event is emitted while click-through
  // is locked.
  size_t n = app->drag_events().size();
  r = call("begin_pet_drag", {{"grabNx", 0.5}, {"grabNy", 0.5}});
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(state->drag_active);
  EXPECT_EQ(app->drag_events().size(), n);
}

}  // namespace
}  // namespace tav
