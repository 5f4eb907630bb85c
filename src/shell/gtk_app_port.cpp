// The App port of the GTK shell: what the features ask of the windows
// (show, hide, focus, click-through, move, resize), what they query (scale,
// outer position and size, monitor, cursor), window events, the external
// link handler and events to every page, plus the bridge router's ShellPort.
// Every window operation runs on the main thread: a request from another
// thread is queued and not awaited, a query blocks until the main thread
// answers. The windows themselves are made in gtk_windows.cpp.
#include "shell/gtk_shell_impl.h"  // first: Xlib's `Status` macro comes with gdkx.h (so: Result<void> below)

#include <gdk/gdkx.h>

#include <cmath>

namespace tav {

bool GtkShell::has_window(std::string_view label) {
  WindowRec* w = find(label);
  return w && w->alive.load();
}
void GtkShell::show_window(std::string_view label) {
  request_rec(label, [this](WindowRec& w) {
    if (ensure_made(w)) gtk_widget_show(w.window);
  });
}
void GtkShell::hide_window(std::string_view label) {
  request(label, [](WindowRec& w) { gtk_widget_hide(w.window); });
}
void GtkShell::unminimize_window(std::string_view label) {
  request(label, [](WindowRec& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}
void GtkShell::focus_window(std::string_view label) {
  request(label, [](WindowRec& w) {
    GdkWindow* gw = gtk_widget_get_window(w.window);
    guint32 t = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(w.window), t);
  });
}
void apply_input_shape(WindowRec& w) {
  if (w.ignores_cursor) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(w.window, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(w.window, nullptr);
  }
}

Result<void> GtkShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return requested(request(label, [ignore](WindowRec& w) {
    w.ignores_cursor = ignore;
    apply_input_shape(w);
  }), label);
}
namespace {

// The window's size and placement hints from its record: the held size
// (min = max) and whether its place is the program's own (USPosition).
void apply_geometry_hints(WindowRec& w) {
  GdkGeometry g{};
  int mask = 0;
  if (w.fixed_w > 0) {
    g.min_width = g.max_width = w.fixed_w;
    g.min_height = g.max_height = w.fixed_h;
    mask |= GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  }
  if (w.user_pos) mask |= GDK_HINT_USER_POS;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &g, static_cast<GdkWindowHints>(mask));
}

}  // namespace

