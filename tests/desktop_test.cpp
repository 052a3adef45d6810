// tumble on the desktops people run: under a window manager (openbox) on a
// private Xvfb, on Xwayland under a Wayland compositor (weston, nested in a
// private Xvfb so that keys go through its seat as a person's do), and
// full-screen on Xorg with a window manager running.  The window must be
// managed, end on Esc and on the window manager's close, say it is tumble
// (class, icon, name, process) and keep the pointer visible.
#include "desktop.h"
#include "harness.h"
#include "tumble_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// Allegro's own window icon, the library's default until a program sets it.
extern "C" void *allegro_icon;

using namespace harness;

namespace {

constexpr Seconds kStart{20};  // llvmpipe start-up under a loaded CI machine
constexpr Seconds kPrompt{2};  // how soon a held Esc or a close must end the program

// A directory of a test's own, removed with everything in it at the end.
class TempDir {
public:
    TempDir()
    {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tumble-desktop.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// openbox with a home and configuration of its own, so that it runs with
// the defaults a new user gets, whatever the one running the tests set up.
std::unique_ptr<Process> start_openbox(XServer &x, const TempDir &home)
{
    return start_window_manager(
        x, {"/usr/bin/env", "HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() + "/config",
            "XDG_DATA_HOME=" + home.path() + "/data", "XDG_CACHE_HOME=" + home.path() + "/cache",
            "/usr/bin/openbox", "--sm-disable"});
}

void expect_ended_with_zero(Process &demo, const char *after)
{
    std::optional<int> st = demo.wait(kPrompt);
    ASSERT_TRUE(st) << "still running " << kPrompt.count() << " s after " << after;
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << describe_status(*st);
    EXPECT_EQ(demo.err(), "");
}

std::string source_file(const std::string &relative)
{
    return std::string(TUMBLE_SOURCE_DIR) + "/" + relative;
}

// ---- openbox on Xvfb --------------------------------------------------------

class Openbox : public testing::Test {
protected:
    void SetUp() override
    {
        x_.emplace(XServer::xvfb());
        wm_ = start_openbox(*x_, home_);
        demo_ = std::make_unique<Process>(std::vector<std::string>{tumble_path()}, tumble_env(*x_));
        w_ = tumble_window(x_->dpy(), *demo_, kStart);
        ASSERT_NE(w_, 0u);
    }

    Display *dpy() { return x_->dpy(); }

    TempDir home_;
    std::optional<XServer> x_;
    std::unique_ptr<Process> wm_;
    std::unique_ptr<Process> demo_;
    Window w_ = 0;
};

TEST_F(Openbox, ManagesAFramed640x480Window)
{
    EXPECT_FALSE(desktop::override_redirect(dpy(), w_));
    EXPECT_TRUE(desktop::managed(dpy(), w_)) << "openbox did not take the window on";
    Geometry g = geometry(dpy(), w_);
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 480);
    // openbox says how much frame it put around the window (left, right,
    // top, bottom): a title bar on top.
    std::vector<long> extents = desktop::cardinals(dpy(), w_, "_NET_FRAME_EXTENTS");
    ASSERT_EQ(extents.size(), 4u) << "no _NET_FRAME_EXTENTS";
    EXPECT_GT(extents[2], 0) << "no title bar";
    EXPECT_TRUE(demo_->running()) << demo_->err();
}

TEST_F(Openbox, EscAfterAClickIntoItEndsWithZero)
{
    desktop::click(dpy(), w_);
    ASSERT_TRUE(demo_->running()) << "a click ended it: " << demo_->err();
    hold_key(dpy(), w_, "Escape");
    expect_ended_with_zero(*demo_, "a click and Esc");
}

TEST_F(Openbox, WindowManagersCloseEndsWithZero)
{
    // wmctrl asks the window manager (EWMH _NET_CLOSE_WINDOW), which then
    // asks the program, as its close button does.
    Process wmctrl({"/usr/bin/wmctrl", "-c", "tumble"}, {x_->env()});
    std::optional<int> st = wmctrl.wait(Seconds(10));
    ASSERT_TRUE(st) << "wmctrl hung";
    ASSERT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0)
        << "wmctrl: " << describe_status(*st) << ": " << wmctrl.err();
    expect_ended_with_zero(*demo_, "wmctrl -c tumble");
}

TEST_F(Openbox, ClassMatchesTheDesktopEntry)
{
    std::optional<std::string> wanted =
        desktop::desktop_entry_value(source_file("data/tumble.desktop"), "StartupWMClass");
    ASSERT_TRUE(wanted) << "data/tumble.desktop has no StartupWMClass";
    desktop::Class c = desktop::wm_class(dpy(), w_);
    // Docks match StartupWMClass against the class part, some against the
    // instance part: both must fit.
    EXPECT_EQ(c.class_name, *wanted);
    EXPECT_EQ(c.name, *wanted);
}

TEST_F(Openbox, NamesItsProgramAndProcess)
{
    std::optional<desktop::Text> name = desktop::text_property(dpy(), w_, "_NET_WM_NAME");
    ASSERT_TRUE(name) << "no _NET_WM_NAME";
    EXPECT_EQ(name->type, "UTF8_STRING");
    EXPECT_EQ(name->value, "tumble");

    std::optional<long> pid = desktop::cardinal_property(dpy(), w_, "_NET_WM_PID");
    ASSERT_TRUE(pid) << "no _NET_WM_PID";
    EXPECT_EQ(*pid, demo_->pid());
    // The process id means something only with the machine it runs on.
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::optional<desktop::Text> machine = desktop::text_property(dpy(), w_, "WM_CLIENT_MACHINE");
    ASSERT_TRUE(machine) << "no WM_CLIENT_MACHINE";
    EXPECT_EQ(machine->value, host);
}

TEST_F(Openbox, CarriesTumblesIcon)
{
    std::optional<desktop::Image> icon = desktop::window_icon(dpy(), w_);
    ASSERT_TRUE(icon) << "WM_HINTS names no icon pixmap";
    EXPECT_EQ(icon->width, 64);
    EXPECT_EQ(icon->height, 64);
    // The XPM compiled into tumble is checked against data/tumble.png by
    // icon_test, so this compares with the desktop entry's icon.
    EXPECT_LT(desktop::mean_difference(*icon, desktop::tumble_icon()), desktop::kSameIcon)
        << "the window's icon is not tumble's";
}

TEST_F(Openbox, PointerStaysVisibleOverTheWindow)
{
    bool over = false;
    bool visible = desktop::pointer_visible_over(dpy(), w_, over);
    ASSERT_TRUE(over) << "the pointer could not be put over the window";
    EXPECT_TRUE(visible) << "the pointer shown over the window is fully transparent";
    // Showing it must not make the pointer an input: Esc still ends it.
    hold_key(dpy(), w_, "Escape");
    expect_ended_with_zero(*demo_, "Esc");
}

// What CarriesTumblesIcon relies on: the comparison tells Allegro's own
// logo (what the window carries unless tumble sets its own) from tumble's.
TEST(IconComparison, TellsAllegrosLogoFromTumbles)
{
    desktop::Image tumble = desktop::tumble_icon();
    desktop::Image allegro = desktop::parse_xpm(static_cast<const char *const *>(allegro_icon));
    EXPECT_GT(desktop::mean_difference(allegro, tumble), desktop::kSameIcon);
    EXPECT_EQ(desktop::mean_difference(tumble, tumble), 0);
}

// ---- weston with Xwayland, nested in Xvfb -----------------------------------

// weston on an Xvfb of its own, with Xwayland; ends (with Xwayland and its
// helper clients, which share its process group) with the object.
class Weston {
public:
    explicit Weston(XServer &outer) : socket_("tumble-test")
    {
        const std::string run = dir_.path() + "/run";
        mkdir(run.c_str(), 0700);
        runtime_dir_ = run;
        log_ = dir_.path() + "/weston.log";
        proc_ = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/weston", "--backend=x11-backend.so", "--use-pixman",
                                     "--xwayland", "--idle-time=0", "--socket=" + socket_,
                                     "--no-config", "--width=800", "--height=600", "--log=" + log_},
            std::vector<std::string>{outer.env(), "XDG_RUNTIME_DIR=" + run, "HOME=" + dir_.path(),
                                     "WAYLAND_DISPLAY",
                                     "XDG_CONFIG_HOME=" + dir_.path() + "/config"});
        // weston names the display its Xwayland will serve once it listens.
        static const std::regex listening("xserver listening on display (:[0-9]+)");
        auto deadline = std::chrono::steady_clock::now() + kStart;
        while (std::chrono::steady_clock::now() < deadline && proc_->running()) {
            std::smatch m;
            std::string text = log();
            if (std::regex_search(text, m, listening)) {
                xwayland_display_ = m[1];
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Weston()
    {
        // Asked first, weston takes its sockets and X lock files away.
        if (proc_->running()) {
            proc_->signal(SIGTERM);
            proc_->wait(Seconds(5));
        }
    }
    Weston(const Weston &) = delete;
    Weston &operator=(const Weston &) = delete;

    // Empty when weston did not get as far as offering an X display.
    const std::string &xwayland_display() const { return xwayland_display_; }
    const std::string &socket() const { return socket_; }
    const std::string &runtime_dir() const { return runtime_dir_; }
    // Its log and what it said on stderr (where it says why it cannot start).
    std::string log() const
    {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf() << proc_->err();
        return s.str();
    }

private:
    TempDir dir_;
    std::string socket_, runtime_dir_, log_, xwayland_display_;
    std::unique_ptr<Process> proc_;
};

TEST(Wayland, XwaylandWindowIsManagedAndEscThroughTheSeatEndsIt)
{
    XServer outer = XServer::xvfb();
    Weston weston(outer);
    if (weston.xwayland_display().empty())
        GTEST_SKIP() << "weston with Xwayland could not start here; its log:\n" << weston.log();
    // Xwayland starts when its first client connects.
    XServer xwayland = XServer::existing(weston.xwayland_display());
    try {
        xwayland.dpy();
    } catch (const std::exception &e) {
        GTEST_SKIP() << "Xwayland could not start here (" << e.what() << "); weston's log:\n"
                     << weston.log();
    }

    std::vector<std::string> env = tumble_env(xwayland);
    env.push_back("WAYLAND_DISPLAY=" + weston.socket());
    env.push_back("XDG_RUNTIME_DIR=" + weston.runtime_dir());
    Process demo({tumble_path()}, env);
    Window w = tumble_window(xwayland.dpy(), demo, kStart);
    ASSERT_NE(w, 0u) << "weston's log:\n" << weston.log();

    // A full-screen display here would be an unmanaged window that the
    // compositor never gives the keyboard.
    EXPECT_FALSE(desktop::override_redirect(xwayland.dpy(), w));
    EXPECT_TRUE(desktop::managed(xwayland.dpy(), w)) << "weston did not take the window on";
    Geometry g = geometry(xwayland.dpy(), w);
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 480);

    // The key goes to weston's own window on the outer server, and from
    // there through weston's seat to the window it gave the keyboard to.
    std::optional<Window> output =
        desktop::find_top_level_of_class(outer.dpy(), "Weston Compositor", kStart);
    ASSERT_TRUE(output) << "weston's window is not on the outer server";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(demo.running()) << demo.err();
    hold_key(outer.dpy(), *output, "Escape");
    expect_ended_with_zero(demo, "Esc through weston");
}

// ---- Xorg with the dummy driver, under openbox ------------------------------

// Full-screen stays the preference everywhere but under a Wayland session,
// and a window manager does not get in the way of the mode switch.
struct SessionCase {
    const char *name;
    const char *wayland_env;  // "NAME=value", or "NAME" to leave it unset
    bool full_screen;
};
void PrintTo(const SessionCase &c, std::ostream *os) { *os << c.wayland_env; }

class XorgUnderOpenbox : public testing::TestWithParam<SessionCase> {};

TEST_P(XorgUnderOpenbox, FullScreenUnlessWaylandAndModeRestoredAfterEsc)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to start Xorg with the dummy video driver";
    TempDir home;
    XServer x = XServer::xorg();
    std::unique_ptr<Process> wm = start_openbox(x, home);
    Geometry before = video_mode(x.dpy());
    ASSERT_EQ(before.width, 1024);
    ASSERT_EQ(before.height, 768);

