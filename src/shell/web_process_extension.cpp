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
//
// A page that has just let go of a whole scene (a species switch) says so
// through window.__tavorineReleaseMemory(): the scene's WebGL context, its
// driver memory and its objects stay until the engine's collector runs, which
// an otherwise steady page may not do for minutes. A second later (the
// caller's own frame has let go of them too) the module collects the page's
// heap once and gives the freed pages back. Only our own pages get the call.
//
// Where GL is drawn in software (Mesa's llvmpipe), the same thread also lets
// the rasterizer's threads ("llvmpipe-N") yield to the page's own threads.
// The web process holds two GL contexts there, the WebGL canvas's on the
// page's thread and WebKit's compositor's on its own thread, and llvmpipe lets
// one context look through the other's queued scenes without a lock (when it
// binds or maps a texture it asks every context of the screen whether a scene
// still uses it). When the compositor's thread is descheduled in the middle
// of that look while the page's thread starts its next scene over the same
// memory, it follows a stale pointer and the whole process dies. The
// rasterizer wakes a thread per core whenever the page hands it a scene,
// exactly when the page's thread goes on to the next one, and at equal
// priority those threads take the compositor's core from it. As batch threads
// at a lower priority they still use every idle core; they only stop
// preempting the threads that drive the page and its compositing.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The engine's call that runs a full collection of one context's heap now
// (exported by the engine's library, not declared in its public headers);
// weak, so a library without it only skips the collection.
void jscContextGarbageCollect(JSCContext* context, bool sanitize_stack) __attribute__((weak));

namespace {

constexpr time_t kTrimEverySeconds = 10;
// The first look for the rasterizer's threads: soon after the page made its
// first GL context, before much typing.
constexpr time_t kFirstLookSeconds = 2;
// The rasterizer's threads' nice value: below the page's threads, still
// above any program started at a low priority.
constexpr int kRasterizerNice = 10;
constexpr char kRasterizerThreadPrefix[] = "llvmpipe-";
constexpr guint kCollectAfterMs = 1000;
constexpr char kOurPages[] = "tavorine://";

// The context of the page that asked, while its collection is due.
JSCContext* g_collect_due = nullptr;

gboolean collect_now(gpointer) {
  if (jscContextGarbageCollect) jscContextGarbageCollect(g_collect_due, false);
  malloc_trim(0);
  g_clear_object(&g_collect_due);
  return G_SOURCE_REMOVE;
}

// window.__tavorineReleaseMemory(): one collection a second after the first
// request; more requests before it runs add nothing.
void release_memory_requested(gpointer) {
  if (g_collect_due) return;
  JSCContext* js = jsc_context_get_current();
  if (!js) return;
  g_collect_due = JSC_CONTEXT(g_object_ref(js));
  g_timeout_add_full(G_PRIORITY_LOW, kCollectAfterMs, collect_now, nullptr, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) || !uri || std::strncmp(uri, kOurPages, sizeof kOurPages - 1) != 0) return;
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function(js, "__tavorineReleaseMemory", G_CALLBACK(release_memory_requested),
                                        nullptr, nullptr, G_TYPE_NONE, 0);
  jsc_context_set_value(js, "__tavorineReleaseMemory", fn);
  g_object_unref(fn);
  g_object_unref(js);
}

// Gives every rasterizer thread of this process the batch policy and the
// rasterizer's lower priority. A thread whose name cannot be read (it ended)
// is left alone.
void lower_rasterizer_threads() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return;
  const int own = getpriority(PRIO_PROCESS, 0);
  while (dirent* entry = readdir(tasks)) {
    char* end = nullptr;
    const long tid = std::strtol(entry->d_name, &end, 10);
    if (tid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/comm", tid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char name[32] = {};
    const ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    if (n <= 0 || std::strncmp(name, kRasterizerThreadPrefix, sizeof kRasterizerThreadPrefix - 1) != 0) continue;
    const pid_t thread = static_cast<pid_t>(tid);
    // The batch policy: a rasterizer thread that wakes never preempts a
    // running thread of the page; it gets its turn at the next tick.
    if (sched_getscheduler(thread) == SCHED_OTHER) {
      sched_param none{};
      sched_setscheduler(thread, SCHED_BATCH, &none);
    }
    if (getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) == own)
      setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kRasterizerNice);
  }
  closedir(tasks);
}

void* trim_forever(void*) {
  pthread_setname_np(pthread_self(), "heap-trim");
  timespec first{kFirstLookSeconds, 0};
  while (nanosleep(&first, &first) != 0) {
  }
  lower_rasterizer_threads();
  for (;;) {
    timespec wait{kTrimEverySeconds, 0};
    while (nanosleep(&wait, &wait) != 0) {
    }
    malloc_trim(0);
    lower_rasterizer_threads();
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
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  pthread_create(&thread, &attr, trim_forever, nullptr);
  pthread_attr_destroy(&attr);
}
