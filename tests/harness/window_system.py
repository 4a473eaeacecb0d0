"""What a user does to a program's window, done for real in the session the tests run in: find
the window, read its title and size, resize it, ask it to close, press Escape.

The session names the window system once, in WINDOW_SYSTEM: x11 (harness.x11: Xvfb, or a
compositor's XWayland) or a compositor (its module in harness.compositors); and, in
KEYBOARD_COMPOSITOR, the compositor whose keyboard the tests press where it is not the window
system (a compositor's own keys reach its XWayland's windows too).
Each backend has the functions find_window, window_title, window_size, resize, close,
tap_escape and hold_escape, or leaves out those that its window system does not offer. The
functions here take the window as find_window() gives it, and are meant as the acts of
probe.run_interactive().
"""

import os

from harness import compositors, processes, x11


def backend(variable="WINDOW_SYSTEM"):
    """The module of the session's window system, or of the compositor whose keyboard the tests
    press (KEYBOARD_COMPOSITOR)."""
    name = os.environ.get(variable) or os.environ.get("WINDOW_SYSTEM") or "x11"
    return x11 if name == "x11" else compositors.by_name(name)


def find_window(process, timeout):
    """The program's window once it shows, found by the program's process."""
    return backend().find_window(process, timeout)


def window_title(window):
    return backend().window_title(window)


def window_size(window):
    """The window's size in window units, as the window system has it."""
    return backend().window_size(window)


def resize(width, height):
    """The act of resizing the window to width x height window units. It returns once the
    window system has the new size; the program learns of it at its next event poll."""
    def act(window):
        backend().resize(window, width, height)
        processes.wait_until(lambda: window_size(window) == (width, height),
                             processes.HANG_TIMEOUT)
    return act


def close(window):
    """A close request, as a window manager sends when the close button is clicked."""
    backend().close(window)


def tap_escape(_window):
    """Escape pressed and released at once: a tap shorter than a frame, which the program must
    not lose."""
    backend("KEYBOARD_COMPOSITOR").tap_escape()


class EscapeKey:
    """A real Escape key, held down from press() until release(), since the program looks at
    the key's state once a frame, whatever its frame rate."""

    def __init__(self):
        self.release_key = None

    def press(self, _window):
        self.release_key = backend("KEYBOARD_COMPOSITOR").hold_escape()

    def release(self):
        if self.release_key:
            self.release_key()
