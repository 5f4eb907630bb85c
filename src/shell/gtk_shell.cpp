/*
 * The GTK and WebKitGTK shell. ShellBuilder::build makes a GtkShell and runs init, which forces
 * the X11 backend, starts a four-worker pool and sets up one persistent website data manager and
 * web context that serves the content scheme through ContentServer. run then installs quit
 * signals, creates the windows and runs the setup step from the main loop, runs gtk_main, and ends
 * in shutdown_and_exit. Each window is a WindowRec keyed by label: a toplevel GtkWindow with one
 * web view, whose own content manager passes bridge messages to the BridgeRouter and answers them
 * through PendingReply. App calls from other threads are moved onto the main thread, as queued
 * requests or as queries that block.
 */
#include "shell/gtk_shell.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/fatal.h"
#include "core/page_limits.h"
#include "core/process_signals.h"
#include "shell/content_server.h"
#include "shell/storage_check.h"

namespace tav {

// WindowRec keeps a GtkShell pointer before the class is defined.
class GtkShell;

namespace {

using json = nlohmann::json;

// Says once, on standard error and in the session's journal (when standard
// error does not already go there), that the pages' settings cannot be kept.
void report_unwritable_storage(const char* data_dir) {
  // Looks for the localStorage file of the content scheme's "localhost" origin under data_dir and
  // returns quietly when the check passes. init goes on either way, so the problem is only
  // reported.
  Result<void> ok = check_local_storage(data_dir, local_storage_file_name(kContentScheme, "localhost"), look_at_path);
  if (ok) return;
  std::string line = storage_problem_line(ok.error());
  std::fprintf(stderr, "%s\n", line.c_str());
  // PRIORITY "4" is the syslog warning level.
  if (!g_log_writer_is_journald(fileno(stderr))) {
    const GLogField fields[] = {
        {"MESSAGE", line.c_str(), -1},
        {"PRIORITY", "4", -1},
        {"SYSLOG_IDENTIFIER", "tavorine", -1},
    };
    g_log_writer_journald(G_LOG_LEVEL_WARNING, fields, G_N_ELEMENTS(fields), nullptr);
  }
}

// True only for the content origin followed by '/', e.g. "<origin>/pet.html". The bare origin
// fails, and so does any longer host that merely starts with the origin's text.
bool is_our_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin = kContentOrigin;
  return u.size() > origin.size() && u.substr(0, origin.size()) == origin &&
         u[origin.size()] == '/';
}

// The prefixes are case-sensitive, so only lowercase http and https links pass. Every other scheme
// is dropped.
bool is_web_link(const char* uri) {
  if (!uri) return false;
  return g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://");
}

// One per window, owned through windows_. Its address is the user data of every signal and is
// captured by queued lambdas. Records are never removed in this code, so those pointers stay valid
// after the widgets are gone; alive tells whether they still exist.
struct WindowRec {
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  std::vector<WindowEventHandler> handlers;
  // Turned false once, by the destroy handler. It is atomic because request and query read it on
  // the calling thread.
  std::atomic<bool> alive{true};
  // The sentinels make the first configure-event count as both a move and a resize.
  int last_x = INT32_MIN, last_y = INT32_MIN, last_w = -1, last_h = -1, last_scale = -1;
  // Gives the plain-function signal callbacks a way back to the shell.
  GtkShell* shell = nullptr;
};

}  // namespace

// ShellPort is inherited privately, so it is reached through the router, which gets *this at
// construction. shared_from_this is used by run, emit_to_all and handle_message, so the shell must
// be owned by a shared_ptr, as build makes it.
class GtkShell : public App, private ShellPort, public std::enable_shared_from_this<GtkShell> {
 public:
  // Records the constructing thread as the main thread, so the shell must be built on the thread
  // that later runs gtk_main. ctx_ and builder_ are declared before content_server_ and router_,
  // which are initialised from them.
  GtkShell(std::shared_ptr<const AppContext> ctx, ShellBuilder builder)
      : ctx_(std::move(ctx)),
        builder_(std::move(builder)),
        main_thread_(std::this_thread::get_id()),
        content_server_(ctx_->content),
        router_(ctx_, BridgeOptions{builder_.process_plugin_}, *this) {
    router_.set_command_handler(builder_.handler_);
  }

  bool init(std::string* error);
  [[noreturn]] void run();

