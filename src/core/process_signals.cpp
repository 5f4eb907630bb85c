#include "core/process_signals.h"

#include <csignal>
#include <initializer_list>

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

void catch_process_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) catch_with(sig, remember_quit);
  catch_with(SIGUSR1, drop);
}

bool quit_signal_arrived_early() { return g_quit_arrived != 0; }

}  // namespace tav
