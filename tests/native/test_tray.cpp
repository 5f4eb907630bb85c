// The tray: the whole menu for each state, the icon's build, refresh and
// title, and what each menu item does.
#include <gtest/gtest.h>

#include <cstring>

#include "app/wiring.h"
#include "autostart/autostart.h"
#include "services_test_util.h"
#include "single_instance/single_instance.h"
#include "tray/tray.h"

namespace tav {
namespace {

using platform::fake_services;
using platform::TrayMenu;
using platform::TrayMenuEntry;
using testing_services::make_app;
using testing_services::run_command;

// One line per entry: "item <id> <label> [off]", "---", "<label> >" with the
// submenu's entries indented below it.
void render(const TrayMenu& menu, std::string& out, const std::string& indent = "") {
  // Walks the entries depth first and indents each submenu level by two more spaces. The whole
  // menu then compares as one string, and a failure shows the exact entry that differs.
  for (const auto& e : menu) {
    switch (e.kind) {
      case TrayMenuEntry::Kind::separator: out += indent + "---\n"; break;
      case TrayMenuEntry::Kind::item:
        // A disabled entry is marked " [off]"; the id comes first, so an item whose id changes
        // shows up even when its label stays the same.
        out += indent + e.id + " " + e.label + (e.enabled ? "" : " [off]") + "\n";
        break;
      case TrayMenuEntry::Kind::submenu:
        // A submenu line carries its own enabled flag, and then its children follow one level
        // deeper.
        out += indent + e.label + (e.enabled ? "" : " [off]") + " >\n";
        render(e.children, out, indent + "  ");
        break;
    }
  }
}
// Starts at the top level with no indent.
std::string render(const TrayMenu& menu) {
  std::string out;
  render(menu, out);
  return out;
}

// The menu for a default TrayMenuState: no pending update, not elevated, no relaunch, autostart
// off but switchable. Only the relaunch item is disabled. The tests for the other states derive
// their expected text from this one by a single replacement.
const char* kPlainMenu =
    "open_settings 打开设置…\n"
    "---\n"
    "伙伴 >\n"
    "  skin_liquid_black 液态黑猫\n"
    "  skin_silver_fold 银斑折耳\n"
    "  skin_british_blue 英短蓝猫\n"
    "  skin_ink_spider 极简黑蜘蛛\n"
    "  skin_moss_mochi 嫩绿圆蛙\n"
    "  skin_zen_capybara 佛系卡皮巴拉\n"
    "大小 >\n"
    "  scale_075 小（75%）\n"
    "  scale_100 中（100%）\n"
    "  scale_125 大（125%）\n"
    "  scale_150 特大（150%）\n"
    "---\n"
    "pomo_toggle 开始 / 暂停专注\n"
    "trigger_water 休息一下\n"
    "---\n"
    "更多选项 >\n"
    "  relaunch_admin 以管理员身份重启（非反作弊高权游戏） [off]\n"
    "  ---\n"
    "  pomo_reset 重置番茄钟\n"
    "  ---\n"
    "  toggle_privacy 隐私模式 (Alt+Shift+P)\n"
    "  toggle_lock 锁定点击穿透\n"
    "  toggle_game_safe 安全游戏模式（自动穿透）\n"
    "  toggle_autostart 开机自启动\n"
    "  toggle_lefthand 左手鼠标\n"
    "  toggle_key_sound 键盘音效\n"
    "  toggle_mouse_sound 鼠标音效\n"
    "  toggle_sleep 切换打盹\n"
    "  ---\n"
    "  reset_pos 重置桌宠位置\n"
    "---\n"
    "quit 退出塔沃\n";

// Replaces the first occurrence only, and fails the test when the text is absent, so a typo in an
// expected entry cannot turn the replacement into a silent no-op.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(TrayMenuModel, EntriesForEachState) {
  TrayMenuState plain;
  // The model is pure: it is built from the state argument alone, with no app or icon.
  EXPECT_EQ(render(tray_menu_model(plain)), kPlainMenu);

  TrayMenuState update = plain;
  // A pending version adds an update item and a separator above the plain menu.
  update.pending_version = "0.5.0";
  EXPECT_EQ(render(tray_menu_model(update)),
            std::string("open_update 发现新版本 v0.5.0 · 立即更新…\n---\n") + kPlainMenu);
  // The label puts "v" before the version without looking at it, so "v1.0.0-beta" shows as
  // "vv1.0.0-beta".
  update.pending_version = "v1.0.0-beta";  // inserted unchanged
  EXPECT_EQ(tray_menu_model(update)[0].label, "发现新版本 vv1.0.0-beta · 立即更新…");

