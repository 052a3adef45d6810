// tumble on the desktops people run: under a window manager (openbox) on a
// private Xvfb, on Xwayland under a Wayland compositor (weston, nested in a
// private Xvfb so that keys go through its seat as a person's do), and
// full-screen on Xorg with a window manager running.  The window must be
// managed, end on Esc and on the window manager's close, say it is tumble
// (class, icon, name, process), keep the pointer visible, draw nothing and
// all but idle while out of sight, and leave an Esc held for another
// program's window alone.
#include "desktop.h"
#include "harness.h"
#include "tumble_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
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
    EXPECT_EQ(g.size(), kDisplay);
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
    EXPECT_EQ(wrong_ending(*demo_, exited(0, Output::NoStderr), kPrompt, "a click and Esc"), "");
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
    EXPECT_EQ(wrong_ending(*demo_, exited(0, Output::NoStderr), kPrompt, "wmctrl -c tumble"), "");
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

// What GNOME Shell and KDE show: the desktop entry's picture itself, at the
// sizes they ask for most, all in the one property.
TEST_F(Openbox, CarriesTumblesPictureForDesktopsInEverySize)
{
    std::vector<desktop::Image> icons = desktop::net_wm_icons(dpy(), w_);
    ASSERT_EQ(icons.size(), 3u) << "_NET_WM_ICON is missing or does not hold three sizes";
    const int sizes[] = {64, 32, 16};
    for (size_t i = 0; i < icons.size(); ++i) {
        SCOPED_TRACE("size " + std::to_string(sizes[i]));
        ASSERT_EQ(icons[i].width, sizes[i]);
        ASSERT_EQ(icons[i].height, sizes[i]);
        desktop::Image want = desktop::read_png(source_file("data/tumble.png"), sizes[i]);
        // The 64x64 one is the picture, pixel for pixel; the smaller were
        // scaled by ImageMagick, which may round a little differently in
        // another version.
        EXPECT_LT(desktop::mean_difference(icons[i], want), sizes[i] == 64 ? 0.01 : 2)
            << "not data/tumble.png";
        for (std::uint32_t px : icons[i].argb)
            ASSERT_EQ(px >> 24, 0xffu) << "a pixel that is not opaque";
    }
}

// WM_HINTS names no window that is not there: the window leads its own
// group, and an icon without a mask says it has none.
TEST_F(Openbox, HintsNameOnlyWindowsThatExist)
{
    std::optional<desktop::Hints> hints = desktop::wm_hints(dpy(), w_);
    ASSERT_TRUE(hints) << "no WM_HINTS";
    EXPECT_EQ(hints->group, w_) << "the window group's leader is not the window";
    EXPECT_FALSE(hints->mask_none) << "an icon mask of None";
}

TEST_F(Openbox, PointerStaysVisibleOverTheWindow)
{
    bool over = false;
    bool visible = desktop::pointer_visible_over(dpy(), w_, over);
    ASSERT_TRUE(over) << "the pointer could not be put over the window";
    EXPECT_TRUE(visible) << "the pointer shown over the window is fully transparent";
    // Showing it must not make the pointer an input: Esc still ends it.
    hold_key(dpy(), w_, "Escape");
    EXPECT_EQ(wrong_ending(*demo_, exited(0, Output::NoStderr), kPrompt, "Esc"), "");
}

// Esc held in another program's window (an editor, say) from before tumble
// starts until after its first frame is not meant for tumble: it keeps
// running, also once the window manager has given tumble's new window the
// focus and the server's repeats of the key arrive there; an Esc pressed in
// its own window afterwards ends it.
struct HeldElsewhereCase {
    const char *name;
    bool auto_repeat;   // off: the held key sends one press, before the start
    Seconds lead;       // how long before the start the key goes down
    Seconds held_from;  // held on until this long after the start at least
};
void PrintTo(const HeldElsewhereCase &c, std::ostream *os) { *os << c.name; }

const HeldElsewhereCase kHeldElsewhere[] = {
    {"AutoRepeatOff", false, Seconds(0), Seconds(0)},
    // The server's repeats (delay 660 ms, 25 a second) come to tumble's
    // window soon after it has the focus, or from its first moment there.
    {"Repeated300msBeforeStart", true, Seconds(0.3), Seconds(3)},
    {"Repeated1500msBeforeStart", true, Seconds(1.5), Seconds(3)},
};

class EscHeldInAnotherClient : public testing::TestWithParam<HeldElsewhereCase> {};

