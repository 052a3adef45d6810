// tumble on X11: the window's identity (class, icon, name, owning process),
// the pointer over it, the choice between full-screen and a window, key
// events while the display opens, the screen's mode and size put back at
// the end, and what happens on an X error or when the X connection is lost.
#include "opaque_alpha.h"
#include "platform.h"
#include "x11_display.h"

#include <allegro.h>
#include <alleggl.h>
#include <xalleg.h>

#include <GL/glx.h>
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
#include <vector>

// Allegro's X11 port takes the window's icon from this XPM (xwin.h).
extern "C" void *allegro_icon;

namespace {

#include "tumble_icon.xpm"
#include "tumble_icon_argb.inc"

constexpr const char *window_class = "tumble";  // as in tumble.desktop
constexpr const char *window_title = "tumble";  // as main's set_window_title()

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

// The screen's layout as RandR keeps it: the root window's size, when RandR
// last set a configuration, each CRTC's mode, place, rotation and outputs,
// and the primary output.  Read without making the server probe its
// outputs, which on some drivers puts RandR's mode back over a switch made
// through XFree86-VidMode.  An XFree86-VidMode switch leaves it as it was;
// a desktop's display settings (`xrandr -s`, `xrandr --output`), a hotkey
// daemon or a monitor plugged in change it.
using CrtcLayout = std::tuple<RRMode, int, int, Rotation, std::vector<RROutput>>;
struct Layout {
    unsigned width = 0, height = 0;
    Time set_at = 0;
    std::vector<CrtcLayout> crtcs;
    RROutput primary = 0;
};

bool operator==(const Layout &a, const Layout &b)
{
    return std::tie(a.width, a.height, a.set_at, a.crtcs, a.primary) ==
           std::tie(b.width, b.height, b.set_at, b.crtcs, b.primary);
}

struct {
    bool pending = false;  // set while there is something to put back
    int screen = 0;
    ScreenState state;
    bool unlock_mode_switch = false;
    // What tumble's own switch left, read right after it: only a screen
    // still as it left it is put back.
    bool switch_seen = false;
    Layout layout_after_switch;
    ScreenState mode_after_switch;
} saved;

// What a mode line is known by: its dot clock and timings.
template <typename ModeLine>
auto timings(unsigned dotclock, const ModeLine &m)
{
    return std::make_tuple(dotclock, m.hdisplay, m.hsyncstart, m.hsyncend, m.htotal, m.hskew,
                           m.vdisplay, m.vsyncstart, m.vsyncend, m.vtotal, m.flags);
}

bool same_mode(const ScreenState &a, const ScreenState &b)
{
    return timings(a.dotclock, a.mode) == timings(b.dotclock, b.mode);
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

Layout read_layout(Display *dpy, int screen)
{
    Layout layout;
    const Window root = RootWindow(dpy, screen);
    Window unused_root = 0;
    int x = 0, y = 0;
    unsigned border = 0, depth = 0;
    XGetGeometry(dpy, root, &unused_root, &x, &y, &layout.width, &layout.height, &border, &depth);
    int opcode = 0, event_base = 0, error_base = 0, major = 0, minor = 0;
    // XRRGetScreenResourcesCurrent, the one that does not probe, is RandR 1.3's.
    if (!XQueryExtension(dpy, "RANDR", &opcode, &event_base, &error_base) ||
        !XRRQueryVersion(dpy, &major, &minor) || (major == 1 && minor < 3))
        return layout;
    if (XRRScreenResources *res = XRRGetScreenResourcesCurrent(dpy, root)) {
        layout.set_at = res->timestamp;
        for (int i = 0; i < res->ncrtc; ++i)
            if (XRRCrtcInfo *crtc = XRRGetCrtcInfo(dpy, res, res->crtcs[i])) {
                layout.crtcs.emplace_back(
                    crtc->mode, crtc->x, crtc->y, crtc->rotation,
                    std::vector<RROutput>(crtc->outputs, crtc->outputs + crtc->noutput));
                XRRFreeCrtcInfo(crtc);
            }
        XRRFreeScreenResources(res);
    }
    layout.primary = XRRGetOutputPrimary(dpy, root);
    return layout;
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

// Right after tumble's own switch: the screen as the switch left it.
void remember_switch()
{
    Display *dpy = own_dpy;
    if (!saved.pending || !dpy)
        return;
    read_vidmode(dpy, saved.screen, saved.mode_after_switch);
    saved.layout_after_switch = read_layout(dpy, saved.screen);
    saved.switch_seen = true;
}

void put_back_vidmode(Display *dpy, int screen, const ScreenState &was)
{
    ScreenState now;
    read_vidmode(dpy, screen, now);
    if (!now.vidmode)
        return;
    const bool switched = !same_mode(now, was);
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

// The atoms window_opened() writes, looked up in one round trip.
enum WindowAtom { net_wm_name, utf8_string, net_wm_icon, net_wm_pid, window_atom_count };
const char *const window_atom_names[window_atom_count] = {"_NET_WM_NAME", "UTF8_STRING",
                                                          "_NET_WM_ICON", "_NET_WM_PID"};

// One channel of an 8-bit colour, scaled into the bits of a visual's mask.
unsigned long channel_in_mask(unsigned long value, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!(mask >> shift & 1))
        ++shift;
    const unsigned long top = mask >> shift;
    return (value * top + 127) / 255 << shift & mask;
}

// tumble_icon as a pixmap of the screen's depth, made over dpy, or None
// when the screen's visual is not a true-colour one.  libXpm asks the
// server for every colour with a round trip of its own; a true-colour
// visual's pixel values follow from its masks, so here the pixmap costs
// none: its requests are only sent.
Pixmap make_icon_pixmap(Display *dpy)
{
    const int screen = DefaultScreen(dpy);
    Visual *visual = DefaultVisual(dpy, screen);
    const int depth = DefaultDepth(dpy, screen);
    if (visual->c_class != TrueColor)
        return None;
    // The XPM's header: "width height colours chars-per-pixel".
    const char *field = tumble_icon[0];
    auto next_number = [&field] {
        char *end = nullptr;
        const long n = std::strtol(field, &end, 10);
        field = end;
        return static_cast<int>(n);
    };
    const int width = next_number(), height = next_number(), colours = next_number();
    if (next_number() != 1 || width <= 0 || height <= 0 || colours <= 0)
        return None;
    // Each colour: "C c #RRGGBB", C the character that stands for it.
    unsigned long pixel_of[256] = {};
    for (int i = 1; i <= colours; ++i) {
        const char *line = tumble_icon[i];
        const char *hash = std::strchr(line, '#');
        if (!hash)
            continue;
        const unsigned long rgb = std::strtoul(hash + 1, nullptr, 16);
        pixel_of[static_cast<unsigned char>(line[0])] =
            channel_in_mask(rgb >> 16 & 0xff, visual->red_mask) |
            channel_in_mask(rgb >> 8 & 0xff, visual->green_mask) |
            channel_in_mask(rgb & 0xff, visual->blue_mask);
    }
    XImage *image =
        XCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (!image)
        return None;
    image->data = static_cast<char *>(
        std::malloc(static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height)));
    if (!image->data) {
        XDestroyImage(image);
        return None;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            XPutPixel(image, x, y,
                      pixel_of[static_cast<unsigned char>(tumble_icon[1 + colours + y][x])]);
    const Pixmap pixmap =
        XCreatePixmap(dpy, RootWindow(dpy, screen), static_cast<unsigned>(width),
                      static_cast<unsigned>(height), static_cast<unsigned>(depth));
    GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XFreeGC(dpy, gc);
    XDestroyImage(image);
    return pixmap;
}

// WM_HINTS as a whole, in place of AllegroGL's: what it sets (input, a
// normal initial state), the window leading its own group (AllegroGL's
// group names no window at all) and tumble's icon, opaque throughout and
// so without a mask.  Written, not read back and mended: no round trip.
void set_wm_hints(Display *dpy, Window w, Pixmap icon)
{
    XWMHints hints = {};
    hints.flags = InputHint | StateHint | WindowGroupHint;
    hints.input = True;
    hints.initial_state = NormalState;
    hints.window_group = w;
    if (icon != None) {
        hints.flags |= IconPixmapHint;
        hints.icon_pixmap = icon;
    }
    XSetWMHints(dpy, w, &hints);
}

// Whether the screen has a GLX visual without alpha that AllegroGL can
// draw to: at most 8 bits a colour.  AllegroGL 4.4 cannot draw to one of
// 10 bits a colour (a 30-bit screen's; its set_gfx_mode crashes on one).
// On a 15-bit screen every GLX visual has alpha.
bool has_usable_visual_without_alpha(Display *dpy, int screen)
{
    XVisualInfo wanted = {};
    wanted.screen = screen;
    int count = 0;
    XLOCK();
    XVisualInfo *visuals = XGetVisualInfo(dpy, VisualScreenMask, &wanted, &count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
        int gl = 0, rgba = 0, alpha = 0, red = 0, green = 0, blue = 0;
        found = glXGetConfig(dpy, &visuals[i], GLX_USE_GL, &gl) == 0 && gl &&
                glXGetConfig(dpy, &visuals[i], GLX_RGBA, &rgba) == 0 && rgba &&
                glXGetConfig(dpy, &visuals[i], GLX_ALPHA_SIZE, &alpha) == 0 && alpha == 0 &&
                glXGetConfig(dpy, &visuals[i], GLX_RED_SIZE, &red) == 0 && red <= 8 &&
                glXGetConfig(dpy, &visuals[i], GLX_GREEN_SIZE, &green) == 0 && green <= 8 &&
                glXGetConfig(dpy, &visuals[i], GLX_BLUE_SIZE, &blue) == 0 && blue <= 8;
    }
    if (visuals)
        XFree(visuals);
    XUNLOCK();
    return found;
}

// Whether the display is full-screen now: AllegroGL's window holds the
// keyboard and the pointer, and the screen is in tumble's 640x480 mode.
bool full_screen = false;

constexpr int full_screen_width = 640, full_screen_height = 480;

// Switches XFree86-VidMode to 640x480 as AllegroGL does at start: the last
// mode line of that size in the list, the viewport at the top left, and
// the server's own mode switching locked.
bool switch_to_640x480(Display *dpy, int screen)
{
    int count = 0;
    XF86VidModeModeInfo **modes = nullptr;
    if (!XF86VidModeGetAllModeLines(dpy, screen, &count, &modes))
        return false;
    XF86VidModeModeInfo *chosen = nullptr;
    for (int i = 0; i < count; ++i)
        if (modes[i]->hdisplay == full_screen_width && modes[i]->vdisplay == full_screen_height)
            chosen = modes[i];
    const bool switched = chosen && XF86VidModeSwitchToMode(dpy, screen, chosen);
    free_mode_lines(modes, count);
    if (switched) {
        XF86VidModeSetViewPort(dpy, screen, 0, 0);
        XF86VidModeLockModeSwitch(dpy, screen, True);
    }
    XSync(dpy, False);
    return switched;
}

// AllegroGL's full-screen window, shown again and given the keyboard and
// the pointer as AllegroGL gives them at start.  The grabs are made over
// Allegro's connection, the one its input thread reads the window's
// events from.  True when both are had.
bool show_and_grab()
{
    XLOCK();
    XMapRaised(_xwin.display, _xwin.window);
    XWarpPointer(_xwin.display, None, _xwin.window, 0, 0, 0, 0, full_screen_width / 2,
                 full_screen_height / 2);
    _xwin.keyboard_grabbed = XGrabKeyboard(_xwin.display, _xwin.window, False, GrabModeAsync,
                                           GrabModeAsync, CurrentTime) == GrabSuccess;
    _xwin.mouse_grabbed =
        _xwin.keyboard_grabbed &&
        XGrabPointer(_xwin.display, _xwin.window, False,
                     PointerMotionMask | ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                     GrabModeAsync, _xwin.window, None, CurrentTime) == GrabSuccess;
    XUNLOCK();
    return _xwin.mouse_grabbed;
}

// Lets go of the grabs and takes the window off the screen.
void ungrab_and_hide()
{
    XLOCK();
    if (_xwin.mouse_grabbed)
        XUngrabPointer(_xwin.display, CurrentTime);
    if (_xwin.keyboard_grabbed)
        XUngrabKeyboard(_xwin.display, CurrentTime);
    _xwin.mouse_grabbed = 0;
    _xwin.keyboard_grabbed = 0;
    XUnmapWindow(_xwin.display, _xwin.window);
    XSync(_xwin.display, False);
    XUNLOCK();
}

// The full-screen window made an ordinary one, which a window manager
// frames, with the normal pointer over it: AllegroGL's size hints keep it
// at 640x480.
void carry_on_in_a_window()
{
    XLOCK();
    XSetWindowAttributes managed = {};
    managed.override_redirect = False;
    XChangeWindowAttributes(_xwin.display, _xwin.window, CWOverrideRedirect, &managed);
    _xwin.override_redirected = 0;
    XUndefineCursor(_xwin.display, _xwin.window);
    XMapWindow(_xwin.display, _xwin.window);
    XSync(_xwin.display, False);
    XUNLOCK();
}

// Whether this thread holds Allegro's display lock for hold_key_events().
bool key_events_held = false;

}  // namespace

void prepare_x11_libraries()
{
    // Xlib's input method, which Allegro opens for its keyboard, would
    // otherwise read and parse the locale's whole Compose table (thousands
    // of lines, most of install_keyboard's time).  tumble reads keys and
    // never composes text.  A table the user chose is theirs to keep.
    setenv("XCOMPOSEFILE", "/dev/null", 0);  // NOLINT(concurrency-mt-unsafe): no thread yet
    // Allegro would give its first window its own icon, a round trip per
    // colour, and AllegroGL its display window the same; window_opened()
    // gives that window tumble's, at no round trip.
    allegro_icon = nullptr;
}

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
    // Only what is still as tumble's switch left it: a layout or a mode that
    // someone else set meanwhile is the user's choice, and stays.  Without
    // a record of the switch (a set-up that failed right after it), the
    // screen is tumble's.
    ScreenState mode_now;
    read_vidmode(dpy, saved.screen, mode_now);
    const bool layout_kept =
        !saved.switch_seen || read_layout(dpy, saved.screen) == saved.layout_after_switch;
    const bool mode_kept = !saved.switch_seen || same_mode(mode_now, saved.mode_after_switch);
    if (layout_kept && mode_kept) {
        // RandR first: on some drivers setting it leaves XFree86-VidMode's
        // mode line behind, and asking it brings the line up to date; the
        // line is then put back last, as it was when the screen was
        // remembered.
        if (saved.state.randr)
            put_back_randr(dpy, saved.screen, saved.state);
        put_back_vidmode(dpy, saved.screen, saved.state);
    } else if (!layout_kept) {
        // Someone else set RandR's layout: asking RandR brings the mode line
        // up to date with it on drivers that keep the two apart.
        if (XRRScreenConfiguration *config = randr_config(dpy, saved.screen))
            XRRFreeScreenConfigInfo(config);
    }
    XSync(dpy, False);
}

bool full_screen_now() { return full_screen; }

void leave_full_screen()
{
    if (!full_screen)
        return;
    ungrab_and_hide();
    take_over_mode_restore();
    put_back_screen();
}

bool take_full_screen_again()
{
    if (!full_screen)
        return false;
    // As at start: only when 640x480 can be had without taking the screen
    // from anyone, with the screen remembered as it is now.  The grabs come
    // before the switch, so that the mode is never switched under a
    // keyboard that another client took in between.
    saved.switch_seen = false;
    if (remember_screen()) {
        if (show_and_grab() && switch_to_640x480(own_dpy, saved.screen)) {
            saved.unlock_mode_switch = true;
            remember_switch();
            return true;
        }
        ungrab_and_hide();
    }
    saved.pending = false;
    full_screen = false;
    carry_on_in_a_window();
    return false;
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
}

void add_system_display_requests()
{
    // A framebuffer without alpha, where the screen has one AllegroGL can
    // draw to, has the screen's own visual, which a compositor need not
    // blend.  Elsewhere (a 15-bit screen, a 30-bit one) alpha is left as it
    // comes, and keep_alpha_opaque() keeps the window opaque.
    if (has_usable_visual_without_alpha(_xwin.display, _xwin.screen)) {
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
    keep_alpha_opaque();

    // Properties Allegro leaves out, set over tumble's own connection:
    // Allegro's is shared with its input thread.  Any client may set a
    // window's properties.  One round trip for the atoms; everything else
    // is only sent.
    if (Display *dpy = own_connection()) {
        const Window w = _xwin.window;
        Atom atoms[window_atom_count] = {};
        const bool have_atoms = XInternAtoms(dpy, const_cast<char **>(window_atom_names),
                                             window_atom_count, False, atoms) != 0;
        if (have_atoms) {
            XChangeProperty(dpy, w, atoms[net_wm_name], atoms[utf8_string], 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(window_title),
                            static_cast<int>(std::strlen(window_title)));
            // The icon desktops show (GNOME Shell knows no other), all sizes
            // in one property and one request.
            XChangeProperty(dpy, w, atoms[net_wm_icon], XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(tumble_icon_argb),
                            static_cast<int>(sizeof tumble_icon_argb / sizeof tumble_icon_argb[0]));
        }
        // The small icon, for window managers that know only WM_HINTS.
        set_wm_hints(dpy, w, make_icon_pixmap(dpy));
        // AllegroGL gives its window an invisible pointer; in a window the
        // user should still see where it is.  Without a pointer of its own
        // the window shows its parent's, the desktop's: one request, where
        // Allegro's mouse driver and its arrow would cost round trips and
        // a search of the cursor themes.  The mouse itself is never read.
        if (is_windowed_mode())
            XUndefineCursor(dpy, w);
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
            if (have_atoms)
                XChangeProperty(dpy, w, atoms[net_wm_pid], XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(&pid), 1);
        }
        XFlush(dpy);
    }

    // A full-screen attempt that failed has had AllegroGL switch to a mode
    // of its choosing: the screen as it was, at once, and nothing to put
    // back at the end.  A full-screen one is remembered as the switch left
    // it, so that what someone else changes later is kept.
    full_screen = !is_windowed_mode();
    if (full_screen)
        remember_switch();
    else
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
