// What the rest of the Unix build needs from the X11 side (x11_display.cpp):
// what the signal handling must set up before any library opens the
// display and what goes around the libraries' shutdown, and tumble's own
// connection, over which x11_visibility.cpp watches the window.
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

// Just before the libraries' shutdown: keeps AllegroGL from switching the
// video mode back itself, to the first mode of the list it read at start,
// which need not be the one the screen was in and may be refused.
void take_over_mode_restore();

// Just after it: puts the screen back as it was before full-screen was
// asked for (its XFree86-VidMode mode and viewport, its RandR size, rate
// and rotation), each only if it differs.  Does nothing when full-screen
// was not asked for, or the screen was put back already.
void put_back_screen();

// Whether the display is full-screen now, holding the keyboard, the pointer
// and the screen's mode.
bool full_screen_now();

// Before the program stops for job control: lets go of the keyboard and
// the pointer, takes the full-screen window off the screen and puts back
// the screen's mode as put_back_screen() does.  Does nothing in a window.
void leave_full_screen();

// When it continues: full-screen at 640x480 again, as at start, where it
// can be had now (true then); else the window goes on as an ordinary
// 640x480 window at the desktop's mode.
bool take_full_screen_again();

// tumble's own connection to the X server, for what it asks of X itself:
// whether full-screen can be had, the screen as it was, the window's
// properties and whether it can be seen.  Allegro's connection is shared
// with its input thread, and it is gone once Allegro's shutdown is over,
// when the screen is still to be put back.  Opened on first use (null if
// it cannot be), kept until close_own_connection().
Display *own_connection();

// At the very end, after put_back_screen(): closes tumble's own connection
// to the X server, the one it looks at the screen and sets the window's
// properties over.
void close_own_connection();
