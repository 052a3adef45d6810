// The real tumble binary on private X servers: the window or full-screen
// display it opens, how it ends, and how it fails when there is no display.
#include "harness.h"
#include "tumble_window.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <tuple>

using namespace harness;

namespace {

constexpr Seconds kStart{15};  // llvmpipe start-up under a loaded CI machine
constexpr Seconds kPrompt{2};  // how soon Esc must end the program

// Waits for tumble's window and checks that it is the 640x480 display.
Window open_window(XServer &x, Process &demo)
{
    Window w = tumble_window(x.dpy(), demo, kStart);
    if (w != 0) {
        Geometry g = geometry(x.dpy(), w);
        EXPECT_EQ(g.size(), kDisplay);
    }
    return w;
}

// Whether the program, still running, presents n frames more than it has
// so far (the shim's count at `count`).
bool more_frames(Process &demo, const std::string &count, long n)
{
    const long then = frames_presented(count);
    return poll_until(kStart,
                      [&] { return frames_presented(count) >= then + n || !demo.running(); }) &&
           demo.running();
}

// Holds Esc and expects a prompt, clean exit with status 0 and no output.
void end_with_esc(XServer &x, Window w, Process &demo)
{
    hold_key(x.dpy(), w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0, Output::None), kPrompt, "Esc"), "");
}

TEST(Window, OpensAt640x480AndEscEndsWithZero)
{
    XServer x = XServer::xvfb();
    TempDir marks;
    const std::string count = marks.path() + "/frames";
    Process demo({tumble_path()}, tumble_env_with_faults(x, {"TUMBLE_SHIM_FRAME_COUNT=" + count}));
    Window w = open_window(x, demo);
    ASSERT_NE(w, 0u);
    // Xvfb cannot switch modes, so this is the window fall-back; the note
    // Allegro leaves about full-screen must not be printed, also once it
    // is well into its frames.
    ASSERT_TRUE(more_frames(demo, count, 30)) << demo.err();
    EXPECT_EQ(demo.err(), "");
    end_with_esc(x, w, demo);
}

