// What a run of tumble looks like: its path, environment and test tools;
// its window found, and its first frame and frames presented seen.
#include "harness_internal.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace harness {

using namespace internal;

bool sanitizer_build() { return TUMBLE_TEST_ENV[0] != '\0'; }

std::vector<std::string> tumble_env(const XServer &x)
{
    // The tests say themselves when the program is to see a Wayland
    // session; one the tests happen to run in must not change what it does.
    std::vector<std::string> env = {x.env(), "WAYLAND_DISPLAY"};
    // Settings of the sanitizer build, one per line: see tests/CMakeLists.txt.
    std::istringstream extra(TUMBLE_TEST_ENV);
    for (std::string line; std::getline(extra, line);)
        if (!line.empty())
            env.push_back(line);
    return env;
}

std::vector<std::string> tumble_env_with_faults(const XServer &x,
                                                const std::vector<std::string> &faults)
{
    std::vector<std::string> env = tumble_env(x);
    std::string preload = test_tool("fault_shim.so");
    for (auto it = env.begin(); it != env.end(); ++it)
        if (it->rfind("LD_PRELOAD=", 0) == 0) {
            preload = it->substr(11) + " " + preload;  // the sanitizer runtime stays first
            env.erase(it);
            break;
        }
    env.push_back("LD_PRELOAD=" + preload);
    env.insert(env.end(), faults.begin(), faults.end());
    return env;
}

std::string tumble_path()
{
    const char *p = std::getenv("TUMBLE_BIN");
    return p && *p ? p : TUMBLE_DEFAULT_BIN;
}

std::string test_tool(const std::string &name)
{
    const char *dir = std::getenv("TUMBLE_TEST_TOOLS");
    return std::string(dir && *dir ? dir : TUMBLE_DEFAULT_TOOLS) + "/" + name;
}

namespace {

// The first viewable window titled `title` in the tree under w, depth first,
// that `wanted` (when given) accepts: a window manager puts top-level
// windows inside frames of its own.
std::optional<Window> find_in_tree(Display *dpy, Window w, const std::string &title,
                                   const std::function<bool(Window)> &wanted)
{
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    std::optional<Window> found;
    if (!XQueryTree(dpy, w, &root, &parent, &kids, &n))
        return found;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable)
            continue;
        char *name = nullptr;
        if (XFetchName(dpy, kids[i], &name) && name && title == name &&
            (!wanted || wanted(kids[i])))
            found = kids[i];
        if (name)
            XFree(name);
        if (!found)
            found = find_in_tree(dpy, kids[i], title, wanted);
    }
    if (kids)
        XFree(kids);
    return found;
}

// find_in_tree from the root, with X errors ignored: a window can vanish
// while it is looked at, and that is not an error.
std::optional<Window> find_from_root(Display *dpy, const std::string &title,
                                     const std::function<bool(Window)> &wanted)
{
    ignore_x_errors();
    return find_in_tree(dpy, DefaultRootWindow(dpy), title, wanted);
}

}  // namespace

std::optional<Window> find_window(Display *dpy, const std::string &title, Seconds timeout,
                                  const std::function<bool(Window)> &wanted)
{
    std::optional<Window> found;
    poll_until(timeout, [&] { return (found = find_from_root(dpy, title, wanted)).has_value(); });
    return found;
}

Geometry geometry(Display *dpy, Window w)
{
    XWindowAttributes a;
    XGetWindowAttributes(dpy, w, &a);
    // Where it is on the screen, also inside a window manager's frame.
    int x = a.x, y = a.y;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
}

Rgb rgb_by_masks(unsigned long pixel, unsigned long red_mask, unsigned long green_mask,
                 unsigned long blue_mask)
{
    auto channel = [pixel](unsigned long mask) {
        if (mask == 0)
            return 0;
        int shift = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
    };
    return {channel(red_mask), channel(green_mask), channel(blue_mask)};
}

std::optional<Rgb> pixel_at(Display *dpy, Window w, int x, int y)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a))
        return std::nullopt;
    XImage *img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img)
        return std::nullopt;
    const unsigned long px = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return rgb_by_masks(px, a.visual->red_mask, a.visual->green_mask, a.visual->blue_mask);
}

bool override_redirect(Display *dpy, Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) && a.override_redirect;
}

bool near(const Rgb &c, int r, int g, int b, int tolerance)
{
    return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance &&
           std::abs(c.b - b) <= tolerance;
}

bool near(const Rgb &c, const Rgb &want, int tolerance)
{
    return near(c, want.r, want.g, want.b, tolerance);
}

bool wait_first_frame(Display *dpy, Window w, Seconds timeout)
{
    return poll_until(timeout, [&] {
        std::optional<Rgb> c = pixel_at(dpy, w, 4, 4);
        return c && near(*c, kBackground, 8);
    });
}

std::optional<Window> tumble_showing_frame(Display *dpy, Window other)
{
    return find_from_root(dpy, "tumble", [dpy, other](Window w) {
        return w != other && wait_first_frame(dpy, w, Seconds(0));
    });
}

std::optional<Window> wait_for_tumble(Display *dpy, const Process &demo, Seconds timeout,
                                      std::string *why)
{
    bool titled = false;
    std::optional<Window> w;
    if (poll_until(timeout, [&] {
            w = tumble_showing_frame(dpy);
            titled = titled || find_window(dpy, "tumble", Seconds(0));
            return w.has_value();
        }))
        return w;
    if (why)
        *why = std::string(titled ? "the window never showed the green background"
                                  : "no window titled \"tumble\" appeared") +
               "; stderr: " + demo.err();
    return std::nullopt;
}

long frames_presented(const std::string &path)
{
    std::ifstream in(path);
    long frames = 0;
    in >> frames;
    return frames;
}

}  // namespace harness
