// How tumble ends, the same on every system: the end of set-up, a failed
// start-up step said once on stderr, the frame loop's end test, the end of
// the frame loop, and the bounded shutdown of the libraries behind both.
// What differs by system sits behind the primitives of lifecycle.h.
//
// Every ending shuts the libraries down before main returns, within
// shutdown_grace_s: if the shutdown hangs, the process still ends, with a
// line on stderr unless a failure was said already.  Once the shutdown is
// done nothing is bounded any more, so what runs at exit (a leak checker's
// report, say) runs as long as it needs.
#include "lifecycle.h"
#include "esc_key.h"
#include "platform.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<bool> close_pressed{false};

std::atomic<int> status_if_hung{0};    // what to end with if the shutdown hangs
std::atomic<bool> say_if_hung{false};  // and whether to say so on stderr

void shut_down_libraries(int status, bool say)
{
    status_if_hung = status;
    say_if_hung = say;
    shut_down_libraries_bounded();
}

}  // namespace

void end_without_shutdown()
{
    if (say_if_hung) {
        char msg[96];
        const int len = std::snprintf(msg, sizeof msg,
                                      "tumble: the libraries' shutdown did not finish within %d "
                                      "s; ended without it\n",
                                      shutdown_grace_s);
        say_line(msg, static_cast<std::size_t>(len));
    }
    end_at_once(status_if_hung);
}

void on_close_button()
{
    close_pressed = true;
    wake_frame_loop();
}

bool stop_requested() { return requested_stop_status() != 0 || close_pressed; }

bool end_asked() { return esc_pressed() || stop_requested(); }

void start_watching_stops()
{
    setup_over();
    watch_stops();
}

int report_failure(const char *step, const char *reason)
{
    release_key_events();
    // Allegro's reasons are single lines, but only the first is wanted.
    int len = static_cast<int>(std::strcspn(reason, "\r\n"));
    if (len == 0) {
        reason = unexplained_failure();
        if (!*reason)  // the system cannot tell either
            reason = "no reason given";
        len = static_cast<int>(std::strlen(reason));
    }
    std::fprintf(stderr, "tumble: %s: %.*s\n", step, len, reason);
    std::fflush(stderr);
    setup_over();
    // The line above says what went wrong; a hung shutdown adds nothing to it.
    shut_down_libraries(1, false);
    return 1;
}

int finish()
{
    const int status = requested_stop_status();
    // After Esc or the close button a hung shutdown is a failure the user
    // is told of: status 1, as for the program's other failures.
    shut_down_libraries(status == 0 ? 1 : status, true);
    if (status == 0)
        return 0;
    end_as_stop_asks();
}
