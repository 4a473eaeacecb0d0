"""The test sessions keep every Wayland display out of what they run, a live compositor of the
caller's included: a GLFW that prefers Wayland (3.4 does, and finds $XDG_RUNTIME_DIR/wayland-0
even without WAYLAND_DISPLAY) would otherwise open the tests' windows on the user's desktop.

Counted where it matters, at the caller's compositor: a real weston serving wayland-0 in the
caller's runtime folder, as a desktop does, records every connection it accepts
(tests/preload/accept_log.cpp, preloaded into it). The caller's GLFW is the Wayland GLFW that
wayland_session gives what runs in it, which also connects to wayland-0 when WAYLAND_DISPLAY is
unset. Run directly, a program reaches that compositor; run through any session, with the
caller's WAYLAND_DISPLAY set or unset, nothing does."""

import atexit
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from harness import (build_tree, compositors, probe, processes, programs, results, source_tree,
                     wayland_session)

WAYLAND_SESSION = [sys.executable, "-m", "harness.wayland_session"]
# How a program may end in a session: on the session's own compositor it runs; on X11 (Xvfb, or
# a compositor's XWayland) a GLFW with an X11 backend (3.4) runs there, and a Wayland-only one
# (3.3's Wayland build, the caller's here) finds no display.
ENDINGS = [(0, "")]
ENDINGS_OR_NO_DISPLAY = ENDINGS + [(1, "glfwInit failed\n")]
# Every session: Xvfb, and each compositor, natively and through its XWayland where it has one.
SESSIONS = [("xvfb_session", [sys.executable, "-m", "harness.xvfb_session"],
             ENDINGS_OR_NO_DISPLAY)]
for name, module in compositors.modules().items():
    SESSIONS.append(("wayland_session " + name, WAYLAND_SESSION + ["--compositor", name], ENDINGS))
    if any(kind == "xwayland" for kind, _ in module.COMPOSITOR.runs):
        SESSIONS.append(("wayland_session %s --xwayland" % name,
                         WAYLAND_SESSION + ["--compositor", name, "--xwayland"],
                         ENDINGS_OR_NO_DISPLAY))
# What a caller on a Wayland desktop may have set: its socket named, or only found by default.
CALLERS = [("WAYLAND_DISPLAY set", {"WAYLAND_DISPLAY": "wayland-0"}),
           ("WAYLAND_DISPLAY unset", {"WAYLAND_DISPLAY": None})]


class CallersCompositor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            libdir, glfw = wayland_session.wayland_glfw()
        except wayland_session.NoWaylandGlfw as reason:
            raise unittest.SkipTest("no GLFW with a Wayland backend: %s" % reason)
        cls.glfw = glfw.text
        cls.runtime_dir = tempfile.mkdtemp(prefix="desktop-")
        cls.socket = os.path.join(cls.runtime_dir, "wayland-0")
        cls.accepted_log = os.path.join(cls.runtime_dir, "accepted")
        cls.compositor = []
        # unittest tears no class down whose setup failed, nor any once an exception leaves a
        # test (a write to the pipe of a CTest that a signal ended raises BrokenPipeError): then
        # at exit.
        atexit.register(cls.tearDownClass)
        compositors.by_name("weston").start(
            cls.runtime_dir, 1, cls.compositor, socket="wayland-0",
            LD_PRELOAD=processes.preload([build_tree.ACCEPT_LOG]),
            ACCEPT_LOG=cls.accepted_log)
        # The session's check that weston accepts connections is the log's first line; only
        # once it is there does what follows it belong to the runs.
        processes.wait_until(lambda: cls.accepted(cls), processes.HANG_TIMEOUT)
        cls.desktop = {"XDG_RUNTIME_DIR": cls.runtime_dir,
                       "LD_LIBRARY_PATH": wayland_session.library_path(libdir),
                       "DISPLAY": None, "XDG_SESSION_TYPE": "wayland",
                       "LIBGL_ALWAYS_SOFTWARE": "1"}

    @classmethod
    def tearDownClass(cls):
        atexit.unregister(cls.tearDownClass)
        processes.stop_all(cls.compositor)
        shutil.rmtree(cls.runtime_dir, ignore_errors=True)

    def accepted(self):
        """The compositor's accepted connections so far: (pid, socket path) each."""
        try:
            with open(self.accepted_log) as file:
                return [tuple(line.split()) for line in file]
        except FileNotFoundError:
            return []

    def run_counted(self, caller, session=()):
        """Runs a program for a frame, through the session command given, with the caller's
        settings; returns the run and the pids of what the compositor accepted meanwhile."""
        env = processes.merged_env(os.environ, {**self.desktop, **caller})
        # The probe ends a run after one frame. Set for the program alone: the sessions, their
        # X servers and compositors are none of ours to preload into.
        settings = probe.settings_env(self.runtime_dir, close_after=1, log=False)
        command = [*session, "env", *("%s=%s" % item for item in settings.items()),
                   programs.program_path(programs.tested_programs()[0])]
        before = len(self.accepted())
        program = processes.start(command, env=env, cwd=source_tree.TESTS_DIR,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        try:
            stdout, stderr = program.communicate(timeout=120)
        finally:
            # Asked to end, not killed, so that a session stops its compositor.
            if program.poll() is None:
                processes.stop(program)
        # A connection of the test's own, accepted after any the run made: once it is in the
        # log, all of the run's are too, and the log is known to be written.
        marker = (str(os.getpid()), self.socket)
        with socket.socket(socket.AF_UNIX) as own:
            own.connect(self.socket)
            processes.wait_until(lambda: marker in self.accepted()[before:],
                                 processes.HANG_TIMEOUT)
            accepted = self.accepted()[before:]
        self.assertIn(marker, accepted, "the compositor's log of connections stays empty")
        during_run = accepted[:accepted.index(marker)]
        self.assertEqual({path for _, path in during_run} - {self.socket}, set())
        return program, stdout, stderr, [int(pid) for pid, _ in during_run]

    def test_run_directly_the_program_reaches_the_compositor(self):
        # The control: without a session the program connects to the caller's compositor, and
        # the compositor counts it (twice with GLFW 3.4 and libdecor's GTK plugin, which opens
        # a connection of its own).
        for name, caller in CALLERS:
            with self.subTest(caller=name, glfw=self.glfw):
                program, _, stderr, accepted = self.run_counted(caller)
                self.assertEqual((program.returncode, stderr), (0, ""))
                self.assertEqual(set(accepted), {program.pid})

    def test_through_a_session_nothing_reaches_the_compositor(self):
        for session_name, command, endings in SESSIONS:
            for name, caller in CALLERS:
                with self.subTest(session=session_name, caller=name, glfw=self.glfw):
                    program, stdout, stderr, accepted = self.run_counted(caller, command)
                    if program.returncode == results.SKIPPED:
                        self.skipTest(stdout.strip())
                    self.assertEqual(accepted, [])
                    # The program did run (or found no display), so the count means something.
                    self.assertIn((program.returncode, stderr), endings, stdout)


if __name__ == "__main__":
    unittest.main()
