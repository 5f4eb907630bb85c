/*
 * Turns the registered application configuration into an UpdaterSetup and runs the update steps
 * with it. updater_check fetches the release manifest from the endpoints and yields a
 * PendingUpdate that points back at that setup. updater_download, updater_verify and
 * updater_install then take their limits, key and install prefix from it. The settings source is a
 * process-wide function, copied under a mutex for every build, so each check or install sees the
 * configuration as it then stands. Builds with TAVORINE_TEST_HOOKS let environment variables
 * replace endpoints, key, CA, install prefix and time limits.
 */
#include "updater/updater.h"

#include <cstdlib>
#include <mutex>

#include "platform/services.h"
#include "platform/updater.h"
#include "updater/installer_forms.h"
#include "updater/minisign_verify.h"
#include "updater/update_progress.h"

namespace tav {
namespace {

// updater_from_app copies the function under this lock and calls it after releasing it, so a slow
// source never holds set_updater_settings_source back.
std::mutex g_source_mu;
UpdaterSettingsSource g_source;

std::string for_url(const std::string& url) { return " for url (" + url + ")"; }

// "/opt/app/bin/prog" gives "/opt/app/bin", "/prog" gives "/", and a path without a slash gives
// "".
std::string parent_dir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// "/opt/app/bin" gives "bin"; a path without a slash is returned whole.
std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#ifdef TAVORINE_TEST_HOOKS
// Test builds only: another endpoint list, key, CA, install prefix and
// shorter time limits, taken from the environment.
const char* test_env(const char* name) {
  // An empty variable counts as unset, so it never replaces a setting with an empty value.
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}
void apply_test_hooks(AppUpdaterSettings& s) {
  if (const char* e = test_env("TAVORINE_TEST_UPDATE_ENDPOINTS")) {
    nlohmann::json list = nlohmann::json::array();
    std::string all = e;
    size_t start = 0;
    // Splits on single spaces and skips empty pieces, so "a  b " yields ["a", "b"]; the loop ends
    // once no space is left.
    while (start <= all.size()) {
      size_t sp = all.find(' ', start);
      std::string one = all.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
      if (!one.empty()) list.push_back(one);
      if (sp == std::string::npos) break;
      start = sp + 1;
    }
    s.updater["endpoints"] = list;
  }
  if (const char* k = test_env("TAVORINE_TEST_UPDATE_PUBKEY")) s.updater["pubkey"] = k;
}
void apply_test_hooks(UpdaterSetup& u) {
  if (const char* ca = test_env("TAVORINE_TEST_CA_FILE")) u.http.ca_file = ca;
  // std::atol yields 0 for text that is not a number.
  if (const char* t = test_env("TAVORINE_TEST_LOW_SPEED_SECONDS")) u.http.low_speed_time_s = std::atol(t);
  if (const char* p = test_env("TAVORINE_TEST_INSTALL_PREFIX")) u.install_prefix = p;
  if (const char* t = test_env("TAVORINE_TEST_CHECK_DEADLINE_SECONDS")) u.manifest_deadline_s = std::atol(t);
  if (const char* t = test_env("TAVORINE_TEST_DOWNLOAD_DEADLINE_SECONDS")) u.download_deadline_s = std::atol(t);
}
#endif

}  // namespace

void set_updater_settings_source(UpdaterSettingsSource source) {
  std::lock_guard<std::mutex> lock(g_source_mu);
  g_source = std::move(source);
}

Result<std::shared_ptr<const UpdaterSetup>> build_updater(const AppUpdaterSettings& in) {
  // Works on a copy, so the test overrides never change the caller's settings.
  AppUpdaterSettings settings = in;
#ifdef TAVORINE_TEST_HOOKS
  apply_test_hooks(settings);
#endif
  auto u = std::make_shared<UpdaterSetup>();
  const auto& cfg = settings.updater;
  // A non-object section, or one without usable endpoints, falls through to the empty-endpoints
  // error below.
  if (cfg.is_object()) {
    auto ep = cfg.find("endpoints");
    if (ep != cfg.end() && ep->is_array()) {
      for (const auto& e : *ep) {
        // One bad entry fails the whole build. Every endpoint must be a string, a valid URL and
        // https.
        if (!e.is_string()) return Err("invalid type in the updater `endpoints` list");
        std::string text = e.get<std::string>();
        if (Status url = check_url(text); !url) return Err(url.error());
        if (url_scheme(text) != "https")
          return Err("The configured updater endpoint must use a secure protocol like `https`.");
        u->endpoints.push_back(text);
      }
    }
    auto pk = cfg.find("pubkey");
    // A missing or non-string key leaves pubkey empty; the failure then comes at verification.
    if (pk != cfg.end() && pk->is_string()) u->pubkey = pk->get<std::string>();
    auto win = cfg.find("windows");
    if (win != cfg.end() && win->is_object()) {
      auto mode = win->find("installMode");
      if (mode != win->end() && mode->is_string()) u->install_mode = mode->get<std::string>();
    }
  }
  if (u->endpoints.empty()) return Err("Updater does not have any endpoints set.");
  Result<SemVer> current = parse_semver(settings.version);
  if (!current) return Err(current.error());
  u->current = *current;
  u->current_version = current->to_string();

  Result<std::string> exe = platform::program_path();
  if (!exe) return exe.err();
  u->exe_path = *exe;
  std::string dir = parent_dir(*exe);
  if (dir.empty()) return Err("Failed to determine updater package extract path.");
  // An installed program lives in <prefix>/bin.
  u->install_prefix = base_name(dir) == "bin" ? parent_dir(dir) : dir;
  // Reached for a relative path such as "bin/prog": its dir "bin" has no parent.
  if (u->install_prefix.empty()) return Err("Failed to determine updater package extract path.");
  // Missing process arguments become an empty list, so the new program is started without
  // arguments.
  u->process_args = platform::process_arguments().value_or({});
  u->http.user_agent = kUpdaterUserAgent;
  u->max_package_bytes = kMaxPackageBytes;
  u->max_manifest_bytes = kMaxManifestBytes;
  u->manifest_deadline_s = kManifestDeadlineSeconds;
  u->download_stall_rate = kDownloadStallBytesPerSecond;
  u->download_deadline_s = kDownloadDeadlineSeconds;
#ifdef TAVORINE_TEST_HOOKS
  // Applied after the defaults so that the test values win.
  apply_test_hooks(*u);
#endif
  // Frozen as const, because every pending release of this check shares it.
  return std::shared_ptr<const UpdaterSetup>(std::move(u));
}

Result<std::shared_ptr<const UpdaterSetup>> updater_from_app(App&) {
  UpdaterSettingsSource source;
  {
    std::lock_guard<std::mutex> lock(g_source_mu);
    source = g_source;
  }
  // No registered source and a source answering none both give the no-endpoints error.
  std::optional<AppUpdaterSettings> settings = source ? source() : std::nullopt;
  if (!settings) return Err("Updater does not have any endpoints set.");
  return build_updater(*settings);
}

Result<std::optional<PendingUpdate>> updater_check(const std::shared_ptr<const UpdaterSetup>& u) {
  HttpsOptions opts = u->http;
  opts.headers.push_back("Accept: application/json");
  opts.max_body_bytes = u->max_manifest_bytes;
  opts.deadline_s = u->manifest_deadline_s;

  std::optional<std::string> remembered;
  std::optional<ReleaseManifest> manifest;
  // Endpoints are tried in order. Redirect or connection failures, non-2xx replies and unreadable
  // manifests move on to the next one. Body failures and invalid JSON end the check at once, and
  // 204 means there is no update.
  for (const auto& endpoint : u->endpoints) {
    std::string url = expand_endpoint(endpoint, u->current_version, u->words);
    if (Status valid = check_url(url); !valid) return Err(valid.error());
    std::string body;
    HttpsResponse r = https_get(url, opts, [&](const char* d, size_t n, const auto&) {
      body.append(d, n);
      return true;
    });
    switch (r.failure) {
      case HttpsFailure::none: break;
      case HttpsFailure::too_many_redirects:
        // Only the latest failure is kept. It is cleared when a manifest is accepted, so it is
        // reported only when no endpoint delivered one.
        remembered = "error following redirect" + for_url(url);
        continue;
      case HttpsFailure::insecure_redirect:
        remembered = "error following redirect" + for_url(url) +
                     ": refused a redirect to a non-https address (" + r.redirect_url + ")";
        continue;
      case HttpsFailure::no_response:
        remembered = "error sending request" + for_url(url);
        continue;
      case HttpsFailure::body:
      case HttpsFailure::too_large:
      case HttpsFailure::aborted:
        return Err("error decoding response body" + for_url(url));
    }
    if (r.status == 204) return std::optional<PendingUpdate>();
    // A non-2xx reply leaves remembered as it was. If endpoint one gives no response and endpoint
    // two gives 500, the check fails with endpoint one's send error; only when nothing was
    // remembered does it report that no valid release JSON was fetched.
    if (r.status < 200 || r.status > 299) continue;
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded()) return Err("error decoding response body" + for_url(url));
    Result<ReleaseManifest> m = read_release_manifest(doc);
    if (!m) {
      remembered = m.error();
      continue;
    }
    manifest = std::move(*m);
    remembered.reset();
    break;
  }
  if (remembered) return Err(*remembered);
  if (!manifest) return Err("Could not fetch a valid release JSON from the remote");

