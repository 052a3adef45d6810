// tumble: a colour-shaded pyramid tumbling about x and a cube spinning about
// y, 5 degrees a frame, on a mid-green background in a 640x480 OpenGL display
// (full-screen when it can be had, else a window).  Esc ends it.
//
// Needs Allegro 4 and its OpenGL add-on AllegroGL; the drawing itself is
// OpenGL 1.1 immediate mode.  Takes no arguments, and a run that goes well
// prints nothing.  A start-up step that fails says why in one line on
// stderr and ends it with status 1.  A few other things are said in a line
// there too: a lost X display (which ends it with status 1), an X error
// (the run goes on) and a shutdown that hangs (ended without it).  The
// window's close button ends it as Esc does; what else may end it
// (signals, console events, a lost display) is each system's own: see
// platform.h.
#include "esc_key.h"
#include "opaque_alpha.h"
#include "platform.h"
#include "scene_constants.h"
#include "tumble.h"

#include <allegro.h>
#include <alleggl.h>
#include <GL/gl.h>

// The order of set-up, and why:
//  1. start_platform() before anything else: it sets the environment, which
//     is safe only while the process has one thread, and blocks the stop
//     signals before any library thread is started to inherit the mask.
//  2. allegro_init() before everything of Allegro's: on X11 it sets up
//     Xlib's threads, which must come before any X connection, and opens
//     the display that add_system_display_requests() reads (_xwin.display).
//  3. choose_full_screen_saving_screen() after allegro_init() (2), before
//     the display requests: it picks their kind.  On X11 it opens tumble's
//     own X connection, which everything after it uses.
//  4. identify_window(), the close button and catch_esc_presses() before
//     set_gfx_mode(): the window's class must be there when it first
//     appears, and no close request or Esc may be missed.
//  5. display_lock (DisplayLockHeld) taken after catch_esc_presses() (4),
//     held over set_gfx_mode(), install_keyboard() and keyboard_installed()
//     only, and released right after them.  On X11 it is Allegro's display
//     lock: nothing that waits for Allegro's input thread may go there.  A
//     failure in between lets it go in report_failure().
//  6. window_opened() and keep_alpha_opaque() once the display is open;
//     keep_alpha_opaque() before the frames' GL state, which it leaves as
//     it found it.  Then remember_switch_or_put_back_screen().
//  7. start_watching_stops() last, after remember_switch_or_put_back_screen():
//     it reads whether the display is full-screen to choose how a
//     job-control stop is handled, and from then on stop requests reach the
//     frame loop.
int main(int, char **)
{
    // Set-up
    start_platform();  // first: before any thread (1)

    // allegro_init() also checks the run-time library against the headers
    // tumble was built with; on X11 it opens the display (2).
    if (allegro_init() != 0)
        return report_failure("cannot initialise Allegro",
                              allegro_error[0] ? allegro_error : likely_init_failure());
    // tumble has no settings, and none of Allegro's config files (beside
    // the binary, in the home directory, in /etc) may change what it does.
    set_config_data("", 0);
    allegro_error[0] = '\0';
    if (install_allegro_gl() != 0)
        return report_failure("cannot initialise AllegroGL", allegro_error);

    // Everything is only a preference, so a window is accepted when no
    // full-screen 640x480 mode can be had.  Full-screen chosen, the screen
    // is saved, to be put back however the run ends; on X11 tumble's own
    // connection to the server opens here first (3).
    const bool full_screen = choose_full_screen_saving_screen();
    const int display_kind = full_screen ? AGL_FULLSCREEN : AGL_WINDOWED;
    allegro_gl_clear_settings();
    allegro_gl_set(AGL_COLOR_DEPTH, 32);
    allegro_gl_set(AGL_Z_DEPTH, 16);
    allegro_gl_set(display_kind, TRUE);
    allegro_gl_set(AGL_DOUBLEBUFFER, 1);
    allegro_gl_set(AGL_SUGGEST, AGL_COLOR_DEPTH | AGL_DOUBLEBUFFER | AGL_Z_DEPTH | display_kind);
    allegro_gl_set(AGL_RENDERMETHOD, 1);
    // A window preferred is also the only kind tried: AllegroGL would fall
    // back to full-screen when it fails, and give that attempt's reason.
    if (display_kind == AGL_WINDOWED)
        allegro_gl_set(AGL_REQUIRE, AGL_WINDOWED);
    add_system_display_requests();  // after allegro_init(): reads its display (2)

    set_color_depth(32);
    set_window_title("tumble");
    identify_window();  // before the window first appears (4)
    // Before the window exists, so that no close request and no Esc is
    // ever missed (4).
    set_close_button_callback(on_close_button);
    catch_esc_presses();
    // Key events held until the keyboard is installed, under Allegro's
    // display lock on X11, from here to display_lock.release() (5): only
    // what lies between may run under it.
    DisplayLockHeld display_lock;
    // After a fall-back to a window allegro_error holds a note about
    // full-screen; only the result says whether the mode was set.  When the
    // window failed too, AllegroGL's own reason is the window's: the last
    // attempt's.
    if (set_gfx_mode(GFX_OPENGL, display_width, display_height, 0, 0) != 0)
        return report_failure("cannot open a 640x480 OpenGL display",
                              allegro_gl_error[0] ? allegro_gl_error : allegro_error);
    allegro_error[0] = '\0';
    if (install_keyboard() != 0)
        return report_failure("cannot install the keyboard", allegro_error);
    keyboard_installed();    // right after install_keyboard() (5)
    display_lock.release();  // the key events held reach the keyboard (5)
    if (install_timer() != 0)
        return report_failure("cannot install the timer", allegro_error);
    window_opened();                       // the display is open (6)
    keep_alpha_opaque();                   // before the frames' GL state (6)
    remember_switch_or_put_back_screen();  // before start_watching_stops() (7)
    start_watching_stops();                // last (7)

    // Every GL state the frames rely on is set here, once.  The viewport is
    // left as AllegroGL set it for the mode: the whole 640x480 surface.
    glEnable(GL_COLOR_MATERIAL);
    glClearColor(background_red, background_green, background_blue, background_alpha);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);

    // Main loop: Esc is looked at only after a frame is presented, so the
    // first frame (both angles 0) is always shown.  Esc held down, or
    // pressed at any time since the window appeared, however briefly, ends
    // it after the frame being drawn.
    do {
        camera();
        oggetto();
        rotazione();
        suspend_if_asked();   // Ctrl+Z full-screen: the desktop gets its screen back first
        wait_while_hidden();  // nothing drawn while nobody can see it
    } while (!key[KEY_ESC] && !end_asked());

    // The end: the libraries shut down, the screen gets back the mode and
    // size it had, and the status is Esc's 0 or what a signal calls for.
    return finish();
}
END_OF_MAIN()
