/* Types keys through XTest at a steady rate and prints, for every key, the
 * wall-clock time (microseconds since the epoch) at which its press was sent
 * to the X server:  "<index> <keycode> <t_us>".
 *
 * usage: xtest_keys COUNT KEYS_PER_SECOND KEYSYM [KEYSYM...]
 * The keysyms are used in turn. Each key is released 8 ms after its press.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long now_us(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return (long long)ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

static void sleep_until(long long t_us) {
  struct timespec ts = {t_us / 1000000LL, (t_us % 1000000LL) * 1000};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) != 0) {
  }
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s COUNT KEYS_PER_SECOND KEYSYM [KEYSYM...]\n", argv[0]);
    return 2;
  }
  int count = atoi(argv[1]);
  double rate = atof(argv[2]);
  int nkeys = argc - 3;
  KeyCode codes[64];
  if (nkeys > 64) nkeys = 64;
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  for (int i = 0; i < nkeys; ++i) {
    KeySym sym = XStringToKeysym(argv[3 + i]);
    codes[i] = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (!codes[i]) {
      fprintf(stderr, "no keycode for %s\n", argv[3 + i]);
      return 1;
    }
  }
  long long period = (long long)(1e6 / rate);
  long long next = now_us(CLOCK_MONOTONIC) + 100000;
  for (int i = 0; i < count; ++i) {
    KeyCode code = codes[i % nkeys];
    sleep_until(next);
    long long sent = now_us(CLOCK_REALTIME);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XFlush(dpy);
    printf("%d %d %lld\n", i, code, sent);
    sleep_until(next + 8000);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
    next += period;
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
  fflush(stdout);
  return 0;
}
