// Semantic versions (SemVer 2.0.0): parsing, writing back and ordering.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tav {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build-metadata identifiers

  std::string to_string() const;
};

// Strict parse of MAJOR.MINOR.PATCH[-PRE][+BUILD]; fails with a short
// description of the fault.
Result<SemVer> parse_semver(std::string_view text);

// Total order: numbers, then pre-release (none ranks above any), then build
// metadata (none ranks lowest). Returns <0, 0 or >0.
int compare_semver(const SemVer& a, const SemVer& b);

// Removes every leading lower-case "v".
std::string_view strip_leading_v(std::string_view text);

}  // namespace tav
