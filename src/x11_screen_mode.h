// What the rest of the Unix build needs from the X11 screen mode
// (x11_screen_mode.cpp): what goes around the libraries' shutdown, and the
// mode given back and switched to again when full-screen is handed over
// (x11_full_screen.cpp).
#pragma once

#include "scene_constants.h"

// The full-screen display's size, the mode switched to.
constexpr int full_screen_width = display_width, full_screen_height = display_height;

// Just before the libraries' shutdown: keeps AllegroGL from switching the
// video mode back itself, to the first mode of the list it read at start,
// which need not be the one the screen was in and may be refused.
void take_over_mode_restore();

// Just after it: puts the screen back as it was before full-screen was
// asked for (its XFree86-VidMode mode and viewport, then each output's
// RandR mode, place and rotation), each only if it differs.  Does nothing when full-screen
// was not asked for, or the screen was put back already.
void put_back_screen();

// While full-screen, the libraries still running: the screen put back now,
// as put_back_screen() does at the end.
void put_back_screen_now();

// Before full-screen is taken again: as at start, whether 640x480 can be
// had now without taking it from anyone (true then), the screen
// remembered as it is now to be put back later.
bool can_take_full_screen_again();

// After can_take_full_screen_again(): switches to 640x480 as AllegroGL
// does at start (the viewport at the top left, the server's own mode
// switching locked) and remembers what the switch left; false when the
// server refused, with nothing left to put back.
bool switch_to_full_screen_mode();
