// signal_probe: says which signal reaches it.  It catches every signal a
// program may catch, writes "ready" on stdout, and on the first signal it
// gets writes that signal's number and ends with status 0.  Built for the
// same machine as the program under test, it tells the harness what an
// emulator hands on to the emulated program when the test sends a signal.
#include <signal.h>
#include <time.h>

#include <cstdio>

namespace {

volatile sig_atomic_t caught = 0;

void on_signal(int sig) { caught = sig; }

}  // namespace

int main()
{
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigfillset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &action, nullptr);  // refused for those no program may catch
    std::printf("ready\n");
    std::fflush(stdout);
    // Polled: nothing can come between the test and the wait.
    while (caught == 0) {
        struct timespec a_millisecond = {0, 1000000};
        nanosleep(&a_millisecond, nullptr);
    }
    std::printf("%d\n", static_cast<int>(caught));
    return 0;
}
