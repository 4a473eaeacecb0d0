#include "scaled_viewport.h"

#include <cmath>
#include <cstdint>

// GLFW's, in each of its builds from 3.3 on; glfw3native.h declares it only together with EGL's
// header. The EGL display of GLFW's contexts, null while GLFW has made no EGL context.
extern "C" void *glfwGetEGLDisplay(void);

namespace {

// EGL's types and values used here, as EGL's headers define them: the programs build without
// those headers and link no EGL library, and find EGL's functions through GLFW.
using egl_surface = void *;
using egl_int = std::int32_t;
using egl_boolean = unsigned int;
using get_current_surface_fn = egl_surface (*)(egl_int);
using query_surface_fn = egl_boolean (*)(void *, egl_surface, egl_int, egl_int *);
constexpr egl_int egl_height = 0x3056;
constexpr egl_int egl_width = 0x3057;
constexpr egl_int egl_draw = 0x3059;

// With the context current. On an EGL context glfwGetProcAddress asks eglGetProcAddress, which
// finds EGL's own functions too; all stay null where the context is not EGL's (GLX).
void look_up_egl(scaled_viewport &viewport)
{
    viewport.egl_display = glfwGetEGLDisplay();
    if (viewport.egl_display) {
        viewport.egl_get_current_surface = glfwGetProcAddress("eglGetCurrentSurface");
        viewport.egl_query_surface = glfwGetProcAddress("eglQuerySurface");
    }
    viewport.egl_looked_up = true;
}

// Records a new content scale and the viewport's size in pixels for it, its size in window units
// at that scale, as wanted; nothing while the window is minimised.
void want_size_for_scale(GLFWwindow *window, scaled_viewport &viewport, float content_scale_x,
                         float content_scale_y)
{
    int window_width = 0;
    int window_height = 0;
    int framebuffer_width = 0;
    int framebuffer_height = 0;
    glfwGetWindowSize(window, &window_width, &window_height);
    glfwGetFramebufferSize(window, &framebuffer_width, &framebuffer_height);
    if (window_width <= 0 || window_height <= 0) {
        return; // minimised: no scale to follow until it shows again
    }
    viewport.content_scale_x = content_scale_x;
    viewport.content_scale_y = content_scale_y;
    auto scaled = [](int window_units, int framebuffer_pixels, int window_pixels) {
        return static_cast<int>(
            std::lround(static_cast<double>(window_units) * framebuffer_pixels / window_pixels));
    };
    viewport.wanted_width_in_pixels =
        scaled(viewport.width_in_window_units, framebuffer_width, window_width);
    viewport.wanted_height_in_pixels =
        scaled(viewport.height_in_window_units, framebuffer_height, window_height);
}

// Whether the buffer that the frame is drawn into has the framebuffer size that GLFW reports, read
// anew each time since the window may have been resized meanwhile. Asked of EGL on an EGL context;
// taken as true elsewhere, and where EGL cannot tell.
bool buffer_has_framebuffer_size(GLFWwindow *window, scaled_viewport &viewport)
{
    if (!viewport.egl_looked_up) {
        look_up_egl(viewport);
    }
    if (!viewport.egl_get_current_surface || !viewport.egl_query_surface) {
        return true;
    }
    const auto get_current_surface =
        reinterpret_cast<get_current_surface_fn>(viewport.egl_get_current_surface);
    const auto query_surface = reinterpret_cast<query_surface_fn>(viewport.egl_query_surface);
    egl_surface surface = get_current_surface(egl_draw);
    egl_int buffer_width = 0;
    egl_int buffer_height = 0;
    if (!query_surface(viewport.egl_display, surface, egl_width, &buffer_width) ||
        !query_surface(viewport.egl_display, surface, egl_height, &buffer_height)) {
        return true;
    }
    int framebuffer_width = 0;
    int framebuffer_height = 0;
    glfwGetFramebufferSize(window, &framebuffer_width, &framebuffer_height);
    return buffer_width == framebuffer_width && buffer_height == framebuffer_height;
}

} // namespace

scaled_viewport first_viewport(GLFWwindow *window)
{
    scaled_viewport viewport{};
    // OpenGL sized the viewport to the buffer the context first drew into. That buffer may be
    // smaller than the framebuffer GLFW reports already, where the compositor gives the window
    // its scale before the first frame (mutter, KWin): so the size set is OpenGL's, and the size
    // for the window's scale is wanted from the start.
    GLint set[4] = {};
    glGetIntegerv(GL_VIEWPORT, set);
    viewport.width_in_pixels = set[2];
    viewport.height_in_pixels = set[3];
    glfwGetWindowSize(window, &viewport.width_in_window_units, &viewport.height_in_window_units);
    viewport.wanted_width_in_pixels = viewport.width_in_pixels;
    viewport.wanted_height_in_pixels = viewport.height_in_pixels;
    float content_scale_x = 0.0f;
    float content_scale_y = 0.0f;
    glfwGetWindowContentScale(window, &content_scale_x, &content_scale_y);
    want_size_for_scale(window, viewport, content_scale_x, content_scale_y);
    return viewport;
}

void follow_framebuffer_scale(GLFWwindow *window, scaled_viewport &viewport)
{
    float content_scale_x = 0.0f;
    float content_scale_y = 0.0f;
    glfwGetWindowContentScale(window, &content_scale_x, &content_scale_y);
    if (content_scale_x != viewport.content_scale_x ||
        content_scale_y != viewport.content_scale_y) {
        want_size_for_scale(window, viewport, content_scale_x, content_scale_y);
    }
    bool size_wanted = viewport.wanted_width_in_pixels != viewport.width_in_pixels ||
                       viewport.wanted_height_in_pixels != viewport.height_in_pixels;
    if (size_wanted && buffer_has_framebuffer_size(window, viewport)) {
        viewport.width_in_pixels = viewport.wanted_width_in_pixels;
        viewport.height_in_pixels = viewport.wanted_height_in_pixels;
        glViewport(0, 0, viewport.width_in_pixels, viewport.height_in_pixels);
    }
}
