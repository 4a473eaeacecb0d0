#pragma once

#include "opengl.h"

// Compiles both stages and links them. Compile and link failures are written to stderr;
// a program name is returned either way, and the caller owns it.
GLuint build_program(const char *vertex_source, const char *fragment_source);
