#pragma once

// What a program's author uses: its main.cpp fills in a demo_scene and returns run_demo(scene).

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
    // The viewport is the window's size in framebuffer pixels, twice as many a side on a screen
    // at 200 %: places in clip space scale with it, while gl_FragCoord and gl_PointSize count
    // framebuffer pixels, so a picture drawn in fixed pixel sizes shrinks on such a screen.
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
    void (*tear_down_geometry)(const scene_objects &objects);
};

// Opens the 800 x 600 window, runs the frame loop until Escape or a close request and tears
// everything down. Returns the exit status: 0 after a close, 1 when start-up fails.
int run_demo(const demo_scene &scene);
