// The video mode (XFree86-VidMode) and the screen's size (RandR): read
// and switched as a desktop's settings or xvidtune do.
#include "harness_internal.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/xf86vmode.h>

#include <functional>
#include <ostream>
#include <stdexcept>

namespace harness {

using namespace internal;

// The size is the displayed part of the current modeline and the position is always 0,0; viewport
// reads the position. viewport and switch_video_mode both call this, so a failed query here throws
// out of them too.
Geometry video_mode(Display *dpy)
{
    int dotclock = 0;
    XF86VidModeModeLine line{};
    if (!XF86VidModeGetModeLine(dpy, DefaultScreen(dpy), &dotclock, &line))
        throw std::runtime_error("XF86VidModeGetModeLine failed");
    // The library allocates the private part separately, and only when privsize is positive. It
    // belongs to the caller; line itself is on the stack.
    if (line.privsize > 0)
        XFree(line.c_private);
    return {0, 0, line.hdisplay, line.vdisplay};
}

Geometry viewport(Display *dpy)
{
    int x = 0, y = 0;
    if (!XF86VidModeGetViewPort(dpy, DefaultScreen(dpy), &x, &y))
        throw std::runtime_error("XF86VidModeGetViewPort failed");
    // The view port is only a corner, so the size has to come from the mode. These are two
    // separate requests.
    const Geometry mode = video_mode(dpy);
    return {x, y, mode.width, mode.height};
}

void set_viewport(Display *dpy, int x, int y)
{
    XF86VidModeSetViewPort(dpy, DefaultScreen(dpy), x, y);
    // Waits until the server has handled the move, so that a query from another connection
    // afterwards sees it.
    XSync(dpy, False);
}

namespace {

// Calls `with` on the screen's first CRTC in use; false when there is none.
bool with_first_crtc_in_use(
    Display *dpy, const std::function<void(XRRScreenResources *, RRCrtc, XRRCrtcInfo *)> &with)
{
    // The Current variant returns what the server already knows, without probing the outputs
    // again.
    XRRScreenResources *res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
    if (!res)
        throw std::runtime_error("XRRGetScreenResourcesCurrent failed");
    bool found = false;
    for (int i = 0; i < res->ncrtc && !found; ++i)
        if (XRRCrtcInfo *crtc = XRRGetCrtcInfo(dpy, res, res->crtcs[i])) {
            // A CRTC without a mode is off: it is freed and the search goes on. The first one with
            // a mode ends the loop.
            found = crtc->mode != None;
            // Both structures are freed once the callback returns, so it must copy what it wants
            // to keep, as output_geometry does.
            if (found)
                with(res, res->crtcs[i], crtc);
            XRRFreeCrtcInfo(crtc);
        }
    XRRFreeScreenResources(res);
    return found;
}

}  // namespace

Geometry output_geometry(Display *dpy)
{
    Geometry shown = {};
    if (!with_first_crtc_in_use(dpy, [&](XRRScreenResources *, RRCrtc, XRRCrtcInfo *crtc) {
            shown = {crtc->x, crtc->y, static_cast<int>(crtc->width),
                     static_cast<int>(crtc->height)};
        }))
        throw std::runtime_error("no output in use");
    return shown;
}

void place_output(Display *dpy, int x, int y)
{
    // Starts as a failure, so that the check below also throws when no CRTC is in use and the
    // callback never runs.
    Status set = BadImplementation;
    with_first_crtc_in_use(dpy, [&](XRRScreenResources *res, RRCrtc id, XRRCrtcInfo *crtc) {
        // Hands the CRTC its own mode, rotation and outputs back, so that only its position
        // changes.
        set = XRRSetCrtcConfig(dpy, res, id, CurrentTime, x, y, crtc->mode, crtc->rotation,
                               crtc->outputs, crtc->noutput);
    });
    if (set != Success)
        throw std::runtime_error("RandR refused to move the output to +" + std::to_string(x) + "+" +
                                 std::to_string(y));
}

void switch_video_mode(Display *dpy, int width, int height)
{
    int count = 0;
    XF86VidModeModeInfo **modes = nullptr;
    if (!XF86VidModeGetAllModeLines(dpy, DefaultScreen(dpy), &count, &modes))
        throw std::runtime_error("XF86VidModeGetAllModeLines failed");
    bool switched = false;
    // Refresh rates are not compared: of two 640x480 modes the first listed is tried, and the
    // second only if that call fails.
    for (int i = 0; i < count && !switched; ++i)
        if (modes[i]->hdisplay == width && modes[i]->vdisplay == height)
            switched = XF86VidModeSwitchToMode(dpy, DefaultScreen(dpy), modes[i]);
    // The private parts go first, since they are reached through the array; one XFree then
    // releases the list and its modes together.
    for (int i = 0; i < count; ++i)
        if (modes[i]->privsize > 0)
            XFree(modes[i]->c_private);
    XFree(modes);
    XSync(dpy, False);
    // The switch request has no reply of its own, so its return value does not prove the change;
    // the mode is read back after the sync.
    if (!switched || video_mode(dpy).width != width)
        throw std::runtime_error("cannot switch to " + std::to_string(width) + "x" +
                                 std::to_string(height));
}

Geometry screen_size(Display *dpy)
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // Asks the server, because DisplayWidth and DisplayHeight give values kept in the Display
    // since it was opened, which a resize can leave out of date.
    if (!XGetGeometry(dpy, DefaultRootWindow(dpy), &root, &x, &y, &width, &height, &border, &depth))
        throw std::runtime_error("XGetGeometry of the root window failed");
    return {0, 0, static_cast<int>(width), static_cast<int>(height)};
}

