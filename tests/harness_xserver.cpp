// Private X servers (Xvfb, Xorg with the dummy driver), the slow link to
// one, and a window manager on one.
#include "harness_internal.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace harness {

using namespace internal;

// ---- XServer ---------------------------------------------------------------

namespace {

// Starts a server that writes its display number on fd `w` (-displayfd).
void start_server(std::unique_ptr<Process> &proc, std::string &display,
                  std::vector<std::string> argv, const std::vector<std::string> &env)
{
    // The server inherits the write end and learns its number through argv; this side keeps only
    // the read end.
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // Only an argument that is exactly the mark is replaced: with fds[1] at 7, "@FD@" becomes "7".
    // argv is a copy, so the caller's vector keeps the mark.
    for (std::string &a : argv)
        if (a == "@FD@")
            a = std::to_string(fds[1]);
    proc = std::make_unique<Process>(argv, env, fds[1]);
    // While our copy of the write end stayed open, read() could not report end of file after the
    // server had gone.
    close(fds[1]);

    // The number arrives once the server is ready for clients.
    std::string got;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    // The number may come in pieces, such as "1" and then "2\n", so only the newline completes it.
    // Each poll waits at most 100 ms, which keeps the deadline and the check for a dead server
    // regular.
    while (got.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        if (!proc->running())
            break;
    }
    close(fds[0]);
    if (got.find('\n') == std::string::npos)
        throw std::runtime_error(argv[0] + " did not start: " + proc->err());
    // "7\n" gives ":7".
    display = ":" + got.substr(0, got.find('\n'));
}

}  // namespace

XServer XServer::xvfb(const std::vector<std::string> &extra)
{
    // From here a throw unwinds through ~XServer, which stops whatever start_server had launched
    // and removes the directory.
    XServer s;
    s.dir_ = make_temp_dir();
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "@FD@", "-screen", "0",
                                     "1024x768x24",   "-nolisten",  "tcp",  "-noreset"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    start_server(s.proc_, s.display_, argv, {});
    return s;
}

namespace {

// Mode lines the dummy card's monitor can offer.  Their horizontal rates
// (47.8, 48.1 and 29.7 kHz) leave 640x480 alone outside the 44-70 kHz of
// many flat panels.
const std::pair<const char *, const char *> kModelines[] = {
    {"1024x768", "63.50 1024 1072 1176 1328 768 771 775 798 -hsync +vsync"},
    {"800x600", "50.00 800 856 976 1040 600 637 643 666 +hsync +vsync"},
    {"640x480", "23.75 640 664 720 800 480 483 487 500 -hsync +vsync"},
    // 48.0 kHz each: modes 640 wide or 480 high that flat panels can take.
    {"720x480", "43.75 720 760 840 912 480 483 489 500 -hsync +vsync"},
    {"640x400", "38.40 640 672 736 800 400 403 409 420 -hsync +vsync"},
};

// Replaces the first occurrence only. The mark must be in the text: otherwise find() gives npos
// and std::string::replace throws std::out_of_range.
void replace(std::string &text, const std::string &mark, const std::string &with)
{
    text.replace(text.find(mark), mark.size(), with);
}

// A dummy card with no input devices, so that only XTEST's virtual
// keyboard is there, and a desktop the size of the first mode on a virtual
// screen the monitor's size says.
std::string dummy_config(const DummyMonitor &monitor)
{
    // @MODELINES@ stands right before EndSection because each line put there brings its own
    // newline.
    std::string conf = R"(Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 64000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync @HSYNC@
    VertRefresh 5.0-200.0
@MODELINES@EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes @MODES@
        Virtual @VIRTUAL@
    EndSubSection
EndSection
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
)";
    std::string modelines, modes;
    for (const std::string &mode : monitor.modes) {
        auto line = std::find_if(std::begin(kModelines), std::end(kModelines),
                                 [&](const auto &m) { return mode == m.first; });
        if (line == std::end(kModelines))
            throw std::runtime_error("no mode line for " + mode);
        modelines += "    Modeline \"" + mode + "\" " + line->second + "\n";
        modes += " \"" + mode + "\"";
    }
    // The Virtual line wants two numbers, so "2048x768" becomes "2048 768". With neither a virtual
    // size nor a mode, at() throws.
    std::string desktop = monitor.virtual_size.empty() ? monitor.modes.at(0) : monitor.virtual_size;
    replace(desktop, "x", " ");
    replace(conf, "@HSYNC@", monitor.horiz_sync);
    replace(conf, "@MODELINES@", modelines);
    // Each name was added with a space before it; substr(1) drops the first one.
    replace(conf, "@MODES@", modes.substr(1));
    replace(conf, "@VIRTUAL@", desktop);
    return conf;
}

}  // namespace