    std::vector<std::string> env = tumble_env(x);
    env.push_back(GetParam().wayland_env);
    Process demo({tumble_path()}, env);
    Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    Geometry during = video_mode(x.dpy());
    Geometry g = geometry(x.dpy(), w);
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 480);
    if (GetParam().full_screen) {
        EXPECT_EQ(during.width, 640) << "the display did not switch to full-screen 640x480";
        EXPECT_EQ(during.height, 480);
    } else {
        EXPECT_EQ(during.width, before.width) << "switched the mode under a Wayland session";
        EXPECT_EQ(during.height, before.height);
        EXPECT_TRUE(desktop::managed(x.dpy(), w)) << "not a managed window";
    }
    EXPECT_EQ(demo.err(), "");

    hold_key(x.dpy(), w, "Escape");
    expect_ended_with_zero(demo, "Esc");
    Geometry after = video_mode(x.dpy());
    EXPECT_EQ(after.width, before.width) << "mode not restored";
    EXPECT_EQ(after.height, before.height);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, XorgUnderOpenbox,
    testing::Values(SessionCase{"NoWayland", "WAYLAND_DISPLAY", true},
                    SessionCase{"EmptyWaylandDisplay", "WAYLAND_DISPLAY=", true},
                    SessionCase{"WaylandSession", "WAYLAND_DISPLAY=wayland-0", false}),
    [](const auto &info) { return std::string(info.param.name); });

// A signal in full-screen, with openbox running, also puts the mode back.
TEST(FullScreenUnderOpenbox, SigtermRestoresTheMode)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to start Xorg with the dummy video driver";
    TempDir home;
    XServer x = XServer::xorg();
    std::unique_ptr<Process> wm = start_openbox(x, home);
    Geometry before = video_mode(x.dpy());
    Process demo({tumble_path()}, tumble_env(x));
    ASSERT_NE(tumble_window(x.dpy(), demo, kStart), 0u);
    ASSERT_EQ(video_mode(x.dpy()).width, 640) << "did not go full-screen";

    demo.signal(SIGTERM);
    std::optional<int> st = demo.wait(Seconds(1));
    ASSERT_TRUE(st) << "still running 1 s after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGTERM) << describe_status(*st);
    Geometry after = video_mode(x.dpy());
    EXPECT_EQ(after.width, before.width) << "mode not restored";
    EXPECT_EQ(after.height, before.height);
}

}  // namespace
