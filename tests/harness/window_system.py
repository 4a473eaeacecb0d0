"""What a user does to a program's window, done for real in the session the tests run in: find
the window, resize it, ask it to close, press Escape. Under xvfb_session.py with X11 tools (no
window manager is needed); under wayland_session.py's sway (SWAYSOCK set) with swaymsg and
wtype. weston has no seat to type with and no way to ask a window to close.

Each function takes the window as find_window() gives it; they are meant as the acts of
probe.run_interactive().
"""

import json
import os
import subprocess

from harness import build_tree, processes


def on_sway():
    return bool(os.environ.get("SWAYSOCK"))


def swaymsg(*command):
    return subprocess.run(["swaymsg", *command], capture_output=True, text=True, check=True,
                          timeout=30).stdout


def sway_nodes():
    """Every node of sway's tree: outputs, workspaces, containers and windows."""
    nodes = [json.loads(swaymsg("-t", "get_tree"))]
    while nodes:
        node = nodes.pop()
        yield node
        nodes += node.get("nodes", []) + node.get("floating_nodes", [])


def find_window(process, timeout):
    """The program's window once it shows, found by the program's process: an X11 window id,
    or sway's container id."""
    if on_sway():
        window = processes.wait_until(
            lambda: next((str(node["id"]) for node in sway_nodes()
                          if node.get("pid") == process.pid), None), timeout, 0.02)
        if not window:
            raise AssertionError("no window of process %d in sway" % process.pid)
        return window
    return subprocess.run(["xdotool", "search", "--sync", "--pid", str(process.pid)],
                          capture_output=True, text=True, timeout=timeout,
                          check=True).stdout.split()[0]


def window_title(window):
    if on_sway():
        return next(node["name"] for node in sway_nodes() if str(node.get("id")) == window)
    return subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True,
                          check=True, timeout=30).stdout.rstrip("\n")


def window_size(window):
    """The window's size in window units, as the window system has it."""
    if on_sway():
        return next(((node["rect"]["width"], node["rect"]["height"]) for node in sway_nodes()
                     if str(node.get("id")) == window), None)
    lines = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                           capture_output=True, text=True, check=True, timeout=30).stdout
    values = dict(line.split("=", 1) for line in lines.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def resize(width, height):
    """The act of resizing the window to width x height window units. It returns once the
    window system has the new size; the program learns of it at its next event poll."""
    def act(window):
        if on_sway():
            swaymsg("[con_id=%s] resize set %d %d" % (window, width, height))
        else:
            # No window manager is involved, so the X server resizes the window as asked.
            subprocess.run(["xdotool", "windowsize", "--sync", window, str(width),
                            str(height)], check=True, timeout=30)
        processes.wait_until(lambda: window_size(window) == (width, height), 10)
    return act


def close(window):
    """A close request, as a window manager sends when the close button is clicked."""
    if on_sway():
        swaymsg("[con_id=%s] kill" % window)
    else:
        subprocess.run([build_tree.SEND_CLOSE, window], check=True, timeout=30)


def tap_escape(_window):
    """Escape pressed and released at once: a tap shorter than a frame, which the program must
    not lose."""
    if on_sway():
        # wtype's first key is the one GLFW takes for Escape, and the press is lost if it comes
        # before GLFW has bound the keyboard that wtype brings.
        subprocess.run(["wtype", "-s", "200", "-k", "Escape"], check=True, timeout=30)
    else:
        subprocess.run(["xdotool", "key", "--delay", "0", "Escape"], check=True, timeout=30)


class EscapeKey:
    """A real Escape key, held down from press() until release(), since the program looks at
    the key's state once a frame, whatever its frame rate."""

    def __init__(self):
        self.typing = None

    def press(self, _window):
        if on_sway():
            # One wtype holds the key down, as a press and a release in two would each bring a
            # new keyboard whose leaving releases the key. wtype's first key is the one GLFW
            # takes for Escape, and the press is lost if it comes before GLFW has bound the
            # keyboard.
            self.typing = subprocess.Popen(
                ["wtype", "-s", "200", "-P", "Escape", "-s", "10000", "-p", "Escape"])
        else:
            # Without a window manager the window has the focus; XTEST reaches it.
            subprocess.run(["xdotool", "keydown", "Escape"], check=True, timeout=30)

    def release(self):
        if self.typing:
            self.typing.kill()
            self.typing.wait()
        else:
            subprocess.run(["xdotool", "keyup", "Escape"], check=True, timeout=30)
