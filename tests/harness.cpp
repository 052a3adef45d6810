/*
 * Starts programs as child processes with captured output and controlled signals, limits and
 * identity, brings up X servers for them, and drives and inspects their windows over Xlib. A
 * command and its environment are settled in the parent, spawn forks it, and poll_status reaps it
 * and stores the final status that later calls rely on. Display servers and the slow link share
 * start_server, which learns the display number through a pipe. Programs built for another machine
 * run under an emulator, whose own threads and signal handling are measured with a probe. Timed
 * waits poll against a steady-clock deadline; failed set-up throws std::runtime_error.
 */
#include "harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/xf86vmode.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

// mkdtemp fills in the six X's in place, so the string returned is the name of the directory
// really made, open to its owner alone. An empty TMPDIR counts as unset. The caller owns the
// directory and has to remove it.
std::string make_temp_dir()
{
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tumble-test.XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    return tmpl;
}

// A file that cannot be opened gives an empty string, just as an empty file does. The readers of
// /proc below count on that when the process has gone.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// This process's environment adjusted by extra_env ("NAME=value" sets,
// "NAME" unsets).
std::vector<std::string> environment_with(const std::vector<std::string> &extra_env)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string &x : extra_env) {
        std::string name = x.substr(0, x.find('='));
        // The match includes the '=', so adjusting PATH leaves PATH_EXTRA alone. Old entries go
        // before the new one is added, so the last word on a name wins: "A=1" then "A=2" leaves
        // only A=2, and "A=1" then "A" leaves none.
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string &e) { return e.rfind(name + "=", 0) == 0; }),
                  env.end());
        if (x.find('=') != std::string::npos)
            env.push_back(x);
    }
    return env;
}

// The machine an ELF file is built for (its e_machine), or -1 when it is
// not an ELF file.
int elf_machine(const std::string &path)
{
    static const unsigned char elf_magic[4] = {0x7f, 'E', 'L', 'F'};
    // Twenty bytes reach just past e_machine, which sits at offsets 18 and 19. A file that is
    // missing or shorter fails the read and counts as not ELF. An AArch64 program has 0xb7 0x00
    // there, which gives 183; an x86-64 one has 0x3e 0x00, which gives 62.
    unsigned char header[20] = {};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char *>(header), sizeof header) ||
        std::memcmp(header, elf_magic, sizeof elf_magic) != 0)
        return -1;
    // Read as little-endian, as x86-64 and AArch64 programs are.
    return header[18] | header[19] << 8;
}

bool built_for_another_machine(const std::string &path)
{
    // The test process's own binary is the yardstick, read once. A script, or a bare name not
    // found in the current directory, gives -1 and so is run directly, without the emulator.
    static const int own = elf_machine("/proc/self/exe");
    int machine = elf_machine(path);
    return machine >= 0 && machine != own;
}

std::string emulator()
{
    const char *e = std::getenv("TUMBLE_EMULATOR");
    return e ? e : "";
}

