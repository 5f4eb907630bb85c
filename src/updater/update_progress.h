// Progress of an update install: the event payload and its throttling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"

namespace tav {

struct UpdateProgress {
  std::string stage;  // "downloading", "installing", "error"
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
  std::optional<uint8_t> percent;
  std::optional<std::string> message;
};

ordered_json progress_json(const UpdateProgress& p);

UpdateProgress connecting_progress();
UpdateProgress installing_progress();
UpdateProgress error_progress(std::string message);

// The announced size from a Content-Length value: printable ASCII or tabs,
// an optional "+", then decimal digits within 64 bits; anything else is absent.
std::optional<uint64_t> parse_content_length(std::string_view value);

// Per-install record deciding which chunks are reported.
struct DownloadProgress {
  uint64_t downloaded = 0;
  uint64_t reported_bytes = 0;
  std::optional<uint8_t> reported_percent;

  // Counts one chunk; answers the chunk report to send, if any.
  std::optional<UpdateProgress> on_chunk(uint64_t chunk_len, std::optional<uint64_t> total);
};

inline constexpr uint64_t kReportEveryBytes = 32768;

}  // namespace tav
