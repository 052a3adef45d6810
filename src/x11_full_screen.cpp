// tumble on X11: full-screen without holding the desktop hostage.  AllegroGL
// makes full-screen an override-redirect window over the 640x480 picture
// and grabs the keyboard and the pointer for it; tumble lets go of both
// grabs at once, so that a screen locker, the window manager's keys and
// any other client's grab still work, and hands the screen back whenever
// its window loses the keyboard or the program is stopped.
//
// The window stays override-redirect while it is held: a window that a
// window manager placed full-screen (_NET_WM_STATE_FULLSCREEN) would be
// sized to RandR's monitor, which an XFree86-VidMode switch does not change
// on every driver, and the picture would not fill the 640x480 viewport.
//
// The states, each move written once (give_back(), take_again()), every
// move made with the job-control stops held back until it is whole:
//
//   desktop      a window from the start: nothing here ever moves.
//   held         the 640x480 mode; the window at 0,0 over the picture with
//                the keyboard's focus; the pointer kept on the picture by
//                two XFixes barriers along x = 640 and y = 480 (the
//                viewport is at 0,0; the root window's own edges stop it
//                at 0); the full-screen selection owned, so that a second
//                copy opens a window.  No grab.
//   handed back  the desktop's mode put back, the barriers gone, the
//                selection let go, nothing drawn, and the window out of
//                the way: off the screen but mapped while it still has the
//                focus (another client's grab took the keyboard: the
//                grab's end is seen, FocusIn NotifyUngrab), iconic in the
//                task bar once the focus is elsewhere and a window manager
//                runs, unmapped while the program is stopped where none
//                runs (the keys go to the desktop meanwhile).
//   in a window  full-screen could not be had again: an ordinary managed
//                640x480 window at the desktop's mode, as a desktop one.
//
//   (start)      --the display opened full-screen------------------> held
//   held         --the focus gone, or another's grab still on
//                  after grab_patience_s------------------------------> handed back
//   held, handed back --a job-control stop---------------------------> handed back, stopped
//   handed back  --the keyboard back (activated, the grab ended),
//                  or continued after a stop-------------------------> held, or in a window
#include "x11_full_screen.h"
#include "platform.h"
#include "posix_signals.h"
#include "x11_screen_mode.h"
#include "x11_window.h"

#include <allegro.h>
#include <xalleg.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>

namespace {

enum class State : std::uint8_t { desktop, held, handed_back, in_a_window };
State state = State::desktop;

// Where the window is while handed back.
enum class Away : std::uint8_t { off_screen, iconic, unmapped };
Away away = Away::off_screen;

// What the window's focus events have said of the keyboard.
struct {
    bool focused = false;       // the server's input focus is the window
    bool grabbed_away = false;  // another client's grab holds the keyboard
    double grabbed_at = 0;      // since when
} keyboard;

// A grab let go within this long (a hotkey daemon's key, a menu's flash)
// is waited out rather than answered: each hand-over costs two mode
// switches, a second or two of a black screen on a real monitor.
constexpr double grab_patience_s = 0.2;

// How long a window manager is given to let go of the window it managed.
constexpr double unmanage_bound_s = 1.0;

PointerBarrier barriers[2] = {None, None};

double seconds_now()
{
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The selection a copy of tumble owns while it holds full-screen on screen.
Atom full_screen_selection(Display *dpy, int screen)
{
    char name[40];
    std::snprintf(name, sizeof name, "_TUMBLE_FULL_SCREEN_S%d", screen);
    return XInternAtom(dpy, name, False);
}

bool window_manager_running(Display *dpy)
{
    char name[24];
    std::snprintf(name, sizeof name, "WM_S%d", DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, name, False)) != None;
}

// The root window's size now (Xlib's DisplayWidth is the size it had when
// the connection opened; RandR may have changed it since).
std::pair<int, int> root_size(Display *dpy)
{
    Window unused = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(dpy, DefaultRootWindow(dpy), &unused, &x, &y, &width, &height, &border, &depth);
    return {static_cast<int>(width), static_cast<int>(height)};
}

// Two barriers, along the picture's right and bottom edges and on to the
// root window's, which let the pointer in and never out.  Without XFixes 5
// there are none: the pointer can then leave the picture (see
// docs/desktops.md), as any grab would bring back the fault this avoids.
void keep_pointer_on_picture(Display *dpy)
{
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XFixesQueryExtension(dpy, &event_base, &error_base) ||
        !XFixesQueryVersion(dpy, &major, &minor) || major < 5)
        return;
    const Window root = DefaultRootWindow(dpy);
    const auto [right, bottom] = root_size(dpy);
    barriers[0] = XFixesCreatePointerBarrier(dpy, root, full_screen_width, 0, full_screen_width,
                                             bottom, BarrierNegativeX, 0, nullptr);
    barriers[1] = XFixesCreatePointerBarrier(dpy, root, 0, full_screen_height, right,
                                             full_screen_height, BarrierNegativeY, 0, nullptr);
}

