/* Waits until the desktop of a display is ready for a program: a compositing
 * manager owns the screen's _NET_WM_CM_S0 selection, and the window manager
 * runs its event loop (it answers a request for the frame extents of a window
 * of this tool's own, _NET_REQUEST_FRAME_EXTENTS, which it handles only
 * there; a request that reaches openbox while it starts can be lost, so it is
 * sent again every 200 ms until one is answered). Exits 0 then; there is no
 * time limit of its own.
 *
 * usage: desktop_ready    (DISPLAY from the environment)
 */
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>

#include "frame_extents.h"

int main(void) {
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "desktop_ready: cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(dpy);
  char name[32];
  snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(dpy));
  Atom cm = XInternAtom(dpy, name, False);
  /* A manager announces a new selection owner on the root (ICCCM MANAGER
   * message); the owner is asked again on every event and every 50 ms. */
  XSelectInput(dpy, root, StructureNotifyMask);
  while (XGetSelectionOwner(dpy, cm) == None) {
    struct pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, 50);
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
    }
  }

  Window own = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(dpy, own, PropertyChangeMask);
  Atom extents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
  for (int answered = 0; !answered;) {
    request_frame_extents(dpy, root, own);
    struct pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
    if (!XPending(dpy) && poll(&fd, 1, 200) <= 0) continue;
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == PropertyNotify && e.xproperty.window == own && e.xproperty.atom == extents) answered = 1;
    }
  }
  XDestroyWindow(dpy, own);
  XCloseDisplay(dpy);
  return 0;
}
