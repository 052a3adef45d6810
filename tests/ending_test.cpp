// Every way tumble can be ended besides Esc: signals, the window manager's
// close button, the X server going away, a set-up that fails or stalls.
// Each must end it promptly and cleanly, and a full-screen display must get
// its video mode back.
#include "harness.h"
#include "tumble_window.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

using namespace harness;

namespace {

constexpr Seconds kStart{15};

// Dying of the signal itself, with nothing said, is what lets a shell
// report 128 + the signal's number (130 for Ctrl+C, 131 for Ctrl+\\, 143
// for SIGTERM).  Allegro's own handlers would print a line of their own.
void expect_died_of(Process &demo, int sig, Seconds within)
{
    EXPECT_EQ(wrong_ending(demo, killed_by(sig, Output::NoStderr), within, strsignal(sig)), "");
}

// The shim's mark of the libraries' shutdown, made as allegro_exit is
// entered, in `marks`.
std::string shutdown_mark(const TempDir &marks)
{
    return "TUMBLE_SHIM_SHUTDOWN_MARK=" + marks.path() + "/shut-down";
}

// As expect_died_of(), and through the program's own shutdown first: in a
// window, dying of the signal with nothing said is also what the signal's
// default action gives, had the program left it there.
void expect_shut_down_and_died_of(Process &demo, int sig, Seconds within, const TempDir &marks)
{
    expect_died_of(demo, sig, within);
    EXPECT_TRUE(marks.has("shut-down"))
        << "died of " << strsignal(sig) << " without shutting the libraries down";
}

struct Sig {
    const char *name;
    int sig;
};
void PrintTo(const Sig &s, std::ostream *os) { *os << s.name; }
std::string sig_name(const testing::TestParamInfo<Sig> &i) { return i.param.name; }

// Every signal whose default action ends a process and that a program can
// catch, as another process sends it: the fault signals too, since kill(1)
// can send those.
const Sig kStopSignalList[] = {
    Sig{"SIGINT", SIGINT},     Sig{"SIGTERM", SIGTERM},     Sig{"SIGHUP", SIGHUP},
    Sig{"SIGQUIT", SIGQUIT},   Sig{"SIGUSR1", SIGUSR1},     Sig{"SIGUSR2", SIGUSR2},
    Sig{"SIGALRM", SIGALRM},   Sig{"SIGVTALRM", SIGVTALRM}, Sig{"SIGPROF", SIGPROF},
    Sig{"SIGXCPU", SIGXCPU},   Sig{"SIGXFSZ", SIGXFSZ},     Sig{"SIGPIPE", SIGPIPE},
    Sig{"SIGIO", SIGIO},       Sig{"SIGPWR", SIGPWR},       Sig{"SIGSTKFLT", SIGSTKFLT},
    Sig{"SIGTRAP", SIGTRAP},   Sig{"SIGSYS", SIGSYS},       Sig{"SIGRTMIN", SIGRTMIN},
    Sig{"SIGRTMAX", SIGRTMAX}, Sig{"SIGSEGV", SIGSEGV},     Sig{"SIGBUS", SIGBUS},
    Sig{"SIGFPE", SIGFPE},     Sig{"SIGILL", SIGILL},       Sig{"SIGABRT", SIGABRT}};
const auto kStopSignals = testing::ValuesIn(kStopSignalList);

// A test of one signal, skipped where the program cannot be given it: under
// an emulator that hands it on as another.
class SignalTest : public testing::TestWithParam<Sig> {
protected:
    void SetUp() override
    {
        if (std::optional<std::string> why = signal_not_carried(GetParam().sig))
            GTEST_SKIP() << *why;
    }
};

class Signal : public SignalTest {};

TEST_P(Signal, EndsWithinASecondWithTheSignalsStatus)
{
    XServer x = XServer::xvfb();
    TempDir marks;
    Process demo({tumble_path()}, tumble_env_with_faults(x, {shutdown_mark(marks)}));
    ASSERT_NE(tumble_window(x.dpy(), demo, kStart), 0u);
    demo.signal(GetParam().sig);
    expect_shut_down_and_died_of(demo, GetParam().sig, Seconds(1), marks);
}

INSTANTIATE_TEST_SUITE_P(Each, Signal, kStopSignals, sig_name);

class SignalInStartUp : public SignalTest {};

// The signal comes in the middle of set-up (the shim's set-up mark: the
// display open, the keyboard installed, the timer not yet), when every
// thread of the libraries but the timer's is there to take it: dying of the
// signal before the first frame would mean the signal's default action
// ended it, or the bound for a stuck set-up did.  The shim holds set-up at
// the mark until the signal is sent, so that what is left of it (a moment,
// also under an emulator on a busy machine) cannot outlast that bound:
// opening the display there can take longer than the bound by itself.
TEST_P(SignalInStartUp, StillEndsCleanly)
{
    XServer x = XServer::xvfb();
    TempDir marks;
    const std::string count = marks.path() + "/frames";
    const std::string set_up = marks.path() + "/set-up";
    Process demo({tumble_path()}, tumble_env_with_faults(x, {"TUMBLE_SHIM_SET_UP_MARK=" + set_up,
                                                             "TUMBLE_SHIM_FRAME_COUNT=" + count,
                                                             shutdown_mark(marks)}));
    ASSERT_TRUE(poll_until(kStart, [&] { return marks.has("set-up") || !demo.running(); }))
        << "install_timer not reached; stderr: " << demo.err();
    ASSERT_TRUE(demo.running()) << "ended before install_timer: " << demo.err();
    ASSERT_EQ(frames_presented(count), 0) << "set-up was over before the signal";
    demo.signal(GetParam().sig);
    std::ofstream(set_up + ".go").close();  // set-up goes on
    expect_shut_down_and_died_of(demo, GetParam().sig, kStart, marks);
    EXPECT_GE(frames_presented(count), 1) << "ended before its first frame was shown";
}

// A display server that accepts the connection and never answers: Xlib
// waits for its reply for ever.  Listens on a free TCP port from 6000 on,
// which is display 127.0.0.1:N.
class SilentServer {
public:
    SilentServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        for (int n = 100; fd_ >= 0 && n < 1000 && display_.empty(); ++n) {
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(6000 + n));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd_, 8) == 0)
                display_ = "127.0.0.1:" + std::to_string(n);
        }
        if (display_.empty())
            throw std::runtime_error("no free port for a silent display server");
    }
    ~SilentServer() { close(fd_); }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;
    const std::string &display() const { return display_; }
    // Whether a client has connected (and waits for the server's answer)
    // within timeout.
    bool connected(Seconds timeout) const
    {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(timeout.count() * 1000)) > 0;
    }