// argv as the emulator runs it, with the program's preloads moved from env
// to the emulated program's own environment.
std::vector<std::string> emulated_command(const std::vector<std::string> &argv,
                                          std::vector<std::string> &env)
{
    // Split at white space, so the variable may carry options: "qemu-aarch64 -L /sysroot" becomes
    // three arguments. Quotes have no meaning here.
    std::istringstream words(emulator());
    std::vector<std::string> command;
    for (std::string w; words >> w;)
        command.push_back(w);
    if (command.empty())
        throw std::runtime_error(argv[0] +
                                 " is built for another machine: TUMBLE_EMULATOR must name the "
                                 "emulator to run it under (make test-arm64 sets it)");
    // qemu's -E sets a variable for the emulated program alone.  A library
    // built for that program means nothing to the emulator, whose own
    // loader would refuse it with a line on stderr.
    auto preload = std::find_if(env.begin(), env.end(), [](const std::string &e) {
        return e.rfind("LD_PRELOAD=", 0) == 0;
    });
    // The option has to stand before the program's path, since what follows the path belongs to
    // the program. The entry is copied into the command before the erase, which makes the iterator
    // invalid, and the erase changes the caller's env.
    if (preload != env.end()) {
        command.emplace_back("-E");
        command.push_back(*preload);
        env.erase(preload);
    }
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

// Starts argv with the environment env, as `start` says.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &out_path, const std::string &err_path, const Process::Start &start)
{
    // Both lists are built before the fork and end in a null pointer, as exec requires. They point
    // into the strings of argv and env, which must stay unchanged until then.
    std::vector<char *> cargv, cenv;
    for (const std::string &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string &e : env)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        // Die with the test process, whatever kills it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between the fork and the prctl, no death signal would ever come. The
        // child then has a new parent, so its parent's number no longer matches the one taken
        // before the fork, and it gives up.
        if (getppid() != parent)
            _exit(127);
        // The child leads a process group numbered like itself, so the destructor can kill it
        // together with the processes it started.
        setpgid(0, 0);
        // A test runner started in the background hands its children
        // SIGINT and SIGQUIT ignored, and some block signals: start every
        // child as from a terminal, with all signals at their defaults.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP)
                ::signal(sig, SIG_DFL);
        // This must follow the reset above, which would undo it. An ignored signal stays ignored
        // across exec, so the program starts with it that way.
        for (int sig : start.ignored)
            ::signal(sig, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // No core files from the signal tests in the build tree.
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (start.cpu_seconds > 0) {
            // The kernel sends SIGXCPU at the soft limit, SIGKILL at the hard.
            rlim_t soft = static_cast<rlim_t>(start.cpu_seconds);
            // With cpu_seconds at 10 the soft limit is 10 and the hard one 40: a program that
            // catches SIGXCPU has 30 more seconds of CPU time to end by itself.
            struct rlimit cpu = {soft, soft + 30};
            setrlimit(RLIMIT_CPU, &cpu);
        }
        // Opened before the change of user below: the directory belongs to the test's own user,
        // and another one could not create files in it. Descriptors already open keep working
        // after the change.
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        // The groups go first, because a process that has given up root may no longer change them.
        // Supplementary groups are dropped so that the child keeps none of the test's. A negative
        // uid or gid means no change.
        if (start.gid >= 0 &&
            (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(start.gid)) != 0))
            _exit(127);
        if (start.uid >= 0 && setuid(static_cast<uid_t>(start.uid)) != 0)
            _exit(127);
        // The kernel counts processes and threads per real user, so the limit is set once the user
        // is final. Soft and hard limits are equal, so an unprivileged program cannot raise its
        // own.
        if (start.process_limit > 0) {
            const rlim_t n = static_cast<rlim_t>(start.process_limit);
            struct rlimit nproc = {n, n};
            if (setrlimit(RLIMIT_NPROC, &nproc) != 0)
                _exit(127);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Closes the originals of the three files just duplicated and whatever else was inherited.
        // keep_fd stays open under the same number, because the command line names it by that
        // number; -1 matches no descriptor.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != start.keep_fd)
                close(fd);
        if (start.stderr_closed)
            close(2);
        // A bare name (an emulator named in TUMBLE_EMULATOR, say) is found
        // on PATH, as a shell finds it.
        execvpe(cargv[0], cargv.data(), cenv.data());
        // Reached only when exec failed; 127 is also what a shell reports for a command it cannot
        // find. _exit skips the exit handlers and the unwritten stdio buffers that the fork copied
        // from the test process.
        _exit(127);
    }
    return pid;
}

}  // namespace

// ---- Process ---------------------------------------------------------------

Process::Process(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env)
    : Process(argv, extra_env, -1)
{
}

Process::Process(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                 int keep_fd)
    : Process(argv, extra_env, Start{keep_fd, false, {}, 0})
{
}

Process::Process(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                 const Start &start)
{
    std::vector<std::string> env = environment_with(extra_env);
    std::vector<std::string> command = argv;
    Start how = start;
    if (!argv.empty() && built_for_another_machine(argv[0])) {
        // Rewrites env as well as the command, so it has to come before spawn. Only argv[0]
        // decides whether the emulator is needed.
        command = emulated_command(argv, env);
        emulated_ = true;
        // The limit is the program's: the emulator's own threads (qemu's
        // RCU thread) come on top.
        if (how.process_limit > 0)
            how.process_limit += emulator_threads();
    }
    // Made only after the command is settled, so that a throw from emulated_command leaves no
    // directory behind.
    dir_ = make_temp_dir();
    pid_ = spawn(command, env, dir_ + "/stdout", dir_ + "/stderr", how);
}

