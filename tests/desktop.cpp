/*
 * Inspects and drives X11 windows on whatever display the caller passes, through Xlib, XTest and
 * XFixes, keeping no state of its own between calls. Raw window properties go through
 * read_property into a Property that frees them, and the typed readers check what came back before
 * they turn it into C++ values. Pictures from XPM data, PNG files, icon pixmaps and _NET_WM_ICON
 * end up as the same 0xAARRGGBB Image, so mean_difference can compare them. Requests are followed
 * by a sync, which shows that the server has them but not that a window manager has acted, so
 * waiting is done by polling until the state is seen or time runs out.
 */
#include "desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace desktop {

namespace {

namespace source {
#include "tumble_icon.xpm"
}

// Reads a property of any type; the caller frees the data with XFree.
struct Property {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned char *data = nullptr;
    Property() = default;
    // Not copyable: two copies would each pass the same data to XFree.
    Property(const Property &) = delete;
    Property &operator=(const Property &) = delete;
    // Frees what read_property stored, so the readers can return early at a failed check without a
    // cleanup path of their own.
    ~Property()
    {
        if (data)
            XFree(data);
    }
};

// Expects a fresh Property: data held by one already filled would be overwritten without being
// freed. On false the fields may still be set, and the destructor deals with them.
bool read_property(Display *dpy, Window w, const char *name, Property &p)
{
    unsigned long left = 0;
    Atom atom = XInternAtom(dpy, name, False);
    // The length counts 32-bit units, so up to 65536 of them (256 KiB) are fetched. Xlib reports
    // Success for a property that does not exist too and then sets the type to None, hence the
    // second test on p.type.
    return XGetWindowProperty(dpy, w, atom, 0, 1 << 16, False, AnyPropertyType, &p.type, &p.format,
                              &p.count, &left, &p.data) == Success &&
           p.type != 0;
}

// A pixel of an image read from the server, as 0xRRGGBB, by the masks of
// the screen's default visual (the one tumble's window and its icon use).
std::uint32_t to_rgb(Visual *v, unsigned long px)
{
    harness::Rgb c = harness::rgb_by_masks(px, v->red_mask, v->green_mask, v->blue_mask);
    // Red goes into the highest of the three bytes: (18, 52, 86) becomes 0x123456. The alpha byte
    // stays 0, and window_icon adds it.
    return static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 |
           static_cast<std::uint32_t>(c.b);
}

}  // namespace

// The first string is the header, the next `colours` strings are the colour table, and the rows
// follow. With a header of "64 64 5 1" the colours are xpm[1] to xpm[5] and the first row is
// xpm[6].
Image parse_xpm(const char *const *xpm)
{
    std::istringstream head(xpm[0]);
    int colours = 0, chars = 0;
    Image img;
    if (!(head >> img.width >> img.height >> colours >> chars) || img.width <= 0 ||
        img.height <= 0 || chars <= 0)
        throw std::runtime_error(std::string("not an XPM header: ") + xpm[0]);
    std::map<std::string, std::uint32_t> table;
    for (int i = 1; i <= colours; ++i) {
        std::string line = xpm[i];
        // The key is cut out by its width and not read as a word, because a space is a valid key
        // character in an XPM.
        std::string key = line.substr(0, static_cast<size_t>(chars));
        std::istringstream rest(line.substr(static_cast<size_t>(chars)));
        std::string kind, value;
        rest >> kind >> value;
        if (kind != "c")
            throw std::runtime_error("XPM colour not of the \"c\" kind: " + line);
        // Transparent pixels become 0, that is alpha 0, and opaque ones get alpha 0xff: "#00ff80"
        // is stored as 0xff00ff80.
        if (value == "None")
            table[key] = 0;
        else if (value.size() == 7 && value[0] == '#')
            table[key] =
                0xff000000u | static_cast<std::uint32_t>(std::stoul(value.substr(1), nullptr, 16));
        else
            throw std::runtime_error("XPM colour not handled: " + line);
    }
    for (int y = 0; y < img.height; ++y) {
        std::string row = xpm[1 + colours + y];
        if (row.size() != static_cast<size_t>(img.width * chars))
            throw std::runtime_error("XPM row of the wrong length: " + row);
        // Each pixel takes `chars` characters, so pixel x starts at x * chars. A key that the
        // colour table lacks makes table.at throw std::out_of_range.
        for (int x = 0; x < img.width; ++x)
            img.argb.push_back(
                table.at(row.substr(static_cast<size_t>(x * chars), static_cast<size_t>(chars))));
    }
    return img;
}

