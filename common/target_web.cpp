// The web: emscripten's GLFW on a WebGL 2 context, whose functions emscripten links directly, so
// there is no loader. The shaders are GLSL ES 3.00, Escape comes through a key callback, the
// canvas's buffer follows its CSS size and the device pixel ratio, and the browser calls each
// frame.

#include "target.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The page's canvas, which emscripten's GLFW draws into.
constexpr char canvas[] = "#canvas";

// Escape's press, until escape_pressed reads it: the window's user pointer, set to the window.
// emscripten's GLFW has no sticky keys, and a press and release between two frames would be
// lost to glfwGetKey.
void note_escape(GLFWwindow *window, int key, int, int action, int)
{
    if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS) {
        glfwSetWindowUserPointer(window, window);
    }
}

struct frame_loop {
    bool (*pass)(void *run);
    int (*end)(void *run);
    void *run;
};

void run_frame(void *data)
{
    const frame_loop &loop = *static_cast<const frame_loop *>(data);
    if (!loop.pass(loop.run)) {
        emscripten_cancel_main_loop();
        std::exit(loop.end(loop.run));
    }
}

} // namespace

extern "C" void emscripten_glEnable(GLenum capability);

// Takes the place of emscripten's glEnable, which it calls for every capability but one.
// WebGL draws each point at the gl_PointSize that its vertex shader writes, and has no switch for
// it: enabling GL_PROGRAM_POINT_SIZE, as a scene written for OpenGL does, would be an invalid
// capability there.
extern "C" void glEnable(GLenum capability)
{
    if (capability != GL_PROGRAM_POINT_SIZE) {
        emscripten_glEnable(capability);
    }
}

// The viewport's size as last set, which the canvas's buffer may have lost since.
struct frame_state {
    int width;
    int height;
};

bool load_opengl()
{
    return true;
}

// GLSL ES 3.00 takes "#version 300 es" as its very first line, and a fragment shader needs a
// default precision for floats. They replace everything up to the scene's version line, and a
// #line numbers what follows as in the scene's source, so that the compiler's messages name the
// scene's own lines. A source without a version line is given as it is.
void set_shader_source(GLuint shader, const char *source)
{
    const char *version = std::strncmp(source, "#version", 8) == 0 ? source : nullptr;
    if (!version) {
        version = std::strstr(source, "\n#version");
        version = version ? version + 1 : nullptr;
    }
    if (!version) {
        glShaderSource(shader, 1, &source, nullptr);
        return;
    }
    const char *rest = std::strchr(version, '\n');
    rest = rest ? rest + 1 : version + std::strlen(version);
    int lines_replaced = 0;
    for (const char *c = source; c != rest; ++c) {
        lines_replaced += *c == '\n';
    }
    std::string text = "#version 300 es\nprecision highp float;\nprecision highp int;\n#line " +
                       std::to_string(lines_replaced + 1) + "\n" + rest;
    const char *es_source = text.c_str();
    glShaderSource(shader, 1, &es_source, nullptr);
}

void keep_escape_presses(GLFWwindow *window)
{
    glfwSetKeyCallback(window, note_escape);
}

bool escape_pressed(GLFWwindow *window)
{
    bool pressed = glfwGetWindowUserPointer(window) != nullptr;
    glfwSetWindowUserPointer(window, nullptr);
    return pressed;
}

frame_state *start_frames(GLFWwindow *)
{
    return new frame_state{0, 0};
}

// The buffer's size is the canvas's CSS size times the device pixel ratio, both read every frame:
// the ratio changes with the page's zoom and when the window moves to another screen. Sizing the
// canvas empties its buffer, so it comes before the clear.
void clear_frame(GLFWwindow *, frame_state &state)
{
    double css_width = 0.0;
    double css_height = 0.0;
    emscripten_get_element_css_size(canvas, &css_width, &css_height);
    double ratio = emscripten_get_device_pixel_ratio();
    int width = static_cast<int>(std::lround(css_width * ratio));
    int height = static_cast<int>(std::lround(css_height * ratio));
    int buffer_width = 0;
    int buffer_height = 0;
    emscripten_get_canvas_element_size(canvas, &buffer_width, &buffer_height);
    if (buffer_width != width || buffer_height != height) {
        emscripten_set_canvas_element_size(canvas, width, height);
    }
    if (state.width != width || state.height != height) {
        glViewport(0, 0, width, height);
        state = frame_state{width, height};
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void stop_frames(frame_state *state)
{
    delete state;
}

// The browser's animation frames pace the loop (fps 0). Simulating an infinite loop leaves this
// call without returning and keeps the stack as it is, with the run that the caller holds on it,
// for the frames to come.
int run_frame_loop(bool (*pass)(void *run), int (*end)(void *run), void *run)
{
    frame_loop loop{pass, end, run};
    emscripten_set_main_loop_arg(run_frame, &loop, 0, true);
    return 0; // not reached: the status is exit's, in run_frame
}