void let_pointer_go(Display *dpy)
{
    for (PointerBarrier &b : barriers)
        if (b != None) {
            XFixesDestroyPointerBarrier(dpy, b);
            b = None;
        }
}

// Allegro's note of the window's kind, which its shutdown reads.
void note_override_redirect(bool on)
{
    XLOCK();
    _xwin.override_redirected = on ? 1 : 0;
    XUNLOCK();
}

void set_override_redirect(Display *dpy, Window w, bool on)
{
    XSetWindowAttributes attributes = {};
    attributes.override_redirect = on ? True : False;
    XChangeWindowAttributes(dpy, w, CWOverrideRedirect, &attributes);
    note_override_redirect(on);
}

// The override-redirect window made a managed one that the window manager
// maps iconic, in its task bar.
void iconify(Display *dpy, Window w)
{
    XUnmapWindow(dpy, w);
    set_override_redirect(dpy, w, false);
    set_window_initial_state(dpy, w, IconicState);
    XMapWindow(dpy, w);
    away = Away::iconic;
}

// Waits, bounded, until the window manager has let go of the withdrawn
// window: it is a child of the root again and its WM_STATE is gone or
// says withdrawn.  Looked at, not waited on as events: the frame loop's
// own reader takes the window's events.
void wait_until_unmanaged(Display *dpy, Window w)
{
    const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    const double deadline = seconds_now() + unmanage_bound_s;
    for (;;) {
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        const bool tree = XQueryTree(dpy, w, &root, &parent, &children, &count) != 0;
        if (children)
            XFree(children);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        bool withdrawn = true;
        if (XGetWindowProperty(dpy, w, wm_state, 0, 1, False, wm_state, &type, &format, &items,
                               &after, &data) == Success &&
            data) {
            withdrawn = format != 32 || items == 0 || *reinterpret_cast<long *>(data) == 0;
            XFree(data);
        }
        if ((tree && parent == root && withdrawn) || seconds_now() > deadline)
            return;
        const timespec tick = {0, 5000000L};  // 5 ms
        nanosleep(&tick, nullptr);
    }
}

// The move into held, from the start and from handed back alike: the
// window given the keyboard's focus, the pointer kept on the picture and
// the selection owned.
void hold(Display *dpy, Window w)
{
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    keep_pointer_on_picture(dpy);
    XSetSelectionOwner(dpy, full_screen_selection(dpy, DefaultScreen(dpy)), w, CurrentTime);
    state = State::held;
}

// The window over the picture again, override-redirect at 0,0, and held.
void onto_the_picture(Display *dpy, Window w)
{
    if (away == Away::iconic) {
        XWithdrawWindow(dpy, w, DefaultScreen(dpy));
        wait_until_unmanaged(dpy, w);
        set_window_initial_state(dpy, w, NormalState);
        set_override_redirect(dpy, w, true);
    }
    XMoveWindow(dpy, w, 0, 0);
    XMapRaised(dpy, w);
    XWarpPointer(dpy, None, w, 0, 0, 0, 0, full_screen_width / 2, full_screen_height / 2);
    hold(dpy, w);
}

// The full-screen window made an ordinary one, which a window manager
// frames, with the normal pointer over it: AllegroGL's size hints keep it
// at 640x480.
void carry_on_in_a_window(Display *dpy, Window w)
{
    if (away != Away::iconic) {
        XUnmapWindow(dpy, w);
        set_override_redirect(dpy, w, false);
        XMoveWindow(dpy, w, 0, 0);
    }
    set_window_initial_state(dpy, w, NormalState);
    XUndefineCursor(dpy, w);
    XMapWindow(dpy, w);  // an iconic one is shown too
    state = State::in_a_window;
}

// Gives the screen back: the barriers, the selection and the mode, and
// the window out of the way (the states above say where).
void give_back(Display *dpy, bool stopping)
{
    hold_job_stops();
    const Window w = _xwin.window;
    if (state == State::held) {
        let_pointer_go(dpy);
        XSetSelectionOwner(dpy, full_screen_selection(dpy, DefaultScreen(dpy)), None, CurrentTime);
        const bool manager = window_manager_running(dpy);
        if (manager && (stopping || !keyboard.focused)) {
            iconify(dpy, w);
        } else if (stopping) {
            XUnmapWindow(dpy, w);
            away = Away::unmapped;
        } else {
            XMoveWindow(dpy, w, root_size(dpy).first, 0);
            away = Away::off_screen;
        }
        put_back_screen_now();
        state = State::handed_back;
    } else if (state == State::handed_back && away == Away::off_screen) {
        // The focus is gone since (or a stop comes): out of the way for good.
        if (window_manager_running(dpy)) {
            iconify(dpy, w);
        } else if (stopping) {
            XUnmapWindow(dpy, w);
            away = Away::unmapped;
        }
    }
    XSync(dpy, False);
    let_job_stops_through();
}

