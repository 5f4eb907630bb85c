/* Presses and releases X keycodes one after another through XTest, and
 * nothing else: unlike xdotool, it never switches the layout group or the
 * modifiers around a key, so each key means what the locked group makes it.
 * usage: xtest_keys DELAY_MS KEYCODE... */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s DELAY_MS KEYCODE...\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  useconds_t delay = (useconds_t)atoi(argv[1]) * 1000u;
  for (int i = 2; i < argc; ++i) {
    unsigned int code = (unsigned int)atoi(argv[i]);
    if (code < 8 || code > 255) {
      fprintf(stderr, "bad keycode %s\n", argv[i]);
      return 2;
    }
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XSync(dpy, False);
    usleep(delay / 2);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XSync(dpy, False);
    usleep(delay / 2);
  }
  XCloseDisplay(dpy);
  return 0;
}
