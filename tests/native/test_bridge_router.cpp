// The page bridge's router without a display: the message envelope, the
// listen sets, every shell command's allow/refuse rule, and the hand-over of
// the program's own commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/fake/fake_app.h"
#include "shell/bridge_router.h"

namespace tav {
namespace {

// The context is built from the project's real app.config.json, found two directories above this
// source file. The file text is read once per process and cached in a static, while each call
// generates a fresh AppContext from that text. A generation error throws, so a broken
// configuration fails the test at once.
std::shared_ptr<const AppContext> real_context() {
  static const std::string text = [] {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "app.config.json");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  EmbeddedContent c;
  c.config_json = text;
  Result<AppContext> ctx = generate_app_context(c);
  // Throwing here is needed because Result has no value to hand on when generation fails.
  if (!ctx) throw std::runtime_error(ctx.error());
  return std::make_shared<const AppContext>(std::move(*ctx));
}

// Records what the router asks of the windows.
struct RecordingPort : ShellPort {
  // Every port request is recorded as one string, in call order. This lets tests compare the exact
  // sequence and count the calls made before an answer.
  std::vector<std::string> calls;
  bool visible = true;
  void deliver_event(const std::string& label, const std::string& event, const std::string& payload) override {
    calls.push_back("deliver " + label + " " + event + " " + payload);
  }
  void start_dragging(const std::string& label) override { calls.push_back("start_dragging " + label); }
  void show(const std::string& label) override { calls.push_back("show " + label); }
  void hide(const std::string& label) override { calls.push_back("hide " + label); }
  void focus(const std::string& label) override { calls.push_back("focus " + label); }
  // The visibility answer comes from the visible field, so a test can flip it.
  bool is_visible(const std::string& label) override {
    calls.push_back("is_visible " + label);
    return visible;
  }
  std::string title(const std::string& label) override {
    calls.push_back("title " + label);
    return "title of " + label;
  }
  // The fixed 2.0 is the value the shell table expects back for plugin:window|scale_factor.
  double scale_factor(const std::string& label) override {
    calls.push_back("scale_factor " + label);
    return 2.0;
  }
  // The exit code is recorded with " restart" appended for a restart, so "exit 0 restart"
  // identifies plugin:process|restart.
  void exit(int code, bool restart) override {
    calls.push_back("exit " + std::to_string(code) + (restart ? " restart" : ""));
  }
};

// The fixture holds one router over a recording port, with the pet and settings windows
// registered. The order of the add_window calls sets the delivery order the event tests rely on,
// so pet is delivered before settings.
struct Fixture {
  RecordingPort port;
  BridgeRouter router;
  std::vector<CommandReply> replies;
  // The port's calls seen at the moment of each answer.
  std::vector<std::size_t> calls_at_answer;

  // process_plugin is passed into BridgeOptions. When it is false, the process commands answer
  // "not available" instead of exiting.
  explicit Fixture(std::shared_ptr<const AppContext> ctx = real_context(), bool process_plugin = true)
      : router(std::move(ctx), BridgeOptions{process_plugin}, port) {
    router.add_window("pet");
    router.add_window("settings");
  }