  // App ------------------------------------------------------------------
  bool has_window(std::string_view label) override {
    WindowRec* w = find(label);
    return w && w->alive.load();
  }
  void show_window(std::string_view label) override {
    // An unknown or destroyed label is ignored here, since the request's result is dropped.
    request(label, [](WindowRec& w) { gtk_widget_show(w.window); });
  }
  void hide_window(std::string_view label) override {
    request(label, [](WindowRec& w) { gtk_widget_hide(w.window); });
  }
  void unminimize_window(std::string_view label) override {
    request(label, [](WindowRec& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  void focus_window(std::string_view label) override {
    request(label, [](WindowRec& w) {
      GdkWindow* gw = gtk_widget_get_window(w.window);
      guint32 t = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
      gtk_window_present_with_time(GTK_WINDOW(w.window), t);
    });
  }
  bool set_ignore_cursor_events(std::string_view label, bool ignore) override {
    // Returns false only when the window is unknown or already destroyed at call time. From
    // another thread, true means queued, not done. An empty input region lets clicks fall through
    // to whatever is below; null restores the default shape.
    return request(label, [ignore](WindowRec& w) {
      if (ignore) {
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(w.window, empty);
        cairo_region_destroy(empty);
      } else {
        gtk_widget_input_shape_combine_region(w.window, nullptr);
      }
    });
  }
  bool set_window_position(std::string_view label, PhysicalPosition pos) override {
    return request(label, [pos](WindowRec& w) {
      int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      // Physical pixels become GTK's logical ones by integer division with the scale clamped to at
      // least 1, e.g. (301, 200) at scale 2 goes to (150, 100).
      gtk_window_move(GTK_WINDOW(w.window), pos.x / scale, pos.y / scale);
    });
  }
  bool set_window_size(std::string_view label, double width, double height) override {
    // The values are rounded, clamped to at least 1 and passed to GTK unscaled, e.g. 0.4 becomes 1
    // and 199.5 becomes 200.
    int wi = std::max(1, static_cast<int>(std::lround(width)));
    int hi = std::max(1, static_cast<int>(std::lround(height)));
    return request(label, [wi, hi](WindowRec& w) {
      // GTK sizes a non-resizable window to its view's natural size, which is
      // the page's content size and follows the window: it could grow but
      // never shrink. Such a window is kept fixed by min = max hints instead.
      GObject* obj = G_OBJECT(w.window);
      // The "tav-fixed-size" mark stays on a window converted once, so later resizes keep
      // resetting its min = max hints even though it now reports itself resizable.
      if (!gtk_window_get_resizable(GTK_WINDOW(w.window)) || g_object_get_data(obj, "tav-fixed-size")) {
        g_object_set_data(obj, "tav-fixed-size", GINT_TO_POINTER(1));
        gtk_window_set_resizable(GTK_WINDOW(w.window), TRUE);
        GdkGeometry g{};
        g.min_width = g.max_width = wi;
        g.min_height = g.max_height = hi;
        gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &g,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
      }
      // create_window gave the view a size request, which is a minimum. Without updating it here,
      // the window could never shrink below the old size.
      gtk_widget_set_size_request(GTK_WIDGET(w.view), wi, hi);
      gtk_window_resize(GTK_WINDOW(w.window), wi, hi);
    });
  }
  std::optional<double> window_scale_factor(std::string_view label) override {
    // Answers nullopt for an unknown or destroyed window. Off the main thread the caller blocks
    // until the main loop runs the lambda.
    return query<std::optional<double>>(label, std::nullopt, [](WindowRec& w) -> std::optional<double> {
      return static_cast<double>(gtk_widget_get_scale_factor(w.window));
    });
  }
  std::optional<PhysicalPosition> window_outer_position(std::string_view label) override {
    return query<std::optional<PhysicalPosition>>(
        label, std::nullopt, [](WindowRec& w) -> std::optional<PhysicalPosition> {
          int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
          GdkWindow* gw = gtk_widget_get_window(w.window);
          // Once the window is mapped, the frame extents include the decorations. They come in
          // logical units and are multiplied to physical ones. Before the map, the place GTK last
          // knows is used instead.
          if (gw && gtk_widget_get_mapped(w.window)) {
            GdkRectangle r;
            gdk_window_get_frame_extents(gw, &r);
            return PhysicalPosition{r.x * scale, r.y * scale};
          }
          int x = 0, y = 0;
          gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
          return PhysicalPosition{x * scale, y * scale};
        });
  }
  std::optional<PhysicalSize> window_outer_size(std::string_view label) override {
    return query<std::optional<PhysicalSize>>(
        label, std::nullopt, [](WindowRec& w) -> std::optional<PhysicalSize> {
          int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
          GdkWindow* gw = gtk_widget_get_window(w.window);
          // Mapped: the frame size. Otherwise gtk_window_get_size, which has no frame. Either way
          // the result is multiplied by the scale, e.g. 300x200 at scale 2 gives 600x400.
          if (gw && gtk_widget_get_mapped(w.window)) {
            GdkRectangle r;
            gdk_window_get_frame_extents(gw, &r);
            return PhysicalSize{static_cast<uint32_t>(r.width * scale),
                                static_cast<uint32_t>(r.height * scale)};
          }
          int ww = 0, hh = 0;
          gtk_window_get_size(GTK_WINDOW(w.window), &ww, &hh);
          return PhysicalSize{static_cast<uint32_t>(ww * scale), static_cast<uint32_t>(hh * scale)};
        });
  }
  std::optional<MonitorInfo> window_current_monitor(std::string_view label) override {
    return query<std::optional<MonitorInfo>>(
        label, std::nullopt, [](WindowRec& w) -> std::optional<MonitorInfo> {
          GdkDisplay* display = gtk_widget_get_display(w.window);
          GdkWindow* gw = gtk_widget_get_window(w.window);
          // Uses the monitor of a realized window, else the primary one, else the first; with none
          // at all the answer is nullopt.
          GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw)
                             : gdk_display_get_primary_monitor(display);
          if (!m) m = gdk_display_get_monitor(display, 0);
          if (!m) return std::nullopt;
          // Each value is scaled by the monitor's own factor, e.g. geometry x = 1920 at scale 2
          // becomes 3840.
          int scale = std::max(1, gdk_monitor_get_scale_factor(m));
          GdkRectangle g, wa;
          gdk_monitor_get_geometry(m, &g);
          gdk_monitor_get_workarea(m, &wa);
          MonitorInfo info;
          if (const char* model = gdk_monitor_get_model(m)) info.name = model;
          info.position = {g.x * scale, g.y * scale};
          info.size = {static_cast<uint32_t>(g.width * scale), static_cast<uint32_t>(g.height * scale)};
          info.work_area_position = {wa.x * scale, wa.y * scale};
          info.work_area_size = {static_cast<uint32_t>(wa.width * scale),
                                 static_cast<uint32_t>(wa.height * scale)};
          info.scale_factor = scale;
          return info;
        });
  }
  std::optional<CursorPosition> cursor_position() override {
    // Takes the default pointer's position in logical screen units, scaled by the monitor under
    // it, or by 1 when no monitor is there.
    return on_main_sync<std::optional<CursorPosition>>([]() -> std::optional<CursorPosition> {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return std::nullopt;
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return std::nullopt;
      double x = 0, y = 0;
      gdk_device_get_position_double(pointer, nullptr, &x, &y);
      GdkMonitor* m = gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
      int scale = m ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
      return CursorPosition{x * scale, y * scale};
    });
  }

  void on_window_event(std::string_view label, WindowEventHandler handler) override {
    auto h = std::make_shared<WindowEventHandler>(std::move(handler));
    // Handlers are appended only on the main thread, where fire also reads them, so the list needs
    // no lock.
    request(label, [h](WindowRec& w) { w.handlers.push_back(*h); });
  }
  void set_window_non_activating(std::string_view label) override {
    request(label, [](WindowRec& w) { gtk_window_set_accept_focus(GTK_WINDOW(w.window), FALSE); });
  }
  void set_external_link_handler(std::function<void(const std::string&)> handler) override {
    // link_mu_ guards the handler because it can be set from any thread while hand_off_link reads
    // it on the main thread.
    std::lock_guard<std::mutex> lock(link_mu_);
    link_handler_ = std::move(handler);
  }

  void emit_to_all(std::string_view event, const ordered_json& payload) override {
    std::string name(event);
    // Serialised once on the caller's thread; invalid UTF-8 is replaced instead of throwing.
    // router_ is main-thread only, so other threads queue the delivery, and self keeps the shell
    // alive until it runs.
    std::string text = payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    if (is_main_thread()) {
      router_.deliver(name, text);
    } else {
      run_on_main([self = shared_from_this(), name, text] { self->router_.deliver(name, text); });
    }
  }

  void exit_app(int code) override {
    // The code is stored before the quit is queued; shutdown_and_exit reads it after gtk_main
    // returns, so the last value stored by then wins.
    exit_code_.store(code);
    run_on_main([] { gtk_main_quit(); });
  }

  void run_on_main(std::function<void()> fn) override {
    // The boxed function runs once from an idle source on the default main context, which accepts
    // additions from any thread. The destroy notify deletes the box after the source is removed.
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  void spawn_task(std::function<void()> fn) override {
    // The box's ownership passes to a pool worker, whose function in init deletes it, or to the
    // fallback thread.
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

 private:
  WindowRec* find(std::string_view label) {
    // The map is keyed by std::string, so the view is copied for the lookup.
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // A window request: at once on the main thread, queued from elsewhere.
  template <class F>
  bool request(std::string_view label, F fn) {
    WindowRec* w = find(label);
    if (!w || !w->alive.load()) return false;
    if (is_main_thread()) {
      fn(*w);
    } else {
      run_on_main([w, fn]() mutable {
        // Checked again because the window may be destroyed between the queueing and the main loop
        // running it.
        if (w->alive.load()) fn(*w);
      });
    }
    return true;
  }

  template <class R>
  R on_main_sync(std::function<R()> fn) {
    // On the main thread fn runs directly: waiting on the future there would block the loop that
    // has to run the queued task.
    if (is_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    run_on_main([promise, fn] { promise->set_value(fn()); });
    return future.get();
  }

  template <class R, class F>
  R query(std::string_view label, R none, F fn) {
    WindowRec* w = find(label);
    if (!w || !w->alive.load()) return none;
    return on_main_sync<R>([w, none, fn]() -> R {
      if (!w->alive.load()) return none;
      return fn(*w);
    });
  }

  void create_windows();
  void create_window(const WindowConfig& config);
  void fire(WindowRec& w, WindowEvent& e) {
    // Iterates over a copy, so a handler that registers another handler cannot disturb the loop.
    auto handlers = w.handlers;
    for (auto& h : handlers) h(e);
  }
  void handle_message(WindowRec& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void hand_off_link(const char* uri);
  std::string bridge_script_for(const std::string& label) const;
  [[noreturn]] void shutdown_and_exit();

  // ShellPort: what the bridge router asks of the windows and the loop.
  void deliver_event(const std::string& label, const std::string& event,
                     const std::string& payload_text) override;
  void start_dragging(const std::string& label) override;
  void show(const std::string& label) override { show_window(label); }
  void hide(const std::string& label) override { hide_window(label); }
  void focus(const std::string& label) override { focus_window(label); }
  // These ShellPort methods read GTK state directly, without request or query, since their caller
  // is the main-thread-only router.
  bool is_visible(const std::string& label) override {
    WindowRec* w = find(label);
    return w && w->alive.load() && gtk_widget_get_visible(w->window);
  }
  std::string title(const std::string& label) override {
    WindowRec* w = find(label);
    // Empty for an unknown or destroyed window, or for one with no title.
    const char* t = w && w->alive.load() ? gtk_window_get_title(GTK_WINDOW(w->window)) : nullptr;
    return t ? t : "";
  }
  double scale_factor(const std::string& label) override {
    WindowRec* w = find(label);
    // 1.0 when the window is unknown or destroyed.
    return w && w->alive.load() ? static_cast<double>(gtk_widget_get_scale_factor(w->window)) : 1.0;
  }
  void exit(int code, bool restart) override {
    // The flag is read by shutdown_and_exit once the loop has ended.
    if (restart) restart_requested_.store(true);
    exit_app(code);
  }

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);

  std::shared_ptr<const AppContext> ctx_;
  ShellBuilder builder_;
  std::thread::id main_thread_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  GThreadPool* pool_ = nullptr;
  // unique_ptr keeps each WindowRec at a fixed address while the map grows.
  std::map<std::string, std::unique_ptr<WindowRec>> windows_;
  // Labels in creation order. The front one is the related view for later views and the automation
  // fallback, and shutdown destroys windows in this order.
  std::vector<std::string> window_order_;
  // Written from any thread, read after the loop ends.
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_requested_{false};
  std::mutex link_mu_;
  std::function<void(const std::string&)> link_handler_;
  // Holds ctx_->content by reference; ctx_, held by the shell, keeps it alive.
  ContentServer content_server_;
  BridgeRouter router_;  // main thread only
};

// Fails, with the text in *error when given, only when the display cannot be opened. The
// registrations run last, so they see the context with its scheme in place.
bool GtkShell::init(std::string* error) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error) *error = "cannot open the display";
    return false;
  }
  // Four workers, not exclusive. Each task's box is deleted after it runs, even if it threw.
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

  // One persistent store under the XDG dirs: both pages share one origin and
  // its localStorage, kept from run to run.
  std::string id = ctx_->identifier.empty() ? "tavorine" : ctx_->identifier;
  // An empty identifier falls back to "tavorine"; an identifier "a.b" gives <user data
  // dir>/a.b/webview and the same under the cache dir.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), "webview", nullptr);
  report_unwritable_storage(data_dir);
  data_manager_ = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                  "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  // Only the first view names this context; later views reach it through related-view, so every
  // page shares one storage.
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  // The document-viewer model keeps the smallest memory cache.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The user data is the raw shell with no destroy notify, so the shell must outlive the context;
  // shutdown_and_exit unrefs the context before _exit.
  webkit_web_context_register_uri_scheme(
      web_context_, kContentScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<GtkShell*>(data)->content_server_.serve(request);
      },
      this, nullptr);

  if (builder_.options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, self->ctx_->product_name.c_str());
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The driver gets an existing view rather than a new one: the pet window's,
                       // else the first window's, else null.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          // The driver's first window is the pet page.
                                          auto* s = static_cast<GtkShell*>(d);
                                          WindowRec* w = s->find(kPetWindow);
                                          if (!w && !s->window_order_.empty()) w = s->find(s->window_order_.front());
                                          return w ? w->view : nullptr;
                                        }),
                                        data);
                     }),
                     this);
  }

  for (auto& reg : builder_.registrations_) reg(*this);
  return true;
}

