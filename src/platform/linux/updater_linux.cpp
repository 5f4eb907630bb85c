// Linux services of the self-update subsystem.
#include "platform/updater.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// The current environment, handed on unchanged to every spawned program.
extern char** environ;

namespace tav::platform {
namespace {

// The pointers point into `program` and `args`, so these must outlive the returned vector.
// posix_spawn requires the final null entry.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::string temp_root() {
  const char* t = std::getenv("TMPDIR");
  // TMPDIR is used only when absolute; otherwise /tmp.
  if (t && *t == '/') return t;
  return "/tmp";
}

}  // namespace

// The file holds NUL-separated arguments; the first, the program itself, is dropped. For example
// "app\0--x\0" gives ["--x"]; the final NUL adds no empty entry because start then reaches the
// end.
Result<std::vector<std::string>> process_arguments() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  // errno can still be 0 after a failed open of the stream, so EACCES stands in for it.
  if (!f) return Err::from_errno(errno ? errno : EACCES);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

Result<std::string> write_private_file(std::string_view file_name, const std::vector<uint8_t>& bytes) {
  auto fail = [](const std::string& what) { return Err(what + ": " + std::strerror(errno)); };
  // mkdtemp replaces the XXXXXX, giving a new folder on every call.
  std::string dir_template = temp_root() + "/tavorine-update-XXXXXX";
  // mkdtemp creates the directory with mode 0700.
  if (!mkdtemp(dir_template.data())) return fail("cannot create the update folder");
  std::string path = dir_template + "/" + std::string(file_name);
  // O_EXCL with O_NOFOLLOW fails if anything already has this name; mode 0700 leaves the file
  // executable by its owner.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) {
    auto r = fail("cannot create the installer file");
    rmdir(dir_template.c_str());
    return r;
  }
  size_t off = 0;
  // write may take only part of the bytes, so the loop continues from the offset; EINTR is
  // retried.
  while (off < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      auto r = fail("cannot write the installer file");
      close(fd);
      unlink(path.c_str());
      rmdir(dir_template.c_str());
      return r;
    }
    off += static_cast<size_t>(w);
  }
  // fsync makes the bytes reach the disk before the path is returned; on any failure the file and
  // its folder are removed.
  if (fsync(fd) != 0 || close(fd) != 0) {
    auto r = fail("cannot write the installer file");
    unlink(path.c_str());
    rmdir(dir_template.c_str());
    return r;
  }
  return path;
}

void remove_private_file(const std::string& path) {
  unlink(path.c_str());
  size_t slash = path.rfind('/');
  // rmdir fails on a non-empty folder, so the folder goes only when the file was all it held.
  // slash > 0 avoids calling rmdir on an empty path.
  if (slash != std::string::npos && slash > 0) rmdir(path.substr(0, slash).c_str());
}

Status run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child reads /dev/null as standard input; the other descriptors are inherited.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  auto argv = argv_of(program, args);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn reports its error as its return value rather than in errno.
  if (rc != 0) return Err("cannot start " + program + ": " + std::strerror(rc));
  int status = 0;
  // Waiting is retried after EINTR, so the call returns only once the child has ended.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Err(std::string("cannot wait for the installer: ") + std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status))
    return Err("the installer ended with exit code " + std::to_string(WEXITSTATUS(status)));
  return Err("the installer was ended by signal " + std::to_string(WTERMSIG(status)));
}

Status start_detached(const std::string& program, const std::vector<std::string>& args, StartAs as) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // own_session starts the child in a new session with standard input from /dev/null; otherwise
  // every descriptor from 3 up is closed in the child. The child is never waited for here.
  if (as == StartAs::own_session) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  } else {
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  }
  auto argv = argv_of(program, args);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Err("cannot start " + program + ": " + std::strerror(rc));
  return {};
}

void end_process(int code) {
  sleep(10);
  // Buffered stdio output is flushed by hand, because _exit runs no atexit handlers and no static
  // destructors.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace tav::platform
