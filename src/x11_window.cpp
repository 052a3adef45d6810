// tumble on X11: the window's identity (class, icon, name, owning process),
// the pointer over it, key events while the display opens, tumble's own
// connection to the X server, and what happens on an X error or when the
// X connection is lost.
#include "platform.h"
#include "x11_key_repeat.h"
#include "x11_window.h"

#include <allegro.h>
#include <alleggl.h>
#include <xalleg.h>

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// tumble's own connection to the X server (x11_window.h).
Display *own_dpy = nullptr;

// The atoms window_opened() writes, looked up in one round trip.
enum WindowAtom : std::uint8_t {
    net_wm_name,
    utf8_string,
    net_wm_icon,
    net_wm_pid,
    window_atom_count
};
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
void set_wm_hints(Display *dpy, Window w, Pixmap icon, int initial_state)
{
    XWMHints hints = {};
    hints.flags = InputHint | StateHint | WindowGroupHint;
    hints.input = True;
    hints.initial_state = initial_state;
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

// The icon pixmap window_opened() made (None until then, or without one).
Pixmap icon_pixmap = None;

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

Display *open_own_connection()
{
    if (!own_dpy)
        own_dpy = XOpenDisplay(nullptr);
    return own_dpy;
}

Display *own_connection() { return own_dpy; }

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
    ignore_repeats_of_keys_held_before(_xwin.display);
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
        icon_pixmap = make_icon_pixmap(dpy);
        set_wm_hints(dpy, w, icon_pixmap, NormalState);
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
}

void set_window_initial_state(Display *dpy, Window w, int initial_state)
{
    set_wm_hints(dpy, w, icon_pixmap, initial_state);
}

const char *likely_init_failure()
{
    // On X11 Allegro fails without a word when it cannot open the display.
    const char *display = std::getenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe)
    if (!display || !*display)
        return "no X display (DISPLAY is not set)";
    if (Display *dpy = XOpenDisplay(nullptr)) {
        XCloseDisplay(dpy);
        return "";  // not the display, then: report_failure() looks further
    }
    static char why[160];
    std::snprintf(why, sizeof why, "cannot open the X display %.100s", display);
    return why;
}
