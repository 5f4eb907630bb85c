// The runtime folder resolver against a real file system: which folder it
// takes for each state of $XDG_RUNTIME_DIR, and for its fallback in the user's
// cache home, each state of the folders on the way; that it never follows a
// link below the cache home, never accepts a folder others can write or own,
// and that a second process of the user finds the same folder.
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

// A uid other than the test's own, for cases that chown; those cases are marked needs_root and run
// only as root.
constexpr uid_t kOtherUser = 65534;
// kApp is the program's folder name under the cache home, so the fallback is <cache
// home>/kApp/runtime.
constexpr char kApp[] = "com.tavorine.test";

// A private folder of the test's; `home` is the user's home in it. The
// sources start as a session without XDG_RUNTIME_DIR nor XDG_CACHE_HOME.
struct Sandbox {
  std::string base;
  std::string home;
  // The uid the resolver checks ownership against: the effective uid, so every folder the test
  // makes without chown belongs to it.
  uid_t uid = geteuid();
  // Each optional stands for one environment variable: nullopt means unset, while an engaged empty
  // string means set but empty, and sources() passes these as null or a pointer.
  std::optional<std::string> xdg_runtime, xdg_cache, home_env;
  // The home from the user's account, used when $HOME is unset or relative; it stays empty unless
  // a case sets it, so resetting home_env alone leaves no home.
  std::string account_home;
  Sandbox() {
    char tmpl[] = "/tmp/tav-runtime-test-XXXXXX";
    base = mkdtemp(tmpl);
    home = base + "/home";
    fs::create_directory(home);
    // Home is made private whatever the umask, so each case changes only the folders below it.
    chmod(home.c_str(), 0700);
    home_env = home;
  }
  ~Sandbox() {
    std::error_code ec;
    // The owner's rights are added back to base before removal, and the error_code overloads keep
    // a teardown failure from throwing.
    fs::permissions(base, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(base, ec);
  }
  std::string cache() const { return home + "/.cache"; }
  std::string app() const { return cache() + "/" + kApp; }
  // The default expectation: base/home/.cache/kApp/runtime.
  std::string fallback() const { return app() + "/runtime"; }
  // A folder at `path` (parents made as they come), with `mode` and owner.
  std::string dir(const std::string& path, mode_t mode, uid_t owner = geteuid()) const {
    fs::create_directories(path);
    // chmod after creation sets the exact mode, so a requested 0777 stays 0777 under a umask of
    // 022.
    chmod(path.c_str(), mode);
    // chown is called only when another owner is asked for, because it fails without root.
    if (owner != geteuid()) {
      EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
    }
    return path;
  }
  RuntimeDirSources sources() const {
    RuntimeDirSources s;
    // These pointers borrow from the sandbox's strings, so the sources stay valid only while this
    // Sandbox lives and its optionals are unchanged.
    s.xdg_runtime_dir = xdg_runtime ? xdg_runtime->c_str() : nullptr;
    s.xdg_cache_home = xdg_cache ? xdg_cache->c_str() : nullptr;
    s.home = home_env ? home_env->c_str() : nullptr;
    s.account_home = account_home;
    s.app_folder = kApp;
    return s;
  }
  std::optional<std::string> resolve() const {
    // The uid is passed apart from the sources, so ownership is judged against s.uid.
    Result<std::string> r = resolve_runtime_dir(sources(), uid);
    if (!r) {
      // A failure must always explain itself, so every case expecting none also checks that the
      // error text is not empty.
      EXPECT_FALSE(r.error().empty());
      return std::nullopt;
    }
    return *r;
  }
};

mode_t mode_of(const std::string& p) {
  struct stat st;
  // The mask keeps the permission, set-id and sticky bits. lstat reports a link's own mode, and a
  // missing path gives 0, which never equals 0700.
  return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

using Expect = std::function<std::optional<std::string>(const Sandbox&)>;
struct Case {
  const char* name;
  std::function<void(Sandbox&)> setup;
  Expect expect;
  // Cases with needs_root chown in their setup and are skipped unless the effective uid is 0.
  bool needs_root = false;
};

// The expected path is computed from the case's own sandbox, because base differs for every case.
const Expect the_fallback = [](const Sandbox& s) -> std::optional<std::string> { return s.fallback(); };
const Expect none = [](const Sandbox&) -> std::optional<std::string> { return std::nullopt; };

TEST(RuntimeDir, EachCase) {
  // Each case runs in a fresh Sandbox, so no folder made by one case affects another.
  const Case cases[] = {
      // $XDG_RUNTIME_DIR
      {"unset: the fallback in the cache home is made", [](Sandbox&) {}, the_fallback},
      {"empty", [](Sandbox& s) { s.xdg_runtime = ""; }, the_fallback},
      {"relative", [](Sandbox& s) { s.xdg_runtime = "run"; }, the_fallback},
      {"pointing nowhere (nothing is created there)",
       [](Sandbox& s) { s.xdg_runtime = s.base + "/nowhere/run"; }, the_fallback},
      {"pointing at a file",
       [](Sandbox& s) {
         // The temporary ofstream writes and closes at the end of the statement, leaving a regular
         // file where a folder is expected.
         std::ofstream(s.base + "/file") << "x";
         s.xdg_runtime = s.base + "/file";
       },
       the_fallback},
      {"a 0777 folder", [](Sandbox& s) { s.xdg_runtime = s.dir(s.base + "/run", 0777); }, the_fallback},
      {"a 0750 folder", [](Sandbox& s) { s.xdg_runtime = s.dir(s.base + "/run", 0750); }, the_fallback},
      {"a 1700 folder", [](Sandbox& s) { s.xdg_runtime = s.dir(s.base + "/run", 01700); }, the_fallback},
      {"a private folder of the user's", [](Sandbox& s) { s.xdg_runtime = s.dir(s.base + "/run", 0700); },
       [](const Sandbox& s) -> std::optional<std::string> { return s.base + "/run"; }},
      {"a 0700 folder of someone else's",
       [](Sandbox& s) { s.xdg_runtime = s.dir(s.base + "/run", 0700, kOtherUser); }, the_fallback, true},

      // Where the cache home is
      {"$XDG_CACHE_HOME, absolute (trailing slash dropped)",
       [](Sandbox& s) { s.xdg_cache = s.dir(s.base + "/cache", 0700) + "/"; },
       [](const Sandbox& s) -> std::optional<std::string> { return s.base + "/cache/" + kApp + "/runtime"; }},
      {"$XDG_CACHE_HOME relative: ignored", [](Sandbox& s) { s.xdg_cache = "cache"; }, the_fallback},
      {"$HOME with a trailing slash", [](Sandbox& s) { s.home_env = s.home + "/"; }, the_fallback},
      {"$HOME unset: the account's home",
       [](Sandbox& s) {
         s.home_env.reset();
         // With $HOME unset, the account's home leads to the same fallback as $HOME would.
         s.account_home = s.home;
       },
       the_fallback},
      {"$HOME relative: the account's home",
       [](Sandbox& s) {
         s.home_env = "home";
         s.account_home = s.home;
       },
       the_fallback},
      {"no home at all: none", [](Sandbox& s) { s.home_env.reset(); }, none},
      {"a missing cache home is made, with its missing parents",
       [](Sandbox& s) { s.xdg_cache = s.base + "/deep/er/cache"; },
       [](const Sandbox& s) -> std::optional<std::string> {
         // Every missing folder from base/deep down to runtime is expected to be created.
         return s.base + "/deep/er/cache/" + kApp + "/runtime";
       }},
      {"a cache home the user links elsewhere is followed",
       [](Sandbox& s) { fs::create_directory_symlink(s.dir(s.base + "/disk/cache", 0700), s.cache()); },
       the_fallback},

      // The cache home itself
      {"a cache home others may write: none", [](Sandbox& s) { s.dir(s.cache(), 0777); }, none},
      {"a sticky cache home others may write: none", [](Sandbox& s) { s.dir(s.cache(), 01777); }, none},
      {"a cache home the group may write: none", [](Sandbox& s) { s.dir(s.cache(), 0770); }, none},
      {"a 0755 cache home", [](Sandbox& s) { s.dir(s.cache(), 0755); }, the_fallback},
      {"a cache home that is a file: none", [](Sandbox& s) { std::ofstream(s.cache()) << "x"; }, none},
      {"a cache home of someone else's: none", [](Sandbox& s) { s.dir(s.cache(), 0755, kOtherUser); }, none,
       true},

      // The program's folder in it
      {"the program's folder exists, 0755", [](Sandbox& s) { s.dir(s.app(), 0755); }, the_fallback},
      {"the program's folder others may write: none", [](Sandbox& s) { s.dir(s.app(), 0777); }, none},
      {"the program's folder is a link to a private folder: none (never followed)",
       [](Sandbox& s) {
         s.dir(s.cache(), 0700);
         // The link points at a private folder of the user's, so only the refusal to follow a link
         // can explain the answer none.
         fs::create_directory_symlink(s.dir(s.base + "/elsewhere", 0700), s.app());
       },
       none},
      {"the program's folder is a file: none",
       [](Sandbox& s) {
         s.dir(s.cache(), 0700);
         // The cache home itself is private here, so only the file in the program folder's place
         // can make the answer none.
         std::ofstream(s.app()) << "x";
       },
       none},
      {"the program's folder is someone else's: none", [](Sandbox& s) { s.dir(s.app(), 0700, kOtherUser); }, none,
       true},

      // The runtime folder
      {"the runtime folder exists and is private: taken again", [](Sandbox& s) { s.dir(s.fallback(), 0700); },
       the_fallback},
      {"the runtime folder is 0755: made private again", [](Sandbox& s) { s.dir(s.fallback(), 0755); },
       the_fallback},
      {"the runtime folder is a link to a private folder: none (never followed)",
       [](Sandbox& s) {
         s.dir(s.app(), 0700);
         // As with the program's folder, the target is private and owned by the user, so only the
         // link itself is refused.
         fs::create_directory_symlink(s.dir(s.base + "/elsewhere", 0700), s.fallback());
       },
       none},
      {"the runtime folder is someone else's: none", [](Sandbox& s) { s.dir(s.fallback(), 0700, kOtherUser); },
       none, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;  // chown needs root
    Sandbox s;
    c.setup(s);
    // The expectation is evaluated after setup, since some expectations depend on paths the setup
    // created.
    std::optional<std::string> want = c.expect(s);
    std::optional<std::string> got = s.resolve();
    EXPECT_EQ(got, want);
    if (got) {
      // Whatever mode the folder had before, the result must end at exactly 0700; for example, the
      // 0755 runtime folder is made private again.
      EXPECT_EQ(mode_of(*got), 0700u);
      struct stat st;
      // lstat is used so that a link accepted as the result would fail the S_ISDIR check.
      ASSERT_EQ(lstat(got->c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, s.uid);
    }
    // This is checked in every case: the resolver never creates folders for a $XDG_RUNTIME_DIR it
    // rejects, as in the "pointing nowhere" case.
    EXPECT_FALSE(fs::exists(s.base + "/nowhere"));
  }
}

TEST(RuntimeDir, WhatItMakesIsPrivateWhateverTheUmask) {
  Sandbox s;
  s.xdg_cache = s.base + "/new/cache";
  // Under umask 0277 a new folder asked for as 0777 would get 0500 (0777 & ~0277), so the 0700
  // checks below prove the resolver sets the mode itself.
  mode_t old = umask(0277);
  std::optional<std::string> got = s.resolve();
  // The umask is restored before any assertion, so a failing ASSERT cannot leave the process umask
  // changed.
  umask(old);
  const std::string cache = s.base + "/new/cache";
  ASSERT_EQ(got, cache + "/" + kApp + "/runtime");
  // Every folder the resolver made, from base/new down to the runtime folder, is checked, not only
  // the last one.
  for (const std::string& p : {s.base + "/new", cache, cache + "/" + kApp, *got}) {
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }
  // And a second process of the user finds the same one.
  EXPECT_EQ(s.resolve(), got);
}

}  // namespace
}  // namespace tav::platform
