#pragma once

// The viewport of the frame loop: OpenGL's first, which keeps its size in window units, and
// follows the framebuffer's scale on a display that scales (Wayland).

#include "opengl.h"

// The viewport's size in window units, as OpenGL first gave it, and in pixels, as last set; and
// the window's content scale that those pixels were last worked out for. The size in pixels for
// that scale is wanted_*, which is set once the buffer drawn into has it. The egl_* fields are
// follow_framebuffer_scale's own: what it looked up of EGL to ask that buffer's size.
struct scaled_viewport {
    int width_in_window_units;
    int height_in_window_units;
    int width_in_pixels;
    int height_in_pixels;
    float content_scale_x;
    float content_scale_y;
    int wanted_width_in_pixels;
    int wanted_height_in_pixels;
    bool egl_looked_up;
    void *egl_display;
    GLFWglproc egl_get_current_surface;
    GLFWglproc egl_query_surface;
};

// The viewport as OpenGL gave it when the context was first made current.
scaled_viewport first_viewport(GLFWwindow *window);

// A display that scales (Wayland) may give the framebuffer its scaled size after OpenGL sized the
// viewport: the viewport keeps its first size in window units and follows that scale, asking for
// the sizes only when the content scale changes. Called after the frame's clear, by which OpenGL
// has sized the buffer it draws into where it could. EGL may draw a frame or more into the buffer
// of the old size after GLFW has reported the new one (GLFW 3.5 leaves out the swap when the
// compositor is late, and Mesa's software renderer keeps its buffer until a swap): the new size
// then waits until the buffer has it, and the viewport set so far is the one for that buffer.
void follow_framebuffer_scale(GLFWwindow *window, scaled_viewport &viewport);
