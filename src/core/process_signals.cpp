#include "core/process_signals.h"

#include <csignal>
#include <cstdlib>
#include <string>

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

void prepare_process_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) catch_with(sig, remember_quit);
  setenv("JSC_SIGNAL_FOR_GC", std::to_string(engine_gc_signal()).c_str(), 1);
  catch_with(SIGUSR1, drop);
}

bool quit_signal_arrived_early() { return g_quit_arrived != 0; }

}  // namespace tav
