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

// Around each hand-over of the screen (x11_full_screen.cpp), on the frame
// loop's thread; they nest.  Job-control stops wait, blocked, until the
// outermost hand-over is whole; they are then caught or left at their
// default action as the state it left asks, and let through.
void hold_job_stops();
void let_job_stops_through();

// Whether a job-control stop has been asked for and not yet made, for a
// frame loop asleep while the screen is handed back.
bool job_stop_asked();
