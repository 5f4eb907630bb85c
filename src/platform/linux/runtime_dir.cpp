#include "platform/linux/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tav::platform {
namespace {

// How many names of the fallback sequence are tried.
constexpr int kFallbackNames = 16;

bool is_private(const struct stat& st, uid_t uid) {
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 07777) == 0700;
}

// Makes `dir` (its parent must exist) or accepts the private one already
// there: true when the folder is ours, false when one that is not ours is in
// the way; fails when it cannot be made. A folder just made gets exactly 0700
// whatever the umask.
Result<bool> make_or_accept(const std::string& dir, uid_t uid) {
  if (mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return Err("cannot create " + dir + ": " + std::strerror(errno));
    struct stat st;
    return lstat(dir.c_str(), &st) == 0 && is_private(st, uid);
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && fchmod(fd, 0700) == 0;
  close(fd);
  return ok;
}

}  // namespace

Result<std::string> resolve_runtime_dir(const char* xdg, const std::string& base, uid_t uid) {
  if (xdg && xdg[0] == '/') {
    struct stat st;
    if (stat(xdg, &st) == 0 && is_private(st, uid)) return std::string(xdg);
  }
  const std::string first = base + "/tavorine-runtime-" + std::to_string(uid);
  for (int i = 0; i < kFallbackNames; ++i) {
    std::string dir = i == 0 ? first : first + "-" + std::to_string(i);
    Result<bool> made = make_or_accept(dir, uid);
    if (!made) return Err(made.error());
    if (*made) return dir;
  }
  return Err("no private runtime folder could be made under " + base);
}

Result<std::string> runtime_dir() {
  static const Result<std::string> dir = resolve_runtime_dir(std::getenv("XDG_RUNTIME_DIR"), "/tmp", geteuid());
  return dir;
}

}  // namespace tav::platform
