// Autostart: the entry's text (the Exec line's escaping for awkward paths),
// when an entry counts as on, the status record, the write and its errors,
// and the commands with their tray refresh and event.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "autostart/autostart.h"
#include "app/wiring.h"
#include "services_test_util.h"
#include "tray/tray.h"

namespace tav {
namespace {

using platform::fake_services;
using testing_services::make_app;
using testing_services::run_command;

// Every test starts from a reset copy of the shared service state, so one test's entry, error
// settings or tray counts never reach the next. The features are wired again after each reset.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_services().reset();
    wire_features();  // the program's hooks between the features
  }
};

// Worked trace for "/x/a\b": inside the quotes the backslash gains a backslash, giving two, and
// the desktop string escaping then doubles each of them. The result is the four backslashes seen
// in the expected raw string.
TEST_F(Autostart, ExecValueQuotesAndEscapesThePath) {
  struct Case {
    std::string path;
    std::string exec;
  };
  const Case cases[] = {
      {"/opt/tavorine/tavorine", R"("/opt/tavorine/tavorine" --autostart)"},
      {"/home/li lei/My Apps/tavorine", R"("/home/li lei/My Apps/tavorine" --autostart)"},
      // Quoting rules inside the quotes ('"', '`', '$', '\' take a backslash),
      // then the string escapes double every backslash.
      {R"(/x/say "hi"/t)", R"("/x/say \\"hi\\"/t" --autostart)"},
      {"/x/$HOME/`id`/t", R"("/x/\\$HOME/\\`id\\`/t" --autostart)"},
      {R"(/x/a\b)", R"("/x/a\\\\b" --autostart)"},
      // GLib and systemd look the program up before they expand "%%": a path
      // with a "%" is started through env.
      {"/x/100%/%f", R"(env "/x/100%%/%%f" --autostart)"},
      {"/x/a\nb\tc", R"("/x/a\nb\tc" --autostart)"},
      {"/x/塔沃/tavorine", R"("/x/塔沃/tavorine" --autostart)"},
      // White space, then quotation marks, go at both ends.
      {"  /opt/t \n", R"("/opt/t" --autostart)"},
      {"\"/opt/t\"", R"("/opt/t" --autostart)"},
      // Bytes that are not UTF-8 become U+FFFD.
      {"/x/\xff/t", "\"/x/\uFFFD/t\" --autostart"},
  };
  // Streaming the path makes a failing case name itself among the rows.
  for (const auto& c : cases) EXPECT_EQ(autostart_exec_value(c.path), c.exec) << c.path;
}

// The first check uses rfind at position 0, so it passes only when the text begins with the group
// header. The other lines are searched with a newline on each side, so only whole lines match. The
// last check asserts that the text the program writes counts as on.
TEST_F(Autostart, EntryTextIsADesktopEntry) {
  std::string text = autostart_entry_text("/home/a b/tavorine");
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/home/a b/tavorine\" --autostart\n"), std::string::npos);
  EXPECT_TRUE(autostart_entry_enabled(text));
}

