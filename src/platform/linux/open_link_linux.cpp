// Opening a link with the desktop's default handler for its scheme (GIO: the
// handler registered in the user's and the system's mimeapps lists). The
// address goes to the handler as one argument; no shell is involved.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/services.h"

namespace tav::platform {
namespace {

// Set at start-up, read on the main thread.
std::vector<std::string>& withheld() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void withhold_from_opened_apps(const std::string& name) { withheld().push_back(name); }

Status open_with_default_handler(const std::string& uri) {
  GAppLaunchContext* ctx = nullptr;
  if (GdkDisplay* display = gdk_display_get_default())
    ctx = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  if (!ctx && !withheld().empty()) ctx = g_app_launch_context_new();
  for (const std::string& name : withheld()) g_app_launch_context_unsetenv(ctx, name.c_str());
  GError* err = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), ctx, &err);
  Status result;
  if (!ok) {
    const int code = err && err->code != 0 ? err->code : -1;
    result = Err(err && err->message ? err->message : "no handler", code);
  }
  if (err) g_error_free(err);
  if (ctx) g_object_unref(ctx);
  return result;
}

}  // namespace tav::platform