  TrayMenuState elevated = plain;
  // Running elevated replaces the relaunch item with a disabled status item, even when a relaunch
  // is possible.
  elevated.elevated = true;
  elevated.can_relaunch = true;
  EXPECT_EQ(render(tray_menu_model(elevated)),
            replaced(kPlainMenu, "relaunch_admin 以管理员身份重启（非反作弊高权游戏） [off]",
                     "admin_status_info 游戏兼容模式（管理员运行中） [off]"));

  TrayMenuState relaunchable = plain;
  // can_relaunch alone enables the relaunch item; the label is unchanged.
  relaunchable.can_relaunch = true;
  EXPECT_EQ(render(tray_menu_model(relaunchable)),
            replaced(kPlainMenu, "以管理员身份重启（非反作弊高权游戏） [off]", "以管理员身份重启（非反作弊高权游戏）"));

  TrayMenuState autostart = plain;
  // Autostart on puts a check mark before the label; the id stays the same, so the click still
  // reaches the same handler.
  autostart.autostart_enabled = true;
  EXPECT_EQ(render(tray_menu_model(autostart)),
            replaced(kPlainMenu, "toggle_autostart 开机自启动", "toggle_autostart ✓ 开机自启动"));
  // An unsupported autostart keeps the check mark and disables the item.
  autostart.autostart_supported = false;
  EXPECT_EQ(render(tray_menu_model(autostart)),
            replaced(kPlainMenu, "toggle_autostart 开机自启动", "toggle_autostart ✓ 开机自启动 [off]"));
}

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks are wired before the services are reset and the app is made, so every test starts
    // from the same wiring and from services with no tray, no errors and no autostart entry.
    wire_features();  // the program's hooks between the features
    fake_services().reset();
    app = make_app();
  }
  // at() throws when no tray with this id was created, so tests call this only after build_tray
  // succeeded.
  platform::FakeTrayIcon& icon() { return fake_services().trays.at("tavorine-tray"); }
  // Writes the updater's cached record under its own mutex; this is the record the tray reads each
  // time it builds a menu. The current version is fixed at 0.4.0.
  void set_cached(bool has_update, const std::string& latest) {
    auto upd = app->try_get_state<UpdaterState>();
    std::lock_guard<std::mutex> lock(upd->cached_info_mu);
    UpdateInfo info;
    info.has_update = has_update;
    info.current_version = "0.4.0";
    info.latest_version = latest;
    upd->cached_info = info;
  }
  std::shared_ptr<FakeApp> app;
};

