// The window and view factory of the GTK shell: the one web context (its
// persistent store under the XDG dirs, the content scheme, automation for the
// tests), then one window and web view per window of the configuration, in
// its order, with the page bridge injected (a window that starts hidden is
// made, and its page loaded, when it is first shown); the bridge's messages in and
// events out; which navigations and pop-ups a view may follow (our own
// content only; web links go to the external link handler).
#include <malloc.h>

#include <cstdio>

#include "core/page_limits.h"
#include "platform/files.h"
#include "platform/services.h"
#include "shell/gtk_shell_impl.h"
#include "shell/storage_check.h"
#include "shell/web_extension_dir.h"

// The engine's call that runs a full collection of one context's heap now
// (exported by the engine's library, not declared in its public headers);
// weak, so a build without it links and only skips the collection.
void jscContextGarbageCollect(JSCContext* context, bool sanitize_stack) __attribute__((weak));

namespace tav {

namespace {

using json = nlohmann::json;

// Says once, on standard error and in the session's journal (when standard
// error does not already go there), that the pages' settings cannot be kept.
void report_unwritable_storage(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  if (!g_log_writer_is_journald(fileno(stderr))) {
    const GLogField fields[] = {
        {"MESSAGE", line.c_str(), -1},
        {"PRIORITY", "4", -1},
        {"SYSLOG_IDENTIFIER", "tavorine", -1},
    };
    g_log_writer_journald(G_LOG_LEVEL_WARNING, fields, G_N_ELEMENTS(fields), nullptr);
  }
}

}  // namespace

void GtkShell::init_web_context() {
  // One persistent store under the XDG dirs: both pages share one origin and
  // its localStorage, kept from run to run.
  std::string id = ctx_->identifier.empty() ? "tavorine" : ctx_->identifier;
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), "webview", nullptr);
  // The settings store is checked before WebKit sees it: a store WebKit
  // cannot write (or open) it deletes, so then the pages get a session store
  // of their own, with a copy of the stored settings when they can be read,
  // and the user's files stay as they are.
  const std::string store_name = local_storage_file_name(kContentScheme, "localhost");
  StoreCheck store = check_local_storage(data_dir, store_name, platform::look_at_path, [](const std::string& folder) {
    return platform::probe_space(folder, kStoreWriteProbeBytes);
  });
  if (store.ok()) {
    data_manager_ = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                    "base-cache-directory", cache_dir, nullptr);
  } else {
    Result<std::string> session = make_session_store({g_get_user_runtime_dir(), g_get_tmp_dir()}, store_name,
                                                     store.readable_store);
    if (session) {
      session_store_ = *session;
      data_manager_ = webkit_website_data_manager_new("base-data-directory", session_store_.c_str(),
                                                      "base-cache-directory", cache_dir, nullptr);
    } else {
      data_manager_ = webkit_website_data_manager_new_ephemeral();
    }
    report_unwritable_storage(storage_problem_line(store.problem, session && !store.readable_store.empty()));
  }
  g_free(data_dir);
  g_free(cache_dir);
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Our own module in the web process (it gives the process's free heap pages
  // back), from beside the running program; without it the pages run the same.
  if (Result<std::string> exe = platform::program_path()) {
    auto dir = find_web_extensions_dir(*exe, [](const std::string& path) {
      return platform::look_at_path(path).kind == platform::PathKind::file;
    });
    if (dir) webkit_web_context_set_web_extensions_directory(web_context_, dir->c_str());
  }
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
}

std::string GtkShell::bridge_script_for(const std::string& label) const {
  std::string script(ctx_->content.bridge_script);
  // The label travels as JSON data.
  return script + "(" + json(label).dump() + ");\n";
}

void GtkShell::create_windows() {
  // Every window of the configuration exists for the program from the start
  // (looked up by label, in order, with its event handlers). A window that
  // starts visible is made at once (its page starts loading) and shown after
  // the setup step; one that starts hidden gets its native window and web
  // view (and its page's web memory) when it is first shown.
  for (const auto& config : ctx_->windows) {
    if (!config.create) continue;
    auto rec = std::make_unique<WindowRec>();
    WindowRec* w = rec.get();
    w->config = config;
    w->shell = this;
    window_order_.push_back(config.label);
    router_.add_window(config.label);
    windows_.emplace(config.label, std::move(rec));
    if (config.visible) make_window(*w);
  }
}

