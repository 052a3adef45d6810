// tumble on X11: the window's identity (class, icon, name, owning process),
// the pointer over it, the choice between full-screen and a window, key
// events while the display opens, the screen's mode and size put back at
// the end, and what happens on an X error or when the X connection is lost.
#include "platform.h"
#include "x11_display.h"

#include <allegro.h>
#include <alleggl.h>
#include <xalleg.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/xf86vmode.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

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

// Xlib's default handler ends the process, which during the libraries'
// shutdown would leave the screen in whatever mode it is in.  AllegroGL
// ignores errors while its display is open and puts this handler back when
// it closes it.
int on_x_error(Display *dpy, XErrorEvent *error)
{
    char text[160] = "";
    XGetErrorText(dpy, error->error_code, text, sizeof text);
    std::fprintf(stderr, "tumble: X error: %s (request %d.%d)\n", text, error->request_code,
                 error->minor_code);
    return 0;
}

// tumble's own connection to the X server (x11_display.h).
Display *own_dpy = nullptr;

}  // namespace

Display *own_connection()
{
    if (!own_dpy)
        own_dpy = XOpenDisplay(nullptr);
    return own_dpy;
}

namespace {

// The screen as it was before full-screen was asked for: the XFree86-VidMode
// mode AllegroGL switches, and the RandR configuration desktops resize the
// screen with.
struct ScreenState {
    bool vidmode = false;
    int dotclock = 0;
    XF86VidModeModeLine mode = {};
    int viewport_x = 0, viewport_y = 0;
    bool randr = false;
    int width = 0, height = 0;
    short rate = 0;
    Rotation rotation = 0;
};

struct {
    bool pending = false;  // set while there is something to put back
    int screen = 0;
    ScreenState state;
    bool unlock_mode_switch = false;
} saved;

// What a mode line is known by: its dot clock and timings.
template <typename ModeLine>
auto timings(unsigned dotclock, const ModeLine &m)
{
    return std::make_tuple(dotclock, m.hdisplay, m.hsyncstart, m.hsyncend, m.htotal, m.hskew,
                           m.vdisplay, m.vsyncstart, m.vsyncend, m.vtotal, m.flags);
}

void read_vidmode(Display *dpy, int screen, ScreenState &s)
{
    int event_base = 0, error_base = 0;
    s.vidmode = XF86VidModeQueryExtension(dpy, &event_base, &error_base) &&
                XF86VidModeGetModeLine(dpy, screen, &s.dotclock, &s.mode) &&
                XF86VidModeGetViewPort(dpy, screen, &s.viewport_x, &s.viewport_y);
    if (s.mode.privsize > 0)
        XFree(s.mode.c_private);
    s.mode.privsize = 0;
    s.mode.c_private = nullptr;
}

// RandR's configuration of the screen, or null when the server has no RandR.
// Xlib is asked first: libXrandr, asked on a server without it, keeps a
// little memory that it never frees.
XRRScreenConfiguration *randr_config(Display *dpy, int screen)
{
    int opcode = 0, event_base = 0, error_base = 0;
    if (!XQueryExtension(dpy, "RANDR", &opcode, &event_base, &error_base))
        return nullptr;
    return XRRGetScreenInfo(dpy, RootWindow(dpy, screen));
}

void read_randr(XRRScreenConfiguration *config, ScreenState &s)
{
    int sizes = 0;
    const XRRScreenSize *size = XRRConfigSizes(config, &sizes);
    const SizeID current = XRRConfigCurrentConfiguration(config, &s.rotation);
    s.randr = current < sizes;
    if (s.randr) {
        s.width = size[current].width;
        s.height = size[current].height;
        s.rate = XRRConfigCurrentRate(config);
    }
}

// Frees what XF86VidModeGetAllModeLines gave, each mode's private data too.
void free_mode_lines(XF86VidModeModeInfo **modes, int count)
{
    for (int i = 0; i < count; ++i)
        if (modes[i]->privsize > 0)
            XFree(modes[i]->c_private);
    XFree(static_cast<void *>(modes));
}

// Whether AllegroGL can have a full-screen 640x480 without taking it from
// anyone: XFree86-VidMode lets this client switch modes and offers a
// 640x480 one (AllegroGL would otherwise "switch" to the first mode of its
// list, whatever its size), and no other client holds the keyboard or the
// pointer (AllegroGL grabs both after the switch and, when it cannot, puts
// that first mode back: under another copy that is full-screen).
bool can_switch_to_640x480(Display *dpy, int screen)
{
    int permissions = 0, count = 0;
    XF86VidModeModeInfo **modes = nullptr;
    if (!XF86VidModeGetPermissions(dpy, screen, &permissions) ||
        !(permissions & XF86VM_WRITE_PERMISSION) ||
        !XF86VidModeGetAllModeLines(dpy, screen, &count, &modes))
        return false;
    bool found = false;
    for (int i = 0; i < count; ++i)
        found = found || (modes[i]->hdisplay == 640 && modes[i]->vdisplay == 480);
    free_mode_lines(modes, count);

    const Window root = RootWindow(dpy, screen);
    bool free_to_grab = false;
    if (found &&
        XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) {
        XUngrabKeyboard(dpy, CurrentTime);
        free_to_grab = XGrabPointer(dpy, root, False, 0, GrabModeAsync, GrabModeAsync, None, None,
                                    CurrentTime) == GrabSuccess;
        if (free_to_grab)
            XUngrabPointer(dpy, CurrentTime);
    }
    // AllegroGL's grabs must not find these still held.
    XSync(dpy, False);
    return found && free_to_grab;
}

// Remembers the screen when full-screen at 640x480 can be had; true then.
bool remember_screen()
{
    Display *dpy = own_connection();
    if (!dpy)
        return false;
    const int screen = DefaultScreen(dpy);
    int event_base = 0, error_base = 0;
    if (!XF86VidModeQueryExtension(dpy, &event_base, &error_base) ||
        !can_switch_to_640x480(dpy, screen))
        return false;
    // RandR before the mode line: asking it makes the server look at its
    // outputs again, which on drivers that keep the two apart brings
    // XFree86-VidMode's mode up to date with what RandR last set.  Only now:
    // under another program's full-screen that would undo its switch.
    ScreenState state;
    if (XRRScreenConfiguration *config = randr_config(dpy, screen)) {
        read_randr(config, state);
        XRRFreeScreenConfigInfo(config);
    }
    read_vidmode(dpy, screen, state);
    if (!state.vidmode)
        return false;
    saved.pending = true;
    saved.screen = screen;
    saved.state = state;
    return true;
}

void put_back_vidmode(Display *dpy, int screen, const ScreenState &was)
{
    ScreenState now;
    read_vidmode(dpy, screen, now);
    if (!now.vidmode)
        return;
    const bool switched = timings(now.dotclock, now.mode) != timings(was.dotclock, was.mode);
    int count = 0;
    XF86VidModeModeInfo **modes = nullptr;
    if (switched && XF86VidModeGetAllModeLines(dpy, screen, &count, &modes)) {
        for (int i = 0; i < count; ++i)
            if (timings(modes[i]->dotclock, *modes[i]) == timings(was.dotclock, was.mode)) {
                XF86VidModeSwitchToMode(dpy, screen, modes[i]);
                break;
            }
        free_mode_lines(modes, count);
    }
    // A switch puts the viewport where the server likes.
    if (switched || now.viewport_x != was.viewport_x || now.viewport_y != was.viewport_y)
        XF86VidModeSetViewPort(dpy, screen, was.viewport_x, was.viewport_y);
}

void put_back_randr(Display *dpy, int screen, const ScreenState &was)
{
    XRRScreenConfiguration *config = randr_config(dpy, screen);
    if (!config)
        return;
    ScreenState now;
    read_randr(config, now);
    if (now.randr && (now.width != was.width || now.height != was.height || now.rate != was.rate ||
                      now.rotation != was.rotation)) {
        int sizes = 0;
        const XRRScreenSize *size = XRRConfigSizes(config, &sizes);
        for (int i = 0; i < sizes; ++i)
            if (size[i].width == was.width && size[i].height == was.height) {
                XRRSetScreenConfigAndRate(dpy, config, RootWindow(dpy, screen), i, was.rotation,
                                          was.rate, CurrentTime);
                break;
            }
    }
    XRRFreeScreenConfigInfo(config);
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

// Whether this thread holds Allegro's display lock for hold_key_events().
bool key_events_held = false;

}  // namespace

void watch_display_connection()
{
    XSetIOErrorHandler(on_lost_display);
    XSetErrorHandler(on_x_error);
}

bool window_preferred()
{
    // Under a Wayland compositor the full-screen display would be an
    // unmanaged X window that never gets the keyboard: Esc would not reach
    // it and there would be no close button to end it with.
    // Nothing in the process sets the environment, so reading it is safe.
    const char *wayland = std::getenv("WAYLAND_DISPLAY");  // NOLINT(concurrency-mt-unsafe)
    if (wayland && *wayland)
        return true;
    return !remember_screen();
}

void take_over_mode_restore()
{
#ifdef ALLEGRO_XWINDOWS_WITH_XF86VIDMODE
    // AllegroGL switches back only while this is set, and it also unlocks
    // the mode switching it locked; that is left to put_back_screen() too.
    // Its input thread never reads it.
    if (saved.pending && _xwin.mode_switched) {
        _xwin.mode_switched = 0;
        saved.unlock_mode_switch = true;
    }
#endif
}

void put_back_screen()
{
    Display *dpy = own_dpy;
    if (!saved.pending || !dpy)
        return;
    saved.pending = false;
    if (saved.unlock_mode_switch)
        XF86VidModeLockModeSwitch(dpy, saved.screen, False);
    // RandR first: on some drivers setting it leaves XFree86-VidMode's mode
    // line behind, and asking it brings the line up to date; the line is
    // then put back last, as it was when the screen was remembered.
    if (saved.state.randr)
        put_back_randr(dpy, saved.screen, saved.state);
    put_back_vidmode(dpy, saved.screen, saved.state);
    XSync(dpy, False);
}

void close_own_connection()
{
    if (own_dpy)
        XCloseDisplay(own_dpy);
    own_dpy = nullptr;
}

void identify_window()
{
    // The class lets a task bar match the window to tumble.desktop.
    xwin_set_window_name(window_class, window_class);
    allegro_icon = static_cast<void *>(const_cast<char **>(tumble_icon));
}

void add_system_display_requests()
{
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

namespace {

// The window that what is typed now goes to, as the server routes a key:
// the window under the pointer when it lies inside the focus window (or
// the focus follows the pointer, PointerRoot), else the focus window;
// None when the focus is None.  A keyboard grab is not looked at.
Window key_target(Display *dpy)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == None)
        return None;
    // From the root down to the deepest window under the pointer: whether
    // the focus is on the way.
    bool focus_above = focus == PointerRoot;
    Window w = DefaultRootWindow(dpy), root = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    for (;;) {
        focus_above = focus_above || w == focus;
        if (!XQueryPointer(dpy, w, &root, &child, &root_x, &root_y, &x, &y, &mask) || child == None)
            break;
        w = child;
    }
    return focus_above ? w : focus;
}

// Whether w is inside `ancestor` or is it.
bool inside(Display *dpy, Window w, Window ancestor)
{
    while (w != None && w != ancestor) {
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        w = w == root ? None : parent;
    }
    return w != None;
}

// Whether, before tumble's window existed, what was typed went to some
// window: another program's (remember_keyboard_focus()).
bool keys_went_to_another_window = false;

}  // namespace