TEST_P(EscHeldInAnotherClient, AcrossTheStartIsNotTumbles)
{
    const HeldElsewhereCase &how = GetParam();
    TempDir home, marks;
    XServer x = XServer::xvfb();
    std::unique_ptr<Process> wm = start_openbox(x, home);
    const std::optional<Window> editor =
        desktop::open_client_window(x.dpy(), "editor", 320, 240, kStart);
    ASSERT_TRUE(editor) << "the other client's window never showed";
    desktop::click(x.dpy(), *editor);
    ASSERT_TRUE(desktop::wait_active(x.dpy(), *editor, kPrompt))
        << "a click did not give the other client the keyboard";
    set_auto_repeat(x.dpy(), how.auto_repeat);
    set_key_down(x.dpy(), "Escape", true);
    std::this_thread::sleep_for(how.lead);  // the key held this long before the start
    const std::string count = marks.path() + "/frames";
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    Process demo({tumble_path()}, tumble_env_with_faults(x, {"TUMBLE_SHIM_FRAME_COUNT=" + count}));
    // Held on until a few frames after the first, when the frame loop has
    // looked at the keyboard more than once; with repeats, until tumble's
    // window has had the keyboard for a second of them at least.
    const bool shown =
        poll_until(kStart, [&] { return frames_presented(count) > 5 || !demo.running(); }) &&
        demo.running();
    const Window w = shown ? tumble_window(x.dpy(), demo, kStart) : 0;
    const bool focused = w && desktop::wait_active(x.dpy(), w, kPrompt);
    if (how.auto_repeat && focused) {
        const auto span = [](Seconds s) { return std::chrono::duration_cast<Clock::duration>(s); };
        // Repeats arriving there: nothing must end it in this time.
        std::this_thread::sleep_until(
            std::max(Clock::now() + span(Seconds(1)), started + span(how.held_from)));
    }
    set_key_down(x.dpy(), "Escape", false);
    set_auto_repeat(x.dpy(), true);
    ASSERT_TRUE(demo.running()) << "ended by an Esc held in another window after "
                                << frames_presented(count) << " frames: " << demo.err();
    ASSERT_TRUE(shown) << "no frame presented; stderr: " << demo.err();
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(focused) << "openbox did not give tumble's window the keyboard";

    // Frames going on well after the key came up: it did not end.
    const long frames_then = frames_presented(count);
    EXPECT_TRUE(poll_until(kPrompt, [&] { return frames_presented(count) > frames_then + 10; }))
        << "frames stopped after the first: " << frames_presented(count);
    ASSERT_TRUE(demo.running()) << "ended by an Esc held in another window: " << demo.err();

    desktop::click(x.dpy(), w);
    hold_key(x.dpy(), w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0, Output::NoStderr), kPrompt, "Esc in its window"), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, EscHeldInAnotherClient, testing::ValuesIn(kHeldElsewhere),
                         [](const auto &info) { return std::string(info.param.name); });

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
        poll_until(
            kStart,
            [&] {
                std::smatch m;
                std::string text = log();
                if (std::regex_search(text, m, listening))
                    xwayland_display_ = m[1];
                return !xwayland_display_.empty() || !proc_->running();
            },
            std::chrono::milliseconds(50));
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

// Why the test cannot connect to a compositor's Xwayland, which starts when
// its first client connects (`log` is what the compositor said), or nothing
// when it can.
std::optional<std::string> cannot_reach(XServer &xwayland, const std::string &log)
{
    try {
        xwayland.dpy();
        return std::nullopt;
    } catch (const std::exception &e) {
        return "its Xwayland could not start here (" + std::string(e.what()) +
               "); what the compositor said:\n" + log;
    }
}

TEST(Wayland, XwaylandWindowIsManagedAndEscThroughTheSeatEndsIt)
{
    XServer outer = XServer::xvfb();
    Weston weston(outer);
    if (weston.xwayland_display().empty())
        GTEST_SKIP() << "weston with Xwayland could not start here; its log:\n" << weston.log();
    XServer xwayland = XServer::existing(weston.xwayland_display());
    if (std::optional<std::string> why = cannot_reach(xwayland, weston.log()))
        GTEST_SKIP() << *why;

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
    EXPECT_EQ(g.size(), kDisplay);

    // The key goes to weston's own window on the outer server, and from
    // there through weston's seat to the window it gave the keyboard to.
    std::optional<Window> output =
        desktop::find_top_level_of_class(outer.dpy(), "Weston Compositor", kStart);
    ASSERT_TRUE(output) << "weston's window is not on the outer server";
    ASSERT_TRUE(demo.running()) << demo.err();
    // Until weston's seat gives Xwayland the keyboard a key goes nowhere:
    // it is pressed again until one reaches the X server.
    ASSERT_TRUE(desktop::hold_key_through(outer.dpy(), *output, xwayland.dpy(), "Escape", kStart))
        << "Esc never reached the X server through weston";
    EXPECT_EQ(wrong_ending(demo, exited(0, Output::NoStderr), kPrompt, "Esc through weston"), "");
}

// ---- mutter and sway, nested in Xvfb ----------------------------------------

// A Wayland compositor nested in an Xvfb of its own, with Xwayland: GNOME's
// (mutter) and sway.  Keys sent to its window on the outer server (the only
// one there) reach the window it gave the keyboard to through its seat, as a
// person's do.  Ends, with Xwayland and the helpers that share its process
// group, with the object.
class NestedCompositor {
public:
    virtual ~NestedCompositor()
    {
        if (!proc_)
            return;
        // Asked first, the compositor takes its sockets and lock files away;
        // what is left of its process group then (the private bus) goes too.
        kill(-proc_->pid(), SIGTERM);
        proc_->wait(Seconds(5));
        kill(-proc_->pid(), SIGKILL);
    }
    NestedCompositor(const NestedCompositor &) = delete;
    NestedCompositor &operator=(const NestedCompositor &) = delete;

