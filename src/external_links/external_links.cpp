#include "external_links/external_links.h"

#include <curl/curl.h>

#include <memory>

#include "core/unicode_text.h"
#include "platform/services.h"

namespace tav {

bool is_openable_link(std::string_view trimmed) {
  if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://")) return false;
  auto cps = decode_utf8(trimmed);
  if (!cps) return false;
  for (char32_t c : *cps) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || is_unicode_whitespace(c)) return false;
  }
  // The host comes right after "//" (after any user part): "https:///x" has none.
  std::string_view rest = trimmed.substr(trimmed.find("//") + 2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.front() == ':') return false;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return false;
  std::string text(trimmed);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return false;
  std::string s(scheme);
  curl_free(scheme);
  if (s != "http" && s != "https") return false;
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return false;
  bool has_host = host[0] != '\0';
  curl_free(host);
  return has_host;
}

Status open_url(std::string_view text) {
  std::string_view trimmed = trim_unicode_whitespace(text);
  if (!is_openable_link(trimmed)) return Err(std::string(kLinkRefusedText));
  Status opened = platform::open_with_default_handler(std::string(trimmed));
  if (!opened) return Err(platform::open_link_failed_text(opened.code()));
  return {};
}

void add_external_links_commands(CommandTable& table) {
  table.add("open_external_url", CommandRuns::sync, [](CommandRequest& req) {
    std::string url = arg_text(req, "url");
    return CommandReply::done(open_url(url));
  });
}

}  // namespace tav
