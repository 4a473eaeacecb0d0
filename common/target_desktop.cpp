// The desktop: an OpenGL 3.3 core context whose entry points glad resolves, the shaders as the
// scenes write them, Escape from GLFW's sticky keys, and the viewport that follows a scaled
// display (scaled_viewport.h). The frame loop is a plain loop.

#include "target.h"

#include "scaled_viewport.h"

struct frame_state {
    scaled_viewport viewport;
};

bool load_opengl()
{
    return gladLoadGL(glfwGetProcAddress) != 0;
}

void set_shader_source(GLuint shader, const char *source)
{
    glShaderSource(shader, 1, &source, nullptr);
}

void keep_escape_presses(GLFWwindow *window)
{
    glfwSetInputMode(window, GLFW_STICKY_KEYS, GLFW_TRUE);
}

bool escape_pressed(GLFWwindow *window)
{
    return glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS;
}

frame_state *start_frames(GLFWwindow *window)
{
    return new frame_state{first_viewport(window)};
}

// The viewport follows the scale after the clear, by which OpenGL has sized the buffer it draws
// into where it could.
void clear_frame(GLFWwindow *window, frame_state &state)
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    follow_framebuffer_scale(window, state.viewport);
}

void stop_frames(frame_state *state)
{
    delete state;
}

int run_frame_loop(bool (*pass)(void *run), int (*end)(void *run), void *run)
{
    while (pass(run)) {
    }
    return end(run);
}
