// The command dispatcher: name lookup, argument decoding and its error texts,
// sync and async runs, and the bodies owned by the dispatcher.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <optional>

#include "input_hook/input_hook_state.h"
#include "app/command_table.h"
#include "core/commands.h"
#include "platform/fake/fake_app.h"
#include "updater/updater_state.h"
#include "window_ctl/window_ctl_state.h"

namespace tav {
namespace {

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_shared<FakeApp>();
    win = std::make_shared<WindowCtlState>();
    hook = std::make_shared<InputHookState>();
    upd = std::make_shared<UpdaterState>();
    app->manage(win);
    app->manage(hook);
    app->manage(upd);
  }

  struct Outcome {
    bool handled = false;
    std::optional<CommandReply> reply;
    int replies = 0;
  };

  Outcome call(const std::string& name, json args, std::shared_ptr<App> on = nullptr) {
    Outcome out;
    auto replies = std::make_shared<std::vector<CommandReply>>();
    CommandRequest req{name, std::move(args), on ? on : app,
                       [replies](const CommandReply& r) { replies->push_back(r); }};
    out.handled = dispatch_command(std::move(req));
    out.replies = static_cast<int>(replies->size());
    if (!replies->empty()) out.reply = replies->front();
    return out;
  }

  std::shared_ptr<FakeApp> app;
  std::shared_ptr<WindowCtlState> win;
  std::shared_ptr<InputHookState> hook;
  std::shared_ptr<UpdaterState> upd;
};

TEST_F(Dispatcher, UnknownNamesAreNotHandledAndNotAnswered) {
  // Case, a trailing blank and a proper prefix designate no command.
  for (const char* name : {"End_pet_drag", "end_pet_drag ", "end_pet", "", "set_privacy_modes",
                           "SET_PRIVACY_MODE", "plugin:window|close"}) {
    hook->privacy_mode = true;
    win->drag_active = true;
    auto out = call(name, json{{"enabled", false}});
    EXPECT_FALSE(out.handled) << name;
    EXPECT_EQ(out.replies, 0) << name;
    EXPECT_TRUE(hook->privacy_mode.load()) << name;
    EXPECT_TRUE(win->drag_active.load()) << name;
  }
  EXPECT_EQ(command_not_found_text("set_pet_scal"), "command set_pet_scal not found");
}

TEST_F(Dispatcher, ArgumentErrorsNameCommandAndKeyAndChangeNothing) {
  struct Case {
    const char* name;
    json args;
    const char* text;
  };
  const Case cases[] = {
      {"set_privacy_mode", json{{"enabled", 1}},
       "invalid args `enabled` for command `set_privacy_mode`: invalid type: integer `1`, "
       "expected a boolean"},
      {"set_privacy_mode", json{{"enabled", 0}},
       "invalid args `enabled` for command `set_privacy_mode`: invalid type: integer `0`, "
       "expected a boolean"},
      {"set_privacy_mode", json{{"enabled", "true"}},
       "invalid args `enabled` for command `set_privacy_mode`: invalid type: string \"true\", "
       "expected a boolean"},
      {"set_privacy_mode", json{{"enabled", nullptr}},
       "invalid args `enabled` for command `set_privacy_mode`: invalid type: null, expected a "
       "boolean"},
      {"set_privacy_mode", json::object(),
       "invalid args `enabled` for command `set_privacy_mode`: command set_privacy_mode missing "
       "required key enabled"},
      // A document that is not an object lacks every key.
      {"set_privacy_mode", json::array({true}),
       "invalid args `enabled` for command `set_privacy_mode`: command set_privacy_mode missing "
       "required key enabled"},
      {"set_privacy_mode", json(nullptr),
       "invalid args `enabled` for command `set_privacy_mode`: command set_privacy_mode missing "
       "required key enabled"},
  };
  for (const auto& c : cases) {
    hook->privacy_mode = true;
    auto out = call(c.name, c.args);
    EXPECT_TRUE(out.handled);
    ASSERT_EQ(out.replies, 1);
    EXPECT_FALSE(out.reply->ok);
    EXPECT_EQ(out.reply->error, c.text) << c.args.dump();
    EXPECT_TRUE(hook->privacy_mode.load()) << c.args.dump();
  }
}

