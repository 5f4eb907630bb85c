// The content table the build embeds into the program: every file of the web
// front end, the hashes of its scripts, and the showcase page answering the
// root and every unknown path.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/app_context.h"
#include "core/content.h"

namespace tav {
namespace {

std::string read_source(const std::string& key) {
  std::ifstream in(std::string(TAV_FRONTEND_DIST) + key, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(EmbeddedContentTable, HoldsEveryFileOfTheFrontEnd) {
  const EmbeddedContent& c = embedded_content();
  const std::set<std::string> expected = {
      "/desktop.html", "/settings.html", "/index.html",
      "/src/desktop.js", "/src/settings.js", "/src/app.js", "/src/changelogData.js", "/src/ui/customSelect.js",
      "/src/engine/liquidCatConfig.js", "/src/engine/frogConfig.js", "/src/engine/capybaraConfig.js",
      "/src/engine/stateMachine.js", "/src/engine/frogStateMachine.js", "/src/engine/petRenderer.js",
      "/src/engine/gazeMath.js", "/src/engine/electronicClock.js", "/src/engine/liquidCatRenderer.js",
      "/src/engine/frogRenderer.js", "/src/engine/spiderPetRenderer.js", "/src/engine/capybaraRenderer.js",
      "/vendor/three.min.js",
      "/src/styles/main.css", "/src/styles/custom-select.css", "/src/styles/landing.css",
      "/src/assets/favicon.svg", "/src/assets/tavo-logo.svg",
  };
  std::set<std::string> keys;
  for (std::size_t i = 0; i < c.entry_count; ++i) keys.insert(c.entries[i].key);
  EXPECT_EQ(c.entry_count, 26u);
  EXPECT_EQ(keys, expected);

  // Every entry but three.js is the file as it is in the source tree.
  for (std::size_t i = 0; i < c.entry_count; ++i) {
    const std::string key = c.entries[i].key;
    auto bytes = decompress_entry(c.entries[i]);
    ASSERT_TRUE(bytes.has_value()) << key;
    if (key != "/vendor/three.min.js") EXPECT_EQ(*bytes, read_source(key)) << key;
  }

  // One source-form hash per script: 17 page scripts and three.js.
  ASSERT_EQ(c.script_hash_count, 18u);
  std::set<std::string> hashes;
  for (std::size_t i = 0; i < c.script_hash_count; ++i) {
    const std::string h = c.script_hashes[i];
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_EQ(h.rfind("'sha256-", 0), 0u) << h;
    EXPECT_EQ(h.back(), '\'') << h;
    hashes.insert(h);
  }
  EXPECT_EQ(hashes.size(), 18u) << "every script has its own hash";
}

TEST(EmbeddedContentTable, TheShowcaseAnswersTheRootAndUnknownPaths) {
  const EmbeddedContent& c = embedded_content();
  const std::string showcase = read_source("/index.html");
  ASSERT_NE(showcase.find("<title>塔沃 Tavorine · 极简 3D 桌面陪伴宠物</title>"), std::string::npos);
  for (const char* path : {"", "/", "/index.html", "/index", "/no/such/page", "/src", "/src/", "/%E9%9B%AA"}) {
    const ContentEntry* e = lookup_content(c, path);
    ASSERT_NE(e, nullptr) << path;
    EXPECT_STREQ(e->key, "/index.html") << path;
    EXPECT_EQ(decompress_entry(*e).value_or(""), showcase) << path;
    EXPECT_EQ(content_type_for(e->key), "text/html; charset=utf-8");
  }
  // The pages of the two windows keep their own names.
  EXPECT_STREQ(lookup_content(c, "/desktop.html")->key, "/desktop.html");
  EXPECT_STREQ(lookup_content(c, "/settings")->key, "/settings.html");
  EXPECT_STREQ(lookup_content(c, "/src/app.js")->key, "/src/app.js");
  EXPECT_STREQ(lookup_content(c, "/src/styles/landing.css")->key, "/src/styles/landing.css");
}

}  // namespace
}  // namespace tav
