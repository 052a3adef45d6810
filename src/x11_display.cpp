// tumble on X11: the window's identity (class, icon, name, owning process),
// the pointer over it, the choice of a window under a Wayland session, and
// what happens when the X connection is lost.
#include "platform.h"
#include "x11_display.h"

#include <allegro.h>
#include <alleggl.h>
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
#include "tumble_icon_argb.inc"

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

// AllegroGL's WM_HINTS claim a window group whose leader is whatever its
// stack held (no window at all) and an icon mask of None.  The window leads
// its own group, and the icon, opaque throughout, needs no mask.
void mend_wm_hints(Display *dpy, Window w)
{
    XWMHints *hints = XGetWMHints(dpy, w);
    if (!hints)
        return;
    hints->flags |= WindowGroupHint;
    hints->window_group = w;
    if ((hints->flags & IconMaskHint) && hints->icon_mask == None)
        hints->flags &= ~IconMaskHint;
    XSetWMHints(dpy, w, hints);
    XFree(hints);
}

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

void add_system_display_requests()
{
    // Where a window is preferred, a full-screen display is no fallback
    // either (AllegroGL tries the other kind when the one asked for fails),
    // and the window's own reason for failing is then the last one given.
    if (window_preferred())
        allegro_gl_set(AGL_REQUIRE, AGL_WINDOWED);

    // A compositor blends a window whose visual has an alpha channel with
    // what lies behind it, and the clear colour's alpha is 0.5, so the
    // desktop would show through the background.  On a screen of 15, 16 or
    // 24 bits a framebuffer without alpha has the screen's own visual, and
    // AllegroGL can draw to it.  On a 30-bit screen the only framebuffers
    // without alpha have 10 bits a colour, which AllegroGL 4.4 cannot draw
    // to (set_gfx_mode crashes), so there the request stays as it was.
    const int depth = DefaultDepth(_xwin.display, _xwin.screen);
    if (depth == 15 || depth == 16 || depth == 24) {
        allegro_gl_set(AGL_ALPHA_DEPTH, 0);
        allegro_gl_set(AGL_REQUIRE, AGL_ALPHA_DEPTH);
    }
}

void window_opened()
{
    // Properties Allegro leaves out, set over a connection of our own:
    // Allegro's is shared with its input thread.  Any client may set a
    // window's properties, and they outlive the connection.
    if (Display *dpy = XOpenDisplay(nullptr)) {
        const Window w = _xwin.window;
        set_utf8_property(dpy, w, "_NET_WM_NAME", "tumble");
        // The icon desktops show (GNOME Shell knows no other), all sizes in
        // one property and one request.
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(tumble_icon_argb),
                        static_cast<int>(sizeof tumble_icon_argb / sizeof tumble_icon_argb[0]));
        mend_wm_hints(dpy, w);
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

    // The window has its icon.  Allegro would set it once more at shutdown,
    // on a window of its own that is never shown, at a round trip to the
    // server per colour: a wait at the end over a slow link.
    allegro_icon = nullptr;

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
    if (Display *dpy = XOpenDisplay(nullptr)) {
        XCloseDisplay(dpy);
        return "";  // not the display, then: report_failure looks further
    }
    static char why[160];
    std::snprintf(why, sizeof why, "cannot open the X display %.100s", display);
    return why;
}
