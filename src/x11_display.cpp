// tumble on X11: the window's identity (class, icon, name, owning process),
// the pointer over it, the choice of a window under a Wayland session, key
// events while the display opens, and what happens when the X connection
// is lost.
#include "platform.h"
#include "x11_display.h"

#include <allegro.h>
#include <xalleg.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Allegro's X11 port takes the window's icon from this XPM (xwin.h).
extern "C" void *allegro_icon;

namespace {

#include "tumble_icon.xpm"

constexpr const char *window_class = "tumble";  // as in tumble.desktop

// Xlib's default handler calls exit(), whose at-exit shutdown then waits
// forever on a lock held by the thread that lost the connection.  With the
// server gone there is nothing left to restore, so leave at once.
int on_lost_display(Display *)
{
    static const char msg[] = "tumble: lost the connection to the X display\n";
    const ssize_t written = write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)written;
    _exit(1);
}

void set_utf8_property(Display *dpy, Window w, const char *name, const char *value)
{
    XChangeProperty(dpy, w, XInternAtom(dpy, name, False), XInternAtom(dpy, "UTF8_STRING", False),
                    8, PropModeReplace, reinterpret_cast<const unsigned char *>(value),
                    static_cast<int>(std::strlen(value)));
}

// Whether this thread holds Allegro's display lock for hold_key_events().
bool key_events_held = false;

}  // namespace

void watch_display_connection() { XSetIOErrorHandler(on_lost_display); }

bool window_preferred()
{
    // Under a Wayland compositor the full-screen display would be an
    // unmanaged X window that never gets the keyboard: Esc would not reach
    // it and there would be no close button to end it with.
    // Nothing in the process sets the environment, so reading it is safe.
    const char *wayland = std::getenv("WAYLAND_DISPLAY");  // NOLINT(concurrency-mt-unsafe)
    return wayland && *wayland;
}

void identify_window()
{
    // The class lets a task bar match the window to tumble.desktop.
    xwin_set_window_name(window_class, window_class);
    allegro_icon = static_cast<void *>(const_cast<char **>(tumble_icon));
}

// Allegro's input thread drops every key event that comes before the
// keyboard is installed, and the window is mapped well before that, inside
// set_gfx_mode().  The thread reads events only under the display lock, so
// holding the lock (which nests) from before the display opens until the
// keyboard is installed keeps those events queued for the keyboard.
void hold_key_events()
{
    XLOCK();
    key_events_held = true;
}

void release_key_events()
{
    if (key_events_held) {
        key_events_held = false;
        XUNLOCK();
    }
}

bool esc_held_down()
{
    char keys[32] = {};
    XLOCK();
    XQueryKeymap(_xwin.display, keys);
    XUNLOCK();
    // Through Allegro's own key map, so that Esc is the key key[KEY_ESC] is.
    for (int code = 0; code < 256; ++code)
        if ((keys[code / 8] >> (code % 8) & 1) && _xwin.keycode_to_scancode[code] == KEY_ESC)
            return true;
    return false;
}

void window_opened()
{
    // Properties Allegro leaves out, set over a connection of our own:
    // Allegro's is shared with its input thread.  Any client may set a
    // window's properties, and they outlive the connection.
    if (Display *dpy = XOpenDisplay(nullptr)) {
        const Window w = _xwin.window;
        set_utf8_property(dpy, w, "_NET_WM_NAME", "tumble");
        // With the host's name, the process id lets a window manager offer
        // to end the program when it stops answering.
        char host[256] = "";
        char *names[] = {host};
        XTextProperty machine = {};
        if (gethostname(host, sizeof host - 1) == 0 && host[0] &&
            XStringListToTextProperty(names, 1, &machine)) {
            XSetWMClientMachine(dpy, w, &machine);
            XFree(machine.value);
            long pid = getpid();
            XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char *>(&pid), 1);
        }
        XCloseDisplay(dpy);
    }

    // AllegroGL hides the pointer over its window; in a window the user
    // should still see where it is.  The mouse itself is never read.
    if (is_windowed_mode() && install_mouse() >= 0)
        show_os_cursor(MOUSE_CURSOR_ARROW);
}

const char *likely_init_failure()
{
    // On X11 Allegro fails without a word when it cannot open the display.
    const char *display = std::getenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe)
    if (!display || !*display)
        return "no X display (DISPLAY is not set)";
    static char guess[160];
    std::snprintf(guess, sizeof guess, "no reason given (can the X display %.100s be opened?)",
                  display);
    return guess;
}
