// A program's scene loop: its own main.cpp linked with this run_demo in place of the framework's,
// the leanest loop that draws the program's picture. It starts up as the program does, sets the
// animation time once, binds the program and the vertex array once, and then only clears, draws,
// swaps and polls events until a close request (or the probe's PROBE_CLOSE_AFTER).

#include "demo.h"
#include "shader_program.h"

int run_demo(const demo_scene &scene)
{
    GLFWwindow *window = open_window(scene.title);
    if (!window) {
        return 1;
    }
    if (scene.set_up_context) {
        scene.set_up_context();
    }
    GLuint program = build_program(scene.vertex_source, scene.fragment_source);
    glUseProgram(program);
    // The time of the program's first frame: a benchmark run lasts a second or less, so the
    // program draws the pictures of its first steps.
    glUniform1f(glGetUniformLocation(program, "u_anim_time"),
                static_cast<float>(-scene.start_delay));
    scene_objects objects{};
    if (scene.set_up_geometry) {
        scene.set_up_geometry(objects);
    }
    glBindVertexArray(objects.vertex_array);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

    while (!glfwWindowShouldClose(window)) {
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(scene.draw_mode, 0, scene.vertex_count);
        glfwSwapBuffers(window);
        glfwPollEvents();
    }

    glBindVertexArray(0);
    if (scene.tear_down) {
        scene.tear_down(objects);
    }
    glDeleteProgram(program);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
