"""Every program of the table of scenes, traced with apitrace: every OpenGL call it makes, in
order.

The trace holds three kinds of calls besides the programs' own, told apart as follows:
- apitrace's own, flagged "fake" in the dump: the glViewport and glScissor it records after
  each context binding and the attribute bindings it records at each link, so that a replay
  finds the same state. No code in the process made them.
- GLFW's, in GLX: it sets up GLX, creates, binds and releases the context, looks up entry
  points for the loader (glXGetProcAddress) and swaps the buffers for glfwSwapBuffers
  (glXSwapBuffers, kept: it ends each frame).
- GLFW's inside glfwCreateWindow, before the program makes the context current: with the new
  context bound for a moment, it reads its version, flags, profile and extensions, clears the
  window to black once and swaps.
The program's own calls run from its glfwMakeContextCurrent (the context's last binding in the
trace) to the release of the context in glfwDestroyWindow. glad's loader comes first, with its
queries of the context's version and extensions; from there on every call is compared, with
all its arguments, with the framework's calls below and the scene's calls in the table of
scenes.
"""
import unittest

import scenes
from harness import gl_trace
from harness.gl_trace import Name, call
from scenes import PROGRAM

# Exact in binary, so that the dump's decimal rendering of the uniform is exact too.
ANIM_TIMES = [0.25, 12.5, 33.75, 2.0]


class Source:
    """A shader text handed over as one string: opening with an empty line and the version
    line, and holding a marker of its stage."""

    def __init__(self, marker):
        self.marker = marker

    def matches(self, value):
        text = gl_trace.unquote(value)
        return text.startswith("\n#version 330 core\n") and self.marker in text

    def __repr__(self):
        return "<shader text with %s>" % self.marker


ANY = object()

VERTEX_SHADER = Name("vertex shader")
FRAGMENT_SHADER = Name("fragment shader")
LOCATION = Name("uniform location")
DRAWABLE = Name("window drawable")


def build_program_calls():
    calls = []
    for shader, kind, marker in [(VERTEX_SHADER, "GL_VERTEX_SHADER", "gl_Position"),
                                 (FRAGMENT_SHADER, "GL_FRAGMENT_SHADER", "frag_color")]:
        calls += [
            call("glCreateShader", type=kind, returns=shader),
            call("glShaderSource", shader=shader, count=1, string=Source(marker), length="NULL"),
            call("glCompileShader", shader=shader),
            call("glGetShaderiv", shader=shader, pname="GL_COMPILE_STATUS", params=ANY),
        ]
    return calls + [
        call("glCreateProgram", returns=PROGRAM),
        call("glAttachShader", program=PROGRAM, shader=VERTEX_SHADER),
        call("glAttachShader", program=PROGRAM, shader=FRAGMENT_SHADER),
        call("glLinkProgram", program=PROGRAM),
        call("glGetProgramiv", program=PROGRAM, pname="GL_LINK_STATUS", params=ANY),
        # Still attached: OpenGL frees them with the program.
        call("glDeleteShader", shader=VERTEX_SHADER),
        call("glDeleteShader", shader=FRAGMENT_SHADER),
        call("glGetUniformLocation", program=PROGRAM, name='"u_anim_time"', returns=LOCATION),
    ]


def frame_calls(mode, count):
    return [
        call("glClearColor", red=0, green=0, blue=0, alpha=1),
        call("glClear", mask="GL_COLOR_BUFFER_BIT"),
        call("glUseProgram", program=PROGRAM),
        call("glUniform1f", location=LOCATION, v0=ANY),  # compared with the clock apart
        call("glBindVertexArray", array=scenes.VERTEX_ARRAY),
        call("glDrawArrays", mode=mode, first=0, count=count),
        call("glBindVertexArray", array=0),
        call("glXSwapBuffers", dpy=ANY, drawable=DRAWABLE),
    ]


# The framework reads the viewport that OpenGL gave the context, which its picture keeps: the
# window's, on X11.
READ_VIEWPORT = [call("glGetIntegerv", pname="GL_VIEWPORT",
                      params="{0, 0, %d, %d}" % scenes.WINDOW)]


def expected_calls(scene, frames):
    """Every call after the loader: the read of the first viewport, the scene's context set-up,
    the shader program and the uniform lookup, its geometry set-up, its frames and its
    teardown."""
    return (READ_VIEWPORT + scene.context_calls + build_program_calls() + scene.geometry_calls
            + frame_calls(*scene.draw) * frames + scene.teardown_calls
            + [call("glDeleteProgram", program=PROGRAM)])


# What glad's loader asks the context, to learn its version and extensions, before any call
# of the program's own code.
LOADER_QUERIES = {("glGetString", "GL_VERSION"), ("glGetIntegerv", "GL_NUM_EXTENSIONS"),
                  ("glGetStringi", "GL_EXTENSIONS")}
LOOKUPS = {"glXGetProcAddress", "glXGetProcAddressARB"}
# What GLFW's glfwCreateWindow calls with the new context current, see above.
GLFW_WINDOW_CREATION = {"glGetString", "glGetStringi", "glGetIntegerv", "glClear"}


def is_loader_query(c):
    return bool(c.args) and (c.name, c.args[0][1]) in LOADER_QUERIES


