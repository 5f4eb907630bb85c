// Update information records and the accessors of UpdaterState.
#pragma once

#include <optional>
#include <string>

#include "core/app.h"
#include "core/app_identity.h"
#include "updater/updater_state.h"

namespace tav {

// The running version as the update records state it, and the product's web
// site (opened for a download by hand).
inline constexpr const char* kUpdateRecordVersion = kAppVersion;
inline constexpr const char* kProductSiteUrl = "https://tavorine.app";

UpdateInfo default_update_info();
UpdateInfo clone_update_info(const UpdateInfo& info);

void store_update_state(UpdaterState& state, std::optional<PendingUpdate> pending,
                        std::optional<UpdateInfo> info);
std::optional<PendingUpdate> take_pending_update(UpdaterState& state);
std::optional<UpdateInfo> cached_update_info(UpdaterState& state);
std::optional<std::string> pending_update_version(UpdaterState& state);

// The JSON form: seven keys in order, pubDate always written (null when absent).
ordered_json serialize_update_info(const UpdateInfo& info);
// Same, as the compact text.
std::string update_info_text(const UpdateInfo& info);

// A publication date with its own UTC offset, as the manifest gave it.
struct PubDate {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  unsigned nanos = 0;
  int offset_seconds = 0;  // east of UTC
};

// "2024-03-05 8:30:15.25 +08:00:00".
std::string format_pub_date(const PubDate& d);

}  // namespace tav
