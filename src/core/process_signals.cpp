#include "core/process_signals.h"

#include <csignal>
#include <cstdlib>
#include <string>

// JavaScriptCore's call that picks the signal its collector stops threads
// with (exported by the engine's library, not declared in its public
// headers); weak, so a build without the engine links too.
extern "C" void JSConfigureSignalForGC(int signal) __attribute__((weak));

namespace tav {
namespace {

volatile std::sig_atomic_t g_quit_arrived = 0;

void remember_quit(int) { g_quit_arrived = 1; }
void drop(int) {}

void catch_with(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

int engine_gc_signal() { return SIGRTMIN + 6; }

void catch_process_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) catch_with(sig, remember_quit);
  catch_with(SIGUSR1, drop);
}

void prepare_process_signals() {
  catch_process_signals();
  if (JSConfigureSignalForGC) JSConfigureSignalForGC(engine_gc_signal());
}

bool quit_signal_arrived_early() { return g_quit_arrived != 0; }

}  // namespace tav
