// The process's signals, set up first thing in main, before any thread or
// the web engine starts.
//
// - A SIGUSR1 from outside is caught and dropped (a handler, not "ignore", so
//   programs we start do not inherit it): the JavaScript engine's collector
//   is moved off it by the shell (shell/web_engine_signals.h).
// - SIGINT, SIGTERM and SIGHUP end the program normally with exit code 0.
//   Until the event loop takes them over (the shell), one that arrives is
//   remembered and the loop ends as soon as it runs.
#pragma once

namespace tav {

// The quit signals' and SIGUSR1's handlers alone. The program calls it before
// any library's initialisers run (from the executable's pre-initialisation
// array), so only the dynamic loader's own work comes before it; calling it
// again does no harm.
void catch_process_signals();

// Whether a quit signal arrived before the event loop took them over.
bool quit_signal_arrived_early();

}  // namespace tav
