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
import subprocess
import sys
import tempfile

from session_env import (DRIVERS, UNREACHABLE_WAYLAND_DISPLAY, private_env, renderer_env,
                         start_xvfb, stop)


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
        stop(xvfb)
    sys.exit(status)


if __name__ == "__main__":
    main()
