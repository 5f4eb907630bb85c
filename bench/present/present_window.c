// A WebKitGTK window like the pet's (420 x 330, transparent, undecorated)
// showing one page, for measuring what WebKit's presentation of a frame costs
// apart from the program (bench/present/run.mjs). The page's title carries
// its count of drawn frames; each new title is printed with a timestamp.
// A web process that ends is said on standard error, as the program says it,
// and the page is loaded again (bench/soak runs this window as its program).
//   present_window URI [width height transparent(0|1)]
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>
static void on_title(WebKitWebView *v, GParamSpec *p, gpointer d) {
  const char *t = webkit_web_view_get_title(v);
  if (t && *t) { printf("%.3f %s\n", g_get_monotonic_time() / 1e6, t); fflush(stdout); }
}
static void on_terminated(WebKitWebView *v, WebKitWebProcessTerminationReason reason, gpointer d) {
  fprintf(stderr, "the minimal page's web process ended (%s); loading the page again\n",
          reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed"
          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit" : "it was ended");
  webkit_web_view_reload(v);
}
int main(int argc, char **argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  const char *uri = argv[1];
  int w = argc > 2 ? atoi(argv[2]) : 420, h = argc > 3 ? atoi(argv[3]) : 330;
  int transparent = argc > 4 ? atoi(argv[4]) : 1;
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "present-lab");
  gtk_window_set_default_size(GTK_WINDOW(win), w, h);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  if (transparent) {
    GdkVisual *rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win));
    if (rgba) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  if (transparent) { GdkRGBA clear = {0, 0, 0, 0}; webkit_web_view_set_background_color(view, &clear); }
  WebKitSettings *settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  if (getenv("LAB_NO2DACCEL")) webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), NULL);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, uri);
  gtk_widget_show_all(win);
  g_unix_signal_add(SIGTERM, (GSourceFunc)gtk_main_quit, NULL);
  gtk_main();
  return 0;
}