Image tumble_icon() { return parse_xpm(source::tumble_icon); }

// An empty picture on either side counts as the greatest difference, 255, which also keeps the
// divisions below from dividing by zero.
double mean_difference(const Image &got, const Image &want)
{
    if (got.width <= 0 || got.height <= 0 || want.width <= 0 || want.height <= 0)
        return 255;
    // The icons drawn on the mid-green background the picture was cut from:
    // the X11 icons carry it, the Windows icon (and so Wine's _NET_WM_ICON)
    // has it transparent, and both show the same shapes.
    auto opaque = [](std::uint32_t p) {
        const std::uint32_t alpha = p >> 24;
        const std::uint32_t behind[3] = {static_cast<std::uint32_t>(harness::kBackground.r),
                                         static_cast<std::uint32_t>(harness::kBackground.g),
                                         static_cast<std::uint32_t>(harness::kBackground.b)};
        std::uint32_t out = 0;
        for (int i = 0; i < 3; ++i) {
            const int shift = 16 - 8 * i;
            const std::uint32_t c = (p >> shift) & 0xff;
            // Blends the colour over the background by its alpha, and the 127 makes the integer
            // division round to the nearest value. Alpha 255 gives c itself and alpha 0 the
            // background; c = 200 over 100 at alpha 128 gives (25600 + 12700 + 127) / 255 = 150.
            out |= ((c * alpha + behind[i] * (255 - alpha) + 127) / 255) << shift;
        }
        return out;
    };
    double sum = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            std::uint32_t a = opaque(want.argb[static_cast<size_t>(y * want.width + x)]);
            // Picks the nearest pixel at the same relative place, without averaging. With got 64
            // wide and want 32, x = 5 reads column 10; with got 16 wide it reads column 2. As x
            // stays below want.width, gx stays below got.width.
            int gx = x * got.width / want.width, gy = y * got.height / want.height;
            std::uint32_t b = opaque(got.argb[static_cast<size_t>(gy * got.width + gx)]);
            for (int shift : {16, 8, 0})
                sum += std::abs(static_cast<int>((a >> shift) & 0xff) -
                                static_cast<int>((b >> shift) & 0xff));
        }
    // Three channels were added up for each pixel of want, so the sum is divided by three times
    // its area and the result stays within 0 to 255.
    return sum / (3.0 * want.width * want.height);
}

bool managed(Display *dpy, Window w)
{
    if (!has_wm_state(dpy, w))
        return false;
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &kids, &n))
        return false;
    // Only the parent is of interest, but XQueryTree allocates the list of children as well, and
    // it has to be freed.
    if (kids)
        XFree(kids);
    // A window manager that frames a window makes the frame its parent; a window still directly
    // under the root has no frame.
    return parent != root;
}

bool has_wm_state(Display *dpy, Window w)
{
    Property state;
    return read_property(dpy, w, "WM_STATE", state);
}

// Both parts stay empty strings when the window has no WM_CLASS. Xlib allocates the two strings
// separately, so each is copied and then freed by itself.
Class wm_class(Display *dpy, Window w)
{
    XClassHint hint = {};
    Class c;
    if (XGetClassHint(dpy, w, &hint)) {
        c.name = hint.res_name ? hint.res_name : "";
        c.class_name = hint.res_class ? hint.res_class : "";
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
    }
    return c;
}

