// run: the single-instance decision, the shared states, the shell's
// assembly, the application context on its own thread, then the event loop.
#include <exception>

#include "app/command_table.h"
#include "app/run.h"
#include "app/software_gl.h"
#include "core/app_context.h"
#include "core/fatal.h"
#include "core/threads.h"
#include "shell/gtk_shell.h"

namespace tav {

void run() {
  const bool wait = was_relaunched_elevated();

  // 1. Single instance: another running instance is notified and this one ends here.
  std::unique_ptr<SingleInstanceGuard> guard = acquire_single_instance(wait);
  if (!guard) return;

  // 2. The shared states, in this order.
  auto win_state = std::make_shared<WindowCtlState>();
  auto hook_state = std::make_shared<InputHookState>();
  auto updater_state = std::make_shared<UpdaterState>();

  // 3. The shell's builder.
  ShellBuilder builder;
  builder.plugin_process();
  // [updater] the updater facility reads its endpoints, key and install mode
  // from the application context (current_app_context()); nothing to set here.
  builder.manage(win_state).manage(hook_state).manage(updater_state);
  builder.invoke_handler([](CommandRequest req) { return dispatch_command(std::move(req)); });
  auto handover = std::make_shared<SetupHandOver>();
  handover->guard = std::move(guard);
  handover->win_state = win_state;
  handover->hook_state = hook_state;
  handover->updater_state = updater_state;
  builder.setup([handover](std::shared_ptr<App> app) {
    return setup_app(std::move(app), std::move(*handover));
  });
  // Where GL is drawn in software, 2D canvases are drawn straight on the CPU.
  builder.options(ShellOptions{automation_requested(command_line()), !software_gl_in_use()});
  // A relaunch asked by a page starts the program again with the same
  // arguments, once this instance has let go of the single-instance lock.
  builder.on_restart(command_line(), [](App& app) { release_single_instance(app); });
  win_state.reset();
  hook_state.reset();
  updater_state.reset();

  // 4. The application context, on a thread of its own with an 8 MiB stack.
  std::shared_ptr<const AppContext> context;
  std::string failure;
  Result<JoinableThread> creator = spawn_joinable_thread(
      "app-context", 8u * 1024u * 1024u,
      [&] {
        try {
          Result<AppContext> built = build_app_context();
          if (built)
            context = std::make_shared<const AppContext>(std::move(*built));
          else
            failure = built.error();
        } catch (const std::exception& e) {
          failure = e.what();
        } catch (...) {
          failure = "unknown error";
        }
      });
  if (!creator) fatal_error("unable to create thread with 8MiB stack: " + creator.error());
  creator->join();
  if (!context) fatal_error("the generated application context failed during its creation: " + failure);
  set_current_app_context(context);

  // 5. The shell, then its event loop (which ends the process).
  Result<std::shared_ptr<App>> shell = builder.build(context);
  if (!shell) fatal_error("error while building the application: " + shell.error());
  run_shell(std::move(*shell));
}

}  // namespace tav
