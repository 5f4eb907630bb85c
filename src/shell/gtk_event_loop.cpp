// The event loop of the GTK shell: GTK's start on the X11 backend, the
// worker pool of the async runtime, the main-thread queue, the quit signals,
// the setup step once the windows exist, and the end: views closed so the
// pages' storage is written, the relaunch a page asked for, the exit code.
// Also the builder that assembles the shell.
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/fatal.h"
#include "core/process_signals.h"
#include "platform/services.h"
#include "platform/updater.h"
#include "shell/gtk_shell_impl.h"
#include "shell/storage_check.h"
#include "shell/web_engine_signals.h"

// JavaScriptCore's call that picks the signal its collector stops threads
// with (exported by the engine's library, not declared in its public
// headers); weak, so a build without the engine links too.
extern "C" void JSConfigureSignalForGC(int signal) __attribute__((weak));

namespace tav {

int engine_gc_signal() { return SIGRTMIN + 6; }

void configure_web_engine_signals() {
  if (JSConfigureSignalForGC) JSConfigureSignalForGC(engine_gc_signal());
}

Status GtkShell::init() {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return Err("cannot open the display");
  pool_ = g_thread_pool_new(
      [](gpointer data, gpointer) {
        auto* fn = static_cast<std::function<void()>*>(data);
        try {
          (*fn)();
        } catch (...) {
          // A failed task ends alone; the worker stays.
        }
        delete fn;
      },
      nullptr, 4, FALSE, nullptr);
  init_web_context();
  for (auto& reg : builder_.registrations_) reg(*this);
  return {};
}

void GtkShell::exit_app(int code) {
  exit_code_.store(code);
  run_on_main([] { gtk_main_quit(); });
}

void GtkShell::run_on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}
void GtkShell::spawn_task(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  GError* err = nullptr;
  if (!g_thread_pool_push(pool_, boxed, &err)) {
    // The pool could not take it: run it on a thread of its own.
    g_clear_error(&err);
    std::thread([boxed] {
      (*boxed)();
      delete boxed;
    }).detach();
  }
}

void GtkShell::run() {
  // Ctrl-C or a plain kill ends the program as the tray's quit does.
  auto quit = +[](gpointer data) -> gboolean {
    static_cast<GtkShell*>(data)->exit_app(0);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, quit, this);
  g_unix_signal_add(SIGTERM, quit, this);
  g_unix_signal_add(SIGHUP, quit, this);
  // One that came before the handlers above ends the loop at once.
  if (quit_signal_arrived_early()) exit_app(0);

  run_on_main([self = shared_from_this()] {
    self->create_windows();
    if (self->builder_.setup_) {
      Status set_up = self->builder_.setup_(self);
      if (!set_up) fatal_error("setup failed: " + set_up.error());
    }
    // Shown only now, at the place the setup step gave them.
    self->show_created_windows();
  });
  gtk_main();
  shutdown_and_exit();
}

namespace {

// The program's own child processes (the engine's web and network processes).
std::vector<pid_t> child_processes() {
  std::vector<pid_t> out;
  GDir* tasks = g_dir_open("/proc/self/task", 0, nullptr);
  if (!tasks) return out;
  while (const gchar* tid = g_dir_read_name(tasks)) {
    gchar* path = g_build_filename("/proc/self/task", tid, "children", nullptr);
    gchar* text = nullptr;
    if (g_file_get_contents(path, &text, nullptr, nullptr)) {
      gchar** words = g_strsplit(g_strstrip(text), " ", -1);
      for (gchar** w = words; *w; ++w)
        if (**w) out.push_back(static_cast<pid_t>(g_ascii_strtoll(*w, nullptr, 10)));
      g_strfreev(words);
    }
    g_free(text);
    g_free(path);
  }
  g_dir_close(tasks);
  return out;
}

// Ended (or only waiting to be reaped).
bool process_ended(pid_t pid) {
  gchar* path = g_strdup_printf("/proc/%d/stat", static_cast<int>(pid));
  gchar* text = nullptr;
  bool ended = !g_file_get_contents(path, &text, nullptr, nullptr);
  if (!ended) {
    const char* close = std::strrchr(text, ')');
    ended = close && close[1] == ' ' && close[2] == 'Z';
  }
  g_free(text);
  g_free(path);
  return ended;
}

}  // namespace

void GtkShell::shutdown_and_exit() {
  int code = exit_code_.load();
  std::vector<pid_t> engine_processes;
  if (!session_store_.empty()) engine_processes = child_processes();
  // Closing the views lets the web processes end normally, so the network
  // process writes what the pages stored.
  for (const auto& label : window_order_) {
    WindowRec* w = find(label);
    if (w && w->alive.load() && w->window) gtk_widget_destroy(w->window);
  }
  if (web_context_) {
    g_object_unref(web_context_);
    web_context_ = nullptr;
  }
  if (data_manager_ && !session_store_.empty()) {
    // (A session store's engine processes may end with it.)
    g_object_unref(data_manager_);
    data_manager_ = nullptr;
  }
  // Let the destruction go out to the web processes.
  for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  if (!session_store_.empty()) {
    // The session store goes once the engine no longer writes into it (its
    // network process ends with the context; a bounded wait).
    gint64 deadline = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
    auto running = [&] {
      for (pid_t pid : engine_processes)
        if (!process_ended(pid)) return true;
      return false;
    };
    while (running() && g_get_monotonic_time() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(10 * 1000);
    }
    remove_session_store(session_store_);
  }
  if (restart_requested_.load()) {
    // The successor must find the single-instance lock free.
    if (builder_.before_restart_) builder_.before_restart_(*this);
    if (Result<std::string> exe = platform::program_path()) {
      // The command line as the program got it: its path first.
      const std::vector<std::string>& a = builder_.restart_args_;
      std::vector<std::string> args(a.size() > 1 ? a.begin() + 1 : a.end(), a.end());
      // In this session, with this standard input, as a child started from
      // the terminal would be.
      (void)platform::start_detached(*exe, args, platform::StartAs::same_session);
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

// ---------------------------------------------------------------------------

ShellBuilder::ShellBuilder() = default;
ShellBuilder& ShellBuilder::plugin_process() {
  process_plugin_ = true;
  return *this;
}
ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}
ShellBuilder& ShellBuilder::options(ShellOptions options) {
  options_ = options;
  return *this;
}
ShellBuilder& ShellBuilder::on_restart(std::vector<std::string> command_line,
                                       std::function<void(App&)> before_restart) {
  restart_args_ = std::move(command_line);
  before_restart_ = std::move(before_restart);
  return *this;
}

Result<std::shared_ptr<App>> ShellBuilder::build(std::shared_ptr<const AppContext> context) {
  auto shell = std::make_shared<GtkShell>(std::move(context), *this);
  if (Status ready = shell->init(); !ready) return Err(ready.error());
  return std::shared_ptr<App>(std::move(shell));
}

void run_shell(std::shared_ptr<App> shell) {
  auto gtk = std::dynamic_pointer_cast<GtkShell>(shell);
  if (!gtk) fatal_error("not a shell");
  gtk->run();
}

}  // namespace tav
