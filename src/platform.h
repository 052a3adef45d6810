// The few things tumble does differently on each system: how it learns that
// it must stop, how it names its window, how it says why it failed and how
// it leaves.  Each system implements them in files of its own, so that main
// reads the same everywhere; what every system does alike is written once,
// over a few primitives each system gives (lifecycle.h):
//   lifecycle.cpp        every system: report_failure(), finish(), the close
//                        button, the loop's end test, the end of set-up, the
//                        bounded shutdown's ending
//   esc_key.cpp          every system: Esc presses, none lost (esc_key.h)
//   opaque_alpha.cpp     every system: the window's alpha kept opaque
//   posix_lifecycle.cpp  Unix: the standard streams, the watchdog, the shutdown
//   posix_signals.cpp    Unix: signals and job control
//   x11_window.cpp       X11: the window's identity, key events, X errors,
//                        tumble's own X connection
//   x11_key_repeat.cpp   X11: the repeats of a key held since before, dropped
//   x11_screen_mode.cpp  X11: full-screen or a window, the screen's mode put back
//   x11_full_screen.cpp  X11: full-screen held without a grab, handed back and taken again
//   x11_visibility.cpp   X11: no frames while the window cannot be seen
//   windows_platform.cpp Windows: console events and the rest
//
// Below, first what is shared (written once, in lifecycle.cpp), then what
// each system gives.  Each function says what must have run before it;
// main.cpp lists the whole order of set-up, and why, in one place.
#pragma once

// ---- Shared: written once (lifecycle.cpp), over each system's primitives.

// Set-up is done: from now on stop requests reach the frame loop.  Last of
// set-up, after remember_switch_or_put_back_screen(): a job-control stop is
// handled as full-screen or a window is.
void start_watching_stops();

// The window's close button, handed to Allegro.
void on_close_button();

// True once something other than Esc asked the program to end; the frame
// loop then ends after the frame being drawn.
bool stop_requested();

// Whether the frame loop is to end: Esc pressed (esc_pressed()) or a stop
// requested.  Read after every frame, and by every sleep between frames
// (wait_while_hidden()) to cut it short.
bool end_asked();

// Says on stderr, once, which start-up step failed and why, lets go of the
// key events held (DisplayLockHeld) if they still are, shuts the libraries
// down, puts the screen back as it was and returns the status main should
// end with.  An empty reason is looked into further (unexplained_failure()).
int report_failure(const char *step, const char *reason);

// The end of the run, after the frame loop: shuts the libraries down and
// puts the screen back as it was, then returns main's status or, when the
// run was ended by a signal or a console event, ends the process the way
// that request calls for.
//
// Every ending shuts the libraries down here, before main returns, and
// within a bounded time: if the shutdown hangs (a GL driver that never
// finishes), the process still ends, with a line on stderr.  Once the
// shutdown is done nothing is bounded any more, so what runs at exit
// (a leak checker's report, say) runs as long as it needs.
int finish();

// ---- Each system's (posix_*.cpp and x11_*.cpp, or windows_platform.cpp).

// First thing in main, before any library starts: makes the standard
// streams safe to use and holds stop requests (signals, console events)
// back until set-up is done, while still letting one end a stalled set-up.
void start_platform();

// Whether full-screen is to be asked for: false where a window serves the
// user better (a Wayland desktop), or where full-screen at 640x480 cannot
// be had without switching to another size or taking the screen from
// another program (on X11 it tries the grabs AllegroGL would take, and lets
// go at once).  When true, the screen's mode and size are saved, to be put
// back however the program ends.  On X11 it first opens tumble's own
// connection to the X server, the one place it is opened, kept to the end.
// After allegro_init() (on X11 Xlib's threads are set up there, before any
// connection), before the display requests it chooses the kind of.
bool choose_full_screen_saving_screen();

// Before the display is opened: the window's class, which must be
// there when the window first appears.
void identify_window();

// Before the display is opened, after the program's own display requests:
// what this system needs asked for besides (allegro_gl_set), so that the
// window is shown opaque whatever alpha the frames leave in it.  After
// allegro_init(): on X11 it reads the display Allegro opened there.
void add_system_display_requests();

// From before the display is opened until the keyboard is installed: key
// events that reach the window meanwhile wait for the keyboard instead of
// being dropped (where the system lets them wait), so that a key pressed as
// the window appears is still seen.  On X11 holding them is holding
// Allegro's display lock (after allegro_init()), so nothing in between may
// wait for Allegro's input thread.  Through DisplayLockHeld only, and
// report_failure(); releasing what is not held does nothing.
void hold_key_events();
void release_key_events();

// Shared, over the two above: holds key events (hold_key_events()), and
// so on X11 Allegro's display lock, from its making to release() (or its
// end, at the latest): in main, from before the display opens to right
// after install_keyboard().  Whatever runs in between runs under the lock.
// A set-up step that fails in between lets the lock go in report_failure(),
// before the shutdown that waits for Allegro's input thread.
class DisplayLockHeld {
public:
    DisplayLockHeld() { hold_key_events(); }
    ~DisplayLockHeld() { release(); }
    DisplayLockHeld(const DisplayLockHeld &) = delete;
    DisplayLockHeld &operator=(const DisplayLockHeld &) = delete;
    void release() { release_key_events(); }
};

// Before the display is opened: notes whether what is typed goes to another
// program's window, for esc_held_down().
void remember_keyboard_focus();

// Whether Esc is down at this moment, as the system's own keyboard state
// says, and was meant for tumble: a key held since before the keyboard was
// installed.  After install_keyboard() and remember_keyboard_focus().
bool esc_held_down();

// After the display is open: what the libraries leave out of the window
// (properties for the window manager, a visible pointer).
void window_opened();

// After window_opened() and keep_alpha_opaque(): a full-screen display is
// remembered as its switch left the screen, so that what someone else
// changes later is kept, and it lets go of the grabs the libraries took
// for it; a window where full-screen was asked for puts the screen's mode
// back at once, since the failed attempt switched it.
void remember_switch_or_put_back_screen();

// At the end of every pass of the frame loop.  A job-control stop (Ctrl+Z)
// asked for while full-screen: gives the desktop back its mode, stops the
// program by that signal, and when it is continued takes full-screen
// again, or goes on in a window when full-screen cannot be had then, or
// goes on to its end when an ending was asked for meanwhile.  Elsewhere a
// stop is the system's own, at once.
void suspend_if_asked();

// Once a pass of the frame loop, after rotazione(): while the window cannot
// be seen (minimised, on another desktop, covered), sleeps until it can,
// drawing nothing; returns at once on Esc or a stop request.  Full-screen
// is never waited in while it holds the screen; it gives the screen back
// here when its window has lost the keyboard, and then sleeps until it has
// it back and takes the screen again.
void wait_while_hidden();

// Ends the sleep of wait_while_hidden(), so that Esc, the close button or a
// stop request is seen at once.  Safe in a signal handler and from any
// thread, at any time.  (On X11 the pipe it writes opens at the first wait,
// and until then it does nothing: no sleep has begun to be cut short.)
void wake_frame_loop();

// Why allegro_init() most likely failed when Allegro gives no reason; ""
// when the system cannot tell, and report_failure() then looks further.
// On X11 this opens a connection to the display, and closes it, to tell.
const char *likely_init_failure();
