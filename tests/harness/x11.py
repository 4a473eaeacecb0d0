"""The window system of X11 windows, under xvfb_session's Xvfb or a compositor's XWayland, for
harness.window_system: X11's own tools, which need no window manager (the window is placed at
0,0 and has the focus without one), and the tests' helper for a close request."""

from harness import build_tree, processes


def find_window(process, timeout):
    """The window that the process opened. A window manager (a compositor's, for XWayland)
    reparents windows as they map, and a search that meets a window going away fails; so it
    is asked again until the window is found."""
    def search():
        found = processes.run(["xdotool", "search", "--pid", str(process.pid)], 30,
                              capture_output=True, text=True).stdout.split()
        return found[0] if found else None
    window = processes.wait_until(search, timeout, 0.02)
    if not window:
        raise AssertionError("no X11 window of process %d" % process.pid)
    return window


def window_title(window):
    return processes.run(["xdotool", "getwindowname", window], 30, capture_output=True,
                         text=True, check=True).stdout.rstrip("\n")


def window_size(window):
    lines = processes.run(["xdotool", "getwindowgeometry", "--shell", window], 30,
                          capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in lines.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def resize(window, width, height):
    # Without a window manager the X server resizes the window as asked.
    processes.run(["xdotool", "windowsize", "--sync", window, str(width), str(height)], 30,
                  check=True)


def close(window):
    # WM_DELETE_WINDOW, as a window manager sends it when the close button is clicked.
    processes.run([build_tree.SEND_CLOSE, window], timeout=30, check=True)


def tap_escape():
    processes.run(["xdotool", "key", "--delay", "0", "Escape"], 30, check=True)


def hold_escape():
    # XTEST reaches the window that has the focus.
    processes.run(["xdotool", "keydown", "Escape"], 30, check=True)
    return lambda: processes.run(["xdotool", "keyup", "Escape"], 30, check=True)