private:
    int fd_ = -1;
    std::string display_;
};

TEST_P(SignalInStartUp, EndsItWhenALibraryCallNeverReturns)
{
    SilentServer silent;
    Process demo({tumble_path()}, {"DISPLAY=" + silent.display()});
    ASSERT_TRUE(silent.connected(kStart)) << "no connection to the silent server: " << demo.err();
    ASSERT_TRUE(demo.running()) << "the silent server was not waited for: " << demo.err();
    demo.signal(GetParam().sig);
    // About a second for set-up to finish on its own, then it gives up.
    expect_died_of(demo, GetParam().sig, Seconds(5));
}

// Ctrl+C pressed again and again while a library call is stuck: the bound
// counts from the first request, so the program still ends about a second
// after it, however many more come.
TEST(HungSetUp, RepeatedSignalsDoNotPostponeTheEnd)
{
    if (std::optional<std::string> why = signal_not_carried(SIGINT))
        GTEST_SKIP() << *why;
    SilentServer silent;
    Process demo({tumble_path()}, {"DISPLAY=" + silent.display()});
    ASSERT_TRUE(silent.connected(kStart)) << "no connection to the silent server: " << demo.err();
    ASSERT_TRUE(demo.running()) << "the silent server was not waited for: " << demo.err();
    // A signal every half second for up to 6 s: long past the bound.
    const auto first = std::chrono::steady_clock::now();
    std::optional<int> st;
    for (int sent = 0; sent < 12 && !st; ++sent) {
        demo.signal(SIGINT);
        st = demo.wait(Seconds(0.5));
    }
    const Seconds took = std::chrono::steady_clock::now() - first;
    ASSERT_TRUE(st) << "still running " << took.count() << " s after the first SIGINT";
    EXPECT_TRUE(ended_as(*st, killed_by(SIGINT))) << describe_status(*st);
    // The bound and its tenth of a second's tick, with room for a loaded machine.
    EXPECT_LT(took.count(), 3.0) << "the later signals postponed the end";
    EXPECT_EQ(demo.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Each, SignalInStartUp,
                         testing::Values(Sig{"SIGINT", SIGINT}, Sig{"SIGTERM", SIGTERM},
                                         Sig{"SIGHUP", SIGHUP}, Sig{"SIGQUIT", SIGQUIT}),
                         sig_name);

// nohup, or a shell's background job: what the program inherits as
// ignored stays ignored, and the program goes on until Esc.
class InheritedIgnore : public SignalTest {};

TEST_P(InheritedIgnore, StaysIgnored)
{
    XServer x = XServer::xvfb();
    Process::Start start;
    start.ignored = {GetParam().sig};
    Process demo({tumble_path()}, tumble_env(x), start);
    Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    demo.signal(GetParam().sig);
    // Nothing must happen in this time: a stop request ends it well within.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(demo.running()) << "ended by an ignored " << GetParam().name;
    hold_key(x.dpy(), w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0), Seconds(2), "Esc"), "");
}