void GtkShell::show_created_windows() {
  for (const auto& label : window_order_) {
    WindowRec* w = find(label);
    if (w && w->alive.load() && w->window && w->config.visible) gtk_widget_show(w->window);
  }
}

bool GtkShell::ensure_made(WindowRec& w) {
  if (w.window) return true;
  if (!w.alive.load()) return false;
  // Events sent while its page loads wait for the page to listen.
  router_.hold_events(w.config.label);
  make_window(w);
  return true;
}

void GtkShell::make_window(WindowRec& rec) {
  WindowRec* w = &rec;
  const WindowConfig& config = rec.config;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = win;
  gtk_window_set_title(GTK_WINDOW(win), config.title.c_str());
  gtk_window_set_role(GTK_WINDOW(win), config.label.c_str());
  gtk_window_set_decorated(GTK_WINDOW(win), config.decorations);
  gtk_window_set_resizable(GTK_WINDOW(win), config.resizable);
  gtk_window_set_deletable(GTK_WINDOW(win), config.closable);
  gtk_window_set_keep_above(GTK_WINDOW(win), config.always_on_top);
  gtk_window_set_keep_below(GTK_WINDOW(win), config.always_on_bottom && !config.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), config.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), config.skip_taskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), config.focus);
  gtk_window_set_accept_focus(GTK_WINDOW(win), config.focusable);
  if (config.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(win));
  if (config.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(config.width),
                              static_cast<int>(config.height));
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
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script_for(config.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "tavorine", nullptr);
  g_signal_connect(w->ucm, "script-message-with-reply-received::tavorine",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* rec = static_cast<WindowRec*>(data);
                     rec->shell->handle_message(*rec, value, reply);
                     return TRUE;
                   }),
                   w);

  // The first view made (the pet's) is the one the others share a web process with.
  WebKitWebView* related = nullptr;
  for (const auto& label : window_order_) {
    WindowRec* other = find(label);
    if (other && other != w && other->view) {
      related = other->view;
      break;
    }
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  if (!builder_.options_.accelerated_2d_canvas) webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  // A view realized hidden never paints once shown when it composites on the
  // GPU path (the window stays blank): a window that starts hidden renders
  // without accelerated compositing.
  if (!config.visible)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  GObject* obj;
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
  g_object_unref(settings);
  g_object_unref(policies);
  w->view = WEBKIT_WEB_VIEW(obj);
  if (config.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), w);
  g_signal_connect(w->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                     auto* rec = static_cast<WindowRec*>(data);
                     WebKitURIRequest* req = webkit_navigation_action_get_request(action);
                     const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
                     NavigationDecision d = decide_navigation(NavigationRequest::new_window, uri ? uri : "",
                                                              webkit_navigation_action_is_user_gesture(action));
                     if (d.hand_to_browser) rec->shell->hand_off_link(uri);
                     return nullptr;  // never a new view
                   }),
                   w);
  g_signal_connect(w->view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // The pages' process ended under a live window: say why, and load the page
  // again in a fresh one, which may take back what the page kept here
  // (page_snapshot.h).
  g_signal_connect(w->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
                     auto* rec = static_cast<WindowRec*>(data);
                     const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                                       : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                                            : "it was ended";
                     std::fprintf(stderr, "the %s page's web process ended (%s); loading the page again\n",
                                  rec->config.label.c_str(), why);
                     rec->shell->router_.page_snapshots().mark_recovering(rec->config.label);
                     webkit_web_view_reload(view);
                   }),
                   w);
  // The page goes away with its document: its listeners too.
  g_signal_connect(w->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
                     auto* rec = static_cast<WindowRec*>(data);
                     if (ev == WEBKIT_LOAD_COMMITTED) rec->shell->router_.clear_listeners(rec->config.label);
                   }),
                   w);

  // Window events.
  g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* rec = static_cast<WindowRec*>(data);
                     WindowEvent e{WindowEventKind::close_requested};
                     rec->shell->fire(*rec, e);
                     return e.prevent_close ? TRUE : FALSE;
                   }),
                   w);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* rec = static_cast<WindowRec*>(data);
                     if (!rec->alive.exchange(false)) return;
                     WindowEvent e{WindowEventKind::destroyed};
                     rec->shell->fire(*rec, e);
                   }),
                   w);
  g_signal_connect(win, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* ev, gpointer data) -> gboolean {
                     auto* rec = static_cast<WindowRec*>(data);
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
  // On screen from the server's map on (a window manager maps the window
  // once it has placed it): from then on the server knows its place.
  g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* rec = static_cast<WindowRec*>(data);
                     rec->on_screen = true;
                     rec->shown_once = true;
                     rec->asked_pos.reset();
                     // A window manager gives its frame the window's input
                     // shape when it takes the window in and on each change
                     // it hears of; a shape set while it was taking the window
                     // in can be missed, and its frame then takes the clicks
                     // that should pass through. Set once more now that the
                     // manager has mapped the window, it reaches the frame.
                     if (rec->ignores_cursor) apply_input_shape(*rec);
                     return FALSE;
                   }),
                   w);
  g_signal_connect(win, "unmap-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<WindowRec*>(data)->on_screen = false;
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

  std::string url = std::string(kContentOrigin) + "/" + config.url;
  webkit_web_view_load_uri(w->view, url.c_str());
  gtk_widget_realize(win);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  NavigationRequest kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationRequest::new_window
                                                                                : NavigationRequest::navigation;
  NavigationDecision d = decide_navigation(kind, uri ? uri : "", webkit_navigation_action_is_user_gesture(action));
  if (d.load) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  if (d.hand_to_browser) w->shell->hand_off_link(uri);
  return TRUE;
}

