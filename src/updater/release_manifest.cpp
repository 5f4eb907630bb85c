/*
 * Reads the JSON release manifest served by an update endpoint into a ReleaseManifest, checking
 * field types and URLs and reporting failures as short texts. It also fills placeholders in the
 * endpoint address, parses RFC 3339 dates and picks this build's package entry. In the usual flow,
 * expand_endpoint gives the request URL and the response goes through read_release_manifest.
 * select_platform_entry then uses PlatformWords::keys to pick the url and signature. URLs are
 * parsed with libcurl's URL API.
 */
#include "updater/release_manifest.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace tav {
namespace {

using json = nlohmann::json;

// Describes a JSON value for error texts. Scalars include their JSON form: 5 gives "integer `5`"
// and "x" gives "string \"x\"". Arrays and objects are called "sequence" and "map".
std::string json_kind(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// Example: a number where a string was expected gives "invalid type: integer `5`, expected a
// string".
std::string invalid_type(const json& v, const char* expected) {
  return "invalid type: " + json_kind(v) + ", expected " + expected;
}

// Optional string field: absent or null -> none; a string -> its text.
Status optional_string(const json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  // Leaves out unchanged when the key is absent or null.
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Err(invalid_type(*it, "a string"));
  out = it->get<std::string>();
  return {};
}

// Reads s[at] and s[at+1] as a number 0..99. It returns false when either is past the end or is
// not a digit, so callers need no separate length check.
bool two_digits(std::string_view s, size_t at, int& out) {
  if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
      !std::isdigit(static_cast<unsigned char>(s[at + 1])))
    return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// m must be 1..12, and parse_rfc3339 checks the month before calling. Gregorian leap rule: 2024
// and 2000 give February 29 days, 1900 gives 28.
int days_in_month(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return d[m - 1];
}

// Owns one libcurl URL handle for a scope and frees it at scope exit. h is null when allocation
// failed, which both users check.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
};

}  // namespace

// The most specific key comes first: "linux", "x86_64", "sh" give "linux-x86_64-sh" then
// "linux-x86_64". An empty bundle leaves only the second key.
std::vector<std::string> PlatformWords::keys() const {
  std::vector<std::string> k;
  if (!bundle.empty()) k.push_back(target + "-" + arch + "-" + bundle);
  k.push_back(target + "-" + arch);
  return k;
}

Status check_url(const std::string& text) {
  CurlUrl u;
  if (!u.h) return Err("out of memory");
  // CURLU_NON_SUPPORT_SCHEME accepts any scheme. Relative references still fail because no base
  // URL is set.
  CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Err(std::string(curl_url_strerror(rc)) + ": " + text);
  return {};
}