Result<void> GtkShell::set_window_position(std::string_view label, PhysicalPosition pos) {
  return requested(request(label, [pos](WindowRec& w) {
    int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
    const int x = pos.x / scale, y = pos.y / scale;
    if (!w.on_screen) {
      // Not on screen yet: the place goes out with the window's map, marked
      // as the program's own, so the window manager puts the window there
      // rather than placing it itself first (and never pushes it off a
      // taskbar). Until the map the queries answer this place.
      w.asked_pos = GdkPoint{x, y};
      if (!w.user_pos) {
        w.user_pos = true;
        apply_geometry_hints(w);
      }
    }
    gtk_window_move(GTK_WINDOW(w.window), x, y);
  }), label);
}
Result<void> GtkShell::set_window_size(std::string_view label, double width, double height) {
  int wi = std::max(1, static_cast<int>(std::lround(width)));
  int hi = std::max(1, static_cast<int>(std::lround(height)));
  return requested(request(label, [wi, hi](WindowRec& w) {
    // GTK sizes a non-resizable window to its view's natural size, which is
    // the page's content size and follows the window: it could grow but
    // never shrink. Such a window is kept fixed by min = max hints instead.
    if (!gtk_window_get_resizable(GTK_WINDOW(w.window)) || w.fixed_w > 0) {
      w.fixed_w = wi;
      w.fixed_h = hi;
      gtk_window_set_resizable(GTK_WINDOW(w.window), TRUE);
      apply_geometry_hints(w);
    }
    gtk_widget_set_size_request(GTK_WIDGET(w.view), wi, hi);
    gtk_window_resize(GTK_WINDOW(w.window), wi, hi);
  }), label);
}
Result<double> GtkShell::window_scale_factor(std::string_view label) {
  return query<Result<double>>(label, [](WindowRec& w) -> Result<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(w.window));
  });
}
Result<PhysicalPosition> GtkShell::window_outer_position(std::string_view label) {
  return query<Result<PhysicalPosition>>(
      label, [](WindowRec& w) -> Result<PhysicalPosition> {
        int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
        if (!w.on_screen && w.asked_pos) return PhysicalPosition{w.asked_pos->x * scale, w.asked_pos->y * scale};
        GdkWindow* gw = gtk_widget_get_window(w.window);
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
Result<PhysicalSize> GtkShell::window_outer_size(std::string_view label) {
  return query<Result<PhysicalSize>>(
      label, [](WindowRec& w) -> Result<PhysicalSize> {
        int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
        GdkWindow* gw = gtk_widget_get_window(w.window);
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
Result<MonitorInfo> GtkShell::window_current_monitor(std::string_view label) {
  return query<Result<MonitorInfo>>(
      label, [](WindowRec& w) -> Result<MonitorInfo> {
        GdkDisplay* display = gtk_widget_get_display(w.window);
        GdkWindow* gw = gtk_widget_get_window(w.window);
        // A window not on screen yet is on the monitor of the place asked
        // for it, else on the primary one, where a new window appears.
        GdkMonitor* m = nullptr;
        if (!w.on_screen && w.asked_pos)
          m = gdk_display_get_monitor_at_point(display, w.asked_pos->x, w.asked_pos->y);
        else if (gw && w.shown_once)
          m = gdk_display_get_monitor_at_window(display, gw);
        else
          m = gdk_display_get_primary_monitor(display);
        if (!m) m = gdk_display_get_monitor(display, 0);
        if (!m) return Err("no monitor");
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
Result<CursorPosition> GtkShell::cursor_position() {
  return on_main_sync<Result<CursorPosition>>([]() -> Result<CursorPosition> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return Err("no display");
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return Err("no pointer");
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
    int scale = m ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
    return CursorPosition{x * scale, y * scale};
  });
}

void GtkShell::on_window_event(std::string_view label, WindowEventHandler handler) {
  auto h = std::make_shared<WindowEventHandler>(std::move(handler));
  request_rec(label, [h](WindowRec& w) { w.handlers.push_back(*h); });
}
void GtkShell::set_window_non_activating(std::string_view label) {
  request(label, [](WindowRec& w) { gtk_window_set_accept_focus(GTK_WINDOW(w.window), FALSE); });
}
void GtkShell::set_external_link_handler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(link_mu_);
  link_handler_ = std::move(handler);
}

void GtkShell::emit_to_all(std::string_view event, const ordered_json& payload) {
  std::string name(event);
  std::string text = payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  if (is_main_thread()) {
    router_.deliver(name, text);
  } else {
    run_on_main([self = shared_from_this(), name, text] { self->router_.deliver(name, text); });
  }
}

// ShellPort ------------------------------------------------------------------

bool GtkShell::is_visible(const std::string& label) {
  WindowRec* w = find(label);
  return w && w->alive.load() && w->window && gtk_widget_get_visible(w->window);
}

std::string GtkShell::title(const std::string& label) {
  WindowRec* w = find(label);
  if (!w || !w->alive.load()) return "";
  if (!w->window) return w->config.title;
  const char* t = gtk_window_get_title(GTK_WINDOW(w->window));
  return t ? t : "";
}

double GtkShell::scale_factor(const std::string& label) {
  WindowRec* w = find(label);
  return w && w->alive.load() && w->window ? static_cast<double>(gtk_widget_get_scale_factor(w->window)) : 1.0;
}

void GtkShell::exit(int code, bool restart) {
  if (restart) restart_requested_.store(true);
  exit_app(code);
}

}  // namespace tav
