// The install command and the check flow on the fake platform: the install
// flag, refusals before any download, the guard kept on failures, package
// kinds and installer command lines.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/fake/fake_app.h"
#include "platform/fake/fake_services.h"
#include "platform/fake/fake_updater.h"
#include "updater/installer_forms.h"
#include "updater/update_commands.h"
#include "updater/updater.h"

namespace tav {
namespace {

// Shared through a shared_ptr, so the hook lambdas, copied into the updater's global hook table,
// append to the same list the test reads.
struct Recorder {
  std::vector<std::string> calls;
};

class UpdaterFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::fake_updater().reset();
    // The arguments this run got; the new program is started with them, hence "--autostart" in the
    // start call.
    platform::fake_updater().args = {"--autostart"};
    platform::fake_services().reset();
    // The file the installer is meant to leave; starting the new program needs it to exist, and
    // one case clears it.
    platform::fake_services().program_files = {"/opt/tavorine/bin/tavorine"};  // what the installer leaves
    rec = std::make_shared<Recorder>();
    auto r = rec;
    // The hooks, in order: refresh the tray, release the guard, reclaim the guard. A release is
    // also recorded among the platform's calls, so a release by the hooks would show up in those
    // lists too.
    set_updater_hooks({[r](App&) { r->calls.push_back("refresh_tray_menu"); },
                       [r](App&) {
                         r->calls.push_back("release_single_instance");
                         platform::fake_updater().calls.push_back("release_single_instance");
                       },
                       [r](App&) { r->calls.push_back("reclaim_single_instance"); }});
    // Requests to this endpoint fail in these tests, and the check and download cases rely on that
    // failure.
    use_endpoints({"https://127.0.0.1:1/updates/latest.json"});
  }
  void TearDown() override {
    // The hooks and the settings source are process-wide, so they are cleared for the tests that
    // follow.
    set_updater_hooks({});
    set_updater_settings_source({});
  }
  void use_endpoints(std::vector<std::string> endpoints) {
    // Endpoints are captured by value, since the source is called later, when the updater is
    // built. The settings give version 0.4.0, a public key and the passive install mode.
    set_updater_settings_source([endpoints] {
      AppUpdaterSettings s;
      s.version = "0.4.0";
      s.updater = {{"endpoints", endpoints}, {"pubkey", "cHVi"}, {"windows", {{"installMode", "passive"}}}};
      return std::optional<AppUpdaterSettings>(s);
    });
  }
  // Builds a pending 0.5.0 release whose setup comes from the app's current settings; the version
  // reappears in the installer's file name.
  PendingUpdate release(std::string url) {
    auto built = updater_from_app(app);
    EXPECT_TRUE(built.ok()) << built.error();
    PendingUpdate p;
    p.version = "0.5.0";
    p.current_version = "0.4.0";
    p.download_url = std::move(url);
    p.signature = "c2ln";
    p.setup = *built;
    return p;
  }
  // The stage of each progress event, in the order they were sent.
  std::vector<std::string> stages() {
    std::vector<std::string> s;
    for (const auto& e : app.events_named("app-update-progress")) s.push_back(e["stage"]);
    return s;
  }

  FakeApp app;
  UpdaterState state;
  std::shared_ptr<Recorder> rec;
};

TEST_F(UpdaterFlow, SecondInstallIsRefusedAndLeavesTheFlag) {
  state.install_in_progress = true;
  // Another install holds the flag, so this one is refused, leaves the flag set and sends nothing.
  auto r = install_app_update(app, state);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "更新正在下载安装中，请稍候");
  EXPECT_TRUE(state.install_in_progress);
  EXPECT_TRUE(app.emitted.empty());
}

