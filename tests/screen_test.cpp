// The desktop's screen as tumble finds it and leaves it, on Xorg with the
// dummy driver (root only): full-screen only at 640x480, the mode and size
// the desktop had put back however the program ends, also when RandR had
// resized the desktop, and a copy already full-screen left alone.
#include "harness.h"
#include "tumble_window.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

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

bool override_redirect(Display *dpy, Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) && a.override_redirect;
}

void expect_status(Process &demo, const std::string &what, bool (*as_wanted)(int))
{
    std::optional<int> st = demo.wait(kEnd);
    ASSERT_TRUE(st) << "still running " << kEnd.count() << " s after " << what;
    EXPECT_TRUE(as_wanted(*st)) << what << ": " << describe_status(*st)
                                << "; stderr: " << demo.err();
}

bool exited_0(int st) { return WIFEXITED(st) && WEXITSTATUS(st) == 0; }
bool exited_1(int st) { return WIFEXITED(st) && WEXITSTATUS(st) == 1; }
bool died_of_sigterm(int st) { return WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM; }

// ---- A desktop that RandR resized -------------------------------------------

// What the desktop's display settings do: RandR puts the screen at 800x600,
// while XFree86-VidMode's list of modes still starts with 1024x768, which
// the screen can no longer take.
enum class Ending { Esc, CloseButton, Sigterm, FailedSetUp };
struct EndingCase {
    const char *name;
    Ending ending;
};
void PrintTo(const EndingCase &c, std::ostream *os) { *os << c.name; }

class ResizedDesktop : public OnXorg, public testing::WithParamInterface<EndingCase> {};

TEST_P(ResizedDesktop, GetsItsModeAndSizeBack)
{
    XServer x = XServer::xorg({{"1024x768", "800x600", "640x480"}});
    const RandrConfig desktop = set_screen_size(x.dpy(), 800, 600);
    const Ending ending = GetParam().ending;

    if (ending == Ending::FailedSetUp) {
        // The timer's installation, after the switch, fails slowly enough
        // for the switch to be seen.
        Process demo({tumble_path()}, with_faults(x, {"TUMBLE_SHIM_FAIL=install_timer",
                                                      "TUMBLE_SHIM_FAIL_AFTER_MS=500"}));
        bool switched = false;
        for (auto until = std::chrono::steady_clock::now() + kStart;
             !switched && demo.running() && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(10)))
            switched = video_mode(x.dpy()).width == 640;
        EXPECT_TRUE(switched) << "never went full-screen at 640x480";
        expect_status(demo, "the failed set-up", exited_1);
        EXPECT_EQ(demo.err(), "tumble: cannot install the timer: no reason given\n");
    } else {
        Process demo({tumble_path()}, tumble_env(x));
        const Window w = tumble_window(x.dpy(), demo, kStart);
        ASSERT_NE(w, 0u);
        ASSERT_EQ(video_mode(x.dpy()).width, 640) << "did not go full-screen";
        if (ending == Ending::Esc) {
            hold_key(x.dpy(), w, "Escape");
            expect_status(demo, "Esc", exited_0);
        } else if (ending == Ending::CloseButton) {
            send_close_request(x.dpy(), w);
            expect_status(demo, "the close button", exited_0);
        } else {
            demo.signal(SIGTERM);
            expect_status(demo, "SIGTERM", died_of_sigterm);
        }
        EXPECT_EQ(demo.err(), "");
    }

    // The mode line first: asking RandR makes the server bring it up to date.
    const Geometry mode = video_mode(x.dpy());
    EXPECT_TRUE(mode.width == desktop.width && mode.height == desktop.height)
        << "XFree86-VidMode's mode left at " << mode;
    const Geometry size = screen_size(x.dpy());
    EXPECT_TRUE(size.width == desktop.width && size.height == desktop.height)
        << "the screen left at " << size;
    EXPECT_EQ(randr_config(x.dpy()), desktop);
}