  // A manifest version equal to or below the running one counts as no update, under
  // compare_semver's order.
  if (compare_semver(manifest->version, u->current) <= 0) return std::optional<PendingUpdate>();
  Result<ReleasePlatformEntry> entry = select_platform_entry(*manifest, u->words);
  if (!entry) return Err(entry.error());
  if (url_scheme(entry->url) != "https")
    return Err("The update package address must use https: " + entry->url);

  PendingUpdate p;
  p.version = manifest->version.to_string();
  p.current_version = u->current_version;
  // Absent notes become "", and the date is kept only when the manifest gave one.
  p.notes = manifest->notes.value_or("");
  if (manifest->pub_date) p.pub_date = format_pub_date(*manifest->pub_date);
  p.download_url = entry->url;
  p.signature = entry->signature;
  p.setup = u;
  return std::optional<PendingUpdate>(std::move(p));
}

Result<std::vector<uint8_t>> updater_download(
    const PendingUpdate& release, const std::function<void(uint64_t, std::optional<uint64_t>)>& on_chunk,
    const std::function<void()>& on_finish) {
  // The setup comes from the check that produced this release, so limits and key match that check.
  const UpdaterSetup& u = *release.setup;
  const std::string& url = release.download_url;
  if (url_scheme(url) != "https")
    return Err("The update package address must use https: " + url);
  HttpsOptions opts = u.http;
  opts.headers.push_back("Accept: application/octet-stream");
  opts.max_body_bytes = u.max_package_bytes;
  opts.low_speed_bytes_per_s = u.download_stall_rate;
  opts.deadline_s = u.download_deadline_s;

  std::vector<uint8_t> package;
  // Content-Length is parsed again for every chunk. An unusable value passes an absent total, and
  // DownloadProgress then reports by bytes alone.
  HttpsResponse r = https_get(url, opts, [&](const char* d, size_t n, const std::optional<std::string>& cl) {
    on_chunk(n, cl ? parse_content_length(*cl) : std::nullopt);
    package.insert(package.end(), reinterpret_cast<const uint8_t*>(d), reinterpret_cast<const uint8_t*>(d) + n);
    return true;
  });
  // Unlike the check, an oversized body gets its own message naming the limit, e.g. 536870912
  // bytes by default.
  switch (r.failure) {
    case HttpsFailure::none: break;
    case HttpsFailure::too_many_redirects:
      return Err("error following redirect" + for_url(url));
    case HttpsFailure::insecure_redirect:
      return Err("error following redirect" + for_url(url) +
                          ": refused a redirect to a non-https address (" + r.redirect_url + ")");
    case HttpsFailure::no_response:
      return Err("error sending request" + for_url(url));
    case HttpsFailure::too_large:
      return Err("the update package is larger than the allowed " +
                          std::to_string(u.max_package_bytes) + " bytes");
    case HttpsFailure::body:
    case HttpsFailure::aborted:
      return Err("error decoding response body" + for_url(url));
  }
  // E.g. a 404 becomes "`Download request failed with status: 404 <phrase>`"; a status with no
  // known phrase gets "<unknown status code>".
  if (r.status < 200 || r.status > 299) {
    const char* reason = http_reason_phrase(r.status);
    return Err("`Download request failed with status: " + std::to_string(r.status) + " " +
                        (reason ? reason : "<unknown status code>") + "`");
  }
  // Runs only after a complete 2xx download, so the installing event never follows a failed
  // transfer.
  on_finish();
  return package;
}

