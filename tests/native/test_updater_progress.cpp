// Install progress: the payload, Content-Length reading and report throttling.
#include <gtest/gtest.h>

#include "updater/update_progress.h"

namespace tav {
namespace {

// Keys always come out in the order stage, downloaded, total, percent, message, and an absent
// total or percent is written as null. Connecting reports 0 %, installing reports 100 %, and an
// error reports no percent.
TEST(ProgressPayload, KeysInOrderWithNulls) {
  EXPECT_EQ(progress_json(connecting_progress()).dump(),
            R"({"stage":"downloading","downloaded":0,"total":null,"percent":0,"message":"正在连接更新服务器…"})");
  EXPECT_EQ(progress_json(installing_progress()).dump(),
            R"({"stage":"installing","downloaded":0,"total":null,"percent":100,"message":"下载完成，正在校验签名并安装…"})");
  EXPECT_EQ(progress_json(error_progress("更新安装失败：x")).dump(),
            R"({"stage":"error","downloaded":0,"total":null,"percent":null,"message":"更新安装失败：x"})");
}

// Only decimal digits with an optional leading "+" are accepted, over the full uint64 range. One
// past the maximum (2^64) is refused as overflow. Exponents, a minus sign, inner or trailing
// whitespace, a bare sign, an empty text and non-ASCII bytes are all refused.
TEST(ContentLength, Table) {
  struct Case {
    const char* raw;
    std::optional<uint64_t> size;
  } cases[] = {
      {"1000", 1000},
      {"+1000", 1000},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"1e3", std::nullopt},
      {"-1", std::nullopt},
      {"10 00", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"12\t", std::nullopt},
      {"1\xC3\xA9", std::nullopt},
  };
  // The brackets make empty or whitespace input visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.raw), c.size) << "[" << c.raw << "]";
}

// Indices (1-based) of the chunks that produce a report.
std::vector<int> reported_chunks(int chunks, uint64_t chunk_len, std::optional<uint64_t> total,
                                 std::vector<UpdateProgress>* reports = nullptr) {
  // One DownloadProgress serves every chunk, because its throttling depends on what it reported
  // before.
  DownloadProgress p;
  std::vector<int> out;
  for (int i = 1; i <= chunks; ++i) {
    if (auto r = p.on_chunk(chunk_len, total)) {
      out.push_back(i);
      if (reports) reports->push_back(*r);
    }
  }
  return out;
}

TEST(ChunkReports, KnownSizeReportsOnPercentChangeOrEvery32KiB) {
  std::vector<UpdateProgress> reports;
  // Chunks are 16 KiB, so 61 chunks make 999424 bytes, still 0 % of 1e8. Chunk 62 (1015808 bytes)
  // is the first to reach 1 %. Chunk 1 reports after only 16 KiB; after that, reports come every
  // 32 KiB at 0 %. After the percent-driven report at 62, the 32 KiB count restarts, giving 64 and
  // 66.
  auto idx = reported_chunks(66, 16384, 100000000, &reports);
  std::vector<int> expected;
  for (int i = 1; i <= 61; i += 2) expected.push_back(i);  // every 32 KiB at 0 %
  expected.push_back(62);                                   // first reaches 1 %
  expected.push_back(64);
  expected.push_back(66);
  EXPECT_EQ(idx, expected);
  // reports[30] is chunk 61, the last one at 0 %; reports[31] is chunk 62.
  EXPECT_EQ(reports[30].percent, 0);
  EXPECT_EQ(reports[31].percent, 1);
  EXPECT_EQ(reports[31].downloaded, 62u * 16384);
  EXPECT_EQ(reports[31].total, 100000000u);
}

TEST(ChunkReports, UnknownSizeEvery32KiBAndSmallPackagesUnreported) {
  std::vector<UpdateProgress> reports;
  // Chunk 4 reaches 40000 bytes, past 32768; chunk 8 adds another 40000. No percent is known, so
  // the first chunk does not report either.
  EXPECT_EQ(reported_chunks(8, 10000, std::nullopt, &reports), (std::vector<int>{4, 8}));
  EXPECT_FALSE(reports[0].total);
  EXPECT_FALSE(reports[0].percent);
  EXPECT_TRUE(reported_chunks(3, 10000, std::nullopt).empty());  // 30000 bytes: none
}

TEST(ChunkReports, ZeroSizeKnownButNoPercent) {
  std::vector<UpdateProgress> reports;
  // A total of 0 is kept as known but yields no percent. Four 16 KiB chunks give two reports from
  // the 32 KiB rule alone.
  reported_chunks(4, 16384, 0, &reports);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].total, 0u);
  EXPECT_FALSE(reports[0].percent);
}

TEST(ChunkReports, MoreThanAnnouncedStopsAt100) {
  std::vector<UpdateProgress> reports;
  // With 2000 announced, chunk 1 reports 50 % and chunk 2 reports 100 %. Chunks 3 to 5 stay capped
  // at 100 %, so they add no percent change and far less than 32 KiB.
  reported_chunks(5, 1000, 2000, &reports);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().percent, 100);
  EXPECT_EQ(reported_chunks(5, 1000, 2000), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace tav
