// The desktop's screen as tumble finds it and leaves it, on Xorg with the
// dummy driver (root only): full-screen only at 640x480, the mode and size
// the desktop had put back however the program ends, also when the desktop
// was not in the first mode the server lists, a screen wider than its
// output kept so, and a copy already full-screen left alone.  Full-screen
// holds no grab: a screen locker locks, the screen is handed back
// meanwhile and taken again after, the pointer stays on the picture
// without a grab, and a stop signal at any moment leaves the desktop its
// mode and its keyboard.
#include "harness.h"
#include "tumble_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/xf86vmode.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <thread>

using namespace harness;

namespace {

constexpr Seconds kStart{15};  // llvmpipe start-up under a loaded CI machine
constexpr Seconds kEnd{2};     // how soon an ending must be done

class OnXorg : public testing::Test {
protected:
    void SetUp() override
    {
        if (!is_root())
            GTEST_SKIP() << "needs root to start Xorg with the dummy video driver";
    }
};

// Runs xrandr on x with `args`, as a desktop's display settings do.
void run_xrandr(const XServer &x, std::vector<std::string> args)
{
    args.insert(args.begin(), "/usr/bin/xrandr");
    Process xrandr(args, {x.env()});
    const std::optional<int> st = xrandr.wait(kStart);
    ASSERT_TRUE(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "xrandr: " << xrandr.err();
}

bool same_place(const Geometry &a, const Geometry &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::string place(const Geometry &g)
{
    return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) +
           "+" + std::to_string(g.y);
}

// ---- A desktop not in the first mode ---------------------------------------

// Desktops in 800x600 on a card whose first mode is 1024x768: resized
// through RandR by the desktop's display settings, while XFree86-VidMode's
// list still starts with 1024x768, which the screen can no longer take; or,
// on a server without RandR, switched through XFree86-VidMode itself.
enum class Desktop { ResizedThroughRandr, SwitchedThroughVidMode };
enum class Ending {
    Esc,
    CloseButton,
    Sigterm,
    FailedSetUp,   // the timer's installation fails, after the switch
    EscInAWindow,  // full-screen failed once it had switched: no keyboard grab
};
struct DesktopCase {
    const char *name;
    Desktop desktop;
    Ending ending;
    // XFree86-VidMode's switches carried out through RandR too, as on real
    // drivers.
    bool real_driver = false;
};
void PrintTo(const DesktopCase &c, std::ostream *os) { *os << c.name; }

// Runs tumble on x with the fault shim's `faults` and ends it as `ending`
// says, checking how it ended.
void run_and_end(XServer &x, Ending ending, std::vector<std::string> faults)
{
    if (ending == Ending::FailedSetUp) {
        // Slowly enough for the switch to be seen.
        faults.insert(faults.end(),
                      {"TUMBLE_SHIM_FAIL=install_timer", "TUMBLE_SHIM_FAIL_AFTER_MS=500"});
        Process demo({tumble_path()}, tumble_env_with_faults(x, faults));
        bool switched = false;
        poll_until(
            kStart,
            [&] { return (switched = video_mode(x.dpy()).size() == kDisplay) || !demo.running(); },
            std::chrono::milliseconds(10));
        EXPECT_TRUE(switched) << "never went full-screen at 640x480";
        // Set-up goes on after the switch: the bound is set-up's.
        EXPECT_EQ(wrong_ending(demo, exited(1), kStart, "the failed set-up"), "");
        EXPECT_EQ(demo.err(), "tumble: cannot install the timer: no reason given\n");
        return;
    }

    if (ending == Ending::EscInAWindow)
        faults.push_back("TUMBLE_SHIM_REFUSE_GRAB=1");
    Process demo({tumble_path()}, tumble_env_with_faults(x, faults));
    const Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    const Geometry during = video_mode(x.dpy());
    if (ending == Ending::EscInAWindow) {
        EXPECT_EQ(during.size(), (Size{800, 600}))
            << "the mode is " << during << " under the window";
    } else {
        ASSERT_EQ(during.size(), kDisplay) << "did not go full-screen";
    }

    if (ending == Ending::CloseButton) {
        send_close_request(x.dpy(), w);
        EXPECT_EQ(wrong_ending(demo, exited(0), kEnd, "the close button"), "");
    } else if (ending == Ending::Sigterm) {
        demo.signal(SIGTERM);
        EXPECT_EQ(wrong_ending(demo, killed_by(SIGTERM), kEnd, "SIGTERM"), "");
    } else {
        hold_key(x.dpy(), w, "Escape");
        EXPECT_EQ(wrong_ending(demo, exited(0), kEnd, "Esc"), "");
    }
    EXPECT_EQ(demo.err(), "");
}

// Whether XFree86-VidMode's zoom (the server's Ctrl+Alt+Keypad-Plus) works,
// as it does unless a program locked it and left it locked.
bool zoom_works(Display *dpy)
{
    const Geometry before = video_mode(dpy);
    XF86VidModeSwitchMode(dpy, DefaultScreen(dpy), 1);
    XSync(dpy, False);
    const Geometry after = video_mode(dpy);
    if (after.size() == before.size())
        return false;
    XF86VidModeSwitchMode(dpy, DefaultScreen(dpy), -1);
    XSync(dpy, False);
    return true;
}

// A file the fault shim writes to, one line a mode switch, removed with
// the object.
class SwitchLog {
public:
    SwitchLog() : path_(dir_.path() + "/switches") { std::ofstream(path_).close(); }
    const std::string &path() const { return path_; }
    std::vector<std::string> lines() const
    {
        std::ifstream in(path_);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    }

private:
    TempDir dir_;
    std::string path_;
};

class DesktopIn800x600 : public OnXorg, public testing::WithParamInterface<DesktopCase> {};

TEST_P(DesktopIn800x600, GetsItsModeAndSizeBack)
{
    const bool randr = GetParam().desktop == Desktop::ResizedThroughRandr;
    XServer x = XServer::xorg({{"1024x768", "800x600", "640x480"}},
                              randr ? std::vector<std::string>{}
                                    : std::vector<std::string>{"-extension", "RANDR"});
    RandrConfig desktop = {};
    if (randr)
        desktop = set_screen_size(x.dpy(), 800, 600);
    else
        switch_video_mode(x.dpy(), 800, 600);
    const Geometry screen = screen_size(x.dpy());

    // Every mode switch the program asks for, the libraries' included.
    const SwitchLog switches;
    std::vector<std::string> faults = {"TUMBLE_SHIM_SWITCH_LOG=" + switches.path()};
    if (GetParam().real_driver)
        faults.emplace_back("TUMBLE_SHIM_VIDMODE_THROUGH_RANDR=1");
    run_and_end(x, GetParam().ending, faults);

    // The mode line first: asking RandR makes the server bring it up to date.
    const Geometry mode = video_mode(x.dpy());
    EXPECT_EQ(mode.size(), (Size{800, 600})) << "XFree86-VidMode's mode left at " << mode;
    const Geometry size = screen_size(x.dpy());
    EXPECT_EQ(size.size(), screen.size()) << "the screen left at " << size << ", was " << screen;
    if (randr) {
        EXPECT_EQ(randr_config(x.dpy()), desktop);
    } else {
        EXPECT_TRUE(zoom_works(x.dpy())) << "XFree86-VidMode's mode switching left locked";
    }
    // AllegroGL's failed full-screen attempt switches to the first mode of
    // its list; no other ending may pass through any mode but these two.
    if (GetParam().ending != Ending::EscInAWindow) {
        const std::vector<std::string> lines = switches.lines();
        // The switch to full-screen is logged: the log is being written.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "640x480"), lines.end())
            << "no switch to 640x480 logged";
        for (const std::string &line : lines)
            EXPECT_TRUE(line == "640x480" || line == "800x600") << "switched to " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DesktopIn800x600,
    testing::Values(
        DesktopCase{"RandrEsc", Desktop::ResizedThroughRandr, Ending::Esc},
        DesktopCase{"RandrCloseButton", Desktop::ResizedThroughRandr, Ending::CloseButton},
        DesktopCase{"RandrSigterm", Desktop::ResizedThroughRandr, Ending::Sigterm},
        DesktopCase{"RandrFailedSetUp", Desktop::ResizedThroughRandr, Ending::FailedSetUp},
        DesktopCase{"RandrRealDriverEsc", Desktop::ResizedThroughRandr, Ending::Esc, true},
        DesktopCase{"VidModeEsc", Desktop::SwitchedThroughVidMode, Ending::Esc},
        DesktopCase{"VidModeEscInAWindow", Desktop::SwitchedThroughVidMode, Ending::EscInAWindow}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- A screen wider than its output ------------------------------------------

// A desktop on a 2048x768 screen with one 1024x768 output, made so through
// RandR as `xrandr --fb` does: panned, XFree86-VidMode's viewport in the
// middle; or the output placed on the screen's right half.  With the
// dummy driver's XFree86-VidMode kept apart from RandR, or with its
// switches carried out through RandR too, as on real drivers, where they
// put the output at the top left (the dummy driver alone never moves it).
enum class Wide { Panned, OutputOnTheRight };
struct WideCase {
    const char *name;
    Wide layout;
    bool real_driver;
    Ending ending;
};
void PrintTo(const WideCase &c, std::ostream *os) { *os << c.name; }

class ScreenWiderThanItsOutput : public OnXorg, public testing::WithParamInterface<WideCase> {};

TEST_P(ScreenWiderThanItsOutput, GetsItsViewportAndLayoutBack)
{
    XServer x = XServer::xorg({{"1024x768", "640x480"}, "5.0-1000.0", "2048x768"});
    Display *dpy = x.dpy();
    run_xrandr(x, {"--fb", "2048x768"});
    if (HasFatalFailure())
        return;
    if (GetParam().layout == Wide::Panned)
        set_viewport(dpy, 512, 0);
    else
        place_output(dpy, 1024, 0);
    const Geometry screen = screen_size(dpy), shown = viewport(dpy), output = output_geometry(dpy);
    ASSERT_EQ(screen.width, 2048) << "the screen is " << screen;
    if (GetParam().layout == Wide::Panned) {
        ASSERT_EQ(shown.x, 512) << "the viewport is " << place(shown);
    } else {
        ASSERT_EQ(output.x, 1024) << "the output is " << place(output);
    }

    std::vector<std::string> faults;
    if (GetParam().real_driver)
        faults.emplace_back("TUMBLE_SHIM_VIDMODE_THROUGH_RANDR=1");
    run_and_end(x, GetParam().ending, faults);

    const Geometry screen_after = screen_size(dpy), shown_after = viewport(dpy),
                   output_after = output_geometry(dpy);
    EXPECT_TRUE(same_place(screen_after, screen)) << "the screen left at " << screen_after;
    EXPECT_TRUE(same_place(shown_after, shown))
        << "the viewport left at " << place(shown_after) << ", was " << place(shown);
    EXPECT_TRUE(same_place(output_after, output))
        << "the output left at " << place(output_after) << ", was " << place(output);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ScreenWiderThanItsOutput,
    testing::Values(WideCase{"PannedEsc", Wide::Panned, false, Ending::Esc},
                    WideCase{"PannedSigterm", Wide::Panned, false, Ending::Sigterm},
                    WideCase{"PannedRealDriverEsc", Wide::Panned, true, Ending::Esc},
                    WideCase{"OutputOnTheRightRealDriverEsc", Wide::OutputOnTheRight, true,
                             Ending::Esc},
                    WideCase{"OutputOnTheRightRealDriverSigterm", Wide::OutputOnTheRight, true,
                             Ending::Sigterm}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Someone else changes the screen during the run -------------------------

// What the desktop's display settings, a hotkey daemon or a monitor plugged
// in do while tumble is full-screen: the screen they leave is the one the
// user wants, and it stays so after Esc.
enum class Change { RandrSize, RandrOutputMode, VidModeSwitch };
struct ChangeCase {
    const char *name;
    Change change;
    int screen_width, screen_height;  // the root window's size it leaves
};
void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.name; }

class ScreenChangedDuringTheRun : public OnXorg, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ScreenChangedDuringTheRun, IsKeptAfterEsc)
{
    XServer x = XServer::xorg({{"1024x768", "800x600", "640x480"}});
    Display *dpy = x.dpy();
    Process demo({tumble_path()}, tumble_env(x));
    const Window w = tumble_window(dpy, demo, kStart);
    ASSERT_NE(w, 0u);
    ASSERT_EQ(video_mode(dpy).size(), kDisplay) << "did not go full-screen";

    switch (GetParam().change) {
    case Change::RandrSize:  // xrandr -s 800x600
        set_screen_size(dpy, 800, 600);
        break;
    case Change::RandrOutputMode:
        run_xrandr(x, {"--output", "DUMMY0", "--mode", "800x600"});
        if (HasFatalFailure())
            return;
        break;
    case Change::VidModeSwitch:  // xvidtune, or another full-screen program
        switch_video_mode(dpy, 800, 600);
        break;
    }

    hold_key(dpy, w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0), kEnd, "Esc"), "");
    EXPECT_EQ(demo.err(), "");
    // The mode line first: asking RandR makes the server bring it up to date.
    const Geometry mode = video_mode(dpy);
    EXPECT_EQ(mode.size(), (Size{800, 600})) << "the mode left at " << mode;
    const Geometry size = screen_size(dpy);
    EXPECT_EQ(size.size(), (Size{GetParam().screen_width, GetParam().screen_height}))
        << "the screen left at " << size;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ScreenChangedDuringTheRun,
    testing::Values(ChangeCase{"RandrSize", Change::RandrSize, 800, 600},
                    ChangeCase{"RandrOutputMode", Change::RandrOutputMode, 800, 600},
                    ChangeCase{"VidModeSwitch", Change::VidModeSwitch, 1024, 768}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Stopped as a job while full-screen ------------------------------------

// Whether another client can grab the keyboard and the pointer now, as a
// desktop's own clients must while tumble is stopped.  Each grab is let go
// at once.
bool keyboard_free(Display *dpy)
{
    const bool grabbed = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync,
                                       GrabModeAsync, CurrentTime) == GrabSuccess;
    XUngrabKeyboard(dpy, CurrentTime);
    XSync(dpy, False);
    return grabbed;
}

bool pointer_free(Display *dpy)
{
    const bool grabbed = XGrabPointer(dpy, DefaultRootWindow(dpy), False, 0, GrabModeAsync,
                                      GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    XUngrabPointer(dpy, CurrentTime);
    XSync(dpy, False);
    return grabbed;
}

bool is_mode(const Geometry &g, Size size) { return g.size() == size; }

// tumble's window once it shows a first frame full-screen at 640x480, or 0
// after a failure that says which did not come.
Window wait_for_full_screen(Display *dpy, const Process &demo)
{
    const Window w = tumble_window(dpy, demo, kStart);
    if (w != 0 && !is_mode(video_mode(dpy), kDisplay)) {
        ADD_FAILURE() << "did not go full-screen: the mode is " << video_mode(dpy);
        return 0;
    }
    return w;
}

// Waits until the video mode is of that size.
bool wait_for_mode(Display *dpy, Size size, Seconds timeout)
{
    return poll_until(
        timeout, [&] { return is_mode(video_mode(dpy), size); }, std::chrono::milliseconds(10));
}

// The server tumble is stopped on: the harness's usual one; one without
// RandR, whose re-probe on the dummy driver would otherwise put the mode
// back by itself; one panned as on a 2048x768 screen (`xrandr --fb`) with
// the viewport in the middle; one whose monitor also has modes 640 wide or
// 480 high besides 640x480.
enum class StopServer { Usual, WithoutRandr, Panned, Near640x480Modes };

struct StopCase {
    const char *name;
    int sig;
    // Another client holds the keyboard when tumble is continued, so that
    // full-screen cannot be had again: it carries on in a window.
    bool keyboard_taken_at_continue;
    StopServer server = StopServer::Usual;
};
void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class StoppedInFullScreen : public OnXorg, public testing::WithParamInterface<StopCase> {};

// The program is a job of the test's session in a process group of its own,
// as a shell starts it, so that the stop signals are not discarded.
XServer stop_server(StopServer server)
{
    switch (server) {
    case StopServer::WithoutRandr:
        return XServer::xorg({}, {"-extension", "RANDR"});
    case StopServer::Panned: {
        XServer x = XServer::xorg({{"1024x768", "640x480"}, "5.0-1000.0", "2048x768"});
        run_xrandr(x, {"--fb", "2048x768"});
        set_viewport(x.dpy(), 512, 0);
        return x;
    }
    case StopServer::Near640x480Modes:
        return XServer::xorg({{"1024x768", "720x480", "640x480", "640x400"}});
    case StopServer::Usual:
        break;
    }
    return XServer::xorg();
}

TEST_P(StoppedInFullScreen, LeavesTheDesktopFreeAndTakesFullScreenBackOnContinue)
{
    XServer x = stop_server(GetParam().server);
    if (HasFatalFailure())
        return;
    Display *dpy = x.dpy();
    const Geometry desktop = viewport(dpy);
    ASSERT_TRUE(is_mode(desktop, {1024, 768})) << "the desktop is in " << desktop;
    if (GetParam().server == StopServer::Panned) {
        ASSERT_EQ(desktop.x, 512) << "the viewport is " << place(desktop);
    }
    Process demo({tumble_path()}, tumble_env(x));
    const Window w = wait_for_full_screen(dpy, demo);
    ASSERT_NE(w, 0u);

    demo.signal(GetParam().sig);
    const std::optional<int> stopped_by = demo.wait_stopped(kStart);
    ASSERT_TRUE(stopped_by) << "not stopped " << kStart.count() << " s after "
                            << strsignal(GetParam().sig) << "; stderr: " << demo.err();
    EXPECT_EQ(*stopped_by, GetParam().sig) << "stopped by " << strsignal(*stopped_by);
    EXPECT_TRUE(demo.stopped()) << "/proc does not say it is stopped";
    const Geometry stopped_view = viewport(dpy);
    EXPECT_TRUE(same_place(stopped_view, desktop))
        << "the viewport is " << place(stopped_view) << " while it is stopped, was "
        << place(desktop);
    EXPECT_TRUE(keyboard_free(dpy))
        << "another client cannot grab the keyboard while it is stopped";
    EXPECT_TRUE(pointer_free(dpy)) << "another client cannot grab the pointer while it is stopped";

    const bool taken = GetParam().keyboard_taken_at_continue;
    if (taken) {
        ASSERT_EQ(XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync,
                                CurrentTime),
                  GrabSuccess);
    }
    demo.signal(SIGCONT);
    if (taken) {
        // A managed 640x480 window at the desktop's mode, with frames on it.
        std::optional<Window> window = find_window(
            dpy, "tumble", kStart, [dpy](Window found) { return !override_redirect(dpy, found); });
        ASSERT_TRUE(window) << "no window after SIGCONT; stderr: " << demo.err();
        EXPECT_TRUE(wait_first_frame(dpy, *window, kStart)) << "the window shows no frame";
        const Geometry g = geometry(dpy, *window);
        EXPECT_EQ(g.size(), kDisplay) << "the window is " << g;
        EXPECT_TRUE(is_mode(video_mode(dpy), {1024, 768})) << "switched under another's grab";
        XUngrabKeyboard(dpy, CurrentTime);
        XSync(dpy, False);
        hold_key(dpy, *window, "Escape");
    } else {
        // Full-screen again holds no grab: the keyboard's focus is tumble's
        // window, and another client can still grab the keyboard.
        EXPECT_TRUE(wait_for_mode(dpy, kDisplay, kStart)) << "not full-screen again after SIGCONT";
        EXPECT_TRUE(poll_until(kEnd, [&] { return input_focus(dpy) == w; }))
            << "the keyboard's focus is not tumble's window again";
        EXPECT_TRUE(keyboard_free(dpy)) << "tumble grabbed the keyboard again";
        EXPECT_TRUE(wait_first_frame(dpy, w, kStart)) << "no frame after SIGCONT";
        hold_key(dpy, w, "Escape");
    }
    EXPECT_EQ(wrong_ending(demo, exited(0), kEnd, "Esc"), "");
    EXPECT_EQ(demo.err(), "");
    const Geometry after = viewport(dpy);
    EXPECT_TRUE(same_place(after, desktop))
        << "the viewport left at " << place(after) << ", was " << place(desktop);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedInFullScreen,
    testing::Values(StopCase{"Sigtstp", SIGTSTP, false}, StopCase{"Sigttou", SIGTTOU, false},
                    StopCase{"SigttinKeyboardTakenAtContinue", SIGTTIN, true},
                    StopCase{"SigtstpWithoutRandr", SIGTSTP, false, StopServer::WithoutRandr},
                    StopCase{"SigtstpPanned", SIGTSTP, false, StopServer::Panned},
                    StopCase{"SigtstpNear640x480Modes", SIGTSTP, false,
                             StopServer::Near640x480Modes}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Full-screen holds no grab ---------------------------------------------

// Whether another client's keyboard grab is refused now because someone
// holds the keyboard; a grab that succeeds is let go at once.
bool keyboard_held_by_another(Display *dpy)
{
    const int result = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync,
                                     GrabModeAsync, CurrentTime);
    XUngrabKeyboard(dpy, CurrentTime);
    XSync(dpy, False);
    return result == AlreadyGrabbed;
}

// tumble's full-screen window over the picture: viewable at 0,0, with the
// keyboard's focus, and the screen at 640x480.
bool full_screen_on(Display *dpy, Window w)
{
    XWindowAttributes a;
    return is_mode(video_mode(dpy), kDisplay) && XGetWindowAttributes(dpy, w, &a) &&
           a.map_state == IsViewable && a.x == 0 && a.y == 0 && a.override_redirect &&
           input_focus(dpy) == w;
}

struct LockerCase {
    const char *name;
    std::vector<std::string> argv;  // the locker, as a hotkey starts it
    std::vector<std::string> env;   // besides DISPLAY
    // A compositing manager draws every window, covered or not: only
    // tumble's own state then keeps it from drawing while handed back.
    bool under_a_compositor = false;
};
void PrintTo(const LockerCase &c, std::ostream *os) { *os << c.name; }

class LockedWhileFullScreen : public OnXorg, public testing::WithParamInterface<LockerCase> {};

// A locker started by hand, with nothing else on the screen: it gets the
// keyboard and the pointer, the desktop's mode is back while it runs, and
// once it is ended tumble is full-screen again and Esc ends it.
TEST_P(LockedWhileFullScreen, LocksAtTheDesktopsModeAndFullScreenComesBackAfter)
{
    const LockerCase &c = GetParam();
    if (access(c.argv[0].c_str(), X_OK) != 0)
        GTEST_SKIP() << c.argv[0] << " is not installed";
    XServer x = XServer::xorg();
    Display *dpy = x.dpy();
    std::unique_ptr<Process> compositor;
    if (c.under_a_compositor) {
        const Atom selection = XInternAtom(dpy, "_NET_WM_CM_S0", False);
        compositor = start_screen_taker(x, {"/usr/bin/xcompmgr"}, kStart,
                                        [&] { return XGetSelectionOwner(dpy, selection) != None; });
    }
    TempDir marks;
    const std::string count = marks.path() + "/frames";
    Process demo({tumble_path()}, tumble_env_with_faults(x, {"TUMBLE_SHIM_FRAME_COUNT=" + count}));
    const Window w = wait_for_full_screen(dpy, demo);
    ASSERT_NE(w, 0u);

    std::vector<std::string> env = c.env;
    env.push_back(x.env());
    Process locker(c.argv, env);
    const auto started = std::chrono::steady_clock::now();
    auto mode_back_or_locker_gone = [&] {
        return is_mode(video_mode(dpy), {1024, 768}) || !locker.running();
    };
    EXPECT_TRUE(poll_until(kEnd, mode_back_or_locker_gone))
        << "the mode is still " << video_mode(dpy) << " with " << c.name << " started";
    // Nothing must happen in this time: the locker goes on locking, and
    // tumble, handed back, draws nothing.
    const long frames_locked = frames_presented(count);
    const Seconds so_far = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(poll_until(Seconds(2) - so_far, [&] { return !locker.running(); }))
        << c.name << " ended: " << locker.err();
    ASSERT_TRUE(locker.running());
    EXPECT_EQ(frames_presented(count), frames_locked) << "frames presented while locked";
    EXPECT_TRUE(keyboard_held_by_another(dpy)) << c.name << " does not hold the keyboard";
    EXPECT_TRUE(is_mode(video_mode(dpy), {1024, 768}))
        << "the mode is " << video_mode(dpy) << " while locked";

    locker.signal(SIGTERM);
    ASSERT_TRUE(locker.wait(kEnd)) << c.name << " did not end on SIGTERM";
    EXPECT_TRUE(poll_until(kEnd, [&] { return full_screen_on(dpy, w); }))
        << "not full-screen again after the lock: the mode is " << video_mode(dpy);
    const long frames = frames_presented(count);
    EXPECT_TRUE(poll_until(kEnd, [&] { return frames_presented(count) > frames + 5; }))
        << "no frames after the lock";
    hold_key(dpy, w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0, Output::NoStderr), kEnd, "Esc"), "");
    EXPECT_TRUE(is_mode(video_mode(dpy), {1024, 768})) << "the mode left at " << video_mode(dpy);
}

INSTANTIATE_TEST_SUITE_P(
    Lockers, LockedWhileFullScreen,
    testing::Values(LockerCase{"I3lock", {"/usr/bin/i3lock", "-n"}, {}},
                    LockerCase{"I3lockUnderXcompmgr", {"/usr/bin/i3lock", "-n"}, {}, true},
                    LockerCase{
                        "Xsecurelock", {"/usr/bin/xsecurelock"}, {"XSECURELOCK_NO_COMPOSITE=1"}}),
    [](const auto &info) { return std::string(info.param.name); });

using BriefGrab = OnXorg;

// A grab let go at once (a hotkey daemon's key, a menu flashed) is waited
// out: handing the screen back for it would cost two mode switches, a
// black screen for a second or two on a real monitor.
TEST_F(BriefGrab, CostsNoModeSwitch)
{
    XServer x = XServer::xorg();
    Display *dpy = x.dpy();
    const SwitchLog switches;
    Process demo({tumble_path()},
                 tumble_env_with_faults(x, {"TUMBLE_SHIM_SWITCH_LOG=" + switches.path()}));
    const Window w = wait_for_full_screen(dpy, demo);
    ASSERT_NE(w, 0u);
    const std::size_t before = switches.lines().size();
    ASSERT_GE(before, 1u) << "the switch to full-screen was not logged";

    ASSERT_EQ(XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              GrabSuccess);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the grab's length
    XUngrabKeyboard(dpy, CurrentTime);
    XSync(dpy, False);
    // Nothing must happen in this time: no switch, full-screen throughout.
    EXPECT_FALSE(poll_until(Seconds(0.5), [&] { return switches.lines().size() > before; }))
        << "switched for a 50 ms grab: " << switches.lines().back();
    EXPECT_TRUE(full_screen_on(dpy, w)) << "not full-screen after a 50 ms grab";
    hold_key(dpy, w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0, Output::NoStderr), kEnd, "Esc"), "");
}

using PointerInFullScreen = OnXorg;

// The pointer pushed by a mouse's relative motion towards every edge and
// corner of the picture, and 2000 pixels beyond, stays on it: the parts of
// the screen outside the 640x480 viewport cannot be seen.
TEST_F(PointerInFullScreen, StaysOnThePictureAtEveryEdgeAndCorner)
{
    XServer x = XServer::xorg();
    Display *dpy = x.dpy();
    Process demo({tumble_path()}, tumble_env(x));
    const Window w = wait_for_full_screen(dpy, demo);
    ASSERT_NE(w, 0u);

    const struct {
        const char *name;
        int dx, dy;
        int x, y;  // where it ends (-1: anywhere on that axis)
    } pushes[] = {{"right", 1, 0, 639, -1},         {"left", -1, 0, 0, -1},
                  {"down", 0, 1, -1, 479},          {"up", 0, -1, -1, 0},
                  {"bottom right", 1, 1, 639, 479}, {"top right", 1, -1, 639, 0},
                  {"bottom left", -1, 1, 0, 479},   {"top left", -1, -1, 0, 0}};
    for (const auto &push : pushes) {
        SCOPED_TRACE(push.name);
        XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 320, 240);
        int x_at = 0, y_at = 0;
        for (int step = 0; step < 40; ++step) {
            XTestFakeRelativeMotionEvent(dpy, 50 * push.dx, 50 * push.dy, 0);
            XSync(dpy, False);
            Window root = 0, child = 0;
            int wx = 0, wy = 0;
            unsigned mask = 0;
            XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x_at, &y_at, &wx, &wy,
                          &mask);
            ASSERT_TRUE(x_at >= 0 && x_at < kDisplay.width && y_at >= 0 && y_at < kDisplay.height)
                << "the pointer left the picture at " << x_at << "," << y_at;
        }
        if (push.x >= 0) {
            EXPECT_EQ(x_at, push.x) << "did not reach the edge";
        }
        if (push.y >= 0) {
            EXPECT_EQ(y_at, push.y) << "did not reach the edge";
        }
    }
    hold_key(dpy, w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0, Output::NoStderr), kEnd, "Esc"), "");
}

