// The program's entry.
#include "app/run.h"
#include "core/process_signals.h"
#include "platform/input.h"

// The window-system initialisation comes with the input capture's platform
// layer; a build without it simply skips the call.
namespace tav::platform {
void platform_init() __attribute__((weak));
}

int main(int argc, char** argv) {
  tav::prepare_process_signals();
  if (tav::platform::platform_init) tav::platform::platform_init();
  tav::set_command_line(argc, argv);
  tav::run();
  return 0;
}
