"""Natively on Wayland: a compositor of the session's own, with a GLFW that has a Wayland backend
and Mesa's software renderer.

The compositor is weston or sway, with an output scaled by --scale: 2 is a HiDPI screen. weston
runs on its X11 backend, in a private Xvfb that nothing else reaches; sway (with wtype and
swaymsg, reached through the WAYLAND_DISPLAY and SWAYSOCK given to what runs in it) runs
headless, and can type, ask windows to close and resize them.

The GLFW is the one the build's programs load where it has a Wayland backend (GLFW 3.4 has
both); else (3.3, built for X11) Debian's libglfw3-wayland, GLFW 3.3 built for Wayland, which
conflicts with the X11 build but has the same soname: it is fetched with apt-get (which checks
it against the signed package index), unpacked into the build tree once (or into the folder that
WAYLAND_SESSION_GLFW_DIR names), and found first through LD_LIBRARY_PATH. What runs in the
session learns which GLFW it has from WAYLAND_SESSION_GLFW (the library's path), and the
session's first line of output says it too. Where no Wayland GLFW can be had (no apt-get, or the
fetch fails), the session cannot be had, and says why.

Command line: python3 -m harness.wayland_session [--compositor weston|sway] [--scale N] COMMAND
"""

import contextlib
import fcntl
import glob
import os
import shutil
import socket
import subprocess
import tempfile
import time

from harness import build_tree, processes
from harness.session import Unavailable, command_line, renderer_env, start_xvfb

# Logical size of the output, in window units: room for a window grown to 1000 x 800.
OUTPUT_SIZE = (1280, 1024)
NOBODY = 65534


class NoWaylandGlfw(Exception):
    """No GLFW with a Wayland backend can be had here; the message says why."""