  // Routing is checked to answer exactly once, synchronously, before route returns. Each answer
  // also records how many port calls had happened by then. That lets a test show that the page got
  // its answer before an exit or a held event went out.
  CommandReply send(const std::string& label, const std::string& text, std::shared_ptr<App> app = nullptr) {
    std::size_t before = replies.size();
    router.route(label, text, std::move(app), [this](const CommandReply& r) {
      replies.push_back(r);
      calls_at_answer.push_back(port.calls.size());
    });
    EXPECT_EQ(replies.size(), before + 1) << text;
    // If no answer was recorded at all, a failure reply is returned, so back() is never read on an
    // empty vector.
    return replies.empty() ? CommandReply::fail("no answer") : replies.back();
  }
  // The standard envelope, {"cmd":...,"args":...}, is built and sent, with empty object args by
  // default.
  CommandReply call(const std::string& label, const std::string& cmd, json args = json::object()) {
    return send(label, json{{"cmd", cmd}, {"args", std::move(args)}}.dump());
  }
};

// --- envelope ---------------------------------------------------------------

TEST(BridgeEnvelope, ReadsTheRequestAndRefusesEveryOtherShape) {
  auto ok = parse_bridge_request(R"({"cmd":"set_privacy_mode","args":{"enabled":true}})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->cmd, "set_privacy_mode");
  EXPECT_EQ(ok->args, (json{{"enabled", true}}));

  // A missing args key reads as an empty object, not as null.
  auto no_args = parse_bridge_request(R"({"cmd":"open_settings_window"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(no_args->args, json::object());

  // An empty string, non-JSON, a non-object, a missing or non-string cmd, and truncated JSON all
  // give the one text "malformed request".
  for (const char* bad : {"", "not json", "[1,2]", "\"text\"", "{}", R"({"cmd":3})", R"({"cmd":null})",
                          R"({"args":{}})", R"({"cmd":"x",)"}) {
    auto r = parse_bridge_request(bad);
    EXPECT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "malformed request") << bad;
  }
}

TEST(BridgeEnvelope, ReplyTextCarriesValueOrErrorAsJsonData) {
  EXPECT_EQ(bridge_reply_text(CommandReply::null()), R"({"ok":true,"value":null})");
  // The value keeps the order of the ordered_json it was given, b before a, rather than being
  // sorted.
  EXPECT_EQ(bridge_reply_text(CommandReply::of(ordered_json{{"b", 1}, {"a", 2}})),
            R"({"ok":true,"value":{"b":1,"a":2}})");
  // Quotes in the error are JSON-escaped, and the text is carried as a string value, so it cannot
  // end the reply object.
  EXPECT_EQ(bridge_reply_text(CommandReply::fail("bad \"quote\"</script>")),
            R"({"ok":false,"error":"bad \"quote\"</script>"})");
  // Invalid UTF-8 in a value never breaks the answer.
  EXPECT_EQ(bridge_reply_text(CommandReply::of(std::string("a\xff"))), "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"}");
}

// A message that can't be parsed is still answered, and nothing is asked of any window.
TEST(BridgeEnvelope, MalformedMessagesAreAnsweredWithTheirError) {
  Fixture f;
  CommandReply r = f.send("pet", "{oops");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "malformed request");
  EXPECT_TRUE(f.port.calls.empty());
}

TEST(BridgeEnvelope, EventNames) {
  // Letters, digits and the characters "-", "_", ":" and "/" are accepted. A blank, a dot,
  // non-ASCII, a quote, a semicolon, a newline or the empty name are refused.
  for (const char* good : {"pet-action", "tauri://x", "a_b:c/d-0", "Z"}) EXPECT_TRUE(valid_event_name(good)) << good;
  for (const char* bad : {"", "a b", "a.b", "é", "a\"b", "a;b", "x\n"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
  // The length bound includes kMaxPageNameBytes itself; one byte more is refused.
  EXPECT_TRUE(valid_event_name(std::string(kMaxPageNameBytes, 'e')));
  EXPECT_FALSE(valid_event_name(std::string(kMaxPageNameBytes + 1, 'e')));
}

// --- bounds on a message ------------------------------------------------------

// An emit whose payload nests `depth` arrays (the envelope and args add two).
std::string nested_emit(std::size_t depth) {
  // The envelope object and the args object add two levels, so nested_emit(d) reaches a total
  // depth of d + 2.
  return R"({"cmd":"plugin:event|emit","args":{"event":"deep","payload":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}}";
}

TEST(BridgeBounds, NestingDepthAtAndPastTheBound) {
  // payload_max arrays plus the two enclosing objects reach exactly kMaxPageMessageDepth, the
  // deepest message allowed.
  const std::size_t payload_max = kMaxPageMessageDepth - 2;
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested_emit(payload_max), true},
      {nested_emit(payload_max + 1), false},
      {nested_emit(100000), false},  // far past it: refused, not a stack overflow
      // Objects count like arrays.
      {R"({"cmd":"x","args":)" + [] {
         std::string s;
         for (std::size_t i = 0; i < kMaxPageMessageDepth; ++i) s += R"({"a":)";
         return s + "1" + std::string(kMaxPageMessageDepth, '}');
       }() + "}", false},
      // Brackets inside strings (escaped quotes too) are text, not structure.
      {R"({"cmd":"plugin:event|emit","args":{"event":"e","payload":")" + std::string(5000, '[') +
           R"("[[[\"}})", true},
      // Unbalanced closers do not lower the count below zero.
      {"]]]]" + nested_emit(payload_max + 1), false},
  };
  // Every refusal names the configured depth bound rather than the depth found, so a huge input
  // still gives a short error.
  for (const auto& c : cases) {
    Status bounds = check_message_bounds(c.text);
    EXPECT_EQ(bounds.ok(), c.ok) << c.text.substr(0, 80);
    if (!c.ok) {
      EXPECT_EQ(bounds.error(), "request refused: values nested deeper than " +
                                    std::to_string(kMaxPageMessageDepth) + " levels");
    }
  }

  // Through the router: the deepest payload allowed reaches the listeners whole;
  // a deeper one gets the error reply and nothing is delivered.
  Fixture f;
  // Listening on "deep" makes any delivered emit visible in port.calls.
  ASSERT_TRUE(f.call("pet", "plugin:event|listen", {{"event", "deep"}}).ok);
  EXPECT_TRUE(f.send("pet", nested_emit(payload_max)).ok);
  ASSERT_EQ(f.port.calls.size(), 1u);
  // The payload reaches the listener whole, as compact JSON text with no spaces.
  EXPECT_EQ(f.port.calls[0], "deliver pet deep " + std::string(payload_max, '[') + std::string(payload_max, ']'));
  for (std::size_t depth : {payload_max + 1, std::size_t{100000}}) {
    CommandReply r = f.send("pet", nested_emit(depth));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, check_message_bounds(nested_emit(depth)).error());
  }
  // The count is still 1, so neither refused depth delivered anything.
  EXPECT_EQ(f.port.calls.size(), 1u);

  // A program command's args are bounded the same way (the handler never sees them).
  bool handled = false;
  // The handler only records that it ran. The deep args below must be refused before it is called.
  f.router.set_command_handler([&](CommandRequest req) {
    handled = true;
    req.reply(CommandReply::null());
    return true;
  });
  // The args are 100000 open arrays with no closers. The depth bound refuses them before any parse
  // could recurse.
  std::string deep_args = R"({"cmd":"update_hit_rects","args":{"rects":)" + std::string(100000, '[') + "}}";
  EXPECT_FALSE(f.send("pet", deep_args).ok);
  EXPECT_FALSE(handled);
}

TEST(BridgeBounds, SizeAtAndPastTheBound) {
  // The padding between head and tail makes the message exactly `bytes` long. This requires bytes
  // to be at least the head and tail lengths together.
  auto message_of = [](std::size_t bytes) {
    std::string head = R"({"cmd":"plugin:app|name","args":{"pad":")", tail = R"("}})";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
  };
  Fixture f;
  std::string at = message_of(kMaxPageMessageBytes);
  ASSERT_EQ(at.size(), kMaxPageMessageBytes);
  // A message of exactly kMaxPageMessageBytes is accepted; the size bound includes the limit.
  EXPECT_TRUE(f.send("pet", at).ok);
  CommandReply past = f.send("pet", message_of(kMaxPageMessageBytes + 1));
  EXPECT_FALSE(past.ok);
  EXPECT_EQ(past.error, "request refused: message of " + std::to_string(kMaxPageMessageBytes + 1) +
                            " bytes, larger than the limit of " + std::to_string(kMaxPageMessageBytes) +
                            " bytes");
  // The error never repeats the input.
  EXPECT_LT(f.send("pet", message_of(50 * 1024 * 1024)).error.size(), 200u);
}

// A command name of exactly kMaxPageNameBytes reaches the handler unchanged; one byte longer is
// refused with both sizes in the text.
TEST(BridgeBounds, CommandNamesAreBounded) {
  Fixture f;
  std::string seen;
  f.router.set_command_handler([&](CommandRequest req) {
    seen = req.name;
    req.reply(CommandReply::null());
    return true;
  });
  std::string longest(kMaxPageNameBytes, 'c');
  EXPECT_TRUE(f.call("pet", longest).ok);
  EXPECT_EQ(seen, longest);
  CommandReply r = f.call("pet", longest + "c");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "request refused: command name of " + std::to_string(kMaxPageNameBytes + 1) +
                         " bytes, longer than the limit of " + std::to_string(kMaxPageNameBytes) + " bytes");
  // An event name past its bound is refused like any other bad name.
  EXPECT_EQ(f.call("pet", "plugin:event|listen", {{"event", std::string(kMaxPageNameBytes + 1, 'e')}}).error,
            "invalid event name");
}

// --- shell commands -----------------------------------------------------------

// Each shell command: a call that the grant allows, and what it does.
struct ShellCase {
  // This is the command's full name as the grant lists it.
  const char* cmd;
  json args;
  // These are the port calls expected, in order. "<label>" stands for the calling window.
  std::vector<std::string> calls;  // with "<label>" for the calling window
  // The expected reply value. For the app commands it is taken from the context, so it follows
  // app.config.json.
  json value;                      // the answer's value
};

// Each case's arguments are chosen to need no earlier state: an emit names an event no window
// listens to, and take_snapshot runs with no process ended, so both answer null with no port
// calls.
std::vector<ShellCase> shell_cases(const AppContext& ctx) {
  return {
      {"plugin:event|listen", {{"event", "pet-action"}}, {}, nullptr},
      {"plugin:event|unlisten", {{"event", "pet-action"}}, {}, nullptr},
      {"plugin:event|emit", {{"event", "nobody-listens"}, {"payload", 1}}, {}, nullptr},
      {"plugin:event|emit_to", {{"event", "nobody-listens"}, {"target", "pet"}}, {}, nullptr},
      {"plugin:window|start_dragging", json::object(), {"start_dragging <label>"}, nullptr},
      {"plugin:window|show", json::object(), {"show <label>"}, nullptr},
      {"plugin:window|hide", json::object(), {"hide <label>"}, nullptr},
      {"plugin:window|set_focus", json::object(), {"focus <label>"}, nullptr},
      {"plugin:window|is_visible", json::object(), {"is_visible <label>"}, true},
      {"plugin:window|title", json::object(), {"title <label>"}, "title of <label>"},
      {"plugin:window|scale_factor", json::object(), {"scale_factor <label>"}, 2.0},
      {"plugin:process|exit", {{"code", 3}}, {"exit 3"}, nullptr},
      {"plugin:process|restart", json::object(), {"exit 0 restart"}, nullptr},
      {"plugin:app|version", json::object(), {}, ctx.version},
      {"plugin:app|shell_version", json::object(), {}, ctx.version},
      {"plugin:app|name", json::object(), {}, ctx.product_name},
      {"plugin:app|identifier", json::object(), {}, ctx.identifier},
      {"plugin:page|set_snapshot", {{"snapshot", {{"kind", "k"}}}}, {}, nullptr},
      {"plugin:page|take_snapshot", json::object(), {}, nullptr},  // no web process ended
  };
}

// Only the first "<label>" is replaced; 7 is its length. Each expected string holds at most one.
std::string for_label(std::string s, const std::string& label) {
  auto at = s.find("<label>");
  if (at != std::string::npos) s.replace(at, 7, label);
  return s;
}

// The sorted list of tested names must equal names() of the command table. A command added to the
// table without a row in shell_cases fails here, as does a row for a command the table lacks.
TEST(BridgeShellCommands, TheTableHoldsExactlyTheTestedCommands) {
  auto ctx = real_context();
  std::vector<std::string> tested;
  for (const auto& c : shell_cases(*ctx)) tested.push_back(c.cmd);
  std::sort(tested.begin(), tested.end());
  EXPECT_EQ(shell_command_table().names(), tested);
}

// Each command runs in a fresh Fixture for each window, so listen sets, snapshots and recorded
// calls never carry over between runs.
TEST(BridgeShellCommands, EachRunsForBothWindowsOfTheGrant) {
  auto ctx = real_context();
  for (const auto& c : shell_cases(*ctx)) {
    for (std::string label : {"pet", "settings"}) {
      Fixture f(ctx);
      CommandReply r = f.call(label, c.cmd, c.args);
      EXPECT_TRUE(r.ok) << c.cmd << " from " << label << ": " << r.error;
      // Only string values can contain "<label>", so only they are substituted.
      json value = c.value.is_string() ? json(for_label(c.value.get<std::string>(), label)) : c.value;
      EXPECT_EQ(json(r.value), value) << c.cmd;
      std::vector<std::string> expected;
      for (const auto& call : c.calls) expected.push_back(for_label(call, label));
      EXPECT_EQ(f.port.calls, expected) << c.cmd << " from " << label;
    }
  }
}

// A command is refused, with no port call, when the window is unknown to the grant or the grant
// doesn't list the command. It is also refused when the grant lists it under both allow and deny.
TEST(BridgeShellCommands, EachIsRefusedOutsideTheGrant) {
  auto ctx = real_context();
  // A window the grant does not name.
  for (const auto& c : shell_cases(*ctx)) {
    Fixture f(ctx);
    f.router.add_window("stranger");
    CommandReply r = f.call("stranger", c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd;
    EXPECT_EQ(r.error, std::string(c.cmd) + " not allowed on window \"stranger\"");
    EXPECT_TRUE(f.port.calls.empty()) << c.cmd;
  }
  // A grant that lists the command under deny, and one that does not list it.
  for (const auto& c : shell_cases(*ctx)) {
    for (bool deny : {true, false}) {
      // The shared context is copied, and every grant of the copy is changed, so no other grant
      // can still allow the command.
      AppContext changed = *ctx;
      for (auto& grant : changed.permissions) {
        grant.allow.erase(c.cmd);
        if (deny) {
          grant.deny.insert(c.cmd);
          grant.allow.insert(c.cmd);  // deny wins over allow
        }
      }
      Fixture f(std::make_shared<const AppContext>(changed));
      CommandReply r = f.call("pet", c.cmd, c.args);
      EXPECT_FALSE(r.ok) << c.cmd;
      EXPECT_EQ(r.error, std::string(c.cmd) + " not allowed on window \"pet\"");
      EXPECT_TRUE(f.port.calls.empty()) << c.cmd;
    }
  }
}

// Without the process plugin, the exit and restart commands get the "not available in this shell"
// text instead of "not allowed", and no exit is requested.
TEST(BridgeShellCommands, ProcessCommandsNeedTheProcessPlugin) {
  for (const char* cmd : {"plugin:process|exit", "plugin:process|restart"}) {
    Fixture f(real_context(), /*process_plugin=*/false);
    CommandReply r = f.call("pet", cmd);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, std::string(cmd) + " is not available in this shell");
    EXPECT_TRUE(f.port.calls.empty());
  }
}

// A granted command with no body gets "not available". A command that no grant lists gets "not
// allowed", as the plugin:nothing|here call shows.
TEST(BridgeShellCommands, GrantedButUnbuiltCommandsAreNotAvailable) {
  // Granted by the configuration, answered by no body here.
  for (const char* cmd : {"plugin:path|join", "plugin:window|set_size", "plugin:tray|set_title"}) {
    Fixture f;
    CommandReply r = f.call("settings", cmd);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, std::string(cmd) + " is not available in this shell");
  }
  Fixture f;
  EXPECT_EQ(f.call("pet", "plugin:nothing|here").error, "plugin:nothing|here not allowed on window \"pet\"");
}

