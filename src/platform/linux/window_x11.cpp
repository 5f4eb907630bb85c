// Window-system facts on X11, read over an XCB connection of our own (safe to
// use from the poller and drag threads; a window that vanishes mid-query gives
// an error reply, never a process-wide X error handler call).
//
// The window in front is _NET_ACTIVE_WINDOW; its owner _NET_WM_PID; the
// desktop and panels are the window types _NET_WM_WINDOW_TYPE_DESKTOP/_DOCK;
// the window manager's full-screen state is _NET_WM_STATE_FULLSCREEN; the
// window's outer rectangle adds _NET_FRAME_EXTENTS; monitors come from RandR.
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"

namespace tav::platform {
namespace {

// Owns one XCB reply, which is heap-allocated and released with free. Copying is deleted so a
// reply is freed exactly once.
template <class T>
struct Reply {
  T* p = nullptr;
  explicit Reply(T* r) : p(r) {}
  ~Reply() { std::free(p); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Keeps one XCB connection, opened on first use. Every public call takes mu_, and a broken
// connection is dropped by check_connection so that the next call opens a new one.
class X11Facts {
 public:
  Result<std::optional<ForegroundWindowInfo>> foreground() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!connect()) return Err("cannot open the display");
    auto active = window_property(root_, atoms_.net_active_window, XCB_ATOM_WINDOW);
    // No active window gives an empty optional, not an error.
    if (active.empty() || active[0] == XCB_WINDOW_NONE) return std::optional<ForegroundWindowInfo>();
    const xcb_window_t win = active[0];

    ForegroundWindowInfo info;
    auto pid = window_property(win, atoms_.net_wm_pid, XCB_ATOM_CARDINAL);
    // A failed or missing property read leaves the field at its default; it never fails the whole
    // query.
    if (!pid.empty()) info.pid = pid[0];
    for (uint32_t t : window_property(win, atoms_.net_wm_window_type, XCB_ATOM_ATOM))
      if (t == atoms_.type_desktop || t == atoms_.type_dock) info.desktop_or_panel = true;
    for (uint32_t s : window_property(win, atoms_.net_wm_state, XCB_ATOM_ATOM))
      if (s == atoms_.state_fullscreen) info.fullscreen_state = true;
    info.window_rect = outer_rect(win);
    // The monitor is looked up only when the window's rectangle could be read.
    if (info.window_rect) info.monitor_rect = nearest_monitor(*info.window_rect);
    return std::optional<ForegroundWindowInfo>(info);
  }

  Result<PointerState> pointer() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!connect()) return Err("cannot open the display");
    Reply<xcb_query_pointer_reply_t> r(
        xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
    // A null reply may be a plain error reply or a broken connection; check_connection drops the
    // connection only in the second case.
    if (!r) {
      check_connection();
      return Err("the pointer cannot be read");
    }
    PointerState s;
    s.x = r->root_x;
    s.y = r->root_y;
    s.left_button_down = (r->mask & XCB_BUTTON_MASK_1) != 0;
    return s;
  }

 private:
  struct Atoms {
    xcb_atom_t net_active_window = 0, net_wm_pid = 0, net_wm_window_type = 0, type_desktop = 0,
               type_dock = 0, net_wm_state = 0, state_fullscreen = 0, net_frame_extents = 0;
  };

  bool connect() {
    if (conn_) return true;
    int screen_num = 0;
    // A null display name makes XCB use $DISPLAY; screen_num receives the preferred screen.
    xcb_connection_t* c = xcb_connect(nullptr, &screen_num);
    if (!c || xcb_connection_has_error(c)) {
      if (c) xcb_disconnect(c);
      return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps the roots iterator to that screen; if it runs out first, the connection is refused.
    for (int i = 0; i < screen_num && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      xcb_disconnect(c);
      return false;
    }
    conn_ = c;
    root_ = it.data->root;
    screen_w_ = it.data->width_in_pixels;
    screen_h_ = it.data->height_in_pixels;
    const char* names[] = {"_NET_ACTIVE_WINDOW",          "_NET_WM_PID",
                           "_NET_WM_WINDOW_TYPE",         "_NET_WM_WINDOW_TYPE_DESKTOP",
                           "_NET_WM_WINDOW_TYPE_DOCK",    "_NET_WM_STATE",
                           "_NET_WM_STATE_FULLSCREEN",    "_NET_FRAME_EXTENTS"};
    xcb_atom_t* slots[] = {&atoms_.net_active_window, &atoms_.net_wm_pid,
                           &atoms_.net_wm_window_type, &atoms_.type_desktop,
                           &atoms_.type_dock,         &atoms_.net_wm_state,
                           &atoms_.state_fullscreen,  &atoms_.net_frame_extents};
    // All eight requests are sent before any reply is awaited, so they cost one round trip. names
    // and slots must stay in the same order and hold eight entries each.
    xcb_intern_atom_cookie_t cookies[8];
    for (int i = 0; i < 8; ++i)
      cookies[i] = xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    for (int i = 0; i < 8; ++i) {
      // A failed intern gives XCB_ATOM_NONE, which window_property treats as an absent property.
      Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(conn_, cookies[i], nullptr));
      *slots[i] = r ? r->atom : XCB_ATOM_NONE;
    }
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_randr_id);
    // RandR is checked once per connection; without it, monitors falls back to the whole screen.
    has_randr_ = ext && ext->present;
    return true;
  }

