// The bare scene with one leak planted in its own code: the tests that look for leaks at exit
// must report it, and only it, whatever they leave unreported of the system's libraries.

#include "demo.h"

#include <cstdlib>

namespace {

constexpr char vertex_source[] = R"(
#version 330 core

void main()
{
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
)";

constexpr char fragment_source[] = R"(
#version 330 core
out vec4 frag_color;

void main()
{
    frag_color = vec4(1.0);
}
)";

void create_vertex_array_and_leak(scene_objects &objects)
{
    glGenVertexArrays(1, &objects.vertex_array);
    // Volatile, so that the compiler cannot leave the allocation out; never freed.
    void *volatile leaked = std::malloc(48);
    static_cast<void>(leaked);
}

} // namespace

int main()
{
    demo_scene scene{};
    scene.title = "Leaky Scene";
    scene.set_up_context = nullptr;
    scene.vertex_source = vertex_source;
    scene.fragment_source = fragment_source;
    scene.set_up_geometry = create_vertex_array_and_leak;
    scene.start_delay = 0.0;
    scene.period_steps = 0;
    scene.repeats_from_step = 0;
    scene.draw_mode = GL_POINTS;
    scene.vertex_count = 1;
    scene.tear_down_geometry = nullptr;
    return run_demo(scene);
}
