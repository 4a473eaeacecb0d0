#include "lifecycle.h"

#include "shader_program.h"
#include "target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// A standard descriptor that the caller closed would go to the next file opened: on X11 the
// server connection's socket, where a message for stderr becomes a broken request that the
// server waits on for ever. Opened on /dev/null, a closed stream stays silent.
void keep_standard_descriptors_open()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor, which is fd itself: those below it are open by now.
            open("/dev/null", O_RDWR);
        }
    }
}

} // namespace

GLFWwindow *open_window(const char *title)
{
    keep_standard_descriptors_open();
    if (!glfwInit()) {
        std::fprintf(stderr, "glfwInit failed\n");
        return nullptr;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);

    GLFWwindow *window = glfwCreateWindow(800, 600, title, nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "glfwCreateWindow failed\n");
        glfwTerminate();
        return nullptr;
    }
    // The frame loop reads Escape once a frame: a press released within the frame must wait.
    keep_escape_presses(window);
    glfwMakeContextCurrent(window);

    if (!load_opengl()) {
        std::fprintf(stderr, "GLAD init failed\n");
        close_window(window);
        return nullptr;
    }
    return window;
}

scene_state set_up_scene(const demo_scene &scene)
{
    if (scene.set_up_context) {
        scene.set_up_context();
    }
    scene_state state{};
    state.program = build_program(scene.vertex_source, scene.fragment_source);
    state.anim_time_location = glGetUniformLocation(state.program, "u_anim_time");
    if (scene.set_up_geometry) {
        scene.set_up_geometry(state.objects);
    }
    return state;
}

void close_window(GLFWwindow *window)
{
    glfwDestroyWindow(window);
    glfwTerminate();
}

void tear_down_scene(const demo_scene &scene, const scene_state &state)
{
    if (scene.tear_down_geometry) {
        scene.tear_down_geometry(state.objects);
    }
    glDeleteProgram(state.program);
}
