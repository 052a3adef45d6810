// tumble on Unix: signals.
//
// Every catchable signal whose default action ends the process asks the
// frame loop to stop; the program then shuts the libraries down (and puts
// the screen's mode and size back) and dies of that same signal, so the
// shell sees its usual status and a core where cores are on.  A signal the
// program inherited as ignored (nohup, a background job) stays ignored.
// Handlers only record the signal: nothing of the libraries is touched from
// a handler.  SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and SIGSYS
// are a request only when another process sent them; a real fault keeps its
// default action and ends the process at once.
//
// Job control.  In a window SIGTSTP (Ctrl+Z), SIGTTIN and SIGTTOU keep
// their default action.  Full-screen (held or handed back,
// x11_full_screen.cpp), a stopped program would keep the 640x480 mode from
// the whole desktop, so there they only record; at the end of the frame
// the program gives the screen back and then stops by the same signal's
// default action, and on SIGCONT it takes full-screen again (or goes on in
// a window when full-screen cannot be had then), unless an ending was
// asked for while it was stopped (a shell's `kill %1` sends SIGTERM and
// SIGCONT): that ends it without the screen taken again.  Every hand-over
// of the screen runs with the job-control stops blocked, and the next
// state's handling of them in place before they are let through, so that
// a stop that comes in the middle is made once the hand-over is whole.
//
// Set-up.  The libraries start with every stop signal blocked, the
// job-control stops among them, so that none of their threads ever takes
// one and Allegro's own handlers (which shut the library down inside the
// handler) never run.  The watchdog (posix_lifecycle.cpp) collects the
// requests to end meanwhile; a job-control stop waits, pending, until
// watch_stops() (from start_watching_stops()) lets it through, handled as
// the display then asks.
#include "lifecycle.h"
#include "platform.h"
#include "posix_signals.h"
#include "x11_full_screen.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iterator>

namespace {

// Signals that can also come from a fault in the process itself.
const int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Signals that end the process by default and are only ever requests.
const int request_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE,
    SIGALRM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGXFSZ, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Job-control stops, caught while full-screen.
const int job_stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The job-control stop asked for and not yet made (0: none), written by the
// handlers, read by the frame loop; and those of the stops the program did
// not inherit as ignored, which it catches while full-screen.
std::atomic<int> job_stop_signal{0};
sigset_t job_stops_caught;
sigset_t job_stops;  // all three

// How deep the frame loop is in hand-overs that hold the job stops back.
int job_stops_held = 0;

// The signal that asked the program to stop (0: none yet), written by the
// handlers and the watchdog, read by the frame loop.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read from signal handlers");

// Every stop signal, blocked during set-up, and those the watchdog collects
// then (the stop signals not inherited as ignored).
sigset_t blocked_in_setup, collected_in_setup;

bool is_fault_signal(int sig)
{
    return std::find(std::begin(fault_signals), std::end(fault_signals), sig) !=
           std::end(fault_signals);
}

// kill(), sigqueue() and tgkill() from another process, as opposed to the
// kernel reporting a fault or the process raising the signal itself.
bool sent_by_another_process(const siginfo_t *info)
{
    return info->si_code <= 0 && info->si_pid != getpid();
}

void request_stop(int sig)
{
    int none = 0;
    stop_signal.compare_exchange_strong(none, sig);  // the first request wins
}

void restore_default_action(int sig)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

// Whether sig, as info tells of it, asks the program to stop.  A fault
// signal does only when another process sent it.  So does SIGPIPE: a write
// on a broken connection raises it in the process itself, and ignoring
// that one lets the write fail and the ordinary error path (the lost
// display's) report it.
bool is_stop_request(int sig, const siginfo_t *info)
{
    if (is_fault_signal(sig) || sig == SIGPIPE)
        return sent_by_another_process(info);
    return true;
}

// cppcheck-suppress constParameterCallback ; sigaction fixes the handler's type
void on_signal(int sig, siginfo_t *info, void *)
{
    if (is_stop_request(sig, info)) {
        request_stop(sig);
        wake_frame_loop();
    } else if (sig != SIGPIPE) {
        // A real fault: returning would run the faulting instruction again,
        // so put the default action back and let the pending signal end the
        // process as soon as this handler returns.
        restore_default_action(sig);
        raise(sig);
    }
}

void on_job_stop(int sig)
{
    job_stop_signal = sig;
    wake_frame_loop();  // a loop asleep while the screen is handed back
}

// A SIGCONT cancels a stop asked for and not yet made, as it cancels one
// the kernel holds pending.
void on_continue(int) { job_stop_signal = 0; }

// The job-control stops and SIGCONT caught (full-screen) or at their
// default action (in a window).
void catch_job_stops(bool caught)
{
    struct sigaction act = {};
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    for (const int sig : job_stop_signals)
        if (sigismember(&job_stops_caught, sig)) {
            act.sa_handler = caught ? on_job_stop : SIG_DFL;
            sigaction(sig, &act, nullptr);
        }
    act.sa_handler = caught ? on_continue : SIG_DFL;
    sigaction(SIGCONT, &act, nullptr);
}

bool inherited_as_ignored(int sig)
{
    struct sigaction old = {};
    return sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
           old.sa_handler == SIG_IGN;
}

template <typename F>
void for_each_stop_signal(F f)
{
    for (const int sig : fault_signals)
        f(sig);
    for (const int sig : request_signals)
        f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        f(sig);
}

}  // namespace