    // Empty when the compositor did not get as far as offering an X display.
    const std::string &xwayland_display() const { return xwayland_display_; }
    // What a program started in the session is given besides DISPLAY.
    std::vector<std::string> session_env() const
    {
        std::vector<std::string> env = {"WAYLAND_DISPLAY=" + wayland_display_,
                                        "XDG_RUNTIME_DIR=" + runtime_dir_};
        if (!xauthority_.empty())
            env.push_back("XAUTHORITY=" + xauthority_);
        return env;
    }
    const std::string &xauthority() const { return xauthority_; }
    std::string log() const { return proc_ ? proc_->err() + proc_->out() : ""; }

protected:
    NestedCompositor() = default;
    // A directory the compositor's user owns, private to it.
    std::string own_dir(const std::string &name, int uid, int gid)
    {
        std::string path = dir_.path() + "/" + name;
        mkdir(path.c_str(), 0700);
        if (uid >= 0 && chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
            throw std::runtime_error("chown " + path + " failed");
        return path;
    }

    TempDir dir_;
    std::unique_ptr<Process> proc_;
    std::string xwayland_display_, wayland_display_, runtime_dir_, xauthority_;
};

// mutter as GNOME Shell runs it, with a D-Bus session of its own and none of
// the machine's settings; it names its Xwayland display on stderr and keeps
// that display's cookie in its runtime directory.
class Mutter : public NestedCompositor {
public:
    explicit Mutter(XServer &outer)
    {
        runtime_dir_ = own_dir("run", -1, -1);
        wayland_display_ = "tumble-test";
        const std::string home = dir_.path();
        // GNOME's settings as a new user has them, but for the animations.
        const std::string settings = home + "/config/glib-2.0/settings";
        std::filesystem::create_directories(settings);
        std::ofstream(settings + "/keyfile") << "[org/gnome/desktop/interface]\n"
                                                "enable-animations=false\n";
        proc_ = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/dbus-run-session", "--", "/usr/bin/mutter",
                                     "--nested", "--wayland",
                                     "--wayland-display=" + wayland_display_},
            std::vector<std::string>{
                outer.env(), "XDG_RUNTIME_DIR=" + runtime_dir_, "HOME=" + home,
                "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                "XDG_CACHE_HOME=" + home + "/cache", "GSETTINGS_BACKEND=keyfile", "WAYLAND_DISPLAY",
                "DBUS_SESSION_BUS_ADDRESS"});
        static const std::regex display("Using public X11 display (:[0-9]+)");
        poll_until(
            kStart,
            [&] {
                std::smatch m;
                const std::string text = log();
                if (!std::regex_search(text, m, display))
                    return !proc_->running();
                for (const auto &f : std::filesystem::directory_iterator(runtime_dir_))
                    if (f.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0)
                        xauthority_ = f.path().string();
                xwayland_display_ = m[1];
                return true;
            },
            std::chrono::milliseconds(50));
    }
};

// sway with the x11 backend and the software renderer.  It will not run as
// root, so under root it runs as nobody and lets root's clients on to its
// Xwayland; its configuration's one command writes down the session's
// displays and the IPC socket once Xwayland is up.
class Sway : public NestedCompositor {
public:
    explicit Sway(XServer &outer)
    {
        int uid = -1, gid = -1;
        if (is_root()) {
            const passwd *nobody = getpwnam("nobody");
            if (!nobody)
                return;
            uid = static_cast<int>(nobody->pw_uid);
            gid = static_cast<int>(nobody->pw_gid);
        }
        const passwd *me = getpwuid(getuid());
        chmod(dir_.path().c_str(), 0711);  // so that its user reaches its directories
        const std::string home = own_dir("home", uid, gid);
        runtime_dir_ = own_dir("run", uid, gid);
        const std::string config = home + "/config", session = home + "/session";
        std::ofstream(config) << "exec sh -c 'xhost +si:localuser:" << (me ? me->pw_name : "root")
                              << " >/dev/null 2>&1; printf \"%s\\n%s\\n%s\\n\" \"$DISPLAY\" "
                                 "\"$WAYLAND_DISPLAY\" \"$SWAYSOCK\" >"
                              << session << ".new && mv " << session << ".new " << session << "'\n";
        Process::Start start;
        start.uid = uid;
        start.gid = gid;
        proc_ = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/sway", "--config", config},
            std::vector<std::string>{outer.env(), "XDG_RUNTIME_DIR=" + runtime_dir_, "HOME=" + home,
                                     "XDG_CONFIG_HOME=" + home, "WLR_BACKENDS=x11",
                                     "WLR_RENDERER=pixman", "WAYLAND_DISPLAY", "SWAYSOCK"},
            start);
        poll_until(
            kStart,
            [&] {
                std::ifstream in(session);
                std::string x, wayland, ipc;
                if (!(std::getline(in, x) && std::getline(in, wayland) && std::getline(in, ipc)))
                    return !proc_->running();
                wayland_display_ = wayland;
                ipc_socket_ = ipc;
                xwayland_display_ = x;
                return true;
            },
            std::chrono::milliseconds(50));
    }
    const std::string &ipc_socket() const { return ipc_socket_; }

private:
    std::string ipc_socket_;
};

