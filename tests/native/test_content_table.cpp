// The content table the build embeds into the program: every file of the web
// front end, the hashes of its scripts, and the showcase page answering the
// root and every unknown path.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/content.h"

namespace tav {
namespace {

std::string read_file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Keys begin with a slash and are appended to the front-end root as they stand, so "/src/app.js"
// reads the file at TAV_FRONTEND_DIST + "/src/app.js"; a missing file yields an empty string.
std::string read_source(const std::string& key) {
  std::ifstream in(std::string(TAV_FRONTEND_DIST) + key, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every file of the front-end tree (dot files aside), by table key.
std::set<std::string> tree_keys() {
  std::set<std::string> keys;
  const std::filesystem::path root(TAV_FRONTEND_DIST);
  // The walk yields keys in no fixed order, so they go into a set; the table test compares sets
  // first and checks order separately.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // generic_string gives forward slashes, so the keys look like table keys such as "/src/app.js"
    // on every platform.
    const std::string rel = std::filesystem::relative(e.path(), root).generic_string();
    bool hidden = false;
    // A file is skipped when any component of its relative path starts with a dot, so
    // "dist/.hidden/notes.js" is left out along with plain dot files.
    for (const auto& part : std::filesystem::path(rel)) hidden = hidden || part.string()[0] == '.';
    if (!hidden) keys.insert("/" + rel);
  }
  return keys;
}

TEST(EmbeddedContentTable, HoldsEveryFileOfTheFrontEnd) {
  const EmbeddedContent& c = embedded_content();
  // The pages' own files come first, in this order; the tree's other files
  // (shared modules and styles) follow in path order.
  const std::vector<std::string> pages = {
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
  std::set<std::string> expected = tree_keys();
  // The table holds three.js whether or not the tree walk finds it, so it is added to the expected
  // keys by hand.
  expected.insert("/vendor/three.min.js");
  for (const auto& k : pages) EXPECT_TRUE(expected.count(k)) << k;
  EXPECT_TRUE(expected.count("/src/host/bridge.js"));
  EXPECT_TRUE(expected.count("/src/styles/stage.css"));

  std::vector<std::string> order;
  for (std::size_t i = 0; i < c.entry_count; ++i) order.push_back(c.entries[i].key);
  // Set equality means the table has no missing, duplicate-free extra or stray keys compared with
  // the tree.
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), expected);
  ASSERT_GE(order.size(), pages.size());
  // The first pages.size() keys must match the page list position by position; the rest must be in
  // ascending string order.
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + pages.size()), pages);
  EXPECT_TRUE(std::is_sorted(order.begin() + pages.size(), order.end()));

  // Every entry but three.js is the file as it is in the source tree.
  std::size_t scripts = 0;
  for (std::size_t i = 0; i < c.entry_count; ++i) {
    const std::string key = c.entries[i].key;
    // Decompressing every entry also proves that no entry is corrupt, not only the ones compared
    // below.
    auto bytes = decompress_entry(c.entries[i]);
    ASSERT_TRUE(bytes.has_value()) << key;
    // three.js is the one entry not compared byte for byte with the tree.
    if (key != "/vendor/three.min.js") {
      EXPECT_EQ(*bytes, read_source(key)) << key;
    }
    // The size check keeps compare in range for keys shorter than ".js"; every key ending in
    // ".js", three.js included, counts as a script.
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) ++scripts;
  }

  // One source-form hash per script, three.js included.
  ASSERT_EQ(c.script_hash_count, scripts);
  std::set<std::string> hashes;
  for (std::size_t i = 0; i < c.script_hash_count; ++i) {
    const std::string h = c.script_hashes[i];
    // 53 characters is "'sha256-" (8), the 44-character base64 form of a 32-byte SHA-256 digest,
    // and the closing quote (1).
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_EQ(h.rfind("'sha256-", 0), 0u) << h;
    EXPECT_EQ(h.back(), '\'') << h;
    hashes.insert(h);
  }
  // A set of the hashes as large as the script count means no two scripts share a hash.
  EXPECT_EQ(hashes.size(), scripts) << "every script has its own hash";
}

// Runs the generator on a tree of its own; its exit code and what it wrote.
struct GenRun {
  // The generator's exit status, or -1 when it did not exit normally.
  int code;
  std::string err, table;
};