std::string url_scheme(const std::string& text) {
  CurlUrl u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return "";
  char* scheme = nullptr;
  if (curl_url_get(u.h, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return "";
  std::string s = scheme;
  curl_free(scheme);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Layout is fixed: "YYYY-MM-DDTHH:MM:SS", an optional fraction, then "Z" or "+HH:MM"/"-HH:MM". 20
// characters is the shortest valid form, the one ending in "Z". Each field is range-checked, the
// day against its month, and seconds must be 0..59.
Result<PubDate> parse_rfc3339(std::string_view s) {
  auto fail = [](const char* what) { return Err(what); };
  PubDate d;
  if (s.size() < 20) return fail("the date-time is too short");
  for (size_t i = 0; i < 4; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return fail("the 'year' component could not be parsed");
  d.year = std::stoi(std::string(s.substr(0, 4)));
  if (s[4] != '-') return fail("a character literal was not valid");
  if (!two_digits(s, 5, d.month) || d.month < 1 || d.month > 12)
    return fail("the 'month' component could not be parsed");
  if (s[7] != '-') return fail("a character literal was not valid");
  if (!two_digits(s, 8, d.day) || d.day < 1 || d.day > days_in_month(d.year, d.month))
    return fail("the 'day' component could not be parsed");
  if (s[10] != 'T' && s[10] != 't') return fail("a character literal was not valid");
  if (!two_digits(s, 11, d.hour) || d.hour > 23) return fail("the 'hour' component could not be parsed");
  if (s[13] != ':') return fail("a character literal was not valid");
  if (!two_digits(s, 14, d.minute) || d.minute > 59)
    return fail("the 'minute' component could not be parsed");
  if (s[16] != ':') return fail("a character literal was not valid");
  if (!two_digits(s, 17, d.second) || d.second > 59)
    return fail("the 'second' component could not be parsed");
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    unsigned long long nanos = 0;
    size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      // Only the first nine fraction digits count; later digits are read and dropped.
      if (digits < 9) nanos = nanos * 10 + static_cast<unsigned>(s[i] - '0');
      ++digits;
      ++i;
    }
    if (i == start) return fail("the 'nanosecond' component could not be parsed");
    // Scales the fraction to nanoseconds: ".5" reads as 5 and becomes 500000000.
    for (size_t k = digits; k < 9; ++k) nanos *= 10;
    d.nanos = static_cast<unsigned>(nanos);
  }
  if (i >= s.size()) return fail("the 'offset hour' component could not be parsed");
  if (s[i] == 'Z' || s[i] == 'z') {
    d.offset_seconds = 0;
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int sign = s[i] == '-' ? -1 : 1;
    int oh, om;
    if (!two_digits(s, i + 1, oh) || oh > 23) return fail("the 'offset hour' component could not be parsed");
    // i+3 >= size also catches input that ends before the colon.
    if (i + 3 >= s.size() || s[i + 3] != ':') return fail("a character literal was not valid");
    if (!two_digits(s, i + 4, om) || om > 59)
      return fail("the 'offset minute' component could not be parsed");
    // Example: "-05:30" gives -(5*3600 + 30*60) = -19800.
    d.offset_seconds = sign * (oh * 3600 + om * 60);
    i += 6;
  } else {
    return fail("the 'offset hour' component could not be parsed");
  }
  if (i != s.size()) return fail("unexpected trailing characters; the end of input was expected");
  return d;
}

// The order of checks decides which error is reported first: version, the notes and pub_date
// types, platforms, url, signature, then the pub_date value, then the url/signature requirement.
// Unknown fields are ignored.
Result<ReleaseManifest> read_release_manifest(const json& doc) {
  if (!doc.is_object()) return Err(invalid_type(doc, "a release manifest object"));
  ReleaseManifest m;
  // Version: `version`, or `name` in its place, not both.
  auto v_it = doc.find("version");
  auto n_it = doc.find("name");
  // "name" stands in for "version", so having both counts as a duplicate.
  if (v_it != doc.end() && n_it != doc.end()) return Err("duplicate field `version`");
  auto ver = v_it != doc.end() ? v_it : n_it;
  if (ver == doc.end()) return Err("missing field `version`");
  if (!ver->is_string()) return Err(invalid_type(*ver, "a semver version string"));
  std::string ver_text = ver->get<std::string>();
  // Leading 'v's are removed, so "v1.2.3" is read as 1.2.3.
  Result<SemVer> parsed = parse_semver(strip_leading_v(ver_text));
  if (!parsed) return Err(parsed.error());
  m.version = *parsed;

  if (Status read = optional_string(doc, "notes", m.notes); !read) return Err(read.error());
  std::optional<std::string> pub_text;
  // Only the type is checked here; the date itself is parsed after the URL fields.
  if (Status read = optional_string(doc, "pub_date", pub_text); !read) return Err(read.error());

  auto p_it = doc.find("platforms");
  if (p_it != doc.end() && !p_it->is_null()) {
    if (!p_it->is_object()) return Err(invalid_type(*p_it, "a map of platform entries"));
    std::map<std::string, ReleasePlatformEntry> platforms;
    // Each entry needs a url that parses and a string signature; other fields in the entry are
    // ignored. nlohmann objects hold each key once, so emplace never meets a duplicate.
    for (auto it = p_it->begin(); it != p_it->end(); ++it) {
      const json& e = it.value();
      if (!e.is_object()) return Err(invalid_type(e, "a platform entry with `url` and `signature`"));
      ReleasePlatformEntry entry;
      auto u = e.find("url");
      if (u == e.end()) return Err("missing field `url`");
      if (!u->is_string()) return Err(invalid_type(*u, "a URL string"));
      entry.url = u->get<std::string>();
      if (Status url = check_url(entry.url); !url) return Err(url.error());
      auto s = e.find("signature");
      if (s == e.end()) return Err("missing field `signature`");
      if (!s->is_string()) return Err(invalid_type(*s, "a string"));
      entry.signature = s->get<std::string>();
      platforms.emplace(it.key(), std::move(entry));
    }
    m.platforms = std::move(platforms);
  }
  if (Status read = optional_string(doc, "url", m.url); !read) return Err(read.error());
  if (m.url) {
    if (Status url = check_url(*m.url); !url) return Err(url.error());
  }
  if (Status read = optional_string(doc, "signature", m.signature); !read) return Err(read.error());

  if (pub_text) {
    Result<PubDate> d = parse_rfc3339(*pub_text);
    if (!d) return Err("invalid value for `pub_date`: " + d.error());
    m.pub_date = *d;
  }
  // Top-level url and signature are required only when there is no platforms map;
  // select_platform_entry depends on this.
  if (!m.platforms) {
    if (!m.url) return Err("the `url` field was not set on the updater response");
    if (!m.signature) return Err("the `signature` field was not set on the updater response");
  }
  return m;
}

// Bytes below 0x20, 0x7F, '+' and bytes 0x80 and above become %XX with upper-case hex; spaces and
// everything else pass through. Example: "1.0.0+build.1" gives "1.0.0%2Bbuild.1".
std::string encode_version_for_url(std::string_view version) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : version) {
    if (c < 0x20 || c == 0x7F || c == '+' || c >= 0x80) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  // The search resumes after the inserted text, so a replacement is never rescanned.
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}
}  // namespace

