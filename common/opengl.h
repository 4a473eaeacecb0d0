#pragma once

// The one place that brings in OpenGL and GLFW. The build names the target's OpenGL header:
// glad's loader on the desktop, which must come first, and emscripten's OpenGL ES 3 on the web.
// GLFW must not include a system OpenGL header of its own next to it.
#define GLFW_INCLUDE_NONE
#include OPENGL_HEADER

#include <GLFW/glfw3.h>
