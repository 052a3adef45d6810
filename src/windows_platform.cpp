// tumble on Windows: console events, the primitives of the ending
// (lifecycle.h) and the rest of platform.h.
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
// Full-screen.  Allegro's window thread tells the display switch callbacks
// when the full-screen window loses the focus (Alt+Tab, Win+L, a window
// that takes the focus) and when it is activated again.  Losing it gives
// the desktop its own mode back and minimises the window, which then draws
// nothing; activated again, it takes the 640x480 mode back.  AllegroGL's
// display has no switch handling of its own: without this it would keep
// the 640x480 mode, and its window over the desktop, until Esc.
//
// Shutdown.  Every ending shuts the libraries down in
// shut_down_libraries_bounded(), bounded the same way: if it has not come
// back in shutdown_grace_s, the process ends without it.
#include "lifecycle.h"
#include "platform.h"

#include <allegro.h>
#include <winalleg.h>

#include <atomic>

namespace {

// The status Windows gives a console program that Ctrl+C ends, 0xC000013A.
constexpr UINT control_c_exit_status = STATUS_CONTROL_C_EXIT;

constexpr DWORD no_event = 0xFFFFFFFFU;
constexpr DWORD setup_grace_ms = setup_grace_s * 1000;
constexpr DWORD shutdown_grace_ms = shutdown_grace_s * 1000;

// The console event that asked the program to stop (no_event: none yet),
// written by the handler, read by the frame loop.
std::atomic<DWORD> stop_event{no_event};

// Set to end wait_while_hidden()'s sleep (auto-reset).
HANDLE wake_event = nullptr;

// Manual-reset events, so that every waiter sees them once set.
HANDLE setup_done = nullptr;     // set when the frame loop starts, or set-up failed
HANDLE shutdown_done = nullptr;  // set when main has shut the libraries down

// The full-screen mode, read right after the display opened.
DEVMODE full_screen_mode = {};

// Whether full-screen has given the desktop its mode back: written by
// Allegro's window thread, read by the frame loop.
std::atomic<bool> switched_out{false};

void on_switch_out()
{
    if (switched_out.exchange(true))
        return;
    ChangeDisplaySettings(nullptr, 0);
    ShowWindow(win_get_window(), SW_MINIMIZE);
}

void on_switch_in()
{
    if (!switched_out.exchange(false))
        return;
    ChangeDisplaySettings(&full_screen_mode, CDS_FULLSCREEN);
    ShowWindow(win_get_window(), SW_RESTORE);
    wake_frame_loop();
}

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

// Ends the process if the libraries' shutdown has not come back within the
// grace time (a GL driver spinning in its teardown, say).
DWORD WINAPI bound_shutdown(LPVOID)
{
    if (WaitForSingleObject(shutdown_done, shutdown_grace_ms) == WAIT_OBJECT_0)
        return 0;  // done in time: what runs at exit is not bounded
    end_without_shutdown();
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
// falls back to a window by itself when it cannot be had.  Nothing is
// saved here: Allegro puts a switched mode back itself (allegro_exit()).
bool choose_full_screen_saving_screen() { return true; }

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

// The libraries leave nothing out of the window here: in a window Windows
// shows its ordinary arrow over the display, since the mouse is never
// installed; full-screen it is hidden, as it should be.
void window_opened() {}

// tumble leaves the video mode to Allegro on Windows: a switched one is put
// back when the libraries shut down (allegro_exit()).  Full-screen, the
// mode is remembered to be taken again after the focus comes back.
void remember_switch_or_put_back_screen()
{
    if (is_windowed_mode())
        return;
    full_screen_mode.dmSize = sizeof full_screen_mode;
    if (!EnumDisplaySettings(nullptr, ENUM_CURRENT_SETTINGS, &full_screen_mode))
        return;
    set_display_switch_callback(SWITCH_OUT, on_switch_out);
    set_display_switch_callback(SWITCH_IN, on_switch_in);
}

// The console handler is installed from the start, and once set-up is over
// (setup_over()) it no longer waits for it: nothing more to do.
void watch_stops() {}

// Windows has no job control.
void suspend_if_asked() {}

// Allegro's window thread owns the window and takes its messages, and a
// restore tells this thread nothing (full-screen's own restore aside): the
// minimised state is looked at again every tenth of a second, each look a
// sleep that the close button, Esc and console events cut short.
void wait_while_hidden()
{
    // Full-screen is the whole screen unless it has given it back.
    if ((!is_windowed_mode() && !switched_out) || !wake_event)
        return;
    const HWND window = win_get_window();
    while (IsIconic(window) && !end_asked())
        WaitForSingleObject(wake_event, 100);
}

void wake_frame_loop()
{
    if (wake_event)
        SetEvent(wake_event);
}

int requested_stop_status()
{
    return stop_event == no_event ? 0 : static_cast<int>(control_c_exit_status);
}

void setup_over() { SetEvent(setup_done); }

// Closes the display and puts a switched video mode back.
void shut_down_libraries_bounded()
{
    if (shutdown_done) {
        if (HANDLE thread = CreateThread(nullptr, 0, bound_shutdown, nullptr, 0, nullptr))
            CloseHandle(thread);
    }
    allegro_exit();
    SetEvent(shutdown_done);
}

void end_at_once(int status)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));  // only if the process was not ended above
}

// Ends with the status Windows itself gives for these events, also when
// the handler, now returning, does not beat this to it.
void end_as_stop_asks() { ExitProcess(control_c_exit_status); }

void say_line(const char *line, std::size_t len)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(len), &written, nullptr);
}

// Windows gives no further clue to a step that failed without a reason,
// nor to a failed allegro_init(): report_failure() says so.
const char *unexplained_failure() { return ""; }

const char *likely_init_failure() { return ""; }
