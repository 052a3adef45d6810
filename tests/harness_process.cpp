// The harness's processes (started, waited for, signalled, killed with
// their group) and temporary folders; a program of another machine runs
// under its emulator.
#include "harness_internal.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace harness {

using namespace internal;

namespace internal {

std::string make_temp_dir()
{
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tumble-test.XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    return tmpl;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace internal

namespace {

// This process's environment adjusted by extra_env ("NAME=value" sets,
// "NAME" unsets).
std::vector<std::string> environment_with(const std::vector<std::string> &extra_env)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string &x : extra_env) {
        std::string name = x.substr(0, x.find('='));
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
    unsigned char header[20] = {};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char *>(header), sizeof header) ||
        std::memcmp(header, elf_magic, sizeof elf_magic) != 0)
        return -1;
    // Read as little-endian, as x86-64 and AArch64 programs are.
    return header[18] | header[19] << 8;
}

}  // namespace

namespace internal {

bool built_for_another_machine(const std::string &path)
{
    static const int own = elf_machine("/proc/self/exe");
    int machine = elf_machine(path);
    return machine >= 0 && machine != own;
}

std::string emulator()
{
    const char *e = std::getenv("TUMBLE_EMULATOR");
    return e ? e : "";
}

}  // namespace internal

namespace {

// argv as the emulator runs it, with the program's preloads moved from env
// to the emulated program's own environment.
std::vector<std::string> emulated_command(const std::vector<std::string> &argv,
                                          std::vector<std::string> &env)
{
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
        if (getppid() != parent)
            _exit(127);
        setpgid(0, 0);
        // A test runner started in the background hands its children
        // SIGINT and SIGQUIT ignored, and some block signals: start every
        // child as from a terminal, with all signals at their defaults.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP)
                ::signal(sig, SIG_DFL);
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
            struct rlimit cpu = {soft, soft + 30};
            setrlimit(RLIMIT_CPU, &cpu);
        }
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        if (start.gid >= 0 &&
            (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(start.gid)) != 0))
            _exit(127);
        if (start.uid >= 0 && setuid(static_cast<uid_t>(start.uid)) != 0)
            _exit(127);
        if (start.process_limit > 0) {
            const rlim_t n = static_cast<rlim_t>(start.process_limit);
            struct rlimit nproc = {n, n};
            if (setrlimit(RLIMIT_NPROC, &nproc) != 0)
                _exit(127);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != start.keep_fd)
                close(fd);
        if (start.stderr_closed)
            close(2);
        // A bare name (an emulator named in TUMBLE_EMULATOR, say) is found
        // on PATH, as a shell finds it.
        execvpe(cargv[0], cargv.data(), cenv.data());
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
        command = emulated_command(argv, env);
        emulated_ = true;
        // The limit is the program's: the emulator's own threads (qemu's
        // RCU thread) come on top.
        if (how.process_limit > 0)
            how.process_limit += emulator_threads();
    }
    dir_ = make_temp_dir();
    pid_ = spawn(command, env, dir_ + "/stdout", dir_ + "/stderr", how);
}

Process::~Process()
{
    if (!status_ && pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    std::remove((dir_ + "/stdout").c_str());
    std::remove((dir_ + "/stderr").c_str());
    rmdir(dir_.c_str());
}

bool Process::running() { return !wait(Seconds(0)).has_value(); }

std::optional<int> Process::wait(Seconds timeout) { return poll_status(0, timeout); }

std::optional<int> Process::poll_status(int options, Seconds timeout)
{
    std::optional<int> stopped;
    poll_until(
        timeout,
        [&] {
            int st;
            if (status_ || wait4(pid_, &st, WNOHANG | options, &usage_) != pid_)
                return status_.has_value();
            if (WIFSTOPPED(st))
                stopped = st;
            else
                status_ = st;
            return true;
        },
        std::chrono::milliseconds(5));
    return stopped ? stopped : status_;
}

void Process::signal(int sig)
{
    if (!status_)
        ::kill(pid_, sig);
}

bool Process::stopped() const
{
    // The state follows the name, which is in parentheses and may hold any
    // character.
    const std::string stat = slurp("/proc/" + std::to_string(pid_) + "/stat");
    const std::string::size_type name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.compare(name_end, 3, ") T") == 0;
}

std::optional<int> Process::wait_stopped(Seconds timeout)
{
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
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(report, 0) != 0)
            own += line + (lines.eof() ? "" : "\n");
    return own;
}

// ---- TempDir ---------------------------------------------------------------

TempDir::TempDir() : path_(make_temp_dir()) {}

void remove_tree(const std::string &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

TempDir::~TempDir() { remove_tree(path_); }

bool TempDir::has(const std::string &name) const
{
    return access((path_ + "/" + name).c_str(), F_OK) == 0;
}

bool poll_until(Seconds timeout, const std::function<bool()> &done, std::chrono::milliseconds every)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(every);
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
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field)
        fields >> skip;
    double utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return -1;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool is_root() { return geteuid() == 0; }

std::string describe_status(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + (WCOREDUMP(status) ? ", core dumped)" : ")");
    return "status " + std::to_string(status);
}

Ending exited(int status, Output output) { return {false, status, output}; }

Ending killed_by(int sig, Output output) { return {true, sig, output}; }

std::string describe(const Ending &e)
{
    if (e.by_signal)
        return std::string("death by ") + strsignal(e.number);
    return "exit status " + std::to_string(e.number);
}

bool ended_as(int status, const Ending &want)
{
    if (want.by_signal)
        return WIFSIGNALED(status) && WTERMSIG(status) == want.number;
    return WIFEXITED(status) && WEXITSTATUS(status) == want.number;
}

std::string wrong_ending(Process &p, const Ending &want, Seconds within, const std::string &after,
                         Seconds late)
{
    std::optional<int> st = p.wait(within);
    if (!st) {
        std::ostringstream why;
        why << "still running " << within.count() << " s after " << after;
        if (late > Seconds(0)) {
            // Late or never: say which.
            const auto start = std::chrono::steady_clock::now();
            std::optional<int> later = p.wait(late);
            if (later)
                why << "; it ended "
                    << (within + Seconds(std::chrono::steady_clock::now() - start)).count()
                    << " s after, with " << describe_status(*later);
            else
                why << "; still running " << late.count() << " s later";
        }
        return why.str() + "; stderr: \"" + p.err() + "\"";
    }
    if (!ended_as(*st, want))
        return "wanted " + describe(want) + " after " + after + ", got " + describe_status(*st) +
               "; stderr: \"" + p.err() + "\"";
    if (want.output != Output::Any && !p.err().empty())
        return "ended with " + describe(want) + " after " + after + ", but wrote on stderr: \"" +
               p.err() + "\"";
    if (want.output == Output::None && !p.out().empty())
        return "ended with " + describe(want) + " after " + after + ", but wrote on stdout: \"" +
               p.out() + "\"";
    return "";
}

}  // namespace harness
