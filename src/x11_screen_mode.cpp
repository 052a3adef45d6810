// tumble on X11: the screen's mode.  The choice between full-screen and a
// window, the screen as it was before full-screen remembered and put back
// at the end, and the 640x480 mode given back and switched to again
// whenever full-screen is handed over (x11_full_screen.cpp).
#include "platform.h"
#include "x11_full_screen.h"
#include "x11_screen_mode.h"
#include "x11_window.h"

#include <allegro.h>
#include <xalleg.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/xf86vmode.h>

#include <cstddef>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace {

// The screen's layout as RandR keeps it: the root window's size, when RandR
// last set a configuration, each CRTC's mode, place, rotation and outputs,
// and the primary output.  Read without making the server probe its
// outputs, which on some drivers puts RandR's mode back over a switch made
// through XFree86-VidMode.  Real drivers carry an XFree86-VidMode switch out
// through it (the dummy driver leaves it as it was); a desktop's display
// settings (`xrandr -s`, `xrandr --output`), a hotkey daemon or a monitor
// plugged in change it.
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

// The screen as it was before full-screen was asked for: the XFree86-VidMode
// mode AllegroGL switches, and RandR's layout, which desktops resize the
// screen with.
struct ScreenState {
    bool vidmode = false;
    int dotclock = 0;
    XF86VidModeModeLine mode = {};
    int viewport_x = 0, viewport_y = 0;
    Layout layout;
};

// The screen as saved, with this file its one owner.  Its states:
//   nothing to put back  !pending: a window from the start, or put back
//   saved                pending, !switch_seen: the screen as it was before
//                        a switch (remember_screen())
//   switched             pending, switch_seen: and what tumble's switch
//                        left (remember_switch())
// and the moves between them, each in one function:
//   nothing --remember_screen(), at start or before full-screen is taken
//             again (can_take_full_screen_again())--------------> saved
//   saved   --the switch made, by AllegroGL or switch_to_640x480(), and
//             remember_switch()---------------------------------> switched
//   saved, switched --put_back_screen() (at the end, or on a hand-over
//             through put_back_screen_now()), a refused switch---> nothing
// unlock_mode_switch: the server's own mode switching is locked by the
// switch (AllegroGL's, whose unlocking take_over_mode_restore() takes
// over, or switch_to_640x480()), and put_back_screen() unlocks it.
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
// that first mode back), and no other copy of tumble is full-screen (it
// holds no grab, but its selection says so).
bool can_switch_to_640x480(Display *dpy, int screen)
{
    if (full_screen_held_by_another(dpy, screen))
        return false;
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
    if (XRRScreenConfiguration *config = randr_config(dpy, screen))
        XRRFreeScreenConfigInfo(config);
    ScreenState state;
    state.layout = read_layout(dpy, screen);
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
    Display *dpy = own_connection();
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

// Each CRTC as it was: its mode, place, rotation and outputs.  Set one by
// one, the screen's size is left as it is; RandR's older request for the
// whole screen would make it the mode's size, which ends a screen wider
// than its output (panned, or with the output placed on it).
void put_back_randr(Display *dpy, int screen, const Layout &was)
{
    if (was.crtcs.empty())
        return;
    const Layout now = read_layout(dpy, screen);
    XRRScreenResources *res = XRRGetScreenResourcesCurrent(dpy, RootWindow(dpy, screen));
    if (!res)
        return;
    if (now.crtcs.size() == was.crtcs.size() &&
        static_cast<std::size_t>(res->ncrtc) == was.crtcs.size())
        for (std::size_t i = 0; i < was.crtcs.size(); ++i)
            if (now.crtcs[i] != was.crtcs[i]) {
                auto [mode, x, y, rotation, outputs] = was.crtcs[i];
                XRRSetCrtcConfig(dpy, res, res->crtcs[i], CurrentTime, x, y, mode, rotation,
                                 outputs.data(), static_cast<int>(outputs.size()));
            }
    XRRFreeScreenResources(res);
}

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

}  // namespace

bool choose_full_screen_saving_screen()
{
    // The one place tumble's own connection is opened: a window needs it
    // too (its properties, whether it can be seen).
    open_own_connection();
    // Under a Wayland compositor the full-screen display would be an
    // unmanaged X window that never gets the keyboard: Esc would not reach
    // it and there would be no close button to end it with.
    // Nothing in the process sets the environment, so reading it is safe.
    const char *wayland = std::getenv("WAYLAND_DISPLAY");  // NOLINT(concurrency-mt-unsafe)
    if (wayland && *wayland)
        return false;
    return remember_screen();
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
    Display *dpy = own_connection();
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
        // XFree86-VidMode first: on real drivers its switch is carried out
        // through RandR too, every output put at the screen's top left;
        // RandR's layout then goes back over it.
        put_back_vidmode(dpy, saved.screen, saved.state);
        put_back_randr(dpy, saved.screen, saved.state.layout);
    } else if (!layout_kept) {
        // Someone else set RandR's layout: asking RandR brings the mode line
        // up to date with it on drivers that keep the two apart.
        if (XRRScreenConfiguration *config = randr_config(dpy, saved.screen))
            XRRFreeScreenConfigInfo(config);
    }
    XSync(dpy, False);
}

bool can_take_full_screen_again()
{
    // As at start: only when 640x480 can be had without taking the screen
    // from anyone, with the screen remembered as it is now.
    saved.switch_seen = false;
    if (remember_screen())
        return true;
    saved.pending = false;
    return false;
}

bool switch_to_full_screen_mode()
{
    Display *dpy = own_connection();
    if (!saved.pending || !dpy || !switch_to_640x480(dpy, saved.screen)) {
        saved.pending = false;
        return false;
    }
    saved.unlock_mode_switch = true;
    remember_switch();
    return true;
}

void put_back_screen_now()
{
    take_over_mode_restore();
    put_back_screen();
}

void remember_switch_or_put_back_screen()
{
    // A full-screen attempt that failed has had AllegroGL switch to a mode
    // of its choosing: the screen as it was, at once, and nothing to put
    // back at the end.  A full-screen one is remembered as the switch left
    // it, so that what someone else changes later is kept.
    if (!is_windowed_mode()) {
        remember_switch();
        start_full_screen();
    } else {
        put_back_screen();
    }
}
