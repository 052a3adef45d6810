// tumble on Windows: console events and the bounded shutdown.
//
// Console events.  tumble is a console program, so Ctrl+C and Ctrl+Break in
// its console, and the console's closing, the user logging off and the
// system shutting down, all reach the handler installed here.  It runs on a
// thread of its own that Windows creates for each event, and it only
// records the event: the frame loop sees it and ends after the frame being
// drawn, and main shuts the libraries down (which puts a switched video
// mode back).  After Ctrl+C or Ctrl+Break the program then ends with
// STATUS_CONTROL_C_EXIT, the status Windows gives a program that Ctrl+C
// ends, so that the console and scripts see it ended that way.  For the
// closing, log-off and shut-down events Windows ends the process as soon
// as the handler returns, so the handler waits until main has finished the
// shutdown.  A console that started tumble with Ctrl+C ignored keeps it
// ignored: Windows then does not call the handler for it.
//
// Set-up.  An event during set-up waits for set-up to finish; if it has not
// finished a second later, a library call is stuck and the process ends at
// once.
//
// Shutdown.  Every ending shuts the libraries down in shut_down_libraries(),
// bounded the same way: if it has not come back in two seconds, the process
// ends without it.
#include "esc_key.h"
#include "opaque_alpha.h"
#include "platform.h"

#include <allegro.h>
#include <winalleg.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// The status Windows gives a console program that Ctrl+C ends, 0xC000013A.
constexpr UINT control_c_exit_status = STATUS_CONTROL_C_EXIT;

constexpr DWORD no_event = 0xFFFFFFFFU;
constexpr DWORD setup_grace_ms = 1000;     // an event waits this long for set-up
constexpr DWORD shutdown_grace_ms = 2000;  // and the libraries' shutdown this long

// The console event that asked the program to stop (no_event: none yet),
// written by the handler, read by the frame loop.
std::atomic<DWORD> stop_event{no_event};
std::atomic<bool> close_pressed{false};

// Set to end wait_while_hidden()'s sleep (auto-reset).
HANDLE wake_event = nullptr;

// Manual-reset events, so that every waiter sees them once set.
HANDLE setup_done = nullptr;     // set when the frame loop starts, or set-up failed
HANDLE shutdown_done = nullptr;  // set when main has shut the libraries down

bool is_interrupt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

bool is_session_end(DWORD event)
{
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI on_console_event(DWORD event)
{
    if (!is_interrupt(event) && !is_session_end(event))
        return FALSE;
    DWORD none = no_event;
    stop_event.compare_exchange_strong(none, event);  // the first request wins
    wake_frame_loop();

    // A library call has not come back in time to let the loop end
    // cleanly: nothing can be shut down from here, so leave now.
    if (WaitForSingleObject(setup_done, setup_grace_ms) != WAIT_OBJECT_0)
        TerminateProcess(GetCurrentProcess(), control_c_exit_status);

    // Windows ends the process when this returns: not before main is done.
    if (is_session_end(event))
        WaitForSingleObject(shutdown_done, INFINITE);
    return TRUE;
}

std::atomic<UINT> shutdown_exit_status{0};  // what to end with if the shutdown hangs
std::atomic<bool> say_if_hung{false};       // and whether to say so on stderr

// Ends the process if the libraries' shutdown has not come back within the
// grace time (a GL driver spinning in its teardown, say).
DWORD WINAPI bound_shutdown(LPVOID)
{
    if (WaitForSingleObject(shutdown_done, shutdown_grace_ms) == WAIT_OBJECT_0)
        return 0;  // done in time: what runs at exit is not bounded
    if (say_if_hung) {
        char msg[96];
        const int len = std::snprintf(msg, sizeof msg,
                                      "tumble: the libraries' shutdown did not finish within %lu "
                                      "s; ended without it\n",
                                      shutdown_grace_ms / 1000);
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), msg, static_cast<DWORD>(len), &written, nullptr);
    }
    TerminateProcess(GetCurrentProcess(), shutdown_exit_status);
    return 0;
}

