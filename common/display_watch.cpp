#include "display_watch.h"

#include <dlfcn.h>

namespace {

using get_wayland_display_fn = void *(*)();
using display_error_fn = int (*)(void *);

} // namespace

display_watch watch_display()
{
    display_watch watch{nullptr, nullptr};
    // Only where libwayland-client is loaded already: GLFW 3.4 loads it only to try Wayland, and
    // its glfwGetWaylandDisplay reports an error to the program on X11.
    void *wayland = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!wayland) {
        return watch;
    }
    auto display_error = reinterpret_cast<display_error_fn>(dlsym(wayland, "wl_display_get_error"));
    auto get_wayland_display =
        reinterpret_cast<get_wayland_display_fn>(dlsym(RTLD_DEFAULT, "glfwGetWaylandDisplay"));
    // GLFW keeps the library loaded until glfwTerminate, after the frame loop.
    dlclose(wayland);
    if (display_error && get_wayland_display) {
        watch.wayland_display = get_wayland_display();
        watch.display_error = display_error;
    }
    return watch;
}

bool display_lost(const display_watch &watch)
{
    return watch.wayland_display && watch.display_error(watch.wayland_display) != 0;
}
