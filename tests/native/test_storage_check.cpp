// The check of the pages' settings store: which path is in the way and why,
// whether the stored settings can still be read, and where a write would land
// (read from a made-up file system); then the file system calls behind it
// (links to nothing, pipes, the session store's copy) on a real folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "shell/storage_check.h"

namespace tav {
namespace {

using Fs = std::map<std::string, PathState>;

LookAtPath on(const Fs& fs) {
  return [fs](const std::string& path) {
    auto it = fs.find(path);
    return it == fs.end() ? PathState{} : it->second;
  };
}

PathState folder(bool writable = true, int error = 0) { return {PathKind::folder, writable, true, error, {}}; }
PathState file(bool writable = true, bool readable = true, int error = 0, std::string target = {}) {
  return {PathKind::file, writable, readable, error, std::move(target)};
}
PathState link_to(std::string target) { return {PathKind::link_to_nothing, false, false, 0, std::move(target)}; }
const PathState kPipe{PathKind::other, false, false, 0, {}};

TEST(StorageCheck, FileNameFollowsTheOrigin) {
  EXPECT_EQ(local_storage_file_name("tavorine", "localhost"), "tavorine_localhost_0.localstorage");
}

TEST(StorageCheck, NamesThePathInTheWayAndWhy) {
  const std::string base = "/home/u/.local/share/app/webview";
  const std::string dir = base + "/localstorage";
  const std::string store = dir + "/s.localstorage";
  struct Case {
    const char* name;
    Fs fs;
    std::string problem;           // empty: writable
    bool readable;                 // the stored settings can be read
    std::string probed = {};       // the folder a write would land in (checked when writable)
    int space_error = 0;           // what the probe of free space answers
  };
  const Case cases[] = {
      {"a working store", {{"/", folder()}, {base, folder()}, {dir, folder()}, {store, file()}}, "", true, dir},
      {"a first start: WebKit makes the folders", {{"/", folder()}, {"/home/u", folder()}}, "", false, "/home/u"},
      {"the store replaced by a folder", {{base, folder()}, {dir, folder()}, {store, folder()}},
       store + ": Is a directory", false},
      {"its folder replaced by a file", {{base, folder()}, {dir, file()}}, dir + ": Not a directory", false},
      {"a file higher up", {{"/home/u/.local/share", file()}}, "/home/u/.local/share: Not a directory", false},
      {"a read-only store", {{base, folder()}, {dir, folder()}, {store, file(false)}},
       store + ": Permission denied", true},
      {"a store on a read-only file system", {{base, folder()}, {dir, folder()}, {store, file(false, true, EROFS)}},
       store + ": Read-only file system", true},
      {"a store nobody may read or write", {{base, folder()}, {dir, folder()}, {store, file(false, false)}},
       store + ": Permission denied", false},
      {"a read-only folder", {{base, folder()}, {dir, folder(false)}, {store, file()}},
       dir + ": Permission denied", true},
      {"a folder nobody may create in", {{"/home/u", folder(false)}}, "/home/u: Permission denied", false},
      {"a pipe in the store's place", {{base, folder()}, {dir, folder()}, {store, kPipe}},
       store + ": Invalid argument", false},
      {"a link to nothing in a missing folder", {{base, folder()}, {dir, folder()}, {store, link_to("/gone/x")}},
       store + ": No such file or directory", false},
      {"a link to nothing in a read-only folder",
       {{base, folder()}, {dir, folder()}, {store, link_to("/mnt/ro/x")}, {"/mnt/ro", folder(false)}},
       store + ": Permission denied", false},
      {"a link to nothing under a file",
       {{base, folder()}, {dir, folder()}, {store, link_to("/etc/f/x")}, {"/etc/f", file()}},
       store + ": Not a directory", false},
      {"a link that leads back to itself", {{base, folder()}, {dir, folder()}, {store, link_to(store)}},
       store + ": Too many levels of symbolic links", false},
      {"a link to a file that SQLite can create",
       {{base, folder()}, {dir, folder()}, {store, link_to("/sync/s")}, {"/sync", folder()}}, "", false, "/sync"},
      {"a link to a link to a file that can be created",
       {{base, folder()}, {dir, folder()}, {store, link_to("/a/l")}, {"/a/l", link_to("/sync/s")},
        {"/sync", folder()}},
       "", false, "/sync"},
      {"a link to a store elsewhere",
       {{base, folder()}, {dir, folder()}, {store, file(true, true, 0, "/sync/s")}}, "", true, "/sync"},
      {"a full disk", {{base, folder()}, {dir, folder()}, {store, file()}},
       dir + ": No space left on device", true, dir, ENOSPC},
      {"a full disk at the first start", {{"/", folder()}, {"/home/u", folder()}},
       "/home/u: No space left on device", false, "/home/u", ENOSPC},
      {"a used-up quota", {{base, folder()}, {dir, folder()}, {store, file()}},
       dir + ": Disk quota exceeded", true, dir, EDQUOT},
  };
  for (const auto& c : cases) {
    std::vector<std::string> probed;
    auto probe = [&](const std::string& where) {
      probed.push_back(where);
      return c.space_error;
    };
    StoreCheck found = check_local_storage(base, "s.localstorage", on(c.fs), probe);
    EXPECT_EQ(found.ok(), c.problem.empty()) << c.name;
    EXPECT_EQ(found.problem, c.problem) << c.name;
    EXPECT_EQ(found.readable_store, c.readable ? store : "") << c.name;
    if (!c.probed.empty()) {
      EXPECT_EQ(probed, std::vector<std::string>{c.probed}) << c.name;
    }
  }
}

TEST(StorageCheck, OneLineSaysWhatTheProgramRunsOn) {
  std::string used = storage_problem_line("/x/localstorage: No space left on device", true);
  std::string defaults = storage_problem_line("/x/localstorage: Not a directory", false);
  for (const auto& line : {used, defaults}) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.rfind("tavorine: settings cannot be saved (/x/localstorage: ", 0), 0u) << line;
  }
  EXPECT_EQ(used,
            "tavorine: settings cannot be saved (/x/localstorage: No space left on device): the program uses the "
            "stored settings, and changes last only until it quits");
  EXPECT_EQ(defaults,
            "tavorine: settings cannot be saved (/x/localstorage: Not a directory): the program runs on its "
            "defaults, and changes last only until it quits");
}

class StorageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "tav-store-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root_;
};

TEST_F(StorageFiles, LooksAtLinksAndPipesWithoutFollowingThemBlindly) {
  write(root_ + "/store", "data");
  ASSERT_EQ(symlink("store", (root_ + "/live").c_str()), 0);
  ASSERT_EQ(symlink("nowhere/x", (root_ + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("/gone-tavorine/x", (root_ + "/dangling-abs").c_str()), 0);
  ASSERT_EQ(mkfifo((root_ + "/pipe").c_str(), 0600), 0);

  PathState live = look_at_path(root_ + "/live");
  EXPECT_EQ(live.kind, PathKind::file);
  EXPECT_TRUE(live.readable);
  EXPECT_EQ(live.target, std::filesystem::canonical(root_ + "/store").string());
  PathState dangling = look_at_path(root_ + "/dangling");
  EXPECT_EQ(dangling.kind, PathKind::link_to_nothing);
  EXPECT_EQ(dangling.target, root_ + "/nowhere/x");
  EXPECT_EQ(look_at_path(root_ + "/dangling-abs").target, "/gone-tavorine/x");
  EXPECT_EQ(look_at_path(root_ + "/pipe").kind, PathKind::other);
  EXPECT_EQ(look_at_path(root_ + "/missing").kind, PathKind::missing);
  EXPECT_EQ(look_at_path(root_ + "/store/under-a-file").kind, PathKind::missing);
  EXPECT_EQ(look_at_path(root_).kind, PathKind::folder);
}

TEST_F(StorageFiles, TheSpaceProbeLeavesNothingBehind) {
  EXPECT_EQ(probe_space(root_), 0);
  EXPECT_TRUE(std::filesystem::is_empty(root_));
  EXPECT_EQ(probe_space(root_ + "/missing"), ENOENT);
}

TEST_F(StorageFiles, ASessionStoreHoldsACopyAndGoesAway) {
  write(root_ + "/s.localstorage", "settings");
  write(root_ + "/s.localstorage-journal", "journal");
  ASSERT_EQ(symlink("s.localstorage", (root_ + "/link").c_str()), 0);
  const std::string parent = root_ + "/run";
  ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);

  for (const std::string& from : {root_ + "/s.localstorage", root_ + "/link"}) {
    // A parent where no folder can be made is passed over.
    Result<std::string> made = make_session_store({root_ + "/missing", parent}, "t.localstorage", from);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->rfind(parent + "/tavorine-session-store-", 0), 0u) << *made;
    struct stat st;
    ASSERT_EQ(stat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(read(*made + "/localstorage/t.localstorage"), "settings");
    EXPECT_EQ(read(*made + "/localstorage/t.localstorage-journal"), "journal");
    remove_session_store(*made);
    EXPECT_FALSE(std::filesystem::exists(*made));
  }
  // Nothing stored: an empty store folder.
  Result<std::string> empty = make_session_store({parent}, "t.localstorage", "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::filesystem::is_empty(*empty + "/localstorage"));
  remove_session_store(*empty);
  EXPECT_TRUE(std::filesystem::is_empty(parent));
  // The originals are as they were.
  EXPECT_EQ(read(root_ + "/s.localstorage"), "settings");
  EXPECT_EQ(read(root_ + "/s.localstorage-journal"), "journal");
  // No place for it: the reason.
  Result<std::string> none = make_session_store({root_ + "/missing"}, "t.localstorage", "");
  EXPECT_FALSE(none);
  EXPECT_EQ(none.error(), "No such file or directory");
}

}  // namespace
}  // namespace tav
