// Prints the GL renderer and version strings of the X display in $DISPLAY, one a
// line (the machine line of bench/run.mjs; the web view itself reports a masked
// name). The version names the Mesa release.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <stdio.h>

int main(void) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) { fprintf(stderr, "cannot open display\n"); return 1; }
  int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
  XVisualInfo* vi = glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
  if (!vi) { fprintf(stderr, "no GLX visual\n"); return 1; }
  GLXContext ctx = glXCreateContext(dpy, vi, NULL, True);
  Window win = XCreateWindow(dpy, RootWindow(dpy, vi->screen), 0, 0, 8, 8, 0, vi->depth, InputOutput, vi->visual,
                             CWColormap, &(XSetWindowAttributes){.colormap = XCreateColormap(dpy, RootWindow(dpy, vi->screen), vi->visual, AllocNone)});
  if (!ctx || !glXMakeCurrent(dpy, win, ctx)) { fprintf(stderr, "no GL context\n"); return 1; }
  printf("%s\n%s\n", (const char*)glGetString(GL_RENDERER), (const char*)glGetString(GL_VERSION));
  glXMakeCurrent(dpy, None, NULL);
  glXDestroyContext(dpy, ctx);
  XCloseDisplay(dpy);
  return 0;
}
