"""The client of the GLFW probe (tests/preload/glfw_probe.cpp, preloaded into the unmodified
programs): runs a program, or a command that starts one, with the probe's settings, and reads
back what it did as a Run: its exit status, its streams, the probe's log and the frames it
captured, which come through a named pipe and are taken as they come. The log's lines are
described in glfw_probe.cpp's header. The display is the one the session (xvfb_session,
wayland_session) gives.
"""

import contextlib
import fcntl
import os
import struct
import subprocess
import tempfile
import threading
import time

from harness import build_tree, images, processes, programs

# Set in a sanitized build only.
SANITIZER_RUNTIME = os.environ.get("SANITIZER_RUNTIME", "")


def float_bits(value):
    """The bit pattern of value rounded to nearest single precision, as the probe logs the
    values passed to glUniform1f."""
    return struct.unpack("<I", struct.pack("<f", value))[0]


def float32(value):
    """value rounded to nearest single precision, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


class Run:
    """What a run left: its exit status, its streams, the probe's log lines and the frames, as
    images.Image (or what the run's capture function made of each)."""

    def __init__(self, returncode, stdout, stderr, log, frames):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.log = log
        self.frames = frames

    def kinds(self):
        """The kind of each log line, its first word, in order."""
        return [line.split()[0] for line in self.log]

    def events(self, kind):
        """The log lines of one kind, split into their words after the kind."""
        return [line.split()[1:] for line in self.log if line.split()[0] == kind]

    def uniform_values(self):
        """The values passed to glUniform1f, as the 32-bit patterns of the floats."""
        return [int(bits, 16) for _, bits in self.events("uniform")]

    def uniform_floats(self):
        return [struct.unpack("<f", struct.pack("<I", b))[0] for b in self.uniform_values()]

    def renderer(self):
        """The OpenGL renderer that drew the frames, as the probe logs it when capturing."""
        lines = [line.split(None, 1)[1] for line in self.log if line.startswith("renderer ")]
        return lines[0] if lines else None


def preload(keep_loaded=False, extra=()):
    """LD_PRELOAD for a run with the probe, and the extra libraries after it. A sanitized build's
    programs look for leaks at exit, so they keep their libraries loaded (keep_loaded.cpp), and
    ASan's runtime must be the first library of all."""
    libraries = [build_tree.PROBE, *extra]
    if keep_loaded or SANITIZER_RUNTIME:
        libraries.insert(0, build_tree.KEEP_LOADED)
    if SANITIZER_RUNTIME:
        libraries.insert(0, SANITIZER_RUNTIME)
    return processes.preload(libraries)


def settings_env(workdir, times=None, close_after=None, escape_at=None, capture=False,
                 null_proc=False, log=True, stamps=False, keep_loaded=False, extra_preload=(),
                 hold_size=None):
    """The probe's settings (glfw_probe.cpp), its files in workdir; with log=False nothing is
    written per frame, as timed runs need. capture: the frames go to the pipe that
    received_frames() makes in workdir. extra_preload: more libraries to preload, after the
    probe. hold_size: (width, height), the buffer size that the scripted frames wait for."""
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
        env["PROBE_CAPTURE"] = os.path.join(workdir, FRAME_PIPE)
    if null_proc:
        env["PROBE_NULL_PROC"] = "1"
    if hold_size:
        env["PROBE_HOLD_SIZE"] = "%d,%d" % hold_size
    return env


def run_env(workdir, env=None, base_env=None, mesa_debug=True, **settings):
    """The environment of a run: base_env (the caller's by default) with the probe's settings
    and then env, where None removes a variable; with MESA_DEBUG, under which Mesa reports every
    invalid OpenGL call on stderr."""
    changes = {"MESA_DEBUG": "1"} if mesa_debug else {}
    changes.update(settings_env(workdir, **settings))
    changes.update(env or {})
    return processes.merged_env(os.environ if base_env is None else base_env, changes)


# The named pipe in a run's workdir that the frames come through.
FRAME_PIPE = "frames"
# The pipe's buffer, where the system lets it be that large (fs/pipe-max-size): a frame of many
# distinct rows in a few writes rather than one a page.
PIPE_SIZE = 1 << 20


def read_frames(stream):
    """The frames of the probe's capture stream (PROBE_CAPTURE in glfw_probe.cpp), as
    images.Image, each yielded as soon as the stream holds it; one cut short ends the stream."""
    while True:
        line = stream.readline()
        if not line.endswith(b"\n"):
            return
        width, height, *counts = (int(v) for v in line.split())
        stride = 3 * width
        distinct = stream.read(stride * len(counts))
        if len(distinct) < stride * len(counts):
            return
        view = memoryview(distinct)
        rows = []
        for i, count in enumerate(counts):
            rows += [view[i * stride:(i + 1) * stride]] * count
        assert len(rows) == height, line
        yield images.Image(width, height, b"".join(rows))


def receive(pipe, keep, failures):
    """Reads the frames from the pipe to its end, calling keep(index, frame) with each. What goes
    wrong is put in failures, and the rest of the pipe read on unlooked at, so that the program
    never waits on a full pipe."""
    with open(pipe, "rb") as stream:
        try:
            for index, frame in enumerate(read_frames(stream)):
                keep(index, frame)
        except Exception as failure:
            failures.append(failure)
            while stream.read(PIPE_SIZE):
                pass


@contextlib.contextmanager
def received_frames(workdir, capture):
    """For a run with capture among its settings, entered before the program starts and left
    once it has ended: yields the list of its frames, taken as the program writes them (in a
    thread of their own, so that the program never waits for the caller), and complete once the
    block is left. capture is True, which keeps the frames as images.Image, or a function that
    is called with each frame's index and image as it comes and whose answers are kept instead:
    a long run then holds one frame at a time. Left by an exception, it waits for no frame still
    to come, and none is taken after it."""
    frames = []
    if not capture:
        yield frames
        return
    left = False
    taking = threading.Lock()

    def keep(index, frame):
        with taking:
            if not left:
                frames.append(frame if capture is True else capture(index, frame))

    path = os.path.join(workdir, FRAME_PIPE)
    os.mkfifo(path, 0o600)
    pipe = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    # Held open until the run has ended, so that the pipe ends then, whether or not the program
    # ever opened it.
    held = os.open(path, os.O_WRONLY)
    os.set_blocking(pipe, True)
    with contextlib.suppress(OSError):
        fcntl.fcntl(pipe, fcntl.F_SETPIPE_SZ, PIPE_SIZE)
    failures = []
    reader = threading.Thread(target=receive, args=(pipe, keep, failures), daemon=True)
    reader.start()
    try:
        try:
            yield frames
        finally:
            os.close(held)
        reader.join()
    except BaseException:
        # Once the frame being taken is, so that nothing is written where the caller clears up.
        with taking:
            left = True
        raise
    if failures:
        raise failures[0]


def collect(workdir, returncode, stdout, stderr, frames=()):
    """The Run that the probe left in workdir, with the frames that received_frames() gave."""
    log_path = os.path.join(workdir, "log")
    log = []
    if os.path.exists(log_path):
        with open(log_path) as file:
            log = file.read().splitlines()
    return Run(returncode, stdout.decode(), stderr.decode(), log, list(frames))


def run(program=None, command=None, env=None, base_env=None, cwd=None, timeout=120,
        mesa_debug=True, wrapper=(), **settings):
    """Runs a program of the build tree to its end with the probe and returns the Run. Or, given
    command, that command line instead, the probe preloaded into everything it starts (such as
    the run command, which starts a program). settings: the probe's (settings_env()); env: more
    variables, where None removes one; wrapper: a command that the program's command line is
    appended to, such as a tracer."""
    with tempfile.TemporaryDirectory() as workdir:
        full_env = run_env(workdir, env, base_env, mesa_debug, **settings)
        command = command or [*wrapper, programs.program_path(program)]
        with received_frames(workdir, settings.get("capture")) as frames:
            done = processes.run(command, timeout, capture_output=True, env=full_env, cwd=cwd,
                                 stdin=subprocess.DEVNULL)
        return collect(workdir, done.returncode, done.stdout, done.stderr, frames)


class NeverSized(AssertionError):
    """A run held for a buffer size (run_held) that did not end in time: its window never drew
    into a buffer of that size, or the program hung."""


def run_held(program, size, timeout=60, **settings):
    """Runs a program as run() does, with its scripted frames held (PROBE_HOLD_SIZE) until it
    draws a frame into a buffer of size: as a window does that learns the scale of its output
    a few frames after it opens (or, on a busy machine, later still). Returns the Run and how
    many frames were held before, each at the first reading after the time origin."""
    try:
        result = run(program, hold_size=size, timeout=timeout, **settings)
    except subprocess.TimeoutExpired:
        raise NeverSized("%s drew no frame into a buffer of %d x %d within %d s"
                         % (program, *size, timeout))
    sizes = [swap[1:3] for swap in result.events("swap")]
    wanted = [str(n) for n in size]
    return result, next((i for i, drawn in enumerate(sizes) if drawn == wanted), len(sizes))


def run_interactive(program, *acts, find_window, timeout=60, first_size=None, **settings):
    """Starts a program with the probe (settings as for run()), waits for its window, found by
    find_window(process, timeout), and, given first_size, for a frame drawn into a buffer of that
    size; then calls each of acts in turn with the window, each once the program has swapped
    three more frames (and, where the act before returned a size, drawn a frame into a buffer of
    that size), and returns the Run once the program has ended."""
    with tempfile.TemporaryDirectory() as workdir:
        with received_frames(workdir, settings.get("capture")) as frames:
            process = processes.start([programs.program_path(program)],
                                      env=run_env(workdir, **settings), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                window = find_window(process, timeout)
                deadline = time.monotonic() + timeout
                size, seen = first_size, 0
                for act in acts:
                    # So that the program is inside its loop, and has drawn since the last act.
                    swaps = logged_swaps(workdir) + 3
                    processes.wait_until(lambda: logged_swaps(workdir) >= swaps and (
                        not size or logged_swaps(workdir, size) > seen),
                        deadline - time.monotonic())
                    size = act(window)
                    seen = logged_swaps(workdir, size) if size else 0
                stdout, stderr = process.communicate(timeout=timeout)
            finally:
                if process.poll() is None:
                    processes.kill_group(process)
        return collect(workdir, process.returncode, stdout, stderr, frames)


def logged_swaps(workdir, size=None):
    """The swaps logged so far; given a size, those of frames drawn into a buffer of that size."""
    try:
        with open(os.path.join(workdir, "log")) as file:
            swaps = [line.split()[2:4] for line in file if line.startswith("swap ")]
            return sum(1 for frame_size in swaps
                       if size is None or frame_size == [str(n) for n in size])
    except FileNotFoundError:
        return 0
