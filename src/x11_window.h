// What the rest of the Unix build needs from the X11 window side
// (x11_window.cpp): what must be set before any library opens the display,
// and tumble's own connection to the X server, over which the screen's mode
// is read and put back (x11_screen_mode.cpp) and the window is watched
// (x11_visibility.cpp).
#pragma once

#include <X11/Xlib.h>

// First of all, before any thread is started and before Allegro starts:
// sets what Xlib and Allegro read once, at start (the environment among
// it), so that they skip work tumble has no use for.
void prepare_x11_libraries();

// Ends the process with a line on stderr when the X connection is lost,
// instead of Xlib's exit() that would hang in the at-exit shutdown; and
// reports an X error on stderr instead of ending the process with it.
void watch_display_connection();

// tumble's own connection to the X server, for what it asks of X itself:
// whether full-screen can be had, the screen as it was, the window's
// properties and whether it can be seen.  Allegro's connection is shared
// with its input thread, and it is gone once Allegro's shutdown is over,
// when the screen is still to be put back.  Opened once, first thing in
// choose_full_screen_saving_screen(), after allegro_init() (Xlib's threads
// are set up there, before any connection); null if it cannot be.
Display *open_own_connection();

// The connection open_own_connection() opened, kept until
// close_own_connection(); null before it, or if it could not be opened.
// Never opens one: whoever needs it asks it here, or is handed it.
Display *own_connection();

// At the very end, after put_back_screen(): closes tumble's own connection
// to the X server, the one it looks at the screen and sets the window's
// properties over.
void close_own_connection();

// After window_opened(), over dpy (tumble's own connection): WM_HINTS as
// window_opened() wrote them, but with `initial_state` (NormalState,
// IconicState), the state a window manager gives the window when it is
// next mapped.
void set_window_initial_state(Display *dpy, Window w, int initial_state);
