"""What the test sessions (xvfb_session, wayland_session) share: the environment they give what
runs in them, their private X server, how they say they cannot be had, and their command line.

A session is a context manager that yields the changes it makes to the environment of what runs
in it (a value of None removes a variable); run_tests applies them to its own process, and a
session's command line to the command it runs. Its runtime folder, of its own, holds the cache
folder too, which GTK's image loader writes to (under libdecor's GTK plugin on Wayland): a test
writes nothing to the home folder.
"""

import argparse
import os
import select
import subprocess
import sys

from harness import processes

# The status with which a test or a session that cannot be had here ends: CTest counts it as a
# skip (SKIP_RETURN_CODE).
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


class Unavailable(Exception):
    """A session that cannot be had here; the message says why."""


def renderer_env(driver="llvmpipe"):
    env = dict(COMMON_RENDERER_ENV, GALLIUM_DRIVER=driver)
    if driver == "zink":
        # Mesa 26 loads zink for a software context only when asked by name as well.
        env["MESA_LOADER_DRIVER_OVERRIDE"] = "zink"
    return env


def start_xvfb(size=(1280, 1024)):
    """Starts Xvfb with a screen of size pixels on a free display number and returns
    (process, display name)."""
    read_end, write_end = os.pipe()
    xvfb = processes.start(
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
            processes.kill_group(xvfb)
            os.close(read_end)
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def command_line(name, add_arguments, session):
    """The command line of a session: NAME [OPTIONS] COMMAND [ARG...] runs the command in the
    session and ends with its status, or with SKIPPED where the session cannot be had.
    add_arguments(parser) adds the session's options; session(args) is the session."""
    parser = argparse.ArgumentParser(prog="python3 -m harness." + name,
                                     description=sys.modules["__main__"].__doc__)
    add_arguments(parser)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if not args.command:
        parser.error("no command given")
    processes.end_on_signals()
    try:
        with session(args) as changes:
            env = processes.merged_env(os.environ, changes)
            status = subprocess.call(args.command, env=env)
    except Unavailable as reason:
        print("%s: skipped: %s" % (name, reason), flush=True)
        sys.exit(SKIPPED)
    sys.exit(status)
