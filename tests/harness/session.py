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
import socket
import stat
import struct
import subprocess
import sys
import tempfile

from harness import dbus_client, processes, results, wayland_client

# Mesa's software renderer whatever GPU the machine has; two rasteriser threads keep parallel
# tests from oversubscribing small machines.
COMMON_RENDERER_ENV = {
    "LIBGL_ALWAYS_SOFTWARE": "1",
    "LP_NUM_THREADS": "2",
}
# Mesa's three software implementations of OpenGL: its two rasterisers, and zink, OpenGL over
# Vulkan (here over lavapipe, Mesa's software Vulkan), the path that many desktops take.
DRIVERS = ("llvmpipe", "softpipe", "zink")

# libwayland takes an absolute WAYLAND_DISPLAY as the socket's path, without looking in
# XDG_RUNTIME_DIR, so this one can never be reached.
UNREACHABLE_WAYLAND_DISPLAY = "/nonexistent/wayland-display"
# No X display number is: any user may serve one (its socket file, its abstract socket, its TCP
# port on the loopback). libxcb takes a DISPLAY that begins with / as a socket's path, where its
# newer versions look for one (and under /nonexistent only root could make it), and as a
# transport it does not know before: it connects nowhere, and looks no host name up.
UNREACHABLE_X_DISPLAY = "/nonexistent/x11-display:0"


# How long a server that the session starts may take to be ready: many times what the slowest
# takes on a machine busy three times over, so that only one that hangs takes longer.
READY_WITHIN = 300


class Unavailable(Exception):
    """A session that cannot be had here; the message says why."""


def shader_cache_env():
    """Mesa's shader cache, never the one in the home folder: in the folder of the command of the
    harness that this process runs in (processes.as_command), which is this user's alone and
    goes with the command, so that a program started again there takes its shaders compiled;
    none outside one."""
    folder = processes.command_folder()
    if not folder:
        return {"MESA_SHADER_CACHE_DISABLE": "true", "MESA_SHADER_CACHE_DIR": None}
    return {"MESA_SHADER_CACHE_DISABLE": None,
            "MESA_SHADER_CACHE_DIR": os.path.join(folder, "mesa-shader-cache")}


def renderer_env(driver="llvmpipe"):
    env = dict(COMMON_RENDERER_ENV, GALLIUM_DRIVER=driver)
    if driver == "zink":
        # Mesa 26 loads zink for a software context only when asked by name as well.
        env["MESA_LOADER_DRIVER_OVERRIDE"] = "zink"
    return env


# Xauthority's family that matches any address and display, and the cookie's kind.
FAMILY_WILD = 0xFFFF
MIT_MAGIC_COOKIE = b"MIT-MAGIC-COOKIE-1"


def write_xauthority(folder):
    """A new file in folder, mode 0600, holding a new random MIT-MAGIC-COOKIE-1 in Xauthority's
    format (the family, then the address, the display number, the name and the data, each
    counted), and its path. The entry names no address or display: Xvfb picks its number
    itself (-displayfd). The folder must be this user's and writable by no one else, or another
    user could put a file of theirs, with a cookie they know, in this one's place."""
    info = os.lstat(folder)
    if (not stat.S_ISDIR(info.st_mode) or info.st_uid != os.geteuid()
            or info.st_mode & (stat.S_IWGRP | stat.S_IWOTH)):
        raise RuntimeError("%s is not a folder of this user's alone, for an X cookie" % folder)
    descriptor, path = tempfile.mkstemp(prefix="Xauthority-", dir=folder)
    entry = struct.pack(">H", FAMILY_WILD)
    for field in (b"", b"", MIT_MAGIC_COOKIE, os.urandom(16)):
        entry += struct.pack(">H", len(field)) + field
    with os.fdopen(descriptor, "wb") as file:
        file.write(entry)
    return path


def start_xvfb(folder, started, size=(1280, 1024)):
    """Starts Xvfb with a screen of size pixels on a free display number, puts it in started as
    soon as it starts, and returns the settings of its clients: DISPLAY and XAUTHORITY. Only a
    client with the cookie that it writes in folder (write_xauthority) is let in: without one,
    any user of the machine could reach the display, read its windows and type into them."""
    auth = write_xauthority(folder)
    read_end, write_end = os.pipe()
    try:
        xvfb = processes.start(
            ["Xvfb", "-displayfd", str(write_end), "-auth", auth, "-screen", "0",
             "%dx%dx24" % size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(xvfb)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], READY_WITHIN)
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        return {"DISPLAY": ":" + number.decode().strip(), "XAUTHORITY": auth}
    finally:
        os.close(read_end)


