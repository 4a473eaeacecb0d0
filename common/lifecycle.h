#pragma once

// The steps of start-up and teardown that run_demo shares with the benchmark's loops, in
// pairs: open_window and close_window, set_up_scene and tear_down_scene.

#include "demo.h"

// Starts GLFW, opens the 800 x 600 window with a 3.3 core context, keeping Escape's presses,
// makes it current and resolves the OpenGL entry points. On failure reports it on stderr,
// releases what was started and returns null.
GLFWwindow *open_window(const char *title);

// Destroys the window and shuts GLFW down.
void close_window(GLFWwindow *window);

// What start-up makes of a scene for the frame loop; owned by run_demo for the run.
struct scene_state {
    GLuint program;
    GLint anim_time_location;
    scene_objects objects;
};

// The scene's part of start-up, in order: its context state, its shader program, the lookup of
// u_anim_time and its geometry.
scene_state set_up_scene(const demo_scene &scene);

// The scene's part of the teardown, in order: its geometry, then its program. The context is
// still current.
void tear_down_scene(const demo_scene &scene, const scene_state &state);