// Page-supplied texts: each has a limit, and an error text quotes at most a
// short prefix of what it refuses.
TEST_F(Dispatcher, TextsAreBoundedAndErrorsQuoteOnlyAPrefix) {
  const std::string huge(50 * 1024 * 1024, 'x');
  CommandRequest req{"open_external_url",
                     json{{"at", std::string(kMaxPageTextBytes, 'a')}, {"past", std::string(kMaxPageTextBytes + 1, 'a')},
                          {"huge", huge}, {"short", "abc"}},
                     app, nullptr};
  EXPECT_EQ(arg_text(req, "at").size(), kMaxPageTextBytes);
  EXPECT_EQ(arg_text(req, "short", 3), "abc");
  struct Case {
    const char* key;
    std::size_t max;
    std::string message;
  } cases[] = {
      {"past", kMaxPageTextBytes, too_long_message(kMaxPageTextBytes + 1, kMaxPageTextBytes)},
      {"huge", kMaxPageTextBytes, too_long_message(huge.size(), kMaxPageTextBytes)},
      {"short", 2, "text of 3 bytes, longer than the limit of 2 bytes"},
  };
  for (const auto& c : cases) {
    try {
      arg_text(req, c.key, c.max);
      ADD_FAILURE() << c.key;
    } catch (const CommandArgError& e) {
      EXPECT_EQ(e.what(), "invalid args `" + std::string(c.key) + "` for command `open_external_url`: " + c.message);
    }
  }
  // A wrong-typed reading of a 50 MB string quotes 48 bytes of it.
  try {
    arg_number(req, "huge");
    FAIL();
  } catch (const CommandArgError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid args `huge` for command `open_external_url`: invalid type: string \"" +
                                         std::string(kQuotedInputBytes, 'x') + "\"… (52428800 bytes), expected f64");
  }
}

