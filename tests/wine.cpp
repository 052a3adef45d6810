#include "wine.h"

#include "harness.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <strings.h>

namespace harness {

namespace {

constexpr const char *kWine = "/usr/bin/wine";
constexpr const char *kWineserver = "/usr/bin/wineserver";

}  // namespace

WinePrefix::WinePrefix()
{
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tumble-wine.XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = tmpl;
    // Made with no display, so that nothing of it shows on a test's X
    // server; Wine says on stderr that it made the prefix, which a test of
    // the program's own stderr must not see.
    std::vector<std::string> boot_env = env();
    boot_env.emplace_back("DISPLAY");
    Process boot({kWine, "wineboot.exe", "--init"}, boot_env);
    std::optional<int> st = boot.wait(Seconds(120));
    if (!st || *st != 0)
        throw std::runtime_error("wineboot --init failed in " + path_ + ": " + boot.err());
    // The desktop process that set-up started has no display and would
    // serve the program's windows too: end everything, so that the
    // program's run starts Wine afresh, on the display it is given.
    end_wine();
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
