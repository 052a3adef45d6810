#include "wine.h"

#include "harness.h"

#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <strings.h>

namespace harness {

namespace {

constexpr const char *kWine = "/usr/bin/wine";
constexpr const char *kWineserver = "/usr/bin/wineserver";

}  // namespace

namespace {

// The processes whose environment names this prefix: Wine's own for it,
// and anything they started.
std::vector<pid_t> processes_of(const std::string &prefix)
{
    std::vector<pid_t> found;
    const std::string wanted = "WINEPREFIX=" + prefix;
    DIR *proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent *e = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::ifstream in("/proc/" + std::string(e->d_name) + "/environ");
        for (std::string var; std::getline(in, var, '\0');)
            if (var == wanted) {
                found.push_back(pid);
                break;
            }
    }
    closedir(proc);
    return found;
}

// What a Wine run in `prefix` needs in its environment.  A login session
// always has XDG_RUNTIME_DIR; without one, Wine 10's Wayland driver (Debian
// 13) says so on stderr before it gives up.  The tests never mean to run on
// a Wayland compositor of the caller's.
std::vector<std::string> wine_env(const std::string &prefix)
{
    return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=", "XDG_RUNTIME_DIR=" + prefix, "WAYLAND_DISPLAY"};
}

// Ends the prefix's wineserver and every Wine process of it.
void end_wine(const std::string &prefix)
{
    Process kill({kWineserver, "-k"}, wine_env(prefix));
    kill.wait(Seconds(30));
    // -w returns once the prefix's wineserver has gone.
    Process gone({kWineserver, "-w"}, wine_env(prefix));
    gone.wait(Seconds(30));
    // A Wine process caught starting up while its wineserver went can be
    // left behind, connected to nothing; it is this prefix's, so end it.
    for (pid_t pid : processes_of(prefix))
        ::kill(pid, SIGKILL);
}

void remove_tree(const std::string &path)
{
    Process rm({"/bin/rm", "-rf", path}, {});
    rm.wait(Seconds(60));
}

// Makes an initialised prefix at `path`.  Under load, Wine's first start in
// a new prefix now and then fails outright ("could not load kernel32.dll");
// that is the test's set-up, not the program under test, so it is tried
// once more.
void boot_prefix(const std::string &path)
{
    std::string why;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Made with no display, so that nothing of it shows on a test's X
        // server; Wine says on stderr that it made the prefix, which a test
        // of the program's own stderr must not see.
        std::vector<std::string> boot_env = wine_env(path);
        boot_env.emplace_back("DISPLAY");
        Process boot({kWine, "wineboot.exe", "--init"}, boot_env);
        std::optional<int> st = boot.wait(Seconds(120));
        // Wine 10 takes the X focus itself when the window manager offers
        // it (WM_TAKE_FOCUS), and for a window being restored from
        // minimised it handles the offer before the restore, refuses to
        // focus a window it still takes for minimised, and the restored
        // window never gets the keyboard (Wine 8 restores first).  Wine's
        // own setting leaves the focus to the window manager, as for every
        // other client.
        if (st && *st == 0) {
            Process setting({kWine, "reg.exe", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v",
                             "UseTakeFocus", "/t", "REG_SZ", "/d", "N", "/f"},
                            boot_env);
            const std::optional<int> set = setting.wait(Seconds(60));
            if (!set || *set != 0)
                st = set ? set : std::optional<int>(1);
        }
        // The desktop process that set-up started has no display and would
        // serve the program's windows too: end everything, so that the
        // program's run starts Wine afresh, on the display it is given.
        end_wine(path);
        if (st && *st == 0)
            return;
        why += "wineboot --init failed in " + path + ": " + boot.err();
        remove_tree(path);
    }
    throw std::runtime_error(why);
}

// The initialised prefix that each test's own is a copy of: wineboot takes
// seconds, a copy a fraction of one.  Made once beside the test tools, by
// whichever test comes first (the others wait on the lock), and again when
// Wine is another version than the one that made it.
std::string prefix_template()
{
    const std::string path = test_tool("wine-prefix");
    const std::string stamp = path + "/.made-by";
    const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + path + ".lock: " + std::strerror(errno));
    struct Unlock {
        int fd;
        ~Unlock() { close(fd); }
    } unlock{lock};

    Process version({kWine, "--version"}, wine_env(path));
    if (!version.wait(Seconds(30)) || version.out().empty())
        throw std::runtime_error("wine --version said nothing: " + version.err());
    // The version, and the prefix's settings (boot_prefix()).
    const std::string made_by_now = version.out() + "UseTakeFocus=N\n";
    std::stringstream made_by;
    made_by << std::ifstream(stamp).rdbuf();
    if (made_by.str() == made_by_now)
        return path;
    remove_tree(path);
    boot_prefix(path);
    std::ofstream(stamp) << made_by_now;
    return path;
}

}  // namespace

WinePrefix::WinePrefix()
{
    const std::string from = prefix_template();
    Process copy({"/bin/cp", "-a", from + "/.", path()}, {});
    std::optional<int> st = copy.wait(Seconds(120));
    if (!st || *st != 0)
        throw std::runtime_error("cannot copy the prefix " + from + " to " + path() + ": " +
                                 copy.err());
}

// The directory goes after this, with the member.
WinePrefix::~WinePrefix() { end_wine(path()); }

std::vector<std::string> WinePrefix::env() const { return wine_env(path()); }

bool is_windows_program(const std::string &path)
{
    return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".exe") == 0;
}

std::vector<std::string> program_command(const std::string &path,
                                         const std::vector<std::string> &args)
{
    std::vector<std::string> argv;
    if (is_windows_program(path))
        argv.emplace_back(kWine);
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace harness