Process::~Process()
{
    // A stored status means the child has been reaped and its number may already belong to another
    // process, so nothing is signalled. Otherwise the group is killed, then the child alone in
    // case it has not yet made its group; SIGKILL cannot be caught, so the blocking wait ends.
    if (!status_ && pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    // rmdir removes only an empty directory, so both output files have to go first. Output must be
    // read while the object is alive.
    std::remove((dir_ + "/stdout").c_str());
    std::remove((dir_ + "/stderr").c_str());
    rmdir(dir_.c_str());
}

// A zero timeout still asks the kernel once, so this call also reaps a child that has just ended
// and stores its status.
bool Process::running() { return !wait(Seconds(0)).has_value(); }

std::optional<int> Process::wait(Seconds timeout) { return poll_status(0, timeout); }

// Gives the final status once the child has ended, a stop status if options include WUNTRACED and
// it stopped, or nothing when the time is up. A child can be reaped only once, so the final status
// is kept and every later call returns it at once.
std::optional<int> Process::poll_status(int options, Seconds timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!status_) {
        int st;
        if (wait4(pid_, &st, WNOHANG | options, &usage_) == pid_) {
            // A stop is not an ending: it is handed back without being stored, so the object still
            // counts the child as running and later waits go on.
            if (WIFSTOPPED(st))
                return st;
            status_ = st;
            break;
        }
        // Tested after the look at the child, so even a timeout of zero looks once.
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

void Process::signal(int sig)
{
    // Once the child is reaped its number may be reused, so nothing is sent then. The signal goes
    // to the child alone and not to its group.
    if (!status_)
        ::kill(pid_, sig);
}

bool Process::stopped() const
{
    // The state follows the name, which is in parentheses and may hold any
    // character.
    const std::string stat = slurp("/proc/" + std::to_string(pid_) + "/stat");
    const std::string::size_type name_end = stat.rfind(')');
    // For "1234 (tumble) T 1 ..." the three characters from the last parenthesis are ") T", a
    // process stopped by a signal. A sleeping one has ") S". An empty text, when the process is
    // gone, has no parenthesis and counts as not stopped.
    return name_end != std::string::npos && stat.compare(name_end, 3, ") T") == 0;
}

std::optional<int> Process::wait_stopped(Seconds timeout)
{
    // The status may also be that of a child that ended instead of stopping. That gives nothing
    // here, but it stays stored for the next wait().
    const std::optional<int> st = poll_status(WUNTRACED, timeout);
    if (st && WIFSTOPPED(*st))
        return WSTOPSIG(*st);
    return std::nullopt;
}

std::string Process::out() const { return slurp(dir_ + "/stdout"); }
std::string Process::err() const
{
    std::string text = slurp(dir_ + "/stderr");
    if (!emulated_)
        return text;
    // qemu says so when the program it runs dies of a signal with a core
    // dump ("qemu: uncaught target signal 11 (Segmentation fault) - core
    // dumped"); the program itself said nothing.
    static const std::string report = "qemu: uncaught target signal ";
    std::string own;
    std::istringstream lines(text);
    // getline reaches the end of the text only on a last line without a newline, so none is added
    // there and the rest comes out unchanged: "a\nb" stays "a\nb".
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(report, 0) != 0)
            own += line + (lines.eof() ? "" : "\n");
    return own;
}

// ---- TempDir ---------------------------------------------------------------

TempDir::TempDir() : path_(make_temp_dir()) {}

// Removes the whole tree, whatever the test put in it, where a plain rmdir would fail on a
// directory with files.
TempDir::~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }

bool TempDir::has(const std::string &name) const
{
    return access((path_ + "/" + name).c_str(), F_OK) == 0;
}

// ---- XServer ---------------------------------------------------------------

namespace {

// Starts a server that writes its display number on fd `w` (-displayfd).
void start_server(std::unique_ptr<Process> &proc, std::string &display,
                  std::vector<std::string> argv, const std::vector<std::string> &env)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // The pipe's number is not known until the pipe exists, so callers put "@FD@" in its place, as
    // an argument by itself.
    for (std::string &a : argv)
        if (a == "@FD@")
            a = std::to_string(fds[1]);
    proc = std::make_unique<Process>(argv, env, fds[1]);
    // The parent's copy of the writing end must go: while it is open, read() would not report the
    // end of the stream after the server has died.
    close(fds[1]);

    // The number arrives once the server is ready for clients.
    std::string got;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (got.find('\n') == std::string::npos && Clock::now() < deadline) {
        // Waits in steps of 100 ms, so that a server that ends early or a passed deadline is
        // noticed without any data arriving.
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
    // Only a whole line counts, because the number may come in pieces: "1" followed by "2\n" is
    // display 12, not display 1. The server's stderr goes into the exception, as its file is
    // removed along with the Process.
    if (got.find('\n') == std::string::npos)
        throw std::runtime_error(argv[0] + " did not start: " + proc->err());
    display = ":" + got.substr(0, got.find('\n'));
}

}  // namespace

XServer XServer::xvfb(const std::vector<std::string> &extra)
{
    XServer s;
    s.dir_ = make_temp_dir();
    // -noreset keeps the server from starting afresh whenever its last client leaves, which would
    // happen between two runs of a program in one test.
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
};

// Replaces the first occurrence only. The mark must be present: a failed find gives npos, and
// std::string::replace then throws std::out_of_range.
void replace(std::string &text, const std::string &mark, const std::string &with)
{
    text.replace(text.find(mark), mark.size(), with);
}

// A dummy card with no input devices, so that only XTEST's virtual
// keyboard is there, and a desktop the size of the first mode.
std::string dummy_config(const DummyMonitor &monitor)
{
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
        // The first number is the pixel clock in MHz and the fifth the full line length; their
        // quotient is the horizontal rate the monitor's HorizSync range has to admit. For 1024x768
        // that is 63.50 MHz / 1328 = 47.8 kHz.
        modelines += "    Modeline \"" + mode + "\" " + line->second + "\n";
        modes += " \"" + mode + "\"";
    }
    // Virtual wants two numbers, so "1024x768" becomes "1024 768". at(0) throws when the monitor
    // has no modes, which also protects the substr(1) below; that one drops the space in front of
    // the first mode.
    std::string desktop = monitor.modes.at(0);
    replace(desktop, "x", " ");
    replace(conf, "@HSYNC@", monitor.horiz_sync);
    replace(conf, "@MODELINES@", modelines);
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
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the server starts and reads it.
    std::ofstream(conf) << dummy_config(monitor);
    std::vector<std::string> argv = {
        "/usr/lib/xorg/Xorg", "-displayfd", "@FD@",      "-config",           conf,
        "-configdir",         s.dir_,       "-sharevts", "-novtswitch",       "-noreset",
        "-nolisten",          "tcp",        "-logfile",  s.dir_ + "/Xorg.log"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    start_server(s.proc_, s.display_, argv, {});
    return s;
}

