// The window kept opaque under a compositor.  Where the only framebuffers
// AllegroGL can draw to have alpha (every one on a 15-bit X screen, the
// only 8-bit-a-colour one on a 30-bit screen), the compositor would blend
// the frames' background, cleared with an alpha of 0.5, with what lies
// behind the window.  A colour mask that keeps alpha from being written
// makes the frames' glClear leave the alpha set here.  A new size of the
// window brings new buffers, whose alpha is written again by the same step.
#include "opaque_alpha.h"

#include <allegro.h>
#include <alleggl.h>
#include <GL/gl.h>

void keep_alpha_opaque()
{
    GLint draw_buffer = GL_BACK;
    glGetIntegerv(GL_DRAW_BUFFER, &draw_buffer);
    GLfloat clear_colour[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
    // Only alpha, in both buffers (a swap may hand the frames either one):
    // the picture stays as it is.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glDrawBuffer(GL_FRONT_AND_BACK);
    glClear(GL_COLOR_BUFFER_BIT);
    // GL left as it was found, but for the mask that keeps alpha from now on.
    glDrawBuffer(static_cast<GLenum>(draw_buffer));
    glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
}
