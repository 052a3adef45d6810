// What tumble's start-up asks of X and of Xlib: one connection to the
// server of its own beside Allegro's, no Compose table parsed unless the
// user chose one, and Esc still ending it under every keyboard layout, key
// option and input-method setting that the skipped table could touch.
#include "harness.h"
#include "tumble_window.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace harness;

namespace {

constexpr Seconds kStart{15};  // llvmpipe start-up under a loaded CI machine
constexpr Seconds kPrompt{2};  // how soon Esc must end the program

// What a run under strace shows of the program's system calls.
struct Traced {
    int x_connections = 0;             // sockets connected to the X server
    std::set<std::string> files_read;  // every file some read() took bytes from
};

// strace -f -y names each descriptor's file: "1234 read(5</path>, ..." and
// "1234 connect(3<socket:[..]>, {sa_family=AF_UNIX, sun_path=@"/tmp/.X11-unix/X0"}, 20) = 0".
Traced parse_strace(const std::string &log_path)
{
    Traced t;
    std::ifstream log(log_path);
    static const std::regex read_call(R"(\bread\(\d+<([^>]+)>, .*\) = [1-9]\d*$)");
    static const std::regex x_connect(
        R"(\bconnect\(\d+<socket:.*sun_path=@?"/tmp/\.X11-unix/X\d+"\}.* = 0$)");
    std::smatch m;
    for (std::string line; std::getline(log, line);) {
        if (std::regex_search(line, m, read_call))
            t.files_read.insert(m[1]);
        else if (std::regex_search(line, x_connect))
            t.x_connections++;
    }
    return t;
}

// Runs tumble on x under strace with `env` added, ends it with Esc after its
// first frame, and gives what the trace shows.  Fails the test when it does
// not end with status 0.
std::optional<Traced> run_traced(XServer &x, const TempDir &dir,
                                 const std::vector<std::string> &env)
{
    const std::string log = dir.path() + "/strace.log";
    std::vector<std::string> all = tumble_env(x);
    all.insert(all.end(), env.begin(), env.end());
    Process demo({"/usr/bin/strace", "-f", "-qq", "-y", "--seccomp-bpf", "-e", "trace=read,connect",
                  "-e", "signal=none", "-o", log, tumble_path()},
                 all);
    Window w = tumble_window(x.dpy(), demo, kStart);
    if (w == 0)
        return std::nullopt;
    hold_key(x.dpy(), w, "Escape");
    EXPECT_EQ(wrong_ending(demo, exited(0), kPrompt * 2, "Esc"), "");
    return parse_strace(log);
}

bool is_compose_table(const std::string &path)
{
    return path.size() >= 8 && path.compare(path.size() - 8, 8, "/Compose") == 0;
}

std::string list(const std::set<std::string> &files)
{
    std::ostringstream out;
    for (const std::string &f : files)
        out << "\n  " << f;
    return out.str();
}

std::optional<std::string> why_no_strace()
{
    if (tumble_is_emulated())
        return "strace would trace the emulator, not the program";
    if (access("/usr/bin/strace", X_OK) != 0)
        return "no /usr/bin/strace (scripts/deps.sh test installs it)";
    // A container may forbid tracing (ptrace) altogether.
    Process probe({"/usr/bin/strace", "-f", "-qq", "-e", "trace=none", "/bin/true"});
    std::optional<int> st = probe.wait(Seconds(10));
    if (!st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0)
        return "strace cannot trace here: " + probe.err();
    return std::nullopt;
}

// A UTF-8 locale whose Compose table is thousands of lines, as on most
// desktops; a home without a ~/.XCompose.
std::vector<std::string> locale_env(const TempDir &home)
{
    return {"LC_ALL=C.UTF-8", "HOME=" + home.path()};
}

TEST(XlibUse, OneConnectionOfItsOwnAndNoComposeTable)
{
    if (auto why = why_no_strace())
        GTEST_SKIP() << *why;
    XServer x = XServer::xvfb();
    TempDir dir;
    std::vector<std::string> env = locale_env(dir);
    env.push_back("XCOMPOSEFILE");  // unset: the user chose no table
    std::optional<Traced> t = run_traced(x, dir, env);
    ASSERT_TRUE(t);
    EXPECT_GE(t->x_connections, 1) << "no X connection seen: the trace is not the program's";
    EXPECT_LE(t->x_connections, 2) << "more X connections than Allegro's and one of tumble's own";
    for (const std::string &f : t->files_read)
        EXPECT_FALSE(is_compose_table(f)) << "read the Compose table " << f;
}

TEST(XlibUse, ReadsTheComposeTableTheUserChose)
{
    if (auto why = why_no_strace())
        GTEST_SKIP() << *why;
    XServer x = XServer::xvfb();
    TempDir dir;
    const std::string table = dir.path() + "/my.compose";
    std::ofstream(table) << "<Multi_key> <a> <e> : \"\\303\\246\" ae\n";
    std::vector<std::string> env = locale_env(dir);
    env.push_back("XCOMPOSEFILE=" + table);
    std::optional<Traced> t = run_traced(x, dir, env);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->files_read.count(table), 1u)
        << "the user's table was not read; read:" << list(t->files_read);
    for (const std::string &f : t->files_read)
        EXPECT_FALSE(is_compose_table(f)) << "read the locale's Compose table " << f;
}