def mismatch(expected, got, bindings):
    """Why a traced call differs from an expected one, or None."""
    name, args, returns = expected
    if got.name != name:
        return "expected %s" % name
    if [n for n, _ in args] != [n for n, _ in got.args]:
        return "expected the arguments %s" % [n for n, _ in args]
    for (arg, want), (_, value) in zip(args, got.args):
        if not value_matches(want, value, bindings):
            return "%s should be %r" % (arg, want)
    if (returns is None) != (got.result is None) or (
            returns is not None and not value_matches(returns, got.result, bindings)):
        return "the result should be %r" % returns
    return None


def value_matches(want, value, bindings):
    if want is ANY:
        return True
    if isinstance(want, Name):
        value = value.lstrip("&")
        return bindings.setdefault(want.what, value) == value
    if isinstance(want, Source):
        return want.matches(value)
    if isinstance(want, (int, float)):
        try:
            return float(value) == want
        except ValueError:
            return False
    return value == want


class Trace:
    """A program's trace, cut at its own context binding and at the release of the context."""

    def __init__(self, scene):
        times = [scenes.ORIGIN] + [scene.reading(scenes.ORIGIN, t) for t in ANIM_TIMES]
        self.result, calls = gl_trace.trace(scene.name, times=times, close_after=len(ANIM_TIMES))
        self.calls = [c for c in calls if c.flag != "fake"]
        self.fakes = [c for c in calls if c.flag == "fake"]
        bindings = [i for i, c in enumerate(self.calls)
                    if c.name == "glXMakeCurrent" and c.arg("ctx") != "NULL"]
        # With GLFW's calls traced, the program's own are too: they go through the entry points
        # it looked up in the same library. A trace without them is a fault of the program's.
        if not bindings:
            raise AssertionError("no context made current in the trace of %s:\n%s" % (
                scene.name, "\n".join(c.line[:200] for c in self.calls)))
        start = bindings[-1]
        end = next(i for i in range(start + 1, len(self.calls))
                   if self.calls[i].name == "glXMakeCurrent")
        self.before = self.calls[:start]
        self.make_current = self.calls[start]
        self.own = self.calls[start + 1:end]
        self.after = self.calls[end:]


class CallSequence(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.traces = [(scene, Trace(scene)) for scene in scenes.tested()]

    def test_runs_cleanly(self):
        for scene, trace in self.traces:
            with self.subTest(program=scene.name):
                self.assertEqual(trace.result.returncode, 0)
                self.assertEqual(trace.result.stdout, "")
                # apitrace reports itself on stderr; MESA_DEBUG would report invalid calls there.
                self.assertEqual([line for line in trace.result.stderr.splitlines()
                                  if not line.startswith("apitrace: ")], [])

    def test_set_up_frames_and_teardown_call_by_call(self):
        for scene, trace in self.traces:
            with self.subTest(program=scene.name):
                lookups = [i for i, c in enumerate(trace.own) if c.name in LOOKUPS]
                calls = [c for c in trace.own if c.name not in LOOKUPS]
                loader = 0
                while loader < len(calls) and is_loader_query(calls[loader]):
                    loader += 1
                self.assertIn(("glGetString", [("name", "GL_VERSION")]),
                              [(c.name, c.args) for c in calls[:loader]])
                # Every entry point was looked up by the loader, none later.
                self.assertLess(max(lookups), trace.own.index(calls[loader]))

                expected = expected_calls(scene, len(ANIM_TIMES))
                bindings = {"window drawable": trace.make_current.arg("drawable")}
                got = calls[loader:]
                for i, (want, traced) in enumerate(zip(expected, got)):
                    problem = mismatch(want, traced, bindings)
                    if problem:
                        self.fail("call %d after the loader, %s: %s" % (i, problem,
                                                                        traced.line[:300]))
                extra = "\n".join(c.line[:200] for c in got[len(expected):])
                self.assertEqual(len(got), len(expected), extra)

    def test_uniform_gets_the_scripted_times(self):
        for scene, trace in self.traces:
            with self.subTest(program=scene.name):
                values = [float(c.arg("v0")) for c in trace.own if c.name == "glUniform1f"]
                self.assertEqual(values, ANIM_TIMES)

    def test_no_error_state_viewport_or_swap_interval(self):
        for scene, trace in self.traces:
            with self.subTest(program=scene.name):
                # apitrace's fake glViewport calls are set apart, in trace.fakes.
                self.assertEqual([c.line for c in trace.calls
                                  if c.name in ("glGetError", "glViewport")
                                  or "SwapInterval" in c.name], [])
                self.assertEqual(trace.result.events("swap_interval"), [])
                # The fake viewport is the one OpenGL gave the context: the window's.
                width, height = (str(n) for n in scenes.WINDOW)
                self.assertIn(("glViewport", [("x", "0"), ("y", "0"), ("width", width),
                                              ("height", height)]),
                              [(c.name, c.args) for c in trace.fakes])

    def test_calls_around_the_program_are_glfws(self):
        for scene, trace in self.traces:
            with self.subTest(program=scene.name):
                # GLFW gave the context back before the program's binding: the program
                # makes the context current once.
                bindings = [c for c in trace.before if c.name == "glXMakeCurrent"]
                self.assertEqual(bindings[-1].arg("ctx"), "NULL")
                gl_before = [c.name for c in trace.before if not c.name.startswith("glX")]
                self.assertLessEqual(set(gl_before), GLFW_WINDOW_CREATION)
                self.assertEqual(gl_before.count("glClear"), 1)
                # Objects are deleted while the context is still current.
                self.assertEqual([c.line for c in trace.after if not c.name.startswith("glX")], [])


if __name__ == "__main__":
    unittest.main()