XServer XServer::xorg(const DummyMonitor &monitor, const std::vector<std::string> &extra)
{
    XServer s;
    s.dir_ = make_temp_dir();
    const std::string conf = s.dir_ + "/xorg.conf";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the server reads it.
    std::ofstream(conf) << dummy_config(monitor);
    std::vector<std::string> argv = {
        "/usr/lib/xorg/Xorg", "-displayfd", "@FD@",      "-config",           conf,
        "-configdir",         s.dir_,       "-sharevts", "-novtswitch",       "-noreset",
        "-nolisten",          "tcp",        "-logfile",  s.dir_ + "/Xorg.log"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    start_server(s.proc_, s.display_, argv, {});
    return s;
}

// With no process and no directory, the destructor closes at most our own connection, and the
// server runs on.
XServer XServer::existing(const std::string &display)
{
    XServer s;
    s.display_ = display;
    return s;
}

// The source must be left with nothing to release: a dpy_ still set would be closed twice, and a
// dir_ still set would have the running server's directory removed. A moved-from string may hold
// anything, hence the explicit clear().
XServer::XServer(XServer &&o) noexcept
    : proc_(std::move(o.proc_)), display_(std::move(o.display_)), dir_(std::move(o.dir_)),
      dpy_(o.dpy_)
{
    o.dpy_ = nullptr;
    o.dir_.clear();
}

XServer::~XServer()
{
    // The server goes first, since Xorg keeps its log in this directory.
    kill();
    if (!dir_.empty())
        remove_tree(dir_);
}

void ignore_x_errors()
{
    // The handler holds for the whole process and every connection in it. Xlib's default one would
    // end the test on an error such as a request for a window just destroyed.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
}

// Connects at the first call and hands out the same connection afterwards. It belongs to this
// object: callers must not close it, nor use it after kill().
Display *XServer::dpy()
{
    if (!dpy_) {
        ignore_x_errors();
        dpy_ = XOpenDisplay(display_.c_str());
        if (!dpy_)
            throw std::runtime_error("cannot connect to " + display_);
    }
    return dpy_;
}

void XServer::kill()
{
    // Close our own connection first: Xlib ends the whole process when a
    // connection it is using breaks.
    if (dpy_) {
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }
    if (proc_ && proc_->running()) {
        // SIGTERM lets the server clean up after itself; SIGKILL follows only if it is still there
        // after five seconds.
        proc_->signal(SIGTERM);
        if (!proc_->wait(Seconds(5)))
            proc_->signal(SIGKILL);
        proc_->wait(Seconds(5));
    }
}

// ---- SlowLink ----------------------------------------------------------------

SlowLink::SlowLink(const XServer &x, std::chrono::milliseconds one_way)
{
    // The display must start with its colon: ":7" leads to "/tmp/.X11-unix/X7".
    const std::string socket = "/tmp/.X11-unix/X" + x.display().substr(1);
    start_server(proc_, display_,
                 {TUMBLE_SLOW_LINK_BIN, "--socket", socket, "--delay-ms",
                  std::to_string(one_way.count()), "--displayfd", "@FD@"},
                 {});
    display_ = "127.0.0.1" + display_;
}

// ---- Window manager --------------------------------------------------------

std::unique_ptr<Process> start_window_manager(XServer &x, const std::vector<std::string> &argv,
                                              Seconds timeout)
{
    Display *dpy = x.dpy();
    // False creates the atom if no client has named it yet, so the polling below has a valid one
    // from the start.
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    return start_screen_taker(x, argv, timeout, [&] {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, left = 0;
        unsigned char *data = nullptr;
        // A missing property, or one of another type, also returns Success but with no items, so n
        // decides.
        bool taken = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW,
                                        &type, &format, &n, &left, &data) == Success &&
                     n == 1;
        // Xlib can allocate a buffer even for zero items, so the pointer decides, not n.
        if (data)
            XFree(data);
        return taken;
    });
}

std::unique_ptr<Process> start_openbox(XServer &x, const TempDir &home)
{
    // env replaces itself with openbox, so signals to the returned process reach the window
    // manager. Every configuration path lies under `home`, which keeps the user's own settings
    // out.
    return start_window_manager(
        x, {"/usr/bin/env", "HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() + "/config",
            "XDG_DATA_HOME=" + home.path() + "/data", "XDG_CACHE_HOME=" + home.path() + "/cache",
            "/usr/bin/openbox", "--sm-disable"});
}

std::unique_ptr<Process> start_screen_taker(XServer &x, const std::vector<std::string> &argv,
                                            Seconds timeout, const std::function<bool()> &taken)
{
    auto taker = std::make_unique<Process>(argv, std::vector<std::string>{x.env()});
    // `taken` is called only before this function returns, so it may capture the caller's locals
    // by reference. It is asked before the process is checked; a program that ends without having
    // taken the screen fails at once instead of using up the timeout.
    const bool ready = poll_until(timeout, [&] {
        if (taken())
            return true;
        if (!taker->running())
            throw std::runtime_error(argv[0] + " ended at start: " + taker->err());
        return false;
    });
    if (!ready)
        throw std::runtime_error(argv[0] + " did not take the screen: " + taker->err());
    return taker;
}

}  // namespace harness
