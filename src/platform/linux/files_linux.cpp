// The file system on Linux: lstat/stat/access for what is at a path, an
// unnamed file for the space probe, mkdtemp/mkdir, a plain copy, realpath and
// nftw.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"

namespace tav::platform {
namespace {

std::string parent_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

PathState look_at_path(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    // Missing, or in a place this process cannot look into.
    if (errno == ENOENT || errno == ENOTDIR) return {PathKind::missing, false, false, 0, {}};
    return {PathKind::other, false, false, errno, {}};
  }
  std::string target;
  if (S_ISLNK(st.st_mode)) {
    if (stat(path.c_str(), &st) != 0) {
      int e = errno;
      if (e != ENOENT && e != ENOTDIR) return {PathKind::other, false, false, e, {}};
      // A link to nothing: the path its text names.
      std::string text(PATH_MAX, '\0');
      ssize_t n = readlink(path.c_str(), text.data(), text.size());
      if (n < 0) return {PathKind::other, false, false, errno, {}};
      text.resize(static_cast<std::size_t>(n));
      if (text.empty()) return {PathKind::other, false, false, ENOENT, {}};
      if (text.front() != '/') text = parent_of(path) + "/" + text;
      return {PathKind::link_to_nothing, false, false, 0, text};
    }
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  PathKind kind = S_ISDIR(st.st_mode) ? PathKind::folder : S_ISREG(st.st_mode) ? PathKind::file : PathKind::other;
  PathState out{kind, false, false, 0, target};
  if (kind == PathKind::other) return out;
  int mode = kind == PathKind::folder ? (W_OK | X_OK) : W_OK;
  out.writable = access(path.c_str(), mode) == 0;
  if (!out.writable) out.error = errno;
  out.readable = access(path.c_str(), R_OK) == 0;
  return out;
}

Result<void> probe_space(const std::string& folder, long bytes) {
  // An unnamed file where the file system has them; else a named one,
  // unlinked at once. Either way nothing is left behind.
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = folder + "/.tavorine-space-check-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) return Err::from_errno(errno);
  int rc = posix_fallocate(fd, 0, bytes);
  close(fd);
  if (rc != 0) return Err::from_errno(rc);
  return {};
}

Result<std::string> make_private_folder(const std::string& parent, std::string_view prefix) {
  std::string folder = parent + "/" + std::string(prefix) + "XXXXXX";
  if (!mkdtemp(folder.data())) return Err::from_errno(errno);
  return folder;
}

Result<void> make_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) return Err::from_errno(errno);
  return {};
}

Result<void> copy_file(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return Err::from_errno(errno);
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return Err::from_errno(EINVAL);
  }
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    int e = errno;
    close(in);
    return Err::from_errno(e);
  }
  int rc = 0;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = errno;
    if (n <= 0) break;
    for (ssize_t off = 0; off < n && rc == 0;) {
      ssize_t w = write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) rc = errno;
      else off += w;
    }
    if (rc != 0) break;
  }
  close(in);
  if (close(out) != 0 && rc == 0) rc = errno;
  if (rc != 0) return Err::from_errno(rc);
  return {};
}

Result<std::string> resolved_path(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return Err::from_errno(errno);
  std::string out = real;
  std::free(real);
  return out;
}

void remove_tree(const std::string& folder) {
  if (folder.empty()) return;
  nftw(
      folder.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) {
        std::remove(path);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace tav::platform
