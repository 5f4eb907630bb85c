/*
 * Picks the user's runtime folder and creates it when needed. resolve_runtime_dir accepts
 * $XDG_RUNTIME_DIR only when it passes is_private; otherwise private_fallback works out the cache
 * home, opens it (making missing parents), and then opens the app folder and runtime relative to
 * descriptors, so nothing below the cache home is looked up by path again. runtime_dir collects
 * the sources from the environment once and keeps the result in a function-local static, so the
 * first call decides for the whole process, failure included.
 */
#include "platform/linux/runtime_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tav::platform {
namespace {

constexpr char kRuntimeFolder[] = "runtime";

// Reads errno when called, so it must come straight after the failing call, before anything else
// can change errno; e.g. "cannot create /x: Permission denied".
std::string reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// Masking with 07777 keeps the setuid, setgid and sticky bits, so a folder with mode 01700 is
// refused as well; only exactly 0700 passes.
bool is_private(const struct stat& st, uid_t uid) {
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 07777) == 0700;
}

// A descriptor closed when it goes out of scope.
struct Fd {
  // -1 means there is nothing to close.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // Copying is deleted so each descriptor is closed exactly once.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// `path` without trailing slashes ("/" stays "/").
std::string trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // For example "/home/u//" becomes "/home/u", and "//" becomes "/".
  return path;
}

Result<std::string> cache_home_of(const RuntimeDirSources& s) {
  // A relative value is ignored rather than resolved against the working directory, and lookup
  // falls through to the next source.
  if (s.xdg_cache_home && s.xdg_cache_home[0] == '/') return trimmed(s.xdg_cache_home);
  std::string home;
  if (s.home && s.home[0] == '/')
    home = s.home;
  else if (!s.account_home.empty() && s.account_home[0] == '/')
    home = s.account_home;
  else
    return Err("no home folder to keep the runtime folder in");
  home = trimmed(home);
  // A home of "/" gives "/.cache" rather than "//.cache".
  return (home == "/" ? std::string() : home) + "/.cache";
}

// Makes the missing folders of the absolute `path`, each with mode 0700.
Status make_folders(const std::string& path) {
  // Starts at 1 to skip the leading slash. Tracing "/a/b": "/a" is made, pos becomes 3, then
  // "/a/b" is made, pos becomes 5 and the loop ends. Empty components from "//" are skipped by the
  // next > pos test.
  std::size_t pos = 1;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    if (next > pos) {
      std::string part = path.substr(0, next);
      // EEXIST leaves an existing component untouched, mode included; only the final folder is
      // checked later, by open_cache_home.
      if (mkdir(part.c_str(), 0700) == 0) {
        // 0700 whatever the umask, on the folder just made (never through a link).
        int fd = open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool ok = fd >= 0 && fchmod(fd, 0700) == 0;
        if (fd >= 0) close(fd);
        if (!ok) return Err(reason("cannot make " + part + " private"));
      } else if (errno != EEXIST) {
        return Err(reason("cannot create " + part));
      }
    }
    pos = next + 1;
  }
  return {};
}

// The cache home, made when missing; the user's own links to it are followed.
Result<int> open_cache_home(const std::string& path, uid_t uid) {
  struct stat st;
  // stat follows links, so a link to an existing folder is accepted here. Only ENOENT leads to
  // making the folders.
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Err(reason("cannot read " + path));
    if (Status made = make_folders(path); !made) return Err(made.error());
  }
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(reason("cannot open " + path));
  // The checks run on the opened descriptor, so the folder checked is the folder later used as the
  // parent. A 0755 folder passes; a group- or world-writable one fails.
  if (fstat(fd, &st) != 0 || st.st_uid != uid || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return Err(path + " is not a folder of the user's that only the user may write");
  }
  return fd;
}

struct OwnFolder {
  int fd;
  // The permission bits the folder ended up with.
  mode_t mode;
};

