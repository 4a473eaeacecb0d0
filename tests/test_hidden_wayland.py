"""The test sessions hide every Wayland display from what they run, a live compositor of the
caller's included: a GLFW that prefers Wayland (3.4 does, and finds $XDG_RUNTIME_DIR/wayland-0
even without WAYLAND_DISPLAY) would otherwise open the tests' windows on the user's desktop.

Shown with Debian's Wayland build of GLFW 3.3.8, which also connects to wayland-0 when
WAYLAND_DISPLAY is unset, and a real headless weston serving wayland-0, as a desktop does."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import harness
import wayland_session

TESTS = os.path.dirname(os.path.abspath(__file__))
XVFB_SESSION = [sys.executable, os.path.join(TESTS, "xvfb_session.py")]
# What a caller on a Wayland desktop may have set: its socket named, or only found by default.
CALLERS = [("WAYLAND_DISPLAY set", {"WAYLAND_DISPLAY": "wayland-0"}),
           ("WAYLAND_DISPLAY unset", {"WAYLAND_DISPLAY": None})]


class LiveCompositor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        libdir = wayland_session.glfw_wayland_libdir()
        if not libdir:
            raise unittest.SkipTest("GLFW's Wayland build cannot be had here")
        cls.runtime_dir = tempfile.mkdtemp(prefix="desktop-")
        cls.weston, _ = wayland_session.start_weston(cls.runtime_dir, 1, socket="wayland-0")
        cls.desktop = {"XDG_RUNTIME_DIR": cls.runtime_dir, "LD_LIBRARY_PATH": libdir,
                       "DISPLAY": None, "XDG_SESSION_TYPE": "wayland"}

    @classmethod
    def tearDownClass(cls):
        cls.weston.terminate()
        cls.weston.wait()
        shutil.rmtree(cls.runtime_dir, ignore_errors=True)

    def run_program(self, caller, through_session):
        env = {**os.environ, **self.desktop, **caller, "LIBGL_ALWAYS_SOFTWARE": "1"}
        env = {name: value for name, value in env.items() if value is not None}
        # The probe ends a run that reaches the compositor after one frame. Set for the program
        # alone: the session and its Xvfb are no programs of ours to preload into.
        probe = harness.probe_env(self.runtime_dir, close_after=1, log=False)
        command = ["env"] + ["%s=%s" % item for item in probe.items()]
        command.append(harness.PROGRAMS["sweep_line"])
        if through_session:
            command = XVFB_SESSION + command
        return subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=60)

    def test_the_compositor_is_live_outside_the_session(self):
        # Without the session's care the program reaches the caller's compositor and runs.
        for name, caller in CALLERS:
            with self.subTest(caller=name):
                done = self.run_program(caller, through_session=False)
                self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_inside_the_session_no_compositor_is_reached(self):
        for name, caller in CALLERS:
            with self.subTest(caller=name):
                done = self.run_program(caller, through_session=True)
                self.assertEqual(done.stderr, "glfwInit failed\n")
                self.assertEqual(done.returncode, 1)


if __name__ == "__main__":
    unittest.main()