// Owns neither a process nor a directory, so destruction closes only the connection that dpy() may
// have opened and leaves the server running.
XServer XServer::existing(const std::string &display)
{
    XServer s;
    s.display_ = display;
    return s;
}

XServer::XServer(XServer &&o) noexcept
    : proc_(std::move(o.proc_)), display_(std::move(o.display_)), dir_(std::move(o.dir_)),
      dpy_(o.dpy_)
{
    // The source is still destroyed later. Left as they were, these two would make it close the
    // connection and delete the directory that now belong to the new object.
    o.dpy_ = nullptr;
    o.dir_.clear();
}

XServer::~XServer()
{
    // The server goes first, since it may still be using files in the directory, such as its log.
    kill();
    if (!dir_.empty())
        std::system(("rm -rf '" + dir_ + "'").c_str());
}

// Connects at the first call and returns the same connection until kill() closes it. The object
// owns it, so callers must not close it. The error handler set here applies to every Xlib
// connection in the process, not to this one alone.
Display *XServer::dpy()
{
    if (!dpy_) {
        // The program's windows come and go under the harness's feet (a
        // window read just as the program ends): an X error on its own
        // connection is no reason to end the test process, as Xlib's
        // default handler would.  Each call's result still says whether it
        // worked.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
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
    // SIGTERM lets the server clean up its socket and lock file, which SIGKILL would leave behind;
    // it has 5 seconds for that. The last wait reaps it in either case and returns at once if it
    // has already ended.
    if (proc_ && proc_->running()) {
        proc_->signal(SIGTERM);
        if (!proc_->wait(Seconds(5)))
            proc_->signal(SIGKILL);
        proc_->wait(Seconds(5));
    }
}

// ---- SlowLink ----------------------------------------------------------------

SlowLink::SlowLink(const XServer &x, std::chrono::milliseconds one_way)
{
    // ":99" without its colon gives the socket /tmp/.X11-unix/X99, where a local X server listens.
    // A display with a host name in front would not fit this.
    const std::string socket = "/tmp/.X11-unix/X" + x.display().substr(1);
    start_server(proc_, display_,
                 {TUMBLE_SLOW_LINK_BIN, "--socket", socket, "--delay-ms",
                  std::to_string(one_way.count()), "--displayfd", "@FD@"},
                 {});
    display_ = "127.0.0.1" + display_;
}

// ---- X helpers -------------------------------------------------------------

std::unique_ptr<Process> start_window_manager(XServer &x, const std::vector<std::string> &argv,
                                              Seconds timeout)
{
    auto wm = std::make_unique<Process>(argv, std::vector<std::string>{x.env()});
    Display *dpy = x.dpy();
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, left = 0;
        unsigned char *data = nullptr;
        // Window managers that follow EWMH set this property on the root window when they take
        // over. The call also succeeds when the property is absent, so the item count has to be 1
        // as well.
        bool ready = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW,
                                        &type, &format, &n, &left, &data) == Success &&
                     n == 1;
        if (data)
            XFree(data);
        if (ready)
            return wm;
        if (!wm->running())
            throw std::runtime_error(argv[0] + " ended at start: " + wm->err());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error(argv[0] + " did not take the screen: " + wm->err());
}

bool sanitizer_build() { return TUMBLE_TEST_ENV[0] != '\0'; }

// "WAYLAND_DISPLAY" stands here without '=', which environment_with takes as an order to remove
// the variable.
std::vector<std::string> tumble_env(const XServer &x)
{
    // The tests say themselves when the program is to see a Wayland
    // session; one the tests happen to run in must not change what it does.
    std::vector<std::string> env = {x.env(), "WAYLAND_DISPLAY"};
    // Settings of the sanitizer build, one per line: see tests/CMakeLists.txt.
    std::istringstream extra(TUMBLE_TEST_ENV);
    for (std::string line; std::getline(extra, line);)
        if (!line.empty())
            env.push_back(line);
    return env;
}

std::vector<std::string> tumble_env_with_faults(const XServer &x,
                                                const std::vector<std::string> &faults)
{
    std::vector<std::string> env = tumble_env(x);
    std::string preload = test_tool("fault_shim.so");
    // environment_with keeps only the last entry for a name, so two LD_PRELOAD entries would lose
    // one of the libraries. An existing "LD_PRELOAD=/a/rt.so" is cut after its 11-character prefix
    // and becomes "LD_PRELOAD=/a/rt.so <tools>/fault_shim.so". The loop has to stop after the
    // erase, which makes its iterator invalid.
    for (auto it = env.begin(); it != env.end(); ++it)
        if (it->rfind("LD_PRELOAD=", 0) == 0) {
            preload = it->substr(11) + " " + preload;  // the sanitizer runtime stays first
            env.erase(it);
            break;
        }
    env.push_back("LD_PRELOAD=" + preload);
    // Added last, so that a test's own settings win over those of tumble_env.
    env.insert(env.end(), faults.begin(), faults.end());
    return env;
}

