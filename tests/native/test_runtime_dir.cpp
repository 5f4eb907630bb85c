// The runtime folder resolver against a real file system: which folder it
// takes for each state of $XDG_RUNTIME_DIR and of the fallback under the base
// folder, and that it never creates parents or accepts a folder others can use.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/runtime_dir.h"

namespace tav::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

struct Sandbox {
  std::string base;
  uid_t uid = geteuid();
  Sandbox() {
    char tmpl[] = "/tmp/tav-runtime-test-XXXXXX";
    base = mkdtemp(tmpl);
  }
  ~Sandbox() { fs::remove_all(base); }
  std::string fallback(int n = 0) const {
    std::string first = base + "/tavorine-runtime-" + std::to_string(uid);
    return n == 0 ? first : first + "-" + std::to_string(n);
  }
  std::string dir(const std::string& name, mode_t mode, uid_t owner = geteuid()) const {
    std::string p = base + "/" + name;
    fs::create_directory(p);
    chmod(p.c_str(), mode);
    if (owner != geteuid()) {
      EXPECT_EQ(chown(p.c_str(), owner, owner), 0);
    }
    return p;
  }
};

mode_t mode_of(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct Case {
  const char* name;
  // Prepares the sandbox; returns the value of XDG_RUNTIME_DIR (nullopt: unset).
  std::function<std::optional<std::string>(Sandbox&)> setup;
  // The expected folder (nullopt: none).
  std::function<std::optional<std::string>(const Sandbox&, const std::optional<std::string>& xdg)> expect;
  bool needs_root = false;
};

std::optional<std::string> unset(Sandbox&) { return std::nullopt; }
auto the_xdg = [](const Sandbox&, const std::optional<std::string>& xdg) { return xdg; };
auto fallback_n = [](int n) {
  return [n](const Sandbox& s, const std::optional<std::string>&) -> std::optional<std::string> {
    return s.fallback(n);
  };
};

TEST(RuntimeDir, EachCase) {
  const Case cases[] = {
      {"unset: the fallback is made", unset, fallback_n(0)},
      {"empty", [](Sandbox&) { return std::optional<std::string>(""); }, fallback_n(0)},
      {"relative", [](Sandbox&) { return std::optional<std::string>("run"); }, fallback_n(0)},
      {"pointing nowhere (nothing is created there)",
       [](Sandbox& s) { return std::optional<std::string>(s.base + "/nowhere/run"); }, fallback_n(0)},
      {"pointing at a file",
       [](Sandbox& s) {
         std::ofstream(s.base + "/file") << "x";
         return std::optional<std::string>(s.base + "/file");
       },
       fallback_n(0)},
      {"a 0777 folder", [](Sandbox& s) { return std::optional<std::string>(s.dir("run", 0777)); }, fallback_n(0)},
      {"a 0750 folder", [](Sandbox& s) { return std::optional<std::string>(s.dir("run", 0750)); }, fallback_n(0)},
      {"a 1700 folder", [](Sandbox& s) { return std::optional<std::string>(s.dir("run", 01700)); }, fallback_n(0)},
      {"a private folder of the user's", [](Sandbox& s) { return std::optional<std::string>(s.dir("run", 0700)); },
       the_xdg},
      {"a 0700 folder of someone else's",
       [](Sandbox& s) { return std::optional<std::string>(s.dir("run", 0700, kOtherUser)); }, fallback_n(0), true},
      {"the fallback exists and is private: taken again",
       [](Sandbox& s) {
         s.dir(fs::path(s.fallback()).filename(), 0700);
         return std::nullopt;
       },
       fallback_n(0)},
      {"the fallback is 0777: the next name",
       [](Sandbox& s) {
         s.dir(fs::path(s.fallback()).filename(), 0777);
         return std::nullopt;
       },
       fallback_n(1)},
      {"the fallback is someone else's: the next name",
       [](Sandbox& s) {
         s.dir(fs::path(s.fallback()).filename(), 0700, kOtherUser);
         return std::nullopt;
       },
       fallback_n(1), true},
      {"the fallback is a link to a private folder: the next name",
       [](Sandbox& s) {
         fs::create_directory_symlink(s.dir("private", 0700), s.fallback());
         return std::nullopt;
       },
       fallback_n(1)},
      {"the fallback is a file, its next name is 0755: the one after",
       [](Sandbox& s) {
         std::ofstream(s.fallback()) << "x";
         s.dir(fs::path(s.fallback(1)).filename(), 0755);
         return std::nullopt;
       },
       fallback_n(2)},
      {"every name is taken: none",
       [](Sandbox& s) {
         for (int i = 0; i < 16; ++i) s.dir(fs::path(s.fallback(i)).filename(), 0777);
         return std::nullopt;
       },
       [](const Sandbox&, const std::optional<std::string>&) { return std::optional<std::string>(); }},
      {"the base is missing: none, and it is not created",
       [](Sandbox& s) {
         fs::remove_all(s.base);
         return std::nullopt;
       },
       [](const Sandbox&, const std::optional<std::string>&) { return std::optional<std::string>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;  // chown needs root
    Sandbox s;
    std::optional<std::string> xdg = c.setup(s);
    std::optional<std::string> want = c.expect(s, xdg);
    const mode_t fallback_before = mode_of(s.fallback());
    Result<std::string> resolved = resolve_runtime_dir(xdg ? xdg->c_str() : nullptr, s.base, s.uid);
    std::optional<std::string> got;
    if (resolved) got = *resolved;
    EXPECT_EQ(got, want);
    if (got) {
      EXPECT_EQ(mode_of(*got), 0700u);
      struct stat st;
      ASSERT_EQ(lstat(got->c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, s.uid);
    } else {
      EXPECT_FALSE(resolved.error().empty());
    }
    if (xdg && xdg->find("/nowhere/") != std::string::npos) {
      EXPECT_FALSE(fs::exists(s.base + "/nowhere"));
    }
    if (!fs::exists(s.base)) continue;
    // A folder that was there keeps its rights.
    if (fallback_before != 0) {
      EXPECT_EQ(mode_of(s.fallback()), fallback_before);
    }
  }
}

TEST(RuntimeDir, AFolderItMakesIsPrivateWhateverTheUmask) {
  Sandbox s;
  mode_t old = umask(0277);
  Result<std::string> got = resolve_runtime_dir(nullptr, s.base, s.uid);
  umask(old);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(*got, s.fallback());
  EXPECT_EQ(mode_of(*got), 0700u);
  // And a second process of the user finds the same one.
  Result<std::string> again = resolve_runtime_dir(nullptr, s.base, s.uid);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, s.fallback());
}

}  // namespace
}  // namespace tav::platform
