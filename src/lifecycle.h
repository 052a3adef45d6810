// How every run ends, written once (lifecycle.cpp), and the few primitives
// each system gives it (posix_*.cpp, windows_platform.cpp): end set-up,
// watch for stop requests, run the libraries' shutdown with a bound, end
// the way a stop request calls for, end at once, say a line.
#pragma once

#include <cstddef>

constexpr int setup_grace_s = 1;     // a stop request waits this long for set-up
constexpr int shutdown_grace_s = 2;  // and the libraries' shutdown this long

// Shared (lifecycle.cpp).  The system's bound calls this, from a thread of
// its own, when the shutdown has not come back within shutdown_grace_s (a
// GL driver spinning in its teardown, say): says so on stderr when the
// ending asked for it, and ends the process with the status it was given.
[[noreturn]] void end_without_shutdown();

// Each system's.

// 0 while no signal or console event has asked the program to stop; else
// the status the process ends with for that request.  The first request
// wins and is never taken back.
int requested_stop_status();

// Set-up is over, done or failed: a stop request no longer waits for it.
// Called by start_watching_stops() and report_failure() (lifecycle.cpp).
void setup_over();

// Right after setup_over(), at the end of a set-up that succeeded: from now
// on stop requests reach the frame loop (stop_requested()), handled as the
// display (full-screen or a window) calls for.
void watch_stops();

// The one place where the libraries are shut down, for every ending: closes
// the display and puts the screen back as it was.  Bounded: if it has not
// come back within shutdown_grace_s, end_without_shutdown() ends the
// process.
void shut_down_libraries_bounded();

// Ends the process at once with `status`, running nothing more (on Unix a
// status above 128 is that signal's default action).
[[noreturn]] void end_at_once(int status);

// After the shutdown: ends the process the way the stop request calls for.
[[noreturn]] void end_as_stop_asks();

// Writes `len` bytes on stderr, unbuffered; safe from any thread.
void say_line(const char *line, std::size_t len);

// Why a start-up step failed that gave no reason, as far as can be told
// now; "" when nothing can be told, and report_failure() then says so.
const char *unexplained_failure();
