/* Preloaded into the program by a test (LD_PRELOAD): the C library's heap in
 * use of the program's own process, read from inside it. When the process
 * starts with TAV_HEAP_PROBE=<socket path> in its environment, a thread of
 * its own listens on that Unix socket and answers every connection with
 * mallinfo2's `uordblks` (bytes of every arena handed out and not freed) as
 * decimal text, then closes it. The variable is taken out of the environment
 * at once, so the processes the program starts (its web processes) inherit
 * the library but serve nothing.
 *
 * The thread allocates nothing from the heap it reports: the reply is
 * formatted on its stack. */
#define _GNU_SOURCE
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int listen_fd = -1;

static void* serve(void* unused) {
  (void)unused;
  for (;;) {
    int c = accept4(listen_fd, NULL, NULL, SOCK_CLOEXEC);
    if (c < 0) continue;
    struct mallinfo2 mi = mallinfo2();
    char text[32];
    int n = snprintf(text, sizeof text, "%zu\n", mi.uordblks);
    if (n > 0) (void)!write(c, text, (size_t)n);
    close(c);
  }
  return NULL;
}

__attribute__((constructor)) static void start_heap_probe(void) {
  const char* path = getenv("TAV_HEAP_PROBE");
  if (!path || !*path) return;
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof addr.sun_path) return;
  strcpy(addr.sun_path, path);
  unsetenv("TAV_HEAP_PROBE");
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return;
  }
  listen_fd = fd;
  pthread_t t;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&t, &attr, serve, NULL) != 0) {
    close(fd);
    listen_fd = -1;
  }
  pthread_attr_destroy(&attr);
}
