"""Natively on Wayland: a compositor of the session's own, with a GLFW that has a Wayland backend
and Mesa's software renderer; or, with --xwayland, the programs' own GLFW on X11 through the
compositor's XWayland.

The compositor is one of harness.compositors (weston, sway, mutter, KWin), with an output scaled
by --scale: 2 is a HiDPI screen, 1.25 and 1.5 fractional scales. It runs headless or in a private
Xvfb, and reaches nothing of the caller's. The session names its window system for
harness.window_system (WINDOW_SYSTEM, KEYBOARD_COMPOSITOR), and says what it is in
WAYLAND_SESSION_*: the compositor, the output's scale, the scale of a window's buffers, the GLFW.

The GLFW is the one the build's programs load where it has a Wayland backend (GLFW 3.4 has
both); else (3.3, built for X11) Debian's libglfw3-wayland, GLFW 3.3 built for Wayland, which
conflicts with the X11 build but has the same soname: it is fetched with apt-get (which checks
it against the signed package index), unpacked into the build tree once (or into the folder that
WAYLAND_SESSION_GLFW_DIR names). Each session loads a copy of its own, in its runtime folder,
found first through LD_LIBRARY_PATH. What runs in the session learns which GLFW it has from
WAYLAND_SESSION_GLFW (the copy's path), and the session's first line of output says where it was
taken from. Where no Wayland GLFW can be had (no apt-get, the fetch fails, or its folder, or the
one that folder is in, is one that another user could write, or a folder above them one that
another user could swap), the session cannot be had, and says why.

Command line: python3 -m harness.wayland_session [--compositor NAME] [--scale S] [--xwayland]
              COMMAND
"""

import contextlib
import fcntl
import glob
import math
import os
import pwd
import shutil
import stat
import subprocess
import tempfile

from harness import build_tree, compositors, glfw_library, processes
from harness.session import (UNREACHABLE_WAYLAND_DISPLAY, Unavailable, command_line,
                             renderer_env, shader_cache_env)


class NoWaylandGlfw(Exception):
    """No GLFW with a Wayland backend can be had here; the message says why."""


