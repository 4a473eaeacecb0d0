// The two loops that give bench/bench.py its scale: what an empty frame and a full-window quad of
// one colour cost on the programs' window, context and driver.
//
// Usage: bench_reference clear|quad [FRAMES]
//   clear   clears to opaque black and swaps, nothing else
//   quad    also draws sweep_line's full-window quad (sweep_line/quad.h) with a constant-colour
//           shader
// Each pass checks the should-close flag and polls events as the programs' loop does, so a
// close request (or the probe's PROBE_CLOSE_AFTER) ends it; FRAMES, when given, ends it after
// that many frames without any help. With BENCH_PRINT_RENDERER set, the OpenGL renderer and
// version go to stderr first.

#include "../sweep_line/quad.h"
#include "lifecycle.h"
#include "shader_program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char vertex_source[] = R"(
#version 330 core
layout(location = 0) in vec2 a_pos;

void main()
{
    gl_Position = vec4(a_pos.x, a_pos.y, 0.0, 1.0);
}
)";

constexpr char fragment_source[] = R"(
#version 330 core
out vec4 frag_color;

void main()
{
    frag_color = vec4(0.0, 1.0, 0.0, 1.0);
}
)";

int usage()
{
    std::fprintf(stderr, "usage: bench_reference clear|quad [FRAMES]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3 || (std::strcmp(argv[1], "clear") && std::strcmp(argv[1], "quad"))) {
        return usage();
    }
    const bool quad = std::strcmp(argv[1], "quad") == 0;
    // Negative: no limit of its own.
    const long frame_limit = argc == 3 ? std::strtol(argv[2], nullptr, 10) : -1;

    // The programs' own start-up: the same window, hints and context.
    GLFWwindow *window = open_window(quad ? "Quad Loop" : "Clear Loop");
    if (!window) {
        return 1;
    }
    if (std::getenv("BENCH_PRINT_RENDERER")) {
        std::fprintf(stderr, "%s\n%s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));
    }

    GLuint program = 0;
    scene_objects objects{};
    if (quad) {
        program = build_program(vertex_source, fragment_source);
        set_up_quad(objects);
        glUseProgram(program);
        glBindVertexArray(objects.vertex_array);
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

    for (long frame = 0; (frame_limit < 0 || frame < frame_limit) && !glfwWindowShouldClose(window);
         ++frame) {
        glClear(GL_COLOR_BUFFER_BIT);
        if (quad) {
            glDrawArrays(quad_draw_mode, 0, quad_vertex_count);
        }
        glfwSwapBuffers(window);
        glfwPollEvents();
    }

    if (quad) {
        delete_quad(objects);
        glDeleteProgram(program);
    }
    close_window(window);
    return 0;
}