TEST_F(UpdaterFlow, BuildFailuresBeforeAnyEvent) {
  struct Case {
    std::function<void()> arrange;
    const char* reply;
  } cases[] = {
      {[&] { set_updater_settings_source({}); }, "初始化更新模块失败：Updater does not have any endpoints set."},
      {[&] { use_endpoints({"http://127.0.0.1:1/latest.json"}); },
       "初始化更新模块失败：The configured updater endpoint must use a secure protocol like `https`."},
      {[&] { platform::fake_services().exe = Err::from_errno(ENOENT); }, "初始化更新模块失败：No such file or directory"},
      {[&] { platform::fake_services().exe = std::string("tavorine"); },
       "初始化更新模块失败：Failed to determine updater package extract path."},
      {[] {}, "获取更新包失败：error sending request for url (https://127.0.0.1:1/updates/latest.json)"},
  };
  // Each case fails before any download begins. The reply carries the step's prefix, the flag ends
  // cleared, and neither an event nor a hook runs.
  for (const auto& c : cases) {
    // SetUp undoes the fake state that the previous case changed. The fixture's app and state are
    // not re-created, so emitted is cleared by hand.
    SetUp();
    app.emitted.clear();
    c.arrange();
    auto r = install_app_update(app, state);
    EXPECT_EQ(r.error, c.reply);
    EXPECT_FALSE(state.install_in_progress);
    EXPECT_TRUE(app.emitted.empty());
    EXPECT_TRUE(rec->calls.empty());
  }
}

TEST_F(UpdaterFlow, FailedCheckChangesNothing) {
  // A failed check must leave the cached record as it was, here the default.
  store_update_state(state, std::nullopt, default_update_info());
  auto r = check_for_app_update(app, state);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "检查更新失败：error sending request for url (https://127.0.0.1:1/updates/latest.json)");
  EXPECT_EQ(cached_update_info(state), default_update_info());
  EXPECT_TRUE(rec->calls.empty());
  EXPECT_TRUE(app.emitted.empty());
}

TEST_F(UpdaterFlow, DownloadFailureKeepsTheGuardAndDropsTheRelease) {
  // Both URLs get as far as the downloading stage, so a plain-http package URL is not refused
  // before the download.
  for (const char* url : {"https://127.0.0.1:1/pkg.sh", "http://127.0.0.1:1/pkg.sh"}) {
    app.emitted.clear();
    store_update_state(state, release(url), std::nullopt);
    auto r = install_app_update(app, state);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("更新安装失败：", 0), 0u) << r.error;
    EXPECT_EQ(stages(), (std::vector<std::string>{"downloading", "error"}));
    // The error event's message is the same text that the command replies with.
    EXPECT_EQ(app.events_named("app-update-progress").back()["message"], r.error);
    EXPECT_FALSE(state.install_in_progress);
    // The release is dropped after the failure, so another install needs a new check first.
    EXPECT_FALSE(take_pending_update(state));
    EXPECT_TRUE(rec->calls.empty()) << "guard released or tray refreshed";
    EXPECT_TRUE(platform::fake_updater().calls.empty());
  }
}

// The hand-over as the install command wires it, recorded among the fake
// platform's calls.
InstallHandOver recorded_hand_over() {
  // Release and reclaim are recorded among the platform's calls. The exit goes through
  // end_process(0), which shows up as "exit 0".
  return {[] { platform::fake_updater().calls.push_back("release_single_instance"); },
          [] { platform::fake_updater().calls.push_back("reclaim_single_instance"); },
          [] { platform::end_process(0); }};
}

