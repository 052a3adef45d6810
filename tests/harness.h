// Test harness for running the real tumble binary on a private X server.
// The harness's header for the tests (harness_internal.h is what its own
// files share besides); it is written by concern in harness_process.cpp
// (processes, temporary folders, waiting, how a run ended),
// harness_emulator.cpp (the emulator and signal probe), harness_xserver.cpp
// (X servers, the slow link, a window manager), harness_run.cpp (what a run
// of tumble looks like), harness_input.cpp (keys, the pointer, close
// requests) and harness_mode.cpp (video mode and RandR).
//
// Every process started here dies with its owner: the objects kill the
// child's whole process group and reap it in their destructors, and the
// children also get SIGKILL from the kernel if the test process itself is
// killed (for example by a CTest time-out).  A grandchild, such as the
// program apitrace runs, then loses its X server with it and ends too.
#pragma once

#include "scene_constants.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <iosfwd>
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
//
// A program built for another machine (the arm64 build, say) runs under
// the emulator that TUMBLE_EMULATOR names ("qemu-aarch64 -L SYSROOT"), as
// the kernel's binfmt_misc would run it: its preloads (LD_PRELOAD) go to
// the emulated program, not to the emulator, and the emulator's own report
// of the program's death by a signal is not part of the program's stderr.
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
    // Whether it is stopped now, as /proc says (state T), as a job is after
    // Ctrl+Z.
    bool stopped() const;
    // The signal it stopped by, once it is stopped within the time-out
    // (waitpid's WUNTRACED, what a shell sees of its job).
    std::optional<int> wait_stopped(Seconds timeout);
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
    // The wait status once it has ended, or stopped when `options` has
    // WUNTRACED, within the time-out; an ending is kept in status_.
    std::optional<int> poll_status(int options, Seconds timeout);
    // How many threads of its own the emulator runs beside the program's.
    static int emulator_threads();
    pid_t pid_ = -1;
    bool emulated_ = false;
    std::optional<int> status_;
    struct rusage usage_ = {};
    std::string dir_;
};

// The monitor on XServer::xorg()'s dummy card: the modes it offers, by
// name ("1024x768", "800x600", "720x480", "640x480" or "640x400"; the
// desktop starts in the first, the largest), the horizontal sync range it
// takes, in kHz, which also keeps out the server's own modes that fall
// outside it, and the card's virtual screen ("WxH"; the first mode's size
// when empty), which RandR can make the screen as large as.
struct DummyMonitor {
    std::vector<std::string> modes = {"1024x768", "640x480"};
    std::string horiz_sync = "5.0-1000.0";
    std::string virtual_size = {};
};

// Removes path and everything in it, quietly: a clean-up that must not
// fail the test it ends (nothing there, or already gone, is fine).
void remove_tree(const std::string &path);

// A private directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    bool has(const std::string &name) const;  // whether path()/name exists

private:
    std::string path_;
};

// Makes X errors on the test process's own connections harmless from now
// on, for every connection (Xlib has one handler a process).  The
// program's windows come and go under the harness's feet (a window read
// just as the program ends, one Wine replaces, one mapped and gone before
// its name is read): that is no reason to end the test process, as Xlib's
// default handler would, before it could report what the program did.
// Each call's result still says whether it worked.  XServer::dpy() calls
// it; so does whatever opens a connection of its own.
void ignore_x_errors();

