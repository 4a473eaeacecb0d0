#include "lifecycle.h"
#include "target.h"

#include <cmath>

namespace {

constexpr double steps_per_second = 60.0;
// Past this animation time whole periods are taken off it; before, it goes to the shaders as
// it is.
constexpr double take_periods_off_after = 3600.0;

// A float carries the animation time to better than one step only below 2^18 s (three days);
// beyond that, steps are skipped and then drawn in the wrong place. So once the time is past
// the first hour, whole periods of the scene's animation are taken off it in double precision,
// never below the step from which the picture repeats: the float stays small, and each frame
// still shows the picture of its true step.
float animation_time(double elapsed, const demo_scene &scene)
{
    if (elapsed > take_periods_off_after && scene.period_steps > 0) {
        double steps = elapsed * steps_per_second;
        double periods = std::floor((steps - scene.repeats_from_step) / scene.period_steps);
        if (periods > 0.0) {
            return static_cast<float>((steps - periods * scene.period_steps) / steps_per_second);
        }
    }
    return static_cast<float>(elapsed);
}

// What the frame loop's passes share, run_demo's for the run.
struct frame_loop {
    const demo_scene *scene;
    GLFWwindow *window;
    frame_state *frames;
    scene_state state;
    double time_origin;
};

// One pass of the frame loop; false, having done nothing else, once the window is to close.
bool run_pass(void *run)
{
    const frame_loop &loop = *static_cast<const frame_loop *>(run);
    if (glfwWindowShouldClose(loop.window)) {
        return false;
    }
    // The pass that sees Escape still draws and shows its frame; the next one leaves.
    if (escape_pressed(loop.window)) {
        glfwSetWindowShouldClose(loop.window, GLFW_TRUE);
    }
    // Subtracting in double keeps the fraction that two large float readings would lose.
    float anim_time = animation_time(glfwGetTime() - loop.time_origin, *loop.scene);

    clear_frame(loop.window, *loop.frames);
    glUseProgram(loop.state.program);
    glUniform1f(loop.state.anim_time_location, anim_time);
    glBindVertexArray(loop.state.objects.vertex_array);
    glDrawArrays(loop.scene->draw_mode, 0, loop.scene->vertex_count);
    glBindVertexArray(0);

    glfwSwapBuffers(loop.window);
    glfwPollEvents();
    return true;
}

// The teardown after the frame loop; the exit status.
int end_run(void *run)
{
    const frame_loop &loop = *static_cast<const frame_loop *>(run);
    tear_down_scene(*loop.scene, loop.state);
    stop_frames(loop.frames);
    close_window(loop.window);
    return 0;
}

} // namespace

int run_demo(const demo_scene &scene)
{
    GLFWwindow *window = open_window(scene.title);
    if (!window) {
        return 1;
    }
    frame_loop loop{};
    loop.scene = &scene;
    loop.window = window;
    loop.frames = start_frames(window);
    loop.state = set_up_scene(scene);
    // Read last, so that the time start-up took is no part of the animation.
    loop.time_origin = glfwGetTime() + scene.start_delay;
    return run_frame_loop(run_pass, end_run, &loop);
}
