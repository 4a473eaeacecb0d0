"""Tracing a GLFW that opens libGLX.so.0: the redirect that lets apitrace record it
(tests/preload/glx_redirect.cpp), and what a traced run that still records nothing comes to
(gl_trace.untraced).

GLFW 3.3 opens libGL.so.1, so its programs' traced runs never need the redirect; GLFW 3.4 and
later open libGLX.so.0. A small program (tests/helpers/open_library.cpp) opens libraries by name
as GLFW 3.4 opens its GLX library and looks an entry point up through each, under apitrace and
without it, with the redirect preloaded and without it: that shows what the redirect changes,
and that it changes nothing else.
"""

import os
import unittest

from harness import build_tree, gl_trace, glfw_library, probe, processes, programs

LOOKUP = ("glXGetProcAddressARB", [("procName", '"glXSwapBuffers"')])


def open_libraries(names, traced, redirect):
    """Runs open_library on names. Returns (what each name opened, as open_library's lines; the
    calls apitrace recorded as (name, args), or None where it wrote no trace)."""
    env = processes.merged_env(os.environ, {
        "LD_PRELOAD": processes.preload([build_tree.GLX_REDIRECT]) if redirect else None})
    with gl_trace.recording() as record:
        wrapper = record.wrapper if traced else []
        done = processes.run([*wrapper, build_tree.OPEN_LIBRARY, *names], 60, env=env,
                             capture_output=True, text=True, check=True)
        calls = [(c.name, c.args) for c in record.calls()] if os.path.exists(record.path) else None
    return done.stdout.splitlines(), calls


def opened(line):
    """The file of an "opened PATH" line."""
    kind, _, path = line.partition(" ")
    assert kind == "opened", line
    return path


class Redirect(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Where this machine's libGLX.so.0 and libGL.so.1 lie, as the dynamic loader finds them.
        lines, _ = open_libraries(["libGLX.so.0", "libGL.so.1"], traced=False, redirect=False)
        cls.libglx, cls.libgl = (opened(line) for line in lines)

    def test_libglx_reaches_apitrace_through_the_redirect(self):
        # By name, as GLFW 3.4 opens it, and by path, as a GLFW built to open a fixed file does.
        # Without the redirect, apitrace 11 lets libGLX.so.0 pass, untraced; apitrace 13 takes
        # it over by itself: its wrapper names it among the libraries it answers for.
        for name in ["libGLX.so.0", self.libglx]:
            with self.subTest(name=name):
                lines, calls = open_libraries([name], traced=True, redirect=True)
                # Answered with apitrace's wrapper, through which the lookup was recorded.
                wrapper = opened(lines[0])
                self.assertEqual(os.path.basename(wrapper), "glxtrace.so")
                self.assertEqual(calls, [LOOKUP])

                with open(wrapper, "rb") as file:
                    knows_libglx = b"libGLX.so.0\0" in file.read()
                lines, calls = open_libraries([name], traced=True, redirect=False)
                if knows_libglx:
                    self.assertEqual((lines, calls), (["opened " + wrapper], [LOOKUP]))
                else:
                    self.assertEqual((lines, calls), (["opened " + self.libglx], None))

    def test_libglx_is_answered_with_the_libgl_of_its_folder(self):
        self.assertEqual(os.path.dirname(self.libglx), os.path.dirname(self.libgl))
        lines, _ = open_libraries(["libGLX.so.0", self.libglx], traced=False, redirect=True)
        self.assertEqual(lines, ["opened " + self.libgl] * 2)
        # The folder given is kept, even where no libGL.so.1 lies.
        lines, _ = open_libraries(["/nonexistent/libGLX.so.0"], traced=False, redirect=True)
        self.assertRegex(lines[0], r"^failed /nonexistent/libGL\.so\.1: ")

    def test_everything_else_is_passed_on_unchanged(self):
        # apitrace's own name, by itself and as a path; names close to libGLX.so.0's, the file
        # it links to among them, and one that is not found; the program itself (an empty name:
        # a null file).
        names = ["libGL.so.1", self.libgl, "libGLX_mesa.so.0", os.path.realpath(self.libglx),
                 "libGLX.so.1", ""]
        for traced in [False, True]:
            with self.subTest(traced=traced):
                self.assertEqual(open_libraries(names, traced, redirect=True),
                                 open_libraries(names, traced, redirect=False))


class NothingTraced(unittest.TestCase):
    """What a traced run that recorded no call comes to (gl_trace.untraced): a skip only where
    the GLFW in use can be the cause."""

    def test_skipped_only_after_a_clean_run_on_a_glfw_newer_than_3_3(self):
        cases = [
            ((3, 4, 0), 0, 4, unittest.SkipTest),
            ((3, 5, 1), 0, 4, unittest.SkipTest),
            # GLFW 3.3 opens libGL.so.1, which apitrace takes over: nothing outside explains it.
            ((3, 3, 8), 0, 4, AssertionError),
            ((3, 2, 1), 0, 4, AssertionError),
            # A program that failed, or drew nothing, made no OpenGL call to record.
            ((3, 4, 0), 1, 4, AssertionError),
            ((3, 4, 0), 0, 0, AssertionError),
        ]
        for glfw, returncode, frames, outcome in cases:
            with self.subTest(glfw=glfw, returncode=returncode, frames=frames):
                log = ["swap %d" % n for n in range(1, frames + 1)]
                result = probe.Run(returncode, "", "apitrace: loaded\n", log, [])
                got = gl_trace.untraced("sweep_line", result, glfw)
                self.assertIs(type(got), outcome)
                self.assertIn("sweep_line", str(got))
                if outcome is unittest.SkipTest:
                    self.assertIn("GLFW %d.%d.%d" % glfw, str(got))

    def test_glfw_version_of_each_program(self):
        # What the library the program loads says of itself, through glfwGetVersion, is what
        # its file is named after (libglfw.so.3.3 for 3.3.x) and what its version text says.
        for program in programs.tested_programs():
            with self.subTest(program=program):
                glfw = glfw_library.programs_glfw(program)
                self.assertRegex(os.path.basename(os.path.realpath(glfw.path)),
                                 r"^libglfw\.so\.%d\.%d(\.|$)" % glfw.version[:2])
                self.assertTrue(glfw.text.startswith("%d.%d.%d" % glfw.version), glfw.text)


if __name__ == "__main__":
    unittest.main()
