#include "display_watch.h"
#include "lifecycle.h"
#include "scaled_viewport.h"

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

} // namespace

int run_demo(const demo_scene &scene)
{
    GLFWwindow *window = open_window(scene.title);
    if (!window) {
        return 1;
    }
    scaled_viewport viewport = first_viewport(window);
    display_watch watch = watch_display();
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

        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        follow_framebuffer_scale(window, viewport);
        glUseProgram(state.program);
        glUniform1f(state.anim_time_location, anim_time);
        glBindVertexArray(state.objects.vertex_array);
        glDrawArrays(scene.draw_mode, 0, scene.vertex_count);
        glBindVertexArray(0);

        glfwSwapBuffers(window);
        // A connection lost for good ends the program as a close request does.
        if (display_lost(watch)) {
            glfwSetWindowShouldClose(window, GLFW_TRUE);
        } else {
            glfwPollEvents();
        }
    }

    tear_down_scene(scene, state);
    close_window(window);
    return 0;
}
