"""The programs from start to exit status: start-up failures, Escape and close requests."""

import subprocess
import unittest

import harness
import xvfb_session

# The shipped programs, and the tests' own scenes, which leave optional hooks null.
PROGRAMS = ["sweep_line", "dot_animation", "example_scene", "bare_scene"]

# How each start-up step is made to fail for real, the message it must give, and the GLFW
# teardown calls that must follow it.
STARTUP_FAILURES = [
    # Neither X11 nor Wayland: a GLFW that prefers Wayland would try that next.
    ("no display", {"DISPLAY": None, "WAYLAND_DISPLAY": xvfb_session.UNREACHABLE_WAYLAND_DISPLAY},
     {}, "glfwInit failed\n", []),
    ("unreachable display", {"DISPLAY": ":4242"}, {}, "glfwInit failed\n", []),
    ("no 3.3 core context", {"MESA_GL_VERSION_OVERRIDE": "3.2"}, {},
     "glfwCreateWindow failed\n", ["terminate"]),
    ("loader finds nothing", {}, {"null_proc": True}, "GLAD init failed\n",
     ["destroy_window", "terminate"]),
]


def kinds(run):
    return [line.split()[0] for line in run.log]


class StartupFailures(unittest.TestCase):
    def test_each_failure_gives_its_message_and_status_1(self):
        for program in PROGRAMS:
            for name, env, probe, message, teardown in STARTUP_FAILURES:
                with self.subTest(program=program, failure=name):
                    result = harness.run(program, env=env, mesa_debug=False, **probe)
                    self.assertEqual(result.stderr, message)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, "")
                    # Nothing was drawn, and what was started is released.
                    self.assertEqual(kinds(result), teardown)


def assert_clean_end(test, result):
    """Exit status 0, silent, and the loop left at the first step of a pass."""
    test.assertEqual(result.returncode, 0)
    test.assertEqual(result.stdout, "")
    test.assertEqual(result.stderr, "")
    test.assertEqual(kinds(result)[-3:], ["should_close", "destroy_window", "terminate"])
    test.assertEqual(result.events("should_close")[-1], ["1"])
    test.assertTrue(all(e == ["0"] for e in result.events("should_close")[:-1]))


def assert_escape_end(test, result):
    """The pass that saw Escape cleared, drew and swapped in full; the next one left."""
    assert_clean_end(test, result)
    test.assertEqual(kinds(result)[-8:], [
        "key", "time", "uniform", "swap", "poll",
        "should_close", "destroy_window", "terminate"])
    test.assertEqual(result.events("key")[-1], ["256", "1"])
    test.assertTrue(all(e[1] == "0" for e in result.events("key")[:-1]))


def assert_close_request_end(test, result):
    """The close request came in at a poll: nothing was drawn after it."""
    assert_clean_end(test, result)
    test.assertEqual(kinds(result)[-4], "poll")
    test.assertTrue(all(e[1] == "0" for e in result.events("key")))


class EndOfRun(unittest.TestCase):
    def test_escape_still_shows_its_frame_then_ends(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                result = harness.run(program, times=[10.0, 10.1, 10.2, 10.3, 10.4],
                                     escape_at=3, capture=True)
                # Pass 3 sees Escape, pass 4 only leaves.
                assert_escape_end(self, result)
                self.assertEqual(len(result.events("swap")), 3)
                self.assertEqual(len(result.frames), 3)
                self.assertNotEqual(result.frames[2].data, bytes(len(result.frames[2].data)))

    def test_close_request_ends_without_drawing_again(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                result = harness.run_interactive(
                    program, lambda window: subprocess.run([harness.SEND_CLOSE, window],
                                                           check=True))
                assert_close_request_end(self, result)

    def test_real_escape_key_ends_the_program(self):
        def press_escape(window):
            # Held down until the program has seen it, whatever its frame rate.
            subprocess.run(["xdotool", "keydown", "Escape"], check=True)

        for program in PROGRAMS:
            with self.subTest(program=program):
                try:
                    result = harness.run_interactive(program, press_escape)
                finally:
                    subprocess.run(["xdotool", "keyup", "Escape"], check=True)
                assert_escape_end(self, result)


def closing(*descriptors):
    """A wrapper that starts the program with these standard descriptors closed, as a caller
    that closed them (2>&-) does."""
    return ["sh", "-c", 'exec "$@" ' + " ".join("%d<&-" % fd for fd in descriptors), "sh"]


class ClosedStreams(unittest.TestCase):
    """A caller may start the programs with standard streams closed. The descriptors must not
    go to the display connection (on X11 a message written there hangs the program for ever), so
    every run must end, with the status of an open stream, and a closed stream stays silent."""

    TIMEOUT = 30

    def test_each_failure_still_ends_with_status_1(self):
        for descriptors in [(2,), (0, 1, 2)]:
            for program in PROGRAMS:
                for name, env, probe, _, teardown in STARTUP_FAILURES:
                    with self.subTest(closed=descriptors, program=program, failure=name):
                        result = harness.run(program, env=env, mesa_debug=False,
                                             wrapper=closing(*descriptors),
                                             timeout=self.TIMEOUT, **probe)
                        self.assertEqual(result.returncode, 1)
                        self.assertEqual((result.stdout, result.stderr), ("", ""))
                        self.assertEqual(kinds(result), teardown)

    def test_escape_ends_a_run_without_stderr_with_status_0(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                result = harness.run(program, times=[10.0, 10.1, 10.2], escape_at=2,
                                     wrapper=closing(2), timeout=self.TIMEOUT)
                assert_escape_end(self, result)

    def test_frames_without_stdout_are_those_with_it(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                probe = {"times": [10.0, 10.5, 11.5, 13.0], "close_after": 3, "capture": True}
                closed = harness.run(program, wrapper=closing(1), timeout=self.TIMEOUT, **probe)
                assert_clean_end(self, closed)
                self.assertEqual([f.data for f in closed.frames],
                                 [f.data for f in harness.run(program, **probe).frames])
                self.assertEqual(len(closed.frames), 3)


class TimeOrigin(unittest.TestCase):
    def test_first_frame_starts_after_the_start_delay(self):
        # The real clock: the origin is read just before the loop, so the first frame's time is
        # the start delay's negative, give or take one frame.
        starts = [("sweep_line", 0.0), ("dot_animation", -1.0), ("example_scene", -0.5),
                  ("bare_scene", 0.0)]
        for program, start in starts:
            with self.subTest(program=program):
                result = harness.run(program, close_after=1)
                self.assertEqual(result.returncode, 0)
                first = result.uniform_floats()[0]
                self.assertGreaterEqual(first, start)
                self.assertLess(first, start + 0.5)


if __name__ == "__main__":
    unittest.main()
