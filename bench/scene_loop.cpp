// A program's scene loop: its own main.cpp linked with this run_demo in place of the framework's,
// the leanest loop that draws the program's picture. It starts up as the program does, sets the
// animation time once, binds the program and the vertex array once, and then only clears, draws,
// swaps and polls events until a close request (or the probe's PROBE_CLOSE_AFTER).

#include "lifecycle.h"

int run_demo(const demo_scene &scene)
{
    GLFWwindow *window = open_window(scene.title);
    if (!window) {
        return 1;
    }
    scene_state state = set_up_scene(scene);
    glUseProgram(state.program);
    // The time of the program's first frame: a benchmark run lasts a second or less, so the
    // program draws the pictures of its first steps.
    glUniform1f(state.anim_time_location, static_cast<float>(-scene.start_delay));
    glBindVertexArray(state.objects.vertex_array);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

    while (!glfwWindowShouldClose(window)) {
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(scene.draw_mode, 0, scene.vertex_count);
        glfwSwapBuffers(window);
        glfwPollEvents();
    }

    glBindVertexArray(0);
    tear_down_scene(scene, state);
    close_window(window);
    return 0;
}
