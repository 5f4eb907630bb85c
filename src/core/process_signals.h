// The process's signals, set up first thing in main, before any thread or
// the web engine starts.
//
// - The JavaScript engine stops threads for its garbage collector with a
//   signal (SIGUSR1 unless told otherwise); one sent from outside then lands
//   in its handler and brings the process down. This process moves it to a
//   real-time signal nobody sends, through the engine's own call made before
//   the engine starts (its JSC_SIGNAL_FOR_GC variable would do the same, but
//   every engine in the process tree then also reads it as an option it does
//   not know and prints an error at each start), and a SIGUSR1 from outside is
//   caught and dropped (a handler, not "ignore", so programs we start do not
//   inherit it). The web processes keep the engine's default: SIGUSR1 ends a
//   web process whether the engine listens to it or not.
// - SIGINT, SIGTERM and SIGHUP end the program normally with exit code 0.
//   Until the event loop takes them over (the shell), one that arrives is
//   remembered and the loop ends as soon as it runs.
#pragma once

namespace tav {

void prepare_process_signals();

// The quit signals' and SIGUSR1's handlers alone. The program calls it before
// any library's initialisers run (from the executable's pre-initialisation
// array), so only the dynamic loader's own work comes before it; calling it
// again does no harm.
void catch_process_signals();

// Whether a quit signal arrived before the event loop took them over.
bool quit_signal_arrived_early();

// The signal the JavaScript engine is told to use.
int engine_gc_signal();

}  // namespace tav
