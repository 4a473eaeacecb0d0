"""Every program built, from start to exit status: start-up failures (on an unreachable display
that no other user can serve either), closed standard streams, Escape and close requests; and for
the programs of the table of scenes, the window's title and the time origin. The tests' own
scenes run through it too, so that hooks left null start and end cleanly. RealInput and
WindowTitle run in the compositors of wayland_session as well, with their real keys, close
requests and lists of windows (harness.window_system)."""

import functools
import os
import subprocess
import sys
import unittest

import scenes
from harness import build_tree, checks, probe, processes, programs, session, window_system

# GLFW_STICKY_KEYS, GLFW_TRUE.
STICKY_KEYS = ["208898", "1"]

# How each start-up step is made to fail for real, the message it must give, and the GLFW
# teardown calls that must follow it.
STARTUP_FAILURES = [
    # Neither X11 nor Wayland: a GLFW that prefers Wayland would try that next.
    ("no display", {"DISPLAY": None, "WAYLAND_DISPLAY": session.UNREACHABLE_WAYLAND_DISPLAY},
     {}, "glfwInit failed\n", []),
    ("unreachable display", {"DISPLAY": session.UNREACHABLE_X_DISPLAY}, {}, "glfwInit failed\n",
     []),
    ("no 3.3 core context", {"MESA_GL_VERSION_OVERRIDE": "3.2"}, {},
     "glfwCreateWindow failed\n", ["terminate"]),
    ("loader finds nothing", {}, {"null_proc": True}, "GLAD init failed\n",
     ["input_mode", "destroy_window", "terminate"]),
]


# Another user's server for the display argv[1]: it listens at each address that a client of the
# display tries and a user may take (libxcb's: for ":N", the abstract socket, the socket file and
# the loopback's TCP port; for a path, the path, its folder made if need be), says "ready", and
# prints "connected" for each client before it lets it go.
OTHER_USERS_SERVER = r"""
import os, re, select, socket, sys
display = sys.argv[1]
number = re.fullmatch(r":(\d+)", display)
if number:
    path = "/tmp/.X11-unix/X" + number[1]
    addresses = [(socket.AF_UNIX, "\0" + path), (socket.AF_UNIX, path),
                 (socket.AF_INET, ("127.0.0.1", 6000 + int(number[1])))]
else:
    addresses = [(socket.AF_UNIX, display), (socket.AF_UNIX, display.rsplit(":", 1)[0])]
listeners = []
for family, address in addresses:
    listener = socket.socket(family)
    try:
        if family == socket.AF_UNIX and address[0] == "/":
            os.makedirs(os.path.dirname(address), exist_ok=True)
        listener.bind(address)
    except OSError:
        continue
    listener.listen()
    listeners.append(listener)
print("ready", flush=True)
while listeners:
    for listener in select.select(listeners, [], [])[0]:
        client = listener.accept()[0]
        print("connected", flush=True)
        client.close()
"""


def every_program():
    """Every program that add_demo() built, the tests' own scenes included."""
    names = programs.tested_programs()
    assert names, "no programs listed in " + build_tree.path("programs.txt")
    return names


def closing(*descriptors):
    """A wrapper that starts the program with these standard descriptors closed, as a caller
    that closed them (2>&-) does."""
    return ["sh", "-c", 'exec "$@" ' + " ".join("%d<&-" % fd for fd in descriptors), "sh"]


class StartupFailures(unittest.TestCase):
    def test_each_failure_gives_its_message_and_status_1(self):
        for program in every_program():
            for name, env, settings, message, teardown in STARTUP_FAILURES:
                with self.subTest(program=program, failure=name):
                    result = probe.run(program, env=env, mesa_debug=False, **settings)
                    self.assertEqual(result.stderr, message)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, "")
                    # Nothing was drawn, and what was started is released.
                    self.assertEqual(result.kinds(), teardown)