def accepts(path):
    """Whether a server accepts connections on the Unix socket at path. A compositor makes its
    socket file (bind) before it listens on it, so the file alone is no sign that it is ready."""
    with socket.socket(socket.AF_UNIX) as client:
        # A server that listens but does not accept yet fills its queue of connections, and a
        # connect then waits: for a while, and then the caller asks again.
        client.settimeout(5)
        try:
            client.connect(path)
        except OSError:
            return False
    return True


def wait_for(ready, server, what, log):
    """Waits until ready() gives what a server started (a compositor, say) has made ready, and
    returns it; raises RuntimeError, with the server's log, if the server ends or is not ready
    in time: the setup that started it then stops what it started. ready() is asked until it
    answers, and no more: each time it may connect to the server."""
    def failed():
        with open(log, errors="replace") as file:
            return RuntimeError("%s did not start:\n%s" % (what, file.read()))

    def answer():
        found = ready()
        if not found and server.poll() is not None:
            raise failed()
        return found

    processes.pause_point("waiting for " + what)
    found = processes.wait_until(answer, READY_WITHIN, 0.02)
    if not found:
        raise failed()
    processes.pause_point(what + " ready")
    return found


# The folder of X's sockets, which a compositor's XWayland puts its sockets in.
X11_SOCKETS = "/tmp/.X11-unix"


def check_x11_sockets():
    """The folder of X's sockets as a booted machine has it: root's, of mode 1777 (sticky, so
    that no user removes another's socket), made so where it is missing and this is root;
    Unavailable otherwise, before a compositor is started: a link, or another user's folder,
    would let that user choose where XWayland's sockets go, or take them away (and KWin's
    XWayland fails then, where mutter's may not), so that every compositor gives one verdict."""
    try:
        info = os.lstat(X11_SOCKETS)
    except FileNotFoundError:
        if os.geteuid() != 0:
            raise Unavailable("XWayland needs %s, which is missing, and only root may make it"
                              % X11_SOCKETS)
        # Made with its mode at once: no one sees it other than it is.
        umask = os.umask(0)
        try:
            os.mkdir(X11_SOCKETS, 0o1777)
        except FileExistsError:
            pass  # made meanwhile, by a session beside this one or another user: checked below
        finally:
            os.umask(umask)
        info = os.lstat(X11_SOCKETS)
    if not (stat.S_ISDIR(info.st_mode) and info.st_uid == 0
            and stat.S_IMODE(info.st_mode) == 0o1777):
        raise Unavailable("%s is not a folder of root's of mode 1777, which XWayland needs"
                          % X11_SOCKETS)


def start_bus(runtime_dir, started):
    """A session bus of the session's own, put in started as soon as it starts; returns its
    address. The services it starts (the accessibility bus that GTK looks for, say) run in the
    session's environment."""
    path = os.path.join(runtime_dir, "bus")
    log = os.path.join(runtime_dir, "dbus.log")
    with open(log, "w") as output:
        bus = processes.start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--address=unix:path=" + path],
                              env=desktop_env(runtime_dir, "unix:path=" + path),
                              stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
        started.append(bus)
    wait_for(lambda: accepts(path), bus, "dbus-daemon", log)
    return "unix:path=" + path


def desktop_env(runtime_dir, bus_address, **settings):
    """The environment of a desktop's processes: the session's own home, bus and runtime
    folder, and nothing of the caller's display."""
    home = os.path.join(runtime_dir, "home")
    return processes.merged_env(os.environ, {
        "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
        "XDG_CACHE_HOME": os.path.join(runtime_dir, "cache"), "XDG_RUNTIME_DIR": runtime_dir,
        "DBUS_SESSION_BUS_ADDRESS": bus_address, "DISPLAY": None, "WAYLAND_DISPLAY": None,
        "LD_PRELOAD": None, "LC_ALL": "C.UTF-8", **settings})


