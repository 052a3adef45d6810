// tumble's scene through GLFW 3, for the start-up benchmark: a 640x480
// window titled tumble, the framebuffer tumble asks for (8 bits a colour, no
// alpha, a 16-bit depth buffer, double-buffered), Esc ends it with status 0.
#include "scene_constants.h"
#include "toolkit_frame.h"

#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>

namespace {

void on_error(int, const char *description) { std::fprintf(stderr, "Error: %s\n", description); }

void on_key(GLFWwindow *window, int key, int, int action, int)
{
    if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS)
        glfwSetWindowShouldClose(window, GLFW_TRUE);
}

}  // namespace

int main()
{
    glfwSetErrorCallback(on_error);
    if (!glfwInit())
        return EXIT_FAILURE;
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_ALPHA_BITS, 0);
    glfwWindowHint(GLFW_DEPTH_BITS, 16);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    GLFWwindow *window =
        glfwCreateWindow(display_width, display_height, "tumble", nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        return EXIT_FAILURE;
    }
    glfwSetKeyCallback(window, on_key);
    glfwMakeContextCurrent(window);
    set_tumble_gl_state();

    // Main loop
    while (!glfwWindowShouldClose(window)) {
        draw_tumble_frame();
        glfwPollEvents();
    }

    glfwDestroyWindow(window);
    glfwTerminate();
    return EXIT_SUCCESS;
}