namespace {

// RandR's configuration of dpy's screen, freed with the object.
struct ScreenConfig {
    // When this throws, the destructor does not run, and no configuration is held at either throw.
    explicit ScreenConfig(Display *dpy)
    {
        int event_base = 0, error_base = 0;
        if (!XRRQueryExtension(dpy, &event_base, &error_base))
            throw std::runtime_error("the X server has no RandR");
        config = XRRGetScreenInfo(dpy, DefaultRootWindow(dpy));
        if (!config)
            throw std::runtime_error("XRRGetScreenInfo failed");
    }
    ~ScreenConfig() { XRRFreeScreenConfigInfo(config); }
    // A copy would free the same configuration twice.
    ScreenConfig(const ScreenConfig &) = delete;
    ScreenConfig &operator=(const ScreenConfig &) = delete;
    XRRScreenConfiguration *config;
};

}  // namespace

bool operator==(const Size &a, const Size &b) { return a.width == b.width && a.height == b.height; }

bool operator!=(const Size &a, const Size &b) { return !(a == b); }

std::ostream &operator<<(std::ostream &os, const Size &s)
{
    return os << s.width << "x" << s.height;
}

// Leaves the position out: geometries at 0,0 and 100,50 of the same size print alike.
std::ostream &operator<<(std::ostream &os, const Geometry &g) { return os << g.size(); }

bool operator==(const RandrConfig &a, const RandrConfig &b)
{
    return a.width == b.width && a.height == b.height && a.rate == b.rate;
}

std::ostream &operator<<(std::ostream &os, const RandrConfig &c)
{
    return os << c.width << "x" << c.height << " at " << c.rate << " Hz";
}

RandrConfig randr_config(Display *dpy)
{
    ScreenConfig screen(dpy);
    Rotation rotation = 0;
    // The result is an index into the list XRRConfigSizes returns, not a size; the call also needs
    // somewhere to put the rotation.
    const SizeID size = XRRConfigCurrentConfiguration(screen.config, &rotation);
    int sizes = 0;
    const XRRScreenSize *all = XRRConfigSizes(screen.config, &sizes);
    // SizeID is unsigned, so only the upper end needs checking: with 3 sizes, 0 to 2 pass. An
    // empty list always throws.
    if (size >= sizes)
        throw std::runtime_error("RandR's current size is not among its sizes");
    // The list belongs to the configuration, so the numbers are copied out before screen is
    // destroyed.
    return {all[size].width, all[size].height, XRRConfigCurrentRate(screen.config)};
}

RandrConfig set_screen_size(Display *dpy, int width, int height)
{
    ScreenConfig screen(dpy);
    Rotation rotation = 0;
    // Only the rotation is wanted here: it is passed back below so that changing the size does not
    // turn the screen.
    XRRConfigCurrentConfiguration(screen.config, &rotation);
    int sizes = 0;
    const XRRScreenSize *all = XRRConfigSizes(screen.config, &sizes);
    for (int i = 0; i < sizes; ++i) {
        int rates = 0;
        const short *rate = XRRConfigRates(screen.config, i, &rates);
        // An entry without rates is passed over because rate[0] is read below; a later entry of
        // the same size can still match.
        if (all[i].width != width || all[i].height != height || rates == 0)
            continue;
        // Asks for the first rate listed, so 60 if the rates are 60 and 75. The server can refuse
        // a configuration that has gone out of date, which arrives as a status and not as an X
        // error.
        if (XRRSetScreenConfigAndRate(dpy, screen.config, DefaultRootWindow(dpy), i, rotation,
                                      rate[0], CurrentTime) != Success)
            throw std::runtime_error("RandR refused " + std::to_string(width) + "x" +
                                     std::to_string(height));
        XSync(dpy, False);
        // This is what was asked for and accepted, not a fresh reading; randr_config gives that.
        return {width, height, rate[0]};
    }
    throw std::runtime_error("RandR offers no " + std::to_string(width) + "x" +
                             std::to_string(height));
}

}  // namespace harness
