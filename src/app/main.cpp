// The program's entry.
#include "app/run.h"
#include "app/session_bus.h"
#include "app/software_gl.h"
#include "core/process_signals.h"
#include "platform/input.h"
#include "shell/web_engine_signals.h"

// The window-system initialisation comes with the input capture's platform
// layer; a build without it simply skips the call.
namespace tav::platform {
void platform_init() __attribute__((weak));
}

namespace {

// Runs before the initialisers of every shared library (the web engine's and
// the toolkit's take tens of milliseconds on a busy machine): a quit signal
// from then on ends the program normally. Only the dynamic loader's mapping
// and relocation of the libraries come earlier.
void catch_signals_early(int, char**, char**) { tav::catch_process_signals(); }
__attribute__((section(".preinit_array"), used)) void (*const g_preinit)(int, char**, char**) = catch_signals_early;

}  // namespace

int main(int argc, char** argv) {
  tav::catch_process_signals();
  tav::configure_web_engine_signals();
  // Before anything that may connect to D-Bus: without a session bus, none
  // is autolaunched (see app/session_bus.h).
  tav::apply_session_bus_setting();
  tav::apply_software_gl_settings();
  if (tav::platform::platform_init) tav::platform::platform_init();
  tav::set_command_line(argc, argv);
  tav::run();
  return 0;
}
