"""weston, on its X11 backend in a private Xvfb: the reference compositor. It has no way for
the tests to type or to ask a window to close, so its runs picture the programs only."""

import os
import subprocess

from harness import processes, session
from harness.compositors import Compositor

# Logical size of the output, in window units.
OUTPUT_SIZE = (1280, 1024)

PACKAGES = """
weston weston weston weston weston weston
"""


def start(runtime_dir, scale, started, xwayland=False, socket="wayland-session", **settings):
    """weston with settings added to its environment."""
    assert not xwayland and scale == int(scale), "weston runs native at whole scales here"
    # The X11 backend offers a seat, as the headless one does not: GLFW 3.4 crashes in
    # glfwInit without one. Its output is a window that fills the private Xvfb's screen, which
    # weston reaches with the cookie that Xvfb lets in.
    x_clients = session.start_xvfb(
        runtime_dir, started, (OUTPUT_SIZE[0] * int(scale), OUTPUT_SIZE[1] * int(scale)))
    log = os.path.join(runtime_dir, "weston.log")
    # --width and --height are logical: the output has scale times as many pixels. pixman
    # composites on the CPU, the same on every machine, with no OpenGL of its own.
    weston = processes.start(
        ["weston", "--backend=x11-backend.so", "--use-pixman", "--socket=" + socket,
         "--width=%d" % OUTPUT_SIZE[0], "--height=%d" % OUTPUT_SIZE[1], "--idle-time=0",
         "--scale=%d" % scale, "--log=" + log],
        env=processes.merged_env(os.environ, {"XDG_RUNTIME_DIR": runtime_dir, **x_clients,
                                              "WAYLAND_DISPLAY": None, **settings}),
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    started.append(weston)
    socket_path = os.path.join(runtime_dir, socket)
    session.wait_for(lambda: session.accepts(socket_path), weston, "weston", log)
    return {"WAYLAND_DISPLAY": socket}


COMPOSITOR = Compositor(name="weston", start=start, set_scale=None, packages=PACKAGES,
                        runs=[("frames", 1), ("scaled", 2)])