std::string tumble_path()
{
    const char *p = std::getenv("TUMBLE_BIN");
    return p && *p ? p : TUMBLE_DEFAULT_BIN;
}

std::string test_tool(const std::string &name)
{
    const char *dir = std::getenv("TUMBLE_TEST_TOOLS");
    return std::string(dir && *dir ? dir : TUMBLE_DEFAULT_TOOLS) + "/" + name;
}

namespace {

// The signal probe, started as `start` says: it catches every signal it
// can, says "ready", and then writes the number of the first one it gets.
// A program of one thread, built with the program under test.
std::unique_ptr<Process> start_probe(const Process::Start &start = {})
{
    return std::make_unique<Process>(std::vector<std::string>{test_tool("signal_probe")},
                                     std::vector<std::string>{}, start);
}

// The whole output has to be "ready\n". A signal sent before this returns could end the probe or
// add its number to the output, and the comparison would fail. The last read also accepts a probe
// that became ready during the final sleep.
bool ready(Process &probe)
{
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (probe.out() != "ready\n" && probe.running() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return probe.out() == "ready\n";
}

std::unique_ptr<Process> ready_probe()
{
    std::unique_ptr<Process> probe = start_probe();
    if (!ready(*probe))
        throw std::runtime_error("the signal probe did not start under " + emulator() + ": " +
                                 probe->err());
    return probe;
}

}  // namespace

int Process::emulator_threads()
{
    static const int threads = [] {
        // Runs once per test process, as the result is static. The probe must be started without a
        // process limit: with one, its constructor would call this function again while the static
        // is still being set.
        std::unique_ptr<Process> probe = ready_probe();
        int n = 0;
        // Each thread has an entry named by its number under /proc/PID/task, so skipping names
        // that begin with a dot leaves out "." and "..".
        if (DIR *tasks = opendir(("/proc/" + std::to_string(probe->pid()) + "/task").c_str())) {
            while (dirent *e = readdir(tasks))
                n += e->d_name[0] != '.';
            closedir(tasks);
        }
        // The probe itself has one thread, so two entries mean that the emulator adds one.
        return n - 1;
    }();
    return threads;
}

std::optional<std::string> cannot_run_as(int uid, int gid)
{
    Process::Start start;
    start.uid = uid;
    start.gid = gid;
    std::unique_ptr<Process> probe = start_probe(start);
    // The result is a reason not to run, so nothing returned means the user can start programs of
    // this build. Otherwise the text separates a probe that ended, with its status, from one that
    // is still silent.
    if (ready(*probe))
        return std::nullopt;
    std::optional<int> st = probe->wait(Seconds(5));
    return "a program of the build under test (" + test_tool("signal_probe") +
           ") does not start as user " + std::to_string(uid) + " (" +
           (st ? describe_status(*st) : std::string("no word from it")) + "; stderr: \"" +
           probe->err() + "\"): the test needs the build within other users' reach";
}

bool tumble_is_emulated() { return built_for_another_machine(tumble_path()); }

std::optional<std::string> signal_not_carried(int sig)
{
    // Run natively, signals reach the program straight from the kernel and no probe is needed.
    if (!tumble_is_emulated())
        return std::nullopt;
    // Each signal's verdict: why it is not carried, or "" when it is.
    static std::map<int, std::string> known;
    // Each signal is tried once per test process and its verdict kept, since a try starts a new
    // probe and can take up to 10 seconds.
    auto it = known.find(sig);
    if (it == known.end()) {
        std::unique_ptr<Process> probe = ready_probe();
        probe->signal(sig);
        std::optional<int> st = probe->wait(Seconds(10));
        // What arrives may be another signal: qemu 7.2 hands SIGRTMAX on as
        // signal 62, and the program's death by 62 back as SIGRTMAX.  What
        // it cannot carry is a signal that no handler of the program's gets.
        std::string why;
        // "ready\n" is six characters, so a longer output means that the handler ran and wrote a
        // number after it. The number is not compared, because the emulator may deliver a
        // different one.
        if (!(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0 && probe->out().size() > 6))
            why = "under " + emulator() + ", signal " + std::to_string(sig) + " (" +
                  strsignal(sig) + ") sent to the program reaches no handler of its (" +
                  (st ? "it was " + describe_status(*st) : "nothing within 10 s") +
                  "): the emulator cannot carry it";
        it = known.emplace(sig, why).first;
    }
    if (it->second.empty())
        return std::nullopt;
    return it->second;
}

namespace {

// The first viewable window titled `title` in the tree under w, depth first,
// that `wanted` (when given) accepts: a window manager puts top-level
// windows inside frames of its own.
std::optional<Window> find_in_tree(Display *dpy, Window w, const std::string &title,
                                   const std::function<bool(Window)> &wanted)
{
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    std::optional<Window> found;
    if (!XQueryTree(dpy, w, &root, &parent, &kids, &n))
        return found;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        // Nothing below an unmapped window can be viewable, so its whole subtree is skipped. The
        // same path handles a window that vanished after XQueryTree listed it.
        if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable)
            continue;
        char *name = nullptr;
        if (XFetchName(dpy, kids[i], &name) && name && title == name &&
            (!wanted || wanted(kids[i])))
            found = kids[i];
        if (name)
            XFree(name);
        // A window is checked before its children, so with the same title on a frame and on the
        // window inside it, the frame is found first unless `wanted` turns it down.
        if (!found)
            found = find_in_tree(dpy, kids[i], title, wanted);
    }
    if (kids)
        XFree(kids);
    return found;
}