std::string expand_endpoint(std::string_view endpoint, std::string_view current_version,
                            const PlatformWords& words) {
  // The URL's text form: braces in the path are percent-encoded, braces in
  // the query (and fragment) stay as typed.
  std::string text;
  size_t scheme_end = endpoint.find("://");
  size_t path_start = scheme_end == std::string_view::npos ? 0 : endpoint.find('/', scheme_end + 3);
  size_t path_end = endpoint.find_first_of("?#", path_start == std::string_view::npos ? 0 : path_start);
  for (size_t i = 0; i < endpoint.size(); ++i) {
    char c = endpoint[i];
    bool in_path = path_start != std::string_view::npos && i >= path_start &&
                   (path_end == std::string_view::npos || i < path_end);
    if (in_path && c == '{') text += "%7B";
    else if (in_path && c == '}') text += "%7D";
    else text += c;
  }
  // The version is encoded once and the same text is used in both the path and the query.
  std::string version = encode_version_for_url(current_version);
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(text, "%7B%7Btarget%7D%7D", words.target);
  replace_all(text, "%7B%7Barch%7D%7D", words.arch);
  replace_all(text, "%7B%7Bbundle_type%7D%7D", words.bundle.empty() ? "unknown" : words.bundle);
  replace_all(text, "{{current_version}}", version);
  replace_all(text, "{{target}}", words.target);
  replace_all(text, "{{arch}}", words.arch);
  replace_all(text, "{{bundle_type}}", words.bundle.empty() ? "unknown" : words.bundle);
  return text;
}

// Keys are tried in PlatformWords::keys order. Without a platforms map, the first pass returns the
// top-level url and signature, which read_release_manifest guarantees are set.
Result<ReleasePlatformEntry> select_platform_entry(const ReleaseManifest& m,
                                                   const PlatformWords& words) {
  auto keys = words.keys();
  for (const auto& key : keys) {
    if (m.platforms) {
      auto it = m.platforms->find(key);
      if (it != m.platforms->end()) return it->second;
    } else {
      return ReleasePlatformEntry{*m.url, *m.signature};
    }
  }
  // Lists the keys tried, e.g. ["linux-x86_64-sh", "linux-x86_64"].
  std::string list = "[";
  for (size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return Err("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

}  // namespace tav
