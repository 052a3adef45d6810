// What a desktop sees of tumble's window, read through Xlib: whether a
// window manager manages it, its class, icon and properties, the pointer
// over it; and the pictures to compare the icon with.
#pragma once

#include "harness.h"

#include <cstdint>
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
// Transparent pixels count as black.
double mean_difference(const Image &got, const Image &want);

// Below this mean difference an icon is tumble's picture: a copy scaled
// down to 32x32 is some 3 away; Allegro's logo and Wine's generic icon are
// far off (the desktop and Wine tests show both).
constexpr double kSameIcon = 12;

// True when w is a client a window manager has taken on: it carries the
// WM_STATE the manager sets, and its parent is a frame, not the root.
bool managed(Display *dpy, Window w);
bool override_redirect(Display *dpy, Window w);

struct Class {
    std::string name, class_name;  // WM_CLASS's instance and class parts
};
Class wm_class(Display *dpy, Window w);

// A viewable child of the root window whose WM_CLASS class part is
// class_name, waited for up to timeout.
std::optional<Window> find_top_level_of_class(Display *dpy, const std::string &class_name,
                                              harness::Seconds timeout);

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

// The largest picture in w's _NET_WM_ICON (the icon taskbars and docks
// show), or nullopt when it has none.
std::optional<Image> net_wm_icon(Display *dpy, Window w);

// The windows the window manager manages (the root's _NET_CLIENT_LIST).
std::vector<Window> managed_windows(Display *dpy);

// A click of the first button in the middle of w, as a person's.
void click(Display *dpy, Window w);

// Moves the pointer to the middle of w and reports whether the pointer
// shown there has any pixel that is not fully transparent (XFixes).  Sets
// over_window to whether the pointer really is over w at that moment.
bool pointer_visible_over(Display *dpy, Window w, bool &over_window);

// The value of key in the [Desktop Entry] group of a desktop file.
std::optional<std::string> desktop_entry_value(const std::string &path, const std::string &key);

}  // namespace desktop