// A private X server on a display number it picks itself (-displayfd).
class XServer {
public:
    // Xvfb with a 1024x768 screen; extra arguments go to the server.
    static XServer xvfb(const std::vector<std::string> &extra = {});
    // Xorg with the dummy video driver, which can switch video modes, on
    // a monitor that offers what `monitor` says; extra arguments go to the
    // server.  Needs root.
    static XServer xorg(const DummyMonitor &monitor = {},
                        const std::vector<std::string> &extra = {});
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
// openbox, started as above, with a home and configuration of its own in
// `home`, so that it runs with the defaults a new user gets, whatever the
// one running the tests set up.
std::unique_ptr<Process> start_openbox(XServer &x, const TempDir &home);
// A client that takes something of x's screen (a window manager, a
// compositing manager), started and waited for until `taken` says it has;
// it throws when the client ends first or takes too long.  Ends with the
// object.
std::unique_ptr<Process> start_screen_taker(XServer &x, const std::vector<std::string> &argv,
                                            Seconds timeout, const std::function<bool()> &taken);

// Path of the tumble binary under test (TUMBLE_BIN, else the build's).
std::string tumble_path();
// True in the sanitizer build, whose runs of the program are slower.
bool sanitizer_build();
// The environment for running it on x, outside any Wayland session.
std::vector<std::string> tumble_env(const XServer &x);
// The same with the fault shim (tests/fault_shim.cpp) preloaded and its
// settings `faults` ("TUMBLE_SHIM_...=value") given.
std::vector<std::string> tumble_env_with_faults(const XServer &x,
                                                const std::vector<std::string> &faults);
// A test tool built for the same machine as the program under test
// (fault_shim.so, signal_probe): from TUMBLE_TEST_TOOLS, the directory of
// the build that TUMBLE_BIN comes from, else from this build.
std::string test_tool(const std::string &name);
// Whether the program under test runs under an emulator (TUMBLE_EMULATOR),
// being built for another machine.
bool tumble_is_emulated();

// Why the program under test cannot be given signal sig, or nothing when it
// can.  Natively it always can; under an emulator the signal probe tells
// whether a handler of the program's gets it (qemu 7.2 hands SIGRTMIN on as
// signal 32, which the C library keeps for itself); SIGSTOP and SIGKILL,
// which no handler gets, always can.
std::optional<std::string> signal_not_carried(int sig);
// Why a program of the build under test cannot be run as user uid and
// group gid here, or nothing when it can: its build tree may be out of
// that user's reach (a checkout under /root), which qemu, reading the
// program and its sysroot as that user, runs into at once.
std::optional<std::string> cannot_run_as(int uid, int gid);

// A viewable top-level window titled `title` (and, when given, one that
// `wanted` accepts), waited for up to timeout.
std::optional<Window> find_window(Display *dpy, const std::string &title, Seconds timeout,
                                  const std::function<bool(Window)> &wanted = {});
// A width and a height, compared whole, so that a check reads as its claim:
// EXPECT_EQ(geometry(dpy, w).size(), kDisplay).
struct Size {
    int width, height;
};
bool operator==(const Size &a, const Size &b);
bool operator!=(const Size &a, const Size &b);
std::ostream &operator<<(std::ostream &os, const Size &s);  // "WxH"
// tumble's display, full-screen or a window.
constexpr Size kDisplay{display_width, display_height};

struct Geometry {
    int x, y, width, height;
    Size size() const { return {width, height}; }
};
std::ostream &operator<<(std::ostream &os, const Geometry &g);  // "WxH"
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
// Whether w is a window no window manager may manage (override-redirect),
// as a full-screen display is.
bool override_redirect(Display *dpy, Window w);

// Whether c is within `tolerance` of (r, g, b), or of `want`, in every channel.
bool near(const Rgb &c, int r, int g, int b, int tolerance);
bool near(const Rgb &c, const Rgb &want, int tolerance);

// tumble's background as a picture of 8 bits a channel shows it (0.5 is 128).
constexpr int eight_bit(float channel) { return static_cast<int>(channel * 255.0f + 0.5f); }
constexpr Rgb kBackground{eight_bit(background_red), eight_bit(background_green),
                          eight_bit(background_blue)};

// Waits until w shows the background (kBackground) near its top-left corner,
// which means a first frame has been presented and the program is in its
// frame loop, with the keyboard installed.
bool wait_first_frame(Display *dpy, Window w, Seconds timeout);

// tumble's window as it shows a first frame, if it does now: a viewable
// window titled "tumble", other than `other`, with the green background.
// The first window of that title need not be it: Allegro's own window,
// titled the same, is mapped for a moment while the display opens (long
// enough to be seen under some compositors), and while a full-screen
// attempt falls back to a window AllegroGL's full-screen window is too.
std::optional<Window> tumble_showing_frame(Display *dpy, Window other = 0);

// Waits for tumble's window and its first green frame (tumble_showing_frame).
// On failure `why`, when given, says which of the two did not come (no
// window of that title at all, or none with the green background), with
// what the program wrote on stderr.
std::optional<Window> wait_for_tumble(Display *dpy, const Process &demo, Seconds timeout,
                                      std::string *why = nullptr);

// Moves the pointer into w (focus follows it without a window manager),
// then presses the key for `hold` (press_key) and lets go.
void hold_key(Display *dpy, Window w, const char *keysym_name, Seconds hold = Seconds(0.15));

// Moves the pointer to the middle of w at once.
void point_at(Display *dpy, Window w);

// Presses the key on XTEST's keyboard and lets go of it `hold` later,
// wherever the keyboard's input goes now.  A hold of 0 sends the press and
// the release back to back, flushed one after the other with no wait
// between, as remote desktops, on-screen keyboards and test tools do.
void press_key(Display *dpy, const char *keysym_name, Seconds hold);

// The same for a key named by its keycode, as one physical key is pressed
// whatever keymap is set now.
void press_keycode(Display *dpy, unsigned keycode, Seconds hold);

// Puts the key down or lets it up on XTEST's keyboard, for a key held
// across other steps.
void set_key_down(Display *dpy, const char *keysym_name, bool down);

// The window that has the keyboard's input focus now (an X window id, or
// None/PointerRoot as X gives them).
Window input_focus(Display *dpy);

// Alt+Tab on XTEST's keyboard, as a person switches windows: Alt held
// across a short press of Tab and 0.3 s beyond.
void press_alt_tab(Display *dpy);

// Turns the server's key auto-repeat on or off: with it off, a key held
// down sends one press and nothing more until it is let go.
void set_auto_repeat(Display *dpy, bool on);

// Tells the moment a window appears on the screen: the root window's
// MapNotify, seen through SubstructureNotify from the moment the watch is
// made.  Uses a connection of its own, so that no other reader takes its
// events; keys sent through dpy() follow the map without a detour.
class MapWatch {
public:
    explicit MapWatch(const XServer &x);
    ~MapWatch();
    MapWatch(const MapWatch &) = delete;
    MapWatch &operator=(const MapWatch &) = delete;