INSTANTIATE_TEST_SUITE_P(Endings, ResizedDesktop,
                         testing::Values(EndingCase{"Esc", Ending::Esc},
                                         EndingCase{"CloseButton", Ending::CloseButton},
                                         EndingCase{"Sigterm", Ending::Sigterm},
                                         EndingCase{"FailedSetUp", Ending::FailedSetUp}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Two copies -------------------------------------------------------------

// A top-level window titled "tumble" other than `other`, showing its first
// frame.
std::optional<Window> another_tumble_window(Display *dpy, Window other)
{
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    std::optional<Window> found;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n))
        return found;
    for (unsigned i = 0; i < n && !found; ++i) {
        char *name = nullptr;
        XWindowAttributes a;
        if (kids[i] != other && XGetWindowAttributes(dpy, kids[i], &a) &&
            a.map_state == IsViewable && XFetchName(dpy, kids[i], &name) && name &&
            std::string(name) == "tumble" && wait_first_frame(dpy, kids[i], Seconds(0)))
            found = kids[i];
        if (name)
            XFree(name);
    }
    if (kids)
        XFree(kids);
    return found;
}

using TwoCopies = OnXorg;

TEST_F(TwoCopies, TheSecondLeavesTheFirstOnesModeAlone)
{
    XServer x = XServer::xorg();
    Process first({tumble_path()}, tumble_env(x));
    const Window w1 = tumble_window(x.dpy(), first, kStart);
    ASSERT_NE(w1, 0u);
    ASSERT_EQ(video_mode(x.dpy()).width, 640) << "the first copy did not go full-screen";

    // The mode is watched all through the second copy's set-up.
    Process second({tumble_path()}, tumble_env(x));
    std::optional<Window> w2;
    std::optional<Geometry> changed;
    for (auto until = std::chrono::steady_clock::now() + kStart;
         !w2 && second.running() && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        const Geometry mode = video_mode(x.dpy());
        if (!changed && (mode.width != 640 || mode.height != 480))
            changed = mode;
        w2 = another_tumble_window(x.dpy(), w1);
    }
    ASSERT_TRUE(w2) << "the second copy showed no window; stderr: " << second.err();
    EXPECT_FALSE(changed) << "the second copy's start put the mode to " << *changed
                          << " under the first";
    const Geometry g = geometry(x.dpy(), *w2);
    EXPECT_TRUE(g.width == 640 && g.height == 480) << "the second copy's window is " << g;
    EXPECT_FALSE(override_redirect(x.dpy(), *w2)) << "the second copy went full-screen too";

    second.signal(SIGTERM);
    expect_status(second, "SIGTERM to the second copy", died_of_sigterm);
    EXPECT_EQ(second.err(), "");
    const Geometry during = video_mode(x.dpy());
    EXPECT_TRUE(during.width == 640 && during.height == 480)
        << "the second copy's end put the mode to " << during << " under the first";

    hold_key(x.dpy(), w1, "Escape");
    expect_status(first, "Esc to the first copy", exited_0);
    EXPECT_EQ(first.err(), "");
    const Geometry after = video_mode(x.dpy());
    EXPECT_TRUE(after.width == 1024 && after.height == 768) << "the mode left at " << after;
}

// ---- A monitor without 640x480 ----------------------------------------------

using No640x480Mode = OnXorg;

// As many flat panels' EDIDs give: 44-70 kHz, which no 640x480 mode fits.
TEST_F(No640x480Mode, OpensThe640x480WindowAndLeavesTheModeAlone)
{
    XServer x = XServer::xorg({{"1024x768", "800x600"}, "44.0-70.0"});
    Process demo({tumble_path()}, tumble_env(x));
    const Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    const Geometry g = geometry(x.dpy(), w);
    EXPECT_TRUE(g.width == 640 && g.height == 480) << "the display is " << g;
    EXPECT_FALSE(override_redirect(x.dpy(), w)) << "full-screen instead of a window";
    const Geometry during = video_mode(x.dpy());
    EXPECT_TRUE(during.width == 1024 && during.height == 768) << "switched to " << during;
    EXPECT_EQ(demo.err(), "");

    hold_key(x.dpy(), w, "Escape");
    expect_status(demo, "Esc", exited_0);
    const Geometry after = video_mode(x.dpy());
    EXPECT_TRUE(after.width == 1024 && after.height == 768) << "the mode left at " << after;
}

}  // namespace