  // Drops a broken connection so the next call reconnects.
  void check_connection() {
    if (conn_ && xcb_connection_has_error(conn_)) {
      xcb_disconnect(conn_);
      conn_ = nullptr;
    }
  }

  // A 32-bit list property; empty when absent, of another type, or on error.
  std::vector<uint32_t> window_property(xcb_window_t win, xcb_atom_t prop, xcb_atom_t type) {
    std::vector<uint32_t> out;
    if (prop == XCB_ATOM_NONE) return out;
    // Reads from offset 0 with a length of 1024 32-bit units, so at most 1024 values come back.
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, win, prop, type, 0, 1024), nullptr));
    if (!r) {
      check_connection();
      return out;
    }
    // Only format 32 lets the bytes be read as uint32_t values.
    if (r->type != type || r->format != 32) return out;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.p));
    // The value length is in bytes, hence the division by 4.
    int n = xcb_get_property_value_length(r.p) / 4;
    out.assign(v, v + n);
    return out;
  }

  std::optional<ScreenRect> outer_rect(xcb_window_t win) {
    // Both requests are sent before waiting, and both replies must arrive.
    auto geo_c = xcb_get_geometry(conn_, win);
    auto tr_c = xcb_translate_coordinates(conn_, win, root_, 0, 0);
    Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(conn_, geo_c, nullptr));
    Reply<xcb_translate_coordinates_reply_t> tr(
        xcb_translate_coordinates_reply(conn_, tr_c, nullptr));
    if (!geo || !tr) {
      check_connection();
      return std::nullopt;
    }
    // The translated origin and the geometry give the client area, which the frame extents then
    // widen. For example, origin (100,50), size 800x600 and extents 2,2,30,2 give left 98, top 20,
    // right 902, bottom 652.
    int64_t left = tr->dst_x, top = tr->dst_y;
    int64_t right = left + geo->width, bottom = top + geo->height;
    auto ext = window_property(win, atoms_.net_frame_extents, XCB_ATOM_CARDINAL);
    if (ext.size() == 4) {  // left, right, top, bottom
      left -= ext[0];
      right += ext[1];
      top -= ext[2];
      bottom += ext[3];
    }
    // Clamps to the int32 range, since the sums are computed in 64 bits.
    auto c = [](int64_t v) {
      return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
    };
    return ScreenRect{c(left), c(top), c(right), c(bottom)};
  }

  std::vector<ScreenRect> monitors() {
    std::vector<ScreenRect> out;
    if (has_randr_) {
      Reply<xcb_randr_get_monitors_reply_t> r(xcb_randr_get_monitors_reply(
          conn_, xcb_randr_get_monitors(conn_, root_, 1), nullptr));
      if (r) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(r.p); it.rem;
             xcb_randr_monitor_info_next(&it)) {
          const auto* m = it.data;
          out.push_back({m->x, m->y, m->x + m->width, m->y + m->height});
        }
      } else {
        check_connection();
      }
    }
    // Always leaves at least one entry, which keeps the list in nearest_monitor non-empty.
    if (out.empty()) out.push_back({0, 0, screen_w_, screen_h_});  // the screen is the monitor
    return out;
  }

  // The monitor with the largest overlap; without overlap, the nearest one.
  std::optional<ScreenRect> nearest_monitor(const ScreenRect& w) {
    auto list = monitors();
    if (list.empty()) return std::nullopt;
    const ScreenRect* best = nullptr;
    int64_t best_area = 0;
    for (const auto& m : list) {
      int64_t ow = std::min<int64_t>(w.right, m.right) - std::max<int64_t>(w.left, m.left);
      int64_t oh = std::min<int64_t>(w.bottom, m.bottom) - std::max<int64_t>(w.top, m.top);
      // The overlap is width times height; for a window spanning 0..100 in both directions and a
      // monitor starting at x 50, that is 50 × 100 = 5000. On a tie the earlier monitor is kept.
      if (ow > 0 && oh > 0 && ow * oh > best_area) {
        best_area = ow * oh;
        best = &m;
      }
    }
    if (best) return *best;
    int64_t best_d = std::numeric_limits<int64_t>::max();
    for (const auto& m : list) {
      // The gap to the monitor on each axis, zero when the ranges meet; e.g. a window from 1200 to
      // 1300 beside a monitor ending at 1000 gives dx = 200. Squared distances are compared, so no
      // square root is needed.
      int64_t dx = std::max<int64_t>({0, int64_t{m.left} - w.right, int64_t{w.left} - m.right});
      int64_t dy = std::max<int64_t>({0, int64_t{m.top} - w.bottom, int64_t{w.top} - m.bottom});
      int64_t d = dx * dx + dy * dy;
      if (d < best_d) {
        best_d = d;
        best = &m;
      }
    }
    return *best;
  }

  // Guards every member below it and every request on the connection.
  std::mutex mu_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  int32_t screen_w_ = 0, screen_h_ = 0;
  bool has_randr_ = false;
  Atoms atoms_;
};

X11Facts& facts() {
  // Never deleted, so no destructor runs at exit while another thread is querying.
  static X11Facts* f = new X11Facts();  // lives for the process; never torn down mid-query
  return *f;
}

}  // namespace

Result<std::optional<ForegroundWindowInfo>> foreground_window() { return facts().foreground(); }

// Returned as uint32_t, like the _NET_WM_PID values read in foreground.
uint32_t own_process_id() { return static_cast<uint32_t>(::getpid()); }

Result<PointerState> query_pointer() { return facts().pointer(); }

}  // namespace tav::platform
