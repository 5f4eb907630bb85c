// The memory floor: the smallest WebKitGTK window the program could be, a
// transparent 420 x 330 window with one web view showing a blank transparent
// page. bench/run.mjs measures it in the same run as the program, so the
// program's figure can be read against what WebKit alone costs on this machine.
//   blank_webview            runs until SIGTERM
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
  webkit_web_view_load_html(view, "<!DOCTYPE html><html><body style=\"background:transparent\"></body></html>", NULL);
  gtk_widget_show_all(win);
  g_unix_signal_add(SIGTERM, (GSourceFunc)gtk_main_quit, NULL);
  gtk_main();
  return 0;
}