Status updater_verify(const PendingUpdate& release, const std::vector<uint8_t>& package) {
  // The release version goes along with the signature, so verify_minisign receives it together
  // with the key.
  return verify_minisign(package, release.setup->pubkey, release.signature, release.version);
}

Status updater_install(const PendingUpdate& release, const std::vector<uint8_t>& package,
                       const InstallHandOver& hand_over) {
  const UpdaterSetup& u = *release.setup;
  // Only a package that sniffs as a shell script is run; anything else fails before a file is
  // written.
  if (sniff_package(package) != PackageKind::shell_script)
    return Err("invalid updater binary format");
  Result<std::string> path =
      platform::write_private_file("tavorine-" + release.version + "-installer.sh", package);
  if (!path) return Err(path.error());
  Status installed = platform::run_and_wait("/bin/sh", [&] {
    std::vector<std::string> args = {*path};
    for (auto& a : linux_installer_arguments(u.install_prefix)) args.push_back(a);
    return args;
  }());
  // Removed whether the installer succeeded or not.
  platform::remove_private_file(*path);
  // A failed install leaves this instance running and still the only one;
  // so does an installer that reported success but left no program to run.
  if (!installed) return installed;
  // The new program is expected at <prefix>/bin/tavorine, the layout the prefix was derived from.
  const std::string program = u.install_prefix + "/bin/tavorine";
  // Worded as a failed start would be ("cannot start <program>: <OS text>").
  if (Status file = platform::check_program_file(program); !file)
    return Err("cannot start " + program + ": " + file.error(), file.code());
  // The new program must find the lock free to become the single instance.
  hand_over.release_guard();
  // If the start fails, the guard is reclaimed and this instance carries on with the error.
  if (Status started = platform::start_detached(program, u.process_args); !started) {
    hand_over.reclaim_guard();
    return started;
  }
  // The empty status is returned only when end_process comes back, which the caller answers with a
  // null reply.
  hand_over.end_process();
  return {};
}

}  // namespace tav