// ---- A stop signal at any moment --------------------------------------------

// When the signals come: a SIGTSTP some ms after set_gfx_mode is entered
// (AllegroGL's switch and grabs come within it, the rest of set-up after);
// a SIGTSTP at the set-up mark (install_timer, the last step, held there
// until the signal is sent: the display is full-screen by then); a SIGTSTP
// some ms after the SIGCONT that continues a stopped run (while
// full-screen is being taken again); a SIGTSTP while the screen is handed
// back to another client's keyboard grab; or an ending and SIGCONT
// together while stopped, as a shell's `kill %1` sends them.
enum class Timing {
    StopAfterDisplayMark,
    StopAtSetUpMark,
    StopAfterContinue,
    StopWhileHandedBack,
    EndingWhileStopped
};
struct TimingCase {
    const char *name;
    Timing timing;
    int ms;   // the delay
    int sig;  // the ending
};
void PrintTo(const TimingCase &c, std::ostream *os) { *os << c.name; }

class SignalTimings : public OnXorg, public testing::WithParamInterface<TimingCase> {};

// Whichever moment a stop comes at, the process stops with the desktop's
// mode and no grab, and goes on full-screen when continued; an ending that
// came while it was stopped ends it without a switch to 640x480.
TEST_P(SignalTimings, LeaveTheDesktopItsModeAndKeyboard)
{
    const TimingCase &c = GetParam();
    XServer x = XServer::xorg();
    Display *dpy = x.dpy();
    TempDir marks;
    const std::string mark = marks.path() + "/mark";
    const SwitchLog switches;
    std::vector<std::string> faults = {"TUMBLE_SHIM_SWITCH_LOG=" + switches.path()};
    if (c.timing == Timing::StopAfterDisplayMark)
        faults.push_back("TUMBLE_SHIM_DISPLAY_MARK=" + mark);
    else if (c.timing == Timing::StopAtSetUpMark)
        faults.push_back("TUMBLE_SHIM_SET_UP_MARK=" + mark);
    Process demo({tumble_path()}, tumble_env_with_faults(x, faults));
    auto expect_stopped_at_the_desktops_mode = [&](const char *when) {
        const std::optional<int> stopped_by = demo.wait_stopped(kStart);
        ASSERT_TRUE(stopped_by) << "not stopped " << when << "; stderr: " << demo.err();
        EXPECT_EQ(*stopped_by, SIGTSTP) << "stopped by " << strsignal(*stopped_by);
        const Geometry mode = video_mode(dpy);
        EXPECT_TRUE(is_mode(mode, {1024, 768})) << "stopped " << when << " with the mode " << mode;
        EXPECT_TRUE(keyboard_free(dpy)) << "stopped " << when << " with the keyboard grabbed";
        EXPECT_TRUE(pointer_free(dpy)) << "stopped " << when << " with the pointer grabbed";
    };

    if (c.timing == Timing::StopAfterDisplayMark || c.timing == Timing::StopAtSetUpMark) {
        ASSERT_TRUE(poll_until(
            kStart, [&] { return marks.has("mark") || !demo.running(); },
            std::chrono::milliseconds(1)))
            << "the mark's step not reached; stderr: " << demo.err();
        std::this_thread::sleep_for(std::chrono::milliseconds(c.ms));  // the moment under test
        demo.signal(SIGTSTP);
        if (c.timing == Timing::StopAtSetUpMark)
            std::ofstream(mark + ".go").close();  // set-up may go on
        expect_stopped_at_the_desktops_mode("in set-up");
    } else if (c.timing == Timing::StopWhileHandedBack) {
        ASSERT_NE(wait_for_full_screen(dpy, demo), 0u);
        ASSERT_EQ(XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync,
                                CurrentTime),
                  GrabSuccess);
        XSync(dpy, False);
        EXPECT_TRUE(wait_for_mode(dpy, {1024, 768}, kEnd)) << "not handed back to the grab";
        demo.signal(SIGTSTP);
        const std::optional<int> stopped_by = demo.wait_stopped(kEnd);
        ASSERT_TRUE(stopped_by) << "not stopped while handed back; stderr: " << demo.err();
        EXPECT_TRUE(is_mode(video_mode(dpy), {1024, 768})) << "the mode is " << video_mode(dpy);
        XUngrabKeyboard(dpy, CurrentTime);
        XSync(dpy, False);
    } else {
        const Window w = wait_for_full_screen(dpy, demo);
        ASSERT_NE(w, 0u);
        demo.signal(SIGTSTP);
        expect_stopped_at_the_desktops_mode("full-screen");
        if (c.timing == Timing::EndingWhileStopped) {
            const std::size_t before = switches.lines().size();
            ASSERT_GE(before, 1u) << "the switch to full-screen was not logged";
            demo.signal(c.sig);
            demo.signal(SIGCONT);
            EXPECT_EQ(wrong_ending(demo, killed_by(c.sig, Output::NoStderr), kEnd,
                                   std::string(strsignal(c.sig)) + " and SIGCONT"),
                      "");
            const std::vector<std::string> after = switches.lines();
            for (std::size_t i = before; i < after.size(); ++i)
                EXPECT_NE(after[i], "640x480") << "switched to 640x480 again on the way out";
            EXPECT_TRUE(is_mode(video_mode(dpy), {1024, 768}))
                << "the mode left at " << video_mode(dpy);
            return;
        }
        demo.signal(SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.ms));  // the moment under test
        demo.signal(SIGTSTP);
        expect_stopped_at_the_desktops_mode("right after SIGCONT");
    }

    demo.signal(SIGCONT);
    std::optional<Window> w;
    EXPECT_TRUE(poll_until(
        kStart,
        [&] { return is_mode(video_mode(dpy), kDisplay) && (w = tumble_showing_frame(dpy)); }))
        << "not full-screen with a frame after SIGCONT; stderr: " << demo.err();
    if (w)
        hold_key(dpy, *w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0, Output::NoStderr), kEnd, "Esc"), "");
    EXPECT_TRUE(is_mode(video_mode(dpy), {1024, 768})) << "the mode left at " << video_mode(dpy);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SignalTimings,
    testing::Values(TimingCase{"Stop0msIntoSetGfxMode", Timing::StopAfterDisplayMark, 0, 0},
                    TimingCase{"Stop15msIntoSetGfxMode", Timing::StopAfterDisplayMark, 15, 0},
                    TimingCase{"Stop25msIntoSetGfxMode", Timing::StopAfterDisplayMark, 25, 0},
                    TimingCase{"Stop35msIntoSetGfxMode", Timing::StopAfterDisplayMark, 35, 0},
                    TimingCase{"Stop45msIntoSetGfxMode", Timing::StopAfterDisplayMark, 45, 0},
                    TimingCase{"Stop60msIntoSetGfxMode", Timing::StopAfterDisplayMark, 60, 0},
                    TimingCase{"StopAtTheSetUpMark", Timing::StopAtSetUpMark, 0, 0},
                    TimingCase{"Stop1msAfterContinue", Timing::StopAfterContinue, 1, 0},
                    TimingCase{"Stop2msAfterContinue", Timing::StopAfterContinue, 2, 0},
                    TimingCase{"Stop3msAfterContinue", Timing::StopAfterContinue, 3, 0},
                    TimingCase{"Stop4msAfterContinue", Timing::StopAfterContinue, 4, 0},
                    TimingCase{"StopWhileHandedBack", Timing::StopWhileHandedBack, 0, 0},
                    TimingCase{"SigtermWhileStopped", Timing::EndingWhileStopped, 0, SIGTERM},
                    TimingCase{"SigintWhileStopped", Timing::EndingWhileStopped, 0, SIGINT},
                    TimingCase{"SighupWhileStopped", Timing::EndingWhileStopped, 0, SIGHUP}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- An X error in the libraries' shutdown ---------------------------------

// Reported, and the ending goes on as it would have: Xlib's own handler
// would end the process there and then, with status 1.
TEST(XErrorInTheShutdown, IsReportedAndTheEndingGoesOn)
{
    XServer x = XServer::xvfb();
    Process demo({tumble_path()}, tumble_env_with_faults(x, {"TUMBLE_SHIM_X_ERROR_AT_EXIT=1"}));
    const Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    hold_key(x.dpy(), w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0), kEnd, "Esc"), "");
    EXPECT_EQ(demo.err(), "tumble: X error: BadWindow (invalid Window parameter) (request 4.0)\n");
}

