// The web engine's part of the process's signals (see core/process_signals.h
// for the rest), set up first thing in main, before any thread or the engine
// starts.
//
// The JavaScript engine stops threads for its garbage collector with a signal
// (SIGUSR1 unless told otherwise); one sent from outside then lands in its
// handler and brings the process down. This process moves it to a real-time
// signal nobody sends, through the engine's own call made before the engine
// starts (its JSC_SIGNAL_FOR_GC variable would do the same, but every engine
// in the process tree then also reads it as an option it does not know and
// prints an error at each start). The web processes keep the engine's
// default: SIGUSR1 ends a web process whether the engine listens to it or not.
#pragma once

namespace tav {

// The signal the JavaScript engine is told to use.
int engine_gc_signal();

// Tells the engine to use engine_gc_signal(). Call it before the engine
// starts.
void configure_web_engine_signals();

}  // namespace tav
