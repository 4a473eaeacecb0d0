"""Both programs natively on Wayland, in sway on an output at scale 2, under wayland_session.py:
a real Escape key (typed with wtype) and a real close request (swaymsg's kill) end them with
status 0, and a window resized by the compositor keeps the picture's size in window units."""

import json
import os
import subprocess
import time
import unittest

import harness
import test_lifecycle as lifecycle
import test_resize as resize

SCALE = 2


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


def sway_window(program, process, timeout):
    """The container id of the program's window, once sway shows it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for node in sway_nodes():
            if node.get("pid") == process.pid and node.get("name") == harness.TITLES[program]:
                return str(node["id"])
        time.sleep(0.02)
    raise AssertionError("no window of %s in sway" % program)


def sway_resize(width, height):
    def act(window):
        swaymsg("[con_id=%s] resize set %d %d" % (window, width, height))
        # The program learns of the new size at its next poll: wait for sway to show it.
        deadline = time.monotonic() + 10
        while window_rect(window) != (width, height) and time.monotonic() < deadline:
            time.sleep(0.01)
    return act


def window_rect(window):
    return next(((node["rect"]["width"], node["rect"]["height"]) for node in sway_nodes()
                 if str(node.get("id")) == window), None)


def sway_close(window):
    swaymsg("[con_id=%s] kill" % window)


class Sway(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        assert os.environ.get("WAYLAND_SESSION_SCALE") == str(SCALE), "run under wayland_session"
        assert os.environ.get("SWAYSOCK"), "run under wayland_session --compositor sway"

    def test_resize_keeps_the_picture_in_window_units(self):
        # Grown to 1000 x 800 the window still shows a 1600 x 1200 picture at the lower left.
        resize.check_resizes(self, sway_resize, sway_close, scale=SCALE, find_window=sway_window)

    def test_close_request_ends_without_drawing_again(self):
        for program in harness.PROGRAMS:
            with self.subTest(program=program):
                result = harness.run_interactive(program, sway_close, find_window=sway_window)
                lifecycle.assert_close_request_end(self, result)

    def test_real_escape_key_ends_the_program(self):
        for program in harness.PROGRAMS:
            with self.subTest(program=program):
                typing = []

                def press_escape(_window):
                    # One wtype holds the key down, as a press and a release in two would each
                    # bring a new keyboard whose leaving releases the key; the program sees it
                    # at its next pass. wtype's first key is the one GLFW takes for Escape, and
                    # the press is lost if it comes before GLFW has bound the keyboard.
                    typing.append(subprocess.Popen(
                        ["wtype", "-s", "200", "-P", "Escape", "-s", "10000", "-p", "Escape"]))

                try:
                    result = harness.run_interactive(program, press_escape,
                                                     find_window=sway_window)
                finally:
                    for process in typing:
                        process.kill()
                        process.wait()
                lifecycle.assert_escape_end(self, result)


if __name__ == "__main__":
    unittest.main()