INSTANTIATE_TEST_SUITE_P(Each, InheritedIgnore,
                         testing::Values(Sig{"SIGHUP", SIGHUP}, Sig{"SIGINT", SIGINT},
                                         Sig{"SIGQUIT", SIGQUIT}),
                         sig_name);

TEST(RealFault, EndsAtOnceWithTheFaultsOwnSignal)
{
    XServer x = XServer::xvfb();
    TempDir marks;
    Process demo({tumble_path()},
                 tumble_env_with_faults(x, {"TUMBLE_SHIM_CRASH_AT=5", shutdown_mark(marks)}));
    // Not a stop request: no clean shutdown, no waiting for a frame's end.
    expect_died_of(demo, SIGSEGV, kStart);
    EXPECT_FALSE(marks.has("shut-down")) << "a real fault went through the shutdown";
}

// In a window a stop is the signal's default action, at once, as for any
// program: SIGSTOP, which cannot be caught, and Ctrl+Z's SIGTSTP alike.
class StopAndContinue : public SignalTest {};

TEST_P(StopAndContinue, StopsAtOnceAndGoesOnUntilEsc)
{
    XServer x = XServer::xvfb();
    TempDir marks;
    const std::string count = marks.path() + "/frames";
    Process demo({tumble_path()}, tumble_env_with_faults(x, {"TUMBLE_SHIM_FRAME_COUNT=" + count}));
    Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    demo.signal(GetParam().sig);
    const std::optional<int> stopped_by = demo.wait_stopped(Seconds(1));
    ASSERT_TRUE(stopped_by) << "not stopped a second after " << GetParam().name;
    EXPECT_EQ(*stopped_by, GetParam().sig) << "stopped by " << strsignal(*stopped_by);
    EXPECT_TRUE(demo.stopped()) << "/proc does not say it is stopped";
    // Nothing must happen while it is stopped: a fixed wait.
    const long frames_at_stop = frames_presented(count);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(frames_presented(count), frames_at_stop) << "frames presented while stopped";
    demo.signal(SIGCONT);
    ASSERT_TRUE(poll_until(Seconds(1), [&] { return !demo.stopped(); }))
        << "still stopped a second after SIGCONT";
    ASSERT_TRUE(demo.running()) << demo.err();
    EXPECT_TRUE(poll_until(kStart, [&] { return frames_presented(count) > frames_at_stop + 5; }))
        << "no frames after SIGCONT: " << frames_presented(count) - frames_at_stop;
    hold_key(x.dpy(), w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0), Seconds(2), "Esc"), "");
    EXPECT_EQ(demo.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Each, StopAndContinue,
                         testing::Values(Sig{"SIGSTOP", SIGSTOP}, Sig{"SIGTSTP", SIGTSTP}),
                         sig_name);

