// A white pixel at the centre of the window, from a scene that gives only the hook it cannot do
// without: no context state, and no teardown, since closing the window deletes its vertex array
// with the context. Built with PLANT_LEAK, it is the leaky scene, with one leak planted in its own
// code: the tests that look for leaks at exit must report it, and only it, whatever they leave
// unreported of the system's libraries.

#include "demo.h"

#ifdef PLANT_LEAK
#include <cstdlib>
#endif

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

// The core profile draws only with a vertex array bound; the point needs no attributes.
void create_vertex_array(scene_objects &objects)
{
    glGenVertexArrays(1, &objects.vertex_array);
#ifdef PLANT_LEAK
    // Volatile, so that the compiler cannot leave the allocation out; never freed.
    void *volatile leaked = std::malloc(48);
    static_cast<void>(leaked);
#endif
}

} // namespace

int main()
{
    demo_scene scene{};
#ifdef PLANT_LEAK
    scene.title = "Leaky Scene";
#else
    scene.title = "Bare Scene";
#endif
    scene.set_up_context = nullptr;
    scene.vertex_source = vertex_source;
    scene.fragment_source = fragment_source;
    scene.set_up_geometry = create_vertex_array;
    scene.start_delay = 0.0;
    scene.period_steps = 0;
    scene.repeats_from_step = 0;
    scene.draw_mode = GL_POINTS;
    scene.vertex_count = 1;
    scene.tear_down_geometry = nullptr;
    return run_demo(scene);
}
