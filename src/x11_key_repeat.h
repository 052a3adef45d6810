// A key held down since before tumble had the keyboard, as the X server
// repeats it (x11_key_repeat.cpp).
#pragma once

#include <X11/Xlib.h>

// Once, on Allegro's connection before its window exists, with its display
// lock held: from then on the server's repeats of a key that was already
// down when it first came to tumble's window never reach Allegro, so that
// such a key counts only once it is let go and pressed again there.  The
// repeats of a key pressed in tumble's window reach it as before.
void ignore_repeats_of_keys_held_before(Display *dpy);
