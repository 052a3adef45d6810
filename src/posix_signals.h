// What the Unix lifecycle (posix_lifecycle.cpp) needs from the signal
// handling (posix_signals.cpp).
#pragma once

#include <ctime>

// First thing, before any thread is started: blocks every stop signal, so
// that none of the libraries' threads (which inherit the mask) ever takes
// one, until start_watching_stops().
void block_stop_signals();

// During set-up, on the watchdog thread: waits up to `timeout` for a stop
// signal blocked by block_stop_signals() and records it as the request to
// stop; true when one came.
bool take_stop_signal_in_setup(const timespec &timeout);

// The signal that asked the program to stop, 0 while none has.
int stop_signal_received();

// Ends the process at once by sig's default action (status 128 + sig, and
// a core for those that dump one).
[[noreturn]] void die_of(int sig);
