// drive: runs a command (tumble, or tumble under a tool) on a private X
// server, waits for its first frame, lets it run, ends it with a held Esc
// and prints what happened as key=value lines.  The memcheck, soak and
// benchmark scripts use it so that none of them needs a display of its own.
//
//   drive [--xorg | --display :N] [--program-display D] [--seconds S]
//         [--counter FILE --frames N [--warmup W] [--sample-every K]]
//         [--start-timeout S] [--env NAME=VALUE]... -- COMMAND [ARG]...
//
// With --program-display the command reaches the server as D (through a
// slow link, say) while drive watches the server directly.
//
// With --counter, FILE holds the number of frames presented so far (the
// frame probe writes it); drive then runs until N frames and samples the
// resident memory after W frames, every K frames, and at the end.  The command gets
// TUMBLE_PROBE_T0_NS, the moment of its launch, for the frame probe.
#include "harness.h"

#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <thread>

using namespace harness;

namespace {

// One memory figure of /proc/PID/status, in KiB: VmRSS, the resident
// memory now, or VmHWM, its peak so far.
long status_kb(pid_t pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = -1;
    while (in >> key) {
        if (key == field + ":") {
            in >> value;
            break;
        }
        in.ignore(1 << 20, '\n');
    }
    return value;
}

long frames_in(const std::string &counter)
{
    std::ifstream in(counter);
    long n = 0;
    in >> n;
    return n;
}

[[noreturn]] void usage()
{
    std::cerr << "usage: drive [--xorg | --display :N] [--program-display D] [--seconds S]\n"
                 "             [--counter FILE --frames N [--warmup W]]\n"
                 "             [--start-timeout S] [--env NAME=VALUE]... -- COMMAND [ARG]...\n";
    std::exit(2);
}

}  // namespace

int main(int argc, char **argv)
{
    bool xorg = false;
    std::string display, program_display;
    double seconds = 2, start_timeout = 60;
    std::string counter;
    long frames = 0, warmup = 1000, every = 0;
    std::vector<std::string> env, cmd;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--xorg")
            xorg = true;
        else if (a == "--display")
            display = next();
        else if (a == "--program-display")
            program_display = next();
        else if (a == "--seconds")
            seconds = std::stod(next());
        else if (a == "--start-timeout")
            start_timeout = std::stod(next());
        else if (a == "--counter")
            counter = next();
        else if (a == "--frames")
            frames = std::stol(next());
        else if (a == "--warmup")
            warmup = std::stol(next());
        else if (a == "--sample-every")
            every = std::stol(next());
        else if (a == "--env")
            env.push_back(next());
        else if (a == "--") {
            cmd.assign(argv + i + 1, argv + argc);
            break;
        } else
            usage();
    }
    if (cmd.empty() || (!counter.empty() && frames <= 0))
        usage();

    try {
        XServer x = !display.empty() ? XServer::existing(display)
                    : xorg           ? XServer::xorg()
                                     : XServer::xvfb();
        env.push_back(program_display.empty() ? x.env() : "DISPLAY=" + program_display);
        // The keyboard follows the pointer, as on a fresh server: a program
        // run before on the same server may have left the focus on its
        // window, which went with it, and then Esc would reach no one.
        XSetInputFocus(x.dpy(), PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(x.dpy(), False);
        auto t0 = std::chrono::steady_clock::now();
        auto since = [&] { return Seconds(std::chrono::steady_clock::now() - t0).count(); };
        timespec launch;
        clock_gettime(CLOCK_MONOTONIC, &launch);
        env.push_back("TUMBLE_PROBE_T0_NS=" +
                      std::to_string(launch.tv_sec * 1000000000LL + launch.tv_nsec));
        Process demo(cmd, env);

        std::optional<Window> w = find_window(x.dpy(), "tumble", Seconds(start_timeout));
        if (w)
            std::printf("window_seen_s=%.3f\n", since());
        std::string why;
        w = wait_for_tumble(x.dpy(), demo, Seconds(start_timeout), &why);
        if (!w) {
            std::cerr << "drive: " << why << "\n";
            return 1;
        }
        std::printf("first_frame_seen_s=%.3f\n", since());

        long rss_warm = -1;
        if (counter.empty()) {
            std::this_thread::sleep_for(Seconds(seconds));
        } else {
            long next_sample = every;
            for (long n; demo.running() && (n = frames_in(counter)) < frames;) {
                if (rss_warm < 0 && n >= warmup)
                    rss_warm = status_kb(demo.pid(), "VmRSS");
                if (every > 0 && n >= next_sample) {
                    std::printf("rss_kb_at_%ld=%ld\n", n, status_kb(demo.pid(), "VmRSS"));
                    std::fflush(stdout);
                    next_sample += every;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        const long rss_end = status_kb(demo.pid(), "VmRSS");
        // The kernel's peak at exit (ru_maxrss) can lag what /proc showed
        // while the program ran: the peak is the larger of the two.
        const long peak_before_esc = status_kb(demo.pid(), "VmHWM");
        // Esc held until the program has ended, so that the time is from
        // the press to the end, whatever the hold.
        point_at(x.dpy(), *w);
        const double esc_at = since();
        set_key_down(x.dpy(), "Escape", true);
        std::optional<int> st = demo.wait(Seconds(start_timeout));
        set_key_down(x.dpy(), "Escape", false);
        if (!st) {
            std::cerr << "drive: still running after Esc\n";
            return 1;
        }
        std::printf("end_after_esc_s=%.3f\n", since() - esc_at);
        const struct rusage &ru = demo.usage();
        std::printf("ran_s=%.3f\n", since());
        if (!counter.empty())
            std::printf("frames=%ld\nrss_kb_warm=%ld\n", frames_in(counter), rss_warm);
        std::printf("rss_kb_end=%ld\npeak_rss_kb=%ld\n", rss_end,
                    std::max(peak_before_esc, static_cast<long>(ru.ru_maxrss)));
        std::printf("cpu_s=%.3f\n", ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
                                        (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6);
        std::printf("status=%s\n", describe_status(*st).c_str());
        std::string err = demo.err();
        if (!err.empty())
            std::fprintf(stderr, "%s", err.c_str());
        return WIFEXITED(*st) ? WEXITSTATUS(*st) : 128 + WTERMSIG(*st);
    } catch (const std::exception &e) {
        std::cerr << "drive: " << e.what() << "\n";
        return 1;
    }
}