def wayland_glfw():
    """A GLFW with a Wayland backend for the build's programs: (the folder to put first on
    LD_LIBRARY_PATH, None for the programs' own GLFW; build_tree.Glfw)."""
    glfw = build_tree.programs_glfw()
    if glfw.wayland:
        return None, glfw
    # Unpacked once for a build tree, or for those that WAYLAND_SESSION_GLFW_DIR makes share it.
    root = os.environ.get("WAYLAND_SESSION_GLFW_DIR") or build_tree.path("glfw-wayland")
    # Tests run side by side: one fetches, the others wait for it.
    with open(root + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not unpacked_library(root):
            fetch_glfw_wayland(root, glfw.text)
    library = unpacked_library(root)
    return os.path.dirname(library), build_tree.Glfw(library)


def library_path(libdir):
    """LD_LIBRARY_PATH with the folder of a Wayland GLFW first, libdir as wayland_glfw() gives
    it: None for the programs' own GLFW, which leaves the caller's as it is."""
    return os.pathsep.join(filter(None, [libdir and processes.loader_path(libdir),
                                         os.environ.get("LD_LIBRARY_PATH")])) or None


def unpacked_library(root):
    """The library of GLFW's Wayland build unpacked at root; None before it is."""
    found = glob.glob(os.path.join(root, "usr", "lib", "*", "libglfw.so.3"))
    return found[0] if found else None


def fetch_glfw_wayland(root, programs_version):
    """Fetches Debian's libglfw3-wayland and unpacks it at root, whole or not at all."""
    if not shutil.which("apt-get") or not shutil.which("dpkg-deb"):
        raise NoWaylandGlfw("the programs' GLFW %s has no Wayland backend, and Debian's "
                            "libglfw3-wayland cannot be fetched without apt-get and dpkg-deb"
                            % programs_version)
    with tempfile.TemporaryDirectory() as download_dir, \
            tempfile.TemporaryDirectory(dir=os.path.dirname(root)) as work_dir:
        # apt-get downloads as its own user where it can; let it write here.
        os.chmod(download_dir, 0o777)
        done = subprocess.run(["apt-get", "download", "libglfw3-wayland"], cwd=download_dir,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        debs = glob.glob(os.path.join(download_dir, "libglfw3-wayland_*.deb"))
        if done.returncode != 0 or len(debs) != 1:
            raise NoWaylandGlfw("apt-get download libglfw3-wayland failed:\n"
                                + done.stdout + done.stderr)
        # Unpacked beside root, and moved there only once it holds a Wayland GLFW.
        unpacked = os.path.join(work_dir, "glfw-wayland")
        done = subprocess.run(["dpkg-deb", "-x", debs[0], unpacked], capture_output=True,
                              text=True)
        if done.returncode != 0:
            raise NoWaylandGlfw("dpkg-deb -x %s failed:\n%s" % (debs[0], done.stderr))
        library = unpacked_library(unpacked)
        if not library:
            # Debian 13's is an empty package: its libglfw3 has both backends.
            raise NoWaylandGlfw("%s holds no libglfw.so.3" % os.path.basename(debs[0]))
        glfw = build_tree.Glfw(library)
        if not glfw.wayland:
            raise NoWaylandGlfw("%s holds GLFW %s, without Wayland"
                                % (os.path.basename(debs[0]), glfw.text))
        shutil.rmtree(root, ignore_errors=True)
        os.rename(unpacked, root)


def accepts(path):
    """Whether a server accepts connections on the Unix socket at path. A compositor makes its
    socket file (bind) before it listens on it, so the file alone is no sign that it is ready."""
    with socket.socket(socket.AF_UNIX) as client:
        try:
            client.connect(path)
        except OSError:
            return False
    return True


def wait_for(ready, started, what, log):
    """Waits until ready() gives the compositor's sockets, and returns them; stops what was
    started and raises RuntimeError if the compositor (the first of started) fails. ready() is
    asked until it answers, and no more: each time it connects to the compositor."""
    deadline = time.monotonic() + 30
    while True:
        sockets = ready()
        if sockets:
            return sockets
        if started[0].poll() is not None or time.monotonic() > deadline:
            for process in started:
                processes.kill_group(process)
            with open(log) as file:
                raise RuntimeError("%s did not start:\n%s" % (what, file.read()))
        time.sleep(0.02)


def start_weston(runtime_dir, scale, socket="wayland-session", **settings):
    """Starts weston, with settings added to its environment; returns (its processes, to stop
    in turn, and the settings for the command)."""
    # The X11 backend offers a seat, as the headless one does not: GLFW 3.4 crashes in glfwInit
    # without one. Its output is a window that fills the private Xvfb's screen.
    xvfb, display = start_xvfb((OUTPUT_SIZE[0] * scale, OUTPUT_SIZE[1] * scale))
    log = os.path.join(runtime_dir, "weston.log")
    # --width and --height are logical: the output has scale times as many pixels. pixman
    # composites on the CPU, the same on every machine, with no OpenGL of its own.
    weston = processes.start(
        ["weston", "--backend=x11-backend.so", "--use-pixman", "--socket=" + socket,
         "--width=%d" % OUTPUT_SIZE[0], "--height=%d" % OUTPUT_SIZE[1], "--idle-time=0",
         "--scale=%d" % scale, "--log=" + log],
        env=processes.merged_env(os.environ, {"XDG_RUNTIME_DIR": runtime_dir, "DISPLAY": display,
                                              "WAYLAND_DISPLAY": None, **settings}),
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    started = [weston, xvfb]
    wait_for(lambda: accepts(os.path.join(runtime_dir, socket)), started, "weston", log)
    return started, {"WAYLAND_DISPLAY": socket}


SWAY_CONFIG = """\
output HEADLESS-1 resolution {width}x{height} scale {scale}
xwayland disable
default_border none
# Tiled, a window would take the size of the output.
for_window [title=".*"] floating enable
"""


def start_sway(runtime_dir, scale):
    """Returns (its processes, to stop in turn, and the settings for the command)."""
    config = os.path.join(runtime_dir, "sway.conf")
    with open(config, "w") as file:
        file.write(SWAY_CONFIG.format(width=OUTPUT_SIZE[0] * scale,
                                      height=OUTPUT_SIZE[1] * scale, scale=scale))
    command = ["sway", "-c", config]
    if os.geteuid() == 0:
        # sway refuses to run as root; the programs may.
        os.chown(runtime_dir, NOBODY, NOBODY)
        os.chmod(config, 0o644)
        command = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                   "--clear-groups"] + command
    log = os.path.join(runtime_dir, "sway.log")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": runtime_dir,
           "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
    with open(log, "w") as output:
        sway = processes.start(command, env=env, stdin=subprocess.DEVNULL, stdout=output,
                               stderr=subprocess.STDOUT)

    def sockets():
        """sway names its sockets itself: (display, IPC), once both accept connections."""
        displays = [name for name in os.listdir(runtime_dir) if name.startswith("wayland-")
                    and not name.endswith(".lock")]
        ipc = glob.glob(os.path.join(runtime_dir, "sway-ipc.*.sock"))
        if displays and ipc and accepts(os.path.join(runtime_dir, displays[0])) and accepts(ipc[0]):
            return displays[0], ipc[0]
        return None

    display, ipc = wait_for(sockets, [sway], "sway", log)
    return [sway], {"WAYLAND_DISPLAY": display, "SWAYSOCK": ipc}


COMPOSITORS = {"weston": start_weston, "sway": start_sway}


@contextlib.contextmanager
def wayland_session(compositor="weston", scale=1):
    """The session, as the changes it makes to the environment."""
    try:
        libdir, glfw = wayland_glfw()
    except NoWaylandGlfw as reason:
        raise Unavailable("no GLFW with a Wayland backend: %s" % reason)
    print("wayland_session: %s on GLFW %s (%s)" % (compositor, glfw.text, glfw.path), flush=True)
    # Directly under /tmp, where sway wants it, and of mode 0700.
    runtime_dir = tempfile.mkdtemp(prefix="wayland-session-", dir="/tmp")
    try:
        started, settings = COMPOSITORS[compositor](runtime_dir, scale)
        try:
            yield {"XDG_RUNTIME_DIR": runtime_dir, "DISPLAY": None,
                   "XDG_CACHE_HOME": os.path.join(runtime_dir, "cache"),
                   "XDG_SESSION_TYPE": "wayland", "LD_LIBRARY_PATH": library_path(libdir),
                   "WAYLAND_SESSION_GLFW": glfw.path, "WAYLAND_SESSION_SCALE": str(scale),
                   **settings, **renderer_env()}
        finally:
            for process in started:
                processes.stop(process)
    finally:
        shutil.rmtree(runtime_dir, ignore_errors=True)


def add_arguments(parser):
    parser.add_argument("--compositor", choices=sorted(COMPOSITORS), default="weston")
    parser.add_argument("--scale", type=int, default=1)


if __name__ == "__main__":
    command_line("wayland_session", add_arguments,
                 lambda args: wayland_session(args.compositor, args.scale))