// find_in_tree from the root, with X errors ignored: a window can vanish
// while it is looked at, and that is not an error.
std::optional<Window> find_from_root(Display *dpy, const std::string &title,
                                     const std::function<bool(Window)> &wanted)
{
    XErrorHandler old = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    std::optional<Window> found = find_in_tree(dpy, DefaultRootWindow(dpy), title, wanted);
    // Errors arrive after the requests that caused them. The sync brings them in while the
    // ignoring handler is still set; without it they could reach the old one.
    XSync(dpy, False);
    XSetErrorHandler(old);
    return found;
}

}  // namespace

std::optional<Window> find_window(Display *dpy, const std::string &title, Seconds timeout,
                                  const std::function<bool(Window)> &wanted)
{
    auto deadline = Clock::now() + timeout;
    // The search comes before the deadline check, so a timeout of zero still looks once.
    do {
        std::optional<Window> found = find_from_root(dpy, title, wanted);
        if (found)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return std::nullopt;
}

Geometry geometry(Display *dpy, Window w)
{
    XWindowAttributes a;
    XGetWindowAttributes(dpy, w, &a);
    // Where it is on the screen, also inside a window manager's frame.
    int x = a.x, y = a.y;
    Window child;
    // The attributes give a position relative to the parent window, which may be a window
    // manager's frame. Translating the window's own corner (0, 0) to the root gives the position
    // on the screen.
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
}

Rgb rgb_by_masks(unsigned long pixel, unsigned long red_mask, unsigned long green_mask,
                 unsigned long blue_mask)
{
    auto channel = [pixel](unsigned long mask) {
        if (mask == 0)
            return 0;
        int shift = 0;
        // Counts the zero bits below the mask. A mask of 0 would keep this loop going for ever,
        // hence the return above.
        while (!((mask >> shift) & 1))
            ++shift;
        const unsigned long max = mask >> shift;
        // Scales a channel of any width to 0..255. With the mask 0xf800 the shift is 11 and max
        // 31, so a level of 16 gives 16 * 255 / 31 = 131, rounded down. An eight-bit channel has
        // max 255 and comes out unchanged.
        return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
    };
    return {channel(red_mask), channel(green_mask), channel(blue_mask)};
}

std::optional<Rgb> pixel_at(Display *dpy, Window w, int x, int y)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a))
        return std::nullopt;
    // The server refuses a point outside the window or a window that is not viewable. With X
    // errors ignored this yields a null image, and so an empty result.
    XImage *img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img)
        return std::nullopt;
    const unsigned long px = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return rgb_by_masks(px, a.visual->red_mask, a.visual->green_mask, a.visual->blue_mask);
}

bool near(const Rgb &c, int r, int g, int b, int tolerance)
{
    return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance &&
           std::abs(c.b - b) <= tolerance;
}

bool wait_first_frame(Display *dpy, Window w, Seconds timeout)
{
    auto deadline = Clock::now() + timeout;
    do {
        std::optional<Rgb> c = pixel_at(dpy, w, 4, 4);
        // A point near the top left corner has to show the background, a green of about 128. The
        // margins leave room for screens with fewer bits: level 32 of a six-bit green reads back
        // as 32 * 255 / 63 = 129.
        if (c && c->r < 8 && c->g >= 120 && c->g <= 136 && c->b < 8)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return false;
}

std::optional<Window> tumble_showing_frame(Display *dpy, Window other)
{
    // The colour test is part of the search, so a window with the right title but no frame yet is
    // passed over and the search goes on. The timeout of zero gives each window a single look.
    return find_from_root(dpy, "tumble", [dpy, other](Window w) {
        return w != other && wait_first_frame(dpy, w, Seconds(0));
    });
}

std::optional<Window> wait_for_tumble(Display *dpy, const Process &demo, Seconds timeout,
                                      std::string *why)
{
    auto deadline = Clock::now() + timeout;
    bool titled = false;
    do {
        if (std::optional<Window> w = tumble_showing_frame(dpy))
            return w;
        // Remembers a window that was there even for a moment, so that the reason below can tell a
        // program that never opened one from a program that never drew in it.
        titled = titled || find_window(dpy, "tumble", Seconds(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    if (why)
        *why = std::string(titled ? "the window never showed the green background"
                                  : "no window titled \"tumble\" appeared") +
               "; stderr: " + demo.err();
    return std::nullopt;
}

void hold_key(Display *dpy, Window w, const char *keysym_name, Seconds hold)
{
    point_at(dpy, w);
    // point_at waits only for the X server. The pause gives other clients, such as a window
    // manager that moves the focus with the pointer, time to react before the key goes down.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    press_key(dpy, keysym_name, hold);
}

void point_at(Display *dpy, Window w)
{
    Geometry g = geometry(dpy, w);
    // XTEST takes screen coordinates, which geometry() supplies even inside a frame. A 640x480
    // window at (100, 50) is pointed at in (420, 290).
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), g.x + g.width / 2, g.y + g.height / 2, 0);
    XSync(dpy, False);
}

namespace {

KeyCode keycode(Display *dpy, const char *keysym_name)
{
    KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym_name));
    // Zero is no valid key code; it means that no key of the current keyboard map yields this
    // symbol.
    if (code == 0)
        throw std::runtime_error(std::string("no key for ") + keysym_name);
    return code;
}

}  // namespace