namespace {

// The first viewable child of the root window that `fits`, waited for.
template <typename Fits>
std::optional<Window> find_top_level_that(Display *dpy, harness::Seconds timeout, Fits fits)
{
    std::optional<Window> found;
    // The list of children is asked for anew at each poll, so windows created during the wait are
    // found. XQueryTree lists them from the bottom of the stack to the top, so among several that
    // fit the lowest one wins.
    harness::poll_until(timeout, [&] {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) {
            for (unsigned i = 0; i < n && !found; ++i) {
                XWindowAttributes a;
                if (XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable &&
                    fits(kids[i]))
                    found = kids[i];
            }
            if (kids)
                XFree(kids);
        }
        return found.has_value();
    });
    return found;
}

}  // namespace

std::optional<Window> find_top_level_of_class(Display *dpy, const std::string &class_name,
                                              harness::Seconds timeout)
{
    return find_top_level_that(dpy, timeout,
                               [&](Window w) { return wm_class(dpy, w).class_name == class_name; });
}

std::optional<Window> find_top_level(Display *dpy, harness::Seconds timeout)
{
    return find_top_level_that(dpy, timeout, [](Window) { return true; });
}

bool wait_active(Display *dpy, Window w, harness::Seconds timeout)
{
    return harness::poll_until(timeout, [&] {
        Property active;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        // Both must name w: the property is what the window manager announces, while the input
        // focus is where the server really sends the keys. Xlib delivers format-32 data as longs,
        // the size of a Window, so the data can be read as one.
        return read_property(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", active) &&
               active.format == 32 && active.count == 1 &&
               *reinterpret_cast<Window *>(active.data) == w && focus == w;
    });
}

// Accepts any property of format 8, whatever its type, and hands back the type's name for the
// caller to check.
std::optional<Text> text_property(Display *dpy, Window w, const char *name)
{
    Property p;
    if (!read_property(dpy, w, name, p) || p.format != 8)
        return std::nullopt;
    char *type = XGetAtomName(dpy, p.type);
    // Built from the byte count and not up to the first NUL, so a value that holds several
    // NUL-separated strings is kept whole.
    Text t{type ? type : "", std::string(reinterpret_cast<char *>(p.data), p.count)};
    if (type)
        XFree(type);
    return t;
}

std::optional<long> cardinal_property(Display *dpy, Window w, const char *name)
{
    Property p;
    // A list of several cardinals is turned down here, not cut to its first value; cardinals() is
    // the reader for lists.
    if (!read_property(dpy, w, name, p) || p.type != XA_CARDINAL || p.format != 32 || p.count != 1)
        return std::nullopt;
    return *reinterpret_cast<long *>(p.data);  // Xlib hands format-32 data as longs
}

std::vector<long> cardinals(Display *dpy, Window w, const char *name)
{
    Property p;
    if (!read_property(dpy, w, name, p) || p.type != XA_CARDINAL || p.format != 32)
        return {};
    const long *values = reinterpret_cast<long *>(p.data);
    return std::vector<long>(values, values + p.count);
}

std::optional<Image> window_icon(Display *dpy, Window w)
{
    XWMHints *hints = XGetWMHints(dpy, w);
    if (!hints)
        return std::nullopt;
    // The icon and mask fields mean something only when their flag is set, so each is taken by its
    // flag, with 0 for absent. Both ids are copied before the hints are freed.
    Pixmap icon = (hints->flags & IconPixmapHint) ? hints->icon_pixmap : 0;
    Pixmap mask = (hints->flags & IconMaskHint) ? hints->icon_mask : 0;
    XFree(hints);
    if (icon == 0)
        return std::nullopt;

    Window root;
    int x, y;
    unsigned width = 0, height = 0, border, depth;
    if (!XGetGeometry(dpy, icon, &root, &x, &y, &width, &height, &border, &depth))
        return std::nullopt;
    XImage *pixels = XGetImage(dpy, icon, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!pixels)
        return std::nullopt;
    // The mask is read with the icon's size, so it must be at least as large, or the server
    // answers with BadMatch. Only plane 1 is asked for, since a mask has one bit per pixel.
    XImage *shape = mask ? XGetImage(dpy, mask, 0, 0, width, height, 1, XYPixmap) : nullptr;
    Visual *visual = DefaultVisual(dpy, DefaultScreen(dpy));
    Image img;
    img.width = static_cast<int>(width);
    img.height = static_cast<int>(height);
    for (int row = 0; row < img.height; ++row)
        for (int col = 0; col < img.width; ++col) {
            // Without a mask the whole icon shows. Where the mask bit is 0 the pixel becomes fully
            // transparent, just as parse_xpm stores "None".
            bool shown = !shape || XGetPixel(shape, col, row);
            img.argb.push_back(shown ? 0xff000000u | to_rgb(visual, XGetPixel(pixels, col, row))
                                     : 0u);
        }
    XDestroyImage(pixels);
    if (shape)
        XDestroyImage(shape);
    return img;
}

std::unique_ptr<harness::Process> start_compositing_manager(harness::XServer &x,
                                                            const std::vector<std::string> &argv,
                                                            harness::Seconds timeout)
{
    Display *dpy = x.dpy();
    // The selection's name ends in the screen number, so this looks at screen 0 alone.
    const Atom selection = XInternAtom(dpy, "_NET_WM_CM_S0", False);
    return harness::start_screen_taker(x, argv, timeout,
                                       [&] { return XGetSelectionOwner(dpy, selection) != 0; });
}

Window root_of(Display *dpy) { return DefaultRootWindow(dpy); }

// Gives 0 when the attributes cannot be read, which is no real window's depth.
int depth_of(Display *dpy, Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) ? a.depth : 0;
}

