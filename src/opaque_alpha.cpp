// The window kept opaque under a compositor.  Where the only framebuffers
// AllegroGL can draw to have alpha (every one on a 15-bit X screen, the
// only 8-bit-a-colour one on a 30-bit screen), the compositor would blend
// the frames' background, cleared with an alpha of 0.5, with what lies
// behind the window.  A colour mask that keeps alpha from being written
// makes the frames' glClear leave the alpha set here.  A new size of the
// window brings new buffers, whose alpha is written again.
#include "opaque_alpha.h"

#include <allegro.h>
#include <alleggl.h>
#include <GL/gl.h>

void keep_alpha_opaque()
{
    GLint draw_buffer = GL_BACK;
    glGetIntegerv(GL_DRAW_BUFFER, &draw_buffer);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // Both buffers: a swap may hand the frames either one.
    glDrawBuffer(GL_FRONT_AND_BACK);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawBuffer(static_cast<GLenum>(draw_buffer));
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
}

void keep_alpha_opaque_after_resize()
{
    GLint draw_buffer = GL_BACK;
    glGetIntegerv(GL_DRAW_BUFFER, &draw_buffer);
    GLfloat frames_clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, frames_clear);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glDrawBuffer(GL_FRONT_AND_BACK);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawBuffer(static_cast<GLenum>(draw_buffer));
    glClearColor(frames_clear[0], frames_clear[1], frames_clear[2], frames_clear[3]);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
}
