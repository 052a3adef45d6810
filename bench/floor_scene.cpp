// The benchmark's floor: tumble's own main, set-up, frame loop and camera
// (which clears), linked with a frame that draws nothing and only presents.
// Whatever tumble costs above this is the cost of drawing its two shapes.
#include "tumble.h"

#include <allegro.h>
#include <alleggl.h>
#include <GL/gl.h>

int rtri = 0;
int rquad = 0;

void oggetto()
{
    glFlush();
    allegro_gl_flip();
}

void rotazione() {}
