/*
 * Keeps the update records: the default "no update" record, the locked accessors of UpdaterState,
 * and the JSON and text forms. UpdaterState holds the pending release and the cached info under
 * two separate mutexes. Each accessor takes only the lock it needs, and store_update_state takes
 * them one after the other, never both at once. take_pending_update hands a release out at most
 * once, while cached_update_info returns a fresh copy on each call.
 */
#include "updater/update_records.h"

#include <cstdio>
#include <cstdlib>

namespace tav {

// Both versions are the running one, since no newer release was found.
UpdateInfo default_update_info() {
  UpdateInfo info;
  info.has_update = false;
  info.current_version = kUpdateRecordVersion;
  info.latest_version = kUpdateRecordVersion;
  info.notes = "";
  info.pub_date = std::nullopt;
  info.can_auto_install = true;
  info.fallback_url = kProductSiteUrl;
  return info;
}

UpdateInfo clone_update_info(const UpdateInfo& info) { return info; }

void store_update_state(UpdaterState& state, std::optional<PendingUpdate> pending,
                        std::optional<UpdateInfo> info) {
  {
    // The two writes are not atomic together: a reader between the blocks can see the new pending
    // release next to the old cached info.
    std::lock_guard<std::mutex> lock(state.pending_update_mu);
    state.pending_update = std::move(pending);
  }
  {
    std::lock_guard<std::mutex> lock(state.cached_info_mu);
    state.cached_info = std::move(info);
  }
}

std::optional<PendingUpdate> take_pending_update(UpdaterState& state) {
  std::lock_guard<std::mutex> lock(state.pending_update_mu);
  std::optional<PendingUpdate> out = std::move(state.pending_update);
  // A moved-from optional still holds a value, so the reset is what makes a second take return
  // none.
  state.pending_update.reset();
  return out;
}

std::optional<UpdateInfo> cached_update_info(UpdaterState& state) {
  std::lock_guard<std::mutex> lock(state.cached_info_mu);
  return state.cached_info;
}

std::optional<std::string> pending_update_version(UpdaterState& state) {
  std::lock_guard<std::mutex> lock(state.cached_info_mu);
  // No record, or a record saying there is no update, yields none.
  if (!state.cached_info || !state.cached_info->has_update) return std::nullopt;
  return state.cached_info->latest_version;
}

ordered_json serialize_update_info(const UpdateInfo& info) {
  ordered_json j = ordered_json::object();
  j["hasUpdate"] = info.has_update;
  j["currentVersion"] = info.current_version;
  j["latestVersion"] = info.latest_version;
  j["notes"] = info.notes;
  j["pubDate"] = info.pub_date ? ordered_json(*info.pub_date) : ordered_json(nullptr);
  j["canAutoInstall"] = info.can_auto_install;
  j["fallbackUrl"] = info.fallback_url;
  return j;
}

std::string update_info_text(const UpdateInfo& info) {
  // Invalid UTF-8 in a release's notes is replaced rather than failing the reply.
  return serialize_update_info(info).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string format_pub_date(const PubDate& d) {
  char head[64];
  // The hour is not zero-padded, so 8 o'clock is written "8:30:15".
  std::snprintf(head, sizeof head, "%04d-%02d-%02d %d:%02d:%02d.", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  char frac[16];
  std::snprintf(frac, sizeof frac, "%09u", d.nanos);
  std::string f = frac;
  while (f.size() > 1 && f.back() == '0') f.pop_back();
  int off = d.offset_seconds;
  char sign = off < 0 ? '-' : '+';
  int a = std::abs(off);
  char tail[32];
  // Offset 28800 gives " +08:00:00", and -19800 gives " -05:30:00".
  std::snprintf(tail, sizeof tail, " %c%02d:%02d:%02d", sign, a / 3600, (a / 60) % 60, a % 60);
  return std::string(head) + f + tail;
}

}  // namespace tav