// The bridge script is followed by a call with the label as a JSON string, e.g. label main gives
// script + ("main");, and quotes in a label are escaped by dump. The script's text must therefore
// end in something callable with one argument.
std::string GtkShell::bridge_script_for(const std::string& label) const {
  std::string script(ctx_->content.bridge_script);
  // The label travels as JSON data.
  return script + "(" + json(label).dump() + ");\n";
}

// Configs without create get no record, so has_window answers false for them and their requests do
// nothing.
void GtkShell::create_windows() {
  for (const auto& config : ctx_->windows)
    if (config.create) create_window(config);
}

// Builds the window, then the view, then the signals, registers the record, loads the page,
// realizes the window and finally shows it. It runs on the main thread, as GTK needs.
void GtkShell::create_window(const WindowConfig& config) {
  auto rec = std::make_unique<WindowRec>();
  WindowRec* w = rec.get();
  w->config = config;
  w->shell = this;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = win;
  gtk_window_set_title(GTK_WINDOW(win), config.title.c_str());
  gtk_window_set_role(GTK_WINDOW(win), config.label.c_str());
  gtk_window_set_decorated(GTK_WINDOW(win), config.decorations);
  gtk_window_set_resizable(GTK_WINDOW(win), config.resizable);
  gtk_window_set_deletable(GTK_WINDOW(win), config.closable);
  gtk_window_set_keep_above(GTK_WINDOW(win), config.always_on_top);
  // When both are set, always_on_top wins and keep-below stays off.
  gtk_window_set_keep_below(GTK_WINDOW(win), config.always_on_bottom && !config.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), config.skip_taskbar);
  // The pager hint follows the taskbar setting too.
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), config.skip_taskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), config.focus);
  gtk_window_set_accept_focus(GTK_WINDOW(win), config.focusable);
  if (config.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(win));
  if (config.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  // Transparency takes the screen's RGBA visual when there is one. The draw handler clears to
  // fully transparent with SOURCE and returns FALSE, so the view still draws on top.
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    g_signal_connect(win, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                       cairo_set_source_rgba(cr, 0, 0, 0, 0);
                       cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                       cairo_paint(cr);
                       return FALSE;
                     }),
                     nullptr);
  }

  // The view: its own content manager (so a bridge message tells which
  // window sent it), the shared context, one web process for both views.
  w->ucm = webkit_user_content_manager_new();
  // Injected only into the top frame and at document start, so the bridge exists before the page's
  // own scripts run and in no iframe.
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script_for(config.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->ucm, script);
  webkit_user_script_unref(script);
  // The signal detail below must match this handler name.
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "tavorine", nullptr);
  // Returning TRUE claims the message; the reply is answered later through PendingReply.
  g_signal_connect(w->ucm, "script-message-with-reply-received::tavorine",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* rec = static_cast<WindowRec*>(data);
                     rec->shell->handle_message(*rec, value, reply);
                     return TRUE;
                   }),
                   w);

  // Each later view is related to the first window's view, sharing its context and web process.
  WebKitWebView* related = nullptr;
  if (!window_order_.empty()) related = find(window_order_.front())->view;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // A view realized hidden never paints once shown when it composites on the
  // GPU path (the window stays blank): a window that starts hidden renders
  // without accelerated compositing.
  if (!config.visible)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Together with the lifted gesture requirement, this lets pages play media without a click.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  GObject* obj;
  // A related view brings its context, so web-context is given only to the first view.
  if (related) {
    obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                w->ucm, "settings", settings, "website-policies", policies,
                                "is-controlled-by-automation", builder_.options_.automation, nullptr));
  } else {
    obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                "user-content-manager", w->ucm, "settings", settings,
                                "website-policies", policies, "is-controlled-by-automation",
                                builder_.options_.automation, nullptr));
  }
  // The view holds its own references to the settings and the policies now.
  g_object_unref(settings);
  g_object_unref(policies);
  w->view = WEBKIT_WEB_VIEW(obj);
  if (config.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  // The configured size becomes the view's minimum; set_window_size updates it later.
  gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), w);
  // Returning null refuses every new view; an http or https target goes to the external link
  // handler instead.
  g_signal_connect(w->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                     auto* rec = static_cast<WindowRec*>(data);
                     WebKitURIRequest* req = webkit_navigation_action_get_request(action);
                     rec->shell->hand_off_link(req ? webkit_uri_request_get_uri(req) : nullptr);
                     return nullptr;  // never a new view
                   }),
                   w);
  // Returning TRUE suppresses the context menu.
  g_signal_connect(w->view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // After the web process ends, for whatever reason, the same view reloads its page.
  g_signal_connect(w->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
                     webkit_web_view_reload(view);
                   }),
                   nullptr);
  // The page goes away with its document: its listeners too.
  g_signal_connect(w->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
                     auto* rec = static_cast<WindowRec*>(data);
                     if (ev == WEBKIT_LOAD_COMMITTED) rec->shell->router_.clear_listeners(rec->config.label);
                   }),
                   w);

  // Window events.
  g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     // A handler can set prevent_close; returning TRUE stops GTK from destroying
                     // the window.
                     auto* rec = static_cast<WindowRec*>(data);
                     WindowEvent e{WindowEventKind::close_requested};
                     rec->shell->fire(*rec, e);
                     return e.prevent_close ? TRUE : FALSE;
                   }),
                   w);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* rec = static_cast<WindowRec*>(data);
                     // The exchange lets the destroyed event fire once, and marks the record dead
                     // before handlers run, so queued requests and queries skip it.
                     if (!rec->alive.exchange(false)) return;
                     WindowEvent e{WindowEventKind::destroyed};
                     rec->shell->fire(*rec, e);
                   }),
                   w);
  g_signal_connect(win, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* ev, gpointer data) -> gboolean {
                     auto* rec = static_cast<WindowRec*>(data);
                     // Compared with the last event: (10,10,300,200) followed by (10,10,320,200)
                     // fires resized only. Returning FALSE lets GTK handle the event as well.
                     bool moved = ev->x != rec->last_x || ev->y != rec->last_y;
                     bool resized = ev->width != rec->last_w || ev->height != rec->last_h;
                     rec->last_x = ev->x;
                     rec->last_y = ev->y;
                     rec->last_w = ev->width;
                     rec->last_h = ev->height;
                     if (moved) {
                       WindowEvent e{WindowEventKind::moved};
                       rec->shell->fire(*rec, e);
                     }
                     if (resized) {
                       WindowEvent e{WindowEventKind::resized};
                       rec->shell->fire(*rec, e);
                     }
                     return FALSE;
                   }),
                   w);
  g_signal_connect(win, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                     auto* rec = static_cast<WindowRec*>(data);
                     WindowEvent e{WindowEventKind::scale_factor_changed};
                     rec->shell->fire(*rec, e);
                   }),
                   w);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* rec = static_cast<WindowRec*>(data);
                     WindowEvent e{WindowEventKind::focused};
                     rec->shell->fire(*rec, e);
                     return FALSE;
                   }),
                   w);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* rec = static_cast<WindowRec*>(data);
                     WindowEvent e{WindowEventKind::unfocused};
                     rec->shell->fire(*rec, e);
                     return FALSE;
                   }),
                   w);

  // w stays valid after the move, because the unique_ptr keeps the same object.
  window_order_.push_back(config.label);
  router_.add_window(config.label);
  windows_.emplace(config.label, std::move(rec));

  // The origin plus "/" plus the configured path, e.g. "pet.html" gives "<origin>/pet.html", which
  // is_our_uri accepts.
  std::string url = std::string(kContentOrigin) + "/" + config.url;
  webkit_web_view_load_uri(w->view, url.c_str());
  // Hidden windows exist for the window system from the start, and their
  // pages load and listen at once.
  gtk_widget_realize(win);
  // A window that is not visible waits for show_window.
  if (config.visible) gtk_widget_show(win);
}