TEST(CloseButton, EndsWithZeroAsEscDoes)
{
    XServer x = XServer::xvfb();
    Process demo({tumble_path()}, tumble_env(x));
    Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    send_close_request(x.dpy(), w);
    EXPECT_EQ(wrong_ending(demo, exited(0, Output::NoStderr), Seconds(1), "a close request"), "");
}

TEST(LostDisplay, EndsWithinTwoSecondsWithStatusOneAndOneLine)
{
    XServer x = XServer::xvfb();
    Process demo({tumble_path()}, tumble_env(x));
    ASSERT_NE(tumble_window(x.dpy(), demo, kStart), 0u);
    x.kill();
    ASSERT_EQ(wrong_ending(demo, exited(1), Seconds(2), "the X server went away"), "");
    EXPECT_EQ(demo.err(), "tumble: lost the connection to the X display\n");
}

TEST(LostDisplay, WithStderrClosedStillEndsWithStatusOne)
{
    // The X connection must not take the place of the closed stderr, or the
    // line about the lost display would be written into the dead connection
    // (and any line before it to the X server): stderr is reopened on
    // /dev/null before any library opens a file.
    XServer x = XServer::xvfb();
    Process::Start start;
    start.stderr_closed = true;
    Process demo({tumble_path()}, tumble_env(x), start);
    ASSERT_NE(tumble_window(x.dpy(), demo, kStart), 0u);
    char target[256] = {};
    const std::string fd2 = "/proc/" + std::to_string(demo.pid()) + "/fd/2";
    ASSERT_GT(readlink(fd2.c_str(), target, sizeof target - 1), 0) << fd2 << " is not open";
    EXPECT_STREQ(target, "/dev/null");
    x.kill();
    EXPECT_EQ(wrong_ending(demo, exited(1), Seconds(2), "the X server went away"), "");
}

// ---- Settings that are not tumble's ----------------------------------------

// Allegro reads its own configuration files; tumble keeps no settings, so
// none of them may change what the keys do.
struct Config {
    const char *name;
    const char *where;  // "ALLEGRO" for $ALLEGRO/allegro.cfg, "HOME" for ~/.allegrorc
    const char *text;
};
void PrintTo(const Config &c, std::ostream *os) { *os << c.name; }

class ForeignConfig : public testing::TestWithParam<Config> {};

