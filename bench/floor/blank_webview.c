// The memory floor: the smallest WebKitGTK window the program could be, a
// transparent 420 x 330 window with one web view showing a blank transparent
// page. bench/run.mjs measures it in the same run as the program, so the
// program's figure can be read against what WebKit alone costs on this machine.
//   blank_webview            runs until SIGTERM
//   blank_webview --webgl    the page holds one WebGL canvas instead, redrawn every
//                            animation frame (what WebKit's GL stack adds by itself)
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

static void on_screen(GtkWidget *win) {
  GdkVisual *rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win));
  if (rgba) gtk_widget_set_visual(win, rgba);
}

int main(int argc, char **argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "bench-floor");
  gtk_window_set_default_size(GTK_WINDOW(win), 420, 330);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_widget_set_app_paintable(win, TRUE);
  on_screen(win);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  static const char blank[] = "<!DOCTYPE html><html><body style=\"background:transparent\"></body></html>";
  static const char webgl[] =
      "<!DOCTYPE html><html><body style=\"background:transparent;margin:0\">"
      "<canvas width=\"420\" height=\"330\"></canvas><script>"
      "const gl = document.querySelector('canvas').getContext('webgl', { antialias: true, alpha: true });"
      "const frame = (t) => { gl.clearColor(0.2, 0.4, 0.6, 0.5 + 0.5 * Math.sin(t / 500));"
      "  gl.clear(gl.COLOR_BUFFER_BIT); requestAnimationFrame(frame); };"
      "requestAnimationFrame(frame);</script></body></html>";
  gboolean with_webgl = argc > 1 && g_strcmp0(argv[1], "--webgl") == 0;
  if (with_webgl) {
    WebKitSettings *settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_webgl(settings, TRUE);
  }
  webkit_web_view_load_html(view, with_webgl ? webgl : blank, NULL);
  gtk_widget_show_all(win);
  g_unix_signal_add(SIGTERM, (GSourceFunc)gtk_main_quit, NULL);
  gtk_main();
  return 0;
}