// Response decisions are left to WebKit's default by returning FALSE. New-window actions are
// always ignored and handed off. Other navigations go ahead only to our own URIs; any other target
// is ignored and handed off only after a user gesture, so a scripted redirect opens nothing.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    w->shell->hand_off_link(uri);
    return TRUE;
  }
  // Navigation: only our own content, in every frame.
  if (is_our_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action)) w->shell->hand_off_link(uri);
  }
  return TRUE;
}

// Copies the handler under the lock and calls it outside, so the handler may itself call
// set_external_link_handler without blocking on link_mu_.
void GtkShell::hand_off_link(const char* uri) {
  if (!is_web_link(uri)) return;
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(link_mu_);
    handler = link_handler_;
  }
  if (handler) handler(uri);
}

// The event and payload travel as arguments named event and payload in a GVariant dict, not
// spliced into the script text. The call is fire-and-forget, with no callback. Unknown or
// destroyed windows are skipped.
void GtkShell::deliver_event(const std::string& label, const std::string& event,
                             const std::string& payload_text) {
  WindowRec* w = find(label);
  if (!w || !w->alive.load()) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "event", "s", event.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload_text.c_str());
  GVariant* args = g_variant_dict_end(&dict);
  webkit_web_view_call_async_javascript_function(w->view, "window.__TAVORINE_DELIVER__(event, payload);", -1,
                                                 args, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Starts a window-manager move with button 1 from the pointer's screen position, or from (0, 0)
// when there is no pointer.
void GtkShell::start_dragging(const std::string& label) {
  WindowRec* w = find(label);
  if (!w || !w->alive.load()) return;
  GdkDisplay* display = gtk_widget_get_display(w->window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
}

namespace {

// Holds a reply until it is answered, on the main thread.
struct PendingReply {
  // Both references are taken in handle_message. Whatever drops the last holder, the destructor
  // sends "no answer" when nothing was answered, so the page's call still settles.
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  bool answered = false;
  ~PendingReply() {
    if (!answered) webkit_script_message_reply_return_error_message(reply, "no answer");
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  // The first answer wins and later ones are ignored; the reply goes back as a JavaScript string.
  void answer(const CommandReply& r) {
    if (answered) return;
    answered = true;
    std::string text = bridge_reply_text(r);
    JSCValue* v = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
};

}  // namespace

// WebKit only lends the reply for the signal, so it and the JS context are referenced. The custom
// deleter hands the delete to a main-loop idle rather than deleting in place.
void GtkShell::handle_message(WindowRec& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The last holder may be a worker: the reply is always let go on the main thread.
  auto pending = std::shared_ptr<PendingReply>(
      new PendingReply{webkit_script_message_reply_ref(reply),
                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))},
      [](PendingReply* p) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              delete static_cast<PendingReply*>(data);
              return G_SOURCE_REMOVE;
            },
            p, nullptr);
      });
  // Only pages of our own content, in our own windows.
  if (!w.alive.load() || !is_our_uri(webkit_web_view_get_uri(w.view)) || !jsc_value_is_string(value)) {
    pending->answer(CommandReply::fail(std::string(kNotOurPageText)));
    return;
  }
  // text points into raw, which is freed once route returns, so the view is valid only during that
  // call.
  gchar* raw = jsc_value_to_string(value);
  std::string_view text = raw ? std::string_view(raw) : std::string_view();

  // The callback holds only a weak reference: an answer that arrives after the shell is gone is
  // dropped, and pending's destructor then sends "no answer".
  std::weak_ptr<GtkShell> weak = shared_from_this();
  auto answer = [weak, pending](const CommandReply& r) {
    auto self = weak.lock();
    if (!self) return;
    if (self->is_main_thread()) {
      pending->answer(r);
    } else {
      self->run_on_main([pending, r] { pending->answer(r); });
    }
  };
  router_.route(w.config.label, text, shared_from_this(), answer);
  // The size is taken before raw is freed.
  const std::size_t size = text.size();
  g_free(raw);
  // The allocator keeps the pages of a large message (and its parsed tree)
  // for itself; hand them back so one oversized request does not stay in
  // the program's footprint.
  if (size >= kReleaseMemoryAfterBytes) malloc_trim(0);
}

