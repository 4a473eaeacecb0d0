// A green line sweeps from the left edge to the right edge of the window, 0.001 clip-space
// units 60 times a second, with a red trail that fades with the distance from it.

#include "demo.h"
#include "quad.h"

namespace {

constexpr char vertex_source[] = R"(
#version 330 core
layout(location = 0) in vec2 a_pos;
out vec2 v_pos;

void main()
{
    v_pos = a_pos;
    gl_Position = vec4(a_pos.x, a_pos.y, 0.0, 1.0);
}
)";

constexpr char fragment_source[] = R"(
#version 330 core
in vec2 v_pos;
uniform float u_anim_time;
out vec4 frag_color;

const float STEPS_PER_SEC = 60.0;
const float STEP_SIZE = 0.001;
const float SWEEP_RANGE = 2.0;
const float LINE_HALF_W = 0.004;

void main()
{
    float px = v_pos.x;
    float step_f = floor(u_anim_time * STEPS_PER_SEC);
    float travel = mod(step_f * STEP_SIZE, SWEEP_RANGE);
    float sweep_x = -1.0 + travel;

    // The line test comes first, so the trail starts outside the line's left edge.
    if (abs(px - sweep_x) <= LINE_HALF_W) {
        frag_color = vec4(0.0, 1.0, 0.0, 1.0);
    } else if (px < sweep_x) {
        float dist = sweep_x - px;
        float intensity = clamp(1.0 - dist / SWEEP_RANGE, 0.0, 1.0);
        frag_color = vec4(intensity, 0.0, 0.0, 1.0);
    } else {
        frag_color = vec4(0.0, 0.0, 0.0, 1.0);
    }
}
)";

} // namespace

int main()
{
    demo_scene scene{};
    scene.title = "Sweep Line";
    scene.set_up_context = nullptr;
    scene.vertex_source = vertex_source;
    scene.fragment_source = fragment_source;
    scene.set_up_geometry = set_up_quad;
    scene.start_delay = 0.0;
    // The line starts again at the left edge every 2000 steps.
    scene.period_steps = 2000;
    scene.repeats_from_step = 0;
    scene.draw_mode = quad_draw_mode;
    scene.vertex_count = quad_vertex_count;
    scene.tear_down_geometry = delete_quad;
    return run_demo(scene);
}