// One start of the compositor: tumble's window is managed at 640x480, the
// compositor's close action ends it with 0, and so, in a second run, does
// Esc through the compositor's seat.
void expect_works_nested(XServer &outer, NestedCompositor &desk,
                         const std::vector<std::string> &close_argv,
                         const std::vector<std::string> &close_env)
{
    if (desk.xwayland_display().empty())
        GTEST_SKIP() << "the compositor could not start here; what it said:\n" << desk.log();
    // The harness's own connection needs the display's cookie, as tumble does.
    if (!desk.xauthority().empty())
        setenv("XAUTHORITY", desk.xauthority().c_str(), 1);
    XServer xwayland = XServer::existing(desk.xwayland_display());
    if (std::optional<std::string> why = cannot_reach(xwayland, desk.log()))
        GTEST_SKIP() << *why;
    std::vector<std::string> env = tumble_env(xwayland);
    for (const std::string &e : desk.session_env())
        env.push_back(e);
    // The compositor's window has the outer server's keyboard from the
    // start, as a person's session has: a compositor handed the keyboard
    // at the moment of a key press may drop that press.
    std::optional<Window> output = desktop::find_top_level(outer.dpy(), kStart);
    ASSERT_TRUE(output) << "the compositor's window is not on the outer server";
    harness::point_at(outer.dpy(), *output);

    {
        Process demo({tumble_path()}, env);
        Window w = tumble_window(xwayland.dpy(), demo, kStart);
        ASSERT_NE(w, 0u) << "what the compositor said:\n" << desk.log();
        EXPECT_FALSE(desktop::override_redirect(xwayland.dpy(), w));
        EXPECT_TRUE(desktop::has_wm_state(xwayland.dpy(), w))
            << "the compositor did not take the window on";
        Geometry g = geometry(xwayland.dpy(), w);
        EXPECT_EQ(g.size(), kDisplay);
        // The window can carry the compositor's WM_STATE a moment before
        // the compositor's own view of it exists, and until then its close
        // command finds no window to close: it is tried again meanwhile.
        std::string close_failure;
        const bool closed = poll_until(
            kStart,
            [&] {
                Process close(close_argv, close_env);
                std::optional<int> st = close.wait(Seconds(10));
                if (st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0)
                    return true;
                close_failure = close.err() + close.out();
                return false;
            },
            std::chrono::milliseconds(100));
        ASSERT_TRUE(closed) << close_argv[0] << " failed: " << close_failure;
        EXPECT_EQ(
            wrong_ending(demo, exited(0, Output::NoStderr), kPrompt, "the compositor's close"), "");
    }

    Process demo({tumble_path()}, env);
    Window w = tumble_window(xwayland.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    // A key goes to the window the compositor has given the keyboard to.
    ASSERT_TRUE(desktop::wait_active(xwayland.dpy(), w, kStart))
        << "the compositor never made the window the active one";
    ASSERT_TRUE(demo.running()) << demo.err();
    ASSERT_TRUE(desktop::hold_key_through(outer.dpy(), *output, xwayland.dpy(), "Escape", kStart))
        << "Esc never reached the X server through the compositor";
    EXPECT_EQ(
        wrong_ending(demo, exited(0, Output::NoStderr), kPrompt, "Esc through the compositor"), "");
}

TEST(Mutter, NestedXwaylandWindowEndsOnCloseAndOnEscThroughTheSeat)
{
    if (access("/usr/bin/mutter", X_OK) != 0)
        GTEST_SKIP() << "mutter is not installed";
    XServer outer = XServer::xvfb();
    Mutter mutter(outer);
    // GNOME's close is the EWMH request, which mutter passes on.
    expect_works_nested(
        outer, mutter, {"/usr/bin/wmctrl", "-c", "tumble"},
        {"DISPLAY=" + mutter.xwayland_display(), "XAUTHORITY=" + mutter.xauthority()});
}

TEST(Sway, NestedXwaylandWindowEndsOnKillAndOnEscThroughTheSeat)
{
    if (access("/usr/bin/sway", X_OK) != 0)
        GTEST_SKIP() << "sway is not installed";
    XServer outer = XServer::xvfb();
    Sway sway(outer);
    // sway's close (Mod+Shift+q by default) is its kill command.
    expect_works_nested(
        outer, sway, {"/usr/bin/swaymsg", "-s", sway.ipc_socket(), "[class=\"tumble\"] kill"}, {});
}

// ---- Nothing drawn while nobody can see the window ---------------------------

// The desktop of a hiding test: openbox on an Xvfb, mutter nested in one
// with tumble on its Xwayland, or a bare Xvfb, where the test itself acts
// as the window manager.  why_not() says why it could not be had.
enum class Desk : std::uint8_t { openbox, mutter, test_as_window_manager };

class HidingDesktop {
public:
    explicit HidingDesktop(Desk desk) : outer_(XServer::xvfb())
    {
        if (desk == Desk::test_as_window_manager)
            return;
        if (desk == Desk::openbox) {
            wm_ = start_openbox(outer_, home_);
            return;
        }
        if (access("/usr/bin/mutter", X_OK) != 0) {
            why_not_ = "mutter is not installed";
            return;
        }
        mutter_ = std::make_unique<Mutter>(outer_);
        if (mutter_->xwayland_display().empty()) {
            why_not_ = "mutter could not start here; what it said:\n" + mutter_->log();
            return;
        }
        // The harness's own connection needs the display's cookie, as tumble does.
        setenv("XAUTHORITY", mutter_->xauthority().c_str(), 1);
        inner_.emplace(XServer::existing(mutter_->xwayland_display()));
        if (std::optional<std::string> why = cannot_reach(*inner_, mutter_->log()))
            why_not_ = *why;
    }
    const std::string &why_not() const { return why_not_; }
    XServer &x() { return inner_ ? *inner_ : outer_; }
    // tumble's environment there, with the fault shim's settings `faults`.
    std::vector<std::string> tumble_env(const std::vector<std::string> &faults)
    {
        std::vector<std::string> env = tumble_env_with_faults(x(), faults);
        if (mutter_)
            for (const std::string &e : mutter_->session_env())
                env.push_back(e);
        return env;
    }
    // What a tool that talks to the window manager (wmctrl) is given.
    std::vector<std::string> tool_env()
    {
        std::vector<std::string> env = {x().env()};
        if (mutter_)
            env.push_back("XAUTHORITY=" + mutter_->xauthority());
        return env;
    }

private:
    TempDir home_;
    XServer outer_;
    std::unique_ptr<Process> wm_;
    std::unique_ptr<Mutter> mutter_;
    std::optional<XServer> inner_;
    std::string why_not_;
};

// How a desktop takes the window out of sight and brings it back, and what
// then ends the program while it is out of sight.
struct HideCase {
    const char *name;
    Desk desk;
    void (*hide)(Display *, Window);
    void (*show)(Display *, Window);
    int signal;  // 0: the desktop's close (wmctrl -c, as a task bar's)
};
void PrintTo(const HideCase &c, std::ostream *os) { *os << c.name; }

const HideCase kHideCases[] = {
    {"OpenboxMinimised", Desk::openbox, desktop::minimise, desktop::activate, 0},
    // openbox unmaps the windows of the desktops it does not show.
    {"OpenboxOnAnotherDesktop", Desk::openbox,
     [](Display *dpy, Window) { desktop::show_desktop(dpy, 1); },
     [](Display *dpy, Window) { desktop::show_desktop(dpy, 0); }, SIGTERM},
    // Without a compositor the server tells a window that it is covered.
    {"OpenboxCoveredByAnotherWindow", Desk::openbox,
     [](Display *dpy, Window) { desktop::open_client_window(dpy, "cover", 1024, 768, kPrompt); },
     [](Display *dpy, Window) {
         if (std::optional<Window> cover = find_window(dpy, "cover", Seconds(0)))
             desktop::close_client_window(dpy, *cover);
     },
     SIGINT},
    {"MutterMinimised", Desk::mutter, desktop::minimise, desktop::activate, 0},
    // A restore's map and changes of state sent together, as one batch of
    // events: each must be taken, not only the first.
    {"MinimisedAndRestoredInOneBatch", Desk::test_as_window_manager,
     [](Display *dpy, Window w) { desktop::set_iconic_in_one_batch(dpy, w, true); },
     [](Display *dpy, Window w) { desktop::set_iconic_in_one_batch(dpy, w, false); }, SIGTERM},
};

constexpr Seconds kHiddenSpell{3};   // how long the hidden program is watched
constexpr double kIdleShare = 0.05;  // of one core, at most, while hidden

class Hidden : public testing::TestWithParam<HideCase> {};

// While hidden: no frame presented and the CPU all but idle for 3 s; shown
// again, frames come again; hidden once more, a close from the desktop or a
// signal ends it within a second, with its usual status.
TEST_P(Hidden, PresentsNothingIdlesAndStillEnds)
{
    const HideCase &how = GetParam();
    HidingDesktop desk(how.desk);
    if (!desk.why_not().empty())
        GTEST_SKIP() << desk.why_not();
    TempDir marks;
    const std::string count = marks.path() + "/frames";
    auto frames = [&count] { return frames_presented(count); };
    Process demo({tumble_path()}, desk.tumble_env({"TUMBLE_SHIM_FRAME_COUNT=" + count}));
    Display *dpy = desk.x().dpy();
    const Window w = tumble_window(dpy, demo, kStart);
    ASSERT_NE(w, 0u);

    how.hide(dpy, w);
    ASSERT_TRUE(poll_until(kPrompt, [&] { return !desktop::on_screen(dpy, w); }))
        << "the window manager did not take the window out of sight";
    // The frame being drawn as the window went may still be presented.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long frames_before = frames();
    const double cpu_before = cpu_seconds(demo.pid());
    std::this_thread::sleep_for(kHiddenSpell);  // nothing must happen in this time
    const long frames_after = frames();
    const double cpu_share = (cpu_seconds(demo.pid()) - cpu_before) / kHiddenSpell.count();
    ASSERT_TRUE(demo.running()) << demo.err();
    EXPECT_EQ(frames_after, frames_before) << "frames presented while out of sight";
    EXPECT_LT(cpu_share, kIdleShare) << "of one core used while out of sight";

    how.show(dpy, w);
    EXPECT_TRUE(poll_until(kPrompt, [&] { return frames() > frames_after + 5; }))
        << "no frames since it was brought back: " << frames() - frames_after;

    how.hide(dpy, w);
    ASSERT_TRUE(poll_until(kPrompt, [&] { return !desktop::on_screen(dpy, w); }))
        << "the window manager did not take the window out of sight again";
    std::optional<Process> wmctrl;
    if (how.signal)
        demo.signal(how.signal);
    else
        wmctrl.emplace(std::vector<std::string>{"/usr/bin/wmctrl", "-c", "tumble"},
                       desk.tool_env());
    EXPECT_EQ(wrong_ending(demo,
                           how.signal ? killed_by(how.signal, Output::NoStderr)
                                      : exited(0, Output::NoStderr),
                           Seconds(1),
                           std::string(how.signal ? strsignal(how.signal) : "a close") +
                               " while out of sight"),
              "");
}

INSTANTIATE_TEST_SUITE_P(Ways, Hidden, testing::ValuesIn(kHideCases),
                         [](const auto &info) { return std::string(info.param.name); });

// What leaves part of the window in sight on a screen without a compositor,
// where the server says it is partly covered: frames go on.
struct PartlyCase {
    const char *name;
    // Leaves the window w on dpy partly in sight; says whether it did.
    bool (*cover)(Display *dpy, Window w);
};
void PrintTo(const PartlyCase &c, std::ostream *os) { *os << c.name; }

const PartlyCase kPartlyInSight[] = {
    {"CornerCoveredByAnotherWindow",
     [](Display *dpy, Window w) {
         const Geometry g = geometry(dpy, w);
         const std::optional<Window> cover =
             desktop::open_client_window(dpy, "cover", 200, 200, kPrompt, true);
         if (!cover)
             return false;
         desktop::move_window(dpy, *cover, g.x, g.y);
         return !desktop::shows_at(dpy, w, g.x + 1, g.y + 1);
     }},
    {"HalfOffTheScreen",
     [](Display *dpy, Window w) {
         desktop::move_window(dpy, w, -320, 0);
         return geometry(dpy, w).x == -320;
     }},
};

class PartlyInSight : public testing::TestWithParam<PartlyCase> {};

TEST_P(PartlyInSight, DrawsOn)
{
    TempDir marks;
    XServer x = XServer::xvfb();
    const std::string count = marks.path() + "/frames";
    Process demo({tumble_path()}, tumble_env_with_faults(x, {"TUMBLE_SHIM_FRAME_COUNT=" + count}));
    const Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(GetParam().cover(x.dpy(), w)) << "the window was not put partly out of sight";
    ASSERT_TRUE(desktop::on_screen(x.dpy(), w)) << "none of the window is in sight";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time to take it as hidden
    const long frames_then = frames_presented(count);
    EXPECT_TRUE(poll_until(kPrompt, [&] { return frames_presented(count) > frames_then + 10; }))
        << "it stopped drawing when partly out of sight: " << frames_presented(count) - frames_then;
    demo.signal(SIGTERM);
    EXPECT_EQ(wrong_ending(demo, killed_by(SIGTERM, Output::NoStderr), Seconds(1), "SIGTERM"), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, PartlyInSight, testing::ValuesIn(kPartlyInSight),
                         [](const auto &info) { return std::string(info.param.name); });

// The window manager ended while the window is minimised (a crash, a
// restart gone wrong, a session that swaps it out): the server maps the
// window back and it shows, though its WM_STATE still says it is iconic.
// Nobody is left to bring it back, so tumble draws again.
class WindowManagerEnds : public testing::TestWithParam<int> {};

TEST_P(WindowManagerEnds, WhileMinimisedFramesResume)
{
    const int signal = GetParam();
    TempDir home, marks;
    XServer x = XServer::xvfb();
    std::unique_ptr<Process> wm = start_openbox(x, home);
    const std::string count = marks.path() + "/frames";
    auto frames = [&count] { return frames_presented(count); };
    Process demo({tumble_path()}, tumble_env_with_faults(x, {"TUMBLE_SHIM_FRAME_COUNT=" + count}));
    Display *dpy = x.dpy();
    const Window w = tumble_window(dpy, demo, kStart);
    ASSERT_NE(w, 0u);

    desktop::minimise(dpy, w);
    ASSERT_TRUE(poll_until(kPrompt, [&] { return !desktop::on_screen(dpy, w); }))
        << "openbox did not minimise the window";
    // The frame being drawn as the window went may still be presented.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long frames_minimised = frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // nothing must be drawn
    ASSERT_EQ(frames(), frames_minimised) << "frames presented while minimised";

    wm->signal(signal);
    ASSERT_TRUE(wm->wait(kPrompt)) << "openbox did not end on " << strsignal(signal);
    ASSERT_TRUE(poll_until(kPrompt, [&] { return desktop::viewable(dpy, w); }))
        << "the server did not map the window back";
    ASSERT_TRUE(desktop::iconic_by_wm_state(dpy, w))
        << "WM_STATE no longer iconic: not the case this test is about";
    EXPECT_TRUE(poll_until(kPrompt, [&] { return frames() > frames_minimised + 5; }))
        << "frames since the window manager ended: " << frames() - frames_minimised;

    hold_key(dpy, w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0, Output::NoStderr), kPrompt, "Esc"), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowManagerEnds, testing::Values(SIGTERM, SIGKILL),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

// ---- Xvfb of every depth, bare and under a compositing manager ---------------

// Every depth with GLX shows the mid-green background opaque, also where
// every framebuffer has alpha (15 bits) or the only one AllegroGL can draw
// to does (30 bits), under a compositor that blends a window's alpha with
// what lies behind it.  The background is drawn with an alpha of 0.5.
// Enlarged (as a window manager maximises it), the window gets new buffers
// from the GL driver: it stays opaque in them too, at their far corner.
// What the screen shows is read from the root window, which xcompmgr draws
// every window onto.  Depth 8 has no GLX: the one-line failure (and no
// Composite extension, so no compositor either).
enum class Enlarged : std::uint8_t {
    no,
    after_first_frame,
    at_map,  // while set-up goes on, before the frame loop watches the window
};
struct DepthCase {
    int depth;
    bool compositor;
    Enlarged enlarged = Enlarged::no;
};
void PrintTo(const DepthCase &c, std::ostream *os)
{
    *os << c.depth << " bits" << (c.compositor ? " under xcompmgr" : "")
        << (c.enlarged == Enlarged::after_first_frame ? ", enlarged"
            : c.enlarged == Enlarged::at_map          ? ", enlarged at its map"
                                                      : "");
}

class ScreenDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(ScreenDepth, ShowsTheBackgroundOpaqueOrSaysWhyNot)
{
    const int depth = GetParam().depth;
    XServer x = XServer::xvfb({"-screen", "0", "1024x768x" + std::to_string(depth)});
    std::unique_ptr<Process> cm;
    if (GetParam().compositor)
        cm = desktop::start_compositing_manager(x, {"/usr/bin/xcompmgr"}, kStart);
    MapWatch watch(x);
    Process demo({tumble_path()}, tumble_env(x));
    const Enlarged enlarged = GetParam().enlarged;
    if (enlarged == Enlarged::at_map) {
        const std::optional<Window> mapped = watch.next_mapped("tumble", kStart);
        ASSERT_TRUE(mapped) << "no window titled \"tumble\" was mapped; stderr: " << demo.err();
        ASSERT_TRUE(desktop::resize(watch.dpy(), *mapped, 800, 600, kPrompt))
            << "the window kept its size";
    }
    if (depth == 8) {
        EXPECT_EQ(wrong_ending(demo, exited(1), kStart, "its start at depth 8"), "");
        EXPECT_EQ(demo.err(),
                  "tumble: cannot open a 640x480 OpenGL display: GLX Extension not supported by "
                  "display\n");
        return;
    }
    Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    // Where the background shows: the window's first corner, and after an
    // enlargement its far corner, outside the 640x480 it started with.
    auto expect_background_at = [&](int in_x, int in_y) {
        const Geometry g = geometry(x.dpy(), w);
        std::optional<Rgb> shown;
        poll_until(  // the compositor draws a moment after the program presents
            Seconds(5),
            [&] {
                shown = pixel_at(x.dpy(), desktop::root_of(x.dpy()), g.x + in_x, g.y + in_y);
                return shown && near(*shown, kBackground, 4);
            },
            std::chrono::milliseconds(50));
        ASSERT_TRUE(shown) << "the root window could not be read";
        EXPECT_TRUE(near(*shown, kBackground, 4))
            << "the screen shows (" << shown->r << ", " << shown->g << ", " << shown->b << ") at "
            << in_x << "," << in_y << " of the " << g.width << "x" << g.height
            << " window where the background is (" << kBackground.r << ", " << kBackground.g << ", "
            << kBackground.b << "); the window has depth " << desktop::depth_of(x.dpy(), w);
    };
    expect_background_at(4, 4);
    if (enlarged == Enlarged::after_first_frame) {
        ASSERT_TRUE(desktop::resize(x.dpy(), w, 800, 600, kPrompt)) << "the window kept its size";
    }
    if (enlarged != Enlarged::no) {
        expect_background_at(4, 4);
        expect_background_at(795, 595);
    }
    EXPECT_EQ(demo.err(), "");
    hold_key(x.dpy(), w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0, Output::NoStderr), kPrompt, "Esc"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Depths, ScreenDepth,
    testing::Values(DepthCase{8, false}, DepthCase{15, false}, DepthCase{16, false},
                    DepthCase{24, false}, DepthCase{30, false}, DepthCase{15, true},
                    DepthCase{16, true}, DepthCase{24, true}, DepthCase{30, true},
                    DepthCase{15, true, Enlarged::after_first_frame},
                    DepthCase{24, true, Enlarged::after_first_frame},
                    DepthCase{30, true, Enlarged::after_first_frame},
                    DepthCase{15, true, Enlarged::at_map}, DepthCase{30, true, Enlarged::at_map}),
    [](const auto &info) {
        const Enlarged e = info.param.enlarged;
        return std::to_string(info.param.depth) + "Bits" +
               (info.param.compositor ? "UnderXcompmgr" : "") +
               (e == Enlarged::after_first_frame ? "Enlarged"
                : e == Enlarged::at_map          ? "EnlargedAtItsMap"
                                                 : "");
    });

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
    ASSERT_EQ(before.size(), (Size{1024, 768}));

    std::vector<std::string> env = tumble_env(x);
    env.push_back(GetParam().wayland_env);
    Process demo({tumble_path()}, env);
    Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    Geometry during = video_mode(x.dpy());
    Geometry g = geometry(x.dpy(), w);
    EXPECT_EQ(g.size(), kDisplay);
    if (GetParam().full_screen) {
        EXPECT_EQ(during.size(), kDisplay) << "the display did not switch to full-screen 640x480";
    } else {
        EXPECT_EQ(during.size(), before.size()) << "switched the mode under a Wayland session";
        EXPECT_TRUE(desktop::managed(x.dpy(), w)) << "not a managed window";
    }
    EXPECT_EQ(demo.err(), "");

    hold_key(x.dpy(), w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0, Output::NoStderr), kPrompt, "Esc"), "");
    Geometry after = video_mode(x.dpy());
    EXPECT_EQ(after.size(), before.size()) << "mode not restored";
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, XorgUnderOpenbox,
    testing::Values(SessionCase{"NoWayland", "WAYLAND_DISPLAY", true},
                    SessionCase{"EmptyWaylandDisplay", "WAYLAND_DISPLAY=", true},
                    SessionCase{"WaylandSession", "WAYLAND_DISPLAY=wayland-0", false}),
    [](const auto &info) { return std::string(info.param.name); });