TEST_P(ForeignConfig, EscStillEndsWithZero)
{
    TempDir config;
    const std::string &dir = config.path();
    const bool home = std::string(GetParam().where) == "HOME";
    const std::string file = dir + (home ? "/.allegrorc" : "/allegro.cfg");
    std::ofstream(file) << GetParam().text;

    XServer x = XServer::xvfb();
    std::vector<std::string> env = tumble_env(x);
    env.push_back(std::string(GetParam().where) + "=" + dir);
    Process demo({tumble_path()}, env);
    Window w = tumble_window(x.dpy(), demo, kStart);
    if (w != 0) {
        hold_key(x.dpy(), w, "Escape");
        EXPECT_EQ(wrong_ending(demo, exited(0), Seconds(2), "Esc"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignConfig,
    testing::Values(Config{"EscMappedOutOfRange", "ALLEGRO", "[xkeymap]\nkeycode9 = 99999\n"},
                    Config{"EscMappedToAnotherKey", "HOME", "[xkeymap]\nkeycode9 = 30\n"}),
    [](const auto &i) { return std::string(i.param.name); });

// ---- A set-up step that fails ------------------------------------------------

// Each failure says its own step and reason, or that there was none; never
// the note a successful fall-back to a window leaves behind.
struct Failure {
    const char *name;
    std::vector<std::string> faults;
    const char *line;
};
void PrintTo(const Failure &f, std::ostream *os) { *os << f.name; }

class SetUpFailure : public testing::TestWithParam<Failure> {};

TEST_P(SetUpFailure, SaysItsOwnReasonOnceWithStatusOne)
{
    XServer x = XServer::xvfb();
    TempDir marks;
    std::vector<std::string> faults = GetParam().faults;
    faults.push_back("TUMBLE_SHIM_AT_EXIT=" + marks.path() + "/exited");
    Process demo({tumble_path()}, tumble_env_with_faults(x, faults));
    EXPECT_EQ(wrong_ending(demo, exited(1), kStart, "a failed set-up"), "");
    EXPECT_EQ(demo.err(), GetParam().line);
    EXPECT_EQ(demo.out(), "");
    // Not ended by the shutdown's bound, which would mean the shutdown hung.
    EXPECT_TRUE(marks.has("exited")) << "the libraries' shutdown did not come back";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SetUpFailure,
    testing::Values(Failure{"KeyboardWithoutAReason",
                            {"TUMBLE_SHIM_FAIL=install_keyboard"},
                            "tumble: cannot install the keyboard: no reason given\n"},
                    Failure{"TimerWithAReason",
                            {"TUMBLE_SHIM_FAIL=install_timer", "TUMBLE_SHIM_REASON=Out of timers"},
                            "tumble: cannot install the timer: Out of timers\n"}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(SetUpFailure, EndsEvenWhenTheLibrariesShutdownHangs)
{
    XServer x = XServer::xvfb();
    Process demo({tumble_path()}, tumble_env_with_faults(x, {"TUMBLE_SHIM_FAIL=install_timer",
                                                             "TUMBLE_SHIM_HANG_EXIT=1"}));
    EXPECT_EQ(wrong_ending(demo, exited(1), Seconds(8), "a failed set-up with a hung shutdown"),
              "");
    EXPECT_EQ(demo.err(), "tumble: cannot install the timer: no reason given\n");
}

// ---- A libraries' shutdown that never finishes ----------------------------------

constexpr Seconds kShutdownBound{2};  // how long the program gives the shutdown
const std::string kHungLine =
    "tumble: the libraries' shutdown did not finish within 2 s; ended without it\n";

struct HungEnding {
    const char *name;
    bool fullscreen;
    void (*ask)(XServer &, Window, Process &);
    int signal;  // 0: ends with exit status 1
};
void PrintTo(const HungEnding &e, std::ostream *os) { *os << e.name; }

// Held, as key[] alone would see it too: what is tested here is the end.
void press_esc(XServer &x, Window w, Process &) { hold_key(x.dpy(), w, "Escape"); }

class HungShutdown : public testing::TestWithParam<HungEnding> {};

// The planted hang: allegro_exit() never returns.  The program still ends
// soon after the bound, says why, and reports a failure: after Esc with
// status 1, after a signal by that signal.  (The close button ends through
// the same steps as Esc.)
TEST_P(HungShutdown, EndsWithinTheBoundAndSaysSo)
{
    const HungEnding &e = GetParam();
    if (e.fullscreen && !is_root())
        GTEST_SKIP() << "needs root to start Xorg with the dummy video driver";
    if (e.signal && sanitizer_build())
        GTEST_SKIP() << "the plain build's: the same bound as after Esc";
    XServer x = e.fullscreen ? XServer::xorg() : XServer::xvfb();
    Process demo({tumble_path()}, tumble_env_with_faults(x, {"TUMBLE_SHIM_HANG_EXIT=1"}));
    Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    e.ask(x, w, demo);
    EXPECT_EQ(wrong_ending(demo, e.signal ? killed_by(e.signal) : exited(1),
                           kShutdownBound + Seconds(3),
                           "it was asked to end, with the shutdown hung"),
              "");
    EXPECT_EQ(demo.err(), kHungLine);
}

INSTANTIATE_TEST_SUITE_P(Endings, HungShutdown,
                         testing::Values(HungEnding{"EscInAWindow", false, press_esc, 0},
                                         HungEnding{"EscFullScreen", true, press_esc, 0},
                                         HungEnding{"Sigterm", false,
                                                    [](XServer &, Window, Process &demo) {
                                                        demo.signal(SIGTERM);
                                                    },
                                                    SIGTERM}),
                         [](const auto &i) { return std::string(i.param.name); });

// A shutdown that comes back in time lifts the bound: what runs at exit
// after it (a leak checker's report) may take as long as it needs.
TEST(CleanShutdown, LeavesWhatRunsAtExitUnbounded)
{
    XServer x = XServer::xvfb();
    TempDir marks;
    Process demo({tumble_path()},
                 tumble_env_with_faults(x, {"TUMBLE_SHIM_AT_EXIT=" + marks.path() + "/exited",
                                            "TUMBLE_SHIM_AT_EXIT_DELAY=3"}));
    Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    press_esc(x, w, demo);
    EXPECT_EQ(wrong_ending(demo, exited(0), Seconds(3) + kShutdownBound + Seconds(3), "Esc"), "");
    EXPECT_EQ(demo.err(), "");
    EXPECT_TRUE(marks.has("exited")) << "the at-exit handler was cut short";
}

// A real one: Mesa's zink driver on lavapipe (Debian 12, Mesa 22) never
// finishes closing the display once the program has started to exit, as
// its own at-exit handler has already stopped the driver's threads.  Shut
// down before that, it closes cleanly; were it to hang all the same, the
// bound would end it.
TEST(HungShutdown, ZinkOnLavapipeEndsWithinTheBoundAfterEsc)
{
    XServer x = XServer::xvfb();
    TempDir runtime;
    // The Vulkan loader's window-system part complains on stderr without a
    // runtime directory; one of the test's own keeps it quiet.
    std::vector<std::string> zink = {"GALLIUM_DRIVER=zink", "LIBGL_ALWAYS_SOFTWARE=1",
                                     "LP_NUM_THREADS=1", "XDG_RUNTIME_DIR=" + runtime.path()};
    std::vector<std::string> plain = {x.env()};  // not the sanitizer build's settings
    plain.insert(plain.end(), zink.begin(), zink.end());
    Process info({"/usr/bin/glxinfo", "-B"}, plain);
    std::optional<int> info_st = info.wait(kStart);
    if (!info_st || info.out().find("Device: zink") == std::string::npos)
        GTEST_SKIP() << "zink on lavapipe is not there (package mesa-vulkan-drivers): "
                     << info.out() << info.err();

    TempDir marks;
    const std::string count = marks.path() + "/frames";
    std::vector<std::string> env = tumble_env_with_faults(x, {"TUMBLE_SHIM_FRAME_COUNT=" + count});
    env.insert(env.end(), zink.begin(), zink.end());
    // Under the sanitizers: the driver's own blocks are still held at exit,
    // and the Vulkan loader has unloaded lavapipe by then, so they cannot
    // even be named for a suppression.  Memory errors are still caught.
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    Process demo({tumble_path()}, env);
    // zink draws nothing a test can read back from Xvfb here, so the first
    // frame is the shim's count.  The window is the 640x480 one: Allegro's
    // own window, titled the same, is up for a moment before it (long
    // enough under an emulator to be found first, and Esc sent to it would
    // go nowhere).
    std::optional<Window> w = find_window(x.dpy(), "tumble", kStart, [&x](Window found) {
        const Geometry g = geometry(x.dpy(), found);
        return g.size() == kDisplay;
    });
    ASSERT_TRUE(w) << "no window; stderr: " << demo.err();
    ASSERT_TRUE(poll_until(kStart, [&] { return frames_presented(count) > 0 || !demo.running(); }))
        << "no frame presented";
    ASSERT_TRUE(demo.running()) << demo.err();
    press_esc(x, *w, demo);
    // The frame being drawn is finished first.  Under an emulator a frame
    // of zink's on an emulated lavapipe takes seconds on a loaded machine
    // (measured: up to 4 s on two busy cores).
    const Seconds allowed = kShutdownBound + Seconds(tumble_is_emulated() ? 15 : 3);
    std::optional<int> st = demo.wait(allowed);
    ASSERT_TRUE(st) << "still running " << allowed.count() << " s after Esc";
    ASSERT_TRUE(WIFEXITED(*st)) << describe_status(*st);
    // Either it closed cleanly, or the bound ended the hang and said so.
    if (WEXITSTATUS(*st) == 0) {
        EXPECT_EQ(demo.err(), "");
    } else {
        EXPECT_EQ(WEXITSTATUS(*st), 1);
        EXPECT_EQ(demo.err(), kHungLine);
    }
}

// ---- Full-screen: the video mode comes back however the program ends -------

// One table of {window manager} x {ending}: Esc and every stop signal with
// none, and SIGTERM under openbox, which must not get in the way.  Each
// case checks the switch to 640x480 and the desktop's mode after it; a
// signal also goes through the program's own shutdown.
enum class Manager { None, Openbox };
struct FullScreenCase {
    std::string name;
    Manager manager;
    int sig;  // 0: Esc
};
void PrintTo(const FullScreenCase &c, std::ostream *os) { *os << c.name; }

std::vector<FullScreenCase> full_screen_cases()
{
    std::vector<FullScreenCase> cases = {{"Esc", Manager::None, 0}};
    for (const Sig &s : kStopSignalList)
        cases.push_back({s.name, Manager::None, s.sig});
    cases.push_back({"SigtermUnderOpenbox", Manager::Openbox, SIGTERM});
    return cases;
}

class FullScreenEnding : public testing::TestWithParam<FullScreenCase> {};

TEST_P(FullScreenEnding, RestoresTheVideoMode)
{
    const FullScreenCase &c = GetParam();
    if (!is_root())
        GTEST_SKIP() << "needs root to start Xorg with the dummy video driver";
    if (c.sig != 0)
        if (std::optional<std::string> why = signal_not_carried(c.sig))
            GTEST_SKIP() << *why;
    XServer x = XServer::xorg();
    TempDir home, marks;
    const std::unique_ptr<Process> wm =
        c.manager == Manager::Openbox ? start_openbox(x, home) : nullptr;
    const Geometry before = video_mode(x.dpy());
    ASSERT_EQ(before.size(), (Size{1024, 768}));
    // Esc ends the program as it is, without the fault shim.
    Process demo({tumble_path()},
                 c.sig == 0 ? tumble_env(x) : tumble_env_with_faults(x, {shutdown_mark(marks)}));
    const Window w = tumble_window(x.dpy(), demo, kStart);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(geometry(x.dpy(), w).size(), kDisplay);
    ASSERT_EQ(video_mode(x.dpy()).size(), kDisplay)
        << "the display did not switch to full-screen 640x480";
    EXPECT_EQ(demo.err(), "");

    if (c.sig == 0) {
        hold_key(x.dpy(), w, "Escape");
        EXPECT_EQ(wrong_ending(demo, exited(0, Output::None), Seconds(2), "Esc"), "");
    } else {
        demo.signal(c.sig);
        expect_shut_down_and_died_of(demo, c.sig, Seconds(1), marks);
    }
    EXPECT_EQ(video_mode(x.dpy()).size(), before.size()) << "video mode not restored";
}

INSTANTIATE_TEST_SUITE_P(Each, FullScreenEnding, testing::ValuesIn(full_screen_cases()),
                         [](const auto &info) { return info.param.name; });

// `ulimit -t`: the kernel itself sends SIGXCPU once the CPU time is used up.
// The ending runs tumble's own shutdown, in a window and full-screen; only
// full-screen (Xorg, which needs root) also shows the mode put back.
void expect_cpu_time_limit_ends_cleanly(XServer &x, TempDir &marks, bool full_screen)
{
    Process::Start start;
    start.cpu_seconds = 3;
    Process demo({tumble_path()}, tumble_env_with_faults(x, {shutdown_mark(marks)}), start);
    ASSERT_NE(tumble_window(x.dpy(), demo, kStart), 0u);
    if (full_screen) {
        ASSERT_EQ(video_mode(x.dpy()).size(), kDisplay) << "did not go full-screen";
    }
    expect_shut_down_and_died_of(demo, SIGXCPU, Seconds(60), marks);
}

TEST(CpuTimeLimit, EndsCleanlyWithSigxcpuInAWindow)
{
    XServer x = XServer::xvfb();
    TempDir marks;
    expect_cpu_time_limit_ends_cleanly(x, marks, false);
}

TEST(CpuTimeLimit, EndsCleanlyWithSigxcpuFullScreenAndTheModeRestored)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to start Xorg with the dummy video driver";
    XServer x = XServer::xorg();
    TempDir marks;
    expect_cpu_time_limit_ends_cleanly(x, marks, true);
    const Geometry after = video_mode(x.dpy());
    EXPECT_EQ(after.size(), (Size{1024, 768})) << "video mode not restored";
}

}  // namespace
