// Frame probe, preloaded into the measured program (LD_PRELOAD): wraps the
// GLX presentation and Allegro's set-up calls, and at exit writes one JSON
// line with the time to the first frame, the frame rate after a warm-up,
// CPU time per frame, the start-up steps and, when the allocation probe is
// preloaded too, the allocations per frame and who made them.
//
//   TUMBLE_PROBE_OUT      file the JSON line is appended to (else stderr)
//   TUMBLE_PROBE_T0_NS    CLOCK_MONOTONIC of the launch, set by the runner
//   TUMBLE_PROBE_WARMUP   frames before the steady figures start (100)
//   TUMBLE_PROBE_COUNTER  file kept holding the number of frames presented
//   TUMBLE_PROBE_MARK     file made once the first frame is presented, which
//                         a system-call trace shows as the first frame's moment
//
// It also times, in whatever program it is in, each connection to the X
// server opened through Xlib (XOpenDisplay) and the window icons made
// through libXpm (XpmCreatePixmapFromData, a round trip per colour).
//
// It allocates nothing itself: every buffer is static.
#include <GL/glx.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long long now_ns(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long t0 = 0;
long warmup = 100;
int counter_fd = -1;
const char *first_frame_mark = nullptr;

// Frames and the moments that matter, all on the presenting thread.
long frames = 0;
long long first_ns = 0;
struct Mark {
    long frame = 0;
    long long wall = 0, cpu = 0, thread_cpu = 0;
    unsigned long allocs = 0, bytes = 0;
};
Mark warm, last;

// Who allocated after the warm-up, resolved while the libraries are loaded.
const char *caller_lib[64], *caller_fn[64];
unsigned long caller_count[64];
int callers = -1, own_allocs = 0;

// Frames presented in each 100 ms since launch, for a plot of the rate.
constexpr int kBuckets = 1200;
int series[kBuckets];
int buckets_used = 0;

// Set-up steps: start and end, in ns since launch.
struct Step {
    const char *name;
    long long begin = -1, end = -1;
};
Step steps[] = {{"allegro_init"},
                {"install_allegro_gl"},
                {"set_gfx_mode"},
                {"install_keyboard"},
                {"install_timer"}};

// Each XOpenDisplay, and the time spent in libXpm's icons.
constexpr int kConnections = 8;
Step connections[kConnections] = {{"XOpenDisplay"}, {"XOpenDisplay"}, {"XOpenDisplay"},
                                  {"XOpenDisplay"}, {"XOpenDisplay"}, {"XOpenDisplay"},
                                  {"XOpenDisplay"}, {"XOpenDisplay"}};
std::atomic<int> connections_opened{0};
std::atomic<long long> xpm_ns{0};
std::atomic<int> xpm_calls{0};

// The allocation probe's entry points, when it is loaded.
using counts_fn = void (*)(unsigned long *, unsigned long *);
using arm_fn = void (*)(int);
using callers_fn = int (*)(const char **, const char **, unsigned long *, int, int *);
counts_fn alloc_counts = nullptr;
arm_fn alloc_arm = nullptr;
callers_fn alloc_callers = nullptr;

void mark(Mark &m)
{
    m.frame = frames;
    m.wall = now_ns();
    m.cpu = now_ns(CLOCK_PROCESS_CPUTIME_ID);
    m.thread_cpu = now_ns(CLOCK_THREAD_CPUTIME_ID);
    if (alloc_counts)
        alloc_counts(&m.allocs, &m.bytes);
}

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

template <typename F, typename... A>
int timed(int i, F real, A... args)
{
    bool first = steps[i].begin < 0;
    if (first)
        steps[i].begin = now_ns() - t0;
    int r = real(args...);
    if (first)
        steps[i].end = now_ns() - t0;
    return r;
}

