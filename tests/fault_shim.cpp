// Faults planted in the real tumble for the ending tests, preloaded with
// LD_PRELOAD.  Each wraps an Allegro entry point and misbehaves only when
// its variable is set; otherwise it calls the library's own.
//
//   TUMBLE_SHIM_FAIL=install_keyboard|install_timer
//       that set-up step fails; TUMBLE_SHIM_REASON, when set, is the reason
//       it leaves in allegro_error (else it leaves allegro_error as it was);
//       TUMBLE_SHIM_FAIL_AFTER_MS, when set, is how long it takes to fail
//   TUMBLE_SHIM_REFUSE_GRAB=1   a keyboard grab on any window but the root
//                               fails, as when another client holds it
//   TUMBLE_SHIM_SWITCH_LOG=FILE every XFree86-VidMode switch the program
//                               asks for is added to FILE as a line "WxH"
//   TUMBLE_SHIM_VIDMODE_THROUGH_RANDR=1
//       not a fault: every XFree86-VidMode switch is carried out through
//       RandR too, as real drivers do it and the dummy driver does not
//   TUMBLE_SHIM_HANG_EXIT=1     allegro_exit never returns
//   TUMBLE_SHIM_X_ERROR_AT_EXIT=1  allegro_exit ends with a request the X
//                               server refuses (BadWindow)
//   TUMBLE_SHIM_CRASH_AT=N      frame N's presentation dereferences a null
//                               pointer: a real fault inside the process
//   TUMBLE_SHIM_FIRST_FRAME=FILE
//       not a fault: FILE is made once the first frame has been presented,
//       for tests that end the program as early as it can be ended
//   TUMBLE_SHIM_SET_UP_MARK=FILE
//       not a fault: FILE is made as install_timer, the last of Allegro's
//       set-up steps, is entered (the display is open, the keyboard installed,
//       the program's own signal handling in place), and the step then
//       waits until FILE.go exists (60 s at most), for tests that act in
//       the middle of set-up: what is left of it takes a moment, also
//       under an emulator
//   TUMBLE_SHIM_DISPLAY_MARK=FILE
//       not a fault: FILE is made as set_gfx_mode is entered, where
//       AllegroGL switches the mode and grabs the keyboard and the pointer
//       full-screen; nothing waits, for tests that time a signal from there
//   TUMBLE_SHIM_SHUTDOWN_MARK=FILE
//       not a fault: FILE is made as allegro_exit is entered, for tests
//       that tell the program's own shutdown from an ending without one
//       (a signal left at its default action)
//   TUMBLE_SHIM_FRAME_COUNT=FILE
//       not a fault: FILE holds the number of frames presented so far,
//       rewritten after each, for tests that wait for frames or for none
//   TUMBLE_SHIM_AT_EXIT=FILE
//       not a fault: FILE is made by a handler that runs at exit after the
//       program's own, as a leak checker's report does, so that a test can
//       tell an ending through exit() from one cut short; with
//       TUMBLE_SHIM_AT_EXIT_DELAY=S the handler first takes S seconds
#include <allegro.h>
#include <alleggl.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/xf86vmode.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool set(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v;
}

// Makes the named step fail, as a library would; true when it did.
bool fail_step(const char *step)
{
    const char *which = std::getenv("TUMBLE_SHIM_FAIL");
    if (!which || std::strcmp(which, step) != 0)
        return false;
    if (const char *reason = std::getenv("TUMBLE_SHIM_REASON"))
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, reason);
    if (const char *ms = std::getenv("TUMBLE_SHIM_FAIL_AFTER_MS"))
        usleep(static_cast<useconds_t>(std::atol(ms)) * 1000);
    return true;
}

void at_exit()
{
    if (const char *delay = std::getenv("TUMBLE_SHIM_AT_EXIT_DELAY"))
        sleep(static_cast<unsigned>(std::atoi(delay)));
    if (FILE *f = std::fopen(std::getenv("TUMBLE_SHIM_AT_EXIT"), "w"))
        std::fclose(f);
}

// Before main, so that the handler comes after every one the program and
// its libraries register.
__attribute__((constructor)) void register_at_exit()
{
    if (set("TUMBLE_SHIM_AT_EXIT"))
        std::atexit(at_exit);
}

void make_mark(const char *variable)
{
    if (const char *mark = std::getenv(variable))
        if (FILE *f = std::fopen(mark, "w"))
            std::fclose(f);
}

// Written to a new file that then takes the old one's name, so that a
// reader never sees it half written.
void write_frame_count(const char *path, long frames)
{
    char tmp[4096];
    std::snprintf(tmp, sizeof tmp, "%s.new", path);
    if (FILE *f = std::fopen(tmp, "w")) {
        std::fprintf(f, "%ld\n", frames);
        std::fclose(f);
        std::rename(tmp, path);
    }
}

