// The camera: a fresh projection and cleared buffers at the start of a frame.
#include "tumble.h"

#include <GL/gl.h>

void camera()
{
    // A square frustum, deliberately not corrected for the 4:3 display:
    // the picture is stretched sideways by 4/3.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 1, 40);
    glMatrixMode(GL_MODELVIEW);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}
