// tumble on X11: no frames while nobody can see the window.  While the
// window is iconic (WM_STATE, _NET_WM_STATE_HIDDEN) and a window manager
// runs to show it again, unmapped (another desktop, a window manager that
// unmaps to minimise) or, on a screen without a compositor, fully covered,
// the frame loop sleeps in poll() on tumble's own X connection, on
// Allegro's (for its input thread, below) and on a pipe that Esc, the close
// button and every stop request write to, and draws on from the next angle
// once the window can be seen again.
//
// The window's events are selected over tumble's own connection, not
// Allegro's: Allegro's input thread reads every event that arrives on its
// connection and drops those it does not know, so this thread could never
// wait on that connection for them.  Event masks are each client's own, so
// selecting them here changes nothing of what Allegro is sent.
//
// A new size of the window (a window manager's maximise, say) is seen here
// too: the GL driver then makes new buffers, whose alpha must be written
// again for a compositor to show the window opaque (opaque_alpha.h).
#include "opaque_alpha.h"
#include "platform.h"
#include "posix_signals.h"
#include "x11_full_screen.h"
#include "x11_window.h"

#include <allegro.h>
#include <xalleg.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Written from signal handlers, Allegro's input thread and the frame loop.
std::atomic<int> wake_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from signal handlers");
int wake_read_fd = -1;

// What the window manager and the server have said of the window.
struct {
    Window window = None;  // the window watched
    Atom wm_state = None, net_wm_state = None, net_wm_state_hidden = None, cm_selection = None,
         wm_selection = None;
    bool mapped = true;
    bool iconic = false;          // WM_STATE says IconicState
    bool hidden = false;          // _NET_WM_STATE holds _NET_WM_STATE_HIDDEN
    bool fully_obscured = false;  // the last VisibilityNotify said so
    int width = 0, height = 0;    // the window's size the alpha was last written for
    bool resized = false;         // since then
    // The window manager, as last asked (window_manager_running()): the
    // owner of WM_S<screen>, watched for its end.
    bool wm_known = false;
    Window wm_owner = None;
} seen;

bool open_wake_pipe()
{
    if (wake_read_fd >= 0)
        return true;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    wake_read_fd = fds[0];
    wake_write_fd = fds[1];
    return true;
}

void drain_wake_pipe()
{
    char buf[64];
    while (read(wake_read_fd, buf, sizeof buf) > 0) {
    }
}

// The first `max` 32-bit items of the window's property `name` of `type`
// (none when it is not there or not of that form).
std::vector<long> property_items(Display *dpy, Atom name, Atom type, long max)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<long> items;
    if (XGetWindowProperty(dpy, seen.window, name, 0, max, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 32) {
            const long *longs = reinterpret_cast<long *>(data);  // how Xlib hands 32-bit items
            items.assign(longs, longs + count);
        }
        XFree(data);
    }
    return items;
}

bool iconic_by_wm_state(Display *dpy)
{
    const std::vector<long> state = property_items(dpy, seen.wm_state, seen.wm_state, 1);
    return !state.empty() && state[0] == IconicState;
}

bool hidden_by_net_wm_state(Display *dpy)
{
    const std::vector<long> atoms = property_items(dpy, seen.net_wm_state, XA_ATOM, 64);
    return std::find(atoms.begin(), atoms.end(), static_cast<long>(seen.net_wm_state_hidden)) !=
           atoms.end();
}

// A compositor draws every window itself, from a copy the server keeps
// whether or not the window is covered, and the server then reports no
// window as covered that is not: there VisibilityNotify says nothing.
bool compositor_running(Display *dpy) { return XGetSelectionOwner(dpy, seen.cm_selection) != None; }

// A window manager leaves WM_STATE and _NET_WM_STATE as they were when it
// ends, and the server maps the windows it had taken back: once none owns
// the screen's WM_S selection, an iconic state is what nobody will undo, and
// the window shows.  The owner is asked again only after something that
// may have changed it (take_event()); its window is watched, so that its
// end wakes the frame loop.
bool window_manager_running(Display *dpy)
{
    if (!seen.wm_known) {
        // A new owner is watched, then asked for again: one that ended
        // before the watch began (as a window manager ending is first seen
        // by the windows it gives back) is then seen as gone, where it
        // would send no end to wake the frame loop.
        Window owner = XGetSelectionOwner(dpy, seen.wm_selection);
        while (owner != None && owner != seen.wm_owner) {
            XSelectInput(dpy, owner, StructureNotifyMask);
            seen.wm_owner = owner;
            owner = XGetSelectionOwner(dpy, seen.wm_selection);
        }
        seen.wm_owner = owner;
        seen.wm_known = true;
    }
    return seen.wm_owner != None;
}

// The window's size as the server says it is now.
void take_size(int width, int height)
{
    if (width != seen.width || height != seen.height)
        seen.resized = true;
    seen.width = width;
    seen.height = height;
}