TEST(QuoteInput, CutsAtACharacterBoundaryAndSaysHowLong) {
  struct Case {
    std::string input, quoted;
  } cases[] = {
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {std::string(kQuotedInputBytes, 'a'), "\"" + std::string(kQuotedInputBytes, 'a') + "\""},
      {std::string(kQuotedInputBytes + 1, 'a'),
       "\"" + std::string(kQuotedInputBytes, 'a') + "\"… (" + std::to_string(kQuotedInputBytes + 1) + " bytes)"},
      // A three-byte character across the cut is left out whole.
      {std::string(kQuotedInputBytes - 1, 'a') + "猫" + "z",
       "\"" + std::string(kQuotedInputBytes - 1, 'a') + "\"… (" + std::to_string(kQuotedInputBytes + 3) + " bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_input(c.input), c.quoted) << c.input;
}

// The readers themselves, used by every module's bodies.
TEST_F(Dispatcher, ReadersAcceptOnlyTheirKind) {
  CommandRequest req{"set_pet_scale",
                     json{{"scale", 2}, {"half", 0.5}, {"str", "2"}, {"flag", true}, {"t", "héllo"},
                          {"neg", -3}},
                     app, nullptr};
  EXPECT_EQ(arg_number(req, "scale"), 2.0);
  EXPECT_EQ(arg_number(req, "half"), 0.5);
  EXPECT_EQ(arg_number(req, "neg"), -3.0);
  EXPECT_TRUE(arg_bool(req, "flag"));
  EXPECT_EQ(arg_text(req, "t"), "héllo");
  try {
    arg_number(req, "str");
    FAIL();
  } catch (const CommandArgError& e) {
    EXPECT_STREQ(e.what(),
                 "invalid args `str` for command `set_pet_scale`: invalid type: string \"2\", "
                 "expected f64");
  }
  try {
    arg_text(req, "half");
    FAIL();
  } catch (const CommandArgError& e) {
    EXPECT_STREQ(e.what(),
                 "invalid args `half` for command `set_pet_scale`: invalid type: floating point "
                 "`0.5`, expected a string");
  }
  EXPECT_THROW(arg_bool(req, "scale"), CommandArgError);
  EXPECT_THROW(arg_number(req, "flag"), CommandArgError);
  EXPECT_THROW(arg_text(req, "missing"), CommandArgError);
}

TEST_F(Dispatcher, MissingStateIsReportedWithKeyAndCommand) {
  auto bare = std::make_shared<FakeApp>();  // nothing registered
  auto out = call("end_pet_drag", json::object(), bare);
  ASSERT_EQ(out.replies, 1);
  EXPECT_FALSE(out.reply->ok);
  EXPECT_EQ(out.reply->error, "state not managed for field `state` on command `end_pet_drag`");
  out = call("get_game_passthrough_state", json::object(), bare);
  EXPECT_EQ(out.reply->error,
            "state not managed for field `winState` on command `get_game_passthrough_state`");
}

TEST_F(Dispatcher, EndPetDragClearsBothFlagsOnly) {
  win->drag_active = true;
  win->pointer_pressed = true;
  win->drag_generation = 7;
  auto out = call("end_pet_drag", json::object());
  ASSERT_EQ(out.replies, 1);
  EXPECT_TRUE(out.reply->ok);
  EXPECT_TRUE(out.reply->value.is_null());
  EXPECT_FALSE(win->drag_active.load());
  EXPECT_FALSE(win->pointer_pressed.load());
  EXPECT_EQ(win->drag_generation.load(), 7u);
  EXPECT_TRUE(app->emitted.empty());
  EXPECT_TRUE(app->calls.empty());
  // Shell-supplied keys sent by a page are never read.
  out = call("end_pet_drag", json{{"state", 12}});
  EXPECT_TRUE(out.reply->ok);
}

TEST_F(Dispatcher, PrivacyModeStoresTheFlag) {
  auto out = call("set_privacy_mode", json{{"enabled", true}, {"state", "x"}});
  EXPECT_TRUE(out.reply->ok);
  EXPECT_TRUE(hook->privacy_mode.load());
  call("set_privacy_mode", json{{"enabled", false}});
  EXPECT_FALSE(hook->privacy_mode.load());
}

TEST_F(Dispatcher, GamePassthroughIsFalseWhenGameSafeModeIsOff) {
  struct Case {
    bool safe, passthrough, expected;
  };
  for (auto c : {Case{false, true, false}, Case{false, false, false}, Case{true, true, true},
                 Case{true, false, false}}) {
    win->game_safe_mode = c.safe;
    win->passthrough_active = c.passthrough;
    auto out = call("get_game_passthrough_state", json{{"winState", 3}});
    ASSERT_TRUE(out.reply && out.reply->ok);
    EXPECT_EQ(out.reply->value, json(c.expected));
  }
}

TEST_F(Dispatcher, PermissionCommandsAnswerFixedValues) {
  for (json args : {json::object(), json(nullptr), json{{"x", 1}}}) {
    auto out = call("check_input_permission", args);
    EXPECT_EQ(out.reply->value, json(true));
    out = call("open_input_permission_settings", args);
    EXPECT_TRUE(out.reply->ok);
    EXPECT_TRUE(out.reply->value.is_null());
  }
  EXPECT_TRUE(app->calls.empty());
  EXPECT_TRUE(app->emitted.empty());
}

TEST_F(Dispatcher, OpenSettingsWindowShowsThenAsksForState) {
  app->window("settings")->minimized = true;
  auto out = call("open_settings_window", json::object());
  EXPECT_TRUE(out.reply->ok);
  EXPECT_EQ(app->calls, (std::vector<std::string>{"show_window settings", "unminimize_window settings",
                                                  "focus_window settings"}));
  auto* s = app->window("settings");
  EXPECT_TRUE(s->visible && !s->minimized && s->focused);
  ASSERT_EQ(app->emitted.size(), 1u);
  EXPECT_EQ(app->emitted[0].event, "pet-action");
  EXPECT_EQ(app->emitted[0].payload.dump(), R"({"action":"request_state"})");
  // Already visible: the same three operations and the request again.
  call("open_settings_window", json::object());
  EXPECT_EQ(app->calls.size(), 6u);
  EXPECT_EQ(app->emitted.size(), 2u);
}

TEST_F(Dispatcher, CachedUpdateIsNullUntilACheckStoredOne) {
  auto out = call("get_cached_update", json::object());
  ASSERT_TRUE(out.reply && out.reply->ok);
  EXPECT_TRUE(out.reply->value.is_null());
  {
    std::lock_guard<std::mutex> lock(upd->cached_info_mu);
    UpdateInfo info;
    info.has_update = true;
    info.current_version = "0.4.0";
    info.latest_version = "0.5.0";
    info.notes = "修复";
    info.fallback_url = "https://tavorine.app";
    upd->cached_info = info;
  }
  out = call("get_cached_update", json::object());
  ASSERT_TRUE(out.reply->ok);
  EXPECT_EQ(out.reply->value.dump(),
            R"({"hasUpdate":true,"currentVersion":"0.4.0","latestVersion":"0.5.0","notes":"修复",)"
            R"("pubDate":null,"canAutoInstall":true,"fallbackUrl":"https://tavorine.app"})");
}

TEST_F(Dispatcher, OpenSettingsWindowWithoutWindowDoesNothing) {
  app->windows.erase("settings");
  auto out = call("open_settings_window", json::object());
  EXPECT_TRUE(out.reply->ok);
  EXPECT_TRUE(app->calls.empty());
  EXPECT_TRUE(app->emitted.empty());
}

// The program's table: the 23 commands, check and install on the runtime.
TEST(CommandTableContents, EveryCommandOnceWithItsRunKind) {
  const char* sync_names[] = {
      "update_hit_rects", "set_lock_click_through", "set_pointer_pressed", "set_game_safe_mode",
      "get_game_passthrough_state", "begin_pet_drag", "end_pet_drag", "set_pet_scale",
      "reset_pet_position", "set_privacy_mode", "get_input_privilege_status", "relaunch_as_admin",
      "update_tray_title", "open_settings_window", "get_autostart_status", "set_autostart_enabled",
      "open_autostart_settings", "open_external_url", "check_input_permission",
      "open_input_permission_settings", "get_cached_update"};
  const auto& table = command_table();
  for (const char* name : sync_names) {
    const CommandEntry* e = table.find(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->runs, CommandRuns::sync) << name;
  }
  for (const char* name : {"check_app_update", "install_app_update"}) {
    const CommandEntry* e = table.find(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->runs, CommandRuns::async) << name;
  }
  EXPECT_EQ(table.size(), 23u);
}

// An async command's arguments and body run on the runtime, after dispatch
// returned; a sync one answers before.
TEST(DispatcherAsync, AsyncBodiesRunThroughSpawnTask) {
  struct QueuedApp : FakeApp {
    std::vector<std::function<void()>> tasks;
    void spawn_task(std::function<void()> fn) override { tasks.push_back(std::move(fn)); }
  };
  auto app = std::make_shared<QueuedApp>();
  app->manage(std::make_shared<UpdaterState>());
  CommandTable table;
  int body_runs = 0;
  table.add("slow", CommandRuns::async, [&](CommandRequest& req) {
    arg_state<UpdaterState>(req, "state");
    double n = arg_number(req, "n");
    ++body_runs;
    return CommandReply::of(n * 2);
  });
  table.add("quick", CommandRuns::sync, [&](CommandRequest&) { return CommandReply::of("now"); });

  std::vector<CommandReply> replies;
  auto sink = [&](const CommandReply& r) { replies.push_back(r); };
  EXPECT_TRUE(dispatch_command_in(table, CommandRequest{"slow", json{{"n", 21}}, app, sink}));
  EXPECT_TRUE(dispatch_command_in(table, CommandRequest{"slow", json{{"n", "21"}}, app, sink}));
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(body_runs, 0);
  ASSERT_EQ(app->tasks.size(), 2u);
  EXPECT_TRUE(dispatch_command_in(table, CommandRequest{"quick", json::object(), app, sink}));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].value, json("now"));
  app->tasks[0]();
  app->tasks[1]();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1].value, json(42.0));
  EXPECT_FALSE(replies[2].ok);
  EXPECT_EQ(replies[2].error,
            "invalid args `n` for command `slow`: invalid type: string \"21\", expected f64");
  EXPECT_EQ(body_runs, 1);
  EXPECT_FALSE(dispatch_command_in(table, CommandRequest{"Slow", json::object(), app, sink}));
  EXPECT_EQ(app->tasks.size(), 2u);
}

