// tumble on Unix: signals, the watchdog that bounds set-up and shutdown,
// and how the program ends.
//
// Signals.  Every catchable signal whose default action ends the process
// asks the frame loop to stop; the program then shuts the libraries down
// (and puts the screen's mode and size back) and dies of that same signal, so
// the shell sees its usual status and a core where cores are on.  A signal
// the program inherited as ignored (nohup, a background job) stays ignored.
// Handlers only record the signal: nothing of the libraries is touched from
// a handler.  SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and SIGSYS
// are a request only when another process sent them; a real fault keeps its
// default action and ends the process at once.
//
// Job control.  In a window SIGTSTP (Ctrl+Z), SIGTTIN and SIGTTOU keep
// their default action.  Full-screen, a stopped program would keep the
// keyboard, the pointer and the 640x480 mode from the whole desktop, so
// there they only record; at the end of the frame the program gives the
// desktop all three back and then stops by the same signal's default
// action, and on SIGCONT it takes full-screen again (or goes on in a
// window when full-screen cannot be had then).
//
// Set-up.  The libraries start with every stop signal blocked, so that none
// of their threads ever takes one and Allegro's own handlers (which shut
// the library down inside the handler) never run.  A watchdog thread
// collects the signals meanwhile; if set-up has not finished a second after
// one arrives, a library call is stuck and the watchdog ends the process.
//
// Shutdown.  Every ending (Esc, the close button, a signal, a failed
// set-up) shuts the libraries down in shut_down_libraries(), and the same
// watchdog bounds it: if it has not come back in two seconds, the process
// ends without it.
#include "platform.h"
#include "x11_display.h"

#include <allegro.h>

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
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

// The signal that asked the program to stop (0: none yet), written by the
// handlers and the watchdog, read by the frame loop.
std::atomic<int> stop_signal{0};
std::atomic<bool> close_pressed{false};
static_assert(std::atomic<int>::is_always_lock_free, "read from signal handlers");

// Every stop signal, blocked during set-up, and those the watchdog collects
// then (the stop signals not inherited as ignored).
sigset_t blocked_in_setup, collected_in_setup;

// What the watchdog is told by main.
std::atomic<bool> setup_done{false};
sem_t shutdown_started;                    // posted when the libraries' shutdown begins
sem_t shutdown_finished;                   // and when it is over
std::atomic<int> shutdown_exit_status{0};  // what to end with if the shutdown hangs
std::atomic<bool> say_if_hung{false};      // and whether to say so on stderr

constexpr int setup_grace_s = 1;     // a stop signal waits this long for set-up
constexpr int shutdown_grace_s = 2;  // and the libraries' shutdown this long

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

// Ends the process at once by sig's default action (status 128 + sig, and
// a core for those that dump one).
[[noreturn]] void die_of(int sig)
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

void on_job_stop(int sig) { job_stop_signal = sig; }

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