TEST_F(UpdaterFlow, VerifiedScriptRunsPassiveThenRestartsAndExits) {
  PendingUpdate p = release("https://x.test/p.sh");
  std::string script = "#!/bin/sh\nexit 0\n";
  std::vector<uint8_t> bytes(script.begin(), script.end());
  auto e = updater_install(p, bytes, recorded_hand_over());
  EXPECT_TRUE(e.ok()) << e.error();
  const auto& f = platform::fake_updater();
  ASSERT_EQ(f.calls.size(), 6u);
  // The package is written to a file named from the version, run with /bin/sh under the
  // /opt/tavorine prefix, and removed before the program moves on.
  EXPECT_EQ(f.calls[0], "write /private/tavorine-0.5.0-installer.sh");
  EXPECT_EQ(f.calls[1], "run /bin/sh /private/tavorine-0.5.0-installer.sh --skip-license --exclude-subdir "
                        "--prefix=/opt/tavorine");
  EXPECT_EQ(f.calls[2], "remove /private/tavorine-0.5.0-installer.sh");
  // The guard goes only once the installer succeeded and left a program (see
  // FailedInstallsKeepOrTakeBackTheGuard), right before it starts.
  EXPECT_EQ(f.calls[3], "release_single_instance");
  EXPECT_EQ(f.calls[4], "start /opt/tavorine/bin/tavorine --autostart");
  EXPECT_EQ(f.calls[5], "exit 0");
  // The installer file holds the downloaded bytes unchanged.
  EXPECT_EQ(f.written.at("/private/tavorine-0.5.0-installer.sh"), bytes);
}

// Whatever fails, this instance ends up holding the guard: it never lets it go
// before the new program can start, and takes it back when that start fails.
TEST_F(UpdaterFlow, FailedInstallsKeepOrTakeBackTheGuard) {
  const std::string script = "#!/bin/sh\nexit 0\n";
  // These bytes start the way the nsis kind does in PackageKinds; the install refuses them with no
  // platform call at all.
  const std::string mz = "MZ\x90";
  const std::vector<std::string> ran = {
      "write /private/tavorine-0.5.0-installer.sh",
      "run /bin/sh /private/tavorine-0.5.0-installer.sh --skip-license --exclude-subdir --prefix=/opt/tavorine",
      "remove /private/tavorine-0.5.0-installer.sh"};
  // The three installer steps, followed by the given calls.
  auto then = [&](std::vector<std::string> more) {
    std::vector<std::string> all = ran;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    const char* name;
    std::string package;
    std::function<void(platform::FakeUpdaterPlatform&)> arrange;
    std::string error;
    std::vector<std::string> calls;
  };
  // A failed write stops before anything else; a failed run still removes the file; a missing
  // program means the guard is never released; a failed start releases the guard, tries the start,
  // and then takes the guard back.
  const Case cases[] = {
      {"a package of no known kind", mz, [](auto&) {}, "invalid updater binary format", {}},
      {"the installer file cannot be written", script,
       [](auto& f) { f.write_error = "No space left on device"; }, "No space left on device", {}},
      {"the installer fails", script,
       [](auto& f) { f.run_error = "the installer ended with exit code 1"; },
       "the installer ended with exit code 1", ran},
      {"the installer succeeds but leaves no program", script,
       [](auto&) { platform::fake_services().program_files.clear(); },
       "cannot start /opt/tavorine/bin/tavorine: No such file or directory", ran},
      {"the new program does not start", script,
       [](auto& f) { f.start_error = "cannot start /opt/tavorine/bin/tavorine: Exec format error"; },
       "cannot start /opt/tavorine/bin/tavorine: Exec format error",
       then({"release_single_instance", "start /opt/tavorine/bin/tavorine --autostart",
             "reclaim_single_instance"})},
  };
  for (const auto& c : cases) {
    SetUp();
    c.arrange(platform::fake_updater());
    PendingUpdate p = release("https://x.test/p.sh");
    auto e = updater_install(p, std::vector<uint8_t>(c.package.begin(), c.package.end()), recorded_hand_over());
    ASSERT_FALSE(e.ok()) << c.name;
    EXPECT_EQ(e.error(), c.error) << c.name;
    EXPECT_EQ(platform::fake_updater().calls, c.calls) << c.name;
    // No case reaches the exit.
    EXPECT_FALSE(platform::fake_updater().exit_code) << c.name;
  }
}

