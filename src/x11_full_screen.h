// What the rest of the Unix build needs from full-screen's state
// (x11_full_screen.cpp): full-screen started, held without a grab, given
// back when the window loses the keyboard or the program is stopped, and
// taken again.
#pragma once

#include <X11/Xlib.h>

// Right after the display opened full-screen, once window_opened() ran and
// the switch is remembered, before start_watching_stops(): lets go of the
// grabs AllegroGL took, gives the window the keyboard's focus, keeps the
// pointer on the picture and tells other copies that the screen is held.
void start_full_screen();

// Whether full-screen is held now: the 640x480 mode and the picture on the
// screen, nothing to wait for.
bool full_screen_held();

// Whether full-screen is handed back now, to be taken again: nothing to
// draw meanwhile.
bool full_screen_handed_back();

// Whether full-screen is held or handed back: the states in which a
// job-control stop gives the screen back first (posix_signals.cpp).
bool full_screen_kept();

// A FocusIn or FocusOut event of tumble's own connection (x11_visibility.cpp
// selects them): what it says of the window's keyboard is noted.
void take_focus_event(const XFocusChangeEvent &event);

// Once a pass of the frame loop, after the window's events are taken over
// dpy (tumble's own connection, open): gives the screen back once the
// window has lost the keyboard, takes it again once it has the keyboard
// back.
void hand_over_as_the_keyboard_went(Display *dpy);

// Before a job-control stop: the screen given back, the keyboard's focus
// too (iconic under a window manager, else unmapped).  Does nothing in a
// window.
void give_back_for_stop();

// When continued after it: full-screen again where it can be had, else an
// ordinary window.  Does nothing in a window.
void take_again_after_stop();

// Whether another copy of tumble holds full-screen on `screen` now: it
// grabs nothing, but owns a selection while it holds the screen.
bool full_screen_held_by_another(Display *dpy, int screen);