// The property is a run of records: width, height, then width * height pixels. Sizes 64, 32 and 16
// take 4098 + 1026 + 258 = 5382 values, and the second picture starts at index 4098. One record
// with a bad size or too few pixels makes the whole result empty, not just that picture.
std::vector<Image> net_wm_icons(Display *dpy, Window w)
{
    std::vector<long> data = cardinals(dpy, w, "_NET_WM_ICON");
    std::vector<Image> icons;
    for (size_t at = 0; at + 2 <= data.size();) {
        Image img;
        img.width = static_cast<int>(data[at]);
        img.height = static_cast<int>(data[at + 1]);
        const size_t n = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
        if (img.width <= 0 || img.height <= 0 || at + 2 + n > data.size())
            return {};
        // Where long has 64 bits the value can carry sign bits above the pixel, and the cast keeps
        // just the low 32: 0xAARRGGBB.
        for (size_t i = 0; i < n; ++i)
            img.argb.push_back(static_cast<std::uint32_t>(data[at + 2 + i]));
        icons.push_back(std::move(img));
        at += 2 + n;
    }
    return icons;
}

std::optional<Hints> wm_hints(Display *dpy, Window w)
{
    XWMHints *hints = XGetWMHints(dpy, w);
    if (!hints)
        return std::nullopt;
    Hints h;
    if (hints->flags & WindowGroupHint)
        h.group = hints->window_group;
    // Tells a mask that is named but None from one that is not named at all; the latter leaves
    // mask_none false.
    h.mask_none = (hints->flags & IconMaskHint) && hints->icon_mask == 0;
    XFree(hints);
    return h;
}