TEST(PackageKinds, SniffedByFirstBytes) {
  // Only the leading bytes decide the kind: a lone "#", an empty package and an ELF header are all
  // unknown.
  auto kind = [](std::string s) { return sniff_package(std::vector<uint8_t>(s.begin(), s.end())); };
  EXPECT_EQ(kind("#!/bin/sh\n"), PackageKind::shell_script);
  EXPECT_EQ(kind("MZ"), PackageKind::nsis);
  EXPECT_EQ(kind(std::string("PK\x03\x04", 4)), PackageKind::zip);
  EXPECT_EQ(kind("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), PackageKind::msi);
  EXPECT_EQ(kind("#"), PackageKind::unknown);
  EXPECT_EQ(kind(""), PackageKind::unknown);
  EXPECT_EQ(kind("\x7F" "ELF"), PackageKind::unknown);
}

TEST(InstallerCommandLines, NsisQuotingTable) {
  struct Case {
    std::vector<std::string> args;
    const char* params;
  } cases[] = {
      {{"--autostart"}, "/P /UPDATE /R /ARGS --autostart"},
      {{"a b"}, "/P /UPDATE /R /ARGS \"a b\""},
      {{""}, "/P /UPDATE /R /ARGS \"\""},
      {{"--dir=C:/x"}, "/P /UPDATE /R /ARGS \"--dir=C:/x\""},
      {{"tab\there"}, "/P /UPDATE /R /ARGS \"tab\there\""},
      {{"say \"hi\" /now"}, "/P /UPDATE /R /ARGS \"say \\\"hi\\\" /now\""},
      {{"C:\\dir\\ x\\"}, "/P /UPDATE /R /ARGS \"C:\\dir\\ x\\\\\""},
      {{"a\\\"b c"}, "/P /UPDATE /R /ARGS \"a\\\\\\\"b c\""},
      {{}, "/P /UPDATE /R /ARGS"},
  };
  for (const auto& c : cases) EXPECT_EQ(nsis_installer_parameters(InstallMode::passive, c.args, {}), c.params);
  EXPECT_EQ(nsis_installer_parameters(InstallMode::quiet, {"x"}, {}), "/S /UPDATE /R /ARGS x");
  // Passive adds /P and quiet adds /S. Basic UI adds neither, and it also drops /R.
  EXPECT_EQ(nsis_installer_parameters(InstallMode::basic_ui, {"x"}, {}), "/UPDATE /ARGS x");
}

TEST(InstallerCommandLines, MsiAndLinuxForms) {
  // Given a Windows folder, the program is msiexec.exe under its System32. With nullptr, the bare
  // name is used. The package path and the launch arguments are quoted.
  auto cmd = msi_installer_command(InstallMode::passive, "C:\\Temp\\u p.msi", {"--autostart"}, {}, "C:\\Windows");
  EXPECT_EQ(cmd.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(cmd.parameters,
            "/i \"C:\\Temp\\u p.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--autostart\"");
  EXPECT_EQ(msi_installer_command(InstallMode::quiet, "p.msi", {}, {}, nullptr).program, "msiexec.exe");
  // The prefix stays one argument, spaces and all, since the arguments go out as a list rather
  // than a command line.
  EXPECT_EQ(linux_installer_arguments("/opt/my apps/tavorine"),
            (std::vector<std::string>{"--skip-license", "--exclude-subdir", "--prefix=/opt/my apps/tavorine"}));
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

// A check and a download always end: the manifest has a fixed deadline, the
// package a stall limit and a fixed deadline of a few minutes, whatever its
// size (the end-to-end tests show both at work).
TEST_F(UpdaterFlow, EveryRequestHasATimeLimit) {
  auto built = updater_from_app(app);
  ASSERT_TRUE(built.ok()) << built.error();
  const UpdaterSetup& u = **built;
  // Every limit is set: positive deadlines, a stall rate above 1, and a download deadline of at
  // most ten minutes (600 seconds).
  EXPECT_GT(u.manifest_deadline_s, 0);
  EXPECT_GT(u.download_stall_rate, 1);
  EXPECT_GT(u.download_deadline_s, 0);
  EXPECT_LE(u.download_deadline_s, 10 * 60) << "longer than a user waits";
}

}  // namespace
}  // namespace tav
