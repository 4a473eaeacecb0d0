#pragma once

// Whether the connection to the window system has failed for good, which GLFW does not always
// act on. On Wayland GLFW takes a connection that it finds lost for a close request; but where the
// compositor went away with events still queued for the program (KWin, as it exits), GLFW's next
// event poll waits for them for ever, busy on one core. So the frame loop asks first, and takes a
// lost connection for a close request itself. Never lost on X11, where Xlib ends the program.

#include "opengl.h"

// What watch_display found: the Wayland display's connection and libwayland's function that
// tells its error; both null on X11, and with a GLFW built for X11 alone.
struct display_watch {
    void *wayland_display;
    int (*display_error)(void *display);
};

// Looked up once the window is open, through the dynamic loader: a GLFW built for X11 alone has
// no glfwGetWaylandDisplay, and GLFW 3.4 loads libwayland-client itself, in a scope of its own.
display_watch watch_display();

// Whether the connection has failed for good, as libwayland keeps it.
bool display_lost(const display_watch &watch);