// The folder `name` in `parent`, made 0700 when missing; never a link, and
// always the user's.
Result<OwnFolder> open_own_folder(int parent, const char* name, const std::string& shown, uid_t uid) {
  // Made relative to the parent descriptor, so the parent is not looked up by path again.
  bool made = mkdirat(parent, name, 0700) == 0;
  if (!made && errno != EEXIST) return Err(reason("cannot create " + shown));
  // With O_NOFOLLOW a link in place of the folder fails to open, as does a file that is not a
  // directory.
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err(reason(shown + " is not a folder"));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
    close(fd);
    return Err(shown + " is not the user's");
  }
  // The mode passed to mkdirat is reduced by the umask, so a folder made here is set to 0700
  // explicitly; an existing one keeps its mode for the caller to judge.
  if (made && fchmod(fd, 0700) != 0) {
    close(fd);
    return Err(reason("cannot make " + shown + " private"));
  }
  return OwnFolder{fd, made ? static_cast<mode_t>(0700) : static_cast<mode_t>(st.st_mode & 07777)};
}

Result<std::string> private_fallback(const RuntimeDirSources& s, uid_t uid) {
  // The app folder must be a single path component, so it cannot lead out of the cache home.
  if (s.app_folder.empty() || s.app_folder.find('/') != std::string::npos || s.app_folder == "." ||
      s.app_folder == "..")
    return Err("no folder name for the program");
  Result<std::string> cache_home = cache_home_of(s);
  if (!cache_home) return Err(cache_home.error());
  Result<int> cache_fd = open_cache_home(*cache_home, uid);
  if (!cache_fd) return Err(cache_fd.error());
  // The descriptors only anchor the *at calls; Fd closes each on every return path, and only the
  // path is returned.
  Fd cache(*cache_fd);

  const std::string app_path = (*cache_home == "/" ? std::string() : *cache_home) + "/" + s.app_folder;
  Result<OwnFolder> app_dir = open_own_folder(cache.fd, s.app_folder.c_str(), app_path, uid);
  if (!app_dir) return Err(app_dir.error());
  Fd app(app_dir->fd);
  // Anyone else able to write the app folder could rename or replace the runtime entry inside it,
  // so such a folder is refused instead of repaired.
  if ((app_dir->mode & (S_IWGRP | S_IWOTH)) != 0) return Err(app_path + " may be written by others");

  const std::string runtime_path = app_path + "/" + kRuntimeFolder;
  Result<OwnFolder> runtime = open_own_folder(app.fd, kRuntimeFolder, runtime_path, uid);
  if (!runtime) return Err(runtime.error());
  Fd run(runtime->fd);
  // Ours, in a folder nobody else may write: it is made private again.
  if (runtime->mode != 0700 && fchmod(run.fd, 0700) != 0) return Err(reason("cannot make " + runtime_path + " private"));
  return runtime_path;
}

std::string account_home(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no limit, in which case 16384 bytes are used.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // Any failure gives an empty string, which cache_home_of treats as no home.
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) return {};
  return found->pw_dir;
}

}  // namespace

Result<std::string> resolve_runtime_dir(const RuntimeDirSources& sources, uid_t uid) {
  if (const char* xdg = sources.xdg_runtime_dir; xdg && xdg[0] == '/') {
    struct stat st;
    // stat follows links, so a link to a private folder is accepted. A missing or non-private
    // folder is not an error; the fallback is used.
    if (stat(xdg, &st) == 0 && is_private(st, uid)) return std::string(xdg);
  }
  return private_fallback(sources, uid);
}

Result<std::string> runtime_dir() {
  // A function-local static is initialised once, even with concurrent callers, so later changes to
  // the environment have no effect.
  static const Result<std::string> dir = [] {
    const uid_t uid = geteuid();
    RuntimeDirSources s;
    s.xdg_runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    s.xdg_cache_home = std::getenv("XDG_CACHE_HOME");
    s.home = std::getenv("HOME");
    // The password database is read only when neither $XDG_CACHE_HOME nor $HOME is absolute.
    const bool named = (s.xdg_cache_home && s.xdg_cache_home[0] == '/') || (s.home && s.home[0] == '/');
    if (!named) s.account_home = account_home(uid);
    s.app_folder = TAV_APP_FOLDER;
    return resolve_runtime_dir(s, uid);
  }();
  return dir;
}

}  // namespace tav::platform
