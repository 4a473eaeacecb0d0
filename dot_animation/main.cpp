// A 4-pixel point rests white at the centre for a second, then steps diagonally towards the
// upper right, jumping back every 90 steps, while it fades to cyan and blends to magenta.

#include "demo.h"

namespace {

constexpr char vertex_source[] = R"(
#version 330 core
uniform float u_anim_time;

void main()
{
    float x = 0.0;
    float y = 0.0;
    // Negative times, during the start delay, keep the point at the centre.
    if (u_anim_time >= 0.0) {
        float step_f = floor(u_anim_time * 60.0);
        float x_step = mod(step_f, 90.0);
        x = x_step * 0.01;
        y = x_step * 0.01;
    }
    gl_Position = vec4(x, y, 0.0, 1.0);
    gl_PointSize = 4.0;
}
)";

constexpr char fragment_source[] = R"(
#version 330 core
uniform float u_anim_time;
out vec4 frag_color;

void main()
{
    float red = 1.0;
    float green = 1.0;
    if (u_anim_time >= 0.0) {
        float total_step = floor(u_anim_time * 60.0);
        if (total_step < 255.0) {
            red = 1.0 - total_step / 255.0;
        } else {
            float steps2 = total_step - 255.0;
            red = clamp(steps2 * 0.01, 0.0, 1.0);
            green = clamp(1.0 - steps2 * 0.01, 0.0, 1.0);
        }
    }
    frag_color = vec4(red, green, 1.0, 1.0);
}
)";

// The vertex shader writes gl_PointSize.
void enable_point_size()
{
    glEnable(GL_PROGRAM_POINT_SIZE);
}

// The core profile draws only with a vertex array bound; the point needs no attributes.
void create_empty_vertex_array(scene_objects &objects)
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
    scene.title = "Dot Animation";
    scene.set_up_context = enable_point_size;
    scene.vertex_source = vertex_source;
    scene.fragment_source = fragment_source;
    scene.set_up_geometry = create_empty_vertex_array;
    scene.start_delay = 1.0;
    // The point returns to the centre every 90 steps, and is magenta for good from step 355.
    scene.period_steps = 90;
    scene.repeats_from_step = 355;
    scene.draw_mode = GL_POINTS;
    scene.vertex_count = 1;
    scene.tear_down_geometry = delete_vertex_array;
    return run_demo(scene);
}