void press_key(Display *dpy, const char *keysym_name, Seconds hold)
{
    KeyCode code = keycode(dpy, keysym_name);
    XTestFakeKeyEvent(dpy, code, True, 0);
    // Sends the press now. Left in Xlib's buffer during the sleep, it would reach the server
    // together with the release and the key would not be held at all.
    XFlush(dpy);
    if (hold > Seconds(0))
        std::this_thread::sleep_for(hold);
    XTestFakeKeyEvent(dpy, code, False, 0);
    XSync(dpy, False);
}

void set_key_down(Display *dpy, const char *keysym_name, bool down)
{
    // A key pressed here stays down on the server until a second call with down false, so the
    // caller has to pair them.
    XTestFakeKeyEvent(dpy, keycode(dpy, keysym_name), down ? True : False, 0);
    XSync(dpy, False);
}

void set_auto_repeat(Display *dpy, bool on)
{
    XKeyboardControl control{};
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    // The mask makes the server read only the repeat mode from the structure. No key is named, so
    // the setting covers the whole keyboard, and it outlasts this connection until it is changed
    // back.
    XChangeKeyboardControl(dpy, KBAutoRepeatMode, &control);
    XSync(dpy, False);
}

MapWatch::MapWatch(const XServer &x)
{
    // A window mapped and gone before its name is read is no error.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    dpy_ = XOpenDisplay(x.display().c_str());
    if (!dpy_)
        throw std::runtime_error("cannot connect to " + x.display());
    // Reports changes to the root's direct children. The sync after it puts the selection in force
    // before the constructor returns, so a program started afterwards cannot map a window
    // unnoticed.
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
}

MapWatch::~MapWatch() { XCloseDisplay(dpy_); }

std::optional<Window> MapWatch::next_mapped(const std::string &title, Seconds timeout)
{
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // Events that Xlib has already read into its queue would not wake poll(), so the queue is
        // asked first. The 20 ms limit brings the loop back to its deadline.
        if (!XPending(dpy_)) {
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&p, 1, 20);
            continue;
        }
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type != MapNotify)
            continue;
        char *name = nullptr;
        // Events are used up as they are read, so a second call finds only later mappings. A
        // window without this title, or gone before its name could be read, is passed over.
        bool match = XFetchName(dpy_, ev.xmap.window, &name) && name && title == name;
        if (name)
            XFree(name);
        if (match)
            return ev.xmap.window;
    }
    return std::nullopt;
}

void send_close_request(Display *dpy, Window w)
{
    XEvent ev{};
    // This is the message a window manager sends when the user closes a window, in the form the
    // ICCCM lays down: the protocol first, then a time. With an empty event mask the server
    // delivers it to the client that created the window.
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XSync(dpy, False);
}

Geometry video_mode(Display *dpy)
{
    int dotclock = 0;
    XF86VidModeModeLine line{};
    if (!XF86VidModeGetModeLine(dpy, DefaultScreen(dpy), &dotclock, &line))
        throw std::runtime_error("XF86VidModeGetModeLine failed");
    // The library allocates this block only when the driver has private data, and the caller must
    // free it.
    if (line.privsize > 0)
        XFree(line.c_private);
    return {0, 0, line.hdisplay, line.vdisplay};
}

void switch_video_mode(Display *dpy, int width, int height)
{
    int count = 0;
    XF86VidModeModeInfo **modes = nullptr;
    if (!XF86VidModeGetAllModeLines(dpy, DefaultScreen(dpy), &count, &modes))
        throw std::runtime_error("XF86VidModeGetAllModeLines failed");
    bool switched = false;
    for (int i = 0; i < count && !switched; ++i)
        if (modes[i]->hdisplay == width && modes[i]->vdisplay == height)
            switched = XF86VidModeSwitchToMode(dpy, DefaultScreen(dpy), modes[i]);
    // Each mode's private block is separate from the list, and all of it is freed before the check
    // below can throw.
    for (int i = 0; i < count; ++i)
        if (modes[i]->privsize > 0)
            XFree(modes[i]->c_private);
    XFree(modes);
    XSync(dpy, False);
    // The mode is read back after the sync, because an accepted request alone does not show that
    // the screen now has the new size.
    if (!switched || video_mode(dpy).width != width)
        throw std::runtime_error("cannot switch to " + std::to_string(width) + "x" +
                                 std::to_string(height));
}