// A keyboard set up as a user's may be, and the key that is Esc there.
struct KeyboardCase {
    const char *name;
    std::vector<std::string> setxkbmap;  // arguments, after -display
    const char *esc_key;                 // keysym of the key pressed, as the server had it first
    std::vector<std::string> env;        // the program's input-method settings
};

// Every case on one server, in turn: each sets the whole keymap again.
TEST(KeyboardSetups, EscEndsItInEach)
{
    const KeyboardCase cases[] = {
        {"us", {"-layout", "us"}, "Escape", {}},
        {"de", {"-layout", "de"}, "Escape", {}},
        {"fr", {"-layout", "fr"}, "Escape", {}},
        {"ru", {"-layout", "ru"}, "Escape", {}},
        {"jp106", {"-model", "jp106", "-layout", "jp"}, "Escape", {}},
        {"dvorak", {"-layout", "us", "-variant", "dvorak"}, "Escape", {}},
        // Caps Lock is Esc: Allegro maps keys by what they mean.
        {"caps:escape", {"-layout", "us", "-option", "caps:escape"}, "Caps_Lock", {}},
        {"XMODIFIERS=@im=none", {"-layout", "us"}, "Escape", {"XMODIFIERS=@im=none"}},
        // An input-method server that is not running: Xlib falls back.
        {"XMODIFIERS=@im=ibus", {"-layout", "de"}, "Escape", {"XMODIFIERS=@im=ibus"}},
    };
    XServer x = XServer::xvfb();
    TempDir home;
    for (const KeyboardCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The key as the server's first keymap has it (Caps Lock is then
        // still Caps Lock), found before the case's keymap is set.
        const KeyCode key = XKeysymToKeycode(x.dpy(), XStringToKeysym(c.esc_key));
        ASSERT_NE(key, 0) << "no key for " << c.esc_key;
        std::vector<std::string> argv = {"/usr/bin/setxkbmap", "-display", x.display(), "-option",
                                         ""};
        argv.insert(argv.end(), c.setxkbmap.begin(), c.setxkbmap.end());
        Process setxkbmap(argv, {x.env()});
        std::optional<int> set = setxkbmap.wait(Seconds(10));
        ASSERT_TRUE(set && WIFEXITED(*set) && WEXITSTATUS(*set) == 0)
            << "setxkbmap: " << (set ? describe_status(*set) : "hung") << ": " << setxkbmap.err();

        std::vector<std::string> env = tumble_env(x);
        env.insert(env.end(),
                   {"LC_ALL=C.UTF-8", "HOME=" + home.path(), "XCOMPOSEFILE", "XMODIFIERS"});
        env.insert(env.end(), c.env.begin(), c.env.end());
        Process demo({tumble_path()}, env);
        Window w = tumble_window(x.dpy(), demo, kStart);
        ASSERT_NE(w, 0u);
        point_at(x.dpy(), w);
        press_keycode(x.dpy(), key, Seconds(0.1));
        EXPECT_EQ(wrong_ending(demo, exited(0, Output::NoStderr), kPrompt, "its Esc key"), "");
    }
}

}  // namespace
