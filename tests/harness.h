// Test harness for running the real tumble binary on a private X server.
//
// Every process started here dies with its owner: the objects kill the
// child's whole process group and reap it in their destructors, and the
// children also get SIGKILL from the kernel if the test process itself is
// killed (for example by a CTest time-out).  A grandchild, such as the
// program apitrace runs, then loses its X server with it and ends too.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Xlib stays out of this header: its macros (None, Bool, Status) clash
// with GoogleTest's names.
struct _XDisplay;

namespace harness {

using Display = ::_XDisplay;
using Window = unsigned long;  // an X window id

using Seconds = std::chrono::duration<double>;

// A child process with stderr captured to a file.
class Process {
public:
    // Starts argv[0] with argv; extra_env entries ("NAME=value" or "NAME" to
    // unset) adjust the inherited environment.
    Process(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The wait status once the process has ended within the time-out.
    std::optional<int> wait(Seconds timeout);
    void signal(int sig);
    // Its resource use (peak memory, CPU time) once it has ended.
    const struct rusage &usage() const { return usage_; }
    std::string out() const;  // what it wrote on stdout so far
    std::string err() const;  // what it wrote on stderr so far

    // As above, with file descriptor keep_fd left open in the child.
    Process(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
            int keep_fd);

    // How the child starts, for tests of what a program inherits.
    struct Start {
        int keep_fd = -1;
        bool stderr_closed = false;  // as after `2>&-`
        std::vector<int> ignored;    // signals ignored, as nohup or a shell would
        int cpu_seconds = 0;         // a CPU-time limit, as `ulimit -t` sets (0: none)
        // A limit on processes and threads, as `ulimit -u` sets (0: none).
        // It counts every process of the user, and the kernel does not hold
        // root to it: give such a child a user id of its own (below).
        int process_limit = 0;
        // The user and group ids to run as (-1: the test's own; needs root).
        int uid = -1, gid = -1;
    };
    Process(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
            const Start &start);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    struct rusage usage_ = {};
    std::string dir_;
};

// A private X server on a display number it picks itself (-displayfd).
class XServer {
public:
    // Xvfb with a 1024x768 screen; extra arguments go to the server.
    static XServer xvfb(const std::vector<std::string> &extra = {});
    // Xorg with the dummy video driver, which can switch video modes.
    // Needs root.
    static XServer xorg();
    // A server someone else runs and will end.
    static XServer existing(const std::string &display);
    ~XServer();
    XServer(XServer &&other) noexcept;
    XServer(const XServer &) = delete;

    const std::string &display() const { return display_; }  // ":N"
    std::string env() const { return "DISPLAY=" + display_; }
    Display *dpy();  // a connection of the harness's own
    void kill();     // ends the server now, as a crash or lost link would

private:
    XServer() = default;
    std::unique_ptr<Process> proc_;
    std::string display_;
    std::string dir_;
    Display *dpy_ = nullptr;
};

// The X server x reached over a slow network: tests/slow_link between the
// TCP display 127.0.0.1:N and x's local socket, holding the data `one_way`
// in each direction, so that a round trip takes twice that (ssh -X to a far
// host).  Ends with the object.
class SlowLink {
public:
    SlowLink(const XServer &x, std::chrono::milliseconds one_way);
    const std::string &display() const { return display_; }  // "127.0.0.1:N"

private:
    std::unique_ptr<Process> proc_;
    std::string display_;
};

// A window manager (openbox, say) running on x, waited for until it has
// taken the screen (it has set _NET_SUPPORTING_WM_CHECK on the root window).
// Ends with the object.
std::unique_ptr<Process> start_window_manager(XServer &x, const std::vector<std::string> &argv,
                                              Seconds timeout = Seconds(15));

// Path of the tumble binary under test (TUMBLE_BIN, else the build's).
std::string tumble_path();
// The environment for running it on x, outside any Wayland session.
std::vector<std::string> tumble_env(const XServer &x);

// A viewable top-level window titled `title`, waited for up to timeout.
std::optional<Window> find_window(Display *dpy, const std::string &title, Seconds timeout);
struct Geometry {
    int x, y, width, height;
};
Geometry geometry(Display *dpy, Window w);

// A pixel's red, green and blue (0 to 255 each), read from w at (x, y) and
// decoded by w's visual, so that 16-, 24- and 30-bit windows read alike.
// Of the root window it is what the screen shows there, also when a
// compositor draws the windows.  nullopt when it cannot be read.
struct Rgb {
    int r, g, b;
};
std::optional<Rgb> pixel_at(Display *dpy, Window w, int x, int y);
// The same decoding for a pixel value of a visual with these masks.
Rgb rgb_by_masks(unsigned long pixel, unsigned long red_mask, unsigned long green_mask,
                 unsigned long blue_mask);
// Whether c is within `tolerance` of (r, g, b) in every channel.
bool near(const Rgb &c, int r, int g, int b, int tolerance);

// Waits until w shows the mid-green background near its top-left corner,
// which means a first frame has been presented and the program is in its
// frame loop, with the keyboard installed.
bool wait_first_frame(Display *dpy, Window w, Seconds timeout);

// Waits for tumble's window (a viewable top-level window titled "tumble")
// and for its first green frame.  On failure `why`, when given, says which
// of the two did not come, with what the program wrote on stderr.
std::optional<Window> wait_for_tumble(Display *dpy, const Process &demo, Seconds timeout,
                                      std::string *why = nullptr);

// Moves the pointer into w (focus follows it without a window manager),
// then holds the key down for `hold` as a person would, and lets go.
void hold_key(Display *dpy, Window w, const char *keysym_name, Seconds hold = Seconds(0.15));

// Sends WM_DELETE_WINDOW exactly as a window manager's close button does.
void send_close_request(Display *dpy, Window w);

// The current video mode's size, from the XFree86-VidMode extension.
Geometry video_mode(Display *dpy);

// The size of the screen (its root window) now.  A switch of the video mode
// through XRandR, as Wine makes it, resizes the screen; XFree86-VidMode's
// mode line does not always follow such a switch.
Geometry screen_size(Display *dpy);

// True when running as root (Xorg tests need it).
bool is_root();

// Process exit helpers for readable assertions.
std::string describe_status(int status);

}  // namespace harness