// Each row gives bad arguments to a granted command. The router's error text comes back exactly,
// and nothing is asked of any window.
TEST(BridgeShellCommands, ArgumentRefusals) {
  struct Case {
    const char* cmd;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"plugin:event|listen", json::object(), "invalid event name"},
      {"plugin:event|listen", {{"event", "bad name"}}, "invalid event name"},
      {"plugin:event|unlisten", {{"event", 7}}, "invalid event name"},
      {"plugin:event|emit", {{"event", ""}}, "invalid event name"},
      {"plugin:event|emit", json::array(), "invalid event name"},
      {"plugin:event|emit_to", {{"event", "x"}}, "invalid target"},
      {"plugin:event|emit_to", {{"event", "x"}, {"target", 1}}, "invalid target"},
      {"plugin:page|set_snapshot", json::object(),
       "invalid args `snapshot` for command `plugin:page|set_snapshot`: command plugin:page|set_snapshot "
       "missing required key snapshot"},
      {"plugin:page|set_snapshot", json::array(),
       "invalid args `snapshot` for command `plugin:page|set_snapshot`: command plugin:page|set_snapshot "
       "missing required key snapshot"},
      {"plugin:page|set_snapshot", {{"snapshot", "{}"}},
       "invalid args `snapshot` for command `plugin:page|set_snapshot`: invalid type: string \"{}\", expected a map"},
      {"plugin:page|set_snapshot", {{"snapshot", json::array({1})}},
       "invalid args `snapshot` for command `plugin:page|set_snapshot`: invalid type: sequence, expected a map"},
      {"plugin:page|set_snapshot", {{"snapshot", nullptr}},
       "invalid args `snapshot` for command `plugin:page|set_snapshot`: invalid type: null, expected a map"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Pet listens to "x" first, so an emit_to that slipped past the target check would show up as
    // a delivery in port.calls.
    f.router.listen("pet", "x");
    CommandReply r = f.call("pet", c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(r.error, c.error) << c.cmd << " " << c.args.dump();
    EXPECT_TRUE(f.port.calls.empty()) << c.cmd;
  }
}

// For both exit and restart, the answer is recorded while port.calls is still empty, and exactly
// one exit call follows it.
TEST(BridgeShellCommands, ExitAnswersBeforeTheLoopEnds) {
  for (const char* cmd : {"plugin:process|exit", "plugin:process|restart"}) {
    Fixture f;
    f.call("pet", cmd);
    ASSERT_EQ(f.calls_at_answer.size(), 1u);
    EXPECT_EQ(f.calls_at_answer[0], 0u) << cmd;  // no exit yet when the page got its answer
    EXPECT_EQ(f.port.calls.size(), 1u) << cmd;
  }
  Fixture f;
  // The code "7" is a string, not an integer, so the exit code falls back to 0.
  f.call("pet", "plugin:process|exit", {{"code", "7"}});  // not an integer: 0
  EXPECT_EQ(f.port.calls, std::vector<std::string>{"exit 0"});
}

// --- page snapshots -----------------------------------------------------------

// A snapshot object whose JSON text is exactly `bytes` long.
json snapshot_of(std::size_t bytes) {
  // The frame {"pad":""} is 10 bytes, so bytes - 10 x's give a dump of exactly `bytes`. For
  // example, 15 gives {"pad":"xxxxx"}. This needs bytes to be at least 10.
  const std::string frame = R"({"pad":""})";
  return json{{"pad", std::string(bytes - frame.size(), 'x')}};
}

TEST(PageSnapshotArg, ReadsAnObjectUpToTheBound) {
  json small = {{"kind", "tavorine-pet-runtime"}, {"n", 1}, {"inner", {{"a", json::array({1, 2})}}}};
  // The result is the snapshot as JSON text, which parses back to the same object.
  Result<std::string> ok = read_page_snapshot_arg(kSetPageSnapshotCommand, {{"snapshot", small}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(json::parse(*ok), small);
  // An empty object is an accepted snapshot.
  EXPECT_TRUE(read_page_snapshot_arg(kSetPageSnapshotCommand, {{"snapshot", json::object()}}).ok());

  json at = snapshot_of(kMaxPageSnapshotBytes);
  ASSERT_EQ(at.dump().size(), kMaxPageSnapshotBytes);
  Result<std::string> at_bound = read_page_snapshot_arg(kSetPageSnapshotCommand, {{"snapshot", at}});
  ASSERT_TRUE(at_bound.ok()) << at_bound.error();
  // A snapshot of exactly kMaxPageSnapshotBytes is kept with its text length unchanged.
  EXPECT_EQ(at_bound->size(), kMaxPageSnapshotBytes);

  Result<std::string> past = read_page_snapshot_arg(kSetPageSnapshotCommand,
                                                    {{"snapshot", snapshot_of(kMaxPageSnapshotBytes + 1)}});
  ASSERT_FALSE(past.ok());
  // The error gives the actual size and the limit, not the content.
  EXPECT_EQ(past.error(), "invalid args `snapshot` for command `plugin:page|set_snapshot`: a snapshot of " +
                              std::to_string(kMaxPageSnapshotBytes + 1) + " bytes, larger than the limit of " +
                              std::to_string(kMaxPageSnapshotBytes) + " bytes");
  // Far past it: the error never repeats the input.
  Result<std::string> huge = read_page_snapshot_arg(kSetPageSnapshotCommand, {{"snapshot", snapshot_of(900000)}});
  ASSERT_FALSE(huge.ok());
  EXPECT_LT(huge.error().size(), 200u);
}

// What a page gets back: nothing on a normal load; the last snapshot it set
// once, on the first load after its window's web process ended.
TEST(PageSnapshots, HandedBackOnlyAfterTheWebProcessEnded) {
  Fixture f;
  const json first = {{"kind", "tavorine-pet-runtime"}, {"keys", 6}};
  const json second = {{"kind", "tavorine-pet-runtime"}, {"keys", 7}};
  auto take = [&](const std::string& label) {
    CommandReply r = f.call(label, "plugin:page|take_snapshot");
    EXPECT_TRUE(r.ok) << r.error;
    return json(r.value);
  };

  // A start, and any load that is not after an ended process: nothing.
  EXPECT_EQ(take("pet"), nullptr);
  ASSERT_TRUE(f.call("pet", "plugin:page|set_snapshot", {{"snapshot", first}}).ok);
  EXPECT_EQ(take("pet"), nullptr);
  EXPECT_FALSE(f.router.page_snapshots().recovering("pet"));

  // The process ended: the page loaded again gets the latest snapshot, once.
  ASSERT_TRUE(f.call("pet", "plugin:page|set_snapshot", {{"snapshot", second}}).ok);
  f.router.page_snapshots().mark_recovering("pet");
  EXPECT_TRUE(f.router.page_snapshots().recovering("pet"));
  // Another window's take neither returns pet's snapshot nor clears pet's recovering flag.
  EXPECT_EQ(take("settings"), nullptr) << "each window has its own";
  EXPECT_TRUE(f.router.page_snapshots().recovering("pet"));
  EXPECT_EQ(take("pet"), second);
  EXPECT_FALSE(f.router.page_snapshots().recovering("pet"));
  EXPECT_EQ(take("pet"), nullptr);
  // As the JSON text it was stored as.
  f.router.page_snapshots().mark_recovering("pet");
  // The snapshot comes back as its stored JSON text, so the key order printed is the one it was
  // stored with.
  EXPECT_EQ(f.call("pet", "plugin:page|take_snapshot").value.dump(), R"({"keys":7,"kind":"tavorine-pet-runtime"})");

  // Ended again before the page set anything new: the same snapshot again.
  f.router.page_snapshots().mark_recovering("pet");
  // Taking does not delete the snapshot; a second recovery returns it again.
  EXPECT_EQ(take("pet"), second);

  // A refused snapshot leaves the one before.
  EXPECT_FALSE(f.call("pet", "plugin:page|set_snapshot", {{"snapshot", snapshot_of(kMaxPageSnapshotBytes + 1)}}).ok);
  // Both refusals, one oversize and one not an object, keep the stored snapshot.
  EXPECT_FALSE(f.call("pet", "plugin:page|set_snapshot", {{"snapshot", 3}}).ok);
  f.router.page_snapshots().mark_recovering("pet");
  EXPECT_EQ(take("pet"), second);

  // A window whose page never set one gets nothing, and is no longer recovering.
  f.router.page_snapshots().mark_recovering("settings");
  EXPECT_EQ(take("settings"), nullptr);
  EXPECT_FALSE(f.router.page_snapshots().recovering("settings"));

  // A window that is gone keeps nothing.
  f.router.page_snapshots().mark_recovering("pet");
  // Removing the window drops both its flag and its snapshot. Re-adding the same label starts
  // empty.
  f.router.remove_window("pet");
  f.router.add_window("pet");
  EXPECT_FALSE(f.router.page_snapshots().recovering("pet"));
  f.router.page_snapshots().mark_recovering("pet");
  EXPECT_EQ(take("pet"), nullptr);

  // The windows' own calls only.
  f.router.add_window("stranger");
  f.router.page_snapshots().mark_recovering("stranger");
  // A recovering flag doesn't let an ungranted window take a snapshot; the grant check still
  // refuses it.
  EXPECT_EQ(f.call("stranger", "plugin:page|take_snapshot").error,
            "plugin:page|take_snapshot not allowed on window \"stranger\"");
}

// --- listen sets ------------------------------------------------------------

TEST(BridgeEvents, DeliveredToListeningWindowsInWindowOrder) {
  // Pet is delivered first although settings listened first, because delivery follows the order in
  // which the windows were added. A second listen by the same window still gives one delivery.
  Fixture f;
  EXPECT_TRUE(f.call("settings", "plugin:event|listen", {{"event", "pet-action"}}).ok);
  EXPECT_TRUE(f.call("pet", "plugin:event|listen", {{"event", "pet-action"}}).ok);
  EXPECT_TRUE(f.call("pet", "plugin:event|listen", {{"event", "pet-action"}}).ok);  // twice is once
  EXPECT_TRUE(f.call("pet", "plugin:event|emit", {{"event", "pet-action"}, {"payload", {{"a", 1}}}}).ok);
  EXPECT_EQ(f.port.calls, (std::vector<std::string>{"deliver pet pet-action {\"a\":1}",
                                                    "deliver settings pet-action {\"a\":1}"}));

  f.port.calls.clear();
  EXPECT_TRUE(f.call("settings", "plugin:event|emit_to",
                     {{"event", "pet-action"}, {"target", "settings"}})
                  .ok);
  // emit_to reaches only the target window. A missing payload is delivered as null.
  EXPECT_EQ(f.port.calls, std::vector<std::string>{"deliver settings pet-action null"});

  f.port.calls.clear();
  EXPECT_TRUE(f.call("pet", "plugin:event|unlisten", {{"event", "pet-action"}}).ok);
  EXPECT_TRUE(f.call("pet", "plugin:event|emit", {{"event", "pet-action"}}).ok);
  EXPECT_EQ(f.port.calls, std::vector<std::string>{"deliver settings pet-action null"});

  // A window that is gone hears nothing, and has no listen set left.
  f.port.calls.clear();
  f.router.remove_window("settings");
  // deliver is called on the router directly, with the payload already as JSON text.
  f.router.deliver("pet-action", "1");
  EXPECT_TRUE(f.port.calls.empty());
  // Removing the window also clears its listen set, so listeners() returns nothing for the event.
  EXPECT_TRUE(f.router.listeners("pet-action").empty());
}

// A window made after the program is up: events sent while its page loads
// wait for the page to listen, the latest per name, and reach it only after
// the listen is answered (when its handler exists).
TEST(BridgeEvents, HeldForAPageStillLoadingUntilItListens) {
  Fixture f;
  f.call("pet", "plugin:event|listen", {{"event", "pet-action"}});
  // This event is sent before holding starts, so it is not kept for settings, which only receives
  // later events that are resent after it.
  f.router.deliver("open-update-sheet", "{}");  // before the window is made: not kept
  f.router.hold_events("settings");
  f.router.deliver("autostart-changed", "1");
  f.router.deliver("autostart-changed", "2");  // the latest wins
  f.router.deliver("open-update-sheet", "{}");
  f.router.deliver("pet-action", "{\"a\":1}");
  const std::string pet = "pet";
  // Events addressed to another window are not held for settings.
  f.router.deliver("game-passthrough-changed", "true", &pet);  // addressed to another window
  EXPECT_EQ(f.port.calls, std::vector<std::string>{"deliver pet pet-action {\"a\":1}"});

  f.port.calls.clear();
  EXPECT_TRUE(f.call("settings", "plugin:event|listen", {{"event", "autostart-changed"}}).ok);
  EXPECT_EQ(f.port.calls, std::vector<std::string>{"deliver settings autostart-changed 2"});
  // port.calls was cleared just before, so zero at the answer means the held event went out only
  // after the listen was answered.
  EXPECT_EQ(f.calls_at_answer.back(), 0u) << "answered before the held event goes out";

  struct Case {
    const char* event;
    std::vector<std::string> delivered;
  };
  // Each row unlistens, then listens again. Held events come out once, on the first listen for
  // their name. Events addressed elsewhere, and ones already handed over, give nothing.
  const Case cases[] = {
      {"open-update-sheet", {"deliver settings open-update-sheet {}"}},
      {"pet-action", {"deliver settings pet-action {\"a\":1}"}},
      {"game-passthrough-changed", {}},
      {"autostart-changed", {}},  // handed over once only
  };
  for (const auto& c : cases) {
    f.port.calls.clear();
    f.call("settings", "plugin:event|unlisten", {{"event", c.event}});
    EXPECT_TRUE(f.call("settings", "plugin:event|listen", {{"event", c.event}}).ok);
    EXPECT_EQ(f.port.calls, c.delivered) << c.event;
  }

  // Once it listens, an event goes straight to it and is not kept again.
  f.port.calls.clear();
  f.router.deliver("autostart-changed", "3");
  EXPECT_EQ(f.port.calls, std::vector<std::string>{"deliver settings autostart-changed 3"});

  // Names are bounded; a window that is gone keeps nothing.
  for (std::size_t i = 0; i < BridgeRouter::kMaxHeldEvents + 8; ++i) f.router.deliver("e" + std::to_string(i), "0");
  EXPECT_TRUE(f.router.take_held("settings", "e0").has_value());
  EXPECT_FALSE(f.router.take_held("settings", "e" + std::to_string(BridgeRouter::kMaxHeldEvents + 7)).has_value());
  f.router.remove_window("settings");
  f.router.deliver("late", "0");
  // Once removed, a window keeps nothing, so a later delivery holds nothing for it.
  EXPECT_FALSE(f.router.take_held("settings", "late").has_value());
}

// --- the program's commands ---------------------------------------------------

TEST(BridgeAppCommands, HandedToTheHandlerWithArgsAndApp) {
  // A program command is handed to the handler with its name, its args object and the app passed
  // to route. The handler's reply value comes back unchanged.
  Fixture f;
  auto app = std::make_shared<FakeApp>();
  CommandRequest seen;
  f.router.set_command_handler([&](CommandRequest req) {
    seen = req;
    req.reply(CommandReply::of(42));
    return true;
  });
  CommandReply r = f.send("pet", R"({"cmd":"set_pet_scale","args":{"scale":1.5}})", app);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(json(r.value), 42);
  EXPECT_EQ(seen.name, "set_pet_scale");
  EXPECT_EQ(seen.args, (json{{"scale", 1.5}}));
  EXPECT_EQ(seen.app, app);
}

// A handler that returns false, no handler at all, and a handler that throws all get an error
// reply. The thrown message is included in the text.
TEST(BridgeAppCommands, UnknownCommandsAndHandlerFaultsGetAnErrorReply) {
  Fixture f;
  f.router.set_command_handler([](CommandRequest) { return false; });
  EXPECT_EQ(f.call("pet", "no_such_command").error, "command no_such_command not found");

  Fixture g;
  EXPECT_EQ(g.call("pet", "anything").error, "command anything not found");  // no handler at all

  Fixture h;
  h.router.set_command_handler([](CommandRequest) -> bool { throw std::runtime_error("boom"); });
  CommandReply r = h.call("pet", "explodes");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "command explodes failed: boom");
  // The router goes on answering.
  EXPECT_TRUE(h.call("pet", "plugin:app|name").ok);
}

// --- navigation, pop-ups and message origin ---------------------------------

// The addresses a view may be asked to load, and whether each is our content
// and a web link.
struct UriCase {
  // This field says whether the address counts as the program's own content.
  std::string uri;
  bool ours;
  // This field says whether the address is an http or https link, written in lowercase.
  bool web;
};

const std::vector<UriCase>& uri_cases() {
  static const std::vector<UriCase> cases = {
      {"tavorine://localhost/desktop.html", true, false},
      {"tavorine://localhost/", true, false},
      {"tavorine://localhost", false, false},
      {"tavorine://localhostx/a", false, false},
      {"tavorine://localhost.evil.com/", false, false},
      {"about:blank", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:x", false, false},
      {"data:text/html,x", false, false},
      {"", false, false},
      {"https://example.com/", false, true},
      {"http://example.com/", false, true},
      {"HTTPS://example.com/", false, false},
  };
  return cases;
}

TEST(BridgePolicy, NavigationStaysInOurContent) {
  for (const UriCase& c : uri_cases()) {
    for (bool gesture : {false, true}) {
      // A view may load only our content. A web link is opened elsewhere only when there is a user
      // gesture.
      NavigationDecision want{c.ours, !c.ours && c.web && gesture};
      EXPECT_EQ(decide_navigation(NavigationRequest::navigation, c.uri, gesture), want)
          << c.uri << (gesture ? " (gesture)" : "");
    }
  }
}

TEST(BridgePolicy, NewWindowsNeverOpenInTheViews) {
  for (const UriCase& c : uri_cases()) {
    for (bool gesture : {false, true}) {
      // A new-window request is never loaded in a view. Web links are opened elsewhere with or
      // without a gesture.
      NavigationDecision want{false, c.web};
      EXPECT_EQ(decide_navigation(NavigationRequest::new_window, c.uri, gesture), want)
          << c.uri << (gesture ? " (gesture)" : "");
    }
  }
}

// A message is accepted only as text, from a window that is still registered, whose page is our
// content. A label never added, a removed window, a foreign or empty address, and a non-text
// message all get kNotOurPageText.
TEST(BridgePolicy, MessagesOnlyFromOurPagesInOurWindows) {
  Fixture f;
  f.router.add_window("gone");
  // Adding and then removing "gone" shows that a removed window is treated like one never added.
  f.router.remove_window("gone");
  struct Case {
    std::string label;
    std::string uri;
    bool text;
    bool accepted;
  };
  const Case cases[] = {
      {"pet", "tavorine://localhost/desktop.html", true, true},
      {"settings", "tavorine://localhost/settings.html", true, true},
      {"nobody", "tavorine://localhost/desktop.html", true, false},
      {"gone", "tavorine://localhost/desktop.html", true, false},
      {"pet", "https://example.com/", true, false},
      {"pet", "", true, false},
      {"pet", "tavorine://localhost", true, false},
      {"settings", "tavorine://localhost/settings.html", false, false},
  };
  for (const Case& c : cases) {
    Result<void> s = f.router.accept_message(c.label, c.uri, c.text);
    EXPECT_EQ(s.ok(), c.accepted) << c.label << " " << c.uri << " " << c.text;
    if (!c.accepted) {
      EXPECT_EQ(s.error(), kNotOurPageText) << c.label << " " << c.uri;
    }
  }
}

}  // namespace
}  // namespace tav