Geometry screen_size(Display *dpy)
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // Asks the server for the root window's present size. DisplayWidth and DisplayHeight hold what
    // Xlib learned on connecting and would miss a later change.
    if (!XGetGeometry(dpy, DefaultRootWindow(dpy), &root, &x, &y, &width, &height, &border, &depth))
        throw std::runtime_error("XGetGeometry of the root window failed");
    return {0, 0, static_cast<int>(width), static_cast<int>(height)};
}

namespace {

// RandR's configuration of dpy's screen, freed with the object.
struct ScreenConfig {
    explicit ScreenConfig(Display *dpy)
    {
        int event_base = 0, error_base = 0;
        if (!XRRQueryExtension(dpy, &event_base, &error_base))
            throw std::runtime_error("the X server has no RandR");
        config = XRRGetScreenInfo(dpy, DefaultRootWindow(dpy));
        if (!config)
            throw std::runtime_error("XRRGetScreenInfo failed");
    }
    ~ScreenConfig() { XRRFreeScreenConfigInfo(config); }
    // Two copies would free the same configuration twice. When the constructor throws, the
    // destructor does not run, so the free never meets a null pointer.
    ScreenConfig(const ScreenConfig &) = delete;
    ScreenConfig &operator=(const ScreenConfig &) = delete;
    XRRScreenConfiguration *config;
};

}  // namespace

std::ostream &operator<<(std::ostream &os, const Geometry &g)
{
    return os << g.width << "x" << g.height;
}

bool operator==(const RandrConfig &a, const RandrConfig &b)
{
    return a.width == b.width && a.height == b.height && a.rate == b.rate;
}

std::ostream &operator<<(std::ostream &os, const RandrConfig &c)
{
    return os << c.width << "x" << c.height << " at " << c.rate << " Hz";
}

RandrConfig randr_config(Display *dpy)
{
    ScreenConfig screen(dpy);
    Rotation rotation = 0;
    const SizeID size = XRRConfigCurrentConfiguration(screen.config, &rotation);
    int sizes = 0;
    const XRRScreenSize *all = XRRConfigSizes(screen.config, &sizes);
    // The current size is an index into the list, so it is checked before use. The list belongs to
    // the configuration, and the numbers are therefore copied into the result before `screen` is
    // destroyed.
    if (size >= sizes)
        throw std::runtime_error("RandR's current size is not among its sizes");
    return {all[size].width, all[size].height, XRRConfigCurrentRate(screen.config)};
}

RandrConfig set_screen_size(Display *dpy, int width, int height)
{
    ScreenConfig screen(dpy);
    Rotation rotation = 0;
    // Called only for the rotation, so that the change of size keeps the current one.
    XRRConfigCurrentConfiguration(screen.config, &rotation);
    int sizes = 0;
    const XRRScreenSize *all = XRRConfigSizes(screen.config, &sizes);
    for (int i = 0; i < sizes; ++i) {
        int rates = 0;
        const short *rate = XRRConfigRates(screen.config, i, &rates);
        // A size without any rate is skipped, since the request below uses the first rate of the
        // list.
        if (all[i].width != width || all[i].height != height || rates == 0)
            continue;
        if (XRRSetScreenConfigAndRate(dpy, screen.config, DefaultRootWindow(dpy), i, rotation,
                                      rate[0], CurrentTime) != Success)
            throw std::runtime_error("RandR refused " + std::to_string(width) + "x" +
                                     std::to_string(height));
        XSync(dpy, False);
        return {width, height, rate[0]};
    }
    throw std::runtime_error("RandR offers no " + std::to_string(width) + "x" +
                             std::to_string(height));
}

bool poll_until(Seconds timeout, const std::function<bool()> &done)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so the condition is checked at least once, and once more
        // after the last sleep. A slow `done` can make the whole call outlast the timeout.
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

double cpu_seconds(pid_t pid)
{
    // The command name, in parentheses, may hold spaces: the fields are
    // counted from its closing parenthesis; utime and stime are the 14th
    // and 15th of the line.
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skips the parenthesis and the space after it, which leaves the state, field 3, as the first
    // word. The loop drops the eleven fields 3 to 13, so the next two numbers read are fields 14
    // and 15.
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field)
        fields >> skip;
    double utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return -1;
    // Both times are in clock ticks. At 100 ticks a second, a utime of 150 and an stime of 50 make
    // 2.0 seconds. A process that is gone gives -1 above.
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long frames_presented(const std::string &path)
{
    std::ifstream in(path);
    // Stays 0 when the file does not exist yet, so a program that has shown nothing counts as
    // having presented no frames.
    long frames = 0;
    in >> frames;
    return frames;
}

bool is_root() { return geteuid() == 0; }

std::string describe_status(int status)
{
    // A raw status of 256 reads "exit status 1". One of 11 means killed by signal 11, and 139,
    // which is 128 + 11, the same with a core dump. A stopped child falls through to the plain
    // number.
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + (WCOREDUMP(status) ? ", core dumped)" : ")");
    return "status " + std::to_string(status);
}

}  // namespace harness
