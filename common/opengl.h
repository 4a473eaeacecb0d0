#pragma once

// The one place that brings in OpenGL and GLFW: glad's header must come first, and GLFW
// must not include a system OpenGL header of its own next to it.
#define GLFW_INCLUDE_NONE
#include <glad/gl.h>

#include <GLFW/glfw3.h>
