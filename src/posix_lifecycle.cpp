// tumble on Unix: the start of the process and the primitives of its
// ending (lifecycle.h): standard streams made safe, the watchdog that
// bounds set-up and the libraries' shutdown, and why a step failed that
// gave no reason.
//
// Set-up.  The stop signals are blocked during set-up (posix_signals.cpp);
// a watchdog thread collects them meanwhile, and if set-up has not
// finished setup_grace_s after one arrives, a library call is stuck and
// the watchdog ends the process by that signal.
//
// Shutdown.  Every ending shuts the libraries down in
// shut_down_libraries_bounded(), and the same watchdog bounds it: if it has
// not come back in shutdown_grace_s, the process ends without it.
#include "lifecycle.h"
#include "platform.h"
#include "posix_signals.h"
#include "x11_screen_mode.h"
#include "x11_window.h"

#include <allegro.h>

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

// What the watchdog is told by main.
std::atomic<bool> setup_done{false};
sem_t shutdown_started;   // posted when the libraries' shutdown begins
sem_t shutdown_finished;  // and when it is over

double seconds_now()
{
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Collects stop signals while set-up runs; once it is done, waits for the
// libraries' shutdown and bounds it.
void *watchdog(void *)
{
    double deadline = 0;
    while (!setup_done) {
        const timespec tick = {0, 100000000L};  // 0.1 s
        if (take_stop_signal_in_setup(tick) && deadline == 0)
            deadline = seconds_now() + setup_grace_s;
        // A library call has not come back in time to let the loop end
        // cleanly: nothing can be shut down from here, so leave now.
        if (deadline != 0 && seconds_now() > deadline && !setup_done)
            die_of(stop_signal_received());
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

// Allegro says nothing when it cannot start one of its threads: trying one
// tells.
void *a_thread_that_does_nothing(void *) { return nullptr; }

// What pthread_create's error `err` means to the user.
const char *thread_failure(int err)
{
    if (err == EAGAIN)
        return "cannot start a thread (too many processes for this user: see ulimit -u)";
    static char why[80];
    std::snprintf(why, sizeof why, "cannot start a thread (error %d)", err);
    return why;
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

    // Before any thread: they inherit the mask.
    block_stop_signals();

    // Unshared semaphores starting at 0 cannot fail to be made.
    sem_init(&shutdown_started, 0, 0);
    sem_init(&shutdown_finished, 0, 0);
    // Without the watchdog a stalled set-up could not be ended by a signal
    // (they are blocked meanwhile) nor a hung shutdown bounded; and Allegro,
    // whose input thread comes next, could not start either.  Nothing of
    // the libraries is up yet, so this is the whole ending.
    pthread_t thread;
    if (const int err = pthread_create(&thread, nullptr, watchdog, nullptr); err != 0) {
        std::fprintf(stderr, "tumble: cannot start the watchdog: %s\n", thread_failure(err));
        _exit(1);
    }
    pthread_detach(thread);

    watch_display_connection();
}

int requested_stop_status()
{
    const int sig = stop_signal_received();
    return sig == 0 ? 0 : 128 + sig;
}

void setup_over() { setup_done = true; }

// Closes the display, and then puts the screen's mode and size back as
// they were before full-screen.
void shut_down_libraries_bounded()
{
    sem_post(&shutdown_started);
    take_over_mode_restore();
    allegro_exit();
    put_back_screen();
    close_own_connection();
    sem_post(&shutdown_finished);
}

void end_at_once(int status)
{
    if (status > 128)
        die_of(status - 128);
    _exit(status);
}

void end_as_stop_asks() { die_of(stop_signal_received()); }

void say_line(const char *line, std::size_t len)
{
    const ssize_t written = write(STDERR_FILENO, line, len);
    (void)written;
}

const char *unexplained_failure()
{
    pthread_t thread;
    const int err = pthread_create(&thread, nullptr, a_thread_that_does_nothing, nullptr);
    if (err == 0) {
        pthread_join(thread, nullptr);
        return "";
    }
    return thread_failure(err);
}
