// An orange ring 8 window units wide around the middle of the window, whose radius shrinks from
// 200 window units by 2 a step to 50 and grows back, every 150 animation steps: a scene of the
// tests' own drawn from gl_FragCoord, in framebuffer pixels, so that it must follow the scale of
// the framebuffer itself, as docs/adding_a_program.md's "Scale" says. Two faults may be planted:
// PLANT_LATE_PERIOD starts the wave again a step late, so that every picture of the first period
// is right and the second period's are not; PLANT_UNSCALED takes framebuffer pixels for window
// units, right at 100 % and wrong on a scaled output.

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

#ifdef PLANT_LATE_PERIOD
#define WAVE_STEPS "151.0"
#else
#define WAVE_STEPS "150.0"
#endif

// The framebuffer pixels a window unit, from how fast the clip-space place changes from one pixel
// to the next across the 800 window units of the viewport.
#ifdef PLANT_UNSCALED
#define WINDOW_UNIT "1.0"
#else
#define WINDOW_UNIT "2.0 / 800.0 / dFdx(v_clip.x)"
#endif

constexpr char fragment_source[] = R"(
#version 330 core
in vec2 v_clip;
uniform float u_anim_time;
out vec4 frag_color;

void main()
{
    float window_unit = )" WINDOW_UNIT R"(;
    float from_centre = distance(gl_FragCoord.xy, vec2(400.0, 300.0) * window_unit) / window_unit;
    float m = mod(floor(u_anim_time * 60.0), )" WAVE_STEPS R"();
    float radius = 50.0 + 2.0 * abs(m - 75.0);
    bool lit = abs(from_centre - radius) < 4.0;
    frag_color = lit ? vec4(1.0, 128.0 / 255.0, 0.0, 1.0) : vec4(0.0, 0.0, 0.0, 1.0);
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
    scene.title = "Ring Scene";
    scene.set_up_context = nullptr;
    scene.vertex_source = vertex_source;
    scene.fragment_source = fragment_source;
    scene.set_up_geometry = create_vertex_array;
    scene.start_delay = 0.0;
    scene.period_steps = 150;
    scene.repeats_from_step = 0;
    scene.draw_mode = GL_TRIANGLES;
    scene.vertex_count = 3;
    scene.tear_down_geometry = delete_vertex_array;
    return run_demo(scene);
}
