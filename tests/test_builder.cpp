// build_program in process, on a hidden window's 3.3 core context: the messages it writes,
// their order, the cut of long logs, and the program it returns.

#include "shader_program.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each source opens with a newline before #version, which GLSL allows because only white space
// comes first. The vec2 output v_pos pairs with the input of good_fragment and clashes with the
// vec3 input of mismatched_fragment.
const char *const good_vertex = R"(
#version 330 core
layout(location = 0) in vec2 a_pos;
out vec2 v_pos;
void main() { v_pos = a_pos; gl_Position = vec4(a_pos, 0.0, 1.0); }
)";

const char *const good_fragment = R"(
#version 330 core
in vec2 v_pos;
out vec4 frag_color;
void main() { frag_color = vec4(v_pos, 0.0, 1.0); }
)";

// A missing semicolon.
const char *const bad_vertex = R"(
#version 330 core
layout(location = 0) in vec2 a_pos;
out vec2 v_pos;
void main() { v_pos = a_pos gl_Position = vec4(a_pos, 0.0, 1.0); }
)";

// Fails on an undeclared name where bad_vertex fails on syntax, so the two logs differ and a test
// can tell which came first.
const char *const bad_fragment = R"(
#version 330 core
out vec4 frag_color;
void main() { frag_color = no_such_colour; }
)";

// Compiles alone, but its input does not match the vertex stage's output of the same name.
const char *const mismatched_fragment = R"(
#version 330 core
in vec3 v_pos;
out vec4 frag_color;
void main() { frag_color = vec4(v_pos, 1.0); }
)";

// Many undeclared names: the compiler reports each, giving a log far beyond 511 characters.
std::string long_log_fragment()
{
    std::string source = "\n#version 330 core\nout vec4 frag_color;\nvoid main()\n{\n";
    // Each line uses its own name, undeclared_name_0 to undeclared_name_39, so that no error is
    // merely a repeat of an earlier one.
    for (int i = 0; i < 40; ++i) {
        source += "    float value_" + std::to_string(i) + " = undeclared_name_" +
                  std::to_string(i) + ";\n";
    }
    source += "    frag_color = vec4(1.0);\n}\n";
    return source;
}

// Runs f with file descriptor 2 redirected to a temporary file and returns what was written.
template <typename F> std::string capture_stderr(F f)
{
    std::fflush(stderr);
    // The duplicate keeps the original stderr open while descriptor 2 points elsewhere. Working on
    // the descriptor rather than the stream also catches output that does not pass through stdio.
    int saved = dup(2);
    FILE *file = std::tmpfile();
    dup2(fileno(file), 2);
    f();
    // Anything still buffered must reach the temporary file before descriptor 2 is switched back.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);

    std::string text;
    // Descriptor 2 shared its file offset with this stream, so the offset stands after the last
    // byte written; without the rewind nothing would be read.
    std::rewind(file);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text += static_cast<char>(c);
    }
    std::fclose(file);
    return text;
}

// Shaders and programs have queries of the same types: one helper serves both.
std::string info_log(GLuint object, PFNGLGETSHADERIVPROC get_parameter,
                     PFNGLGETSHADERINFOLOGPROC get_log)
{
    // Stays 0 if the query writes nothing, which makes the result an empty string.
    GLint length = 0;
    get_parameter(object, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(length), '\0');
    get_log(object, length, nullptr, log.data());
    // GL_INFO_LOG_LENGTH counts the terminating null: a log "abc" gives length 4, the null is
    // found at index 3, and three characters remain. Left in, the null would make comparisons with
    // the captured text fail.
    return log.substr(0, log.find('\0'));
}

std::string shader_log(GLuint shader)
{
    return info_log(shader, glGetShaderiv, glGetShaderInfoLog);
}

std::string program_log(GLuint program)
{
    return info_log(program, glGetProgramiv, glGetProgramInfoLog);
}

GLint program_parameter(GLuint program, GLenum name)
{
    // Neither GL_TRUE nor GL_FALSE, so a query that writes nothing fails a check for either.
    GLint value = -1;
    glGetProgramiv(program, name, &value);
    return value;
}

