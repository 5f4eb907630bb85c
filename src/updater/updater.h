// The updater facility: built from the application configuration for every
// check or install; asks the update endpoints for the release manifest,
// downloads and verifies the package, and starts its installer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/result.h"
#include "core/app_identity.h"
#include "updater/https_get.h"
#include "updater/release_manifest.h"
#include "updater/updater_state.h"

namespace tav {

// What the updater reads of the application configuration: the running
// version and the updater section (`endpoints`, `pubkey`, `windows`).
struct AppUpdaterSettings {
  std::string version;
  nlohmann::json updater;
};
using UpdaterSettingsSource = std::function<std::optional<AppUpdaterSettings>()>;
// The application context registers where the configuration comes from.
void set_updater_settings_source(UpdaterSettingsSource source);

// Everything a check, a download and an install need; shared by the pending
// release that a check produces.
struct UpdaterSetup {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode = "passive";
  std::string current_version;  // as the semantic-version parser writes it back
  SemVer current;
  PlatformWords words;
  std::string exe_path;
  std::string install_prefix;   // the running install's prefix
  std::vector<std::string> process_args;
  HttpsOptions http;            // headers added per request
  uint64_t max_package_bytes = 0;
  uint64_t max_manifest_bytes = 0;
  // Time limits: a manifest request ends after manifest_deadline_s; a
  // package download that moves fewer than download_stall_rate bytes a second
  // for http.low_speed_time_s seconds has stalled, and one that is not done
  // after download_deadline_s ends too, whatever the package's size.
  long manifest_deadline_s = 0;
  long download_stall_rate = 0;
  long download_deadline_s = 0;
};

inline constexpr uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;
inline constexpr uint64_t kMaxManifestBytes = 4ull * 1024 * 1024;
inline constexpr long kManifestDeadlineSeconds = 60;
inline constexpr long kDownloadStallBytesPerSecond = 1024;
// As long as a user waits with the progress bar in front of them, whatever
// the package's size; a download slower than that is better given up.
inline constexpr long kDownloadDeadlineSeconds = 5 * 60;
inline constexpr const char* kUpdaterUserAgent = "tavorine-updater/" TAVORINE_VERSION;

// Builds an updater from explicit settings (the facility's own entry point,
// used by updater_from_app).
Result<std::shared_ptr<const UpdaterSetup>> build_updater(const AppUpdaterSettings& settings);
Result<std::shared_ptr<const UpdaterSetup>> updater_from_app(App& app);

// none: no newer release.
Result<std::optional<PendingUpdate>> updater_check(const std::shared_ptr<const UpdaterSetup>& u);

// Downloads the release package. `on_chunk(len, total)` runs for each chunk;
// `on_finish` once after the last byte, before anything else happens.
Result<std::vector<uint8_t>> updater_download(
    const PendingUpdate& release, const std::function<void(uint64_t, std::optional<uint64_t>)>& on_chunk,
    const std::function<void()>& on_finish);

// Verifies the package against the release signature with the configured key.
Status updater_verify(const PendingUpdate& release, const std::vector<uint8_t>& package);

// What the install asks of the running program around the hand-over to the
// new one. This instance stays the single instance until the new program can
// start: `release_guard` runs only once the installer has succeeded and left a
// program that can be run, right before that program starts; should it then
// not start, `reclaim_guard` takes the guard back. `end_process` runs once it
// has started.
struct InstallHandOver {
  std::function<void()> release_guard;
  std::function<void()> reclaim_guard;
  std::function<void()> end_process;
};

// Writes the verified package to a private file and runs its installer with
// the passive arguments, then starts the new program with this process's
// arguments (see InstallHandOver).
// Returns only on failure, or when ending the process did not (tests).
Status updater_install(const PendingUpdate& release, const std::vector<uint8_t>& package,
                       const InstallHandOver& hand_over);

}  // namespace tav
