// What the Unix build's signal handling needs from the X11 side
// (x11_display.cpp): the one thing it must set up before any library
// opens the display.
#pragma once

// Ends the process with a line on stderr when the X connection is lost,
// instead of Xlib's exit() that would hang in the at-exit shutdown.
void watch_display_connection();
