// The release manifest reader, as the update check uses a fetched body: the
// JSON document, the manifest's fields (version, notes, date, per-platform
// entries), the choice of this platform's entry, and the texts shown from
// them. Properties: a version read back from its text is the same version,
// a publication date is a real calendar date, and the comparison with the
// running version is antisymmetric.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "updater/release_manifest.h"
#include "updater/semver.h"
#include "updater/update_records.h"

namespace {

bool real_date(const tav::PubDate& d) {
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days[d.month - 1] && d.hour >= 0 &&
         d.hour <= 23 && d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 60 &&
         d.nanos < 1000000000u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  // The date and URL readers on the raw text too (they see manifest strings).
  if (auto d = tav::parse_rfc3339(text)) {
    FUZZ_CHECK(real_date(*d));
    (void)tav::format_pub_date(*d);
  }
  (void)tav::check_url(text);
  (void)tav::url_scheme(text);
  (void)tav::encode_version_for_url(text);

  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return 0;
  tav::Result<tav::ReleaseManifest> m = tav::read_release_manifest(doc);
  if (!m) {
    FUZZ_CHECK(!m.error().empty());
    return 0;
  }
  std::string version = m->version.to_string();
  tav::Result<tav::SemVer> again = tav::parse_semver(version);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(tav::compare_semver(*again, m->version) == 0);
  static const tav::SemVer current = *tav::parse_semver("0.4.0");
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  FUZZ_CHECK(sign(tav::compare_semver(m->version, current)) == -sign(tav::compare_semver(current, m->version)));
  if (m->pub_date) {
    FUZZ_CHECK(real_date(*m->pub_date));
    (void)tav::format_pub_date(*m->pub_date);
  }
  if (auto entry = tav::select_platform_entry(*m, tav::PlatformWords{})) {
    (void)tav::url_scheme(entry->url);
  } else {
    FUZZ_CHECK(!entry.error().empty());
  }
  return 0;
}
