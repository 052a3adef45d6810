// What the rest of the Unix build needs from the X11 screen mode
// (x11_screen_mode.cpp): what goes around the libraries' shutdown, and
// full-screen left and taken again around a job-control stop.
#pragma once

// Just before the libraries' shutdown: keeps AllegroGL from switching the
// video mode back itself, to the first mode of the list it read at start,
// which need not be the one the screen was in and may be refused.
void take_over_mode_restore();

// Just after it: puts the screen back as it was before full-screen was
// asked for (its XFree86-VidMode mode and viewport, then each output's
// RandR mode, place and rotation), each only if it differs.  Does nothing when full-screen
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