// ---- Two copies -------------------------------------------------------------

using TwoCopies = OnXorg;

TEST_F(TwoCopies, TheSecondLeavesTheFirstOnesModeAlone)
{
    XServer x = XServer::xorg();
    Process first({tumble_path()}, tumble_env(x));
    const Window w1 = tumble_window(x.dpy(), first, kStart);
    ASSERT_NE(w1, 0u);
    ASSERT_EQ(video_mode(x.dpy()).size(), kDisplay) << "the first copy did not go full-screen";

    // The mode is watched all through the second copy's set-up.
    Process second({tumble_path()}, tumble_env(x));
    std::optional<Window> w2;
    std::optional<Geometry> changed;
    poll_until(
        kStart,
        [&] {
            const Geometry mode = video_mode(x.dpy());
            if (!changed && mode.size() != kDisplay)
                changed = mode;
            w2 = tumble_showing_frame(x.dpy(), w1);
            return w2 || !second.running();
        },
        std::chrono::milliseconds(10));
    ASSERT_TRUE(w2) << "the second copy showed no window; stderr: " << second.err();
    EXPECT_FALSE(changed) << "the second copy's start put the mode to " << *changed
                          << " under the first";
    const Geometry g = geometry(x.dpy(), *w2);
    EXPECT_EQ(g.size(), kDisplay) << "the second copy's window is " << g;
    EXPECT_FALSE(override_redirect(x.dpy(), *w2)) << "the second copy went full-screen too";

    second.signal(SIGTERM);
    EXPECT_EQ(wrong_ending(second, killed_by(SIGTERM), kEnd, "SIGTERM to the second copy"), "");
    EXPECT_EQ(second.err(), "");
    const Geometry during = video_mode(x.dpy());
    EXPECT_EQ(during.size(), kDisplay)
        << "the second copy's end put the mode to " << during << " under the first";

    hold_key(x.dpy(), w1, "Escape");
    EXPECT_EQ(wrong_ending(first, exited(0), kEnd, "Esc to the first copy"), "");
    EXPECT_EQ(first.err(), "");
    const Geometry after = video_mode(x.dpy());
    EXPECT_EQ(after.size(), (Size{1024, 768})) << "the mode left at " << after;
}