// XCheckIfEvent's test: a focus event of the window `window` points to.
Bool is_focus_event_of(Display *, XEvent *event, XPointer window)
{
    return (event->type == FocusIn || event->type == FocusOut) &&
           event->xfocus.window == *reinterpret_cast<const Window *>(window);
}

// Full-screen again where it can be had now, as at start; else a window.
void take_again(Display *dpy)
{
    if (state != State::handed_back)
        return;
    hold_job_stops();
    const Window w = _xwin.window;
    if (can_take_full_screen_again() && switch_to_full_screen_mode())
        onto_the_picture(dpy, w);
    else
        carry_on_in_a_window(dpy, w);
    XSync(dpy, False);
    let_job_stops_through();
}

// Whether the window has the keyboard back, as far as the server has said
// by now: the window's focus events since are taken first, in order (only
// those), since a grab's end that hands the focus straight on, as a window
// manager's Alt+Tab does when its cycle ends, is no moment to take the
// screen.
bool keyboard_back(Display *dpy)
{
    if (!keyboard.focused || keyboard.grabbed_away)
        return false;
    XSync(dpy, False);
    Window w = _xwin.window;
    XEvent event;
    while (XCheckIfEvent(dpy, &event, is_focus_event_of, reinterpret_cast<XPointer>(&w)))
        take_focus_event(event.xfocus);
    return keyboard.focused && !keyboard.grabbed_away;
}

bool keyboard_lost()
{
    return !keyboard.focused ||
           (keyboard.grabbed_away && seconds_now() - keyboard.grabbed_at >= grab_patience_s);
}

}  // namespace

void start_full_screen()
{
    Display *dpy = own_connection();
    if (!dpy)
        return;
    const Window w = _xwin.window;
    // The window's focus events from before the focus is set.
    XSelectInput(dpy, w, FocusChangeMask);
    XSync(dpy, False);
    // AllegroGL's grabs, taken over Allegro's connection.
    XLOCK();
    XUngrabPointer(_xwin.display, CurrentTime);
    XUngrabKeyboard(_xwin.display, CurrentTime);
    _xwin.mouse_grabbed = 0;
    _xwin.keyboard_grabbed = 0;
    XSync(_xwin.display, False);
    XUNLOCK();
    keyboard.focused = true;
    keyboard.grabbed_away = false;
    hold(dpy, w);
    XSync(dpy, False);
}

bool full_screen_held() { return state == State::held; }

bool full_screen_handed_back() { return state == State::handed_back; }

bool full_screen_kept() { return state == State::held || state == State::handed_back; }

void take_focus_event(const XFocusChangeEvent &event)
{
    // Only the window's own focus; the pointer's window under a
    // PointerRoot focus, and a child's, say nothing of it.
    if (event.window != _xwin.window || event.detail == NotifyInferior ||
        event.detail == NotifyPointer)
        return;
    if (event.type == FocusIn) {
        keyboard.focused = true;
        // Normal: no grab is on; Ungrab: the one that was has ended.
        if (event.mode == NotifyNormal || event.mode == NotifyUngrab)
            keyboard.grabbed_away = false;
    } else if (event.mode == NotifyGrab) {
        if (!keyboard.grabbed_away)
            keyboard.grabbed_at = seconds_now();
        keyboard.grabbed_away = true;
    } else if (event.mode != NotifyUngrab) {
        keyboard.focused = false;
    }
}

void hand_over_as_the_keyboard_went(Display *dpy)
{
    // Handed back off the screen, a window losing the focus too goes on
    // out of the way (give_back() says where).
    const bool lost =
        (state == State::held && keyboard_lost()) ||
        (state == State::handed_back && away == Away::off_screen && !keyboard.focused);
    if (lost)
        give_back(dpy, false);
    else if (state == State::handed_back && away != Away::unmapped && keyboard_back(dpy))
        take_again(dpy);
}

void give_back_for_stop()
{
    if (Display *dpy = own_connection())
        give_back(dpy, true);
}

void take_again_after_stop()
{
    if (Display *dpy = own_connection())
        take_again(dpy);
}

bool full_screen_held_by_another(Display *dpy, int screen)
{
    const Window owner = XGetSelectionOwner(dpy, full_screen_selection(dpy, screen));
    return owner != None && owner != _xwin.window;
}
