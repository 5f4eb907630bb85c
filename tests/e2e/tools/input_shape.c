/* Prints the input shape of an X window, one rectangle per line: "x y w h"
 * in the window's own coordinates. An empty shape prints nothing (clicks pass
 * through the whole window); an unshaped window prints its own rectangle.
 *
 * usage: input_shape WINDOW_ID    (decimal or 0x hex; DISPLAY from the environment)
 */
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: input_shape WINDOW_ID\n");
    return 2;
  }
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "input_shape: cannot open the display\n");
    return 1;
  }
  int ev, err;
  if (!XShapeQueryExtension(dpy, &ev, &err)) {
    fprintf(stderr, "input_shape: the X server has no shape extension\n");
    return 1;
  }
  Window win = (Window)strtoul(argv[1], NULL, 0);
  int count = 0, ordering = 0;
  XRectangle *rects = XShapeGetRectangles(dpy, win, ShapeInput, &count, &ordering);
  for (int i = 0; i < count; i++) printf("%d %d %u %u\n", rects[i].x, rects[i].y, rects[i].width, rects[i].height);
  if (rects) XFree(rects);
  XCloseDisplay(dpy);
  return 0;
}