TEST_F(Tray, BuildCreatesTheIconFromTheCurrentState) {
  set_cached(true, "0.5.0");
  // The autostart entry is present before the build, so the new menu must show autostart checked.
  fake_services().autostart_entry = autostart_entry_text("/opt/tavorine/tavorine");
  ASSERT_TRUE(build_tray(app).ok());
  auto& i = icon();
  EXPECT_EQ(i.spec.tooltip, "塔沃 Tavorine");
  EXPECT_TRUE(i.spec.menu_on_left_click);
  EXPECT_FALSE(i.title.has_value());
  // A 64 x 64, 8-bit RGBA PNG.
  ASSERT_GT(i.spec.png_size, 33u);
  // Checks the signature, then an IHDR chunk of length 13 as the first chunk.
  EXPECT_EQ(std::memcmp(i.spec.png, "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), 0);
  auto be32 = [&](std::size_t at) {
    return (i.spec.png[at] << 24) | (i.spec.png[at + 1] << 16) | (i.spec.png[at + 2] << 8) | i.spec.png[at + 3];
  };
  // Width at byte 16 and height at byte 20 are big-endian 32-bit values, both 64.
  EXPECT_EQ(be32(16), 64);
  EXPECT_EQ(be32(20), 64);
  EXPECT_EQ(i.spec.png[24], 8);
  // Bit depth 8 and colour type 6, which the PNG standard defines as RGBA.
  EXPECT_EQ(i.spec.png[25], 6);
  EXPECT_EQ(i.menu[0].id, "open_update");
  EXPECT_EQ(i.menu[0].label, "发现新版本 v0.5.0 · 立即更新…");
  EXPECT_EQ(render(i.menu).find("toggle_autostart ✓ 开机自启动\n") != std::string::npos, true);

  // A cached record without an update shows no update item.
  set_cached(false, "0.4.0");
  // build_tray_menu reads the cached record at each call, so a record without an update gives a
  // menu that starts with open_settings.
  EXPECT_EQ(build_tray_menu(*app)[0].id, "open_settings");
}

TEST_F(Tray, BuildFailureIsReported) {
  fake_services().tray_create_error = "bad image";
  EXPECT_EQ(build_tray(app).error(), "bad image");
}

TEST_F(Tray, RefreshAndTitleBeforeAndAfterTheIcon) {
  // Before the icon exists: nothing, no report.
  refresh_tray_menu(*app);
  // Before the icon exists, a refresh and a title change return quietly and create no icon, and
  // the command still replies ok.
  set_tray_title(*app, "25:00");
  auto out = run_command(app, "update_tray_title", json{{"title", "24:59"}});
  ASSERT_TRUE(out.reply && out.reply->ok);
  EXPECT_TRUE(fake_services().trays.empty());

  ASSERT_TRUE(build_tray(app).ok());
  EXPECT_TRUE(run_command(app, "update_tray_title", json{{"title", "24:59"}}).reply->ok);
  EXPECT_EQ(icon().title, std::optional<std::string>("24:59"));
  // An empty title clears the title instead of showing an empty one; the tooltip is untouched.
  EXPECT_TRUE(run_command(app, "update_tray_title", json{{"title", ""}}).reply->ok);
  EXPECT_EQ(icon().title, std::nullopt);
  EXPECT_EQ(icon().spec.tooltip, "塔沃 Tavorine");
  // A title that is not a string is refused.
  EXPECT_FALSE(run_command(app, "update_tray_title", json{{"title", 5}}).reply->ok);
  // A title past its limit is refused and the shown one stays.
  EXPECT_TRUE(run_command(app, "update_tray_title", json{{"title", std::string(kMaxTrayTitleBytes, '9')}}).reply->ok);
  auto long_title = run_command(app, "update_tray_title", json{{"title", std::string(50 * 1024 * 1024, '9')}});
  ASSERT_TRUE(long_title.reply);
  EXPECT_FALSE(long_title.reply->ok);
  // The refusal names the argument and the command, followed by too_long_message for the given
  // length and the limit.
  EXPECT_EQ(long_title.reply->error, "invalid args `title` for command `update_tray_title`: " +
                                         too_long_message(50 * 1024 * 1024, kMaxTrayTitleBytes));
  EXPECT_EQ(icon().title, std::optional<std::string>(std::string(kMaxTrayTitleBytes, '9')));

  // A refresh reads the state afresh.
  set_cached(true, "0.6.1");
  refresh_tray_menu(*app);
  EXPECT_EQ(icon().menu[0].label, "发现新版本 v0.6.1 · 立即更新…");
  // menu_sets counts installs: the build installed none, and this refresh installs one.
  EXPECT_EQ(icon().menu_sets, 1);

  // From another thread the state is read at once and the menu installed on
  // the main thread.
  app->on_main = false;
  app->queue_main = true;
  set_cached(false, "0.4.0");
  refresh_tray_menu(*app);
  // Until the queue runs, the icon still shows the menu from the last refresh.
  EXPECT_EQ(icon().menu[0].id, "open_update");
  app->run_queued();
  EXPECT_EQ(icon().menu[0].id, "open_settings");

  // A menu read on another thread and still queued when the main thread reads
  // and installs a newer one is dropped: the newer one stays.
  set_cached(true, "0.6.2");
  // This menu is built off the main thread and queued.
  refresh_tray_menu(*app);
  app->on_main = true;
  set_cached(true, "0.7.0");
  // On the main thread the refresh installs at once. When the older queued menu runs afterwards it
  // is dropped, so the icon keeps the newer label.
  refresh_tray_menu(*app);
  EXPECT_EQ(icon().menu[0].label, "发现新版本 v0.7.0 · 立即更新…");
  app->run_queued();
  EXPECT_EQ(icon().menu[0].label, "发现新版本 v0.7.0 · 立即更新…");

  // A failed install keeps the previous menu.
  app->on_main = true;
  fake_services().tray_set_menu_error = "failed";
  set_cached(true, "9.9.9");
  // The install fails, so the icon keeps its 0.7.0 menu, although the menu for 9.9.9 was built.
  refresh_tray_menu(*app);
  EXPECT_EQ(icon().menu[0].label, "发现新版本 v0.7.0 · 立即更新…");
}

TEST_F(Tray, PageActionItemsSendTheirEvent) {
  struct Case {
    const char* id;
    const char* event;
    const char* payload;
  };
  // Skin ids send apply-config with the skin named by the text after "skin_", and scale ids send
  // petScale as a number (scale_075 gives 0.75). Every other id here sends pet-action with the id
  // itself as the action.
  const Case cases[] = {
      {"skin_liquid_black", "apply-config", R"({"skin":"liquid_black"})"},
      {"skin_silver_fold", "apply-config", R"({"skin":"silver_fold"})"},
      {"skin_british_blue", "apply-config", R"({"skin":"british_blue"})"},
      {"skin_ink_spider", "apply-config", R"({"skin":"ink_spider"})"},
      {"skin_moss_mochi", "apply-config", R"({"skin":"moss_mochi"})"},
      {"skin_zen_capybara", "apply-config", R"({"skin":"zen_capybara"})"},
      {"scale_075", "apply-config", R"({"petScale":0.75})"},
      {"scale_100", "apply-config", R"({"petScale":1.0})"},
      {"scale_125", "apply-config", R"({"petScale":1.25})"},
      {"scale_150", "apply-config", R"({"petScale":1.5})"},
      {"pomo_toggle", "pet-action", R"({"action":"pomo_toggle"})"},
      {"trigger_water", "pet-action", R"({"action":"trigger_water"})"},
      {"pomo_reset", "pet-action", R"({"action":"pomo_reset"})"},
      {"toggle_privacy", "pet-action", R"({"action":"toggle_privacy"})"},
      {"toggle_lock", "pet-action", R"({"action":"toggle_lock"})"},
      {"toggle_game_safe", "pet-action", R"({"action":"toggle_game_safe"})"},
      {"toggle_lefthand", "pet-action", R"({"action":"toggle_lefthand"})"},
      {"toggle_key_sound", "pet-action", R"({"action":"toggle_key_sound"})"},
      {"toggle_mouse_sound", "pet-action", R"({"action":"toggle_mouse_sound"})"},
      {"toggle_sleep", "pet-action", R"({"action":"toggle_sleep"})"},
  };
  for (const auto& c : cases) {
    // A fresh app per case, so emitted holds only this item's event.
    app = make_app();
    on_tray_menu_event(*app, c.id);
    ASSERT_EQ(app->emitted.size(), 1u) << c.id;
    EXPECT_EQ(app->emitted[0].event, c.event) << c.id;
    EXPECT_EQ(app->emitted[0].payload.dump(), c.payload) << c.id;
    EXPECT_TRUE(app->calls.empty()) << c.id;  // the page resizes or changes; the tray touches no window
  }
}

TEST_F(Tray, UnknownOrDisabledIdsDoNothing) {
  // Ids must match exactly: letter case, a prefix, a trailing space, a near-miss such as scale_75,
  // and the disabled status item all do nothing.
  for (const char* id : {"admin_status_info", "Quit", "QUIT", "skin_", "scale_75", "", "open_settings "}) {
    on_tray_menu_event(*app, id);
  }
  EXPECT_TRUE(app->emitted.empty());
  EXPECT_TRUE(app->calls.empty());
  EXPECT_FALSE(app->exit_code.has_value());
}

TEST_F(Tray, SettingsUpdateAndQuitItems) {
  // The settings window starts minimized, so the call order shows show, then unminimize, then
  // focus; after that the page is asked to send its state.
  app->window(kSettingsWindow)->minimized = true;
  on_tray_menu_event(*app, "open_settings");
  EXPECT_EQ(app->calls, (std::vector<std::string>{"show_window settings", "unminimize_window settings",
                                                  "focus_window settings"}));
  ASSERT_EQ(app->emitted.size(), 1u);
  EXPECT_EQ(app->emitted[0].payload.dump(), R"({"action":"request_state"})");

  app = make_app();
  on_tray_menu_event(*app, "open_update");
  // open_update first sends a pet-action to the settings page, and then asks for the update sheet
  // with an empty object.
  ASSERT_EQ(app->emitted.size(), 2u);
  EXPECT_EQ(app->emitted[0].event, "pet-action");
  EXPECT_EQ(app->emitted[1].event, "open-update-sheet");
  EXPECT_EQ(app->emitted[1].payload.dump(), "{}");

  // Without a settings window only the update sheet request goes out.
  app = make_app();
  // With no settings window, open_update sends only the sheet request, and open_settings sends
  // nothing at all.
  app->windows.erase(std::string(kSettingsWindow));
  on_tray_menu_event(*app, "open_update");
  ASSERT_EQ(app->emitted.size(), 1u);
  EXPECT_EQ(app->emitted[0].event, "open-update-sheet");
  on_tray_menu_event(*app, "open_settings");
  EXPECT_EQ(app->emitted.size(), 1u);

  app = make_app();
  // quit ends the program with code 0 and tells the page nothing.
  on_tray_menu_event(*app, "quit");
  EXPECT_EQ(app->exit_code, std::optional<int>(0));
  EXPECT_TRUE(app->emitted.empty());
}

TEST_F(Tray, ResetPositionMovesThePetWindowOnly) {
  app->window(kPetWindow)->position = {5, 5};
  on_tray_menu_event(*app, "reset_pos");
  // The pet window is moved away from (5, 5), and no event goes to the page.
  EXPECT_NE(app->window(kPetWindow)->position, (PhysicalPosition{5, 5}));
  EXPECT_TRUE(app->emitted.empty());

  app = make_app();
  app->windows.erase(std::string(kPetWindow));
  // With no pet window, reset_pos makes no window call.
  on_tray_menu_event(*app, "reset_pos");
  EXPECT_TRUE(app->calls.empty());
}

TEST_F(Tray, AutostartItemSwitchesRefreshesAndTells) {
  ASSERT_TRUE(build_tray(app).ok());
  // The item flips the autostart entry, installs a menu with the new check mark, and sends
  // autostart-changed with the enabled flag, support, mode and detail.
  on_tray_menu_event(*app, "toggle_autostart");
  ASSERT_TRUE(fake_services().autostart_entry);
  EXPECT_NE(render(icon().menu).find("toggle_autostart ✓ 开机自启动\n"), std::string::npos);
  auto events = app->events_named("autostart-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"enabled":true,"supported":true,"mode":"xdg_autostart","detail":null})");

  on_tray_menu_event(*app, "toggle_autostart");
  EXPECT_FALSE(fake_services().autostart_entry);
  EXPECT_NE(render(icon().menu).find("toggle_autostart 开机自启动\n"), std::string::npos);
  EXPECT_EQ(app->events_named("autostart-changed").back()["enabled"], false);

  // A failed write: label kept, nothing sent.
  fake_services().write_error = EACCES;
  int sets = icon().menu_sets;
  on_tray_menu_event(*app, "toggle_autostart");
  EXPECT_EQ(icon().menu_sets, sets);
  EXPECT_EQ(app->events_named("autostart-changed").size(), 2u);
}

TEST_F(Tray, RelaunchItemRunsOnOnlyWhenTheRelaunchFails) {
  // The guard with id 77 is handed to the app, so a relaunch that goes ahead shows up as lock 77
  // being closed.
  auto slot_guard = std::make_unique<SingleInstanceGuard>(77);
  keep_single_instance_guard(*app, std::move(slot_guard));
  // This system offers no relaunch: nothing happens.
  on_tray_menu_event(*app, "relaunch_admin");
  EXPECT_FALSE(app->exit_code.has_value());
  EXPECT_TRUE(fake_services().closed_locks.empty());
  EXPECT_TRUE(fake_services().elevated_starts.empty());

  // Where it is offered and accepted: copy started, guard released, exit 0.
  fake_services().elevation_supported = true;
  on_tray_menu_event(*app, "relaunch_admin");
  ASSERT_EQ(fake_services().elevated_starts.size(), 1u);
  // The elevated copy gets the program's path and --relaunch-elevated; the guard is closed, and
  // then the program exits with 0.
  EXPECT_EQ(fake_services().elevated_starts[0],
            (std::vector<std::string>{"/opt/tavorine/tavorine", "--relaunch-elevated"}));
  EXPECT_EQ(fake_services().closed_locks, std::vector<int>{77});
  EXPECT_EQ(app->exit_code, std::optional<int>(0));
}

TEST_F(Tray, ClicksAreHandledAfterTheMenuSignalReturns) {
  ASSERT_TRUE(build_tray(app).ok());
  app->queue_main = true;
  // The icon's item callback only queues the handling onto the main thread, so the menu signal
  // returns before the program quits.
  icon().on_item("quit");
  EXPECT_FALSE(app->exit_code.has_value());
  app->run_queued();
  EXPECT_EQ(app->exit_code, std::optional<int>(0));
}

}  // namespace
}  // namespace tav
