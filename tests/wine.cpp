#include "wine.h"

#include "harness.h"

#include <X11/Xlib.h>
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <strings.h>

namespace harness {

namespace {

constexpr const char *kWine = "/usr/bin/wine";
constexpr const char *kWineserver = "/usr/bin/wineserver";

}  // namespace

namespace {

std::string new_temp_dir()
{
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tumble-wine.XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    return tmpl;
}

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

}  // namespace

WinePrefix::WinePrefix()
{
    // Under load, Wine's first start in a new prefix now and then fails
    // outright ("could not load kernel32.dll"); that is the test's set-up,
    // not the program under test, so it is tried once more in a new prefix.
    std::string why;
    for (int attempt = 0; attempt < 2; ++attempt) {
        path_ = new_temp_dir();
        // Made with no display, so that nothing of it shows on a test's X
        // server; Wine says on stderr that it made the prefix, which a test
        // of the program's own stderr must not see.
        std::vector<std::string> boot_env = env();
        boot_env.emplace_back("DISPLAY");
        Process boot({kWine, "wineboot.exe", "--init"}, boot_env);
        std::optional<int> st = boot.wait(Seconds(120));
        // The desktop process that set-up started has no display and would
        // serve the program's windows too: end everything, so that the
        // program's run starts Wine afresh, on the display it is given.
        end_wine();
        if (st && *st == 0)
            return;
        why += "wineboot --init failed in " + path_ + ": " + boot.err();
        std::system(("rm -rf '" + path_ + "'").c_str());
    }
    throw std::runtime_error(why);
}

WinePrefix::~WinePrefix()
{
    end_wine();
    std::system(("rm -rf '" + path_ + "'").c_str());
}

void WinePrefix::end_wine()
{
    Process kill({kWineserver, "-k"}, env());
    kill.wait(Seconds(30));
    // -w returns once the prefix's wineserver has gone.
    Process gone({kWineserver, "-w"}, env());
    gone.wait(Seconds(30));
    // A Wine process caught starting up while its wineserver went can be
    // left behind, connected to nothing; it is this prefix's, so end it.
    for (pid_t pid : processes_of(path_))
        ::kill(pid, SIGKILL);
}

std::vector<std::string> WinePrefix::env() const
{
    // A login session always has XDG_RUNTIME_DIR; without one, Wine 10's
    // Wayland driver (Debian 13) says so on stderr before it gives up.  The
    // tests never mean to run on a Wayland compositor of the caller's.
    return {"WINEPREFIX=" + path_, "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=", "XDG_RUNTIME_DIR=" + path_, "WAYLAND_DISPLAY"};
}

void ignore_x_errors()
{
    XSetErrorHandler([](::Display *, XErrorEvent *) { return 0; });
}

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
