// Shared state of the self-update subsystem.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tav {

// The update information shown to the user (JSON keys in this order).
struct UpdateInfo {
  bool has_update = false;
  std::string current_version;
  std::string latest_version;
  std::string notes;
  std::optional<std::string> pub_date;
  bool can_auto_install = true;
  std::string fallback_url;
  bool operator==(const UpdateInfo&) const = default;
};

struct UpdaterSetup;  // the updater configuration a release was found with (updater.h)

// A release newer than the running one, as the last check found it.
// Opaque outside the updater: moved in and out, never copied.
struct PendingUpdate {
  std::string version;
  std::string current_version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;
  std::shared_ptr<const UpdaterSetup> setup;
  PendingUpdate() = default;
  PendingUpdate(PendingUpdate&&) = default;
  PendingUpdate& operator=(PendingUpdate&&) = default;
  PendingUpdate(const PendingUpdate&) = delete;
  PendingUpdate& operator=(const PendingUpdate&) = delete;
};

struct UpdaterState {
  std::mutex pending_update_mu;
  std::optional<PendingUpdate> pending_update;
  std::mutex cached_info_mu;
  std::optional<UpdateInfo> cached_info;
  std::atomic<bool> install_in_progress{false};
};

}  // namespace tav