void remember_keyboard_focus()
{
    if (Display *dpy = own_connection()) {
        const Window target = key_target(dpy);
        keys_went_to_another_window = target != None && target != DefaultRootWindow(dpy);
    }
}

bool esc_held_down()
{
    char keys[32] = {};
    XLOCK();
    XQueryKeymap(_xwin.display, keys);
    bool down = false;
    // Through Allegro's own key map, so that Esc is the key key[KEY_ESC] is.
    for (int code = 0; code < 256; ++code)
        down = down ||
               ((keys[code / 8] >> (code % 8) & 1) && _xwin.keycode_to_scancode[code] == KEY_ESC);
    const bool grabbed = _xwin.keyboard_grabbed;
    const Window window = _xwin.window;
    XUNLOCK();
    if (!down)
        return false;
    // The keymap is the whole server's.  An Esc pressed while tumble's
    // window had the keyboard came to it as a key event, and that is caught
    // as any press is; one held down already came before, and it counts
    // only when nobody else was being typed to then (an editor, as the
    // program started, say) and what is typed now goes to tumble: its
    // window, or its grab in full-screen.
    Display *dpy = own_connection();
    return !keys_went_to_another_window &&
           (grabbed || (dpy && inside(dpy, key_target(dpy), window)));
}

void window_opened()
{
    // Properties Allegro leaves out, set over tumble's own connection:
    // Allegro's is shared with its input thread.  Any client may set a
    // window's properties.
    if (Display *dpy = own_connection()) {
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
        XFlush(dpy);
    }

    // The window has its icon.  Allegro would set it once more at shutdown,
    // on a window of its own that is never shown, at a round trip to the
    // server per colour: a wait at the end over a slow link.
    allegro_icon = nullptr;

    // AllegroGL hides the pointer over its window; in a window the user
    // should still see where it is.  The mouse itself is never read.
    if (is_windowed_mode() && install_mouse() >= 0)
        show_os_cursor(MOUSE_CURSOR_ARROW);

    // A full-screen attempt that failed has had AllegroGL switch to a mode
    // of its choosing: the screen as it was, at once, and nothing to put
    // back at the end.
    if (is_windowed_mode())
        put_back_screen();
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