// A signal in full-screen under openbox: with the other endings in
// ending_test's FullScreenEnding table.

// Full-screen is the whole screen: a window laid over it (a notification,
// another program's) does not make it stop drawing, as it would a window.
TEST(FullScreenUnderOpenbox, CoveredItDrawsOn)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to start Xorg with the dummy video driver";
    TempDir home, marks;
    XServer x = XServer::xorg();
    std::unique_ptr<Process> wm = start_openbox(x, home);
    const std::string count = marks.path() + "/frames";
    Process demo({tumble_path()}, tumble_env_with_faults(x, {"TUMBLE_SHIM_FRAME_COUNT=" + count}));
    const Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    ASSERT_EQ(video_mode(x.dpy()).size(), kDisplay) << "did not go full-screen";

    ASSERT_TRUE(desktop::open_client_window(x.dpy(), "cover", 1024, 768, kPrompt, true));
    ASSERT_TRUE(poll_until(kPrompt, [&] { return !desktop::on_screen(x.dpy(), w); }))
        << "the other window did not cover it";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time to take it as hidden
    const long frames_then = frames_presented(count);
    EXPECT_TRUE(poll_until(kPrompt, [&] { return frames_presented(count) > frames_then + 10; }))
        << "it stopped drawing when covered: " << frames_presented(count) - frames_then;
}

