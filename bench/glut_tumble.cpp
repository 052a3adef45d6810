// tumble's scene through freeglut, for the start-up benchmark: a 640x480
// window titled tumble, double-buffered RGB with a depth buffer, Esc ends
// it with status 0.  freeglut lets the server pick the framebuffer
// (glXChooseFBConfig) and opens no input method.
#include "scene_constants.h"
#include "toolkit_frame.h"

#include <GL/freeglut.h>

#include <cstdlib>

namespace {

void on_display()
{
    draw_tumble_frame();
    glutPostRedisplay();
}

void on_key(unsigned char key, int, int)
{
    if (key == 27)
        glutLeaveMainLoop();
}

}  // namespace

int main(int argc, char **argv)
{
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(display_width, display_height);
    glutCreateWindow("tumble");
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    set_tumble_gl_state();
    glutDisplayFunc(on_display);
    glutKeyboardFunc(on_key);

    // Main loop
    glutMainLoop();
    return EXIT_SUCCESS;
}
