// Keys and the pointer through XTEST, windows mapped as they appear, and
// the close requests a window manager sends.
#include "harness_internal.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <stdexcept>
#include <thread>

namespace harness {

using namespace internal;

void hold_key(Display *dpy, Window w, const char *keysym_name, Seconds hold)
{
    // XTEST key events carry no window: the server delivers them according to the focus and the
    // pointer, so the pointer has to be placed first.
    point_at(dpy, w);  // synced: the server has the pointer in w before the press
    press_key(dpy, keysym_name, hold);
}

void point_at(Display *dpy, Window w)
{
    Geometry g = geometry(dpy, w);
    // Absolute root coordinates of the window's centre, sent without delay: a 300x200 window at
    // 100,50 puts the pointer at 250,150.
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), g.x + g.width / 2, g.y + g.height / 2, 0);
    XSync(dpy, False);
}

namespace {

KeyCode keycode(Display *dpy, const char *keysym_name)
{
    KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym_name));
    // Xlib gives 0 for a keysym that no key produces. Throwing here, before any event is sent,
    // leaves no key half pressed.
    if (code == 0)
        throw std::runtime_error(std::string("no key for ") + keysym_name);
    return code;
}

}  // namespace

void press_key(Display *dpy, const char *keysym_name, Seconds hold)
{
    press_keycode(dpy, keycode(dpy, keysym_name), hold);
}

void press_keycode(Display *dpy, unsigned code, Seconds hold)
{
    XTestFakeKeyEvent(dpy, code, True, 0);
    XFlush(dpy);
    if (hold > Seconds(0))
        std::this_thread::sleep_for(hold);
    XTestFakeKeyEvent(dpy, code, False, 0);
    XSync(dpy, False);
}

// Sends one half of a keystroke: after a call with true the server holds the key down until a
// matching call with false.
void set_key_down(Display *dpy, const char *keysym_name, bool down)
{
    XTestFakeKeyEvent(dpy, keycode(dpy, keysym_name), down ? True : False, 0);
    XSync(dpy, False);
}

Window input_focus(Display *dpy)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus;
}

void press_alt_tab(Display *dpy)
{
    set_key_down(dpy, "Alt_L", true);
    press_key(dpy, "Tab", Seconds(0.05));
    // Alt held on a little, as a hand does: a window manager that lets go
    // of its passive grab and takes the keyboard again for its cycle (as
    // openbox does) misses a release that comes in between, and would go
    // on cycling until the next key.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    set_key_down(dpy, "Alt_L", false);
}

void set_auto_repeat(Display *dpy, bool on)
{
    XKeyboardControl control{};
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(dpy, KBAutoRepeatMode, &control);
    XSync(dpy, False);
}

MapWatch::MapWatch(const XServer &x)
{
    ignore_x_errors();  // a window mapped and gone before its name is read
    dpy_ = XOpenDisplay(x.display().c_str());
    if (!dpy_)
        throw std::runtime_error("cannot connect to " + x.display());
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
}

MapWatch::~MapWatch() { XCloseDisplay(dpy_); }

// Takes events off the queue as it goes: a window with another title is dropped and a later call
// will not find it. A timeout of zero returns nullopt without looking at the queue.
std::optional<Window> MapWatch::next_mapped(const std::string &title, Seconds timeout)
{
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // XNextEvent would block past the deadline on an empty queue, so wait on the socket for at
        // most 20 ms and then check the time again.
        if (!XPending(dpy_)) {
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&p, 1, 20);
            continue;
        }
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type != MapNotify)
            continue;
        char *name = nullptr;
        // The title is read now, not when the window was mapped, and must match in full. A window
        // without a name leaves the pointer null.
        bool match = XFetchName(dpy_, ev.xmap.window, &name) && name && title == name;
        if (name)
            XFree(name);
        if (match)
            return ev.xmap.window;
    }
    return std::nullopt;
}

void send_close_request(Display *dpy, Window w)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. That client decides what to do, so returning does not mean the window has closed.
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XSync(dpy, False);
}

}  // namespace harness
