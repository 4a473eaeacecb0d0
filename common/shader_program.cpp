#include "shader_program.h"

#include "target.h"

#include <cstdio>

namespace {

GLuint compile_shader(GLenum type, const char *source)
{
    GLuint shader = glCreateShader(type);
    set_shader_source(shader, source);
    glCompileShader(shader);

    // A query that writes nothing (no such shader object) leaves 0: a failure.
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == 0) {
        // Starts empty because OpenGL writes nothing into it for a name that is no shader.
        char log[512] = "";
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "Shader compile error:\n%s\n", log);
    }
    return shader;
}

} // namespace

GLuint build_program(const char *vertex_source, const char *fragment_source)
{
    GLuint vertex_shader = compile_shader(GL_VERTEX_SHADER, vertex_source);
    GLuint fragment_shader = compile_shader(GL_FRAGMENT_SHADER, fragment_source);

    GLuint program = glCreateProgram();
    glAttachShader(program, vertex_shader);
    glAttachShader(program, fragment_shader);
    glLinkProgram(program);

    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == 0) {
        char log[512] = "";
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        std::fprintf(stderr, "Program link error:\n%s\n", log);
    }

    // Still attached, so OpenGL only marks them and frees them with the program.
    glDeleteShader(vertex_shader);
    glDeleteShader(fragment_shader);
    return program;
}
