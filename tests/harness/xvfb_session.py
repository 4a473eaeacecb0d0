"""A private Xvfb display, which lets in only what runs in the session (it holds the cookie), and
one of Mesa's software renderers.

Every test runs this way (or in wayland_session), so tests never open windows on the user's
screen, can run side by side, and compare the same pixels on every machine. No Wayland display
is reachable from what runs in it: a GLFW that prefers Wayland (3.4 does, whenever it finds a
compositor's socket) would otherwise open its windows on the user's desktop.

Command line: python3 -m harness.xvfb_session [--driver llvmpipe|softpipe|zink] COMMAND [ARG...]
"""

import contextlib
import os
import tempfile

from harness import processes
from harness.session import (DRIVERS, UNREACHABLE_WAYLAND_DISPLAY, command_line, renderer_env,
                             shader_cache_env, start_xvfb)


def in_session(env):
    """Whether env is one that xvfb_session gives, with the default renderer."""
    wanted = dict(renderer_env(), WAYLAND_DISPLAY=UNREACHABLE_WAYLAND_DISPLAY)
    return bool(env.get("DISPLAY")) and all(env.get(k) == v for k, v in wanted.items())


@contextlib.contextmanager
def xvfb_session(driver="llvmpipe"):
    """The session, as the changes it makes to the environment."""
    # Mode 0700, as the runtime folder must be: zink's Vulkan loader refuses others. It holds
    # Xvfb's cookie too, which what runs in the session is given.
    with tempfile.TemporaryDirectory(prefix="xvfb-session-") as runtime_dir:
        started = []
        try:
            clients = start_xvfb(runtime_dir, started)
            yield {"XDG_RUNTIME_DIR": runtime_dir, **clients,
                   "XDG_CACHE_HOME": os.path.join(runtime_dir, "cache"),
                   "XDG_SESSION_TYPE": "x11", "WAYLAND_DISPLAY": UNREACHABLE_WAYLAND_DISPLAY,
                   **renderer_env(driver), **shader_cache_env()}
        finally:
            processes.stop_all(started)


@contextlib.contextmanager
def for_this_process():
    """This process in a session with the default renderer while the context lasts, so that
    what it starts meanwhile runs there: its own, unless it runs in one already (as the tests'
    commands do). The commands outside the tests that run programs (the picture command, the
    benchmark) take it: the same pixels on every machine, and no window on the user's screen."""
    if in_session(os.environ):
        yield
        return
    with xvfb_session() as changes:
        saved = dict(os.environ)
        processes.change_environ(changes)
        try:
            yield
        finally:
            os.environ.clear()
            os.environ.update(saved)


def add_arguments(parser):
    parser.add_argument("--driver", choices=DRIVERS, default="llvmpipe")


if __name__ == "__main__":
    command_line("xvfb_session", add_arguments, lambda args: xvfb_session(args.driver))
