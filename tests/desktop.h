// What a desktop sees of tumble's window, read through Xlib: whether a
// window manager manages it, its class, icon and properties, the pointer
// over it; and the pictures to compare the icon with.
#pragma once

#include "harness.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

using harness::Display;
using harness::Window;

// A picture as 0xAARRGGBB pixels, row by row.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;
};

// Decodes an XPM held in the program (as XPM files are, a C array of
// strings).  Handles the colour forms ImageMagick and Allegro write
// ("c #RRGGBB" and "c None"); throws on anything else.
Image parse_xpm(const char *const *xpm);

// The icon tumble's window must carry, decoded from src/tumble_icon.xpm.
Image tumble_icon();

// How far apart two pictures are: the mean difference of the red, green
// and blue values (0 to 255) over want's pixels, each compared with the
// pixel at the same relative place in got, so that sizes may differ.
// Pixels are taken as drawn on tumble's background by their alpha.
double mean_difference(const Image &got, const Image &want);

// Below this mean difference an icon is tumble's picture: a copy scaled
// down to 32x32 is some 3 away; Allegro's logo and Wine's generic icon are
// far off (the desktop and Wine tests show both).
constexpr double kSameIcon = 12;

// True when w is a client a window manager has taken on: it carries the
// WM_STATE the manager sets, and its parent is a frame, not the root.
bool managed(Display *dpy, Window w);
using harness::override_redirect;
// True when w carries the WM_STATE a window manager sets on a window it
// manages (a compositor that does not frame its windows, sway's, included).
bool has_wm_state(Display *dpy, Window w);

struct Class {
    std::string name, class_name;  // WM_CLASS's instance and class parts
};
Class wm_class(Display *dpy, Window w);

// A viewable child of the root window whose WM_CLASS class part is
// class_name, waited for up to timeout.
std::optional<Window> find_top_level_of_class(Display *dpy, const std::string &class_name,
                                              harness::Seconds timeout);

// The first viewable child of the root window, waited for up to timeout:
// on a server that shows one window, a nested compositor's say, that one.
std::optional<Window> find_top_level(Display *dpy, harness::Seconds timeout);

// Waits until the window manager names w the active window
// (_NET_ACTIVE_WINDOW on the root window); false if it has not by timeout.
bool wait_active(Display *dpy, Window w, harness::Seconds timeout);

// A property of w as text (STRING or UTF8_STRING, with its type's name),
// or a single CARDINAL; nullopt when it is not there.
struct Text {
    std::string type, value;
};
std::optional<Text> text_property(Display *dpy, Window w, const char *name);
std::optional<long> cardinal_property(Display *dpy, Window w, const char *name);
std::vector<long> cardinals(Display *dpy, Window w, const char *name);  // empty when not there

// The picture of the icon named by w's WM_HINTS (icon_pixmap, with its
// mask when there is one), or nullopt when it names none.
std::optional<Image> window_icon(Display *dpy, Window w);

// An X compositing manager (xcompmgr, say) running on x, waited for until
// it has taken the screen (owns the _NET_WM_CM_S0 selection).  Ends with
// the object.
std::unique_ptr<harness::Process> start_compositing_manager(harness::XServer &x,
                                                            const std::vector<std::string> &argv,
                                                            harness::Seconds timeout);

// The screen's root window.
Window root_of(Display *dpy);

// The depth of w.
int depth_of(Display *dpy, Window w);

// The pictures of w's _NET_WM_ICON, in the order the property holds them
// (empty when it is not there or not well formed).
std::vector<Image> net_wm_icons(Display *dpy, Window w);

// WM_HINTS' window group (0 when it names none) and whether it names an
// icon mask that is None.
struct Hints {
    Window group = 0;
    bool mask_none = false;
};
std::optional<Hints> wm_hints(Display *dpy, Window w);

// A PNG file, scaled to size x size (ImageMagick's resize; the file's own
// pixels when it is that size already).
Image read_png(const std::string &path, int size);

// Holds a key down for `hold` on the outer server, in the window `output`
// of a compositor nested there, and lets go, once the inner server (the
// compositor's Xwayland) has it down too.  A compositor drops the presses
// that come while it is still setting up the keyboard of a window that has
// just got it (Xwayland compiling its keymap): such a press never reaches
// the X server, and is let go and made again, until timeout.  False when
// none reached it.
bool hold_key_through(Display *outer, Window output, Display *inner, const char *keysym_name,
                      harness::Seconds timeout, harness::Seconds hold = harness::Seconds(0.15));

// The largest picture in w's _NET_WM_ICON (the icon taskbars and docks
// show), or nullopt when it has none.
std::optional<Image> net_wm_icon(Display *dpy, Window w);

// The windows the window manager manages (the root's _NET_CLIENT_LIST).
std::vector<Window> managed_windows(Display *dpy);

// What a task bar or pager asks the window manager to do with w: minimise
// it (ICCCM's WM_CHANGE_STATE to IconicState), make it the active window
// again (EWMH's _NET_ACTIVE_WINDOW, as a pager), or show desktop n
// (_NET_CURRENT_DESKTOP).  Each only sends the request.
void minimise(Display *dpy, Window w);
void activate(Display *dpy, Window w);
void show_desktop(Display *dpy, int n);

// Whether at (x, y) of the root the topmost window is w or lies inside it.
bool shows_at(Display *dpy, Window w, int x, int y);

// Moves w (one no window manager manages) to (x, y) of its parent.
void move_window(Display *dpy, Window w, int x, int y);

// What a window manager does to minimise w and to restore it, done by dpy's
// client, which owns WM_S<screen> from the first call on, as a window
// manager does: w unmapped, its WM_STATE IconicState and _NET_WM_STATE
// _NET_WM_STATE_HIDDEN; or mapped, NormalState and no state.  All in one
// batch of requests under a server grab, so that tumble is sent the events
// together.
void set_iconic_in_one_batch(Display *dpy, Window w, bool iconic);

// Whether any of w shows on the screen: it is viewable, not iconic by its
// WM_STATE, and at one of its corners or its middle no other window lies
// over it.
bool on_screen(Display *dpy, Window w);

// Whether w is viewable (it and all its ancestors mapped), and whether its
// WM_STATE says IconicState, whoever set it.
bool viewable(Display *dpy, Window w);
bool iconic_by_wm_state(Display *dpy, Window w);

// A client window titled `title` of the given size on dpy's screen (the
// connection's own, gone with it), once it is viewable, within timeout: an
// ordinary one, or an unmanaged one (override-redirect, as a pop-up's) that
// lies over every other.
std::optional<Window> open_client_window(Display *dpy, const char *title, int width, int height,
                                         harness::Seconds timeout, bool unmanaged = false);

void close_client_window(Display *dpy, Window w);

// Gives w a new size, as a window manager's maximise does, and waits until
// the server has it (false if not within timeout).
bool resize(Display *dpy, Window w, int width, int height, harness::Seconds timeout);

// A click of the first button in the middle of w, as a person's.
void click(Display *dpy, Window w);

// Moves the pointer to the middle of w and reports whether the pointer
// shown there has any pixel that is not fully transparent (XFixes).  Sets
// over_window to whether the pointer really is over w at that moment.
bool pointer_visible_over(Display *dpy, Window w, bool &over_window);

// The value of key in the [Desktop Entry] group of a desktop file.
std::optional<std::string> desktop_entry_value(const std::string &path, const std::string &key);

}  // namespace desktop
