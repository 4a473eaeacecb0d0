// A yellow bar across the window, a tenth of its height, that climbs one bar height every 30
// animation steps and starts again at the bottom after ten: a scene of the tests' own whose
// picture holds for many steps, so that no test may take two steps to look different. Built with
// PLANT_WRONG_COLOUR, the bar is red in its eighth place, steps 210 to 239 of each period, which
// its row of the table of scenes does not list: only the check of every step can find it.

#include "demo.h"

namespace {

// One triangle whose corners lie at (-1, -1), (3, -1) and (-1, 3) covers the whole viewport; its
// fragments get their place in clip space, v_clip.
constexpr char vertex_source[] = R"(
#version 330 core
const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
out vec2 v_clip;

void main()
{
    v_clip = corners[gl_VertexID];
    gl_Position = vec4(v_clip, 0.0, 1.0);
}
)";

#ifdef PLANT_WRONG_COLOUR
#define BAR_COLOUR "(bar == 7.0 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(1.0, 1.0, 0.0, 1.0))"
#else
#define BAR_COLOUR "vec4(1.0, 1.0, 0.0, 1.0)"
#endif

// The bar's place, 0 at the bottom to 9 at the top, and the band of the fragment, counted alike.
constexpr char fragment_source[] = R"(
#version 330 core
in vec2 v_clip;
uniform float u_anim_time;
out vec4 frag_color;

void main()
{
    float bar = mod(floor(floor(u_anim_time * 60.0) / 30.0), 10.0);
    float band = floor((v_clip.y + 1.0) * 5.0);
    frag_color = band == bar ? )" BAR_COLOUR R"( : vec4(0.0, 0.0, 0.0, 1.0);
}
)";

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
    scene.title = "Climb Scene";
    scene.set_up_context = nullptr;
    scene.vertex_source = vertex_source;
    scene.fragment_source = fragment_source;
    scene.set_up_geometry = create_vertex_array;
    scene.start_delay = 0.0;
    scene.period_steps = 300;
    scene.repeats_from_step = 0;
    scene.draw_mode = GL_TRIANGLES;
    scene.vertex_count = 3;
    scene.tear_down_geometry = delete_vertex_array;
    return run_demo(scene);
}
