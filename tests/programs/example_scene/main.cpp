// The whole window in one colour, green for half a second, then stepping from blue to red
// over 256 animation steps and starting again at blue: a scene of the tests' own, built as any
// program of one's own is.

#include "demo.h"

namespace {

// One triangle whose corners lie at (-1, -1), (3, -1) and (-1, 3) covers the whole viewport: in
// clip space, so at any scale of the framebuffer.
constexpr char vertex_source[] = R"(
#version 330 core
const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));

void main()
{
    gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);
}
)";

constexpr char fragment_source[] = R"(
#version 330 core
uniform float u_anim_time;
out vec4 frag_color;

void main()
{
    if (u_anim_time < 0.0) {
        frag_color = vec4(0.0, 1.0, 0.0, 1.0);
    } else {
        float level = mod(floor(u_anim_time * 60.0), 256.0) / 255.0;
        frag_color = vec4(level, 0.0, 1.0 - level, 1.0);
    }
}
)";

// The core profile draws only with a vertex array bound; the corners need no attributes.
void create_vertex_array(scene_objects &objects)
{
    glGenVertexArrays(1, &objects.vertex_array);
}

void delete_vertex_array(const scene_objects &objects)
{
    glDeleteVertexArrays(1, &objects.vertex_array);
}

} // namespace

int main()
{
    demo_scene scene{};
    scene.title = "Example Scene";
    scene.set_up_context = nullptr;
    scene.vertex_source = vertex_source;
    scene.fragment_source = fragment_source;
    scene.set_up_geometry = create_vertex_array;
    scene.start_delay = 0.5;
    scene.period_steps = 256;
    scene.repeats_from_step = 0;
    scene.draw_mode = GL_TRIANGLES;
    scene.vertex_count = 3;
    scene.tear_down_geometry = delete_vertex_array;
    return run_demo(scene);
}