// Runs ImageMagick's convert and reads raw pixels from its standard output, four bytes each.
// Throws when it does not end within 30 seconds, fails, or writes another number of bytes.
Image read_png(const std::string &path, int size)
{
    const std::string geometry = std::to_string(size) + "x" + std::to_string(size);
    harness::Process convert(
        {"/usr/bin/convert", path, "-resize", geometry, "-depth", "8", "rgba:-"});
    std::optional<int> st = convert.wait(harness::Seconds(30));
    const std::string bytes = convert.out();
    // -resize keeps the proportions, so a picture that is not square comes out smaller than asked
    // and is caught here: 64x32 at size 64 gives 8192 bytes, not 16384.
    if (!st || *st != 0 || bytes.size() != static_cast<size_t>(size * size * 4))
        throw std::runtime_error("convert could not read " + path + ": " + convert.err());
    Image img;
    img.width = img.height = size;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        auto byte = [&](size_t k) {
            // The step through unsigned char matters where char is signed: 0xff would otherwise
            // widen to 0xffffffff and spoil the other channels.
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + k]));
        };
        // The bytes come as red, green, blue, alpha and are put in Image's order: 12 34 56 ff
        // becomes 0xff123456.
        img.argb.push_back(byte(3) << 24 | byte(0) << 16 | byte(1) << 8 | byte(2));
    }
    return img;
}

std::optional<Image> net_wm_icon(Display *dpy, Window w)
{
    std::optional<Image> largest;
    // Pictures are compared by area, and of equal ones the first is kept. The list is a temporary
    // that lives until the loop ends, so its pictures can be moved out.
    for (Image &img : net_wm_icons(dpy, w))
        if (!largest || img.width * img.height > largest->width * largest->height)
            largest = std::move(img);
    return largest;
}

