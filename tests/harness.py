"""Runs the programs with the preloaded GLFW probe and reads back what they did.

Everything run comes from one build tree: DEMO_BUILD_DIR, which CTest sets, or else build/test,
where scripts/test.sh builds. The display is the one that xvfb_session.py (or
wayland_session.py) started.
"""

import os
import struct
import subprocess
import tempfile
import time

from build_tree import (BUILD_DIR, DEFAULT_BUILD_DIR, SOURCE_DIR,  # noqa: F401
                        built_programs, program_path)

# The shipped programs.
PROGRAMS = {name: program_path(name) for name in ("sweep_line", "dot_animation")}
# The shipped programs and the scenes of the tests' own (tests/CMakeLists.txt).
TITLES = {"sweep_line": "Sweep Line", "dot_animation": "Dot Animation",
          "example_scene": "Example Scene", "bare_scene": "Bare Scene"}
# Seconds from the first timer reading, the time origin, to animation time 0, of the shipped
# programs.
START_DELAYS = {"sweep_line": 0.0, "dot_animation": 1.0}
PROBE = os.path.join(BUILD_DIR, "tests", "libglfw_probe.so")
KEEP_LOADED = os.path.join(BUILD_DIR, "tests", "libkeep_loaded.so")
SEND_CLOSE = os.path.join(BUILD_DIR, "tests", "send_close")
# Set in a sanitized build only.
SANITIZER_RUNTIME = os.environ.get("SANITIZER_RUNTIME", "")

WIDTH = 800
HEIGHT = 600
BLACK = (0, 0, 0)


class Frame:
    """One captured frame; pixel() counts rows from the bottom, as OpenGL does."""

    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data  # RGB, top row first
        self.stride = width * 3

    def row(self, y):
        """Row y counted from the bottom, as bytes."""
        start = (self.height - 1 - y) * self.stride
        return self.data[start:start + self.stride]

    def pixel(self, x, y):
        start = (self.height - 1 - y) * self.stride + 3 * x
        return tuple(self.data[start:start + 3])

    def lower_left(self, width, height):
        """The lower-left width x height part, as a frame of its own."""
        rows = [self.row(y)[:3 * width] for y in reversed(range(height))]
        return Frame(width, height, b"".join(rows))


def read_frame(path):
    with open(path, "rb") as file:
        data = file.read()
    magic, size, depth, pixels = data.split(b"\n", 3)
    assert magic == b"P6" and depth == b"255", path
    width, height = (int(v) for v in size.split())
    return Frame(width, height, pixels)


class Run:
    def __init__(self, returncode, stdout, stderr, log, frames):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.log = log
        self.frames = frames

    def events(self, kind):
        """The log lines of one kind, split into their words after the kind."""
        return [line.split()[1:] for line in self.log if line.split()[0] == kind]

    def uniform_values(self):
        """The values passed to glUniform1f, as the 32-bit patterns of the floats."""
        return [int(bits, 16) for _, bits in self.events("uniform")]

    def renderer(self):
        """The OpenGL renderer that drew the frames, as the probe logs it when capturing."""
        lines = [line.split(None, 1)[1] for line in self.log if line.startswith("renderer ")]
        return lines[0] if lines else None

    def uniform_floats(self):
        return [struct.unpack("<f", struct.pack("<I", b))[0] for b in self.uniform_values()]


def assert_session_renderer(test, result):
    """The frames were drawn by the Mesa driver that the session chose (xvfb_session.py and
    wayland_session.py set it), not by one that a failed driver fell back to."""
    renderer = result.renderer()
    test.assertTrue(renderer and renderer.startswith(os.environ["GALLIUM_DRIVER"]), renderer)


def step_time(n):
    """The middle of animation step n, clear of the rounding at step boundaries."""
    return (n + 0.5) / 60.0


def colour_matches(got, want):
    """Exact for black and pure colours; within one level of 255 for computed shades, which
    the driver may round either way."""
    tolerance = 0 if all(c in (0, 255) for c in want) else 1
    return all(abs(g - w) <= tolerance for g, w in zip(got, want))


def float_bits(value):
    """The bit pattern of value rounded to nearest single precision."""
    return struct.unpack("<I", struct.pack("<f", value))[0]


