// The XDG autostart entry: $XDG_CONFIG_HOME/autostart/tavorine.desktop
// (XDG_CONFIG_HOME defaults to ~/.config). Written to a temporary file in the
// same folder and renamed over the entry, so a reader never sees a part.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/services.h"

namespace tav::platform {
namespace {

constexpr char kEntryName[] = "tavorine.desktop";

std::string autostart_folder() {
  const gchar* config = g_get_user_config_dir();
  if (!config || config[0] != '/') return {};
  return std::string(config) + "/autostart";
}

std::string entry_path() {
  std::string dir = autostart_folder();
  return dir.empty() ? std::string() : dir + "/" + kEntryName;
}

int write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    off += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

Result<std::optional<std::string>> read_autostart_entry() {
  std::string path = entry_path();
  if (path.empty()) return std::optional<std::string>();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return std::optional<std::string>();
    return Err::from_errno(e);
  }
  if (!S_ISREG(st.st_mode)) return Err("the autostart entry is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err::from_errno(errno ? errno : EACCES);
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::optional<std::string>(ss.str());
}

Status prepare_autostart_folder() {
  std::string dir = autostart_folder();
  if (dir.empty()) return Err::from_errno(ENOENT);
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return Err::from_errno(errno ? errno : EACCES);
  if (access(dir.c_str(), W_OK | X_OK) != 0) return Err::from_errno(errno);
  return {};
}

Status write_autostart_entry(const std::string& content) {
  std::string path = entry_path();
  if (path.empty()) return Err::from_errno(ENOENT);
  std::string tmpl = path + ".XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return Err::from_errno(errno);
  int rc = fchmod(fd, 0644) != 0 ? errno : 0;
  if (rc == 0) rc = write_all(fd, content);
  if (rc == 0 && fsync(fd) != 0) rc = errno;
  if (close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && rename(tmpl.c_str(), path.c_str()) != 0) rc = errno;
  if (rc == 0) return {};
  unlink(tmpl.c_str());
  return Err::from_errno(rc);
}

Status remove_autostart_entry() {
  std::string path = entry_path();
  if (path.empty()) return Err::from_errno(ENOENT);
  if (unlink(path.c_str()) != 0) return Err::from_errno(errno);
  return {};
}

Result<std::string> autostart_folder_uri() {
  std::string dir = autostart_folder();
  if (dir.empty()) return Err::from_errno(ENOENT);
  gchar* uri = g_filename_to_uri(dir.c_str(), nullptr, nullptr);
  if (!uri) return Err::from_errno(ENOENT);
  std::string out = uri;
  g_free(uri);
  return out;
}

Result<std::string> program_path() {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      return Err::from_errno(errno);
    }
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

Status check_program_file(const std::string& path) {
  if (path.empty()) return Err::from_errno(ENOENT);
  std::string full = path;
  if (path.find('/') == std::string::npos) {
    gchar* found = g_find_program_in_path(path.c_str());
    if (!found) return Err::from_errno(ENOENT);
    full = found;
    g_free(found);
  }
  struct stat st;
  if (stat(full.c_str(), &st) != 0) return Err::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return Err::from_errno(EACCES);
  if (access(full.c_str(), X_OK) != 0) return Err::from_errno(errno);
  return {};
}

}  // namespace tav::platform
