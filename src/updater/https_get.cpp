/*
 * Runs a single HTTPS GET through a libcurl easy handle, with a per-call Transfer record shared by
 * the header, body and progress callbacks. The header callback tracks the latest response's
 * status, Location and Content-Length, resetting them at each new status line, and can stop the
 * transfer early when the announced size exceeds the cap. The body callback forwards 2xx chunks,
 * counts bytes against the cap and drops other statuses' bodies. After the transfer, the flags and
 * libcurl's result code are mapped, in a fixed order, onto one HttpsFailure value.
 */
#include "updater/https_get.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "updater/update_progress.h"

namespace tav {
namespace {

// Filled in by the callbacks during one transfer; status, content_length and location describe
// only the latest response.
struct Transfer {
  const HttpsOptions* opts = nullptr;
  const HttpsChunkFn* on_chunk = nullptr;
  long status = 0;
  std::optional<std::string> content_length;
  uint64_t received = 0;
  bool too_large = false;
  bool aborted = false;
  bool dropped_body = false;  // a non-2xx answer: its body is not read
  std::string location;       // Location of the latest response
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool past_deadline = false;
};

// `location` resolved against `base`, or "" when it does not parse.
std::string resolve_location(const char* base, const std::string& location) {
  // Also returns "" when the URL handle cannot be created.
  CURLU* u = curl_url();
  if (!u) return "";
  std::string out;
  // The base is set first, so a relative location such as "../z" is resolved against it; with a
  // null base, the location must parse on its own.
  if ((!base || curl_url_set(u, CURLUPART_URL, base, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
      out = full;
      curl_free(full);
    }
  }
  curl_url_cleanup(u);
  return out;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string line(data, len);
  // A status line, e.g. "HTTP/1.1 302 Found" gives 302 and "HTTP/2 200" gives 200; a line with no
  // space gives 0.
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect): its headers replace the last ones.
    t->content_length.reset();
    t->location.clear();
    size_t sp = line.find(' ');
    t->status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
    return len;
  }
  // The blank line ends the headers, so the cap is checked here before any body arrives; returning
  // 0 makes libcurl stop the transfer with an error.
  if (line == "\r\n" || line == "\n") {
    // The check applies only to a 2xx answer with a nonzero cap; a Content-Length that does not
    // parse is ignored here, and the running count in on_body still applies.
    if (t->status >= 200 && t->status <= 299 && t->opts->max_body_bytes && t->content_length) {
      auto announced = parse_content_length(*t->content_length);
      if (announced && *announced > t->opts->max_body_bytes) {
        t->too_large = true;
        return 0;
      }
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Header names are compared case-insensitively.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "location") {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
      size_t a = value.find_first_not_of(" \t");
      t->location = a == std::string::npos ? std::string() : value.substr(a);
    }
    if (name == "content-length") {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
      size_t a = value.find_first_not_of(" \t");
      size_t b = value.find_last_not_of(" \t");
      // The raw value is kept trimmed of spaces and tabs; a header holding only whitespace gives
      // an empty string, not nullopt.
      t->content_length = a == std::string::npos ? std::string() : value.substr(a, b - a + 1);
    }
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // Returning 0 stops libcurl with a write error; dropped_body lets https_get treat that error as
  // a completed request whose status tells the caller.
  if (t->status < 200 || t->status > 299) {
    t->dropped_body = true;
    return 0;
  }
  // Bytes are counted before the check, e.g. a cap of 1000 and chunks of 600 and 600: the second
  // brings the total to 1200, the transfer stops as too_large, and that chunk never reaches the
  // callback.
  t->received += len;
  if (t->opts->max_body_bytes && t->received > t->opts->max_body_bytes) {
    t->too_large = true;
    return 0;
  }
  // With an empty callback the body is counted and capped but not kept.
  if (*t->on_chunk && !(*t->on_chunk)(data, len, t->content_length)) {
    t->aborted = true;
    return 0;
  }
  return len;
}

// Ends the transfer once it runs past its deadline.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // The callback is installed only when deadline_s > 0, and this check repeats that condition.
  if (t->opts->deadline_s <= 0) return 0;
  if (std::chrono::steady_clock::now() - t->started <= std::chrono::seconds(t->opts->deadline_s)) return 0;
  t->past_deadline = true;
  // A nonzero return makes libcurl abort the transfer; the flag replaces libcurl's error text in
  // detail.
  return 1;
}

void global_init() {
  static std::once_flag once;
  // curl_global_init runs once per process, however many threads call https_get.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Returns pointers to string literals; any code not listed gives nullptr.
const char* http_reason_phrase(long s) {
  switch (s) {
    case 100: return "Continue"; case 101: return "Switching Protocols"; case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK"; case 201: return "Created"; case 202: return "Accepted";
    case 203: return "Non Authoritative Information"; case 204: return "No Content";
    case 205: return "Reset Content"; case 206: return "Partial Content"; case 207: return "Multi-Status";
    case 208: return "Already Reported"; case 226: return "IM Used";
    case 300: return "Multiple Choices"; case 301: return "Moved Permanently"; case 302: return "Found";
    case 303: return "See Other"; case 304: return "Not Modified"; case 305: return "Use Proxy";
    case 307: return "Temporary Redirect"; case 308: return "Permanent Redirect";
    case 400: return "Bad Request"; case 401: return "Unauthorized"; case 402: return "Payment Required";
    case 403: return "Forbidden"; case 404: return "Not Found"; case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable"; case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout"; case 409: return "Conflict"; case 410: return "Gone";
    case 411: return "Length Required"; case 412: return "Precondition Failed";
    case 413: return "Payload Too Large"; case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type"; case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed"; case 418: return "I'm a teapot";
    case 421: return "Misdirected Request"; case 422: return "Unprocessable Entity"; case 423: return "Locked";
    case 424: return "Failed Dependency"; case 426: return "Upgrade Required";
    case 428: return "Precondition Required"; case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large"; case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error"; case 501: return "Not Implemented"; case 502: return "Bad Gateway";
    case 503: return "Service Unavailable"; case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported"; case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage"; case 508: return "Loop Detected"; case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

HttpsResponse https_get(const std::string& url, const HttpsOptions& opts, const HttpsChunkFn& on_chunk) {
  global_init();
  HttpsResponse r;
  CURL* h = curl_easy_init();
  // Without a handle nothing is sent; this is reported as no_response.
  if (!h) {
    r.failure = HttpsFailure::no_response;
    r.detail = "curl_easy_init failed";
    return r;
  }
  Transfer t;
  t.opts = &opts;
  t.on_chunk = &on_chunk;
  curl_slist* headers = nullptr;
  // The header list is freed after the transfer.
  for (const auto& hd : opts.headers) headers = curl_slist_append(headers, hd.c_str());

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Both the first request and every redirect are limited to https; libcurl stops at a redirect to
  // anything else, and the 3xx status and Location left in Transfer let that case be classified
  // below.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!opts.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, opts.ca_file.c_str());
  // Keeps libcurl from using signals, e.g. for name-resolution time-outs, which matters when it
  // runs off the main thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, opts.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, opts.low_speed_bytes_per_s);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, opts.low_speed_time_s);
  if (!opts.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, opts.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (opts.deadline_s > 0) {
    // Progress callbacks are off by default in libcurl and are needed only to enforce the
    // deadline.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  }

  CURLcode rc = curl_easy_perform(h);
  long code = 0;
  // The code is 0 when no response arrived.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  // A redirect target is computed only when the last response was a 3xx with a Location, the state
  // left when libcurl refused to follow it.
  std::string redirect = t.status >= 300 && t.status <= 399 && !t.location.empty()
                             ? resolve_location(effective, t.location)
                             : std::string();
  // libcurl's code is preferred, with the status parsed from the headers as the fallback.
  r.status = code ? code : t.status;
  r.content_length = t.content_length;
  r.detail = t.past_deadline ? "the request ran past its deadline" : curl_easy_strerror(rc);

  // The order matters: a dropped non-2xx body counts as success, and the size cap and caller abort
  // are checked before the redirect and status cases, since each of those also ends in a libcurl
  // error.
  if (rc == CURLE_OK || (t.dropped_body && rc == CURLE_WRITE_ERROR)) {
    r.failure = HttpsFailure::none;
  } else if (t.too_large) {
    r.failure = HttpsFailure::too_large;
  } else if (t.aborted) {
    r.failure = HttpsFailure::aborted;
  } else if (rc == CURLE_TOO_MANY_REDIRECTS) {
    r.failure = HttpsFailure::too_many_redirects;
  } else if (!redirect.empty() && redirect.rfind("https://", 0) != 0) {
    r.failure = HttpsFailure::insecure_redirect;
    r.redirect_url = redirect;
  } else if (r.status >= 200 && r.status <= 299 && t.status == r.status) {
    r.failure = HttpsFailure::body;
  } else {
    // Everything else, including a deadline or time-out hit before any status arrived.
    r.failure = HttpsFailure::no_response;
  }
  // Reached on every path after the handle was created.
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return r;
}

}  // namespace tav
