// Which folder the program hands WebKit for its web-process module: only the
// two places next to its own executable, installed first.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/web_extension_dir.h"

namespace tav {
namespace {

// A directory counts only if it holds the module file. Paths are joined as text, with ".." left
// unresolved. The lib location is tried before the one beside the program. A relative or empty
// program path yields nothing, and the working folder is never consulted. A program at "/" gives
// "/web-extensions".
TEST(WebExtensionDir, FoundNextToTheProgramOnly) {
  const std::string lib = std::string("/lib/tavorine/web-extensions/") + kWebExtensionFile;
  const std::string tree = std::string("/web-extensions/") + kWebExtensionFile;
  struct Case {
    const char* what;
    std::string exe;
    std::set<std::string> files;
    std::optional<std::string> dir;
  } cases[] = {
      {"installed", "/usr/bin/tavorine", {"/usr/bin/../lib/tavorine/web-extensions/" + std::string(kWebExtensionFile)},
       "/usr/bin/../lib/tavorine/web-extensions"},
      {"unpacked under a prefix", "/opt/t/bin/tavorine", {"/opt/t/bin/.." + lib}, "/opt/t/bin/../lib/tavorine/web-extensions"},
      {"build tree", "/src/build/tavorine", {"/src/build" + tree}, "/src/build/web-extensions"},
      {"both: the installed one", "/p/bin/tavorine", {"/p/bin/.." + lib, "/p/bin" + tree}, "/p/bin/../lib/tavorine/web-extensions"},
      {"a folder without the module", "/usr/bin/tavorine", {"/usr/bin/../lib/tavorine/web-extensions/other.so"}, std::nullopt},
      {"nothing beside the program", "/tmp/x/tavorine", {}, std::nullopt},
      {"only in the working folder", "/usr/bin/tavorine", {"web-extensions/" + std::string(kWebExtensionFile)}, std::nullopt},
      {"a relative program path", "build/tavorine", {"build" + tree}, std::nullopt},
      {"no program path", "", {"/web-extensions/" + std::string(kWebExtensionFile)}, std::nullopt},
      {"a program at the root", "/tavorine", {tree}, "/web-extensions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> asked;
    // Records every path that is checked, so the loop below can require each of them to be
    // absolute.
    auto has = [&](const std::string& p) {
      asked.insert(p);
      return c.files.count(p) > 0;
    };
    EXPECT_EQ(find_web_extensions_dir(c.exe, has), c.dir);
    for (const auto& p : asked) EXPECT_EQ(p.front(), '/') << p;
  }
}

}  // namespace
}  // namespace tav
