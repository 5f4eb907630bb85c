/*
 * Parses, prints and orders semantic versions of the form MAJOR.MINOR.PATCH[-pre][+build].
 * parse_semver splits off build metadata at the first '+', then the pre-release at the first '-',
 * and checks each dot-separated piece. compare_semver orders by the three numbers, then
 * pre-release, then build identifiers. Callers apply strip_leading_v before parsing texts such as
 * "v1.2.3".
 */
#include "updater/semver.h"

#include <cerrno>
#include <cstdlib>

namespace tav {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Rejects leading zeros ("01") and values above 64-bit unsigned. The check before each step keeps
// out*10+d from wrapping: 18446744073709551615 is accepted and ...616 is refused.
bool parse_number(std::string_view s, unsigned long long& out) {
  if (!is_digits(s)) return false;
  if (s.size() > 1 && s[0] == '0') return false;
  out = 0;
  for (char c : s) {
    unsigned d = static_cast<unsigned>(c - '0');
    if (out > (~0ULL - d) / 10) return false;
    out = out * 10 + d;
  }
  return true;
}

// Always yields at least one part: "1..2" gives an empty middle part and "" gives one empty part,
// both of which callers reject.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Numeric text comparison with leading zeros ignored, then shorter text first.
int compare_numeric_text(const std::string& a, const std::string& b) {
  // Only build identifiers can carry leading zeros here. Equal values then order by raw length, so
  // "7" sorts before "007".
  size_t za = a.find_first_not_of('0');
  size_t zb = b.find_first_not_of('0');
  std::string_view ta = za == std::string::npos ? std::string_view() : std::string_view(a).substr(za);
  std::string_view tb = zb == std::string::npos ? std::string_view() : std::string_view(b).substr(zb);
  if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
  int c = ta.compare(tb);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

// Numeric identifiers sort before alphanumeric ones, and alphanumerics compare by byte. When one
// list is a prefix of the other, the shorter is lower: "alpha" < "alpha.1".
int compare_idents(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    bool na = is_digits(a[i]), nb = is_digits(b[i]);
    int c;
    if (na && nb) c = compare_numeric_text(a[i], b[i]);
    else if (na) c = -1;
    else if (nb) c = 1;
    else c = a[i].compare(b[i]) < 0 ? -1 : (a[i] == b[i] ? 0 : 1);
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

// Pre-release identifiers are joined after '-' and build identifiers after '+', each with dots;
// parsing the result gives an equal value.
std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  for (size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
  return s;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // Build metadata is split off first, so a '-' inside it ("1.0.0+b-1") does not start a
  // pre-release. In the rest, the first '-' starts it, so "1.0.0-rc-1" has the single identifier
  // "rc-1".
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  if (core.empty()) return Err("empty string, expected a semver version");
  auto nums = split_dots(core);
  if (nums.size() != 3) {
    return Err(nums.size() < 3 ? "unexpected end of input while parsing version number"
                               : "unexpected character after patch version number");
  }
  unsigned long long* slots[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    if (!is_digits(nums[i])) {
      return Err("unexpected character while parsing version number");
    }
    if (!parse_number(nums[i], *slots[i])) {
      return Err("invalid leading zero or value out of range in version number");
    }
  }
  if (has_pre) {
    for (auto id : split_dots(pre)) {
      if (id.empty()) return Err("empty identifier segment in pre-release identifier");
      for (char c : id)
        if (!is_ident_char(c))
          return Err("unexpected character in pre-release identifier");
      // Numeric pre-release identifiers may not have leading zeros; build identifiers may.
      if (is_digits(id) && id.size() > 1 && id[0] == '0')
        return Err("invalid leading zero in pre-release identifier");
      v.pre.emplace_back(id);
    }
  }
  if (has_build) {
    for (auto id : split_dots(build)) {
      if (id.empty()) return Err("empty identifier segment in build metadata");
      for (char c : id)
        if (!is_ident_char(c))
          return Err("unexpected character in build metadata");
      v.build.emplace_back(id);
    }
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A version without a pre-release ranks above the same numbers with one: 1.0.0-rc.1 < 1.0.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_idents(a.pre, b.pre); c != 0) return c;
  // Build metadata also takes part: none ranks below some, so 1.0.0 < 1.0.0+b, and
  // check_signed_version sees such versions as different.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_idents(a.build, b.build);
}

// Every leading 'v' is removed: "vv1.0.0" gives "1.0.0".
std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

}  // namespace tav
