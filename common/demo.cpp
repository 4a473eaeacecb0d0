#include "demo.h"

#include "shader_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

constexpr double steps_per_second = 60.0;
// Below this the animation time goes to the shaders as it is.
constexpr double exact_time_limit = 3600.0;

// A float carries the animation time to better than one step only below 2^18 s (three days);
// beyond that, steps are skipped and then drawn in the wrong place. So once the time is past
// the first hour, whole periods of the scene's animation are taken off it in double precision,
// never below the step from which the picture repeats: the float stays small, and each frame
// still shows the picture of its true step.
float animation_time(double elapsed, const demo_scene &scene)
{
    if (elapsed > exact_time_limit && scene.period_steps > 0) {
        double steps = elapsed * steps_per_second;
        double periods = std::floor((steps - scene.repeats_from_step) / scene.period_steps);
        if (periods > 0.0) {
            return static_cast<float>((steps - periods * scene.period_steps) / steps_per_second);
        }
    }
    return static_cast<float>(elapsed);
}

// The viewport in window units, as OpenGL first gave it, and in pixels, as last set; and the
// window's content scale when last looked at.
struct viewport_size {
    int window_width;
    int window_height;
    int width;
    int height;
    float content_scale_x;
    float content_scale_y;
};

viewport_size first_viewport(GLFWwindow *window)
{
    viewport_size viewport{};
    glfwGetWindowSize(window, &viewport.window_width, &viewport.window_height);
    glfwGetFramebufferSize(window, &viewport.width, &viewport.height);
    glfwGetWindowContentScale(window, &viewport.content_scale_x, &viewport.content_scale_y);
    return viewport;
}

// A display that scales (Wayland) may give the framebuffer its scaled size only after the
// context was first made current, when OpenGL had already sized the viewport. So the viewport
// keeps its first size in window units and follows the framebuffer's scale. GLFW keeps the
// content scale at hand and changes it with the framebuffer's scale, so the sizes (a round trip
// to the X server each, on X11) are asked for only then. Where the framebuffer has the window's
// size, as on X11 whatever the content scale, the wanted size never changes and nothing is set;
// a resize never changes it either.
void follow_framebuffer_scale(GLFWwindow *window, viewport_size &viewport)
{
    float content_scale_x = 0.0f;
    float content_scale_y = 0.0f;
    glfwGetWindowContentScale(window, &content_scale_x, &content_scale_y);
    if (content_scale_x == viewport.content_scale_x &&
        content_scale_y == viewport.content_scale_y) {
        return;
    }
    int window_width = 0;
    int window_height = 0;
    int framebuffer_width = 0;
    int framebuffer_height = 0;
    glfwGetWindowSize(window, &window_width, &window_height);
    glfwGetFramebufferSize(window, &framebuffer_width, &framebuffer_height);
    if (window_width <= 0 || window_height <= 0) {
        return; // minimised: no scale to follow until it shows again
    }
    viewport.content_scale_x = content_scale_x;
    viewport.content_scale_y = content_scale_y;
    auto scaled = [](int window_units, int framebuffer_pixels, int window_pixels) {
        return static_cast<int>(
            std::lround(static_cast<double>(window_units) * framebuffer_pixels / window_pixels));
    };
    int width = scaled(viewport.window_width, framebuffer_width, window_width);
    int height = scaled(viewport.window_height, framebuffer_height, window_height);
    if (width != viewport.width || height != viewport.height) {
        viewport.width = width;
        viewport.height = height;
        glViewport(0, 0, width, height);
    }
}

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
    glfwMakeContextCurrent(window);

    if (!gladLoadGL(glfwGetProcAddress)) {
        std::fprintf(stderr, "GLAD init failed\n");
        glfwDestroyWindow(window);
        glfwTerminate();
        return nullptr;
    }
    return window;
}

int run_demo(const demo_scene &scene)
{
    GLFWwindow *window = open_window(scene.title);
    if (!window) {
        return 1;
    }
    viewport_size viewport = first_viewport(window);

    if (scene.set_up_context) {
        scene.set_up_context();
    }
    GLuint program = build_program(scene.vertex_source, scene.fragment_source);
    GLint anim_time_location = glGetUniformLocation(program, "u_anim_time");
    scene_objects objects{};
    if (scene.set_up_geometry) {
        scene.set_up_geometry(objects);
    }
    // Read last, so that the time start-up took is no part of the animation.
    double time_origin = glfwGetTime() + scene.start_delay;

    while (!glfwWindowShouldClose(window)) {
        // The pass that sees Escape still draws and shows its frame; the next one leaves.
        if (glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS) {
            glfwSetWindowShouldClose(window, GLFW_TRUE);
        }
        // Subtracting in double keeps the fraction that two large float readings would lose.
        float anim_time = animation_time(glfwGetTime() - time_origin, scene);
        follow_framebuffer_scale(window, viewport);

        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(program);
        glUniform1f(anim_time_location, anim_time);
        glBindVertexArray(objects.vertex_array);
        glDrawArrays(scene.draw_mode, 0, scene.vertex_count);
        glBindVertexArray(0);

        glfwSwapBuffers(window);
        glfwPollEvents();
    }

    if (scene.tear_down) {
        scene.tear_down(objects);
    }
    glDeleteProgram(program);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
