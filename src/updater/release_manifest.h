// The release manifest that the update endpoints serve, the endpoint address
// placeholders, RFC 3339 dates and the choice of this platform's package.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/semver.h"
#include "updater/update_records.h"
#include "core/result.h"

namespace tav {

struct ReleasePlatformEntry {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<PubDate> pub_date;
  std::optional<std::map<std::string, ReleasePlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// What this build asks for: OS word, architecture and installer kind.
struct PlatformWords {
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string bundle = "sh";
  // Keys tried in order: "<target>-<arch>-<bundle>", then "<target>-<arch>".
  std::vector<std::string> keys() const;
};

// Reads a parsed JSON document as a manifest; fails with the reader's text.
Result<ReleaseManifest> read_release_manifest(const nlohmann::json& doc);

// RFC 3339 date-time with an offset ("2025-06-01T12:00:00Z").
Result<PubDate> parse_rfc3339(std::string_view text);

// Checks that `text` parses as an absolute URL; fails with the parser's text.
Status check_url(const std::string& text);
// The scheme of an absolute URL, lower-cased ("" when it does not parse).
std::string url_scheme(const std::string& text);

// The endpoint address with its placeholders replaced.
std::string expand_endpoint(std::string_view endpoint, std::string_view current_version,
                            const PlatformWords& words);
// Percent-encodes control bytes, "+" and bytes outside ASCII.
std::string encode_version_for_url(std::string_view version);

// The package entry for this platform; fails with the
// "None of the fallback platforms ..." text.
Result<ReleasePlatformEntry> select_platform_entry(const ReleaseManifest& m, const PlatformWords& words);

}  // namespace tav
