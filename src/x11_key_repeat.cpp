// The server's auto-repeat of a key held down since before tumble had the
// keyboard.  The server repeats a held key to whichever window has the
// keyboard now, as a release and a press with the same time stamp; Allegro
// drops the release of such a pair and takes the press as a press (key[],
// the low-level callback).  So an Esc held in another window (an editor,
// as tumble starts) would end tumble once the window manager gives tumble's
// new window the focus and the repeats arrive there.
//
// Each event is looked at as Xlib reads it from Allegro's connection, before
// it is queued (a wire-to-event hook), so that no batch of Allegro's input
// thread can hold a repeat that has not been looked at: the press of a
// repeat pair is dropped there when the key had not been pressed in
// tumble's window since tumble started.  Its lone release then reaches
// Allegro, which marks the key up, as it already was.
#include "x11_key_repeat.h"

#include <X11/Xlibint.h>  // XESetWireToEvent; defines min and max: no C++ header after it

namespace {

using WireToEvent = Bool (*)(Display *, XEvent *, xEvent *);

// Xlib's own conversions, which the hook hands each event to first.
WireToEvent xlib_key_press = nullptr;
WireToEvent xlib_key_release = nullptr;

// Read and written only in the hook, which Xlib calls with the
// connection's lock held.
bool pressed_here[256] = {};  // keys whose press came to tumble's window
struct {
    unsigned keycode = 0;
    Time time = CurrentTime;
    bool was_pressed_here = false;
} last_release;

Bool on_key_press(Display *dpy, XEvent *re, xEvent *wire)
{
    if (!xlib_key_press(dpy, re, wire))
        return False;
    const unsigned keycode = re->xkey.keycode & 0xff;
    const bool repeat = last_release.time != CurrentTime && keycode == last_release.keycode &&
                        re->xkey.time == last_release.time;
    if (repeat && !last_release.was_pressed_here)
        return False;  // a repeat of a key held since before
    pressed_here[keycode] = true;
    return True;
}

Bool on_key_release(Display *dpy, XEvent *re, xEvent *wire)
{
    if (!xlib_key_release(dpy, re, wire))
        return False;
    const unsigned keycode = re->xkey.keycode & 0xff;
    last_release.keycode = keycode;
    last_release.time = re->xkey.time;
    last_release.was_pressed_here = pressed_here[keycode];
    pressed_here[keycode] = false;
    return True;
}

}  // namespace

void ignore_repeats_of_keys_held_before(Display *dpy)
{
    if (xlib_key_press)
        return;
    xlib_key_press = XESetWireToEvent(dpy, KeyPress, on_key_press);
    xlib_key_release = XESetWireToEvent(dpy, KeyRelease, on_key_release);
}
