/*
 * Builds the tray menu as a plain description from state read through the tray hooks, creates the
 * tray icon with it once, and rebuilds and reinstalls it on every refresh. Each build takes a
 * number from a shared counter before reading state, and install_now drops any menu whose number
 * is not above the last one installed, so a stale menu queued from a worker cannot overwrite a
 * newer one. Clicks go through a weak App pointer, are queued to the main thread and handed to
 * on_tray_menu_event.
 */
#include "tray/tray.h"

#include <atomic>
#include <cstdint>

#include "core/hooks.h"

namespace tav {
namespace {

using Entry = platform::TrayMenuEntry;

// Items are enabled unless the caller passes false; the menu model passes false only for the admin
// status line, the relaunch item and the autostart item, depending on state.
Entry item(std::string id, std::string label, bool enabled = true) {
  Entry e;
  e.kind = Entry::Kind::item;
  e.id = std::move(id);
  e.label = std::move(label);
  e.enabled = enabled;
  return e;
}

Entry separator() {
  Entry e;
  e.kind = Entry::Kind::separator;
  return e;
}

Entry submenu(std::string label, std::vector<Entry> children) {
  Entry e;
  e.kind = Entry::Kind::submenu;
  e.label = std::move(label);
  e.children = std::move(children);
  return e;
}

// Every build of the menu takes a number before it reads the state, and is
// installed only if no build numbered after it has been: a menu read on a
// worker and queued to the main thread must never replace one read after it
// (the autostart switch flipped on the main thread meanwhile). Main thread
// only, but for the counter.
std::atomic<std::uint64_t> g_menu_builds{0};
// Number of the newest menu actually installed; 0 before any, so the first build, numbered 1,
// always qualifies.
std::uint64_t g_menu_installed = 0;

// Pre-increment, so the numbers start at 1 and every caller, on any thread, gets a distinct,
// rising number.
std::uint64_t next_menu_build() { return ++g_menu_builds; }

void install_now(std::uint64_t build, const platform::TrayMenu& menu) {
  // Example: builds 5 and 6 are taken on workers; 6 is installed first, then 5's queued install
  // arrives, finds 5 <= 6 and is dropped. Nothing is installed once the icon is gone.
  if (build <= g_menu_installed || !platform::tray_exists(kTrayIconId)) return;
  // Only a successful set advances the mark; after a failed one the mark stays put.
  if (platform::tray_set_menu(kTrayIconId, menu)) g_menu_installed = build;
}

// Installs `menu` now when on the main thread, else queues it there.
void install_menu(App& app, std::uint64_t build, platform::TrayMenu menu) {
  if (app.is_main_thread()) {
    install_now(build, menu);
    return;
  }
  // The build number travels with the menu, so the ordering check is made on the main thread when
  // the queued task runs.
  app.run_on_main([build, menu = std::move(menu)] { install_now(build, menu); });
}

}  // namespace

// The item ids here must match the ones on_tray_menu_event checks. The update entry and its
// separator lead the menu only while a pending version is set, and the companion submenu gets one
// item per kTraySkins row, in table order.
platform::TrayMenu tray_menu_model(const TrayMenuState& s) {
  platform::TrayMenu menu;
  if (s.pending_version) {
    menu.push_back(item("open_update", "发现新版本 v" + *s.pending_version + " · 立即更新…"));
    menu.push_back(separator());
  }
  menu.push_back(item("open_settings", "打开设置…"));
  menu.push_back(separator());
  std::vector<Entry> skins;
  for (const TraySkin& skin : kTraySkins) {
    skins.push_back(item(std::string(kTraySkinItemPrefix) + std::string(skin.skin), std::string(skin.label)));
  }
  menu.push_back(submenu("伙伴", std::move(skins)));
  menu.push_back(submenu("大小", {
                                     item("scale_075", "小（75%）"),
                                     item("scale_100", "中（100%）"),
                                     item("scale_125", "大（125%）"),
                                     item("scale_150", "特大（150%）"),
                                 }));
  menu.push_back(separator());
  menu.push_back(item("pomo_toggle", "开始 / 暂停专注"));
  menu.push_back(item("trigger_water", "休息一下"));
  menu.push_back(separator());
  // When elevated, the relaunch item is replaced by a disabled status line; otherwise relaunch is
  // enabled only when can_relaunch is set.
  menu.push_back(submenu(
      "更多选项",
      {
          s.elevated ? item("admin_status_info", "游戏兼容模式（管理员运行中）", false)
                     : item("relaunch_admin", "以管理员身份重启（非反作弊高权游戏）", s.can_relaunch),
          separator(),
          item("pomo_reset", "重置番茄钟"),
          separator(),
          item("toggle_privacy", "隐私模式 (Alt+Shift+P)"),
          item("toggle_lock", "锁定点击穿透"),
          item("toggle_game_safe", "安全游戏模式（自动穿透）"),
          item("toggle_autostart", s.autostart_enabled ? "✓ 开机自启动" : "开机自启动", s.autostart_supported),
          item("toggle_lefthand", "左手鼠标"),
          item("toggle_key_sound", "键盘音效"),
          item("toggle_mouse_sound", "鼠标音效"),
          item("toggle_sleep", "切换打盹"),
          separator(),
          item("reset_pos", "重置桌宠位置"),
      }));
  menu.push_back(separator());
  menu.push_back(item("quit", "退出塔沃"));
  return menu;
}

namespace {
HookSlot<TrayHooks> g_hooks;
}  // namespace

void set_tray_hooks(TrayHooks hooks) { g_hooks.set(std::move(hooks)); }

TrayHooks tray_hooks() { return g_hooks.get(); }

TrayMenuState read_tray_menu_state(App& app) {
  TrayMenuState s;
  // Without a read_state hook the defaults stand: no update, autostart off but supported, not
  // elevated, relaunch disabled.
  if (auto h = g_hooks.get(); h.read_state) h.read_state(app, s);
  return s;
}

platform::TrayMenu build_tray_menu(App& app) { return tray_menu_model(read_tray_menu_state(app)); }

Status build_tray(const std::shared_ptr<App>& app) {
  // The number is taken before the state is read, as the build rule above requires.
  std::uint64_t build = next_menu_build();
  platform::TrayMenu menu = build_tray_menu(*app);
  platform::TrayIconSpec spec;
  spec.id = std::string(kTrayIconId);
  spec.png = kTrayIconPng;
  spec.png_size = kTrayIconPngSize;
  spec.tooltip = std::string(kTrayTooltip);
  spec.menu_on_left_click = true;
  // The click handler holds only a weak pointer, so it does not keep the App alive; a click that
  // arrives after the App is gone does nothing.
  std::weak_ptr<App> weak = app;
  // The click is handled after the menu's own signal has returned, so an
  // action may replace the menu it came from.
  Status created = platform::tray_create(spec, menu, [weak](const std::string& id) {
    if (auto a = weak.lock()) {
      a->run_on_main([weak, id] {
        // Locked again because the App may end between queueing this task and running it.
        if (auto a2 = weak.lock()) on_tray_menu_event(*a2, id);
      });
    }
  });
  // A successful creation counts as an install of its build, so refreshes numbered before it that
  // are still queued are dropped.
  if (created) g_menu_installed = build;
  return created;
}

void refresh_tray_menu(App& app) {
  // On the main thread a missing icon is detected before any state is read; off it, the icon check
  // waits for install_now on the main thread.
  if (app.is_main_thread() && !platform::tray_exists(kTrayIconId)) return;
  std::uint64_t build = next_menu_build();
  install_menu(app, build, build_tray_menu(app));
}

void set_tray_title(App& app, std::string_view title) {
  std::optional<std::string> t;
  // An empty title becomes nullopt, which removes the text beside the icon.
  if (!title.empty()) t = std::string(title);
  if (app.is_main_thread()) {
    if (platform::tray_exists(kTrayIconId)) (void)platform::tray_set_title(kTrayIconId, t);
    return;
  }
  app.run_on_main([t] {
    if (platform::tray_exists(kTrayIconId)) (void)platform::tray_set_title(kTrayIconId, t);
  });
}

void add_tray_commands(CommandTable& table) {
  table.add("update_tray_title", CommandRuns::sync, [](CommandRequest& req) {
    // The title argument is read with kMaxTrayTitleBytes as its limit; without an App the command
    // still replies null and changes nothing.
    std::string title = arg_text(req, "title", kMaxTrayTitleBytes);
    if (req.app) set_tray_title(*req.app, title);
    return CommandReply::null();
  });
}

}  // namespace tav