// From the first pass on, and again should the display be opened anew: the
// window's events selected, and its state as it is now, since only changes
// are reported.  Visibility cannot be asked for: the window is taken to be
// uncovered until the server says otherwise.
void start_watching(Display *dpy)
{
    if (seen.wm_state == None) {
        char cm[32], wm[32];
        std::snprintf(cm, sizeof cm, "_NET_WM_CM_S%d", DefaultScreen(dpy));
        std::snprintf(wm, sizeof wm, "WM_S%d", DefaultScreen(dpy));
        char *names[] = {const_cast<char *>("WM_STATE"), const_cast<char *>("_NET_WM_STATE"),
                         const_cast<char *>("_NET_WM_STATE_HIDDEN"), cm, wm};
        Atom atoms[5] = {};
        XInternAtoms(dpy, names, 5, False, atoms);  // one round trip for all
        seen.wm_state = atoms[0];
        seen.net_wm_state = atoms[1];
        seen.net_wm_state_hidden = atoms[2];
        seen.cm_selection = atoms[3];
        seen.wm_selection = atoms[4];
    }
    seen.window = _xwin.window;
    seen.mapped = true;
    seen.fully_obscured = false;
    seen.wm_known = false;
    // The focus for full-screen's hand-over (x11_full_screen.cpp).
    XSelectInput(dpy, seen.window,
                 StructureNotifyMask | VisibilityChangeMask | PropertyChangeMask | FocusChangeMask);
    // The alpha was written at the size the display was opened with; the
    // window may have had a new one since, before its events were selected.
    seen.width = SCREEN_W;
    seen.height = SCREEN_H;
    XWindowAttributes attributes = {};
    if (XGetWindowAttributes(dpy, seen.window, &attributes)) {
        seen.mapped = attributes.map_state != IsUnmapped;
        take_size(attributes.width, attributes.height);
    }
    seen.iconic = iconic_by_wm_state(dpy);
    seen.hidden = hidden_by_net_wm_state(dpy);
}

void take_event(Display *dpy, const XEvent &event)
{
    // What a window manager's start or end brings: the window framed or
    // given back to the root, mapped, its state set; the owner's window gone.
    if (event.type == ReparentNotify || event.type == MapNotify || event.type == PropertyNotify ||
        (event.type == DestroyNotify && event.xdestroywindow.window == seen.wm_owner))
        seen.wm_known = false;
    if (event.xany.window != seen.window)
        return;  // the window manager's owner window, watched only for its end
    switch (event.type) {
    case MapNotify:
        seen.mapped = true;
        break;
    case UnmapNotify:
        seen.mapped = false;
        break;
    case ConfigureNotify:
        take_size(event.xconfigure.width, event.xconfigure.height);
        break;
    case VisibilityNotify:
        seen.fully_obscured = event.xvisibility.state == VisibilityFullyObscured;
        break;
    case PropertyNotify:
        if (event.xproperty.atom == seen.wm_state)
            seen.iconic = iconic_by_wm_state(dpy);
        else if (event.xproperty.atom == seen.net_wm_state)
            seen.hidden = hidden_by_net_wm_state(dpy);
        break;
    case FocusIn:
    case FocusOut:
        take_focus_event(event.xfocus);
        break;
    default:
        break;
    }
}

// Takes every event that has come, without waiting for any, and writes
// the alpha of the buffers of a new size.
void take_events(Display *dpy)
{
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        take_event(dpy, event);
    }
    if (seen.resized) {
        seen.resized = false;
        keep_alpha_opaque();
    }
}

bool cannot_be_seen(Display *dpy)
{
    return !seen.mapped || ((seen.iconic || seen.hidden) && window_manager_running(dpy)) ||
           (seen.fully_obscured && !compositor_running(dpy));
}

// A full-screen display held is the whole screen, whatever a window
// manager says of it; handed back, it has nothing to show.  (Not
// is_windowed_mode(): a full-screen display that could not be had again
// goes on as a window.)
bool nothing_to_show(Display *dpy)
{
    if (full_screen_held())
        return false;
    return full_screen_handed_back() || cannot_be_seen(dpy);
}

// Allegro's input thread wakes every millisecond and makes a round trip to
// the server every tenth, some 3 % of a core with nothing to do.  While
// the window cannot be seen the frame loop holds the display lock that the
// thread takes for each pass (as hold_key_events() does during set-up), so
// that it sleeps too, and lets it have the lock for a pass whenever
// something comes for it on Allegro's connection: the close button's
// request, a key, a lost connection.
constexpr int input_pass_ms = 20;  // two of the thread's passes

void let_input_thread_run()
{
    XUNLOCK();
    const timespec pass = {0, input_pass_ms * 1000000L};
    nanosleep(&pass, nullptr);
    XLOCK();
}

}  // namespace

void wait_while_hidden()
{
    Display *dpy = own_connection();
    if (!dpy || !open_wake_pipe())
        return;
    if (seen.window != _xwin.window)
        start_watching(dpy);
    take_events(dpy);
    hand_over_as_the_keyboard_went(dpy);
    // The pipe is open before the requests are looked at, so a request that
    // comes after the look wakes the poll.
    if (!nothing_to_show(dpy) || end_asked())
        return;
    XLOCK();
    do {
        // Events Allegro's connection holds already wake no poll.
        const bool queued = XEventsQueued(_xwin.display, QueuedAlready) > 0;
        pollfd fds[] = {{ConnectionNumber(dpy), POLLIN, 0},
                        {wake_read_fd, POLLIN, 0},
                        {ConnectionNumber(_xwin.display), POLLIN, 0}};
        if (poll(fds, 3, queued ? input_pass_ms : -1) < 0 && errno != EINTR)
            break;
        drain_wake_pipe();
        if (queued || fds[2].revents)
            let_input_thread_run();
        // Handed back, a job-control stop is made from here: no frame is
        // drawn for it.
        if (job_stop_asked())
            suspend_if_asked();
        take_events(dpy);
        hand_over_as_the_keyboard_went(dpy);
    } while (nothing_to_show(dpy) && !end_asked());
    XUNLOCK();
}

void wake_frame_loop()
{
    // Only write(), and errno left as it was: this runs in signal handlers.
    const int fd = wake_write_fd;
    if (fd < 0)
        return;
    const int saved_errno = errno;
    const ssize_t written = write(fd, "", 1);
    (void)written;
    errno = saved_errno;
}
