#!/usr/bin/env python3
"""Runs a command on a private Xvfb display and Mesa's software renderer, then stops Xvfb.

Every test runs this way, so tests never open windows on the user's screen, can run side by
side, and compare the same pixels on every machine.

Usage: xvfb_session.py COMMAND [ARG...]
"""

import os
import select
import subprocess
import sys

# Mesa's llvmpipe whatever GPU the machine has; two rasteriser threads keep parallel tests from
# oversubscribing small machines; no shader cache written to the home folder.
RENDERER_ENV = {
    "LIBGL_ALWAYS_SOFTWARE": "1",
    "GALLIUM_DRIVER": "llvmpipe",
    "LP_NUM_THREADS": "2",
    "MESA_SHADER_CACHE_DISABLE": "true",
}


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
    """Whether env is one that this script gives its command: a display, and the renderer."""
    return bool(env.get("DISPLAY")) and all(env.get(k) == v for k, v in RENDERER_ENV.items())


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, **RENDERER_ENV)
    env.pop("WAYLAND_DISPLAY", None)
    try:
        status = subprocess.call(sys.argv[1:], env=env)
    finally:
        xvfb.terminate()
        xvfb.wait()
    sys.exit(status)


if __name__ == "__main__":
    main()
