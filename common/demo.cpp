#include "lifecycle.h"

#include <cmath>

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

// The viewport's size in window units, as OpenGL first gave it, and in pixels, as last set; and
// the window's content scale that those pixels were last worked out for.
struct viewport_sizes_and_scale {
    int width_in_window_units;
    int height_in_window_units;
    int width_in_pixels;
    int height_in_pixels;
    float content_scale_x;
    float content_scale_y;
};

viewport_sizes_and_scale first_viewport(GLFWwindow *window)
{
    viewport_sizes_and_scale viewport{};
    glfwGetWindowSize(window, &viewport.width_in_window_units, &viewport.height_in_window_units);
    glfwGetFramebufferSize(window, &viewport.width_in_pixels, &viewport.height_in_pixels);
    glfwGetWindowContentScale(window, &viewport.content_scale_x, &viewport.content_scale_y);
    return viewport;
}

// A display that scales (Wayland) may give the framebuffer its scaled size after OpenGL sized the
// viewport: the viewport keeps its first size in window units and follows that scale. The sizes,
// a round trip to the X server each, are asked for only when the content scale changes.
void follow_framebuffer_scale(GLFWwindow *window, viewport_sizes_and_scale &viewport)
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
    int width = scaled(viewport.width_in_window_units, framebuffer_width, window_width);
    int height = scaled(viewport.height_in_window_units, framebuffer_height, window_height);
    if (width != viewport.width_in_pixels || height != viewport.height_in_pixels) {
        viewport.width_in_pixels = width;
        viewport.height_in_pixels = height;
        glViewport(0, 0, width, height);
    }
}

} // namespace

int run_demo(const demo_scene &scene)
{
    GLFWwindow *window = open_window(scene.title);
    if (!window) {
        return 1;
    }
    viewport_sizes_and_scale viewport = first_viewport(window);
    scene_state state = set_up_scene(scene);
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
        glUseProgram(state.program);
        glUniform1f(state.anim_time_location, anim_time);
        glBindVertexArray(state.objects.vertex_array);
        glDrawArrays(scene.draw_mode, 0, scene.vertex_count);
        glBindVertexArray(0);

        glfwSwapBuffers(window);
        glfwPollEvents();
    }

    tear_down_scene(scene, state);
    close_window(window);
    return 0;
}