// An unexpected fault in a body is answered the same way whether the command
// runs at once or on a worker thread, and the dispatcher goes on working.
TEST(DispatcherFaults, UnexpectedExceptionsGetAnErrorReplySyncAndAsync) {
  struct ThreadApp : FakeApp {
    void spawn_task(std::function<void()> fn) override { std::thread(std::move(fn)).join(); }
  };
  auto app = std::make_shared<ThreadApp>();
  CommandTable table;
  for (CommandRuns runs : {CommandRuns::sync, CommandRuns::async}) {
    const std::string suffix = runs == CommandRuns::sync ? "_sync" : "_async";
    table.add("throws" + suffix, runs, [](CommandRequest&) -> CommandReply {
      throw std::runtime_error("disk on fire");
    });
    table.add("throws_other" + suffix, runs, [](CommandRequest&) -> CommandReply { throw 42; });
    table.add("fine" + suffix, runs, [](CommandRequest&) { return CommandReply::of(1); });
  }
  for (const char* suffix : {"_sync", "_async"}) {
    std::vector<CommandReply> replies;
    std::mutex mu;
    auto sink = [&](const CommandReply& r) {
      std::lock_guard<std::mutex> lock(mu);
      replies.push_back(r);
    };
    const std::string a = std::string("throws") + suffix, b = std::string("throws_other") + suffix;
    EXPECT_TRUE(dispatch_command_in(table, CommandRequest{a, json::object(), app, sink}));
    EXPECT_TRUE(dispatch_command_in(table, CommandRequest{b, json::object(), app, sink}));
    EXPECT_TRUE(dispatch_command_in(table, CommandRequest{std::string("fine") + suffix, json::object(), app, sink}));
    ASSERT_EQ(replies.size(), 3u) << suffix;
    EXPECT_FALSE(replies[0].ok);
    EXPECT_EQ(replies[0].error, "command " + a + " failed: disk on fire");
    EXPECT_FALSE(replies[1].ok);
    EXPECT_EQ(replies[1].error, "command " + b + " failed: unknown error");
    EXPECT_TRUE(replies[2].ok) << suffix;
    EXPECT_EQ(replies[2].value, json(1));
  }
}

}  // namespace
}  // namespace tav
