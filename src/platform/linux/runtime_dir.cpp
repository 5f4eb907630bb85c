#include "platform/linux/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tav::platform {
namespace {

// How many names of the fallback sequence are tried.
constexpr int kFallbackNames = 16;

bool is_private(const struct stat& st, uid_t uid) {
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 07777) == 0700;
}

enum class Made { ours, refused, failed };

// Makes `dir` (its parent must exist) or accepts the private one already
// there. A folder just made gets exactly 0700 whatever the umask.
Made make_or_accept(const std::string& dir, uid_t uid, std::string* error) {
  if (mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) {
      if (error) *error = "cannot create " + dir + ": " + std::strerror(errno);
      return Made::failed;
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0 && is_private(st, uid)) return Made::ours;
    return Made::refused;
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Made::refused;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && fchmod(fd, 0700) == 0;
  close(fd);
  return ok ? Made::ours : Made::refused;
}

}  // namespace

std::optional<std::string> resolve_runtime_dir(const char* xdg, const std::string& base, uid_t uid,
                                               std::string* error) {
  if (xdg && xdg[0] == '/') {
    struct stat st;
    if (stat(xdg, &st) == 0 && is_private(st, uid)) return std::string(xdg);
  }
  const std::string first = base + "/tavorine-runtime-" + std::to_string(uid);
  for (int i = 0; i < kFallbackNames; ++i) {
    std::string dir = i == 0 ? first : first + "-" + std::to_string(i);
    switch (make_or_accept(dir, uid, error)) {
      case Made::ours:
        return dir;
      case Made::failed:
        return std::nullopt;
      case Made::refused:
        break;
    }
  }
  if (error) *error = "no private runtime folder could be made under " + base;
  return std::nullopt;
}

std::optional<std::string> runtime_dir(std::string* error) {
  static std::once_flag once;
  static std::optional<std::string> dir;
  static std::string why;
  std::call_once(once, [] { dir = resolve_runtime_dir(std::getenv("XDG_RUNTIME_DIR"), "/tmp", geteuid(), &why); });
  if (!dir && error) *error = why;
  return dir;
}

}  // namespace tav::platform
