#pragma once

// What differs between the targets, each target's in one file that the build chooses:
// target_desktop.cpp (an OpenGL 3.3 core context, glad's loader) and target_web.cpp
// (emscripten's GLFW on WebGL 2). The framework and the scenes are the same on both.

#include "opengl.h"

// Resolves the OpenGL entry points of the context just made current; false where that fails.
bool load_opengl();

// Gives the shader a scene's source, written for "#version 330 core", in the shading language
// of the target's context.
void set_shader_source(GLuint shader, const char *source);

// Keeps a press of Escape, even one released again before the next frame, until
// escape_pressed reads it; called once, before the window's context is made current.
void keep_escape_presses(GLFWwindow *window);
bool escape_pressed(GLFWwindow *window);

// What the target keeps from frame to frame to follow the display's scale.
struct frame_state;
// Called once the context is current and the loader has succeeded, before the scene's set-up.
frame_state *start_frames(GLFWwindow *window);
// Clears the frame to opaque black, in a buffer and viewport of the display's current scale.
void clear_frame(GLFWwindow *window, frame_state &state);
void stop_frames(frame_state *state);

// Runs pass(run) once a frame until it returns false, then end(run), and gives end's result:
// the program's exit status. On the web the browser calls each frame: this does not return,
// and the page learns the status when the program exits.
int run_frame_loop(bool (*pass)(void *run), int (*end)(void *run), void *run);
