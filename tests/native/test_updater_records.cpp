// Update records: the JSON form, the no-update record, the accessors and the
// publication-date text.
#include <gtest/gtest.h>

#include "updater/update_records.h"

namespace tav {
namespace {

// Builds a PendingUpdate for the given release, found while 0.4.0 is installed.
PendingUpdate release(std::string version) {
  PendingUpdate p;
  p.version = std::move(version);
  p.current_version = "0.4.0";
  return p;
}

// Builds the default record with has_update raised and the given latest version.
UpdateInfo found(std::string version) {
  UpdateInfo i = default_update_info();
  i.has_update = true;
  i.latest_version = std::move(version);
  return i;
}

TEST(UpdateInfoJson, NoUpdateRecordByteForByte) {
  // The record is compact, and its keys keep the order shown. Current and latest versions are
  // equal, notes are empty and pubDate is null.
  EXPECT_EQ(update_info_text(default_update_info()),
            R"({"hasUpdate":false,"currentVersion":"0.4.0","latestVersion":"0.4.0","notes":"",)"
            R"("pubDate":null,"canAutoInstall":true,"fallbackUrl":"https://tavorine.app"})");
}

TEST(UpdateInfoJson, FoundReleaseKeepsKeyOrderAndEscapes) {
  UpdateInfo i = found("0.5.0");
  i.notes = "修复 \"引号\"\n换行";
  i.pub_date = "2025-06-01 12:00:00.0 +00:00:00";
  EXPECT_EQ(update_info_text(i),
            "{\"hasUpdate\":true,\"currentVersion\":\"0.4.0\",\"latestVersion\":\"0.5.0\","
            "\"notes\":\"修复 \\\"引号\\\"\\n换行\",\"pubDate\":\"2025-06-01 12:00:00.0 +00:00:00\","
            "\"canAutoInstall\":true,\"fallbackUrl\":\"https://tavorine.app\"}");
}

TEST(UpdaterStateAccessors, EmptyBeforeAnyCheck) {
  UpdaterState s;
  EXPECT_FALSE(cached_update_info(s));
  EXPECT_FALSE(pending_update_version(s));
  EXPECT_FALSE(take_pending_update(s));
}

TEST(UpdaterStateAccessors, TakeAnswersTheReleaseOnceAndTheCacheStays) {
  UpdaterState s;
  // Storing keeps the release for the installer and the record in the cache, side by side.
  store_update_state(s, release("0.5.0"), found("0.5.0"));
  EXPECT_EQ(pending_update_version(s), "0.5.0");
  auto first = take_pending_update(s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->version, "0.5.0");
  // take hands out the pending release only once; the second call finds nothing.
  EXPECT_FALSE(take_pending_update(s));
  // The tray keeps announcing the found version after the install took it.
  EXPECT_EQ(pending_update_version(s), "0.5.0");
}

TEST(UpdaterStateAccessors, NoUpdateStoreDropsAnEarlierRelease) {
  UpdaterState s;
  store_update_state(s, release("0.5.0"), found("0.5.0"));
  // Storing no release drops the earlier one. With the no-update record cached,
  // pending_update_version is empty even though the cache is filled.
  store_update_state(s, std::nullopt, default_update_info());
  EXPECT_FALSE(take_pending_update(s));
  EXPECT_FALSE(pending_update_version(s));
  ASSERT_TRUE(cached_update_info(s));
  EXPECT_EQ(*cached_update_info(s), default_update_info());
}

TEST(UpdaterStateAccessors, CachedInfoIsACopy) {
  UpdaterState s;
  store_update_state(s, std::nullopt, found("0.6.0"));
  auto copy = cached_update_info(s);
  // Changing the returned value leaves the cached record as stored.
  copy->latest_version = "changed";
  EXPECT_EQ(cached_update_info(s)->latest_version, "0.6.0");
}

TEST(PubDateText, Forms) {
  struct Case {
    PubDate d;
    const char* text;
  } cases[] = {
      {{2025, 6, 1, 12, 0, 0, 0, 0}, "2025-06-01 12:00:00.0 +00:00:00"},
      {{2024, 3, 5, 8, 30, 15, 250000000, 8 * 3600}, "2024-03-05 8:30:15.25 +08:00:00"},
      {{2024, 12, 31, 23, 59, 59, 123456789, -(5 * 3600 + 30 * 60)},
       "2024-12-31 23:59:59.123456789 -05:30:00"},
      {{999, 1, 2, 0, 5, 6, 100, -30 * 60}, "0999-01-02 0:05:06.0000001 -00:30:00"},
  };
  // The year is padded to four digits (999 → 0999), and the hour is not padded. The nanoseconds
  // lose their trailing zeros but keep at least one digit: 0 → .0, 100 → .0000001. The offset in
  // seconds prints as sign HH:MM:SS, so -1800 → -00:30:00.
  for (const auto& c : cases) EXPECT_EQ(format_pub_date(c.d), c.text);
}

}  // namespace
}  // namespace tav