// The table pins down when an entry counts as on. Empty or blank-only text is off, while any other
// text is on unless its Desktop Entry group disables it. Hidden=true, with or without blanks
// around "=", or X-GNOME-Autostart-enabled=false disables it. The same key in a Desktop Action
// group, or behind "#", is ignored.
TEST_F(Autostart, WhenAnEntryCountsAsOn) {
  struct Case {
    const char* content;
    bool on;
  };
  const Case cases[] = {
      {"", false},
      {" \n\t\n", false},
      {"[Desktop Entry]\nExec=x\n", true},
      {"garbage", true},
      {"[Desktop Entry]\nHidden=true\nExec=x\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
      {"[Desktop Entry]\n# Hidden=true\n", true},
  };
  // Streaming the content names the failing row.
  for (const auto& c : cases) EXPECT_EQ(autostart_entry_enabled(c.content), c.on) << c.content;
}

// The comparison is on dump() text, so it fixes both the values and the key order: enabled,
// supported, mode, detail. With no entry, enabled is false. An entry written for
// /opt/tavorine/tavorine reads as enabled, so the reset state has that file installed.
TEST_F(Autostart, StatusJsonHasTheFourKeysInOrder) {
  EXPECT_EQ(autostart_status_json(get_autostart_status()).dump(),
            R"({"enabled":false,"supported":true,"mode":"xdg_autostart","detail":null})");
  fake_services().autostart_entry = autostart_entry_text("/opt/tavorine/tavorine");
  EXPECT_EQ(autostart_status_json(get_autostart_status()).dump(),
            R"({"enabled":true,"supported":true,"mode":"xdg_autostart","detail":null})");
}

// Every awkward path, including one with "=", must survive a write followed by a read. The "="
// case shows that only the first "=" on the Exec line separates key from value.
TEST_F(Autostart, EntryProgramIsTheFirstExecArgument) {
  // Whatever path the entry is written for, it reads back as that path.
  for (std::string path : {"/opt/tavorine/tavorine", "/home/li lei/My Apps/tavorine", R"(/x/say "hi"/t)",
                           "/x/$HOME/`id`/t", "/x/100%/%f", "/x/a\nb\tc", "/x/塔沃/tavorine", "/x/a=b/t"}) {
    // The program read back from the written entry must equal the input path byte for byte.
    EXPECT_EQ(autostart_entry_program(autostart_entry_text(path)), path) << path;
  }
  struct Case {
    const char* content;
    std::optional<std::string> program;
  };
  // Blanks are allowed around "=", and an env prefix is skipped with its "%%" read as "%". An open
  // quote, an empty Exec, a bare env, or an Exec only in another group yields none. Only the
  // Desktop Entry group's Exec counts, even when a later action group has its own.
  const Case cases[] = {
      {"[Desktop Entry]\nExec=/usr/bin/tavorine --autostart\n", "/usr/bin/tavorine"},
      {"[Desktop Entry]\nExec = tavorine\n", "tavorine"},
      {"[Desktop Entry]\nExec=/a\\sb c\n", "/a"},  // "\\s" is a blank, which ends the argument
      {"[Desktop Entry]\nExec=\"/a/b\n", std::nullopt},
      {"[Desktop Entry]\nExec=\n", std::nullopt},
      {"[Desktop Entry]\nName=x\n", std::nullopt},
      {"garbage", std::nullopt},
      {"[Other]\nExec=/a\n[Desktop Entry]\nName=x\n", std::nullopt},
      {"[Desktop Entry]\nExec=/a\n[Desktop Action x]\nExec=/b\n", "/a"},
      {"[Desktop Entry]\nExec=env \"/x/100%%/t\" --autostart\n", "/x/100%/t"},
      {"[Desktop Entry]\nExec=env\n", std::nullopt},
      // The desktop's readers start nothing from these: they look a first
      // argument up with its "%%" as written, and systemd reads a backslash
      // in an argument as a C escape.
      {"[Desktop Entry]\nExec=\"/x/100%%/t\" --autostart\n", std::nullopt},
      {"[Desktop Entry]\nExec=/x/100%%/t\n", std::nullopt},
      {"[Desktop Entry]\nExec=\"/x/a\\\\\\\\b\" --autostart\n", std::nullopt},
      {"[Desktop Entry]\nExec=env \"/x/a\\\\\\\\b\" --autostart\n", std::nullopt},
  };
  // Streaming the content names the failing row.
  for (const auto& c : cases) EXPECT_EQ(autostart_entry_program(c.content), c.program) << c.content;
}

// For each path, the refusal code from autostart_path_problem must match what the command does.
// When the code is nonzero, the command must leave no entry, send no event, make no tray refresh,
// and leave the status off.
TEST_F(Autostart, WritesOnlyAnEntryThatStartsExactlyTheProgram) {
  struct Case {
    std::string path;
    int refused;  // 0: written; else the code in the error text
  };
  const Case cases[] = {
      {"/home/li lei/My Apps/tavorine", 0},
      {"/opt/100%/tavorine", 0},
      {R"(/opt/say "hi"/tavorine)", 0},
      {"/opt/$HOME/`id`/tavorine", 0},
      {"/opt/a=b/tavorine", 0},
      {"/opt/塔沃/tavorine", 0},
      {"/opt/\xff\xfe/tavorine", EILSEQ},   // not UTF-8
      {"/opt/\xe5\xa1/tavorine", EILSEQ},   // a cut character
      {R"(/opt/a\b/tavorine)", EINVAL},      // systemd reads it as an escape
      {"/opt/a\nb/tavorine", EINVAL},        // control characters
      {"/opt/a\tb/tavorine", EINVAL},
      {"/opt/a\x7f/tavorine", EINVAL},
      {"/opt/a\xc2\x85" "b/tavorine", EINVAL},  // (U+0085)
      {"/opt/100%=/tavorine", EINVAL},       // env would take it for a variable
      {"/opt/tavorine ", EINVAL},            // the cleaning would name another file
      {"/opt/tavorine\"", EINVAL},
      {"tavorine", EINVAL},                  // not a full path: looked up in PATH
      {"env", EINVAL},
  };
  for (const auto& c : cases) {
    // SetUp runs once per test, so each row resets the state itself and starts from no entry and
    // zero menu sets.
    fake_services().reset();
    auto app = make_app();
    // The tray must exist before the command, because trays.at() throws for a missing tray and the
    // refusal checks read its menu_sets.
    ASSERT_TRUE(build_tray(app).ok());
    auto& f = fake_services();
    f.exe = c.path;
    // Making the path the running executable and an existing file means a path without a problem
    // is actually written.
    f.program_files = {c.path};
    EXPECT_EQ(autostart_path_problem(c.path), c.refused) << c.path;
    auto out = run_command(app, "set_autostart_enabled", json{{"enabled", true}});
    ASSERT_TRUE(out.reply) << c.path;
    if (c.refused == 0) {
      ASSERT_TRUE(out.reply->ok) << c.path << ": " << out.reply->error;
      EXPECT_EQ(out.reply->value["enabled"], true) << c.path;
      ASSERT_TRUE(f.autostart_entry) << c.path;
      // The written entry must name exactly this path, not a cleaned or looked-up variant.
      EXPECT_EQ(autostart_entry_program(*f.autostart_entry), c.path);
    } else {
      EXPECT_FALSE(out.reply->ok) << c.path;
      // The error text carries the same number that autostart_path_problem returned.
      EXPECT_EQ(out.reply->error, "写入开机自启失败（错误码 " + std::to_string(c.refused) + "）") << c.path;
      EXPECT_FALSE(f.autostart_entry) << c.path;
      EXPECT_TRUE(app->events_named("autostart-changed").empty()) << c.path;
      // menu_sets counts tray menu rebuilds, so zero shows that a refused write does not refresh
      // the tray.
      EXPECT_EQ(f.trays.at("tavorine-tray").menu_sets, 0) << c.path;
      EXPECT_FALSE(get_autostart_status().enabled) << c.path;
    }
  }
}

// An entry counts as enabled only while the program it names exists as a listed file. Each step
// changes one thing and rechecks get_autostart_status.
TEST_F(Autostart, AnEntryWhoseProgramIsGoneIsNotEnabled) {
  auto& f = fake_services();
  f.autostart_entry = autostart_entry_text("/opt/tavorine/tavorine");
  EXPECT_TRUE(get_autostart_status().enabled);
  f.program_files.clear();  // uninstalled
  EXPECT_FALSE(get_autostart_status().enabled);
  f.program_files = {"/usr/bin/tavorine"};
  f.autostart_entry = "[Desktop Entry]\nExec=tavorine --autostart\n";
  EXPECT_FALSE(get_autostart_status().enabled);  // the fake's PATH knows no bare name
  f.autostart_entry = "[Desktop Entry]\nName=no program\n";
  EXPECT_FALSE(get_autostart_status().enabled);
}

// The executable may be reported with a " (deleted)" suffix. If the file without the suffix
// exists, that path is written. If a file really carries the suffix, it is kept whole. If neither
// exists, the write fails with the ENOENT text.
TEST_F(Autostart, AfterAnUpgradeTheEntryNamesTheInstalledProgram) {
  struct Case {
    const char* name;
    std::string exe;
    std::set<std::string, std::less<>> files;
    std::optional<std::string> written;  // none: the write fails
  };
  const Case cases[] = {
      {"replaced while running", "/usr/bin/tavorine (deleted)", {"/usr/bin/tavorine"}, "/usr/bin/tavorine"},
      {"running file in place", "/usr/bin/tavorine", {"/usr/bin/tavorine"}, "/usr/bin/tavorine"},
      {"a file really named so", "/x/tavorine (deleted)", {"/x/tavorine (deleted)"}, "/x/tavorine (deleted)"},
      {"removed while running", "/usr/bin/tavorine (deleted)", {}, std::nullopt},
      {"only the mark", " (deleted)", {""}, std::nullopt},
  };
  // Each row gets a fresh state, app and tray, so the results never mix between rows.
  for (const auto& c : cases) {
    fake_services().reset();
    auto app = make_app();
    ASSERT_TRUE(build_tray(app).ok());
    auto& f = fake_services();
    f.exe = c.exe;
    f.program_files = c.files;
    auto out = run_command(app, "set_autostart_enabled", json{{"enabled", true}});
    ASSERT_TRUE(out.reply) << c.name;
    if (c.written) {
      ASSERT_TRUE(out.reply->ok) << c.name << ": " << out.reply->error;
      EXPECT_EQ(out.reply->value["enabled"], true) << c.name;
      ASSERT_TRUE(f.autostart_entry) << c.name;
      EXPECT_EQ(autostart_entry_program(*f.autostart_entry), c.written) << c.name;
    } else {
      EXPECT_FALSE(out.reply->ok) << c.name;
      // This is the same text that an executable lookup failing with ENOENT gives, so a path with
      // no file behind it is reported as missing.
      EXPECT_EQ(out.reply->error, "无法获取当前程序路径：No such file or directory (os error 2)") << c.name;
      EXPECT_FALSE(f.autostart_entry) << c.name;
      EXPECT_TRUE(app->events_named("autostart-changed").empty()) << c.name;
    }
  }
}

// One app runs a full sequence: on, on again, a status query, off, and off again with no entry.
// Every successful set, repeats included, rebuilds the tray menu and sends autostart-changed. The
// status query does neither, which is why both counts end at 4.
TEST_F(Autostart, CommandsSwitchRefreshTheTrayAndTellThePages) {
  auto app = make_app();
  ASSERT_TRUE(build_tray(app).ok());
  auto& f = fake_services();

  auto on = run_command(app, "set_autostart_enabled", json{{"enabled", true}});
  ASSERT_TRUE(on.reply && on.reply->ok);
  // The reply value is the full status record, the same four keys as get_autostart_status gives.
  EXPECT_EQ(on.reply->value.dump(), R"({"enabled":true,"supported":true,"mode":"xdg_autostart","detail":null})");
  ASSERT_TRUE(f.autostart_entry);
  EXPECT_NE(f.autostart_entry->find("Exec=\"/opt/tavorine/tavorine\" --autostart"), std::string::npos);
  EXPECT_EQ(f.trays.at("tavorine-tray").menu_sets, 1);
  // A second switch-on writes again and tells the pages again.
  ASSERT_TRUE(run_command(app, "set_autostart_enabled", json{{"enabled", true}}).reply->ok);
  auto events = app->events_named("autostart-changed");
  ASSERT_EQ(events.size(), 2u);
  // The event payload is the status record, so the second event equals the first reply.
  EXPECT_EQ(events[1], on.reply->value);

  auto status = run_command(app, "get_autostart_status", json::object());
  EXPECT_EQ(status.reply->value["enabled"], true);

  auto off = run_command(app, "set_autostart_enabled", json{{"enabled", false}});
  ASSERT_TRUE(off.reply && off.reply->ok);
  EXPECT_EQ(off.reply->value["enabled"], false);
  // Switching off removes the stored entry entirely rather than writing a disabled one.
  EXPECT_FALSE(f.autostart_entry);
  // Switching off with no entry succeeds too.
  auto off2 = run_command(app, "set_autostart_enabled", json{{"enabled", false}});
  ASSERT_TRUE(off2.reply && off2.reply->ok);
  EXPECT_EQ(app->events_named("autostart-changed").size(), 4u);
  // Four successful sets give four rebuilds. The get_autostart_status call in between added none.
  EXPECT_EQ(f.trays.at("tavorine-tray").menu_sets, 4);
}

// Each row arranges one failure: the folder can't be prepared, the write fails, the removal fails,
// or the executable path is unknown. The check is that the reply carries that failure's text with
// its errno, and that the entry, events and tray stay as they were.
TEST_F(Autostart, FailedWritesAnswerTheirTextAndChangeNothing) {
  struct Case {
    const char* name;
    bool enable;
    std::function<void(platform::FakeServices&)> arrange;
    std::string text;
  };
  const Case cases[] = {
      {"folder", true, [](auto& f) { f.prepare_error = EACCES; }, "无法访问自启动目录（错误码 13）"},
      {"write", true, [](auto& f) { f.write_error = ENOSPC; }, "写入开机自启失败（错误码 28）"},
      {"remove", false, [](auto& f) { f.remove_error = EACCES; f.autostart_entry = "[Desktop Entry]\n"; },
       "移除开机自启失败（错误码 13）"},
      {"exe", true, [](auto& f) { f.exe = Err::from_errno(ENOENT); },
       "无法获取当前程序路径：No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    fake_services().reset();
    auto app = make_app();
    ASSERT_TRUE(build_tray(app).ok());
    c.arrange(fake_services());
    // This is read after arrange, because the remove row sets up an entry that must still be there
    // afterwards.
    auto before = fake_services().autostart_entry;
    auto out = run_command(app, "set_autostart_enabled", json{{"enabled", c.enable}});
    ASSERT_TRUE(out.reply) << c.name;
    EXPECT_FALSE(out.reply->ok) << c.name;
    EXPECT_EQ(out.reply->error, c.text) << c.name;
    EXPECT_EQ(fake_services().autostart_entry, before) << c.name;
    EXPECT_TRUE(app->events_named("autostart-changed").empty()) << c.name;
    EXPECT_EQ(fake_services().trays.at("tavorine-tray").menu_sets, 0) << c.name;
  }
}

// Opening the settings hands the file URI of the autostart folder under the reset home to the URI
// opener and answers null. A nonzero open result and a folder-preparation error both come back in
// the same open-link error text with their number. No autostart event is ever sent.
TEST_F(Autostart, OpenSettingsOpensTheEntriesFolder) {
  auto app = make_app();
  auto ok = run_command(app, "open_autostart_settings", json::object());
  ASSERT_TRUE(ok.reply && ok.reply->ok);
  EXPECT_TRUE(ok.reply->value.is_null());
  EXPECT_EQ(fake_services().opened_uris, std::vector<std::string>{"file:///home/fake/.config/autostart"});

  fake_services().open_result = 15;
  EXPECT_EQ(run_command(app, "open_autostart_settings", json::object()).reply->error, "打开链接失败（错误码：15）");
  fake_services().prepare_error = EACCES;
  // A failure to prepare the folder is reported with the open-link text and the errno, here
  // EACCES, 13.
  EXPECT_EQ(run_command(app, "open_autostart_settings", json::object()).reply->error, "打开链接失败（错误码：13）");
  EXPECT_TRUE(app->events_named("autostart-changed").empty());
}

}  // namespace
}  // namespace tav