GLint shader_parameter(GLuint shader, GLenum name)
{
    GLint value = -1;
    glGetShaderiv(shader, name, &value);
    return value;
}

// The shaders still attached to the program, vertex stage first.
std::vector<GLuint> attached_shaders(GLuint program)
{
    // Count stays 0 if the query fails, giving an empty vector, so callers assert the size before
    // indexing. OpenGL promises no order for the names, hence the swap by shader type below.
    GLuint names[2] = {0, 0};
    GLsizei count = 0;
    glGetAttachedShaders(program, 2, &count, names);
    std::vector<GLuint> shaders(names, names + count);
    if (shaders.size() == 2 && shader_parameter(shaders[0], GL_SHADER_TYPE) != GL_VERTEX_SHADER) {
        std::swap(shaders[0], shaders[1]);
    }
    return shaders;
}

std::string compile_message(const std::string &log)
{
    // The expected framing of one failed stage: heading, log, newline. An empty log therefore
    // still leaves an empty line.
    return "Shader compile error:\n" + log + "\n";
}

std::string link_message(const std::string &log)
{
    return "Program link error:\n" + log + "\n";
}

// The loader's glCreateProgram, set once the loader has run; and the name that it last gave
// through recording_create_program, to compare with what build_program returns.
PFNGLCREATEPROGRAMPROC real_create_program = nullptr;
GLuint created_program = 0;
GLuint recording_create_program()
{
    created_program = real_create_program();
    return created_program;
}

// Zero is what OpenGL itself returns when it cannot create an object.
GLuint failing_create()
{
    return 0;
}

GLuint failing_create_shader(GLenum)
{
    return 0;
}

struct built {
    GLuint program;
    std::string messages;
};

built build(const char *vertex_source, const char *fragment_source)
{
    built result{0, ""};
    // The lambda stores the program through its reference while stderr is redirected; the captured
    // text is assigned only afterwards.
    result.messages =
        capture_stderr([&] { result.program = build_program(vertex_source, fragment_source); });
    return result;
}

// build with one of the loader's entry points replaced, and the loader's own put back before
// the caller checks anything, so that a failed check leaves no replacement to later tests.
template <typename Entry>
built build_replacing(Entry &entry, Entry replacement, const char *vertex_source,
                      const char *fragment_source)
{
    // The loader's entry points are plain function pointers that GL calls go through, so
    // overwriting one changes what build_program calls without touching the driver.
    Entry loaded = entry;
    entry = replacement;
    built result = build(vertex_source, fragment_source);
    entry = loaded;
    return result;
}

TEST(build_program, valid_sources_link_silently)
{
    built result =
        build_replacing(glad_glCreateProgram, recording_create_program, good_vertex, good_fragment);

    EXPECT_EQ(result.messages, "");
    EXPECT_EQ(result.program, created_program);
    EXPECT_EQ(program_parameter(result.program, GL_LINK_STATUS), GL_TRUE);
    glDeleteProgram(result.program);
}

TEST(build_program, vertex_error_still_compiles_fragment_then_reports_link)
{
    built result =
        build_replacing(glad_glCreateProgram, recording_create_program, bad_vertex, good_fragment);

    // The logs are read back from the shaders still attached, so this has to come before
    // glDeleteProgram.
    std::vector<GLuint> shaders = attached_shaders(result.program);
    ASSERT_EQ(shaders.size(), 2u);
    EXPECT_EQ(shader_parameter(shaders[0], GL_COMPILE_STATUS), GL_FALSE);
    EXPECT_EQ(shader_parameter(shaders[1], GL_COMPILE_STATUS), GL_TRUE);
    // Expected text is built from the driver's own logs, so the test does not depend on their
    // wording. Equality also shows that the valid fragment stage wrote nothing between the two
    // messages.
    EXPECT_EQ(result.messages,
              compile_message(shader_log(shaders[0])) + link_message(program_log(result.program)));
    EXPECT_NE(shader_log(shaders[0]), "");
    EXPECT_EQ(result.program, created_program);
    EXPECT_EQ(program_parameter(result.program, GL_LINK_STATUS), GL_FALSE);
    glDeleteProgram(result.program);
}

