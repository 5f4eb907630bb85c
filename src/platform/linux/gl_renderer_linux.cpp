#include "platform/gl_renderer.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tav::platform {
namespace {

// In the child: the renderer string of a GLX context on $DISPLAY, or nothing.
void write_renderer(int fd) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return;
  int attrs[] = {GLX_RGBA, None};
  if (XVisualInfo* vi = glXChooseVisual(dpy, DefaultScreen(dpy), attrs)) {
    Window root = RootWindow(dpy, vi->screen);
    XSetWindowAttributes wa{};
    wa.colormap = XCreateColormap(dpy, root, vi->visual, AllocNone);
    Window win = XCreateWindow(dpy, root, 0, 0, 1, 1, 0, vi->depth, InputOutput, vi->visual, CWColormap, &wa);
    if (GLXContext ctx = glXCreateContext(dpy, vi, nullptr, True)) {
      if (glXMakeCurrent(dpy, win, ctx)) {
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) {
          size_t left = std::strlen(name);
          while (left > 0) {
            ssize_t n = write(fd, name, left);
            if (n <= 0) break;
            name += n;
            left -= static_cast<size_t>(n);
          }
        }
        glXMakeCurrent(dpy, None, nullptr);
      }
      glXDestroyContext(dpy, ctx);
    }
    XDestroyWindow(dpy, win);
    XFreeColormap(dpy, wa.colormap);
    XFree(vi);
  }
  XCloseDisplay(dpy);
}

}  // namespace

Result<std::string> gl_renderer_name(int timeout_ms) {
  if (!getenv("DISPLAY")) return Err("no display");
  int fds[2];
  if (pipe(fds) != 0) return Err::from_errno(errno);
  pid_t pid = fork();
  if (pid < 0) {
    const int e = errno;
    close(fds[0]);
    close(fds[1]);
    return Err("fork failed: " + std::string(std::strerror(e)), e);
  }
  if (pid == 0) {
    close(fds[0]);
    write_renderer(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool finished = false;
  while (!finished && out.size() < 512) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[256];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) finished = true;
    else out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (!finished) {
    // A driver that hangs is left behind: the program starts with WebKit's defaults.
    kill(pid, SIGKILL);
    out.clear();
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out.empty()) return Err("the driver did not answer");
  return out;
}

}  // namespace tav::platform
