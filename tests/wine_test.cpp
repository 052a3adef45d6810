// The Windows build, tumble.exe, under Wine on private X servers: the
// window it opens and its icon, the ways it ends that Wine can show a
// Windows program (Esc, the close button, Ctrl+C), how it fails with no
// display, and that it idles while minimised.
// SIGTERM, SIGHUP and a lost X server mean nothing to a Windows program
// under Wine: those are tested on the Linux build only.
#include "desktop.h"
#include "harness.h"
#include "tumble_window.h"
#include "wine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <thread>

using namespace harness;

namespace {

constexpr Seconds kStart{30};  // Wine and llvmpipe on a loaded CI machine
constexpr Seconds kPrompt{3};  // how soon the program must end when asked

// Windows ends a program that Ctrl+C stops with STATUS_CONTROL_C_EXIT
// (0xC000013A); Wine hands that status to exit(), so Linux sees its low
// eight bits.
constexpr int kControlCExit = 0xC000013A & 0xff;

// A Windows program under Wine on a private Xvfb with a window manager:
// Wine waits two seconds for one on every window close without it.
struct WineRun {
    XServer x;
    std::unique_ptr<Process> wm;
    WinePrefix prefix;

    explicit WineRun(XServer server)
        : x(std::move(server)), wm(start_window_manager(x, {"/usr/bin/openbox"}))
    {
        ignore_x_errors();
    }

    std::unique_ptr<Process> start(const std::vector<std::string> &args = {},
                                   const std::string &program = tumble_path())
    {
        std::vector<std::string> env = tumble_env(x);
        for (const std::string &e : prefix.env())
            env.push_back(e);
        return std::make_unique<Process>(program_command(program, args), env);
    }
};

class Wine : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(is_windows_program(tumble_path()))
            << "TUMBLE_BIN must name the Windows build (tumble.exe), not " << tumble_path();
    }
};

// Ends with `status` and nothing written, within kPrompt; a run still going
// then is given 20 s more, to tell a late ending from a hang.
void expect_status(Process &demo, int status, const std::string &after)
{
    EXPECT_EQ(wrong_ending(demo, exited(status, Output::None), kPrompt, after, Seconds(20)), "");
}

// ---- Ways of ending it --------------------------------------------------------

struct Ending {
    const char *name;
    void (*ask)(XServer &, Window, Process &);
    int status;
};
void PrintTo(const Ending &e, std::ostream *os) { *os << e.name; }

const Ending kEsc{"Esc", [](XServer &x, Window w, Process &) { hold_key(x.dpy(), w, "Escape"); },
                  0};
const Ending kCloseRequest{
    "CloseRequest", [](XServer &x, Window w, Process &) { send_close_request(x.dpy(), w); }, 0};
// `kill -INT` of the Wine process: Wine turns it into CTRL_C_EVENT for the
// program's console handler, as Ctrl+C in a Windows console does.  On a
// loaded machine Wine now and then drops a SIGINT that comes soon after
// the window (about one run in thirty on two busy cores: the program never
// hears of it), so it is sent again each second until the program ends, as
// a user presses Ctrl+C again; the status must still be Ctrl+C's.
void press_ctrl_c(XServer &, Window, Process &demo)
{
    for (int press = 0; press < 5 && demo.running(); ++press) {
        demo.signal(SIGINT);
        poll_until(Seconds(1), [&] { return !demo.running(); });
    }
}
const Ending kCtrlC{"CtrlC", press_ctrl_c, kControlCExit};
std::string ending_name(const testing::TestParamInfo<Ending> &i) { return i.param.name; }

class WineEnding : public Wine, public testing::WithParamInterface<Ending> {};