// The one place where the libraries are shut down, for every ending.  It
// closes the display and puts a switched video mode back.  If it has not
// come back within the grace time, the process ends with status_if_hung,
// saying why on stderr when `say` is true.
void shut_down_libraries(UINT status_if_hung, bool say)
{
    shutdown_exit_status = status_if_hung;
    say_if_hung = say;
    if (shutdown_done) {
        if (HANDLE thread = CreateThread(nullptr, 0, bound_shutdown, nullptr, 0, nullptr))
            CloseHandle(thread);
    }
    allegro_exit();
    SetEvent(shutdown_done);
}

}  // namespace

void start_platform()
{
    // Without a console (started detached) or with its streams closed,
    // writes to stderr fail quietly; there is nothing to repair here.
    setup_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    shutdown_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    wake_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (setup_done && shutdown_done)
        SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Full-screen is what a Windows user of this demo expects, and Windows
// falls back to a window by itself when it cannot be had.
bool window_preferred() { return false; }

// Allegro's Windows port names the window from set_window_title() and
// gives it the icon resource named allegro_icon (data/windows/tumble.rc.in);
// there is no class to set.
void identify_window() {}

// Windows shows a window opaque whatever alpha its frames leave in it.
void add_system_display_requests() {}

// Allegro's DirectInput keyboard knows nothing of keys pressed before it
// starts, and there is no queue of them to hold: an Esc pressed then is
// seen only if it is still down (esc_held_down).
void hold_key_events() {}
void release_key_events() {}

// Windows' own key state is read as it is, whatever window it was meant for.
void remember_keyboard_focus() {}

bool esc_held_down() { return (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0; }

// In a window Windows shows its ordinary arrow over the display, since the
// mouse is never installed; full-screen it is hidden, as it should be.
// The alpha is kept opaque as on X11, for a compositor (Wine's X11 one
// among them) and so that the GL calls are the same on both.
void window_opened() { keep_alpha_opaque(); }

void start_watching_stops() { SetEvent(setup_done); }

// Windows has no job control.
void suspend_if_asked() {}

void on_close_button()
{
    close_pressed = true;
    wake_frame_loop();
}

// Allegro's window thread owns the window and takes its messages, and a
// restore tells this thread nothing: the minimised state is looked at again
// every tenth of a second, each look a sleep that the close button, Esc and
// console events cut short.
void wait_while_hidden()
{
    if (!is_windowed_mode() || !wake_event)
        return;
    const HWND window = win_get_window();
    while (IsIconic(window) && !esc_pressed() && !stop_requested())
        WaitForSingleObject(wake_event, 100);
}

void wake_frame_loop()
{
    if (wake_event)
        SetEvent(wake_event);
}

bool stop_requested() { return stop_event != no_event || close_pressed; }

const char *likely_init_failure() { return "no reason given"; }

int report_failure(const char *step, const char *reason)
{
    // Allegro's reasons are single lines, but only the first is wanted.
    int len = static_cast<int>(std::strcspn(reason, "\r\n"));
    if (len == 0) {
        reason = "no reason given";
        len = static_cast<int>(std::strlen(reason));
    }
    std::fprintf(stderr, "tumble: %s: %.*s\n", step, len, reason);
    std::fflush(stderr);
    SetEvent(setup_done);
    // The line above says what went wrong; a hung shutdown adds nothing to it.
    shut_down_libraries(1, false);
    return 1;
}

int finish()
{
    const DWORD event = stop_event;
    // After Esc or the close button a hung shutdown is a failure the user
    // is told of: status 1, as for the program's other failures.
    shut_down_libraries(event == no_event ? 1 : control_c_exit_status, true);
    if (event == no_event)
        return 0;
    // Ends with the status Windows itself gives for these events, also when
    // the handler, now returning, does not beat this to it.
    ExitProcess(control_c_exit_status);
}
