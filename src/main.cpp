// tumble: a colour-shaded pyramid tumbling about x and a cube spinning about
// y, 5 degrees a frame, on a mid-green background in a 640x480 OpenGL display
// (full-screen when it can be had, else a window).  Esc ends it.
//
// Needs Allegro 4 and its OpenGL add-on AllegroGL; the drawing itself is
// OpenGL 1.1 immediate mode.  Takes no arguments and prints nothing unless
// start-up fails, when it says why on stderr and ends with status 1.
#include "tumble.h"

#include <allegro.h>
#include <alleggl.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstring>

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
    allegro_gl_set(AGL_SUGGEST,
                   AGL_COLOR_DEPTH | AGL_DOUBLEBUFFER | AGL_Z_DEPTH | AGL_FULLSCREEN);
    allegro_gl_set(AGL_RENDERMETHOD, 1);

    set_color_depth(32);
    set_window_title("tumble");
    // After a fall-back to a window allegro_error still holds a note about
    // full-screen; only the result says whether the mode was set.
    if (set_gfx_mode(GFX_OPENGL, 640, 480, 0, 0) != 0)
        return fallito("cannot open a 640x480 OpenGL display",
                       allegro_error[0] ? allegro_error : allegro_gl_error);
    if (install_keyboard() != 0)
        return fallito("cannot install the keyboard", allegro_error);
    if (install_timer() != 0)
        return fallito("cannot install the timer", allegro_error);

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
    } while (!key[KEY_ESC]);

    // The end: Allegro's at-exit hook closes the display and restores the mode.
    return 0;
}
END_OF_MAIN()
