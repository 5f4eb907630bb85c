/* Locks the keyboard's layout group, as a desktop's layout switcher does.
 * usage: xkb_lock_group GROUP   (0 for the first layout of the keymap) */
#include <X11/XKBlib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s GROUP\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  if (!XkbLockGroup(dpy, XkbUseCoreKbd, (unsigned int)atoi(argv[1]))) return 1;
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return 0;
}
