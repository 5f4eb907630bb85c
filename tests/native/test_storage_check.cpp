// The check of the pages' settings store: which path is in the way and why,
// whether the stored settings can still be read, and where a write would land
// (read from a made-up file system). The file system calls behind it are
// tested on a real folder in test_files_linux.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "shell/storage_check.h"

namespace tav {
namespace {

using Fs = std::map<std::string, PathState>;

// Turns a map into the path lookup that check_local_storage takes. The map is captured by copy, so
// the lambda does not depend on the caller's table staying alive. A path not in the map gets a
// value-initialised PathState, which the cases use for a path that is not there.
LookAtPath on(const Fs& fs) {
  return [fs](const std::string& path) {
    auto it = fs.find(path);
    return it == fs.end() ? PathState{} : it->second;
  };
}

// The fields go in order: kind, writable, readable, the errno a write would fail with (0 for
// none), and a link target. A folder here is always readable.
PathState folder(bool writable = true, int error = 0) { return {PathKind::folder, writable, true, error, {}}; }
// A non-empty target makes this a link that resolves to an existing file, as in "a link to a store
// elsewhere", where the write probe lands in the target's folder rather than the store's own.
PathState file(bool writable = true, bool readable = true, int error = 0, std::string target = {}) {
  return {PathKind::file, writable, readable, error, std::move(target)};
}
// A link whose target is absent. The check follows the target path to decide whether SQLite could
// create the file there, and reports problems against the link's own path.
PathState link_to(std::string target) { return {PathKind::link_to_nothing, false, false, 0, std::move(target)}; }
// Anything that is neither a file, a folder nor a link, such as a pipe; the check reports it with
// the EINVAL message.
const PathState kPipe{PathKind::other, false, false, 0, {}};

TEST(StorageCheck, FileNameFollowsTheOrigin) {
  // The two names are joined with underscores, and "_0.localstorage" is appended.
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
  // Each case lists only the paths that matter. The problem is the offending path, a colon and
  // strerror's message for the errno the check chose. Example, the first start: base, its folder
  // and its parents up to /home/u are absent, so nothing is in the way, and the free-space probe
  // runs on /home/u, the deepest folder that exists.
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
  // Each case gets its own probed list, so one case's probes cannot leak into the next.
  for (const auto& c : cases) {
    std::vector<std::string> probed;
    auto probe = [&](const std::string& where) {
      probed.push_back(where);
      // Each call is recorded. A non-zero space_error makes the probe fail with that errno, which
      // the check reports against the probed folder, as in "a full disk" with ENOSPC.
      return c.space_error ? Result<void>(Err::from_errno(c.space_error)) : Result<void>();
    };
    StoreCheck found = check_local_storage(base, "s.localstorage", on(c.fs), probe);
    // ok() is true exactly when the problem text is empty.
    EXPECT_EQ(found.ok(), c.problem.empty()) << c.name;
    EXPECT_EQ(found.problem, c.problem) << c.name;
    // Readability is reported apart from the problem: a read-only store, or one on a read-only
    // file system, still names the store as readable, so stored settings load although writes
    // fail.
    EXPECT_EQ(found.readable_store, c.readable ? store : "") << c.name;
    // Cases that stop before a write could land leave probed empty and skip this check. Otherwise
    // exactly one probe must have run, and at that folder.
    if (!c.probed.empty()) {
      EXPECT_EQ(probed, std::vector<std::string>{c.probed}) << c.name;
    }
  }
}

TEST(StorageCheck, OneLineSaysWhatTheProgramRunsOn) {
  // The second argument chooses the tail: true says the stored settings are in use, false says the
  // program runs on its defaults.
  std::string used = storage_problem_line("/x/localstorage: No space left on device", true);
  std::string defaults = storage_problem_line("/x/localstorage: Not a directory", false);
  for (const auto& line : {used, defaults}) {
    // Both forms are a single line that opens with the program's name and the problem in
    // parentheses.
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

}  // namespace
}  // namespace tav
