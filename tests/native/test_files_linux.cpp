// The file system calls on Linux (platform/files.h) and the session store made
// of them, on a real folder: links, links to nothing, pipes, the space probe,
// copies, private folders and their removal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "shell/storage_check.h"

namespace tav {
namespace {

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

  PathState live = platform::look_at_path(root_ + "/live");
  EXPECT_EQ(live.kind, PathKind::file);
  EXPECT_TRUE(live.readable);
  EXPECT_EQ(live.target, std::filesystem::canonical(root_ + "/store").string());
  PathState dangling = platform::look_at_path(root_ + "/dangling");
  EXPECT_EQ(dangling.kind, PathKind::link_to_nothing);
  EXPECT_EQ(dangling.target, root_ + "/nowhere/x");
  EXPECT_EQ(platform::look_at_path(root_ + "/dangling-abs").target, "/gone-tavorine/x");
  EXPECT_EQ(platform::look_at_path(root_ + "/pipe").kind, PathKind::other);
  EXPECT_EQ(platform::look_at_path(root_ + "/missing").kind, PathKind::missing);
  EXPECT_EQ(platform::look_at_path(root_ + "/store/under-a-file").kind, PathKind::missing);
  EXPECT_EQ(platform::look_at_path(root_).kind, PathKind::folder);
}

TEST_F(StorageFiles, TheSpaceProbeLeavesNothingBehind) {
  Result<void> room = platform::probe_space(root_, kStoreWriteProbeBytes);
  EXPECT_TRUE(room) << room.error();
  EXPECT_TRUE(std::filesystem::is_empty(root_));
  Result<void> missing = platform::probe_space(root_ + "/missing", kStoreWriteProbeBytes);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.code(), ENOENT);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST_F(StorageFiles, ASessionStoreHoldsACopyAndGoesAway) {
  write(root_ + "/s.localstorage", "settings");
  write(root_ + "/s.localstorage-journal", "journal");
  write(root_ + "/s.localstorage-wal", "newest writes");
  write(root_ + "/s.localstorage-shm", "log index");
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
    EXPECT_EQ(read(*made + "/localstorage/t.localstorage-wal"), "newest writes");
    // The log's index is rebuilt from the log by whoever opens the copy.
    EXPECT_FALSE(std::filesystem::exists(*made + "/localstorage/t.localstorage-shm"));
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
  EXPECT_EQ(read(root_ + "/s.localstorage-wal"), "newest writes");
  EXPECT_EQ(read(root_ + "/s.localstorage-shm"), "log index");
  // No place for it: the reason.
  Result<std::string> none = make_session_store({root_ + "/missing"}, "t.localstorage", "");
  EXPECT_FALSE(none);
  EXPECT_EQ(none.error(), "No such file or directory");
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(StorageFiles, ACopyIsNewAndPrivateAndNeverReplacesAFile) {
  write(root_ + "/from", "settings");
  write(root_ + "/taken", "keep me");
  ASSERT_EQ(mkfifo((root_ + "/pipe").c_str(), 0600), 0);

  Result<void> copied = platform::copy_file(root_ + "/from", root_ + "/to");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(read(root_ + "/to"), "settings");
  EXPECT_EQ(mode_of(root_ + "/to"), 0600u);

  Result<void> over = platform::copy_file(root_ + "/from", root_ + "/taken");
  EXPECT_FALSE(over);
  EXPECT_EQ(over.code(), EEXIST);
  EXPECT_EQ(read(root_ + "/taken"), "keep me");

  Result<void> from_pipe = platform::copy_file(root_ + "/pipe", root_ + "/to-pipe");
  EXPECT_FALSE(from_pipe);
  EXPECT_EQ(from_pipe.code(), EINVAL);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/to-pipe"));

  Result<void> from_nothing = platform::copy_file(root_ + "/missing", root_ + "/to-missing");
  EXPECT_EQ(from_nothing.code(), ENOENT);
}

TEST_F(StorageFiles, PrivateFoldersAndTheirRemoval) {
  Result<std::string> made = platform::make_private_folder(root_, "p-");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->rfind(root_ + "/p-", 0), 0u) << *made;
  EXPECT_EQ(mode_of(*made), 0700u);

  Result<std::string> nowhere = platform::make_private_folder(root_ + "/missing", "p-");
  EXPECT_FALSE(nowhere);
  EXPECT_EQ(nowhere.code(), ENOENT);

  Result<void> sub = platform::make_folder(*made + "/sub");
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_EQ(mode_of(*made + "/sub"), 0700u);
  EXPECT_EQ(platform::make_folder(*made + "/sub").code(), EEXIST);
  EXPECT_EQ(platform::make_folder(root_ + "/missing/sub").code(), ENOENT);

  // A link inside is removed, not followed: what it leads to stays.
  ASSERT_EQ(mkdir((root_ + "/outside").c_str(), 0700), 0);
  write(root_ + "/outside/kept", "kept");
  ASSERT_EQ(symlink((root_ + "/outside").c_str(), (*made + "/sub/link").c_str()), 0);
  write(*made + "/sub/file", "x");
  platform::remove_tree(*made);
  EXPECT_FALSE(std::filesystem::exists(*made));
  EXPECT_EQ(read(root_ + "/outside/kept"), "kept");
}

TEST_F(StorageFiles, ResolvedPathsFollowEveryLink) {
  write(root_ + "/store", "data");
  ASSERT_EQ(symlink("store", (root_ + "/link").c_str()), 0);
  Result<std::string> real = platform::resolved_path(root_ + "/link");
  ASSERT_TRUE(real) << real.error();
  EXPECT_EQ(*real, std::filesystem::canonical(root_ + "/store").string());
  EXPECT_EQ(platform::resolved_path(root_ + "/missing").code(), ENOENT);
}

}  // namespace
}  // namespace tav
