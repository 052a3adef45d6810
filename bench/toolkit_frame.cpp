// tumble's GL state and frame for the toolkit programs.  oggetto() ends its
// frame with allegro_gl_flip(); here that is the same GLX presentation
// AllegroGL makes, on whatever drawable the toolkit made current.  GLFW's,
// SDL2's and freeglut's own swap functions make that one call too, but
// GLFW and SDL2 look it up in libGL themselves, where the frame probe
// (preloaded) would not see it.
#include "toolkit_frame.h"

#include "opaque_alpha.h"
#include "scene_constants.h"
#include "tumble.h"

#include <GL/gl.h>
#include <GL/glx.h>

extern "C" void allegro_gl_flip()
{
    glXSwapBuffers(glXGetCurrentDisplay(), glXGetCurrentDrawable());
}

void set_tumble_gl_state()
{
    keep_alpha_opaque();
    glEnable(GL_COLOR_MATERIAL);
    glClearColor(background_red, background_green, background_blue, background_alpha);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
}

void draw_tumble_frame()
{
    camera();
    oggetto();
    rotazione();
}
