// tumble: a colour-shaded pyramid tumbling about x and a cube spinning about
// y, 5 degrees a frame, on a mid-green background in a 640x480 OpenGL display
// (full-screen when it can be had, else a window).  Esc ends it.
//
// Needs Allegro 4 and its OpenGL add-on AllegroGL; the drawing itself is
// OpenGL 1.1 immediate mode.  Takes no arguments and prints nothing unless
// start-up fails or the X display goes away, when it says why on stderr and
// ends with status 1.  The window's close button ends it as Esc does;
// SIGINT, SIGTERM and SIGHUP end it at the end of the frame, through the
// same clean shutdown, and then with the signal's usual status.
#include "tumble.h"

#include <allegro.h>
#include <alleggl.h>
#include <GL/gl.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

// Why the frame loop should stop besides Esc: 0 for no reason yet, the
// number of a signal, or chiusura for the window's close button.  Written
// by signal handlers and by Allegro's input thread, so it is a lock-free
// atomic, which is safe in both.
static std::atomic<int> fine{0};
static constexpr int chiusura = -1;

static void ferma(int sig) { fine = sig; }
static void chiudi() { fine = chiusura; }

static const int segnali[] = {SIGINT, SIGTERM, SIGHUP};

// Xlib's default handler calls exit(), whose at-exit shutdown then waits
// forever on a lock held by the thread that lost the connection.  With the
// server gone there is nothing left to restore, so leave at once.
static int perso(Display *)
{
    static const char msg[] = "tumble: lost the connection to the X display\n";
    ssize_t scritto = write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)scritto;
    _exit(1);
}

// Says on stderr which start-up step failed and the library's reason; the
// caller then ends with status 1.
static int fallito(const char *passo, const char *motivo)
{
    int lungo = static_cast<int>(std::strcspn(motivo, "\n"));
    if (lungo == 0)
        std::fprintf(stderr, "tumble: %s\n", passo);
    else
        std::fprintf(stderr, "tumble: %s: %.*s\n", passo, lungo, motivo);
    return 1;
}

int main(int, char **)
{
    // Set-up

    // Allegro's own SIGINT and SIGTERM handlers shut the library down inside
    // the handler, under the feet of the main thread, and hang or abort.
    // Hold the signals back while the libraries start (their threads inherit
    // the mask, so signals later reach only this thread), then take them over.
    sigset_t arresto;
    sigemptyset(&arresto);
    for (int sig : segnali)
        sigaddset(&arresto, sig);
    pthread_sigmask(SIG_BLOCK, &arresto, nullptr);
    XSetIOErrorHandler(perso);

    // allegro_init() also checks the run-time library against the headers
    // tumble was built with.  On X11 it fails without a reason when there
    // is no display to talk to, so the message names the likely cause.
    if (allegro_init() != 0)
        return fallito(allegro_error[0] ? "cannot initialise Allegro"
                                        : "cannot initialise Allegro (no X display?)",
                       allegro_error);
    if (install_allegro_gl() != 0)
        return fallito("cannot initialise AllegroGL", allegro_error);

    // Everything is only a preference, so a window is accepted when no
    // full-screen 640x480 mode can be had.
    allegro_gl_clear_settings();
    allegro_gl_set(AGL_COLOR_DEPTH, 32);
    allegro_gl_set(AGL_Z_DEPTH, 16);
    allegro_gl_set(AGL_FULLSCREEN, TRUE);
    allegro_gl_set(AGL_DOUBLEBUFFER, 1);
    allegro_gl_set(AGL_SUGGEST, AGL_COLOR_DEPTH | AGL_DOUBLEBUFFER | AGL_Z_DEPTH | AGL_FULLSCREEN);
    allegro_gl_set(AGL_RENDERMETHOD, 1);

    set_color_depth(32);
    set_window_title("tumble");
    // Before the window exists, so that no close request is ever missed.
    set_close_button_callback(chiudi);
    // After a fall-back to a window allegro_error still holds a note about
    // full-screen; only the result says whether the mode was set.
    if (set_gfx_mode(GFX_OPENGL, 640, 480, 0, 0) != 0)
        return fallito("cannot open a 640x480 OpenGL display",
                       allegro_error[0] ? allegro_error : allegro_gl_error);
    if (install_keyboard() != 0)
        return fallito("cannot install the keyboard", allegro_error);
    if (install_timer() != 0)
        return fallito("cannot install the timer", allegro_error);

    struct sigaction azione = {};
    azione.sa_handler = ferma;
    sigemptyset(&azione.sa_mask);
    azione.sa_flags = SA_RESTART;
    for (int sig : segnali)
        sigaction(sig, &azione, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &arresto, nullptr);

    // Every GL state the frames rely on is set here, once.  The viewport is
    // left as AllegroGL set it for the mode: the whole 640x480 surface.
    glEnable(GL_COLOR_MATERIAL);
    glClearColor(0.0f, 0.5f, 0.0f, 0.5f);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);

    // Main loop: Esc is looked at only after a frame is presented, so the
    // first frame (both angles 0) is always shown.
    do {
        camera();
        oggetto();
        rotazione();
    } while (!key[KEY_ESC] && !fine);

    // The end.  After Esc or the close button, Allegro's at-exit hook closes
    // the display and restores the video mode.  After a signal, do that now
    // and then die of the signal, so that the shell sees 128 + its number.
    int sig = fine;
    if (sig > 0) {
        allegro_exit();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return 0;
}
END_OF_MAIN()
