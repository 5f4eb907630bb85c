// The tray icon on Linux: a StatusNotifierItem through libayatana-appindicator3
// with a GtkMenu (exported over D-Bus by the library). The title beside the
// icon is the indicator's label. Without a tray host the indicator simply
// shows nowhere; nothing fails.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "platform/linux/runtime_dir.h"
#include "platform/services.h"

namespace tav::platform {
namespace {

struct TrayIcon {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // a reference of our own; the indicator holds another
  std::function<void(const std::string&)> on_item;
};

// Main thread only.
std::map<std::string, std::unique_ptr<TrayIcon>, std::less<>>& icons() {
  static std::map<std::string, std::unique_ptr<TrayIcon>, std::less<>> m;
  return m;
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* icon = static_cast<TrayIcon*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tavorine-item-id"));
  if (id && icon->on_item) icon->on_item(id);
}

void fill_menu(GtkWidget* menu, const TrayMenu& entries, TrayIcon* icon) {
  for (const TrayMenuEntry& e : entries) {
    GtkWidget* w = nullptr;
    switch (e.kind) {
      case TrayMenuEntry::Kind::separator:
        w = gtk_separator_menu_item_new();
        break;
      case TrayMenuEntry::Kind::item:
        w = gtk_menu_item_new_with_label(e.label.c_str());
        g_object_set_data_full(G_OBJECT(w), "tavorine-item-id", g_strdup(e.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(on_item_activate), icon);
        break;
      case TrayMenuEntry::Kind::submenu: {
        w = gtk_menu_item_new_with_label(e.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        fill_menu(sub, e.children, icon);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        break;
      }
    }
    gtk_widget_set_sensitive(w, e.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
}

// A new menu with a reference owned by the caller. A GtkMenu starts floating
// (its popup window holds no reference of its own), so whoever sinks it first
// owns it: without this reference the indicator would, and would free it
// when handed the next menu.
GtkWidget* make_menu(const TrayMenu& entries, TrayIcon* icon) {
  GtkWidget* menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  fill_menu(menu, entries, icon);
  gtk_widget_show_all(menu);
  return menu;
}

// Writes the icon where the tray host can read it; the folder, or an error.
Result<std::string> store_icon(const TrayIconSpec& spec) {
  // Decode first: a broken image fails the build of the icon.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* err = nullptr;
  bool ok = loader && gdk_pixbuf_loader_write(loader, spec.png, spec.png_size, &err) &&
            gdk_pixbuf_loader_close(loader, &err) && gdk_pixbuf_loader_get_pixbuf(loader);
  std::string message = err ? err->message : "the tray icon image could not be decoded";
  if (err) g_error_free(err);
  if (loader) g_object_unref(loader);
  if (!ok) return Err(message);

  Result<std::string> runtime = runtime_dir();
  if (!runtime) return Err(runtime.error());
  std::string folder = *runtime + "/tavorine";
  if (g_mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Err("cannot create " + folder);
  std::string file = folder + "/" + spec.id + ".png";
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(spec.png),
                           static_cast<gssize>(spec.png_size), &err)) {
    std::string m = err ? err->message : "cannot write the tray icon";
    if (err) g_error_free(err);
    return Err(m);
  }
  return folder;
}

}  // namespace

Status tray_create(const TrayIconSpec& spec, const TrayMenu& menu,
                   std::function<void(const std::string& item_id)> on_item) {
  if (icons().count(spec.id)) return Err("tray icon exists already: " + spec.id);
  Result<std::string> stored = store_icon(spec);
  if (!stored) return Err(stored.error());
  const std::string& folder = *stored;

  auto icon = std::make_unique<TrayIcon>();
  icon->on_item = std::move(on_item);
  icon->indicator = app_indicator_new_with_path(spec.id.c_str(), spec.id.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
  if (!icon->indicator) return Err("the tray icon could not be created");
  app_indicator_set_title(icon->indicator, spec.tooltip.c_str());
  icon->menu = make_menu(menu, icon.get());
  app_indicator_set_menu(icon->indicator, GTK_MENU(icon->menu));
  app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_ACTIVE);
  icons().emplace(spec.id, std::move(icon));
  return {};
}

bool tray_exists(std::string_view id) { return icons().find(id) != icons().end(); }

Status tray_set_menu(std::string_view id, const TrayMenu& menu) {
  auto it = icons().find(id);
  if (it == icons().end()) return Err("no tray icon");
  TrayIcon* icon = it->second.get();
  GtkWidget* old = icon->menu;
  icon->menu = make_menu(menu, icon);
  app_indicator_set_menu(icon->indicator, GTK_MENU(icon->menu));
  // The indicator has let go of the old menu; our reference kept it alive
  // until it is torn down (with its popup window) here.
  if (old) {
    gtk_widget_destroy(old);
    g_object_unref(old);
  }
  return {};
}

Status tray_set_title(std::string_view id, const std::optional<std::string>& title) {
  auto it = icons().find(id);
  if (it == icons().end()) return Err("no tray icon");
  app_indicator_set_label(it->second->indicator, title ? title->c_str() : "", "");
  return {};
}

}  // namespace tav::platform
