#!/usr/bin/env python3
"""Runs a command on a private Xvfb display and one of Mesa's software renderers, then stops
Xvfb.

Every test runs this way (or under wayland_session.py), so tests never open windows on the
user's screen, can run side by side, and compare the same pixels on every machine. No Wayland
display is reachable from the command: a GLFW that prefers Wayland (3.4 does, whenever it finds
a compositor's socket) would otherwise open its windows on the user's desktop.

Usage: xvfb_session.py [--driver llvmpipe|softpipe|zink] COMMAND [ARG...]
"""

import argparse
import os
import select
import subprocess
import sys
import tempfile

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


def renderer_env(driver="llvmpipe"):
    return dict(COMMON_RENDERER_ENV, GALLIUM_DRIVER=driver)


def private_env(runtime_dir, **settings):
    """The environment of a command run in a session: the caller's, with a runtime folder of
    the session's own (so that no compositor socket of the user's lies in it), and with the
    session's settings, where None removes a variable."""
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir, **settings)
    return {name: value for name, value in env.items() if value is not None}


def start_xvfb():
    """Starts Xvfb on a free display number and returns (process, display name)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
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
            sys.exit("xvfb_session: Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def in_session(env):
    """Whether env is one that this script gives its command, with the default renderer."""
    wanted = dict(renderer_env(), WAYLAND_DISPLAY=UNREACHABLE_WAYLAND_DISPLAY)
    return bool(env.get("DISPLAY")) and all(env.get(k) == v for k, v in wanted.items())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--driver", choices=DRIVERS, default="llvmpipe")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if not args.command:
        parser.error("no command given")
    xvfb, display = start_xvfb()
    try:
        # Mode 0700, as the runtime folder must be: zink's Vulkan loader refuses others.
        with tempfile.TemporaryDirectory(prefix="xvfb-session-") as runtime_dir:
            env = private_env(runtime_dir, DISPLAY=display, XDG_SESSION_TYPE="x11",
                              WAYLAND_DISPLAY=UNREACHABLE_WAYLAND_DISPLAY,
                              **renderer_env(args.driver))
            status = subprocess.call(args.command, env=env)
    finally:
        xvfb.terminate()
        xvfb.wait()
    sys.exit(status)


if __name__ == "__main__":
    main()