// What `xrandr --verbose` and `xvidtune -show` say of x's screen, together.
std::string screen_layout(const XServer &x)
{
    std::string layout;
    for (const std::vector<std::string> &argv :
         {std::vector<std::string>{"/usr/bin/xrandr", "--verbose"},
          std::vector<std::string>{"/usr/bin/xvidtune", "-show"}}) {
        Process tool(argv, {x.env()});
        const std::optional<int> st = tool.wait(kStart);
        EXPECT_TRUE(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0)
            << argv[0] << " failed: " << tool.err();
        layout += tool.out();
    }
    return layout;
}

// The full-screen window over the 640x480 picture: viewable,
// override-redirect at 0,0 with the keyboard's focus, the mode switched.
bool full_screen_shown(Display *dpy, Window w)
{
    const Geometry mode = video_mode(dpy), g = geometry(dpy, w);
    return mode.size() == kDisplay && desktop::override_redirect(dpy, w) && g.x == 0 && g.y == 0 &&
           desktop::on_screen(dpy, w) && input_focus(dpy) == w;
}

// The window manager's keys work while tumble is full-screen: Alt+Tab to
// another client hands the screen back (the desktop's mode, tumble iconic
// in the task bar), activating tumble again (wmctrl -a, as a task bar
// does) makes it full-screen again, and after Esc the screen's layout is
// what it was before the run.
TEST(FullScreenUnderOpenbox, AltTabGivesTheScreenBackAndActivatingTakesItAgain)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to start Xorg with the dummy video driver";
    TempDir home;
    XServer x = XServer::xorg();
    Display *dpy = x.dpy();
    std::unique_ptr<Process> wm = start_openbox(x, home);
    const std::optional<Window> editor =
        desktop::open_client_window(dpy, "editor", 320, 240, kStart);
    ASSERT_TRUE(editor);
    // Given the focus before tumble starts, so that it takes the focus from
    // nobody after tumble has.
    ASSERT_TRUE(desktop::wait_active(dpy, *editor, kStart)) << "openbox did not focus the editor";
    const std::string layout_before = screen_layout(x);
    Process demo({tumble_path()}, tumble_env(x));
    const Window w = tumble_window(dpy, demo, kStart);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(poll_until(kPrompt, [&] { return full_screen_shown(dpy, w); }))
        << "did not go full-screen";

    press_alt_tab(dpy);
    auto handed_back = [&] {
        return video_mode(dpy).size() == Size{1024, 768} && desktop::iconic_by_wm_state(dpy, w);
    };
    EXPECT_TRUE(poll_until(Seconds(1), handed_back))
        << "a second after Alt+Tab the mode is " << video_mode(dpy)
        << (desktop::iconic_by_wm_state(dpy, w) ? "" : " and tumble is not iconic");

    Process activate({"/usr/bin/wmctrl", "-a", "tumble"}, {x.env()});
    const std::optional<int> st = activate.wait(kStart);
    EXPECT_TRUE(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wmctrl: " << activate.err();
    EXPECT_TRUE(poll_until(kPrompt, [&] { return full_screen_shown(dpy, w); }))
        << "not full-screen again once activated: the mode is " << video_mode(dpy);

    hold_key(dpy, w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0, Output::NoStderr), kPrompt, "Esc"), "");
    EXPECT_EQ(screen_layout(x), layout_before) << "the screen's layout changed";
}

}  // namespace