void GtkShell::hand_off_link(const char* uri) {
  if (!uri) return;
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(link_mu_);
    handler = link_handler_;
  }
  if (handler) handler(uri);
}

void GtkShell::deliver_event(const std::string& label, const std::string& event,
                             const std::string& payload_text) {
  WindowRec* w = find(label);
  if (!w || !w->alive.load() || !w->view) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "event", "s", event.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload_text.c_str());
  // The view only reads the arguments and never takes the floating
  // reference: each event would otherwise leave its whole tree behind.
  GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
  webkit_web_view_call_async_javascript_function(w->view, "window.__TAVORINE_DELIVER__(event, payload);", -1,
                                                 args, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(args);
}

void GtkShell::start_dragging(const std::string& label) {
  WindowRec* w = find(label);
  if (!w || !w->alive.load() || !w->window) return;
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
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  bool answered = false;
  ~PendingReply() {
    if (!answered) webkit_script_message_reply_return_error_message(reply, "no answer");
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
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
  if (!w.alive.load()) {
    pending->answer(CommandReply::fail(std::string(kNotOurPageText)));
    return;
  }
  const char* page_uri = webkit_web_view_get_uri(w.view);
  Result<void> accepted = router_.accept_message(w.config.label, page_uri ? page_uri : "", jsc_value_is_string(value));
  if (!accepted) {
    pending->answer(CommandReply::fail(accepted.error()));
    return;
  }
  gchar* raw = jsc_value_to_string(value);
  std::string_view text = raw ? std::string_view(raw) : std::string_view();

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
  const std::size_t size = text.size();
  g_free(raw);
  if (size >= kReleaseMemoryAfterBytes) release_message_memory(jsc_value_get_context(value));
}

void GtkShell::release_message_memory(JSCContext* js) {
  // The allocator keeps the pages of a large message (and its parsed tree)
  // for itself; hand them back so one oversized request does not stay in
  // the program's footprint.
  malloc_trim(0);
  // The message itself lives in the engine's heap until its collector runs,
  // which an otherwise quiet program may not do for minutes. Once the signal
  // has let go of it (the next idle turn), collect that heap.
  if (!jscContextGarbageCollect || collect_pending_) return;
  collect_pending_ = true;
  std::weak_ptr<GtkShell> weak = shared_from_this();
  auto* job = new std::pair<std::weak_ptr<GtkShell>, JSCContext*>(weak, JSC_CONTEXT(g_object_ref(js)));
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<std::pair<std::weak_ptr<GtkShell>, JSCContext*>*>(data);
        jscContextGarbageCollect(job->second, false);
        malloc_trim(0);
        if (auto self = job->first.lock()) self->collect_pending_ = false;
        return G_SOURCE_REMOVE;
      },
      job,
      [](gpointer data) {
        auto* job = static_cast<std::pair<std::weak_ptr<GtkShell>, JSCContext*>*>(data);
        g_object_unref(job->second);
        delete job;
      });
}

}  // namespace tav