std::vector<Window> managed_windows(Display *dpy)
{
    Property p;
    if (!read_property(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST", p) || p.type != XA_WINDOW ||
        p.format != 32)
        return {};
    const Window *list = reinterpret_cast<Window *>(p.data);  // format-32 data comes as longs
    return std::vector<Window>(list, list + p.count);
}

bool hold_key_through(Display *outer, Window output, Display *inner, const char *keysym_name,
                      harness::Seconds timeout, harness::Seconds hold)
{
    const KeySym sym = XStringToKeysym(keysym_name);
    // The two servers may number their keys differently, so the code is looked up on each.
    // XKeysymToKeycode gives 0 for a key the keyboard lacks, and an unknown name ends there too.
    const KeyCode out_code = XKeysymToKeycode(outer, sym), in_code = XKeysymToKeycode(inner, sym);
    if (out_code == 0 || in_code == 0)
        throw std::runtime_error(std::string("no key for ") + keysym_name);
    auto down_inside = [&] {
        char keys[32];
        XQueryKeymap(inner, keys);
        // XQueryKeymap fills 32 bytes with one bit per key code, so code 9 is bit 1 of byte 1.
        return (keys[in_code / 8] >> (in_code % 8)) & 1;
    };
    harness::point_at(outer, output);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The body runs before the deadline is looked at, so the key is pressed at least once even
    // with a timeout of zero.
    do {
        XTestFakeKeyEvent(outer, out_code, True, 0);
        XSync(outer, False);
        const bool arrived =
            harness::poll_until(harness::Seconds(0.5), down_inside, std::chrono::milliseconds(10));
        // The hold is counted from the moment the inner server shows the key down, so the time the
        // press took to get there does not shorten it.
        if (arrived)
            std::this_thread::sleep_for(hold);
        // Released whether or not the press arrived, so no return leaves the key down on the outer
        // server and the next round makes a real new press.
        XTestFakeKeyEvent(outer, out_code, False, 0);
        XSync(outer, False);
        if (arrived)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

namespace {

// A client message to the root window, as EWMH and ICCCM requests to the
// window manager are sent.
void ask_window_manager(Display *dpy, Window w, const char *type, long l0, long l1 = 0)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, type, False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0;
    ev.xclient.data.l[1] = l1;
    // The substructure masks address the event to clients that selected them on the root window,
    // as a window manager does. The window being asked about travels inside the message; the event
    // itself goes to the root.
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(dpy, False);
}

}  // namespace

void minimise(Display *dpy, Window w)
{
    ask_window_manager(dpy, w, "WM_CHANGE_STATE", IconicState);
}

void activate(Display *dpy, Window w)
{
    ask_window_manager(dpy, w, "_NET_ACTIVE_WINDOW", 2, CurrentTime);  // 2: from a pager
}

void show_desktop(Display *dpy, int n)
{
    // Desktops are numbered from 0, and as the request concerns no single client, the root stands
    // in the window field.
    ask_window_manager(dpy, DefaultRootWindow(dpy), "_NET_CURRENT_DESKTOP", n, CurrentTime);
}

// Walks down from the root, each time to the child under the point, until it meets w or there is
// no further child. With a framed window that is root, frame, w; if another window covers the
// point, the walk goes into that one and ends without meeting w.
bool shows_at(Display *dpy, Window w, int x, int y)
{
    Window at = DefaultRootWindow(dpy), child = 0;
    int in_x = 0, in_y = 0;
    while (at != w &&
           XTranslateCoordinates(dpy, DefaultRootWindow(dpy), at, x, y, &in_x, &in_y, &child) &&
           child != 0)
        at = child;
    return at == w;
}

void move_window(Display *dpy, Window w, int x, int y)
{
    XMoveWindow(dpy, w, x, y);
    XSync(dpy, False);
}

void set_iconic_in_one_batch(Display *dpy, Window w, bool iconic)
{
    const int screen = DefaultScreen(dpy);
    const std::string selection = "WM_S" + std::to_string(screen);
    // The atoms are looked up before the grab, because each lookup waits for a reply and would
    // break up the batch.
    const Atom wm_s = XInternAtom(dpy, selection.c_str(), False);
    const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    const Atom net_wm_state = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom hidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
    // The owner window is left in place, since destroying it would give up the selection; later
    // calls find an owner and skip this.
    if (XGetSelectionOwner(dpy, wm_s) == None) {
        const Window owner = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(dpy, wm_s, owner, CurrentTime);
    }
    // WM_STATE holds two values, the state and the icon window, and there is no icon window here.
    const long state[2] = {iconic ? IconicState : NormalState, None};
    const long hidden_atom = static_cast<long>(hidden);
    XGrabServer(dpy);
    if (iconic)
        XUnmapWindow(dpy, w);
    else
        XMapWindow(dpy, w);
    XChangeProperty(dpy, w, wm_state, wm_state, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(state), 2);
    // When restoring, the count is 0: the property stays but becomes an empty list, which clears
    // the hidden state.
    XChangeProperty(dpy, w, net_wm_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&hidden_atom), iconic ? 1 : 0);
    XUngrabServer(dpy);
    // Also flushes the ungrab. Left in Xlib's buffer, it would keep every other client of the
    // server waiting.
    XSync(dpy, False);
}

bool viewable(Display *dpy, Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

bool iconic_by_wm_state(Display *dpy, Window w)
{
    Property state;
    // Only the first value, the state, is looked at; the icon window that may follow does not
    // matter.
    return read_property(dpy, w, "WM_STATE", state) && state.format == 32 && state.count >= 1 &&
           *reinterpret_cast<long *>(state.data) == IconicState;
}

// Tries four corners and the middle, and one that shows is enough. A window still mapped but
// marked iconic counts as out of sight.
bool on_screen(Display *dpy, Window w)
{
    if (!viewable(dpy, w) || iconic_by_wm_state(dpy, w))
        return false;
    const harness::Geometry g = harness::geometry(dpy, w);
    // The last column and row inside the window, hence the minus one: x = 100 with a width of 640
    // ends at 739, while 740 lies outside already.
    const int right = g.x + g.width - 1, bottom = g.y + g.height - 1;
    return shows_at(dpy, w, g.x, g.y) || shows_at(dpy, w, right, g.y) ||
           shows_at(dpy, w, g.x, bottom) || shows_at(dpy, w, right, bottom) ||
           shows_at(dpy, w, g.x + g.width / 2, g.y + g.height / 2);
}

std::optional<Window> open_client_window(Display *dpy, const char *title, int width, int height,
                                         harness::Seconds timeout, bool unmanaged)
{
    const Window w = XCreateSimpleWindow(
        dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(width),
        static_cast<unsigned>(height), 0, 0, WhitePixel(dpy, DefaultScreen(dpy)));
    XSetWindowAttributes a = {};
    // Set before the first map request, because that is when the server decides whether to pass
    // the request to a window manager or to map the window directly.
    a.override_redirect = unmanaged ? True : False;
    XChangeWindowAttributes(dpy, w, CWOverrideRedirect, &a);
    XStoreName(dpy, w, title);
    // A window manager that has only just taken the screen may drop the
    // request; asking again once it is mapped changes nothing.
    const bool mapped = harness::poll_until(timeout, [&] {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable)
            return true;
        XMapWindow(dpy, w);
        XSync(dpy, False);
        return false;
    });
    return mapped ? std::optional<Window>(w) : std::nullopt;
}

bool resize(Display *dpy, Window w, int width, int height, harness::Seconds timeout)
{
    XResizeWindow(dpy, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(dpy, False);
    // Under a window manager the resize may be redirected to it as a request, so the sync above
    // does not prove the new size; the server's geometry is polled instead.
    return harness::poll_until(timeout, [&] {
        const harness::Geometry g = harness::geometry(dpy, w);
        return g.size() == harness::Size{width, height};
    });
}

void close_client_window(Display *dpy, Window w)
{
    XDestroyWindow(dpy, w);
    XSync(dpy, False);
}

void click(Display *dpy, Window w)
{
    harness::point_at(dpy, w);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(dpy, 1, True, 0);
    // The sync sends the press before the pause. Without it Xlib could keep the press buffered and
    // send it together with the release.
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

bool pointer_visible_over(Display *dpy, Window w, bool &over_window)
{
    harness::point_at(dpy, w);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // Down the chain of windows under the pointer: through the frame to w.
    over_window = false;
    Window at = DefaultRootWindow(dpy);
    // Each query gives the child of `at` that holds the pointer, so a framed w is found in the
    // second round. The walk ends at w, at a window with no child there, or after 16 levels.
    for (int depth = 0; at != 0 && depth < 16 && !over_window; ++depth) {
        Window root, child = 0;
        int rx, ry, wx, wy;
        unsigned buttons;
        XQueryPointer(dpy, at, &root, &child, &rx, &ry, &wx, &wy, &buttons);
        over_window = child == w;
        at = child;
    }

    int event_base, error_base, major = 4, minor = 0;
    // The version exchange is a required step: a client has to tell the server which XFixes
    // version it speaks before it uses the other requests.
    if (!XFixesQueryExtension(dpy, &event_base, &error_base) ||
        !XFixesQueryVersion(dpy, &major, &minor))
        throw std::runtime_error("the X server has no XFixes extension");
    XFixesCursorImage *cursor = XFixesGetCursorImage(dpy);
    if (!cursor)
        return false;
    bool visible = false;
    // The pixels come one to an unsigned long, which may be wider than 32 bits, so the shifted
    // value is masked to the alpha byte. One pixel with any alpha at all is enough.
    for (int i = 0; i < cursor->width * cursor->height && !visible; ++i)
        visible = (cursor->pixels[i] >> 24) & 0xff;  // the alpha of 0xAARRGGBB
    XFree(cursor);
    return visible;
}

std::optional<std::string> desktop_entry_value(const std::string &path, const std::string &key)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    bool in_entry = false;
    for (std::string line; std::getline(in, line);) {
        // Each group header switches the flag on or off, so the same key in another group is
        // passed over.
        if (!line.empty() && line[0] == '[')
            in_entry = line == "[Desktop Entry]";
        else if (in_entry && line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

}  // namespace desktop
