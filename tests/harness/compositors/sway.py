"""sway, headless: a compositor of wlroots, which types with wtype and takes commands from
swaymsg (reached through the WAYLAND_DISPLAY and SWAYSOCK given to what runs in it). Its window
system, here, finds windows in sway's tree, resizes them, asks them to close and types."""

import glob
import grp
import json
import os
import pwd
import random
import socket
import struct
import subprocess

from harness import processes, session
from harness.compositors import Compositor

OUTPUT_SIZE = (1280, 1024)
PACKAGES = """
sway  sway  sway  sway  sway  sway
wtype wtype wtype wtype wtype wtype
"""

CONFIG = """\
output HEADLESS-1 resolution {width}x{height} scale {scale}
xwayland disable
default_border none
# Tiled, a window would take the size of the output.
for_window [title=".*"] floating enable
"""


# sway refuses to run as root. For root it runs as a user of its own, taken for each session from
# these, among those that no account names and no process runs as: any process of a user that it
# ran as could take its sockets, and so the programs' input and frames (nobody, say, which
# daemons run as on many machines).
SESSION_USERS = range(0x40000000, 0x40100000)
# How many of them are tried, at random: another user may hold a claim to some.
USER_TRIES = 100


def unused_user():
    """A user of SESSION_USERS that no account or group names and no process runs as, and the
    socket that claims it (an abstract name of the user's), which sway holds while it runs, so
    that no session that starts meanwhile takes it too."""
    for _ in range(USER_TRIES):
        uid = random.choice(SESSION_USERS)
        claim = socket.socket(socket.AF_UNIX)
        try:
            claim.bind("\0gl-demos-session-user-%d" % uid)
        except OSError:
            claim.close()
            continue
        if not named(uid) and not any(uid in ids for ids in process_ids()):
            return uid, claim
        claim.close()
    raise RuntimeError("no unused user for sway among %d tried" % USER_TRIES)


def named(uid):
    """Whether an account or a group has the number."""
    for lookup in (pwd.getpwuid, grp.getgrgid):
        try:
            lookup(uid)
            return True
        except KeyError:
            pass
    return False


def process_ids():
    """The users and groups (real, effective, saved and filesystem) of each process, as sets."""
    for pid in processes.all_pids():
        try:
            with open("/proc/%d/status" % pid) as file:
                lines = [line.split()[1:] for line in file if line.startswith(("Uid:", "Gid:"))]
        except OSError:
            continue
        yield {int(number) for fields in lines for number in fields}


def start(runtime_dir, scale, started, xwayland=False):
    """sway, with a runtime folder of its own in runtime_dir: as root, sway's user (unused_user)
    owns that folder alone, and runtime_dir stays root's (open to it only to pass through), so
    that the log, written as root and read by root alone, and the clients' runtime folder are in
    no folder that user can write. The clients reach sway's sockets by their whole paths."""
    assert not xwayland, "sway runs without XWayland here"
    config = os.path.join(runtime_dir, "sway.conf")
    with open(config, "w") as file:
        file.write(CONFIG.format(width=round(OUTPUT_SIZE[0] * scale),
                                 height=round(OUTPUT_SIZE[1] * scale), scale=scale))
    sway_dir = os.path.join(runtime_dir, "sway")
    os.mkdir(sway_dir, 0o700)
    log = os.path.join(runtime_dir, "sway.log")
    command = ["sway", "-c", config]
    claim = None
    if os.geteuid() == 0:
        os.chmod(runtime_dir, 0o711)
        os.chmod(config, 0o644)
        # The programs stay root.
        uid, claim = unused_user()
        os.chown(sway_dir, uid, uid)
        command = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups",
                   *command]
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": sway_dir,
           "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}

    def sockets():
        """sway names its sockets itself: (display, IPC), once both accept connections."""
        displays = [os.path.join(sway_dir, name) for name in os.listdir(sway_dir)
                    if name.startswith("wayland-") and not name.endswith(".lock")]
        ipc = glob.glob(os.path.join(sway_dir, "sway-ipc.*.sock"))
        if displays and ipc and session.accepts(displays[0]) and session.accepts(ipc[0]):
            return displays[0], ipc[0]
        return None

    try:
        with open(os.open(log, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as output:
            sway = processes.start(command, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, ask_to_end=exit_command(sway_dir),
                                   pass_fds=[claim.fileno()] if claim else [])
            started.append(sway)
    finally:
        if claim:
            claim.close()
    display, ipc = session.wait_for(sockets, sway, "sway", log)
    return {"WAYLAND_DISPLAY": display, "SWAYSOCK": ipc}


# sway's IPC, i3's: a message is the magic, the payload's length and the message's type, in the
# machine's byte order, then the payload.
IPC_MAGIC = b"i3-ipc"
RUN_COMMAND = 0


def exit_command(sway_dir):
    """How sway is asked to end: by its command exit, sent to its IPC socket in sway_dir as
    swaymsg sends it, but with no command to start, as none may be once the tests are stopped.
    sway 1.7 takes SIGTERM when it has no client, and goes on running."""
    def ask(_sway):
        for path in glob.glob(os.path.join(sway_dir, "sway-ipc.*.sock")):
            with socket.socket(socket.AF_UNIX) as client:
                client.settimeout(5)
                client.connect(path)
                client.sendall(IPC_MAGIC + struct.pack("=II", 4, RUN_COMMAND) + b"exit")
                # Until it answers, or ends: sway drops a client that has hung up unread.
                client.recv(1)
    return ask


def swaymsg(*command, env=None):
    return processes.run(["swaymsg", *command], 30, capture_output=True, text=True, check=True,
                         env=env).stdout


def set_scale(scale, env):
    swaymsg("output HEADLESS-1 scale %s" % scale, env=processes.merged_env(os.environ, env))


def nodes():
    """Every node of sway's tree: outputs, workspaces, containers and windows."""
    found = [json.loads(swaymsg("-t", "get_tree"))]
    while found:
        node = found.pop()
        yield node
        found += node.get("nodes", []) + node.get("floating_nodes", [])


def find_window(process, timeout):
    """sway's container id of the program's window."""
    window = processes.wait_until(
        lambda: next((str(node["id"]) for node in nodes() if node.get("pid") == process.pid),
                     None), timeout, 0.02)
    if not window:
        raise AssertionError("no window of process %d in sway" % process.pid)
    return window


def window_title(window):
    return next(node["name"] for node in nodes() if str(node.get("id")) == window)


def window_size(window):
    return next(((node["rect"]["width"], node["rect"]["height"]) for node in nodes()
                 if str(node.get("id")) == window), None)


def resize(window, width, height):
    swaymsg("[con_id=%s] resize set %d %d" % (window, width, height))


def close(window):
    swaymsg("[con_id=%s] kill" % window)


# wtype's first key is the one GLFW takes for Escape, and a press is lost if it comes before GLFW
# has bound the keyboard that wtype brings: so Escape comes first, after a wait.
def tap_escape():
    processes.run(["wtype", "-s", "200", "-k", "Escape"], 30, check=True)


def hold_escape():
    # One wtype holds the key down, as a press and a release in two would each bring a new
    # keyboard whose leaving releases the key.
    typing = processes.start(["wtype", "-s", "200", "-P", "Escape", "-s", "10000", "-p",
                              "Escape"])
    return lambda: processes.kill_group(typing)


COMPOSITOR = Compositor(name="sway", start=start, set_scale=set_scale,
                        packages=PACKAGES,
                        runs=[("resize", 2), ("input", 2), ("title", 2), ("scale_change", 2)])