TEST(build_program, both_errors_report_vertex_then_fragment_then_link)
{
    built result = build(bad_vertex, bad_fragment);

    std::vector<GLuint> shaders = attached_shaders(result.program);
    ASSERT_EQ(shaders.size(), 2u);
    EXPECT_EQ(result.messages, compile_message(shader_log(shaders[0])) +
                                   compile_message(shader_log(shaders[1])) +
                                   link_message(program_log(result.program)));
    // With identical logs, messages in the wrong order would still compare equal above.
    EXPECT_NE(shader_log(shaders[0]), shader_log(shaders[1]));
    glDeleteProgram(result.program);
}

TEST(build_program, stages_that_do_not_match_report_only_the_link)
{
    built result = build(good_vertex, mismatched_fragment);

    // Guards the comparison below from passing on an empty log.
    EXPECT_NE(program_log(result.program), "");
    EXPECT_EQ(result.messages, link_message(program_log(result.program)));
    EXPECT_EQ(program_parameter(result.program, GL_LINK_STATUS), GL_FALSE);
    glDeleteProgram(result.program);
}

TEST(build_program, long_log_is_cut_after_511_characters)
{
    std::string fragment = long_log_fragment();
    built result = build(good_vertex, fragment.c_str());

    std::vector<GLuint> shaders = attached_shaders(result.program);
    ASSERT_EQ(shaders.size(), 2u);
    std::string full_log = shader_log(shaders[1]);
    // The log must be strictly longer than the limit, or substr would return it whole and the cut
    // would go untested.
    ASSERT_GT(full_log.size(), 511u);
    EXPECT_EQ(result.messages,
              compile_message(full_log.substr(0, 511)) + link_message(program_log(result.program)));
    glDeleteProgram(result.program);
}

TEST(build_program, shaders_are_freed_with_the_program)
{
    built result = build(good_vertex, good_fragment);

    std::vector<GLuint> shaders = attached_shaders(result.program);
    ASSERT_EQ(shaders.size(), 2u);
    // Deleting an attached shader only flags it; OpenGL frees it once it is detached, which
    // deleting the program does. The names are collected first because the program cannot be asked
    // for them afterwards.
    for (GLuint shader : shaders) {
        EXPECT_EQ(shader_parameter(shader, GL_DELETE_STATUS), GL_TRUE);
    }
    glDeleteProgram(result.program);
    for (GLuint shader : shaders) {
        EXPECT_EQ(glIsShader(shader), GL_FALSE);
    }
}

// OpenGL writes no status and no log for name 0: each stage and the link count as failed,
// with an empty log.
TEST(build_program, objects_that_could_not_be_created_are_failures)
{
    built no_shaders =
        build_replacing(glad_glCreateShader, failing_create_shader, good_vertex, good_fragment);

    EXPECT_EQ(no_shaders.messages, compile_message("") + compile_message("") +
                                       link_message(program_log(no_shaders.program)));
    glDeleteProgram(no_shaders.program);

    // Both stages compile here, so the link message stands alone, with an empty log because there
    // is no program to query.
    built no_program =
        build_replacing(glad_glCreateProgram, failing_create, good_vertex, good_fragment);

    EXPECT_EQ(no_program.program, 0u);
    EXPECT_EQ(no_program.messages, link_message(""));
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!glfwInit()) {
        std::fprintf(stderr, "test_builder: glfwInit failed (is DISPLAY set?)\n");
        return 1;
    }
    // Hints affect only windows created after them, so they precede glfwCreateWindow.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow *window = glfwCreateWindow(64, 64, "test_builder", nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "test_builder: no 3.3 core context\n");
        glfwTerminate();
        return 1;
    }
    // The loader looks up functions for the current context, so this must come before gladLoadGL.
    glfwMakeContextCurrent(window);
    if (!gladLoadGL(glfwGetProcAddress)) {
        std::fprintf(stderr, "test_builder: loader failed\n");
        return 1;
    }
    // Taken after loading, when the pointer is set, and before any test swaps it. All tests then
    // share this one context.
    real_create_program = glad_glCreateProgram;
    int status = RUN_ALL_TESTS();
    glfwDestroyWindow(window);
    glfwTerminate();
    return status;
}
