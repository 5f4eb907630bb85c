// The check of the pages' settings store: which path is in the way and why,
// read from a made-up file system.
#include <gtest/gtest.h>

#include <map>

#include "shell/storage_check.h"

namespace tav {
namespace {

using Fs = std::map<std::string, PathState>;

LookAtPath on(const Fs& fs) {
  return [fs](const std::string& path) {
    auto it = fs.find(path);
    return it == fs.end() ? PathState{PathKind::missing, false, 0} : it->second;
  };
}

constexpr PathState kFolder{PathKind::folder, true, 0};
constexpr PathState kFile{PathKind::file, true, 0};

TEST(StorageCheck, FileNameFollowsTheOrigin) {
  EXPECT_EQ(local_storage_file_name("tavorine", "localhost"), "tavorine_localhost_0.localstorage");
}

TEST(StorageCheck, NamesThePathInTheWayAndWhy) {
  const std::string base = "/home/u/.local/share/app/webview";
  const std::string folder = base + "/localstorage";
  const std::string file = folder + "/s.localstorage";
  struct Case {
    const char* name;
    Fs fs;
    std::string problem;  // empty: writable
  };
  const Case cases[] = {
      {"a working store", {{"/", kFolder}, {base, kFolder}, {folder, kFolder}, {file, kFile}}, ""},
      {"a first start: WebKit makes the folders", {{"/", kFolder}, {"/home/u", kFolder}}, ""},
      {"the store replaced by a folder", {{base, kFolder}, {folder, kFolder}, {file, kFolder}},
       file + ": Is a directory"},
      {"its folder replaced by a file", {{base, kFolder}, {folder, kFile}}, folder + ": Not a directory"},
      {"a file higher up", {{"/home/u/.local/share", kFile}}, "/home/u/.local/share: Not a directory"},
      {"a read-only store", {{base, kFolder}, {folder, kFolder}, {file, {PathKind::file, false, 0}}},
       file + ": Permission denied"},
      {"a read-only folder", {{base, kFolder}, {folder, {PathKind::folder, false, 0}}},
       folder + ": Permission denied"},
      {"a folder nobody may create in", {{"/home/u", {PathKind::folder, false, 0}}}, "/home/u: Permission denied"},
      {"something else in the store's place", {{base, kFolder}, {folder, kFolder}, {file, {PathKind::other, false, 0}}},
       file + ": Invalid argument"},
  };
  for (const auto& c : cases) {
    Status s = check_local_storage(base, "s.localstorage", on(c.fs));
    EXPECT_EQ(s.ok(), c.problem.empty()) << c.name;
    EXPECT_EQ(s.error(), c.problem) << c.name;
  }
}

TEST(StorageCheck, OneLineWithThePathAndTheReason) {
  std::string line = storage_problem_line("/x/localstorage: Not a directory");
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("/x/localstorage: Not a directory"), std::string::npos);
  EXPECT_EQ(line.rfind("tavorine: ", 0), 0u);
}

}  // namespace
}  // namespace tav
