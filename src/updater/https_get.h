// One HTTPS GET through libcurl: https only (also every redirect), the
// server certificate and host name verified against the system store, the
// system proxy, at most 10 redirects, a connect timeout, a low-speed limit
// (stall limit), a deadline for the whole request and a cap on the body size.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tav {

struct HttpsOptions {
  std::vector<std::string> headers;  // "Name: value"
  std::string user_agent;
  long connect_timeout_s = 30;
  long low_speed_time_s = 60;  // abort when below low_speed_bytes_per_s for this long
  long low_speed_bytes_per_s = 1;
  // The seconds the whole request may take, from its start to the last byte,
  // whatever the body's size; 0: no deadline.
  long deadline_s = 0;
  uint64_t max_body_bytes = 0;  // 0: no cap
  std::string ca_file;          // test builds only; empty: the system store
};

enum class HttpsFailure {
  none,
  no_response,        // connection, name resolution, TLS, time-out before a status
  too_many_redirects,
  insecure_redirect,  // a redirect to anything but https
  body,               // the body could not be read (after a status arrived)
  too_large,          // announced or received body above the cap
  aborted,            // the chunk callback asked to stop
};

struct HttpsResponse {
  HttpsFailure failure = HttpsFailure::none;
  long status = 0;
  std::optional<std::string> content_length;  // raw header value of the final response
  std::string redirect_url;                  // the refused redirect target
  std::string detail;                        // libcurl's text, for diagnostics
};

// Receives each body chunk of a 2xx answer (other statuses' bodies are
// dropped) with the raw Content-Length of that answer; false aborts.
using HttpsChunkFn =
    std::function<bool(const char* data, size_t len, const std::optional<std::string>& content_length)>;

HttpsResponse https_get(const std::string& url, const HttpsOptions& opts, const HttpsChunkFn& on_chunk);

// The standard reason phrase of an HTTP status, or nullptr.
const char* http_reason_phrase(long status);

}  // namespace tav