double seconds_now()
{
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The libraries' shutdown has not come back in time (a GL driver spinning
// in its teardown, say): nothing more can be done from here, so leave
// without it, with the status the ending was given for that case.
[[noreturn]] void end_without_shutdown()
{
    if (say_if_hung) {
        char msg[96];
        const int len = std::snprintf(msg, sizeof msg,
                                      "tumble: the libraries' shutdown did not finish within %d "
                                      "s; ended without it\n",
                                      shutdown_grace_s);
        const ssize_t written = write(STDERR_FILENO, msg, static_cast<size_t>(len));
        (void)written;
    }
    const int status = shutdown_exit_status;
    if (status > 128)
        die_of(status - 128);
    _exit(status);
}

// Collects stop signals while set-up runs; once it is done, waits for the
// libraries' shutdown and bounds it.
void *watchdog(void *)
{
    double deadline = 0;
    while (!setup_done) {
        const timespec tick = {0, 100000000L};  // 0.1 s
        siginfo_t info = {};
        const int sig = sigtimedwait(&collected_in_setup, &info, &tick);
        if (sig > 0 && is_stop_request(sig, &info)) {
            request_stop(sig);
            if (deadline == 0)
                deadline = seconds_now() + setup_grace_s;
        }
        // A library call has not come back in time to let the loop end
        // cleanly: nothing can be shut down from here, so leave now.
        if (deadline != 0 && seconds_now() > deadline && !setup_done)
            die_of(stop_signal);
    }

    while (sem_wait(&shutdown_started) != 0 && errno == EINTR) {
    }
    timespec shutdown_deadline = {};
    clock_gettime(CLOCK_MONOTONIC, &shutdown_deadline);
    shutdown_deadline.tv_sec += shutdown_grace_s;
    while (sem_clockwait(&shutdown_finished, CLOCK_MONOTONIC, &shutdown_deadline) != 0)
        if (errno == ETIMEDOUT)
            end_without_shutdown();
    return nullptr;  // done in time: what runs at exit is not bounded
}

// Why a step failed that gave no reason, as far as can be told now: Allegro
// says nothing when it cannot start one of its threads.
void *a_thread_that_does_nothing(void *) { return nullptr; }

const char *unexplained_failure()
{
    pthread_t thread;
    const int err = pthread_create(&thread, nullptr, a_thread_that_does_nothing, nullptr);
    if (err == 0) {
        pthread_join(thread, nullptr);
        return "no reason given";
    }
    if (err == EAGAIN)
        return "cannot start a thread (too many processes for this user: see ulimit -u)";
    static char why[80];
    std::snprintf(why, sizeof why, "cannot start a thread (error %d)", err);
    return why;
}

// The one place where the libraries are shut down, for every ending.  It
// closes the display, and then puts the screen's mode and size back as
// they were before full-screen.  If it has not come back within the grace
// time, the watchdog ends the process with status_if_hung, saying why on
// stderr when `say` is true.
void shut_down_libraries(int status_if_hung, bool say)
{
    shutdown_exit_status = status_if_hung;
    say_if_hung = say;
    sem_post(&shutdown_started);
    take_over_mode_restore();
    allegro_exit();
    put_back_screen();
    close_own_connection();
    sem_post(&shutdown_finished);
}

}  // namespace

void start_platform()
{
    // A closed standard stream would be taken by the next file the
    // libraries open (the X connection), and a message meant for stderr
    // would then go down it.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF &&
            open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd)
            _exit(1);

    // While the process has one thread: it sets the environment.
    prepare_x11_libraries();

    sigemptyset(&blocked_in_setup);
    sigemptyset(&collected_in_setup);
    for_each_stop_signal([](int sig) {
        sigaddset(&blocked_in_setup, sig);
        if (!inherited_as_ignored(sig))
            sigaddset(&collected_in_setup, sig);
    });
    // Threads inherit the mask: the libraries' threads never take a signal.
    pthread_sigmask(SIG_BLOCK, &blocked_in_setup, nullptr);

    sem_init(&shutdown_started, 0, 0);
    sem_init(&shutdown_finished, 0, 0);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, watchdog, nullptr) == 0)
        pthread_detach(thread);

    watch_display_connection();
}

void start_watching_stops()
{
    setup_done = true;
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
    catch_job_stops(full_screen_now());
    pthread_sigmask(SIG_UNBLOCK, &blocked_in_setup, nullptr);
}

void suspend_if_asked()
{
    const int sig = job_stop_signal;
    if (sig == 0)
        return;
    leave_full_screen();
    if (job_stop_signal.exchange(0) != 0) {
        catch_job_stops(false);
        raise(sig);  // stopped here until SIGCONT
    }
    catch_job_stops(take_full_screen_again());
}

void on_close_button()
{
    close_pressed = true;
    wake_frame_loop();
}

bool stop_requested() { return stop_signal != 0 || close_pressed; }

int report_failure(const char *step, const char *reason)
{
    release_key_events();
    // Allegro's reasons are single lines, but only the first is wanted.
    int len = static_cast<int>(std::strcspn(reason, "\n"));
    if (len == 0) {
        reason = unexplained_failure();
        len = static_cast<int>(std::strlen(reason));
    }
    std::fprintf(stderr, "tumble: %s: %.*s\n", step, len, reason);
    std::fflush(stderr);
    setup_done = true;
    // The line above says what went wrong; a hung shutdown adds nothing to it.
    shut_down_libraries(1, false);
    return 1;
}

int finish()
{
    const int sig = stop_signal;
    // After Esc or the close button a hung shutdown is a failure the user
    // is told of: status 1, as for the program's other failures.
    shut_down_libraries(sig == 0 ? 1 : 128 + sig, true);
    if (sig == 0)
        return 0;
    die_of(sig);
}
