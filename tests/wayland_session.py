#!/usr/bin/env python3
"""Runs a command natively on Wayland: in a headless compositor of its own, with GLFW's Wayland
build and Mesa's software renderer, then stops the compositor.

The compositor is weston or sway, with an output scaled by --scale: 2 is a HiDPI screen. weston
has no seat, so nothing can type into its windows or ask them to close; sway (with wtype and
swaymsg, reached through the WAYLAND_DISPLAY and SWAYSOCK given to the command) can do both,
and can resize windows.

GLFW's Wayland build is Debian's libglfw3-wayland, which conflicts with the X11 build that the
programs are built against but has the same soname; it is fetched with apt-get (which checks it
against the signed package index) and unpacked into the build tree once, and the programs find
it first through LD_LIBRARY_PATH. Where it cannot be had (no apt-get), the command is not run
and the session ends with status 77, which CTest reports as a skip.

Usage: wayland_session.py [--compositor weston|sway] [--scale N] COMMAND [ARG...]
"""

import argparse
import fcntl
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

import build_tree
import xvfb_session

SKIPPED = 77
# Logical size of the output, in window units: room for a window grown to 1000 x 800.
OUTPUT_SIZE = (1280, 1024)
NOBODY = 65534


def unpacked_glfw(root):
    """The library files of GLFW's Wayland build unpacked at root; none before it is."""
    return glob.glob(os.path.join(root, "usr", "lib", "*", "libglfw.so.3"))


def glfw_wayland_libdir(build_dir=build_tree.BUILD_DIR):
    """The folder that holds GLFW's Wayland build, fetched on first use; None with a reason on
    stderr where it cannot be had."""
    root = os.path.join(build_dir, "glfw-wayland")
    os.makedirs(build_dir, exist_ok=True)
    # Tests run side by side: one fetches, the others wait for it.
    with open(root + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        found = unpacked_glfw(root)
        if not found:
            found = fetch_glfw_wayland(root)
    return os.path.dirname(found[0]) if found else None


def fetch_glfw_wayland(root):
    if not shutil.which("apt-get") or not shutil.which("dpkg-deb"):
        print("wayland_session: GLFW's Wayland build comes from Debian's libglfw3-wayland, and "
              "this machine has no apt-get", file=sys.stderr)
        return []
    with tempfile.TemporaryDirectory() as download_dir:
        # apt-get downloads as its own user where it can; let it write here.
        os.chmod(download_dir, 0o777)
        done = subprocess.run(["apt-get", "download", "libglfw3-wayland"], cwd=download_dir,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        debs = glob.glob(os.path.join(download_dir, "libglfw3-wayland_*.deb"))
        if done.returncode != 0 or len(debs) != 1:
            print("wayland_session: apt-get download libglfw3-wayland failed:\n"
                  + done.stdout + done.stderr, file=sys.stderr)
            return []
        unpacked = root + ".new"
        shutil.rmtree(unpacked, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-x", debs[0], unpacked], check=True)
        os.rename(unpacked, root)
    return unpacked_glfw(root)


def wait_for(ready, process, what, log):
    """Waits until ready() gives the compositor's sockets, and returns them; ends the session
    if the compositor fails."""
    deadline = time.monotonic() + 30
    while not ready():
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            with open(log) as file:
                sys.exit("wayland_session: %s did not start:\n%s" % (what, file.read()))
        time.sleep(0.02)
    return ready()


def start_weston(runtime_dir, scale, socket="wayland-session"):
    """Returns (process, settings for the command)."""
    log = os.path.join(runtime_dir, "weston.log")
    # --width and --height are logical: the output has scale times as many pixels.
    weston = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", "--socket=" + socket,
         "--width=%d" % OUTPUT_SIZE[0], "--height=%d" % OUTPUT_SIZE[1], "--idle-time=0",
         "--scale=%d" % scale, "--log=" + log],
        env=xvfb_session.private_env(runtime_dir, DISPLAY=None, WAYLAND_DISPLAY=None),
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    wait_for(lambda: os.path.exists(os.path.join(runtime_dir, socket)), weston, "weston", log)
    return weston, {"WAYLAND_DISPLAY": socket}


SWAY_CONFIG = """\
output HEADLESS-1 resolution {width}x{height} scale {scale}
xwayland disable
default_border none
# Tiled, a window would take the size of the output.
for_window [title=".*"] floating enable
"""


def start_sway(runtime_dir, scale):
    """Returns (process, settings for the command)."""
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
        sway = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                stderr=subprocess.STDOUT)

    def sockets():
        """sway names its sockets itself: (display, IPC), once both are there."""
        displays = [name for name in os.listdir(runtime_dir) if name.startswith("wayland-")
                    and not name.endswith(".lock")]
        ipc = glob.glob(os.path.join(runtime_dir, "sway-ipc.*.sock"))
        return (displays[0], ipc[0]) if displays and ipc else None

    display, ipc = wait_for(sockets, sway, "sway", log)
    return sway, {"WAYLAND_DISPLAY": display, "SWAYSOCK": ipc}


COMPOSITORS = {"weston": start_weston, "sway": start_sway}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--compositor", choices=sorted(COMPOSITORS), default="weston")
    parser.add_argument("--scale", type=int, default=1)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if not args.command:
        parser.error("no command given")
    libdir = glfw_wayland_libdir()
    if not libdir:
        sys.exit(SKIPPED)
    # Directly under /tmp, where sway wants it, and of mode 0700.
    runtime_dir = tempfile.mkdtemp(prefix="wayland-session-", dir="/tmp")
    try:
        compositor, settings = COMPOSITORS[args.compositor](runtime_dir, args.scale)
        library_path = os.pathsep.join(filter(None, [libdir, os.environ.get("LD_LIBRARY_PATH")]))
        env = xvfb_session.private_env(
            runtime_dir, DISPLAY=None, XDG_SESSION_TYPE="wayland", LD_LIBRARY_PATH=library_path,
            WAYLAND_SESSION_SCALE=str(args.scale), **settings, **xvfb_session.renderer_env())
        try:
            status = subprocess.call(args.command, env=env)
        finally:
            compositor.terminate()
            compositor.wait()
    finally:
        shutil.rmtree(runtime_dir, ignore_errors=True)
    sys.exit(status)


if __name__ == "__main__":
    main()
