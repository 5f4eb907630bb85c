// Serving the embedded web content: which entry answers a request path, its
// content type, and its bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_context.h"

namespace tav {

// Percent-decodes `text`; byte sequences that are not valid UTF-8 become
// U+FFFD. Other characters are kept as they are.
std::string percent_decode_lossy(std::string_view text);

// The entry that answers `request_path` (the URL's path, still
// percent-encoded, without query): one trailing "/" dropped, decoded, one
// leading "/" dropped (nothing left means "index.html"); then the path, the
// path + ".html", the path + "/index.html", and "index.html" are tried in turn.
// Null when even "index.html" is missing.
const ContentEntry* lookup_content(const EmbeddedContent& content, std::string_view request_path);

// "text/html; charset=utf-8", "text/javascript", "text/css", "image/svg+xml", ...
std::string content_type_for(std::string_view key);

// The entry's bytes, decompressed; nothing when the data is damaged.
std::optional<std::string> decompress_entry(const ContentEntry& entry);

}  // namespace tav