    // The next top-level window titled `title` to be mapped, as soon as its
    // MapNotify arrives, within timeout.
    std::optional<Window> next_mapped(const std::string &title, Seconds timeout);
    Display *dpy() { return dpy_; }

private:
    Display *dpy_ = nullptr;
};

// Sends WM_DELETE_WINDOW exactly as a window manager's close button does.
void send_close_request(Display *dpy, Window w);

// The current video mode's size, from the XFree86-VidMode extension.
Geometry video_mode(Display *dpy);

// The part of the screen XFree86-VidMode shows: its viewport's place and
// the mode's size.  set_viewport() moves it, as xvidtune does.
Geometry viewport(Display *dpy);
void set_viewport(Display *dpy, int x, int y);

// Where the screen's first output in use shows, as RandR has it: its
// CRTC's place and the size of its mode.  Read without making the server
// probe its outputs.
Geometry output_geometry(Display *dpy);

// Moves that output to (x, y) on the screen, as `xrandr --output NAME
// --pos XxY` does.
void place_output(Display *dpy, int x, int y);

// Switches the video mode through XFree86-VidMode, as xvidtune or the
// server's Ctrl+Alt+Keypad-Plus do, to the first mode of that size.
void switch_video_mode(Display *dpy, int width, int height);

// The size of the screen (its root window) now.  A switch of the video mode
// through XRandR, as Wine makes it, resizes the screen; XFree86-VidMode's
// mode line does not always follow such a switch.
Geometry screen_size(Display *dpy);

// The screen's configuration as RandR 1.1 gives it: size and refresh rate.
// Asking makes the server look at its outputs again, after which
// XFree86-VidMode reports the mode RandR set: read the mode line first.
struct RandrConfig {
    int width, height, rate;
};
bool operator==(const RandrConfig &a, const RandrConfig &b);
std::ostream &operator<<(std::ostream &os, const RandrConfig &c);
RandrConfig randr_config(Display *dpy);

// Resizes the screen through RandR as a desktop's display settings do
// (`xrandr -s WxH`), at the first rate RandR offers for that size, and
// returns what it set.  XFree86-VidMode's mode line is left as it was.
RandrConfig set_screen_size(Display *dpy, int width, int height);

// Whether `done` comes true within timeout, looked at every `every`: the
// one wait for a state that has no event to wait on.  It looks at least
// once, also with a timeout of 0.
bool poll_until(Seconds timeout, const std::function<bool()> &done,
                std::chrono::milliseconds every = std::chrono::milliseconds(20));

// The CPU time (user and system, every thread) process pid has used so
// far, from /proc/PID/stat; -1 when it cannot be read.
double cpu_seconds(pid_t pid);

// The number in the file the fault shim's TUMBLE_SHIM_FRAME_COUNT names:
// frames presented so far (0 before the first, or without the file).
long frames_presented(const std::string &path);

// True when running as root (Xorg tests need it).
bool is_root();

// A wait status in words: "exit status 1", "killed by signal 15 (Terminated)".
std::string describe_status(int status);

// How a run is meant to end: with an exit status or killed by a signal, and
// what it may have written by then.
enum class Output {
    Any,       // whatever it wrote
    NoStderr,  // nothing on stderr
    None,      // nothing on stderr or stdout
};
struct Ending {
    bool by_signal;
    int number;  // the exit status, or the signal
    Output output;
};
Ending exited(int status, Output output = Output::Any);
Ending killed_by(int sig, Output output = Output::Any);
// An ending in words: "exit status 0", "death by Terminated".
std::string describe(const Ending &e);
// Whether wait status `status` is the ending `want` (its output aside).
bool ended_as(int status, const Ending &want);

// Waits up to `within` for p to end, and says what went wrong with its
// ending against `want`: "" when it ended so, else which part did not,
// after what (`after`, "Esc" say): "still running 2 s after Esc", "wanted
// exit status 0 after Esc, got killed by signal 11 (...)", "... wrote on
// stderr: ...", with its stderr.  With `late` above 0, a run still going at
// `within` is waited for that much longer, to say whether it ended late or
// hangs.  For `EXPECT_EQ(wrong_ending(...), "")`.
std::string wrong_ending(Process &p, const Ending &want, Seconds within, const std::string &after,
                         Seconds late = Seconds(0));

}  // namespace harness
