#pragma once

#include "opengl.h"

// The OpenGL objects a scene creates at its geometry set-up; owned by run_demo for the run.
struct scene_objects {
    GLuint vertex_array;
    GLuint buffer;
};

// What a program adds to the shared start-up, frame loop and teardown. The three functions are
// optional: a null one does nothing at its point.
struct demo_scene {
    const char *title;
    // Context state the scene needs, set before the program is built.
    void (*set_up_context)();
    const char *vertex_source;
    const char *fragment_source;
    // Creates the scene's objects, after the uniform lookup and before the clock starts. The
    // core profile draws only with a vertex array bound, so a scene that draws creates one.
    void (*set_up_geometry)(scene_objects &objects);
    // Seconds added to the time origin; the animation time is negative until they pass.
    double start_delay;
    // The animation's picture repeats every period_steps animation steps once it has reached
    // repeats_from_step, which lets long runs keep the time small; 0 for an animation that
    // never repeats.
    int period_steps;
    int repeats_from_step;
    // Every frame draws vertex_count vertices of the vertex array in this mode.
    GLenum draw_mode;
    GLsizei vertex_count;
    // Deletes what set_up_geometry created.
    void (*tear_down)(const scene_objects &objects);
};

// Starts GLFW, opens the 800 x 600 window with a 3.3 core context, makes it current and resolves
// the OpenGL entry points. On failure reports it on stderr, releases what was started and
// returns null.
GLFWwindow *open_window(const char *title);

// What start-up makes of a scene for the frame loop; owned by run_demo for the run.
struct scene_state {
    GLuint program;
    GLint anim_time_location;
    scene_objects objects;
};

// The scene's part of start-up, in order: its context state, its shader program, the lookup of
// u_anim_time and its geometry.
scene_state set_up_scene(const demo_scene &scene);

// The teardown, in order: the scene's objects, its program, the window and GLFW.
void tear_down_demo(GLFWwindow *window, const demo_scene &scene, const scene_state &state);

// Opens the 800 x 600 window, runs the frame loop until Escape or a close request and tears
// everything down. Returns the exit status: 0 after a close, 1 when start-up fails.
int run_demo(const demo_scene &scene);