GenRun run_generator(const std::filesystem::path& dir) {
  const auto out = dir / "out.cpp";
  const auto err = dir / "err.txt";
  // Every path is wrapped in single quotes for the shell, and the generator's stderr goes to
  // err.txt so the failure message can be checked.
  const std::string cmd = std::string("'") + TAV_GEN_CONTENT + "' --out '" + out.string() + "' --dist '" +
                          (dir / "dist").string() + "' --three '" + (dir / "three.js").string() + "' --config '" +
                          (dir / "config.json").string() + "' --bridge '" + (dir / "bridge.js").string() + "' 2>'" +
                          err.string() + "'";
  const int status = std::system(cmd.c_str());
  std::ifstream e(err), t(out);
  std::ostringstream es, ts;
  es << e.rdbuf();
  ts << t.rdbuf();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, es.str(), ts.str()};
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  // Parent directories are created first, so nested paths such as "dist/src/host/shared.js" can be
  // written in one call.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(ContentGenerator, EmbedsTheTreeAndFailsOnAReferenceToAMissingFile) {
  // The seed and the process id name the directory, so parallel or repeated runs do not share a
  // tree.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tav_gen_content_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                    std::to_string(static_cast<long>(::getpid())));
  // Clears anything left by an earlier run that failed before its cleanup.
  std::filesystem::remove_all(dir);
  write_text(dir / "three.js", "var THREE = {};\n");
  write_text(dir / "config.json", "{\"version\": \"0.4.0\"}\n");
  write_text(dir / "bridge.js", "// bridge\n");
  // The external https link must not count as a file reference; the stylesheet and the module
  // script must.
  write_text(dir / "dist/desktop.html",
             "<link rel=\"stylesheet\" href=\"./src/styles/main.css\">\n"
             "<a href=\"https://example.org/\">x</a>\n<script type=\"module\" src=\"./src/desktop.js\"></script>\n");
  // The @import must be followed to stage.css, while the data: url is not a file.
  write_text(dir / "dist/src/styles/main.css", "@import url('./stage.css');\n.a { background: url(\"data:x\"); }\n");
  write_text(dir / "dist/src/styles/stage.css", ".b {}\n");
  // An import spread over several lines and an export-from line both have to be followed.
  write_text(dir / "dist/src/desktop.js",
             "import {\n  a,\n  b,\n} from './host/shared.js';\nexport { c } from './host/more.js';\n");
  write_text(dir / "dist/src/host/shared.js", "export const a = 1, b = 2;\n");
  write_text(dir / "dist/src/host/more.js", "export const c = 3;\n");
  // A './species.js' string in a module field counts as a reference too.
  write_text(dir / "dist/src/engine/table.js", "export const ROWS = [{ module: './species.js' }];\n");
  write_text(dir / "dist/src/engine/species.js", "export class S {}\n");
  // This dot directory holds an import of a missing file; the generator must neither embed it nor
  // fail because of it.
  write_text(dir / "dist/.hidden/notes.js", "import './nowhere.js';\n");

  GenRun ok = run_generator(dir);
  EXPECT_EQ(ok.code, 0) << ok.err;
  for (const char* key : {"/src/host/shared.js", "/src/host/more.js", "/src/styles/stage.css", "/src/engine/species.js"})
    EXPECT_NE(ok.table.find(std::string("\"") + key + "\""), std::string::npos) << key;
  EXPECT_EQ(ok.table.find("notes.js"), std::string::npos);

  // A module, a stylesheet or a species module that is referred to but missing fails the build.
  for (const auto& gone : {"dist/src/host/more.js", "dist/src/styles/stage.css", "dist/src/engine/species.js"}) {
    // Each file is saved, removed and written back after the run, so each pass has exactly one
    // missing file.
    const std::string keep = read_file_text(dir / gone);
    std::filesystem::remove(dir / gone);
    GenRun bad = run_generator(dir);
    EXPECT_EQ(bad.code, 1) << gone;
    // substr(4) drops "dist", leaving the table key, e.g. "/src/host/more.js", which the error
    // message must name.
    EXPECT_NE(bad.err.find(std::string(gone).substr(4)), std::string::npos) << bad.err;
    write_text(dir / gone, keep);
  }
  std::filesystem::remove_all(dir);
}

TEST(EmbeddedContentTable, TheShowcaseAnswersTheRootAndUnknownPaths) {
  const EmbeddedContent& c = embedded_content();
  const std::string showcase = read_source("/index.html");
  // Checks that the source read is the showcase page before it is used as the expected bytes.
  ASSERT_NE(showcase.find("<title>塔沃 Tavorine · 极简 3D 桌面陪伴宠物</title>"), std::string::npos);
  // The empty path, the root, an extensionless name, unknown paths, a directory with and without a
  // slash, and a percent-encoded path must all fall back to "/index.html".
  for (const char* path : {"", "/", "/index.html", "/index", "/no/such/page", "/src", "/src/", "/%E9%9B%AA"}) {
    const ContentEntry* e = lookup_content(c, path);
    ASSERT_NE(e, nullptr) << path;
    EXPECT_STREQ(e->key, "/index.html") << path;
    EXPECT_EQ(decompress_entry(*e).value_or(""), showcase) << path;
    EXPECT_EQ(content_type_for(e->key), "text/html; charset=utf-8");
  }
  // The pages of the two windows keep their own names.
  EXPECT_STREQ(lookup_content(c, "/desktop.html")->key, "/desktop.html");
  // "/settings" without an extension resolves to "/settings.html", not to the showcase.
  EXPECT_STREQ(lookup_content(c, "/settings")->key, "/settings.html");
  EXPECT_STREQ(lookup_content(c, "/src/app.js")->key, "/src/app.js");
  EXPECT_STREQ(lookup_content(c, "/src/styles/landing.css")->key, "/src/styles/landing.css");
}

}  // namespace
}  // namespace tav