// What the X server does with a switch of XFree86-VidMode on a real
// driver: each CRTC in use shows RandR's mode of the same timings, at the
// screen's top left, the screen's size left alone; RandR then reports that
// mode as its current one.  Read without probing the outputs, which on the
// dummy driver would put RandR's mode back over the switch.
void switch_randr_too(Display *dpy, int screen, const XF86VidModeModeInfo &m)
{
    const Window root = RootWindow(dpy, screen);
    XRRScreenResources *res = XRRGetScreenResourcesCurrent(dpy, root);
    if (!res)
        return;
    RRMode same = None;
    for (int i = 0; i < res->nmode; ++i) {
        const XRRModeInfo &r = res->modes[i];
        if (r.dotClock / 1000 == m.dotclock && r.width == m.hdisplay &&
            r.hSyncStart == m.hsyncstart && r.hSyncEnd == m.hsyncend && r.hTotal == m.htotal &&
            r.height == m.vdisplay && r.vSyncStart == m.vsyncstart && r.vSyncEnd == m.vsyncend &&
            r.vTotal == m.vtotal)
            same = r.id;
    }
    for (int i = 0; same != None && i < res->ncrtc; ++i)
        if (XRRCrtcInfo *crtc = XRRGetCrtcInfo(dpy, res, res->crtcs[i])) {
            if (crtc->mode != None)
                XRRSetCrtcConfig(dpy, res, res->crtcs[i], CurrentTime, 0, 0, same, crtc->rotation,
                                 crtc->outputs, crtc->noutput);
            XRRFreeCrtcInfo(crtc);
        }
    XRRFreeScreenResources(res);
}

}  // namespace

extern "C" {

int install_keyboard()
{
    if (fail_step("install_keyboard"))
        return -1;
    return real<int (*)()>("install_keyboard")();
}

int install_timer()
{
    if (const char *mark = std::getenv("TUMBLE_SHIM_SET_UP_MARK")) {
        make_mark("TUMBLE_SHIM_SET_UP_MARK");
        const std::string go = std::string(mark) + ".go";
        for (int ms = 0; ms < 60000 && access(go.c_str(), F_OK) != 0; ms += 5)
            usleep(5000);
    }
    if (fail_step("install_timer"))
        return -1;
    return real<int (*)()>("install_timer")();
}

int set_gfx_mode(int card, int w, int h, int v_w, int v_h)
{
    make_mark("TUMBLE_SHIM_DISPLAY_MARK");
    return real<int (*)(int, int, int, int, int)>("set_gfx_mode")(card, w, h, v_w, v_h);
}

int XGrabKeyboard(Display *dpy, Window w, Bool owner_events, int pointer_mode, int keyboard_mode,
                  Time time)
{
    if (set("TUMBLE_SHIM_REFUSE_GRAB") && w != DefaultRootWindow(dpy))
        return AlreadyGrabbed;
    return real<int (*)(Display *, Window, Bool, int, int, Time)>("XGrabKeyboard")(
        dpy, w, owner_events, pointer_mode, keyboard_mode, time);
}

Bool XF86VidModeSwitchToMode(Display *dpy, int screen, XF86VidModeModeInfo *mode)
{
    if (const char *log = std::getenv("TUMBLE_SHIM_SWITCH_LOG"))
        if (std::FILE *f = std::fopen(log, "a")) {
            std::fprintf(f, "%dx%d\n", mode->hdisplay, mode->vdisplay);
            std::fclose(f);
        }
    const Bool switched = real<Bool (*)(Display *, int, XF86VidModeModeInfo *)>(
        "XF86VidModeSwitchToMode")(dpy, screen, mode);
    if (switched && set("TUMBLE_SHIM_VIDMODE_THROUGH_RANDR"))
        switch_randr_too(dpy, screen, *mode);
    return switched;
}

void allegro_exit()
{
    make_mark("TUMBLE_SHIM_SHUTDOWN_MARK");
    if (set("TUMBLE_SHIM_HANG_EXIT"))
        for (;;)
            pause();
    real<void (*)()>("allegro_exit")();
    static bool refused = false;  // only once: Allegro's at-exit hook calls it again
    if (set("TUMBLE_SHIM_X_ERROR_AT_EXIT") && !refused)
        if (Display *dpy = XOpenDisplay(nullptr)) {
            refused = true;
            XDestroyWindow(dpy, 1);  // no client's window has that id
            XSync(dpy, False);
            XCloseDisplay(dpy);
        }
}

void allegro_gl_flip()
{
    static long frames = 0;
    ++frames;
    if (const char *at = std::getenv("TUMBLE_SHIM_CRASH_AT"); at && frames == std::atol(at)) {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    }
    real<void (*)()>("allegro_gl_flip")();
    if (frames == 1)
        make_mark("TUMBLE_SHIM_FIRST_FRAME");
    if (const char *count = std::getenv("TUMBLE_SHIM_FRAME_COUNT"))
        write_frame_count(count, frames);
}
}
