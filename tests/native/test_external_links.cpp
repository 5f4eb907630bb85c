// Opening links: which addresses reach the desktop's handler, trimming, and
// the error texts of the command.
#include <gtest/gtest.h>

#include "external_links/external_links.h"
#include "core/unicode_text.h"
#include "services_test_util.h"

namespace tav {
namespace {

using platform::fake_services;
using testing_services::make_app;
using testing_services::run_command;

class ExternalLinks : public ::testing::Test {
 protected:
  void SetUp() override { fake_services().reset(); }
};

TEST_F(ExternalLinks, AllowlistOfAddresses) {
  struct Case {
    const char* text;
    bool opened;
  };
  const Case cases[] = {
      {"https://tavorine.example/releases", true},
      {"http://example.com", true},
      {"https://example.com:8443/a/b?c=d#e", true},
      {"https://user@example.com/", true},
      {"https://[::1]:8080/", true},
      {"https://例子.测试/路径", true},
      {"  https://example.com/notes \n", true},   // trimmed
      {"\u3000https://example.com\u00a0", true},  // Unicode blanks trimmed
      {"", false},
      {" \t\n", false},
      {"http://", false},                     // no host
      {"https://", false},
      {"https:///path", false},
      {"https://user@/", false},
      {"HTTPS://example.com", false},         // scheme case matters
      {"Http://example.com", false},
      {"ms-windows-store://pdp/?productid=1", false},
      {"mailto:a@example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"ftp://example.com", false},
      {"https://exa mple.com", false},        // inner blank
      {"https://example.com/a b", false},
      {"https://example.com/\ta", false},
      {"https://example.com/\x7f", false},
      {"https://example.com/\u2028x", false},
      {"https://example.com/\xff", false},    // not UTF-8
      {"https://example.com\n--new-window", false},
      {"https://-n example.com", false},
  };
  for (const auto& c : cases) {
    fake_services().reset();
    auto err = open_url(c.text);
    if (c.opened) {
      EXPECT_TRUE(err.ok()) << c.text;
      ASSERT_EQ(fake_services().opened_uris.size(), 1u) << c.text;
      EXPECT_EQ(fake_services().opened_uris[0], std::string(trim_unicode_whitespace(c.text)));
    } else {
      EXPECT_FALSE(err.ok()) << c.text;
      EXPECT_EQ(err.error(), kLinkRefusedText) << c.text;
      EXPECT_TRUE(fake_services().opened_uris.empty()) << c.text;
    }
  }
}

TEST_F(ExternalLinks, CommandAnswersNullOrTheErrorText) {
  auto app = make_app();
  auto ok = run_command(app, "open_external_url", json{{"url", " https://example.com/x "}});
  ASSERT_TRUE(ok.reply);
  EXPECT_TRUE(ok.reply->ok);
  EXPECT_TRUE(ok.reply->value.is_null());
  EXPECT_EQ(fake_services().opened_uris, std::vector<std::string>{"https://example.com/x"});

  auto refused = run_command(app, "open_external_url", json{{"url", "file:///etc/passwd"}});
  ASSERT_TRUE(refused.reply);
  EXPECT_FALSE(refused.reply->ok);
  EXPECT_EQ(refused.reply->error, kLinkRefusedText);

  fake_services().open_result = 15;  // no handler for the scheme
  auto failed = run_command(app, "open_external_url", json{{"url", "https://example.com"}});
  ASSERT_TRUE(failed.reply);
  EXPECT_EQ(failed.reply->error, "打开链接失败（错误码：15）");
  fake_services().open_result = -1;
  EXPECT_EQ(open_url("https://example.com").error(), "打开链接失败（错误码：-1）");

  auto missing = run_command(app, "open_external_url", json::object());
  ASSERT_TRUE(missing.reply);
  EXPECT_FALSE(missing.reply->ok);
  EXPECT_NE(missing.reply->error.find("url"), std::string::npos);
}

TEST_F(ExternalLinks, UnicodeTrimAndRepair) {
  EXPECT_EQ(trim_unicode_whitespace("\u2003 a b \u205f\r\n"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\u200b a"), "\u200b a");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode_whitespace("\xff "), "\xff");
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  EXPECT_EQ(to_valid_utf8("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(to_valid_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate is not UTF-8
  EXPECT_EQ(to_valid_utf8("猫"), "猫");
}

}  // namespace
}  // namespace tav
