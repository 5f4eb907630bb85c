/*
 * Builds the progress events an install emits: fixed payloads for connecting, installing and
 * errors, and throttled reports while the package downloads. DownloadProgress keeps the running
 * byte count and the position of the last report, and on_chunk decides per chunk whether a report
 * is due. progress_json turns any UpdateProgress into the event payload, writing absent fields as
 * null.
 */
#include "updater/update_progress.h"

#include <limits>

namespace tav {

ordered_json progress_json(const UpdateProgress& p) {
  ordered_json j = ordered_json::object();
  j["stage"] = p.stage;
  j["downloaded"] = p.downloaded;
  j["total"] = p.total ? ordered_json(*p.total) : ordered_json(nullptr);
  j["percent"] = p.percent ? ordered_json(static_cast<unsigned>(*p.percent)) : ordered_json(nullptr);
  j["message"] = p.message ? ordered_json(*p.message) : ordered_json(nullptr);
  return j;
}

UpdateProgress connecting_progress() {
  return {"downloading", 0, std::nullopt, uint8_t{0}, std::string("正在连接更新服务器…")};
}

UpdateProgress installing_progress() {
  return {"installing", 0, std::nullopt, uint8_t{100}, std::string("下载完成，正在校验签名并安装…")};
}

UpdateProgress error_progress(std::string message) {
  return {"error", 0, std::nullopt, std::nullopt, std::move(message)};
}

std::optional<uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    // A control byte or a non-ASCII byte anywhere makes the whole value absent, so the download is
    // then reported without a total.
    if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return std::nullopt;
  }
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Rejects before multiplying: with d = 6, (max - 6) / 10 is 1844674407370955160, so
    // "18446744073709551616" is dropped instead of wrapping.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<UpdateProgress> DownloadProgress::on_chunk(uint64_t chunk_len,
                                                         std::optional<uint64_t> total) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Saturates at the 64-bit maximum instead of wrapping, so the count never goes backwards.
  downloaded = downloaded > kMax - chunk_len ? kMax : downloaded + chunk_len;
  uint64_t since = downloaded > reported_bytes ? downloaded - reported_bytes : 0;
  std::optional<uint8_t> percent;
  bool report;
  if (total && *total != 0) {
    // Saturated as well. Example: total 1000, downloaded 250 gives 25000 / 1000 = 25 percent; a
    // body longer than announced is capped at 100.
    uint64_t scaled = downloaded > kMax / 100 ? kMax : downloaded * 100;
    uint64_t p = scaled / *total;
    percent = static_cast<uint8_t>(p > 100 ? 100 : p);
    // Reports the first chunk, any change of whole percent, or at least 32768 bytes since the last
    // report, so a large total still shows movement.
    report = !reported_percent || *reported_percent != *percent || since >= kReportEveryBytes;
  } else {
    // Without a total, a chunk reports right after a report that carried a percent, so the display
    // drops the stale figure; otherwise it reports only every 32768 bytes.
    report = reported_percent.has_value() || since >= kReportEveryBytes;
  }
  if (!report) return std::nullopt;
  reported_bytes = downloaded;
  reported_percent = percent;
  return UpdateProgress{"downloading", downloaded, total, percent, std::nullopt};
}

}  // namespace tav
