// The benchmark's floor: tumble's own main, set-up and frame loop, linked
// with a frame that only clears and presents.  Whatever tumble costs above
// this is the cost of drawing its two shapes.
#include "tumble.h"

#include <allegro.h>
#include <alleggl.h>
#include <GL/gl.h>

int rtri = 0;
int rquad = 0;

void camera()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 1, 40);
    glMatrixMode(GL_MODELVIEW);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void oggetto()
{
    glFlush();
    allegro_gl_flip();
}

void rotazione() {}
