// Release manifests: version order, reading and refusing manifests, dates,
// endpoint placeholders and the platform entry of this build.
#include <gtest/gtest.h>

#include "updater/release_manifest.h"
#include "updater/semver.h"

namespace tav {
namespace {

using nlohmann::json;

// Parses one version for the tables below. A refused text is recorded as a non-fatal failure that
// shows its parse error, and a default SemVer is returned so the rest of the test still runs.
SemVer v(const char* text) {
  Result<SemVer> p = parse_semver(text);
  EXPECT_TRUE(p) << text << ": " << p.error();
  return p ? *p : SemVer{};
}

// Adjacent pairs cover several ordering rules. Numeric prerelease parts compare by value (beta.2 <
// beta.11), and a prerelease ranks below its release. Build metadata ranks a release above its
// plain form (0.4.0 < 0.4.0+1). Numeric build parts compare by value (+2 < +10) and sort before
// alphanumeric ones (+10 < +build).
TEST(VersionOrder, AscendingChain) {
  // Each version ranks strictly below the next.
  const char* chain[] = {"0.3.9",         "0.4.0-alpha",   "0.4.0-alpha.1", "0.4.0-alpha.beta",
                         "0.4.0-beta",    "0.4.0-beta.2",  "0.4.0-beta.11", "0.4.0-rc.1",
                         "0.4.0",         "0.4.0+1",       "0.4.0+2",       "0.4.0+10",
                         "0.4.0+build",   "0.4.0+build.1", "0.4.1",         "0.10.0",
                         "1.0.0"};
  // With 17 entries this checks 16 adjacent pairs, each in both directions, so every comparison
  // must also be antisymmetric.
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_LT(compare_semver(v(chain[i]), v(chain[i + 1])), 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(compare_semver(v(chain[i + 1]), v(chain[i])), 0) << chain[i + 1] << " > " << chain[i];
  }
}

// "+7" and "+007" have the same value, so the shorter text ranks first. "+007" still ranks below
// "+8" because 7 < 8 by value.
TEST(VersionOrder, BuildMetadataNumbersIgnoreLeadingZerosThenShorterFirst) {
  EXPECT_LT(compare_semver(v("1.0.0+7"), v("1.0.0+007")), 0);
  EXPECT_LT(compare_semver(v("1.0.0+007"), v("1.0.0+8")), 0);
  EXPECT_EQ(compare_semver(v("1.0.0+x.1"), v("1.0.0+x.1")), 0);
}

// Build identifiers may keep leading zeros ("+001"), but a numeric prerelease identifier may not
// ("-01"). "0A" counts as alphanumeric, so it is accepted. parse_semver itself refuses any "v" or
// "V" prefix; only strip_leading_v removes one.
TEST(VersionParse, AcceptedAndRefused) {
  for (const char* ok : {"0.5.0", "1.2.3-rc.1+sha.5114f85", "10.20.30", "1.0.0-0A.is.legal", "1.0.0+001"})
    EXPECT_TRUE(parse_semver(ok)) << ok;
  for (const char* bad : {"0.5", "V0.5.0", "01.0.0", "1.0.0-01", "1.0.0-", "1.0.0+", "1.0.0-a..b",
                          "1.0.0 ", "1.0.0-a_b", "", "1.2.3.4", "v1.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
  // Every leading "v" is removed, not just the first one.
  EXPECT_EQ(strip_leading_v("vv0.5.0"), "0.5.0");
  // to_string gives back both the prerelease and the build parts unchanged.
  EXPECT_EQ(parse_semver(strip_leading_v("v1.0.0-rc.1+b"))->to_string(), "1.0.0-rc.1+b");
}

struct ManifestCase {
  const char* name;
  const char* json_text;
  // When set, this is the text the error must start with; the empty text accepts any non-empty
  // error.
  const char* error;  // nullptr: accepted
};

TEST(ReleaseManifestReading, AcceptedAndRefusedWithTheirTexts) {
  // Among the expected results: "name" may stand in for "version" but not appear beside it. The
  // pub_date check runs before the url check. A bad entry under any platform refuses the whole
  // manifest, even when the entry this build would pick is valid.
  const ManifestCase cases[] = {
      {"plain", R"({"version":"v0.5.0","url":"https://x.test/p.sh","signature":"s"})", nullptr},
      {"name in place of version", R"({"name":"0.5.0","url":"https://x.test/p","signature":"s"})", nullptr},
      {"vv prefix", R"({"version":"vv0.5.0","url":"https://x.test/p","signature":"s"})", nullptr},
      {"null notes and date", R"({"version":"0.5.0","notes":null,"pub_date":null,"url":"https://x.test/p","signature":"s"})", nullptr},
      {"unknown key ignored", R"({"version":"0.5.0","changelog":[1],"url":"https://x.test/p","signature":"s"})", nullptr},
      {"platforms, no top-level url", R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://x.test/p","signature":"s"}}})", nullptr},
      {"both version and name", R"({"version":"0.5.0","name":"0.5.0","url":"https://x.test/p","signature":"s"})", "duplicate field `version`"},
      {"no version", R"({"notes":"n","url":"https://x.test/p","signature":"s"})", "missing field `version`"},
      {"no url", R"({"version":"0.5.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {"null url", R"({"version":"0.5.0","url":null,"signature":"s"})", "the `url` field was not set on the updater response"},
      {"no signature", R"({"version":"0.5.0","url":"https://x.test/p"})", "the `signature` field was not set on the updater response"},
      {"bad date", R"({"version":"0.5.0","pub_date":"2025-13-01T00:00:00Z","url":"https://x.test/p","signature":"s"})", "invalid value for `pub_date`: "},
      {"date before url", R"({"version":"0.5.0","pub_date":"yesterday"})", "invalid value for `pub_date`: "},
      {"capital V", R"({"version":"V0.5.0","url":"https://x.test/p","signature":"s"})", "unexpected character"},
      {"two-part version", R"({"version":"0.5","url":"https://x.test/p","signature":"s"})", "unexpected end of input"},
      {"version not a string", R"({"version":5,"url":"https://x.test/p","signature":"s"})", "invalid type: integer `5`"},
      {"bad entry elsewhere", R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://x.test/p","signature":"s"},"windows-x86_64":{"url":"https://x.test/p","signature":null}}})", "invalid type: null"},
      {"entry without signature", R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://x.test/p"}}})", "missing field `signature`"},
      {"url that does not parse", R"({"version":"0.5.0","url":"not a url","signature":"s"})", ""},
      {"not an object", R"(["0.5.0"])", "invalid type: sequence"},
  };
  for (const auto& c : cases) {
    Result<ReleaseManifest> m = read_release_manifest(json::parse(c.json_text));
    const std::string& error = m.error();
    if (!c.error) {
      EXPECT_TRUE(m) << c.name << ": " << error;
    } else {
      EXPECT_FALSE(m) << c.name;
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
      // This is needed for the empty expected prefix, which rfind matches at 0 even when the error
      // text is empty.
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
}

TEST(ReleaseManifestReading, FieldsAsRead) {
  Result<ReleaseManifest> m = read_release_manifest(
      json::parse(R"({"version":"v0.5.0","notes":"first","notes":"修复","pub_date":"2024-03-05T08:30:15.250+08:00",)"
                  R"("url":"https://x.test/p","signature":"s"})"));
  ASSERT_TRUE(m) << m.error();
  // The leading "v" of "v0.5.0" is gone from the stored version.
  EXPECT_EQ(m->version.to_string(), "0.5.0");
  EXPECT_EQ(m->notes, "修复");  // a repeated key: the last one counts
  ASSERT_TRUE(m->pub_date);
  // In the printed date, the hour has no leading zero and the fraction loses its trailing zeros
  // (.250 becomes .25). The +08:00 offset is printed with seconds.
  EXPECT_EQ(format_pub_date(*m->pub_date), "2024-03-05 8:30:15.25 +08:00:00");
}

TEST(Rfc3339, OffsetsAndFractionsKeptAsWritten) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2025-06-01T12:00:00Z", "2025-06-01 12:00:00.0 +00:00:00"},
      {"2024-12-31T23:59:59.123456789-05:30", "2024-12-31 23:59:59.123456789 -05:30:00"},
      {"2024-02-29T00:00:00-00:30", "2024-02-29 0:00:00.0 -00:30:00"},
  };
  for (const auto& c : cases) {
    auto d = parse_rfc3339(c.in);
    ASSERT_TRUE(d) << c.in;
    EXPECT_EQ(format_pub_date(*d), c.out);
  }
  // Refused in order: Feb 29 in a non-leap year, a space instead of "T", a missing offset, hour
  // 24, an offset without a colon, and text after the "Z".
  for (const char* bad : {"2023-02-29T00:00:00Z", "2025-06-01 12:00:00Z", "2025-06-01T12:00:00",
                          "2025-06-01T24:00:00Z", "2025-06-01T12:00:00+0800", "2025-06-01T12:00:00Zx"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(EndpointPlaceholders, ReplacedInPathAndQuery) {
  PlatformWords w;
  // With default PlatformWords, target, arch and bundle_type expand to linux, x86_64 and sh. Every
  // occurrence of {{current_version}} is replaced, and its "+" becomes %2B.
  EXPECT_EQ(expand_endpoint("https://u.test/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}&v={{current_version}}",
                            "1.0.0+7", w),
            "https://u.test/linux/x86_64/1.0.0%2B7?b=sh&v=1.0.0%2B7");
  // A URL without placeholders comes back unchanged.
  EXPECT_EQ(expand_endpoint("https://u.test/updates/latest.json", "0.4.0", w),
            "https://u.test/updates/latest.json");
  // Each byte outside printable ASCII, including 0x7F, becomes an uppercase %XX escape. Digits,
  // dots and the hyphen stay as they are.
  EXPECT_EQ(encode_version_for_url("1.0.0-\xC3\xA9\x7F"), "1.0.0-%C3%A9%7F");
}

TEST(PlatformEntry, KeysInOrderAndTheFallbackText) {
  PlatformWords w;
  // The bundle-specific key is tried before the plain platform key.
  EXPECT_EQ(w.keys(), (std::vector<std::string>{"linux-x86_64-sh", "linux-x86_64"}));
  auto read = [](const char* text) {
    Result<ReleaseManifest> m = read_release_manifest(json::parse(text));
    EXPECT_TRUE(m) << m.error();
    return *m;
  };
  auto both = read(R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://x.test/b","signature":"b"},)"
                   R"("linux-x86_64-sh":{"url":"https://x.test/a","signature":"a"}}})");
  // When both keys exist, the "-sh" entry wins even though the JSON lists it second.
  EXPECT_EQ(select_platform_entry(both, w)->url, "https://x.test/a");
  auto second = read(R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://x.test/b","signature":"b"}}})");
  EXPECT_EQ(select_platform_entry(second, w)->signature, "b");
  auto top = read(R"({"version":"0.5.0","url":"https://x.test/t","signature":"t"})");
  // Without a platforms object, the top-level url and signature are used.
  EXPECT_EQ(select_platform_entry(top, w)->url, "https://x.test/t");
  // A capital letter is another key; top-level fields are not used beside `platforms`.
  auto none = read(R"({"version":"0.5.0","url":"https://x.test/t","signature":"t",)"
                   R"("platforms":{"Linux-x86_64":{"url":"https://x.test/b","signature":"b"}}})");
  // If platforms is present but has no matching key, selection fails, even with a valid top-level
  // url. Keys are matched case-sensitively.
  Result<ReleasePlatformEntry> missing = select_platform_entry(none, w);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "None of the fallback platforms `[\"linux-x86_64-sh\", \"linux-x86_64\"]` were found in the "
            "response `platforms` object");
}

}  // namespace
}  // namespace tav
