// The web-view application shell on GTK 3 + WebKitGTK 4.1.
//
// Built from the application context: it creates the windows of the
// configuration (in their order) when its event loop starts (one that starts
// hidden gets its native window, view and page when first shown), serves the
// embedded content on the "tavorine" scheme (content_server.h), injects the
// page bridge and hands every message of our own pages to the bridge router
// (bridge_router.h), carries events to the pages, and then runs the setup
// step once. It knows no feature: what it needs from the program comes in
// through the builder (command handler, setup step, relaunch hook).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/app_context.h"
#include "core/commands.h"
#include "core/result.h"
#include "shell/bridge_router.h"

namespace tav {

struct ShellOptions {
  // Let WebKitWebDriver drive the two views (tests only).
  bool automation = false;
  // Let WebKit draw the pages' 2D canvases through the GPU. Where the display
  // draws GL in software that "GPU" is the CPU again, and every accelerated
  // canvas costs a GL surface and a Skia GPU context in the web process
  // (40-55 MB for the pets' texture canvases): the program turns it off there.
  bool accelerated_2d_canvas = true;
};

// The setup step: runs once on the main thread after the windows exist and
// before those that start visible are shown, so that what it does to them
// (a place, a size) holds from their first appearance on.
// A failure ends the process with exit code 101.
using SetupStep = std::function<Status(std::shared_ptr<App>)>;

class ShellBuilder {
 public:
  ShellBuilder();
  // Page-callable exit and relaunch ("plugin:process|exit", "…|restart").
  ShellBuilder& plugin_process();
  // Registers a shared value in the state registry (one per type).
  template <class T>
  ShellBuilder& manage(std::shared_ptr<T> value) {
    registrations_.push_back([value](App& app) { app.manage<T>(value); });
    return *this;
  }
  ShellBuilder& invoke_handler(CommandHandler handler);
  ShellBuilder& setup(SetupStep step);
  ShellBuilder& options(ShellOptions options);
  // What a page-asked relaunch ("plugin:process|restart") needs: the
  // arguments to start the program with again (program path first; the path
  // itself is taken from the running executable), and what must let go
  // before the successor starts.
  ShellBuilder& on_restart(std::vector<std::string> command_line,
                           std::function<void(App&)> before_restart);

  // Builds the shell (GTK initialised, web context and scheme ready); the
  // windows are created when run() starts the loop.
  Result<std::shared_ptr<App>> build(std::shared_ptr<const AppContext> context);

 private:
  friend class GtkShell;
  bool process_plugin_ = false;
  std::vector<std::function<void(App&)>> registrations_;
  CommandHandler handler_;
  SetupStep setup_;
  ShellOptions options_;
  std::vector<std::string> restart_args_;
  std::function<void(App&)> before_restart_;
};

// Runs the event loop of a built shell; never returns: the process ends with
// the exit code of the exit request.
[[noreturn]] void run_shell(std::shared_ptr<App> shell);


}  // namespace tav