TEST_P(WineEnding, InAWindowEndsWithItsStatus)
{
    WineRun run(XServer::xvfb());
    std::unique_ptr<Process> demo = run.start();
    Window w = tumble_window(run.x.dpy(), *demo, kStart);
    ASSERT_NE(w, 0u);
    Geometry g = geometry(run.x.dpy(), w);
    EXPECT_EQ(g.size(), kDisplay);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(demo->running()) << demo->err();
    GetParam().ask(run.x, w, *demo);
    expect_status(*demo, GetParam().status, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Each, WineEnding, testing::Values(kEsc, kCloseRequest, kCtrlC),
                         ending_name);

TEST_F(Wine, OtherKeysAndArgumentsChangeNothing)
{
    WineRun run(XServer::xvfb());
    std::unique_ptr<Process> demo =
        run.start({"--help", "-fullscreen", "800", "600", "/?", "--version"});
    Window w = tumble_window(run.x.dpy(), *demo, kStart);
    ASSERT_NE(w, 0u);
    Geometry g = geometry(run.x.dpy(), w);
    EXPECT_EQ(g.size(), kDisplay);
    for (const char *k : {"space", "Return", "q", "x", "F1", "F10", "Up", "BackSpace", "Tab",
                          "Control_L", "Alt_L", "KP_Enter"}) {
        hold_key(run.x.dpy(), w, k);
        press_key(run.x.dpy(), k, Seconds(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(demo->running()) << "ended after " << k << ": " << demo->err();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(demo->running());
    ASSERT_TRUE(wait_first_frame(run.x.dpy(), w, Seconds(1))) << "no longer showing frames";
    // A tap of Esc, press and release back to back, which reach Allegro's
    // DirectInput keyboard in one batch; the held Esc is WineEnding's.
    hold_key(run.x.dpy(), w, "Escape", Seconds(0));
    expect_status(*demo, 0, "a tap of Esc");
}

// ---- The window and its icon ------------------------------------------------------

// _NET_WM_ICON, which Wine fills from the window class's icon, once it is
// there: Wine may set it just after the window appears.
std::optional<desktop::Image> wait_for_net_wm_icon(Display *dpy, Window w)
{
    for (int tries = 0; tries < 50; ++tries) {
        if (std::optional<desktop::Image> icon = desktop::net_wm_icon(dpy, w))
            return icon;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return std::nullopt;
}

// The windows openbox manages once they have settled on `want`, or as they
// are after two seconds: a window destroyed as tumble's came up may still
// be on the list for a moment.
std::vector<Window> managed_windows_settled(Display *dpy, const std::vector<Window> &want)
{
    std::vector<Window> got;
    for (int tries = 0; tries < 50 && (got = desktop::managed_windows(dpy)) != want; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    return got;
}

// Xvfb cannot switch to 640x480, so full-screen falls back to a window.
// That window is all there is of tumble: no second window (AllegroGL's
// focus window, 200x200, titled "Allegro", with a taskbar entry of its own)
// stays up beside it; and it carries tumble's icon, which taskbars show.
TEST_F(Wine, AfterFullScreenFallsBackItsWindowIsTheOnlyOneAndCarriesItsIcon)
{
    WineRun run(XServer::xvfb());
    std::unique_ptr<Process> demo = run.start();
    Window w = tumble_window(run.x.dpy(), *demo, kStart);
    ASSERT_NE(w, 0u);

    std::vector<Window> managed = managed_windows_settled(run.x.dpy(), {w});
    EXPECT_EQ(managed, std::vector<Window>{w})
        << "openbox manages " << managed.size() << " windows, not only tumble's 640x480 one";

    std::optional<desktop::Image> icon = wait_for_net_wm_icon(run.x.dpy(), w);
    ASSERT_TRUE(icon) << "the window has no _NET_WM_ICON";
    EXPECT_LT(desktop::mean_difference(*icon, desktop::tumble_icon()), desktop::kSameIcon)
        << "the window's icon (" << icon->width << "x" << icon->height << ") is not tumble's";

    kEsc.ask(run.x, w, *demo);
    expect_status(*demo, 0, "Esc");
}

// A copy of the program whose icon Allegro cannot find: the resource is
// renamed (its name is stored in UTF-16), so the window gets Wine's generic
// icon, as it did before tumble.exe had one.
std::string copy_without_its_icon(const std::string &exe, const std::string &dir)
{
    std::ifstream in(exe, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string ascii = "ALLEGRO_ICON";
    std::string name;
    for (char c : ascii)
        name += std::string{c, '\0'};
    size_t at = bytes.find(name);
    if (at == std::string::npos)
        return "";
    bytes[at + name.size() - 2] = 'X';
    std::string copy = dir + "/tumble-without-icon.exe";
    std::ofstream(copy, std::ios::binary) << bytes;
    return copy;
}

// What the icon test relies on: the comparison rejects the generic icon
// Wine gives a window whose class has none of its own.
TEST_F(Wine, IconComparisonRejectsWinesGenericIcon)
{
    WineRun run(XServer::xvfb());
    std::string copy = copy_without_its_icon(tumble_path(), run.prefix.path());
    ASSERT_NE(copy, "") << tumble_path() << " has no resource named ALLEGRO_ICON";
    std::unique_ptr<Process> demo = run.start({}, copy);
    Window w = tumble_window(run.x.dpy(), *demo, kStart);
    ASSERT_NE(w, 0u);
    std::optional<desktop::Image> icon = wait_for_net_wm_icon(run.x.dpy(), w);
    ASSERT_TRUE(icon) << "Wine gave the window no _NET_WM_ICON";
    EXPECT_GT(desktop::mean_difference(*icon, desktop::tumble_icon()), desktop::kSameIcon);
    kEsc.ask(run.x, w, *demo);
    expect_status(*demo, 0, "Esc");
}

// ---- No display -----------------------------------------------------------------

TEST_F(Wine, WithoutADisplayEndsWithStatusOneAndOneLineOfItsOwn)
{
    WinePrefix prefix;
    std::vector<std::string> env = prefix.env();
    env.emplace_back("DISPLAY");
    Process demo(program_command(tumble_path()), env);
    ASSERT_EQ(wrong_ending(demo, exited(1), kStart, "its start without a display"), "");
    std::string err = demo.err();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.rfind("tumble: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "expected exactly one line: " << err;
    EXPECT_EQ(err.find("X display"), std::string::npos)
        << "a Windows program has no X display: " << err;
    EXPECT_EQ(demo.out(), "");
}

// ---- Full-screen ----------------------------------------------------------------

class WineFullScreen : public Wine, public testing::WithParamInterface<Ending> {};

TEST_P(WineFullScreen, SwitchesTo640x480AndBack)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to start Xorg with the dummy video driver";
    // Wine switches the mode with XRandR, which resizes the screen.
    WineRun run(XServer::xorg());
    Geometry before = screen_size(run.x.dpy());
    ASSERT_EQ(before.size(), (Size{1024, 768}));

    std::unique_ptr<Process> demo = run.start();
    Window w = tumble_window(run.x.dpy(), *demo, kStart);
    ASSERT_NE(w, 0u);
    Geometry during = screen_size(run.x.dpy());
    EXPECT_EQ(during.size(), kDisplay) << "the display did not switch to full-screen 640x480";
    Geometry g = geometry(run.x.dpy(), w);
    EXPECT_EQ(g.size(), kDisplay);

    GetParam().ask(run.x, w, *demo);
    expect_status(*demo, GetParam().status, GetParam().name);
    // Wine's display driver puts the mode back as the process goes, and the
    // server may see that change a moment after the exit status is in.
    Geometry after = during;
    poll_until(Seconds(2), [&] {
        after = screen_size(run.x.dpy());
        return after.size() == before.size();
    });
    EXPECT_EQ(after.size(), before.size()) << "video mode not restored";
}

INSTANTIATE_TEST_SUITE_P(Each, WineFullScreen, testing::Values(kEsc, kCtrlC), ending_name);

// Full-screen losing the focus to another window that takes it (as
// Alt+Tab, Win+L or a notification would on Windows; openbox's own Alt+Tab
// is left out here, since under Wine its cycle does not always end with
// the other window focused): the desktop gets its mode back and tumble is
// minimised; activated again, it is full-screen at 640x480, and Esc still
// ends it.
TEST_F(Wine, FullScreenLosingTheFocusGivesTheModeBackAndMinimises)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to start Xorg with the dummy video driver";
    WineRun run(XServer::xorg());
    Display *dpy = run.x.dpy();
    ASSERT_TRUE(desktop::open_client_window(dpy, "editor", 320, 240, kStart));
    std::unique_ptr<Process> demo = run.start();
    const Window w = tumble_window(dpy, *demo, kStart);
    ASSERT_NE(w, 0u);
    ASSERT_EQ(screen_size(dpy).size(), kDisplay) << "did not go full-screen";

    Process other({"/usr/bin/wmctrl", "-a", "editor"}, {run.x.env()});
    const std::optional<int> other_st = other.wait(kStart);
    EXPECT_TRUE(other_st && WIFEXITED(*other_st) && WEXITSTATUS(*other_st) == 0)
        << "wmctrl: " << other.err();
    auto handed_back = [&] {
        return screen_size(dpy).size() == Size{1024, 768} && desktop::iconic_by_wm_state(dpy, w);
    };
    EXPECT_TRUE(poll_until(kPrompt, handed_back))
        << "with the editor active the screen is " << screen_size(dpy)
        << (desktop::iconic_by_wm_state(dpy, w) ? "" : " and tumble is not minimised");

    Process activate({"/usr/bin/wmctrl", "-a", "tumble"}, {run.x.env()});
    const std::optional<int> st = activate.wait(kStart);
    EXPECT_TRUE(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wmctrl: " << activate.err();
    EXPECT_TRUE(poll_until(kPrompt, [&] { return screen_size(dpy).size() == kDisplay; }))
        << "not full-screen again once activated: the screen is " << screen_size(dpy);

    std::optional<Window> shown;
    EXPECT_TRUE(poll_until(kStart, [&] { return (shown = tumble_showing_frame(dpy)).has_value(); }))
        << "no frame once activated";
    if (shown)
        hold_key(dpy, *shown, "Escape");
    expect_status(*demo, 0, "Esc");
}

// ---- Minimised -----------------------------------------------------------------

// Whether what w shows across the cube (right of centre) changes within
// timeout: the program is drawing.
bool picture_moves(Display *dpy, Window w, Seconds timeout)
{
    auto row = [dpy, w] {
        std::vector<int> seen;
        for (int x = 400; x < 500; x += 10)
            if (std::optional<Rgb> c = pixel_at(dpy, w, x, 240))
                seen.push_back(c->r << 16 | c->g << 8 | c->b);
        return seen;
    };
    const std::vector<int> first = row();
    return poll_until(timeout, [&] { return row() != first; });
}

// Minimised by openbox, as a task bar asks, and brought back.
void minimise(Display *dpy, Window w)
{
    desktop::minimise(dpy, w);
    ASSERT_TRUE(poll_until(kPrompt, [&] { return !desktop::on_screen(dpy, w); }))
        << "openbox did not minimise the window";
}
void bring_back(Display *dpy, Window w)
{
    desktop::activate(dpy, w);
    ASSERT_TRUE(poll_until(kPrompt, [&] { return desktop::on_screen(dpy, w); }))
        << "openbox did not bring the window back";
}

// Minimised, it draws nothing and all but idles; brought back it draws
// again, and minimised once more the close request still ends it with 0.
TEST_F(Wine, MinimisedItIdlesAndACloseStillEndsIt)
{
    WineRun run(XServer::xvfb());
    std::unique_ptr<Process> demo = run.start();
    Display *dpy = run.x.dpy();
    const Window w = tumble_window(dpy, *demo, kStart);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(picture_moves(dpy, w, kPrompt)) << "the shapes do not turn";

    ASSERT_NO_FATAL_FAILURE(minimise(dpy, w));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a frame still being drawn
    const double cpu_before = cpu_seconds(demo->pid());
    std::this_thread::sleep_for(std::chrono::seconds(3));  // nothing must happen in this time
    EXPECT_LT((cpu_seconds(demo->pid()) - cpu_before) / 3, 0.05)
        << "of one core used while minimised";

    ASSERT_NO_FATAL_FAILURE(bring_back(dpy, w));
    EXPECT_TRUE(picture_moves(dpy, w, kPrompt)) << "the shapes do not turn again";

    ASSERT_NO_FATAL_FAILURE(minimise(dpy, w));
    Process wmctrl({"/usr/bin/wmctrl", "-c", "tumble"}, {run.x.env()});
    expect_status(*demo, 0, "wmctrl -c while minimised");
}

// Esc pressed while the window is minimised goes where the keyboard goes
// then, which is not tumble's window (openbox gave the focus away): it
// keeps running.  Brought back, it draws again, and Esc pressed there ends
// it with 0, however short the press: the keyboard is tumble's again.
TEST_F(Wine, EscWhileMinimisedIsNotItsAndEscOnceBackEndsIt)
{
    WineRun run(XServer::xvfb());
    std::unique_ptr<Process> demo = run.start();
    Display *dpy = run.x.dpy();
    const Window w = tumble_window(dpy, *demo, kStart);
    ASSERT_NE(w, 0u);

    ASSERT_NO_FATAL_FAILURE(minimise(dpy, w));
    press_key(dpy, "Escape", Seconds(0.15));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // nothing must happen
    ASSERT_TRUE(demo->running()) << "ended by an Esc pressed while it was minimised";

    ASSERT_NO_FATAL_FAILURE(bring_back(dpy, w));
    ASSERT_TRUE(picture_moves(dpy, w, kPrompt)) << "the shapes do not turn again";
    ASSERT_TRUE(demo->running()) << "ended when brought back: " << demo->err();
    hold_key(dpy, w, "Escape", Seconds(0));
    expect_status(*demo, 0, "a tap of Esc once brought back");
}

// An Esc already down when tumble.exe starts ends it once its keyboard is
// up, wherever it was pressed.  Without auto-repeat the server sends that
// one press and nothing more, so only the key's state can tell.
TEST_F(Wine, EscHeldFromBeforeTheStartEndsIt)
{
    WineRun run(XServer::xvfb());
    set_auto_repeat(run.x.dpy(), false);
    set_key_down(run.x.dpy(), "Escape", true);
    std::unique_ptr<Process> demo = run.start();
    EXPECT_EQ(wrong_ending(*demo, exited(0, Output::None), kStart, "its start with Esc held"), "");
    set_key_down(run.x.dpy(), "Escape", false);
}

}  // namespace
