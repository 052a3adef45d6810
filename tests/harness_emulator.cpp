// What the program under test can be given under an emulator: the signal
// probe, the threads the emulator adds, the user a test runs it as.
#include "harness_internal.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

namespace harness {

using namespace internal;

namespace {

// The signal probe, started as `start` says: it catches every signal it
// can, says "ready", and then writes the number of the first one it gets.
// A program of one thread, built with the program under test.
std::unique_ptr<Process> start_probe(const Process::Start &start = {})
{
    return std::make_unique<Process>(std::vector<std::string>{test_tool("signal_probe")},
                                     std::vector<std::string>{}, start);
}

bool ready(Process &probe)
{
    poll_until(
        Seconds(30), [&] { return probe.out() == "ready\n" || !probe.running(); },
        std::chrono::milliseconds(10));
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
        std::unique_ptr<Process> probe = ready_probe();
        int n = 0;
        if (DIR *tasks = opendir(("/proc/" + std::to_string(probe->pid()) + "/task").c_str())) {
            while (dirent *e = readdir(tasks))
                n += e->d_name[0] != '.';
            closedir(tasks);
        }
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
    // SIGSTOP and SIGKILL reach no handler anywhere: the kernel acts on the
    // emulator's process itself, as on the program's natively.
    if (!tumble_is_emulated() || sig == SIGSTOP || sig == SIGKILL)
        return std::nullopt;
    // Each signal's verdict: why it is not carried, or "" when it is.
    static std::map<int, std::string> known;
    auto it = known.find(sig);
    if (it == known.end()) {
        std::unique_ptr<Process> probe = ready_probe();
        probe->signal(sig);
        std::optional<int> st = probe->wait(Seconds(10));
        // What arrives may be another signal: qemu 7.2 hands SIGRTMAX on as
        // signal 62, and the program's death by 62 back as SIGRTMAX.  What
        // it cannot carry is a signal that no handler of the program's gets.
        std::string why;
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

}  // namespace harness
