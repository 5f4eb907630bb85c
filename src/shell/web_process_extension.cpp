// The program's own module in its web process (WebKit loads it from the folder
// the shell names, see web_extension_dir.h). It keeps the web process's
// footprint to what the pages are using.
//
// Most of what the web process allocates goes through the C library's
// allocator: the software GL driver's textures, buffers and compiled shaders,
// the painting of the page's overlays. A species switch frees a whole scene,
// a burst of keys frees the painting's tiles, but the allocator gives back to
// the system only the free space at the top of its heaps: the free pages in
// between stay in the process (5-30 MB after a few species). malloc_trim(0)
// hands every whole free page back; the allocator keeps the address range and
// takes fresh pages on its next use of it. Once every few seconds, on a thread
// of its own, is soon enough for memory a page freed and costs the page's
// thread nothing.
#include <malloc.h>
#include <pthread.h>
#include <time.h>
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr time_t kTrimEverySeconds = 10;

void* trim_forever(void*) {
  pthread_setname_np(pthread_self(), "heap-trim");
  for (;;) {
    timespec wait{kTrimEverySeconds, 0};
    while (nanosleep(&wait, &wait) != 0) {
    }
    malloc_trim(0);
  }
  return nullptr;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  // Called once per web process; the thread ends with the process. Without
  // it the process only keeps its free pages longer.
  static bool started = false;
  if (started) return;
  started = true;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  pthread_create(&thread, &attr, trim_forever, nullptr);
  pthread_attr_destroy(&attr);
}
