"""What both test sessions (xvfb_session.py, wayland_session.py) share: the environment they
give their command, their private X server, and the way they end when they cannot be had."""

import os
import select
import subprocess
import sys

# The status with which a session that cannot be had here ends: CTest counts it as a skip.
SKIPPED = 77

# Mesa's software renderer whatever GPU the machine has; two rasteriser threads keep parallel
# tests from oversubscribing small machines; no shader cache written to the home folder.
COMMON_RENDERER_ENV = {
    "LIBGL_ALWAYS_SOFTWARE": "1",
    "LP_NUM_THREADS": "2",
    "MESA_SHADER_CACHE_DISABLE": "true",
}
# Mesa's three software implementations of OpenGL: its two rasterisers, and zink, OpenGL over
# Vulkan (here over lavapipe, Mesa's software Vulkan), the path that many desktops take.
DRIVERS = ("llvmpipe", "softpipe", "zink")

# libwayland takes an absolute WAYLAND_DISPLAY as the socket's path, without looking in
# XDG_RUNTIME_DIR, so this one can never be reached.
UNREACHABLE_WAYLAND_DISPLAY = "/nonexistent/wayland-display"


def skip(who, reason):
    """Ends a session, or a test that cannot run here, as skipped, saying why."""
    print("%s: skipped: %s" % (who, reason), flush=True)
    sys.exit(SKIPPED)


def renderer_env(driver="llvmpipe"):
    return dict(COMMON_RENDERER_ENV, GALLIUM_DRIVER=driver)


def private_env(runtime_dir, **settings):
    """The environment of a command run in a session: the caller's, with a runtime folder of
    the session's own (so that no compositor socket of the user's lies in it), and with the
    session's settings, where None removes a variable."""
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir, **settings)
    return {name: value for name, value in env.items() if value is not None}


def in_session(env):
    """Whether env is one that xvfb_session.py gives its command, with the default renderer."""
    wanted = dict(renderer_env(), WAYLAND_DISPLAY=UNREACHABLE_WAYLAND_DISPLAY)
    return bool(env.get("DISPLAY")) and all(env.get(k) == v for k, v in wanted.items())


def start_xvfb(size=(1280, 1024)):
    """Starts Xvfb with a screen of size pixels on a free display number and returns
    (process, display name)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % size,
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], 30)
        chunk = os.read(read_end, 16) if ready else b""
        if not chunk:
            xvfb.kill()
            sys.exit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def stop(process):
    process.terminate()
    process.wait()