def wayland_glfw():
    """A GLFW with a Wayland backend for the build's programs: (the folder to put first on
    LD_LIBRARY_PATH, None for the programs' own GLFW; glfw_library.Glfw)."""
    glfw = glfw_library.programs_glfw()
    if glfw.wayland:
        return None, glfw
    # Unpacked once for a build tree, or for those that WAYLAND_SESSION_GLFW_DIR makes share it.
    root = os.path.abspath(os.environ.get("WAYLAND_SESSION_GLFW_DIR")
                           or build_tree.path("glfw-wayland"))
    # The programs load its library, as root too: it is taken from no folder, nor placed in
    # one, that another user could write, or swap with a folder above.
    check_private(os.path.dirname(root))
    check_unswappable(os.path.dirname(root))
    # Tests run side by side: one fetches, the others wait for it.
    with open(root + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.lexists(root):
            check_private(root)
        if not unpacked_library(root):
            fetch_glfw_wayland(root, glfw.text)
        library = unpacked_library(root)
        # And every folder down to the library's, and the file that its name leads to.
        folder = os.path.dirname(library)
        while folder != root:
            check_private(folder)
            folder = os.path.dirname(folder)
        library = os.path.realpath(library)
        check_unswappable(os.path.dirname(library))
        info = os.stat(library)
        if info.st_uid not in (0, os.geteuid()) or info.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            raise NoWaylandGlfw("%s is a file that another user could write: it is not loaded"
                                % library)
    return os.path.dirname(library), glfw_library.Glfw(library)


def check_unswappable(folder):
    """Raises NoWaylandGlfw where another user could swap the folder, or one above it, for one
    of theirs (processes.swappable_folder)."""
    swappable = processes.swappable_folder(folder)
    if swappable:
        raise NoWaylandGlfw("%s is a folder that another user could swap (theirs, or one that "
                            "others may write without the sticky bit): no GLFW is loaded from "
                            "below it" % swappable)


def private_copy(glfw, folder):
    """A copy of the Wayland GLFW's library in a new folder in folder, which is this user's
    alone: what the programs load is then what was checked, whatever becomes of the folder it
    was taken from while they run. Returns the copy's folder and glfw_library.Glfw."""
    copy_dir = os.path.join(folder, "glfw-wayland")
    os.mkdir(copy_dir, 0o700)
    copy = os.path.join(copy_dir, "libglfw.so.3")
    shutil.copyfile(glfw.path, copy)
    glfw.path = copy
    return copy_dir, glfw


def check_private(folder):
    """Raises NoWaylandGlfw unless folder is a folder (not a link to one) of this user's, or of
    root's, that no other user may write."""
    try:
        info = os.lstat(folder)
    except FileNotFoundError:
        raise NoWaylandGlfw("%s is not there, for the Wayland GLFW" % folder)
    if not stat.S_ISDIR(info.st_mode):
        raise NoWaylandGlfw("%s is no folder, for the Wayland GLFW" % folder)
    if info.st_uid not in (0, os.geteuid()) or info.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        raise NoWaylandGlfw("%s is a folder that another user could write: no GLFW is loaded "
                            "from it (WAYLAND_SESSION_GLFW_DIR may name one of your own)" % folder)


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
        # Run as root, apt-get downloads as its own user, _apt: the folder becomes that user's
        # alone (mode 0700), so that no other user can put a package of theirs in its place.
        if os.geteuid() == 0:
            try:
                os.chown(download_dir, pwd.getpwnam("_apt").pw_uid, -1)
            except KeyError:
                pass  # no such user: apt-get downloads as root
        done = processes.run(["apt-get", "download", "libglfw3-wayland"], 600, cwd=download_dir,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True)
        debs = glob.glob(os.path.join(download_dir, "libglfw3-wayland_*.deb"))
        if done.returncode != 0 or len(debs) != 1:
            raise NoWaylandGlfw("apt-get download libglfw3-wayland failed:\n"
                                + done.stdout + done.stderr)
        # Unpacked beside root, and moved there only once it holds a Wayland GLFW.
        unpacked = os.path.join(work_dir, "glfw-wayland")
        done = processes.run(["dpkg-deb", "-x", debs[0], unpacked], 120, capture_output=True,
                             text=True)
        if done.returncode != 0:
            raise NoWaylandGlfw("dpkg-deb -x %s failed:\n%s" % (debs[0], done.stderr))
        library = unpacked_library(unpacked)
        if not library:
            # Debian 13's is an empty package: its libglfw3 has both backends.
            raise NoWaylandGlfw("%s holds no libglfw.so.3" % os.path.basename(debs[0]))
        glfw = glfw_library.Glfw(library)
        if not glfw.wayland:
            raise NoWaylandGlfw("%s holds GLFW %s, without Wayland"
                                % (os.path.basename(debs[0]), glfw.text))
        shutil.rmtree(root, ignore_errors=True)
        # This user's alone.
        os.chmod(unpacked, 0o700)
        os.rename(unpacked, root)


def buffer_scale(compositor, glfw, scale):
    """The scale of the buffers that a window gets at an output scale: the scale itself where
    the compositor offers a fractional scale and GLFW takes it (from 3.4 on), else the next whole
    one, at which the compositor then shrinks the window's buffers."""
    if scale == int(scale) or (compositor.fractional and glfw.version >= (3, 4)):
        return scale
    return float(math.ceil(scale))


def available(compositor, xwayland=False):
    """The GLFW that a session of the compositor runs the programs with, as wayland_glfw() gives
    it (with xwayland, the programs' own); Unavailable where the session cannot be had here."""
    missing = [command for command in compositors.by_name(compositor).COMPOSITOR.commands()
               if not shutil.which(command)]
    if missing:
        raise Unavailable("%s is not installed here: no %s (scripts/install_deps.sh test "
                          "installs it)" % (compositor, ", ".join(missing)))
    if xwayland:
        return None, glfw_library.programs_glfw()
    try:
        return wayland_glfw()
    except NoWaylandGlfw as reason:
        raise Unavailable("no GLFW with a Wayland backend: %s" % reason)


def buffer_size(window, env=None):
    """The size in pixels of a window of window units, (width, height), on the output of the
    session that env (this process's by default) is in: times the scale of the window's buffers
    (WAYLAND_SESSION_BUFFER_SCALE); the window's own outside a Wayland session."""
    scale = float((os.environ if env is None else env).get("WAYLAND_SESSION_BUFFER_SCALE", "1"))
    return round(scale * window[0]), round(scale * window[1])


@contextlib.contextmanager
def wayland_session(compositor="weston", scale=1.0, xwayland=False):
    """The session, as the changes it makes to the environment: natively on Wayland, or with
    the programs' own GLFW on X11 through the compositor's XWayland."""
    entry = compositors.by_name(compositor).COMPOSITOR
    libdir, glfw = available(compositor, xwayland)
    print("wayland_session: %s%s at scale %s on GLFW %s (%s)" % (
        compositor, " through XWayland" if xwayland else "", scale, glfw.text, glfw.path),
        flush=True)
    # The session's processes, each put here by the compositor's start as it starts: stopped
    # however the session ends, during its start too.
    started = []
    # Directly under /tmp, where sway wants it, and of mode 0700 (0711 where sway runs as
    # another user, who passes through to a folder of its own there).
    runtime_dir = tempfile.mkdtemp(prefix="wayland-session-", dir="/tmp")
    try:
        if libdir:
            libdir, glfw = private_copy(glfw, runtime_dir)
        settings = entry.start(runtime_dir, scale, started, xwayland)
        if xwayland:
            # The programs' GLFW on the compositor's X server, as XDG_SESSION_TYPE=x11 has
            # GLFW 3.4 choose it, and no Wayland display reachable; the compositor's keys.
            programs = {"WAYLAND_DISPLAY": UNREACHABLE_WAYLAND_DISPLAY,
                        "XDG_SESSION_TYPE": "x11", "WINDOW_SYSTEM": "x11",
                        "KEYBOARD_COMPOSITOR": compositor}
        else:
            programs = {"DISPLAY": None, "XDG_SESSION_TYPE": "wayland",
                        "LD_LIBRARY_PATH": library_path(libdir),
                        "WINDOW_SYSTEM": compositor, "KEYBOARD_COMPOSITOR": None,
                        "WAYLAND_SESSION_BUFFER_SCALE": str(buffer_scale(entry, glfw, scale))}
        yield {"XDG_RUNTIME_DIR": runtime_dir, "DISPLAY": None,
               "XDG_CACHE_HOME": os.path.join(runtime_dir, "cache"),
               "WAYLAND_SESSION_GLFW": glfw.path, "WAYLAND_SESSION_SCALE": str(scale),
               "WAYLAND_SESSION_COMPOSITOR": compositor, **settings, **programs,
               **renderer_env(), **shader_cache_env()}
    finally:
        try:
            processes.stop_all(started)
        finally:
            shutil.rmtree(runtime_dir, ignore_errors=True)


def add_arguments(parser):
    parser.add_argument("--compositor", choices=compositors.names(), default="weston")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--xwayland", action="store_true")


if __name__ == "__main__":
    command_line("wayland_session", add_arguments,
                 lambda args: wayland_session(args.compositor, args.scale, args.xwayland))