class UnreachableDisplay(unittest.TestCase):
    def test_no_other_user_can_serve_it(self):
        # The programs run as the tests' user, root too, and would hand such a server their
        # windows, and the session's cookie.
        if os.geteuid() != 0:
            self.skipTest("serving the display as another user needs root")
        (env,) = [env for name, env, *_ in STARTUP_FAILURES if name == "unreachable display"]
        server = processes.start([*processes.AS_NOBODY,
                                  sys.executable, "-c", OTHER_USERS_SERVER, env["DISPLAY"]],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(server.stdout.readline(), "ready\n")
            result = probe.run(every_program()[0], env=env, mesa_debug=False)
        finally:
            processes.stop(server)
        self.assertEqual((result.returncode, result.stderr), (1, "glfwInit failed\n"))
        self.assertEqual(server.stdout.read(), "")


class ClosedStreams(unittest.TestCase):
    """A caller may start the programs with standard streams closed. The descriptors must not
    go to the display connection (on X11 a message written there hangs the program for ever), so
    every run must end, with the status of an open stream, and a closed stream stays silent."""

    TIMEOUT = 30

    def test_each_failure_still_ends_with_status_1(self):
        for descriptors in [(2,), (0, 1, 2)]:
            for program in every_program():
                for name, env, settings, _, teardown in STARTUP_FAILURES:
                    with self.subTest(closed=descriptors, program=program, failure=name):
                        result = probe.run(program, env=env, mesa_debug=False,
                                           wrapper=closing(*descriptors), timeout=self.TIMEOUT,
                                           **settings)
                        self.assertEqual(result.returncode, 1)
                        self.assertEqual((result.stdout, result.stderr), ("", ""))
                        self.assertEqual(result.kinds(), teardown)

    def test_escape_ends_a_run_without_stderr_with_status_0(self):
        for program in every_program():
            with self.subTest(program=program):
                result = probe.run(program, times=[10.0, 10.1, 10.2], escape_at=2,
                                   wrapper=closing(2), timeout=self.TIMEOUT)
                checks.assert_escape_end(self, result)

    def test_frames_without_stdout_are_those_with_it(self):
        for program in every_program():
            with self.subTest(program=program):
                settings = {"times": [10.0, 10.5, 11.5, 13.0], "close_after": 3, "capture": True}
                closed = probe.run(program, wrapper=closing(1), timeout=self.TIMEOUT, **settings)
                checks.assert_clean_end(self, closed)
                opened = probe.run(program, **settings)
                self.assertEqual([f.data for f in checks.checked_frames(self, closed, 3)],
                                 [f.data for f in checks.checked_frames(self, opened, 3)])


class ScriptedEscape(unittest.TestCase):
    def test_window_keeps_key_presses_until_read(self):
        # Sticky keys, set on the window before the loop: a press released within a frame is
        # still seen at the next read of the key.
        for program in every_program():
            with self.subTest(program=program):
                result = probe.run(program, times=[10.0, 10.1], close_after=1)
                checks.assert_clean_end(self, result)
                self.assertEqual(result.events("input_mode"), [STICKY_KEYS])
                self.assertLess(result.kinds().index("input_mode"),
                                result.kinds().index("should_close"))

    def test_escape_still_shows_its_frame_then_ends(self):
        for program in every_program():
            with self.subTest(program=program):
                result = probe.run(program, times=[10.0, 10.1, 10.2, 10.3, 10.4], escape_at=3,
                                   capture=True)
                # Pass 3 sees Escape, pass 4 only leaves.
                checks.assert_escape_end(self, result)
                self.assertEqual(len(result.events("swap")), 3)
                last = checks.checked_frames(self, result, 3)[2]
                self.assertNotEqual(last.data, bytes(len(last.data)))


class RealInput(unittest.TestCase):
    def test_each_act_ends_the_program(self):
        # (the act, done with the run's own Escape key, and how the run must end): a close
        # request, after which nothing is drawn again; Escape held down, released once the run
        # is over; and Escape tapped, pressed and released at once, between two reads of the key.
        cases = [("close request", lambda _key, window: window_system.close(window),
                  checks.assert_close_request_end),
                 ("held Escape", lambda key, window: key.press(window), checks.assert_escape_end),
                 ("tapped Escape", lambda _key, window: window_system.tap_escape(window),
                  checks.assert_escape_end)]
        for name, act, assert_end in cases:
            for program in every_program():
                with self.subTest(act=name, program=program):
                    key = window_system.EscapeKey()
                    try:
                        result = probe.run_interactive(program, functools.partial(act, key),
                                                       find_window=window_system.find_window)
                    finally:
                        key.release()
                    assert_end(self, result)


class WindowTitle(unittest.TestCase):
    def test_window_has_its_title(self):
        # As the window system has it.
        for scene in scenes.tested():
            with self.subTest(program=scene.name):
                titles = []

                def read_title_and_close(window):
                    titles.append(window_system.window_title(window))
                    window_system.close(window)

                result = probe.run_interactive(scene.name, read_title_and_close,
                                               find_window=window_system.find_window)
                checks.assert_close_request_end(self, result)
                self.assertEqual(titles, [scene.title])


class TimeOrigin(unittest.TestCase):
    def test_first_frame_starts_after_the_start_delay(self):
        # The real clock: the origin is read just before the loop, so the first frame's time is
        # the start delay's negative, give or take one frame.
        for scene in scenes.tested():
            with self.subTest(program=scene.name):
                result = probe.run(scene.name, close_after=1)
                self.assertEqual(result.returncode, 0)
                first = result.uniform_floats()[0]
                self.assertGreaterEqual(first, -scene.start_delay)
                self.assertLess(first, -scene.start_delay + 0.5)


if __name__ == "__main__":
    unittest.main()