// ---- A monitor without 640x480 ----------------------------------------------

// As many flat panels' EDIDs give: 44-70 kHz, which no 640x480 mode fits;
// some offer a mode as wide or as high as 640x480, which is not it.
struct MonitorCase {
    const char *name;
    DummyMonitor monitor;
};
void PrintTo(const MonitorCase &c, std::ostream *os) { *os << c.name; }

class No640x480Mode : public OnXorg, public testing::WithParamInterface<MonitorCase> {};

TEST_P(No640x480Mode, OpensThe640x480WindowAndLeavesTheModeAlone)
{
    XServer x = XServer::xorg(GetParam().monitor);
    Process demo({tumble_path()}, tumble_env(x));
    const Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    const Geometry g = geometry(x.dpy(), w);
    EXPECT_EQ(g.size(), kDisplay) << "the display is " << g;
    EXPECT_FALSE(override_redirect(x.dpy(), w)) << "full-screen instead of a window";
    const Geometry during = video_mode(x.dpy());
    EXPECT_EQ(during.size(), (Size{1024, 768})) << "switched to " << during;
    EXPECT_EQ(demo.err(), "");

    hold_key(x.dpy(), w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0), kEnd, "Esc"), "");
    const Geometry after = video_mode(x.dpy());
    EXPECT_EQ(after.size(), (Size{1024, 768})) << "the mode left at " << after;
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, No640x480Mode,
    testing::Values(MonitorCase{"FlatPanel", {{"1024x768", "800x600"}, "44.0-70.0"}},
                    MonitorCase{"With720x480", {{"1024x768", "720x480"}, "44.0-70.0"}},
                    MonitorCase{"With640x400", {{"1024x768", "640x400"}, "44.0-70.0"}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
