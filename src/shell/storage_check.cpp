#include "shell/storage_check.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tav {
namespace {

std::string reason(int code) { return std::strerror(code); }

std::string parent_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A folder that holds the store, or will once WebKit creates it (with its
// missing parents): the nearest existing one must be a writable folder.
// That folder, or "<path>: <reason>".
Result<std::string> nearest_existing_folder(const std::string& folder, const LookAtPath& look) {
  std::string at = folder;
  for (;;) {
    PathState s = look(at);
    switch (s.kind) {
      case PathKind::folder:
        if (!s.writable) return Err(at + ": " + reason(s.error ? s.error : EACCES));
        return at;
      case PathKind::missing: {
        std::string up = parent_of(at);
        if (up == at) return Err(at + ": " + reason(ENOENT));
        at = up;
        continue;
      }
      case PathKind::link_to_nothing:
        return Err(at + ": " + reason(ENOENT));
      case PathKind::file:
        return Err(at + ": " + reason(ENOTDIR));
      case PathKind::other:
        return Err(at + ": " + reason(s.error ? s.error : ENOTDIR));
    }
  }
}

// A link to nothing in the store's place works when the file it names can be
// created: its folder exists and may be written (SQLite creates the file, not
// its folders). The folder the store's writes then land in, or the reason why
// it cannot be created.
constexpr int kMaxLinkHops = 8;
Result<std::string> folder_for_link_target(std::string target, const LookAtPath& look) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    PathState t = look(target);
    if (t.kind == PathKind::link_to_nothing) {
      target = t.target;
      continue;
    }
    if (t.kind != PathKind::missing) return Err(reason(EINVAL));  // changed under us
    PathState p = look(parent_of(target));
    switch (p.kind) {
      case PathKind::folder:
        if (!p.writable) return Err(reason(p.error ? p.error : EACCES));
        return parent_of(target);
      case PathKind::missing:
      case PathKind::link_to_nothing:
        return Err(reason(ENOENT));
      case PathKind::file:
        return Err(reason(ENOTDIR));
      case PathKind::other:
        return Err(reason(p.error ? p.error : ENOTDIR));
    }
  }
  return Err(reason(ELOOP));
}

int copy_file(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return errno;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return EINVAL;
  }
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    int e = errno;
    close(in);
    return e;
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
  return rc;
}

}  // namespace

std::string local_storage_file_name(std::string_view scheme, std::string_view host) {
  return std::string(scheme) + "_" + std::string(host) + "_0.localstorage";
}

StoreCheck check_local_storage(const std::string& base_dir, const std::string& file_name, const LookAtPath& look,
                               const ProbeSpace& probe) {
  StoreCheck out;
  std::string folder = base_dir + "/localstorage";
  std::string file = folder + "/" + file_name;
  PathState s = look(file);
  if (s.kind == PathKind::file && s.readable) out.readable_store = file;

  Result<std::string> existing = nearest_existing_folder(folder, look);
  if (!existing) {
    out.problem = existing.error();
    return out;
  }
  // Where WebKit's writes land (the store and its journal beside it).
  std::string write_folder = *existing;
  switch (s.kind) {
    case PathKind::missing: break;
    case PathKind::folder: out.problem = file + ": " + reason(EISDIR); break;
    case PathKind::other: out.problem = file + ": " + reason(s.error ? s.error : EINVAL); break;
    case PathKind::file:
      if (!s.writable) out.problem = file + ": " + reason(s.error ? s.error : EACCES);
      else if (!s.target.empty()) write_folder = parent_of(s.target);
      break;
    case PathKind::link_to_nothing: {
      Result<std::string> target_folder = folder_for_link_target(s.target, look);
      if (!target_folder) out.problem = file + ": " + target_folder.error();
      else write_folder = *target_folder;
      break;
    }
  }
  if (!out.problem.empty()) return out;
  if (int e = probe(write_folder); e != 0) out.problem = write_folder + ": " + reason(e);
  return out;
}

std::string storage_problem_line(const std::string& problem, bool stored_settings_used) {
  return "tavorine: settings cannot be saved (" + problem + "): the program " +
         (stored_settings_used ? "uses the stored settings" : "runs on its defaults") +
         ", and changes last only until it quits";
}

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

int probe_space(const std::string& folder) {
  // An unnamed file where the file system has them; else a named one,
  // unlinked at once. Either way nothing is left behind.
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = folder + "/.tavorine-space-check-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) return errno;
  int rc = posix_fallocate(fd, 0, kStoreWriteProbeBytes);
  close(fd);
  return rc;
}

Result<std::string> make_session_store(const std::vector<std::string>& parents, const std::string& file_name,
                                       const std::string& stored_settings) {
  int last = ENOENT;
  for (const std::string& parent : parents) {
    if (parent.empty()) continue;
    std::string folder = parent + "/tavorine-session-store-XXXXXX";
    if (!mkdtemp(folder.data())) {
      last = errno;
      continue;
    }
    std::string store_folder = folder + "/localstorage";
    int rc = mkdir(store_folder.c_str(), 0700) == 0 ? 0 : errno;
    if (rc == 0 && !stored_settings.empty()) {
      rc = copy_file(stored_settings, store_folder + "/" + file_name);
      // A journal left by an interrupted write belongs to the store (beside
      // the file it names, a link followed).
      std::string journal = stored_settings + "-journal";
      if (char* real = realpath(stored_settings.c_str(), nullptr)) {
        journal = std::string(real) + "-journal";
        std::free(real);
      }
      struct stat st;
      if (rc == 0 && stat(journal.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        rc = copy_file(journal, store_folder + "/" + file_name + "-journal");
    }
    if (rc == 0) return folder;
    last = rc;
    remove_session_store(folder);
  }
  return Err(reason(last));
}

void remove_session_store(const std::string& folder) {
  if (folder.empty()) return;
  nftw(
      folder.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) {
        std::remove(path);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace tav
