// Every way tumble can be ended besides Esc: signals, the window manager's
// close button, and the X server going away.  Each must end it promptly and
// cleanly, and a full-screen display must get its video mode back.
#include "harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

using namespace harness;

namespace {

constexpr Seconds kStart{15};

Window wait_window(XServer &x, Process &demo)
{
    std::optional<Window> w = find_window(x.dpy(), "tumble", kStart);
    if (!w) {
        ADD_FAILURE() << "no window titled \"tumble\" appeared; stderr: " << demo.err();
        return 0;
    }
    if (!wait_first_frame(x.dpy(), *w, kStart)) {
        ADD_FAILURE() << "the window never showed a frame; stderr: " << demo.err();
        return 0;
    }
    return *w;
}

// Dying of the signal itself, with no core, is what lets a shell report
// 128 + the signal's number (130 for Ctrl+C, 143 for SIGTERM).
void expect_died_of(Process &demo, int sig, Seconds within)
{
    std::optional<int> st = demo.wait(within);
    ASSERT_TRUE(st) << "still running " << within.count() << " s after " << strsignal(sig);
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == sig && !WCOREDUMP(*st))
        << "wanted death by " << strsignal(sig) << ", got " << describe_status(*st);
    EXPECT_EQ(demo.err(), "");
}

struct Sig {
    const char *name;
    int sig;
};
void PrintTo(const Sig &s, std::ostream *os) { *os << s.name; }
const auto kSignals =
    testing::Values(Sig{"SIGINT", SIGINT}, Sig{"SIGTERM", SIGTERM}, Sig{"SIGHUP", SIGHUP});
std::string sig_name(const testing::TestParamInfo<Sig> &i) { return i.param.name; }

class Signal : public testing::TestWithParam<Sig> {};

TEST_P(Signal, EndsWithinASecondWithTheSignalsStatus)
{
    XServer x = XServer::xvfb();
    Process demo({tumble_path()}, tumble_env(x));
    ASSERT_NE(wait_window(x, demo), 0u);
    demo.signal(GetParam().sig);
    expect_died_of(demo, GetParam().sig, Seconds(1));
}

TEST_P(Signal, DuringStartUpStillEndsCleanly)
{
    XServer x = XServer::xvfb();
    Process demo({tumble_path()}, tumble_env(x));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // inside set-up
    demo.signal(GetParam().sig);
    expect_died_of(demo, GetParam().sig, kStart);
}

INSTANTIATE_TEST_SUITE_P(Each, Signal, kSignals, sig_name);

TEST(CloseButton, EndsWithZeroAsEscDoes)
{
    XServer x = XServer::xvfb();
    Process demo({tumble_path()}, tumble_env(x));
    Window w = wait_window(x, demo);
    ASSERT_NE(w, 0u);
    send_close_request(x.dpy(), w);
    std::optional<int> st = demo.wait(Seconds(1));
    ASSERT_TRUE(st) << "the close request was ignored";
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << describe_status(*st);
    EXPECT_EQ(demo.err(), "");
}

TEST(LostDisplay, EndsWithinTwoSecondsWithStatusOneAndOneLine)
{
    XServer x = XServer::xvfb();
    Process demo({tumble_path()}, tumble_env(x));
    ASSERT_NE(wait_window(x, demo), 0u);
    x.kill();
    std::optional<int> st = demo.wait(Seconds(2));
    ASSERT_TRUE(st) << "hung after the X server went away";
    ASSERT_TRUE(WIFEXITED(*st)) << describe_status(*st);
    EXPECT_EQ(WEXITSTATUS(*st), 1);
    EXPECT_EQ(demo.err(), "tumble: lost the connection to the X display\n");
}

// ---- Full-screen: the video mode comes back however the program ends -------

// Esc in full-screen is covered with the other end-to-end tests.
class FullScreenEnding : public testing::TestWithParam<Sig> {};

TEST_P(FullScreenEnding, RestoresTheVideoMode)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to start Xorg with the dummy video driver";
    XServer x = XServer::xorg();
    Geometry before = video_mode(x.dpy());
    Process demo({tumble_path()}, tumble_env(x));
    ASSERT_NE(wait_window(x, demo), 0u);
    ASSERT_EQ(video_mode(x.dpy()).width, 640) << "did not go full-screen";

    demo.signal(GetParam().sig);
    expect_died_of(demo, GetParam().sig, Seconds(1));
    Geometry after = video_mode(x.dpy());
    EXPECT_EQ(after.width, before.width)
        << "video mode left at " << after.width << "x" << after.height;
    EXPECT_EQ(after.height, before.height);
}

INSTANTIATE_TEST_SUITE_P(Each, FullScreenEnding, kSignals, sig_name);

}  // namespace
