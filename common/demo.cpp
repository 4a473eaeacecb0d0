#include "demo.h"

#include "shader_program.h"

#include <cstdio>

GLFWwindow *open_window(const char *title)
{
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

    if (scene.set_up_context) {
        scene.set_up_context();
    }
    GLuint program = build_program(scene.vertex_source, scene.fragment_source);
    GLint anim_time_location = glGetUniformLocation(program, "u_anim_time");
    scene_objects objects{};
    scene.set_up_geometry(objects);
    // Read last, so that the time start-up took is no part of the animation.
    double time_origin = glfwGetTime() + scene.start_delay;

    while (!glfwWindowShouldClose(window)) {
        // The pass that sees Escape still draws and shows its frame; the next one leaves.
        if (glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS) {
            glfwSetWindowShouldClose(window, GLFW_TRUE);
        }
        // Subtracting in double keeps the fraction that two large float readings would lose.
        float anim_time = static_cast<float>(glfwGetTime() - time_origin);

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

    scene.tear_down(objects);
    glDeleteProgram(program);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