def start_key_server(runtime_dir, env, compositor, started):
    """harness.key_server for the compositor, put in started as soon as it starts; returns
    its settings for the session."""
    path = os.path.join(runtime_dir, "keys")
    log = os.path.join(runtime_dir, "keys.log")
    with open(log, "w") as output:
        server = processes.start([sys.executable, "-m", "harness.key_server", compositor, path],
                                 cwd=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                 env=env, stdin=subprocess.DEVNULL, stdout=output,
                                 stderr=subprocess.STDOUT)
        started.append(server)
    wait_for(lambda: accepts(path), server, "the key server", log)
    return {"KEY_SERVER": path}


# A command that a compositor runs as its client, which says where its XWayland is: the DISPLAY
# and XAUTHORITY that it gives its clients, written to the file named (xwayland_display reads
# it). It works where XWayland starts only when a client comes (KWin 6). It then lasts as long
# as the compositor, as mutter ends when the command it started does, and no longer: until the
# compositor lets go of the lock that libwayland takes (flock) beside its socket, which it does
# however it ends. Its parent is no sign of that: KWin starts it detached, a child of init.
REPORT_XWAYLAND = ["sh", "-c", 'echo "$DISPLAY $XAUTHORITY" >"$1.part" && mv "$1.part" "$1" '
                   '&& exec flock "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY.lock" true', "report"]


def xwayland_display(path):
    """The settings that reach a compositor's XWayland, as REPORT_XWAYLAND wrote them to path:
    DISPLAY and XAUTHORITY (None where it wants no cookie); None before it has."""
    try:
        with open(path) as file:
            display, _, auth = file.read().strip().partition(" ")
    except FileNotFoundError:
        return None
    return {"DISPLAY": display, "XAUTHORITY": auth or None}


def wait_for_desktop(runtime_dir, socket_name, bus_address, names, xwayland_file, compositor,
                     what, log):
    """Waits until a desktop's compositor (its process) takes clients at its socket,
    has its names on the session bus and, given xwayland_file, has said where its XWayland is
    (REPORT_XWAYLAND); returns that XWayland's settings, none without it."""
    found = {}

    def ready():
        if not accepts(os.path.join(runtime_dir, socket_name)):
            return False
        with dbus_client.Connection(bus_address) as bus:
            if not all(bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameHasOwner", "s", name)[0]
                       for name in names):
                return False
        if xwayland_file:
            settings = xwayland_display(xwayland_file)
            if not settings:
                return False
            found.update(settings)
        return True

    wait_for(ready, compositor, what, log)
    return found


# How long a display server of the session may take to answer a request before it counts as one
# that has stopped answering: a healthy one answers in milliseconds, on a busy machine too.
ANSWER_WITHIN = 30


def not_answering():
    """Why the display servers of the session that this process runs in do not answer, in a
    line; None when they do. The X server (Xvfb, or a compositor's XWayland) is asked through
    xdotool, as the tests ask it; a compositor's Wayland display by a roundtrip."""
    if os.environ.get("DISPLAY"):
        try:
            done = processes.run(["xdotool", "getdisplaygeometry"], ANSWER_WITHIN,
                                 capture_output=True, text=True, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return "its X server %s gave no answer within %d s" % (os.environ["DISPLAY"],
                                                                  ANSWER_WITHIN)
        if done.returncode != 0:
            return "its X server %s cannot be reached: %s" % (
                os.environ["DISPLAY"], "; ".join(done.stderr.split("\n")).strip("; "))
    display = os.environ.get("WAYLAND_DISPLAY")
    if display and display != UNREACHABLE_WAYLAND_DISPLAY:
        try:
            wayland_client.Connection(ANSWER_WITHIN).close()
        except (OSError, wayland_client.Error) as error:
            return "its compositor's Wayland display %s gave no answer: %s" % (display, error)
    return None


def command_line(name, add_arguments, session):
    """The command line of a session: NAME [OPTIONS] COMMAND [ARG...] runs the command in the
    session and ends with its status, or with results.SKIPPED where the session cannot be had.
    add_arguments(parser) adds the session's options; session(args) is the session."""
    parser = argparse.ArgumentParser(prog="python3 -m harness." + name,
                                     description=sys.modules["__main__"].__doc__)
    add_arguments(parser)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if not args.command:
        parser.error("no command given")
    with processes.as_command():
        try:
            with session(args) as changes:
                env = processes.merged_env(os.environ, changes)
                status = processes.run(args.command, None, env=env).returncode
        except Unavailable as reason:
            results.say_skipped(name, reason)
            status = results.SKIPPED
    sys.exit(status)