def float32(value):
    """value rounded to nearest single precision, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def program_env(extra=None, mesa_debug=True):
    env = dict(os.environ)
    if mesa_debug:
        # Mesa then reports every invalid OpenGL call on stderr.
        env["MESA_DEBUG"] = "1"
    env.update(extra or {})
    return {k: v for k, v in env.items() if v is not None}


def preload(keep_loaded=False, extra=()):
    """LD_PRELOAD for a run with the probe, and the extra libraries after it. A sanitized build's
    programs look for leaks at exit, so they keep their libraries loaded (tests/keep_loaded.cpp),
    and ASan's runtime must be the first library of all."""
    libraries = [PROBE, *extra]
    if keep_loaded or SANITIZER_RUNTIME:
        libraries.insert(0, KEEP_LOADED)
    if SANITIZER_RUNTIME:
        libraries.insert(0, SANITIZER_RUNTIME)
    return " ".join(libraries)


def probe_env(workdir, times=None, close_after=None, escape_at=None, capture=False,
              null_proc=False, log=True, stamps=False, keep_loaded=False, extra_preload=()):
    """The probe's settings; with log=False nothing is written per frame, as timed runs need.
    extra_preload: more libraries to preload, after the probe."""
    env = {"LD_PRELOAD": preload(keep_loaded, extra_preload)}
    if log:
        env["PROBE_LOG"] = os.path.join(workdir, "log")
    if stamps:
        env["PROBE_STAMPS"] = os.path.join(workdir, "stamps")
    if times is not None:
        env["PROBE_TIMES"] = ",".join(repr(float(t)) for t in times)
    if close_after is not None:
        env["PROBE_CLOSE_AFTER"] = str(close_after)
    if escape_at is not None:
        env["PROBE_ESCAPE_AT"] = str(escape_at)
    if capture:
        env["PROBE_CAPTURE_DIR"] = workdir
    if null_proc:
        env["PROBE_NULL_PROC"] = "1"
    return env


def collect(workdir, returncode, stdout, stderr):
    log_path = os.path.join(workdir, "log")
    log = []
    if os.path.exists(log_path):
        with open(log_path) as file:
            log = file.read().splitlines()
    frames = [read_frame(os.path.join(workdir, name))
              for name in sorted(os.listdir(workdir)) if name.endswith(".ppm")]
    return Run(returncode, stdout.decode(), stderr.decode(), log, frames)


def run(program, env=None, timeout=120, mesa_debug=True, wrapper=(), **probe):
    """Runs a program to its end with the probe; see probe_env() for the probe's settings.
    wrapper is a command that the program's command line is appended to, such as a tracer."""
    with tempfile.TemporaryDirectory() as workdir:
        full_env = program_env({**probe_env(workdir, **probe), **(env or {})}, mesa_debug)
        done = subprocess.run([*wrapper, program_path(program)], env=full_env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        return collect(workdir, done.returncode, done.stdout, done.stderr)


def x11_window(program, _process, timeout):
    """The X11 window id of the program's window, once it exists: the title tells it apart, as
    nothing else runs on a test's display."""
    return subprocess.run(
        ["xdotool", "search", "--sync", "--name", "^%s$" % TITLES[program]],
        capture_output=True, text=True, timeout=timeout, check=True).stdout.split()[0]


def run_interactive(program, *acts, timeout=60, find_window=x11_window, first_size=None,
                    **probe):
    """Starts a program with the probe (settings as for run()), waits for its window (found by
    find_window(program, process, timeout)) and, given first_size, for a frame of that
    framebuffer size; then calls each of acts in turn with the window's id, each once the
    program has swapped three more frames, and returns the Run once the program has ended."""
    with tempfile.TemporaryDirectory() as workdir:
        process = subprocess.Popen([program_path(program)],
                                   env=program_env(probe_env(workdir, **probe)),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            window = find_window(program, process, timeout)
            deadline = time.monotonic() + timeout
            while first_size and not log_swaps(workdir, first_size) and (
                    time.monotonic() < deadline):
                time.sleep(0.01)
            for act in acts:
                # So that the program is inside its loop, and has drawn since the last act.
                swaps = log_swaps(workdir) + 3
                while log_swaps(workdir) < swaps and time.monotonic() < deadline:
                    time.sleep(0.01)
                act(window)
            stdout, stderr = process.communicate(timeout=timeout)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        return collect(workdir, process.returncode, stdout, stderr)


def log_swaps(workdir, size=None):
    """The swaps logged so far; given a size, those of frames of that framebuffer size."""
    try:
        with open(os.path.join(workdir, "log")) as file:
            swaps = [line.split()[2:] for line in file if line.startswith("swap ")]
            return sum(1 for frame_size in swaps
                       if size is None or frame_size == [str(n) for n in size])
    except FileNotFoundError:
        return 0