__attribute__((constructor)) void start()
{
    const char *s = std::getenv("TUMBLE_PROBE_T0_NS");
    t0 = s ? std::atoll(s) : now_ns();
    if ((s = std::getenv("TUMBLE_PROBE_WARMUP")))
        warmup = std::atol(s);
    first_frame_mark = std::getenv("TUMBLE_PROBE_MARK");
    if ((s = std::getenv("TUMBLE_PROBE_COUNTER")))
        counter_fd = open(s, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    alloc_counts = reinterpret_cast<counts_fn>(dlsym(RTLD_DEFAULT, "tumble_alloc_counts"));
    alloc_arm = reinterpret_cast<arm_fn>(dlsym(RTLD_DEFAULT, "tumble_alloc_arm"));
    alloc_callers = reinterpret_cast<callers_fn>(dlsym(RTLD_DEFAULT, "tumble_alloc_callers"));
}

void on_frame()
{
    ++frames;
    long long t = now_ns();
    if (frames == 1) {
        first_ns = t;
        int fd =
            first_frame_mark ? open(first_frame_mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
        if (fd >= 0)
            close(fd);
    }
    int b = static_cast<int>((t - t0) / 100000000);
    if (b >= 0 && b < kBuckets) {
        ++series[b];
        if (b + 1 > buckets_used)
            buckets_used = b + 1;
    }
    if (frames == warmup) {
        mark(warm);
        if (alloc_arm)
            alloc_arm(1);  // from here on, note who allocates
    }
    if (frames >= warmup)
        mark(last);
    if (counter_fd >= 0 && frames % 100 == 0) {
        char buf[32];
        int n = std::snprintf(buf, sizeof buf, "%ld\n", frames);
        if (pwrite(counter_fd, buf, static_cast<size_t>(n), 0) < 0)
            counter_fd = -1;
    }
}

// The frame loop is over: stop noting allocations, and name their callers
// now, before the shutdown unloads the GL driver.
void loop_over()
{
    if (alloc_arm && callers < 0) {
        alloc_arm(0);
        callers = alloc_callers(caller_lib, caller_fn, caller_count, 64, &own_allocs);
    }
}

__attribute__((destructor)) void finish()
{
    loop_over();
    static char out[65536];
    size_t n = 0;
    // Every format here is a literal; one without arguments is written as
    // text, so that no call passes snprintf a format it cannot check.
    auto put = [&](const char *fmt, auto... a) {
        if (n >= sizeof out)
            return;
        if constexpr (sizeof...(a) == 0)
            n += static_cast<size_t>(std::snprintf(out + n, sizeof out - n, "%s", fmt));
        else
            n += static_cast<size_t>(std::snprintf(out + n, sizeof out - n, fmt, a...));
    };
    long steady = last.frame - warm.frame;
    double secs = (last.wall - warm.wall) / 1e9;
    put("{\"frames\": %ld, \"first_frame_ms\": %.3f", frames,
        frames ? (first_ns - t0) / 1e6 : -1.0);
    if (steady > 0 && secs > 0) {
        put(", \"steady_frames\": %ld, \"fps\": %.2f", steady, steady / secs);
        put(", \"cpu_ms_per_frame\": %.4f", (last.cpu - warm.cpu) / 1e6 / steady);
        put(", \"main_cpu_ms_per_frame\": %.4f",
            (last.thread_cpu - warm.thread_cpu) / 1e6 / steady);
        if (alloc_counts) {
            put(", \"allocs_per_frame\": %.3f",
                static_cast<double>(last.allocs - warm.allocs) / steady);
            put(", \"alloc_bytes_per_frame\": %.1f",
                static_cast<double>(last.bytes - warm.bytes) / steady);
        }
    }
    put(", \"startup_ms\": {");
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
        put("%s\"%s\": [%.3f, %.3f]", i ? ", " : "", steps[i].name, steps[i].begin / 1e6,
            steps[i].end / 1e6);
    put("}, \"x_connections_ms\": [");
    const int opened = connections_opened < kConnections ? connections_opened.load() : kConnections;
    for (int i = 0; i < opened; ++i)
        put("%s[%.3f, %.3f]", i ? ", " : "", connections[i].begin / 1e6, connections[i].end / 1e6);
    put("], \"xpm_icons\": %d, \"xpm_icons_ms\": %.3f", xpm_calls.load(), xpm_ns / 1e6);
    if (callers >= 0) {
        put(", \"own_code_allocs_after_warmup\": %d, \"alloc_callers\": [", own_allocs);
        for (int i = 0; i < callers; ++i)
            put("%s{\"lib\": \"%s\", \"fn\": \"%s\", \"calls\": %lu}", i ? ", " : "", caller_lib[i],
                caller_fn[i], caller_count[i]);
        put("]");
    }
    put(", \"fps_series_100ms\": [");
    for (int i = 0; i < buckets_used; ++i)
        put("%s%d", i ? ", " : "", series[i]);
    put("]}\n");

    const char *path = std::getenv("TUMBLE_PROBE_OUT");
    int fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : 2;
    if (fd >= 0 && write(fd, out, n < sizeof out ? n : sizeof out) < 0)
        fd = -1;
    if (path && fd >= 0)
        close(fd);
}

}  // namespace

extern "C" {

void glXSwapBuffers(Display *dpy, GLXDrawable d)
{
    static auto real = next<void (*)(Display *, GLXDrawable)>("glXSwapBuffers");
    real(dpy, d);
    on_frame();
}

// allegro_init() is a macro for this version-checked entry point.
int _install_allegro_version_check(int system, int *errno_ptr, int (*atexit_ptr)(void (*)()),
                                   int version)
{
    static auto real =
        next<int (*)(int, int *, int (*)(void (*)()), int)>("_install_allegro_version_check");
    return timed(0, real, system, errno_ptr, atexit_ptr, version);
}

int install_allegro_gl()
{
    static auto real = next<int (*)()>("install_allegro_gl");
    return timed(1, real);
}

int set_gfx_mode(int card, int w, int h, int vw, int vh)
{
    static auto real = next<int (*)(int, int, int, int, int)>("set_gfx_mode");
    return timed(2, real, card, w, h, vw, vh);
}

int install_keyboard()
{
    static auto real = next<int (*)()>("install_keyboard");
    return timed(3, real);
}

int install_timer()
{
    static auto real = next<int (*)()>("install_timer");
    return timed(4, real);
}

Display *XOpenDisplay(const char *name)
{
    static auto real = next<Display *(*)(const char *)>("XOpenDisplay");
    const int i = connections_opened++;
    const long long begin = now_ns() - t0;
    Display *dpy = real(name);
    if (i < kConnections) {
        connections[i].begin = begin;
        connections[i].end = now_ns() - t0;
    }
    return dpy;
}

// libXpm's, as Allegro and AllegroGL call it for the window icon.
int XpmCreatePixmapFromData(Display *dpy, Drawable d, char **data, Pixmap *pixmap, Pixmap *mask,
                            void *attributes)
{
    static auto real = next<int (*)(Display *, Drawable, char **, Pixmap *, Pixmap *, void *)>(
        "XpmCreatePixmapFromData");
    const long long begin = now_ns();
    const int r = real(dpy, d, data, pixmap, mask, attributes);
    xpm_ns += now_ns() - begin;
    ++xpm_calls;
    return r;
}

// Allegro's shutdown, run at exit (or by the program after a signal).
void allegro_exit()
{
    static auto real = next<void (*)()>("allegro_exit");
    loop_over();
    real();
}
}
