#include "updater/update_commands.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/hooks.h"
#include "platform/updater.h"
#include "updater/update_progress.h"
#include "updater/updater.h"

namespace tav {
namespace {

HookSlot<UpdaterHooks> g_hooks;

UpdaterHooks hooks() { return g_hooks.get(); }

void refresh_tray(App& app) {
  if (auto h = hooks(); h.refresh_tray_menu) h.refresh_tray_menu(app);
}

void release_guard(App& app) {
  if (auto h = hooks(); h.release_single_instance) h.release_single_instance(app);
}

void reclaim_guard(App& app) {
  if (auto h = hooks(); h.reclaim_single_instance) h.reclaim_single_instance(app);
}

UpdateInfo info_for_release(const PendingUpdate& p) {
  UpdateInfo info;
  info.has_update = true;
  info.current_version = p.current_version;
  info.latest_version = p.version;
  info.notes = p.notes;
  info.pub_date = p.pub_date;
  info.can_auto_install = true;
  info.fallback_url = kProductSiteUrl;
  return info;
}

void emit_progress(App& app, const UpdateProgress& p) {
  app.emit_to_all("app-update-progress", progress_json(p));
}

// Clears the install flag on every way out of an accepted install.
struct InstallFlagReset {
  UpdaterState& state;
  ~InstallFlagReset() { state.install_in_progress.exchange(false); }
};

}  // namespace

void set_updater_hooks(UpdaterHooks h) { g_hooks.set(std::move(h)); }

Result<UpdateInfo> check_for_app_update(App& app, UpdaterState& state) {
  auto built = updater_from_app(app);
  if (!built) return Err("初始化更新模块失败：" + built.error());
  auto updater = std::move(*built);

  auto checked = updater_check(updater);
  if (!checked) return Err("检查更新失败：" + checked.error());
  auto release = std::move(*checked);

  if (!release) {
    UpdateInfo info = default_update_info();
    store_update_state(state, std::nullopt, clone_update_info(info));
    refresh_tray(app);
    return info;
  }
  UpdateInfo info = info_for_release(*release);
  store_update_state(state, std::move(release), clone_update_info(info));
  refresh_tray(app);
  app.emit_to_all("app-update-available", serialize_update_info(info));
  return info;
}

CommandReply check_app_update(App& app, UpdaterState& state) {
  Result<UpdateInfo> r = check_for_app_update(app, state);
  if (!r) return CommandReply::fail(r.error());
  return CommandReply::of(serialize_update_info(*r));
}

void spawn_startup_update_check(std::shared_ptr<App> app, std::shared_ptr<UpdaterState> state) {
  App* raw = app.get();
  raw->spawn_task([app = std::move(app), state = std::move(state)] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    (void)check_for_app_update(*app, *state);
  });
}

CommandReply install_app_update(App& app, UpdaterState& state) {
  if (state.install_in_progress.exchange(true)) return CommandReply::fail("更新正在下载安装中，请稍候");
  InstallFlagReset reset{state};

  std::optional<PendingUpdate> release = take_pending_update(state);
  if (!release) {
    auto built = updater_from_app(app);
    if (!built) return CommandReply::fail("初始化更新模块失败：" + built.error());
    auto checked = updater_check(*built);
    if (!checked) return CommandReply::fail("获取更新包失败：" + checked.error());
    release = std::move(*checked);
    if (!release) return CommandReply::fail("当前已是最新版本，无需更新");
  }

  emit_progress(app, connecting_progress());
  auto fail = [&](const std::string& text) {
    std::string message = "更新安装失败：" + text;
    emit_progress(app, error_progress(message));
    return CommandReply::fail(message);
  };

  DownloadProgress progress;
  auto downloaded = updater_download(
      *release,
      [&](uint64_t len, std::optional<uint64_t> total) {
        if (auto report = progress.on_chunk(len, total)) emit_progress(app, *report);
      },
      [&] { emit_progress(app, installing_progress()); });
  if (!downloaded) return fail(downloaded.error());
  const std::vector<uint8_t>& package = *downloaded;

  // Only a package signed by our key goes further; until then this instance
  // keeps its single-instance guard.
  if (Status verified = updater_verify(*release, package); !verified) return fail(verified.error());
  auto end_process = [&] {
    // The shell's usual way out (views closed, stored data written), then
    // exit code 0; should the event loop not get there, the process ends anyway.
    app.exit_app(0);
    platform::end_process(0);
  };
  // The guard goes only right before the new program starts, and comes back
  // should it not start: whatever fails, a later start still finds this one.
  InstallHandOver hand_over{[&] { release_guard(app); }, [&] { reclaim_guard(app); }, end_process};
  if (Status installed = updater_install(*release, package, hand_over); !installed)
    return fail(installed.error());
  // Only reached when the process did not end (the unit tests' platform).
  return CommandReply::null();
}

}  // namespace tav
