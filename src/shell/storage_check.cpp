#include "shell/storage_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
Result<void> check_folder(const std::string& folder, const LookAtPath& look) {
  std::string at = folder;
  for (;;) {
    PathState s = look(at);
    switch (s.kind) {
      case PathKind::folder:
        if (!s.writable) return Err(at + ": " + reason(EACCES));
        return {};
      case PathKind::missing: {
        std::string up = parent_of(at);
        if (up == at) return Err(at + ": " + reason(ENOENT));
        at = up;
        continue;
      }
      case PathKind::file:
        return Err(at + ": " + reason(ENOTDIR));
      case PathKind::other:
        return Err(at + ": " + reason(s.error ? s.error : ENOTDIR));
    }
  }
}

}  // namespace

std::string local_storage_file_name(std::string_view scheme, std::string_view host) {
  return std::string(scheme) + "_" + std::string(host) + "_0.localstorage";
}

Result<void> check_local_storage(const std::string& base_dir, const std::string& file_name, const LookAtPath& look) {
  std::string folder = base_dir + "/localstorage";
  if (Result<void> s = check_folder(folder, look); !s) return s;
  std::string file = folder + "/" + file_name;
  PathState s = look(file);
  switch (s.kind) {
    case PathKind::missing: return {};
    case PathKind::folder: return Err(file + ": " + reason(EISDIR));
    case PathKind::other: return Err(file + ": " + reason(s.error ? s.error : EINVAL));
    case PathKind::file:
      if (!s.writable) return Err(file + ": " + reason(EACCES));
      return {};
  }
  return {};
}

std::string storage_problem_line(const std::string& problem) {
  return "tavorine: settings cannot be saved (" + problem +
         "): the program runs on its defaults and keeps no change";
}

PathState look_at_path(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // Missing, or in a place this process cannot look into.
    if (errno == ENOENT || errno == ENOTDIR) return {PathKind::missing, false, 0};
    return {PathKind::other, false, errno};
  }
  PathKind kind = S_ISDIR(st.st_mode) ? PathKind::folder : S_ISREG(st.st_mode) ? PathKind::file : PathKind::other;
  int mode = kind == PathKind::folder ? (W_OK | X_OK) : W_OK;
  return {kind, access(path.c_str(), mode) == 0, 0};
}

}  // namespace tav
