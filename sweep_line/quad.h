#pragma once

// sweep_line's geometry, which the benchmark's quad loop (bench/reference_loop.cpp) draws too:
// the viewport's corners as a triangle strip, in a vertex array and a buffer of their own.

#include "demo.h"

// Lower left, lower right, upper left, upper right.
inline constexpr GLfloat quad_vertices[] = {
    -1.0f, -1.0f, //
    1.0f,  -1.0f, //
    -1.0f, 1.0f,  //
    1.0f,  1.0f,  //
};
constexpr GLenum quad_draw_mode = GL_TRIANGLE_STRIP;
constexpr GLsizei quad_vertex_count = 4;

inline void set_up_quad(scene_objects &objects)
{
    glGenVertexArrays(1, &objects.vertex_array);
    glGenBuffers(1, &objects.buffer);
    glBindVertexArray(objects.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, objects.buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad_vertices, quad_vertices, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(GLfloat), nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);
}

inline void delete_quad(const scene_objects &objects)
{
    glDeleteVertexArrays(1, &objects.vertex_array);
    glDeleteBuffers(1, &objects.buffer);
}
