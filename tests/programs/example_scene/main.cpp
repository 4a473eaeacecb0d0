// The whole window in one colour, green for half a second, then from blue to red in 16 levels,
// each held for 16 animation steps, and again from blue every 256 steps: a scene of the tests'
// own, built as any program of one's own is, whose picture holds for many steps, so that no test
// may take two steps to look different. Built with PLANT_WRONG_COLOUR, the window is red at its
// fourteenth level, steps 208 to 223 of each period, which its row of the table of scenes does not
// list: only the check of every step can find it.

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

#ifdef PLANT_WRONG_COLOUR
#define WRONG_LEVEL "13.0"
#else
#define WRONG_LEVEL "-1.0"
#endif

// The level, 0 to 15, of the step within its period.
constexpr char fragment_source[] = R"(
#version 330 core
uniform float u_anim_time;
out vec4 frag_color;

void main()
{
    if (u_anim_time < 0.0) {
        frag_color = vec4(0.0, 1.0, 0.0, 1.0);
    } else {
        float level = floor(mod(floor(u_anim_time * 60.0), 256.0) / 16.0);
        float red = level / 15.0;
        frag_color = level == )" WRONG_LEVEL R"( ? vec4(1.0, 0.0, 0.0, 1.0)
                                          : vec4(red, 0.0, 1.0 - red, 1.0);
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
