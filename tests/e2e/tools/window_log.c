/* Records what the X server does with the top-level windows of a display,
 * from the moment it starts: one line per event of the root window's
 * substructure, written at once, in the server's order:
 *
 *   create WIN X Y W H
 *   configure WIN X Y W H
 *   reparent WIN TOP        (TOP: the top-level window WIN now lies in, 0 for the root)
 *   map WIN
 *   unmap WIN
 *   destroy WIN
 *
 * (window ids in decimal; X Y W H as the server reports them). It prints
 * "ready" once it listens. A line "sync" on standard input is answered with
 * "synced" once the window manager has handled everything the server gave it
 * before: the recorder asks the manager for the frame extents of a window of
 * its own (_NET_REQUEST_FRAME_EXTENTS) and waits for the answer, and a
 * manager handles its requests in order (the request goes again each second
 * until one is answered: any answer will do).
 *
 * usage: window_log    (DISPLAY from the environment)
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "frame_extents.h"

static Window root_win;

/* The child of the root that holds `w` (w itself when it is one), 0 when w
 * is the root or gone. */
static Window top_level(Display *dpy, Window w) {
  for (;;) {
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    if (w == root_win || !XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == root_win) return w;
    w = parent;
  }
}

static int ignore_errors(Display *dpy, XErrorEvent *e) {
  (void)dpy;
  (void)e;
  return 0;
}

int main(void) {
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "window_log: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  root_win = DefaultRootWindow(dpy);
  XSelectInput(dpy, root_win, SubstructureNotifyMask);
  /* The window the sync asks about: never mapped. */
  Window own = XCreateSimpleWindow(dpy, root_win, -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(dpy, own, PropertyChangeMask);
  Atom extents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
  XSync(dpy, False);
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("ready\n");

  int syncing = 0, pending_syncs = 0, resend = 0;
  char input[256];
  size_t input_len = 0;
  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      switch (e.type) {
        case CreateNotify:
          printf("create %lu %d %d %d %d\n", e.xcreatewindow.window, e.xcreatewindow.x, e.xcreatewindow.y,
                 e.xcreatewindow.width, e.xcreatewindow.height);
          break;
        case ConfigureNotify:
          if (e.xconfigure.event == root_win)
            printf("configure %lu %d %d %d %d\n", e.xconfigure.window, e.xconfigure.x, e.xconfigure.y,
                   e.xconfigure.width, e.xconfigure.height);
          break;
        case ReparentNotify:
          printf("reparent %lu %lu\n", e.xreparent.window,
                 e.xreparent.parent == root_win ? 0UL : top_level(dpy, e.xreparent.parent));
          break;
        case MapNotify:
          if (e.xmap.event == root_win) printf("map %lu\n", e.xmap.window);
          break;
        case UnmapNotify:
          if (e.xunmap.event == root_win) printf("unmap %lu\n", e.xunmap.window);
          break;
        case DestroyNotify:
          if (e.xdestroywindow.event == root_win) printf("destroy %lu\n", e.xdestroywindow.window);
          break;
        case PropertyNotify:
          if (e.xproperty.window == own && e.xproperty.atom == extents && e.xproperty.state == PropertyNewValue &&
              syncing) {
            syncing = 0;
            printf("synced\n");
          }
          break;
        default:
          break;
      }
    }
    if ((!syncing && pending_syncs > 0) || resend) {
      if (!resend) pending_syncs--;
      resend = 0;
      syncing = 1;
      request_frame_extents(dpy, root_win, own);
      continue;
    }
    struct pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int ready = poll(fds, 2, syncing ? 1000 : -1);
    if (ready == 0) resend = 1;
    if (ready <= 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(STDIN_FILENO, input + input_len, sizeof input - 1 - input_len);
      if (n <= 0) break; /* standard input closed: done */
      input_len += (size_t)n;
      char *nl;
      while ((nl = memchr(input, '\n', input_len))) {
        *nl = '\0';
        if (strcmp(input, "sync") == 0) pending_syncs++;
        size_t used = (size_t)(nl - input) + 1;
        memmove(input, nl + 1, input_len - used);
        input_len -= used;
      }
      if (input_len == sizeof input - 1) input_len = 0;
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
