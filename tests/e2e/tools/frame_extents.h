/* Asks the window manager for the frame extents of `own`, a window of the
 * tool's own that is never mapped (_NET_REQUEST_FRAME_EXTENTS). A manager
 * answers by setting _NET_FRAME_EXTENTS on it, from its event loop and in the
 * order of its requests, so the answer tells the tool the manager has handled
 * everything asked of it before. */
#include <X11/Xlib.h>
#include <string.h>

static void request_frame_extents(Display *dpy, Window root, Window own) {
  XEvent m;
  memset(&m, 0, sizeof m);
  m.xclient.type = ClientMessage;
  m.xclient.window = own;
  m.xclient.message_type = XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
  m.xclient.format = 32;
  XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &m);
  XFlush(dpy);
}