void die_of(int sig)
{
    restore_default_action(sig);
    sigset_t just_sig;
    sigemptyset(&just_sig);
    sigaddset(&just_sig, sig);
    pthread_sigmask(SIG_UNBLOCK, &just_sig, nullptr);
    raise(sig);
    // cppcheck-suppress unreachableCode ; only if the signal was survived
    _exit(128 + sig);
}

void block_stop_signals()
{
    sigemptyset(&blocked_in_setup);
    sigemptyset(&collected_in_setup);
    for_each_stop_signal([](int sig) {
        sigaddset(&blocked_in_setup, sig);
        if (!inherited_as_ignored(sig))
            sigaddset(&collected_in_setup, sig);
    });
    // The job-control stops wait until set-up is done, never collected.
    sigemptyset(&job_stops);
    for (const int sig : job_stop_signals) {
        sigaddset(&job_stops, sig);
        sigaddset(&blocked_in_setup, sig);
    }
    // Threads inherit the mask: the libraries' threads never take a signal.
    pthread_sigmask(SIG_BLOCK, &blocked_in_setup, nullptr);
}

bool take_stop_signal_in_setup(const timespec &timeout)
{
    siginfo_t info = {};
    const int sig = sigtimedwait(&collected_in_setup, &info, &timeout);
    if (sig <= 0 || !is_stop_request(sig, &info))
        return false;
    request_stop(sig);
    return true;
}

int stop_signal_received() { return stop_signal; }

void watch_stops()
{
    struct sigaction handler = {};
    handler.sa_sigaction = on_signal;
    handler.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&handler.sa_mask);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Allegro put its own handlers on some of these during set-up; an
    // inherited ignore is put back over them.
    for_each_stop_signal([&](int sig) {
        sigaction(sig, sigismember(&collected_in_setup, sig) ? &handler : &ignore, nullptr);
    });
    sigemptyset(&job_stops_caught);
    for (const int sig : job_stop_signals)
        if (!inherited_as_ignored(sig))
            sigaddset(&job_stops_caught, sig);
    catch_job_stops(full_screen_kept());
    pthread_sigmask(SIG_UNBLOCK, &blocked_in_setup, nullptr);
}

void hold_job_stops()
{
    if (job_stops_held++ == 0)
        pthread_sigmask(SIG_BLOCK, &job_stops, nullptr);
}

void let_job_stops_through()
{
    if (--job_stops_held == 0) {
        catch_job_stops(full_screen_kept());
        pthread_sigmask(SIG_UNBLOCK, &job_stops, nullptr);
    }
}

bool job_stop_asked() { return job_stop_signal != 0; }

void suspend_if_asked()
{
    const int sig = job_stop_signal;
    if (sig == 0)
        return;
    hold_job_stops();
    give_back_for_stop();
    if (job_stop_signal.exchange(0) != 0) {
        catch_job_stops(false);
        raise(sig);  // pending until the stops are let through: stopped there until SIGCONT
        // cppcheck-suppress unreachableCode ; raise() of a blocked stop returns at once
        pthread_sigmask(SIG_UNBLOCK, &job_stops, nullptr);
        pthread_sigmask(SIG_BLOCK, &job_stops, nullptr);
    }
    // An ending asked for while stopped ends the run from here: taking the
    // screen again would only switch the mode twice more.
    if (!stop_requested())
        take_again_after_stop();
    let_job_stops_through();
}
