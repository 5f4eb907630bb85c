// Single instance on Linux: an exclusive flock on
// <runtime dir>/<name>.lock, and a Unix stream socket <runtime dir>/<name>.sock
// (mode 0600) as the activation channel. A message counts only when it comes
// from a process of the same user (SO_PEERCRED) and is exactly the
// activation message. A socket path too long for a socket address (the
// runtime folder may sit deep in a home folder) is reached through a
// descriptor of its folder.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/linux/runtime_dir.h"
#include "platform/services.h"

namespace tav::platform {
namespace {

constexpr char kActivationMessage[] = "TavorineSingleInstanceTarget_v1 activate\n";
constexpr std::size_t kActivationMessageLen = sizeof(kActivationMessage) - 1;

// <runtime dir>/<name><suffix>, or why there is no runtime folder.
Result<std::string> channel_path(std::string_view name, const char* suffix) {
  Result<std::string> dir = runtime_dir();
  if (!dir) return dir.err();
  return *dir + "/" + std::string(name) + suffix;
}

bool fill_address(const std::string& path, sockaddr_un* addr) {
  if (path.empty() || path.size() >= sizeof(addr->sun_path)) return false;
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

using AddressCall = int (*)(int, const sockaddr*, socklen_t);

// bind or connect `sock` to the socket at the absolute `path`. When the path
// does not fit a socket address, its folder is opened and the socket named
// as /proc/self/fd/<folder>/<name>, which the kernel resolves like the path.
int at_socket_path(AddressCall call, int sock, const std::string& path) {
  sockaddr_un addr;
  if (fill_address(path, &addr)) return call(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  const std::size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  int rc = -1;
  if (fill_address("/proc/self/fd/" + std::to_string(dir) + path.substr(slash), &addr))
    rc = call(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  else
    errno = ENAMETOOLONG;
  const int e = errno;
  close(dir);
  errno = e;
  return rc;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

struct Endpoint {
  int listen_fd = -1;
  int wake_read = -1;
  int wake_write = -1;
  std::string path;
};

}  // namespace

Result<InstanceLock> try_instance_lock(std::string_view name) {
  Result<std::string> lock_path = channel_path(name, ".lock");
  if (!lock_path) return lock_path.err();
  const std::string& path = *lock_path;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int e = errno;
    // A lock file that we may not open belongs to someone holding it.
    if (e == EACCES || e == EPERM) return InstanceLock{-1, true};
    return Err::from_errno(e);
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close(fd);
    if (e == EWOULDBLOCK) return InstanceLock{-1, true};
    return Err::from_errno(e);
  }
  return InstanceLock{fd, false};
}

void close_instance_lock(int handle) {
  if (handle >= 0) close(handle);
}

Status post_activation(std::string_view name) {
  Result<std::string> sock_path = channel_path(name, ".sock");
  if (!sock_path) return sock_path.err();
  const std::string& path = *sock_path;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Err::from_errno(errno);
  if (at_socket_path(connect, fd, path) != 0) {
    const int e = errno;
    close(fd);
    return Err::from_errno(e);
  }
  if (!peer_is_same_user(fd)) {
    close(fd);
    return Err("the endpoint belongs to another user");
  }
  // The message is tiny; a connected Unix socket takes it at once.
  ssize_t n = send(fd, kActivationMessage, kActivationMessageLen, MSG_NOSIGNAL);
  const int e = errno;
  close(fd);
  if (n == static_cast<ssize_t>(kActivationMessageLen)) return {};
  return n < 0 ? Err::from_errno(e) : Err("the activation message was cut short");
}

Result<intptr_t> open_activation_endpoint(std::string_view name) {
  Result<std::string> sock_path = channel_path(name, ".sock");
  if (!sock_path) return sock_path.err();
  auto* ep = new Endpoint;
  ep->path = *sock_path;
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int e = errno;
    delete ep;
    return Err::from_errno(e);
  }
  ep->wake_read = pipefd[0];
  ep->wake_write = pipefd[1];
  int e = 0;
  ep->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (ep->listen_fd >= 0) {
    // A socket file left by an instance that ended without withdrawing it.
    unlink(ep->path.c_str());
    if (at_socket_path(bind, ep->listen_fd, ep->path) == 0 &&
        chmod(ep->path.c_str(), 0600) == 0 && listen(ep->listen_fd, 16) == 0) {
      return reinterpret_cast<intptr_t>(ep);
    }
    e = errno;
    unlink(ep->path.c_str());
  } else {
    e = errno;
  }
  if (ep->listen_fd >= 0) close(ep->listen_fd);
  close(ep->wake_read);
  close(ep->wake_write);
  delete ep;
  return Err::from_errno(e);
}

void serve_activation_endpoint(intptr_t endpoint, const std::function<void()>& on_activate) {
  auto* ep = reinterpret_cast<Endpoint*>(endpoint);
  for (;;) {
    pollfd fds[2] = {{ep->listen_fd, POLLIN, 0}, {ep->wake_read, POLLIN, 0}};
    int rc = poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;  // shut
    if (fds[0].revents & (POLLERR | POLLNVAL)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int conn = accept4(ep->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) continue;
    bool valid = false;
    if (peer_is_same_user(conn)) {
      char buf[64];
      std::size_t got = 0;
      // A sender gets half a second to deliver the few bytes of the message.
      timespec start;
      clock_gettime(CLOCK_MONOTONIC, &start);
      while (got < sizeof(buf)) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= 500) break;
        pollfd p{conn, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(500 - elapsed)) <= 0) break;
        ssize_t n = recv(conn, buf + got, sizeof(buf) - got, 0);
        if (n <= 0) break;  // the sender closed: the message is complete
        got += static_cast<std::size_t>(n);
      }
      valid = got == kActivationMessageLen && std::memcmp(buf, kActivationMessage, got) == 0;
    }
    close(conn);
    if (valid) on_activate();
  }
}

void shut_activation_endpoint(intptr_t endpoint) {
  auto* ep = reinterpret_cast<Endpoint*>(endpoint);
  unlink(ep->path.c_str());
  char b = 1;
  (void)!write(ep->wake_write, &b, 1);
}

void free_activation_endpoint(intptr_t endpoint) {
  auto* ep = reinterpret_cast<Endpoint*>(endpoint);
  close(ep->listen_fd);
  close(ep->wake_read);
  close(ep->wake_write);
  delete ep;
}

void sleep_ms(unsigned ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace tav::platform