TEST(Window, OtherKeysDoNotEndIt)
{
    XServer x = XServer::xvfb();
    Process demo({tumble_path()}, tumble_env(x));
    Window w = open_window(x, demo);
    ASSERT_NE(w, 0u);
    for (const char *k : {"space", "Return", "q", "x", "F1", "F10", "Up", "BackSpace", "Tab",
                          "Control_L", "Alt_L", "KP_Enter"}) {
        hold_key(x.dpy(), w, k);
        press_key(x.dpy(), k, Seconds(0));
        // Nothing must happen in this time: an ending would come within it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(demo.running()) << "ended after " << k << ": " << demo.err();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nor in this
    ASSERT_TRUE(demo.running());
    end_with_esc(x, w, demo);
}

TEST(Window, CommandLineArgumentsChangeNothing)
{
    XServer x = XServer::xvfb();
    TempDir marks;
    const std::string count = marks.path() + "/frames";
    Process demo({tumble_path(), "--help", "-fullscreen", "800", "600", "--version"},
                 tumble_env_with_faults(x, {"TUMBLE_SHIM_FRAME_COUNT=" + count}));
    Window w = open_window(x, demo);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(more_frames(demo, count, 30)) << demo.err();
    end_with_esc(x, w, demo);
}

// ---- Every press of Esc ends it ----------------------------------------------

// Allegro's key[] alone misses a press whose release reaches the library in
// the same batch of events, and a press made before the keyboard is
// installed; each case here was lost that way.
enum class When {
    AfterFirstFrame,  // in the frame loop
    AtMap,            // the moment the window is mapped, while set-up goes on
    BeforeStart,      // held down since before the program started
};

struct EscPress {
    const char *name;
    When when;
    Seconds hold;  // 0: the press and the release back to back
};
void PrintTo(const EscPress &p, std::ostream *os) { *os << p.name; }

const EscPress kEscPresses[] = {
    {"TapAfterFirstFrame", When::AfterFirstFrame, Seconds(0)},
    {"Press2msAfterFirstFrame", When::AfterFirstFrame, Seconds(0.002)},
    {"Press100msAtMap", When::AtMap, Seconds(0.1)},
    {"TapAtMap", When::AtMap, Seconds(0)},
    // With the server's auto-repeat off, so that no repeated press comes
    // to show the key to a program that only looks for presses.
    {"HeldFromBeforeStart", When::BeforeStart, Seconds(0)},
};

// A lost press showed in most runs, not in all.  The sanitizer build runs
// each case once and in a window only, for memory errors on its path (the
// same in full-screen); the repeats and full-screen are the plain build's.
const int kRuns = sanitizer_build() ? 1 : 3;

class EveryEscPress : public testing::TestWithParam<std::tuple<EscPress, bool>> {};

// Presses Esc as `press` says on a private server and expects it to end the
// program with status 0, after it has shown its first frame, every run.
TEST_P(EveryEscPress, EndsItWithZeroAfterItsFirstFrame)
{
    const auto &[press, fullscreen] = GetParam();
    if (fullscreen && !is_root())
        GTEST_SKIP() << "needs root to start Xorg with the dummy video driver";
    if (fullscreen && sanitizer_build())
        GTEST_SKIP() << "full-screen is the plain build's: the same path as in a window";
    XServer x = fullscreen ? XServer::xorg() : XServer::xvfb();
    TempDir marks;
    const std::string shown = marks.path() + "/shown";

    for (int run = 1; run <= kRuns && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " of " + std::to_string(kRuns));
        MapWatch watch(x);
        if (press.when == When::BeforeStart) {
            set_auto_repeat(x.dpy(), false);
            set_key_down(x.dpy(), "Escape", true);
        }
        Process demo({tumble_path()},
                     tumble_env_with_faults(x, {"TUMBLE_SHIM_FIRST_FRAME=" + shown}));
        Seconds within = kStart;
        if (press.when == When::AtMap) {
            std::optional<Window> w = watch.next_mapped("tumble", kStart);
            ASSERT_TRUE(w) << "no window titled \"tumble\" was mapped; stderr: " << demo.err();
            point_at(watch.dpy(), *w);
            press_key(watch.dpy(), "Escape", press.hold);
        } else if (press.when == When::AfterFirstFrame) {
            Window w = tumble_window(x.dpy(), demo, kStart);
            ASSERT_NE(w, 0u);
            hold_key(x.dpy(), w, "Escape", press.hold);
            within = kPrompt;
        }
        const std::string wrong = wrong_ending(demo, exited(0, Output::NoStderr), within, "Esc");
        if (press.when == When::BeforeStart)
            set_key_down(x.dpy(), "Escape", false);
        ASSERT_EQ(wrong, "");
        EXPECT_TRUE(marks.has("shown")) << "ended without showing a frame";
        std::remove(shown.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryEscPress,
                         testing::Combine(testing::ValuesIn(kEscPresses), testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "FullScreen" : "Window");
                         });

// ---- No usable display ----------------------------------------------------

// Start-up failure: status 1, one line on stderr naming the step, no crash.
void expect_clean_failure(Process &demo, const std::string &step)
{
    ASSERT_EQ(wrong_ending(demo, exited(1), kStart, "a failed start"), "");
    std::string err = demo.err();
    EXPECT_EQ(err.rfind("tumble: ", 0), 0u) << err;
    EXPECT_NE(err.find(step), std::string::npos) << err;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "expected exactly one line: " << err;
    EXPECT_EQ(demo.out(), "");
}

struct NoDisplayCase {
    const char *name;
    const char *env;
    const char *reason;  // what the line must say after the step
};
void PrintTo(const NoDisplayCase &c, std::ostream *os) { *os << c.env; }

class NoDisplay : public testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplay, EndsWithStatusOneAndAMessage)
{
    Process demo({tumble_path()}, {GetParam().env});
    expect_clean_failure(demo, std::string("cannot initialise Allegro: ") + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDisplay,
                         testing::Values(NoDisplayCase{"Unset", "DISPLAY", "no X display"},
                                         NoDisplayCase{"Empty", "DISPLAY=", "no X display"},
                                         // Set, so not "no X display": Allegro just fails.
                                         NoDisplayCase{"NoServer", "DISPLAY=:4999",
                                                       "cannot open the X display :4999"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(NoGlx, EndsWithStatusOneNamingTheDisplayStep)
{
    XServer x = XServer::xvfb({"-extension", "GLX"});
    Process demo({tumble_path()}, tumble_env(x));
    expect_clean_failure(demo, "cannot open a 640x480 OpenGL display: GLX");
}

// When no display can be had at all, the reason is the window's, the last
// thing tried, whichever kind was asked for first.  Mesa asked for an
// indirect context on a server that refuses them (Xvfb's default) cannot
// create one.
struct WindowFailureCase {
    const char *name;
    const char *wayland_env;  // "NAME=value", or "NAME" to leave it unset
};
void PrintTo(const WindowFailureCase &c, std::ostream *os) { *os << c.wayland_env; }

class WindowFailure : public testing::TestWithParam<WindowFailureCase> {};

TEST_P(WindowFailure, SaysWhyTheWindowCouldNotBeHad)
{
    XServer x = XServer::xvfb();
    std::vector<std::string> env = tumble_env(x);
    env.push_back(GetParam().wayland_env);
    env.push_back("LIBGL_ALWAYS_INDIRECT=1");
    Process demo({tumble_path()}, env);
    expect_clean_failure(demo, "cannot open a 640x480 OpenGL display: Can not create GLX context.");
}

INSTANTIATE_TEST_SUITE_P(Orders, WindowFailure,
                         testing::Values(WindowFailureCase{"FullScreenFirst", "WAYLAND_DISPLAY"},
                                         WindowFailureCase{"WindowPreferred",
                                                           "WAYLAND_DISPLAY=wayland-0"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Allegro says nothing when it cannot start a thread: the program must.
struct ThreadLimitCase {
    const char *name;
    int process_limit;  // processes and threads, the program's main thread included
    const char *step;   // the first that needs a thread it cannot have
};
void PrintTo(const ThreadLimitCase &c, std::ostream *os) { *os << c.process_limit; }

class ThreadLimit : public testing::TestWithParam<ThreadLimitCase> {};

TEST_P(ThreadLimit, SaysAThreadCannotBeStarted)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to run the program as a user of its own under a process limit";
    XServer x = XServer::xvfb();
    Process::Start start;
    start.process_limit = GetParam().process_limit;
    // A user id of its own, which nothing else runs as (the test process's
    // id is unique among those running).
    start.uid = start.gid = 0x40000000 + static_cast<int>(getpid());
    if (std::optional<std::string> why = cannot_run_as(start.uid, start.gid))
        GTEST_SKIP() << *why;
    // Under the sanitizers the leak check at exit needs a thread of its own,
    // which the limit refuses too.
    std::vector<std::string> env = tumble_env(x);
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    Process demo({tumble_path()}, env, start);
    expect_clean_failure(demo, std::string(GetParam().step) + ": cannot start a thread");
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ThreadLimit,
    // One: not even the program's watchdog, which it starts first.  Three:
    // the watchdog and Allegro's input thread, so the timer's thread is the
    // first refused.
    testing::Values(ThreadLimitCase{"NoThreadAtAll", 1, "cannot start the watchdog"},
                    ThreadLimitCase{"TwoThreads", 3, "cannot install the timer"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Over a slow link -------------------------------------------------------

// Over X to a far host (50 ms a round trip), every round trip of set-up and
// shutdown is a wait.  Allegro sets the window icon once more at shutdown,
// a round trip per colour of it: with a 204-colour icon the end came 10 s
// after Esc.
TEST(SlowLink, EndsWithinThreeSecondsOfEsc)
{
    XServer x = XServer::xvfb();
    SlowLink link(x, std::chrono::milliseconds(25));
    std::vector<std::string> env = tumble_env(x);
    env.push_back("DISPLAY=" + link.display());
    Process demo({tumble_path()}, env);
    Window w = tumble_window(x.dpy(), demo, Seconds(60));
    ASSERT_NE(w, 0u);
    hold_key(x.dpy(), w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0, Output::NoStderr), Seconds(3), "Esc"), "");
}

// Esc in full-screen, the mode switched to 640x480 and back: with the other
// endings in ending_test's FullScreenEnding table.

}  // namespace