// Never returns: shutdown_and_exit ends in _exit. The handler returns CONTINUE, so each later
// signal asks for the quit again.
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

  // Queued before gtk_main, so the windows and the setup step run as the loop's first task. A
  // setup error is fatal.
  run_on_main([self = shared_from_this()] {
    self->create_windows();
    if (self->builder_.setup_) {
      std::optional<std::string> err = self->builder_.setup_(self);
      if (err) fatal_error("setup failed: " + *err);
    }
  });
  gtk_main();
  shutdown_and_exit();
}

// Destroys the windows, drops the context, then runs up to 50 non-blocking loop iterations,
// stopping early when nothing is pending. A requested relaunch follows, then stdio is flushed by
// hand because _exit skips atexit handlers and stdio flushing.
void GtkShell::shutdown_and_exit() {
  int code = exit_code_.load();
  // Closing the views lets the web processes end normally, so the network
  // process writes what the pages stored.
  for (const auto& label : window_order_) {
    WindowRec* w = find(label);
    // Each destroy runs the destroy handler, which fires the window's destroyed event.
    if (w && w->alive.load()) gtk_widget_destroy(w->window);
  }
  if (web_context_) {
    g_object_unref(web_context_);
    web_context_ = nullptr;
  }
  // Let the destruction go out to the web processes.
  for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  if (restart_requested_.load()) {
    // The successor must find the single-instance lock free.
    if (builder_.before_restart_) builder_.before_restart_(*this);
    // /proc/self/exe gives an absolute path, which G_SPAWN_DEFAULT needs since it does not search
    // PATH. args[0] is replaced by it, e.g. {"tav", "--x"} starts <exe> --x. A spawn failure is
    // ignored.
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (exe) {
      const std::vector<std::string>& args = builder_.restart_args_;
      std::vector<gchar*> argv{exe};
      for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<gchar*>(args[i].c_str()));
      argv.push_back(nullptr);
      g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
      g_free(exe);
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

// ---------------------------------------------------------------------------

ShellBuilder::ShellBuilder() = default;
// Each setter returns the builder for chaining; GtkShell reads these fields from its own copy.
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

// The shell copies the builder, so later changes to it do not reach the shell. Returns null, with
// *error set, when init fails.
std::shared_ptr<App> ShellBuilder::build(std::shared_ptr<const AppContext> context, std::string* error) {
  auto shell = std::make_shared<GtkShell>(std::move(context), *this);
  if (!shell->init(error)) return nullptr;
  return shell;
}

// Accepts only a shell made by build; anything else is fatal. It never returns.
void run_shell(std::shared_ptr<App> shell) {
  auto gtk = std::dynamic_pointer_cast<GtkShell>(shell);
  if (!gtk) fatal_error("not a shell");
  gtk->run();
}

}  // namespace tav
