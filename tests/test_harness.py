"""What the harness itself must get right for the tests to mean anything on every machine and
from every checkout: a command that times out is ended with everything it started; the probe is
preloaded from a path with spaces, a colon and an accent; a picture check names its wrong steps
in one failure; a compositor counts as ready only once it accepts connections, not once its
socket file is there; the clients of D-Bus, Wayland and the key server end a peer's broken
protocol in one error by their deadline; and the session's X server lets in what runs in the
session, and no other user of the machine, who can neither reach sway's session, nor swap the
run's TMPDIR or the Wayland GLFW's folder, with their moves made at the session's pause points."""

import os
import pwd
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import scenes
from harness import (build_tree, checks, compositors, glfw_library, probe, processes, programs,
                     results, session, source_tree, wayland_session, xvfb_session)
from harness.compositors import sway

# A server that makes its socket file, and listens on it only a second later, as a compositor
# that is slow to start does.
SLOW_SERVER = """
import socket, sys, time
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
time.sleep(1)
server.listen()
while True:
    server.accept()[0].close()
"""


# A run of the tests that runs another, in an Xvfb session of its own, as the test of adding a
# program does; and a test that must not run once the run is stopped.
OUTER_MODULE = """import os, sys, unittest
from harness import processes


def mark(name):
    open(os.path.join(os.environ["MARKS"], name), "w").close()


class Outer(unittest.TestCase):
    @classmethod
    def tearDownClass(cls):
        mark("torn_down")

    def test_1_nested_run(self):
        processes.run([sys.executable, "-m", "harness.run_tests", "inner"], 300)

    def test_2_after(self):
        mark("ran_after")
"""
INNER_MODULE = """import os, time, unittest


class Inner(unittest.TestCase):
    def test_waits(self):
        with open(os.path.join(os.environ["MARKS"], "inner.tmp"), "w") as file:
            file.write(str(os.getpid()))
        os.rename(file.name, os.path.join(os.environ["MARKS"], "inner"))
        time.sleep(300)
"""


# Runs that signal themselves: in a subtest, between two programs that it starts, and in a
# class's set-up, which has made a folder and started a server that its teardown would stop.
SIGNALLED_MODULE = """import os, signal, tempfile, unittest
from harness import processes


def mark(name):
    open(os.path.join(os.environ["MARKS"], name), "w").close()


class InASubtest(unittest.TestCase):
    @classmethod
    def tearDownClass(cls):
        mark("torn_down")

    def test_starts_a_program_each_subtest(self):
        for n in range(10):
            with self.subTest(n=n):
                processes.run(["sh", "-c", 'echo "$0" >>"$MARKS/started"', str(n)], 60)
                if n == 2:
                    os.kill(os.getpid(), signal.SIGTERM)

    def test_then(self):
        mark("ran_after")


class InSetUpClass(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(os.environ["MARKS"], "made"), "w") as file:
            file.write(tempfile.mkdtemp(prefix="made-in-set-up-"))
        server = processes.start(["sleep", "300"])
        with open(os.path.join(os.environ["MARKS"], "server"), "w") as file:
            file.write(str(server.pid))
        os.kill(os.getpid(), signal.SIGINT)

    def test_then(self):
        mark("ran_after")
"""


# A run that says where its own folder is, and whether another user may pass through to it.
FOLDER_MODULE = """import os, subprocess, unittest
from harness import processes


class Folder(unittest.TestCase):
    def test_says_where(self):
        folder = processes.command_folder()
        passes = subprocess.run([*processes.AS_NOBODY, "test", "-x", folder]).returncode == 0
        with open(os.path.join(os.environ["MARKS"], "folder"), "w") as file:
            file.write("%s %d %s" % (passes, os.stat(folder).st_uid, folder))
"""


# A run whose X server goes away during its first test, which fails then.
LOST_SESSION_MODULE = """import os, signal, unittest
from harness import processes


class Lost(unittest.TestCase):
    def test_1_loses_the_x_server(self):
        for pid, command in processes.descendants(os.getpid()).items():
            if command[0] == "Xvfb":
                os.kill(pid, signal.SIGKILL)
        self.fail("no window")

    def test_2_after(self):
        open(os.path.join(os.environ["MARKS"], "ran_after"), "w").close()
"""


# An X client's first request, made by hand as any user of the machine can, at both sockets of
# display argv[1] (its abstract name, which no file mode guards, and its file), with the cookie
# given in hex, or none; it prints the server's answer to each (0 refused, 1 let in, or no-file),
# then whether the cookie's file, argv[3], can be read.
X_SETUP = r"""
import socket, struct, sys
number, cookie, auth = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3]
name = b"MIT-MAGIC-COOKIE-1" if cookie else b""
def padded(data):
    return data + bytes(-len(data) % 4)
request = (struct.pack("<cxHHHH2x", b"l", 11, 0, len(name), len(cookie)) + padded(name)
           + padded(cookie))
answers = []
for address in ("\0/tmp/.X11-unix/X" + number, "/tmp/.X11-unix/X" + number):
    with socket.socket(socket.AF_UNIX) as client:
        try:
            client.connect(address)
        except FileNotFoundError:
            answers.append("no-file")
            continue
        client.sendall(request)
        answer = client.recv(1)
        answers.append(str(answer[0]) if answer else "closed")
try:
    open(auth, "rb").close()
    answers.append("readable")
except PermissionError:
    answers.append("unreadable")
print(*answers)
"""


def xvfb_of(parent):
    """The pid of the Xvfb that the process started, if it runs."""
    for pid in processes.all_pids():
        stat = processes.process_stat(pid)
        if stat and stat[0] == "Xvfb" and stat[2] == parent:
            return pid
    return None


# How long a session may take to come to a point of its set-up, or to end once stopped: far
# longer than either takes on a busy machine; only a session that hangs takes it.
SESSION_TIMEOUT = 2 * session.READY_WITHIN
# Set in a session's environment, for every process that it starts, and that they start in turn,
# to carry whatever its group or parent: KWin's clients are children of init.
MARK = "HARNESS_TEST_MARK"
# A session's runtime folder, as its servers' command lines name it.
RUNTIME_FOLDER = re.compile(r"/tmp/wayland-session-\w+")


def marked(token):
    """{pid: command line} of the processes that run with MARK=token in their environment."""
    found = {}
    for pid in processes.all_pids():
        try:
            with open("/proc/%d/environ" % pid, "rb") as file:
                if ("%s=%s" % (MARK, token)).encode() not in file.read().split(b"\0"):
                    continue
            with open("/proc/%d/cmdline" % pid, "rb") as file:
                command = file.read().decode(errors="replace").split("\0")[:-1]
        except OSError:
            continue
        if processes.running(pid):
            found[pid] = command
    return found


def start_marked_session(token, compositor, options, command, env_changes=None, **output):
    """wayland_session running command, in a process group of its own, MARK=token set (and the
    env_changes made); its output read through a pipe."""
    return processes.start([sys.executable, "-m", "harness.wayland_session", "--compositor",
                            compositor, *options, *command],
                           cwd=source_tree.TESTS_DIR,
                           env=processes.merged_env(os.environ, {MARK: token,
                                                                 **(env_changes or {})}),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True, **output)


def left_of(token, started=None):
    """What still runs with MARK=token, or of the processes started ({pid: command line}), once
    what it started has had the time to end: processes that are stopped end at once, or within
    processes.stop's timeout."""
    def running():
        return {**marked(token), **{pid: command for pid, command in (started or {}).items()
                                    if processes.running(pid)}}
    processes.wait_until(lambda: not running(), 15, 0.1)
    left = running()
    for pid in left:
        # Ended, for the tests that follow: each is one of this test's own.
        os.kill(pid, signal.SIGKILL)
    return left


def modules_env(workdir, modules, settings=None):
    """Writes each test module (name: text) into workdir as NAME.py, and gives the environment of
    a run of harness.run_tests from there that finds them: MARKS is workdir, where the modules
    leave their marks, with settings added."""
    for name, text in modules.items():
        with open(os.path.join(workdir, name + ".py"), "w") as file:
            file.write(text)
    return processes.merged_env(os.environ, {
        "MARKS": workdir, "PYTHONPATH": source_tree.TESTS_DIR + os.pathsep + workdir,
        **(settings or {})})


def tmpdir_in(workdir, mode):
    """A TMPDIR of the mode given, in workdir, which other users may pass through."""
    os.chmod(workdir, 0o711)
    tmpdir = os.path.join(workdir, "tmp")
    os.mkdir(tmpdir)
    os.chmod(tmpdir, mode)
    return tmpdir


class Processes(unittest.TestCase):
    def test_a_command_that_times_out_is_ended_with_what_it_started(self):
        with tempfile.TemporaryDirectory() as workdir:
            started = os.path.join(workdir, "started")
            with self.assertRaises(subprocess.TimeoutExpired):
                processes.run(["sh", "-c", 'sleep 300 & echo $! >"$0"; wait', started], 2)
            with open(started) as file:
                pid = int(file.read())
        processes.wait_until(lambda: not processes.running(pid), 5, 0.05)
        self.assertFalse(processes.running(pid), "what the command started runs on")

    def test_a_stopped_run_stops_the_runs_inside_it(self):
        # SIGTERM to the outer run alone, while the nested one runs: the test under way ends,
        # no test follows, the teardowns run, and nothing of the nested run lives on.
        with tempfile.TemporaryDirectory() as workdir:
            env = modules_env(workdir, {"outer": OUTER_MODULE, "inner": INNER_MODULE})
            outer = processes.start([sys.executable, "-m", "harness.run_tests", "--session",
                                     "none", "outer"], cwd=workdir, env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                inner = os.path.join(workdir, "inner")
                self.assertTrue(processes.wait_until(lambda: os.path.exists(inner), 60, 0.05))
                with open(inner) as file:
                    pid = int(file.read())
                xvfb = xvfb_of(pid)
                self.assertTrue(xvfb, "no Xvfb found of the nested run's")
                os.kill(outer.pid, signal.SIGTERM)
                self.assertEqual(outer.wait(timeout=60), 128 + signal.SIGTERM)
            finally:
                processes.stop(outer)
            for what, left in (("the nested run", pid), ("its Xvfb", xvfb)):
                processes.wait_until(lambda: not processes.running(left), 15, 0.05)
                self.assertFalse(processes.running(left), what + " runs on")
            self.assertTrue(os.path.exists(os.path.join(workdir, "torn_down")))
            self.assertFalse(os.path.exists(os.path.join(workdir, "ran_after")))

    def test_a_signalled_run_ends_at_once_and_leaves_nothing(self):
        # No program is started after the signal, no test follows, the teardowns that can run
        # do, and nothing is left: not a process that a cut set-up started, nor a file in the
        # run's TMPDIR.
        cases = [("InASubtest", signal.SIGTERM, ["torn_down", "started"], "0\n1\n2\n"),
                 ("InSetUpClass", signal.SIGINT, ["made", "server"], None)]
        for name, number, marks, started in cases:
            with self.subTest(run=name), tempfile.TemporaryDirectory() as workdir:
                # A TMPDIR that other users may pass through, which the run's folder goes in.
                tmpdir = tmpdir_in(workdir, 0o755)
                env = modules_env(workdir, {"signalled": SIGNALLED_MODULE}, {"TMPDIR": tmpdir})
                done = processes.run([sys.executable, "-m", "harness.run_tests", "--session",
                                      "none", "signalled." + name], 120, cwd=workdir, env=env,
                                     capture_output=True, text=True)
                self.assertEqual(done.returncode, 128 + number, done.stderr)
                self.assertEqual(sorted(set(os.listdir(workdir)) - {"signalled.py", "tmp"}),
                                 sorted(marks))
                if started:
                    with open(os.path.join(workdir, "started")) as file:
                        self.assertEqual(file.read(), started)
                if "made" in marks:
                    with open(os.path.join(workdir, "made")) as file:
                        made = file.read()
                    self.assertTrue(made.startswith(tmpdir + os.sep), made)
                    self.assertFalse(os.path.exists(made), made + " is left")
                if "server" in marks:
                    with open(os.path.join(workdir, "server")) as file:
                        server = int(file.read())
                    processes.wait_until(lambda: not processes.running(server), 15, 0.05)
                    self.assertFalse(processes.running(server), "the server runs on")
                self.assertEqual(os.listdir(tmpdir), [])

    def test_a_run_has_a_folder_another_user_may_pass_through_whatever_tmpdir_is(self):
        # A TMPDIR of mode 0700 takes it to /tmp; one open to pass through holds it.
        if os.geteuid() != 0:
            self.skipTest("passing through as another user needs root")
        for mode in (0o700, 0o711):
            with self.subTest(mode=oct(mode)), tempfile.TemporaryDirectory() as workdir:
                tmpdir = tmpdir_in(workdir, mode)
                env = modules_env(workdir, {"folder": FOLDER_MODULE}, {"TMPDIR": tmpdir})
                done = processes.run([sys.executable, "-m", "harness.run_tests", "--session",
                                      "none", "folder"], 120, cwd=workdir, env=env,
                                     capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(os.path.join(workdir, "folder")) as file:
                    passes, owner, folder = file.read().split(" ", 2)
                self.assertEqual((passes, int(owner)), ("True", os.geteuid()))
                self.assertEqual(os.path.dirname(folder), tmpdir if mode == 0o711 else "/tmp")
                self.assertFalse(os.path.exists(folder), folder + " is left")

    def test_a_tmpdir_that_another_user_could_swap_in_is_refused(self):
        # A TMPDIR that all may write, without the sticky bit: another user renames the run's
        # folder away as soon as it is made and puts one of theirs in its place. The run must
        # not go on in theirs; it refuses such a TMPDIR in one line, before it makes anything.
        if os.geteuid() != 0:
            self.skipTest("another user's move needs root")
        with tempfile.TemporaryDirectory() as workdir:
            tmpdir = tmpdir_in(workdir, 0o777)
            paused = os.path.join(workdir, "paused")
            env = modules_env(workdir, {"folder": FOLDER_MODULE}, {
                "TMPDIR": tmpdir, "HARNESS_PAUSE_AT": "command folder made",
                "HARNESS_PAUSE_FILE": paused})
            run = processes.start([sys.executable, "-m", "harness.run_tests", "--session",
                                   "none", "folder"], cwd=workdir, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                processes.wait_until(lambda: run.poll() is not None or os.path.exists(paused),
                                     SESSION_TIMEOUT, 0.05)
                if os.path.exists(paused):
                    for name in os.listdir(tmpdir):
                        swapped = processes.run(
                            [*processes.AS_NOBODY, "sh", "-c", 'mv "$0" "$0.old" && mkdir "$0"',
                             os.path.join(tmpdir, name)], 30, capture_output=True, text=True)
                        self.assertEqual(swapped.returncode, 0, swapped.stderr)
                    with open(paused) as file:
                        os.kill(int(file.read()), signal.SIGUSR1)
                stdout, stderr = run.communicate(timeout=SESSION_TIMEOUT)
            finally:
                processes.stop(run)
            marks = os.path.join(workdir, "folder")
            if os.path.exists(marks):
                with open(marks) as file:
                    self.fail("the run went on in a folder of user %s's: %s"
                              % tuple(file.read().split(" ")[1:]))
            self.assertEqual(run.returncode, 1, stdout + stderr)
            self.assertEqual(stderr, "harness: TMPDIR %s is a folder where another user could "
                             "replace what this command makes (it, or a folder above it, is "
                             "another user's, or others may write in it without the sticky bit):"
                             " set TMPDIR to a folder of your own, or unset it\n" % tmpdir)
            self.assertEqual(os.listdir(tmpdir), [])

    def test_a_session_that_stops_answering_ends_the_run_and_is_named(self):
        with tempfile.TemporaryDirectory() as workdir:
            env = modules_env(workdir, {"lost": LOST_SESSION_MODULE})
            done = processes.run([sys.executable, "-m", "harness.run_tests", "lost"], 120,
                                 cwd=workdir, env=env, capture_output=True, text=True)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertRegex(done.stderr.splitlines()[-1], r"^run_tests: the session stopped "
                             r"answering, so no test followed: its X server :\d+ cannot be "
                             r"reached: ")
            self.assertFalse(os.path.exists(os.path.join(workdir, "ran_after")))

    def test_the_probe_is_preloaded_from_any_path(self):
        scene = scenes.tested()[0]
        with tempfile.TemporaryDirectory() as workdir:
            folder = os.path.join(workdir, "a path: with spaces", "é")
            os.makedirs(folder)
            library = os.path.join(folder, os.path.basename(build_tree.PROBE))
            shutil.copy(build_tree.PROBE, library)
            with mock.patch.object(build_tree, "PROBE", library):
                result = probe.run(scene.name, close_after=1, capture=True,
                                   times=scene.step_times(scenes.ORIGIN, [scene.steps[0]]))
        checks.assert_clean_run(self, result, frames=1)
        self.assertEqual(scene.problems(result.frames[0], scene.steps[0]), [])


class ShaderCache(unittest.TestCase):
    def test_the_shaders_are_kept_with_the_run_and_not_in_the_home_folder(self):
        # A program of the session, run with a home of its own: Mesa keeps the shaders that it
        # compiled in the run's own folder, which goes with the run, and writes nothing at home.
        scene = scenes.tested()[0]
        cache = os.path.join(processes.command_folder(), "mesa-shader-cache")
        with tempfile.TemporaryDirectory() as home:
            result = probe.run(scene.name, close_after=1, env={"HOME": home}, capture=True,
                               times=scene.step_times(scenes.ORIGIN, [scene.steps[0]]))
            checks.assert_clean_run(self, result, frames=1)
            self.assertEqual(os.listdir(home), [])
        self.assertTrue(any(files for _, _, files in os.walk(cache)), "nothing kept in " + cache)


class PictureReports(unittest.TestCase):
    def test_wrong_steps_are_named_as_ranges_in_one_failure(self):
        # (wrong steps in the order drawn, the ranges named)
        cases = [([5], "5"), ([-3, -2, -1, 0, 1], "-3 to 1"),
                 ([1, 2, 4, 7, 8, 9], "1 to 2, 4, 7 to 9"), ([9, 0, 0, 1], "0 to 1, 9")]
        for steps, ranges in cases:
            with self.subTest(steps=steps):
                wrong = [(n, ["problem %d of step %d" % (i, n) for i in range(5)])
                         for n in steps]
                with self.assertRaises(AssertionError) as raised:
                    checks.assert_pictures(self, wrong, "steps -60 to 4095")
                lines = str(raised.exception).splitlines()
                self.assertEqual(lines[0], "%d of steps -60 to 4095 are wrong, at steps %s; "
                                 "the first:" % (len(steps), ranges))
                # The first problems of the first frames, in the order drawn.
                self.assertEqual(lines[1:], [
                    "  step %d: problem 0 of step %d; problem 1 of step %d; problem 2 of step %d"
                    % (n, n, n, n) for n in steps[:3]])
        checks.assert_pictures(self, [], "8 frames")


class WaylandGlfw(unittest.TestCase):
    def test_no_other_user_can_write_where_the_package_is_downloaded(self):
        # The folder as apt-get finds it; the download itself then fails, as here.
        seen = []

        def download(command, _timeout, cwd=None, **_):
            info = os.stat(cwd)
            seen.append((command[:2], info.st_mode & 0o777, info.st_uid))
            return subprocess.CompletedProcess(command, 100, "", "no network here")

        with tempfile.TemporaryDirectory() as workdir, \
                mock.patch.object(wayland_session.processes, "run", download):
            with self.assertRaises(wayland_session.NoWaylandGlfw):
                wayland_session.fetch_glfw_wayland(os.path.join(workdir, "glfw"), "3.3.8")
        owners = {os.geteuid()}
        if os.geteuid() == 0:
            owners |= {user.pw_uid for user in pwd.getpwall() if user.pw_name == "_apt"}
        self.assertEqual(len(seen), 1)
        command, mode, owner = seen[0]
        self.assertEqual((command, mode), (["apt-get", "download"], 0o700))
        self.assertIn(owner, owners)

    def test_no_library_is_loaded_from_a_folder_another_user_could_write(self):
        # A GLFW planted where the session looks for it; the programs' own has no Wayland.
        loaded = []

        def glfw(library):
            loaded.append(library)
            return mock.Mock(wayland=True, text="3.3.8", path=library)

        def plant(root):
            folder = os.path.join(root, "usr", "lib", "x86_64-linux-gnu")
            os.makedirs(folder)
            open(os.path.join(folder, "libglfw.so.3"), "w").close()

        def planted_in(root):
            plant(root)
            return root

        def writable(root):
            plant(root)
            os.chmod(root, 0o777)
            return root

        def others(root):
            plant(root)
            os.chown(root, processes.NOBODY_UID, -1)
            return root

        def session_glfw(root):
            with mock.patch.dict(os.environ, {"WAYLAND_SESSION_GLFW_DIR": root}), \
                    mock.patch.object(glfw_library, "programs_glfw",
                                      return_value=mock.Mock(wayland=False, text="3.3.8")), \
                    mock.patch.object(glfw_library, "Glfw", glfw), \
                    mock.patch.object(wayland_session, "fetch_glfw_wayland") as fetch:
                found = wayland_session.wayland_glfw()
            fetch.assert_not_called()
            return found

        with tempfile.TemporaryDirectory() as workdir:
            good = planted_in(os.path.join(workdir, "good", "glfw"))
            shared = os.path.join(workdir, "shared")
            os.mkdir(shared)
            os.chmod(shared, 0o1777)
            cases = [("in a folder that all may write, as /tmp", planted_in, shared),
                     ("a link to a good one", lambda root: os.symlink(good, root) or root,
                      workdir),
                     ("writable by all", writable, workdir)]
            if os.geteuid() == 0:
                cases.append(("another user's", others, workdir))
            for number, (name, make, parent) in enumerate(cases):
                with self.subTest(folder=name):
                    root = make(os.path.join(parent, "glfw-%d" % number))
                    with self.assertRaises(wayland_session.NoWaylandGlfw):
                        session_glfw(root)
                    self.assertEqual(loaded, [])
                    # Nor is its lock file made where another user could have put a link.
                    self.assertEqual(os.path.lexists(root + ".lock"), parent == workdir)
            # The control: in folders of this user's alone, it is taken.
            library = os.path.join(good, "usr", "lib", "x86_64-linux-gnu", "libglfw.so.3")
            self.assertEqual(session_glfw(good)[0], os.path.dirname(library))
            self.assertEqual(loaded, [library])


# A library of another user's, in place of GLFW: it says what user it was loaded as, and ends
# the program. (The programs take glfwGetProcAddress's address, which must be there at load.)
PLANTED_GLFW = r"""
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
void *glfwGetProcAddress(const char *name) { return (void *)name; }
__attribute__((constructor)) static void said(void) {
    FILE *log = fopen(getenv("PLANTED_LOG"), "w");
    if (log) fprintf(log, "uid %d", (int)getuid()), fclose(log);
    _exit(3);
}
"""


class WaylandGlfwSwapped(unittest.TestCase):
    def test_a_glfw_folder_below_another_users_is_refused(self):
        # WAYLAND_SESSION_GLFW_DIR two levels below a folder of another user's, O/sub/glfw, O
        # theirs and the rest root's: once the session has looked at it, they swap O/sub for
        # one of theirs, with a libglfw.so.3 of their own, while the compositor starts. What a
        # program of the session loads must be what was looked at, and a folder that another
        # user could swap is not taken at all.
        if os.geteuid() != 0:
            self.skipTest("another user's move needs root")
        try:
            libdir, _ = wayland_session.wayland_glfw()
        except wayland_session.NoWaylandGlfw as reason:
            self.skipTest("no GLFW with a Wayland backend: %s" % reason)
        if not libdir:
            self.skipTest("the programs' own GLFW has a Wayland backend: no folder is taken")
        with tempfile.TemporaryDirectory() as workdir:
            os.chmod(workdir, 0o711)
            theirs = os.path.join(workdir, "O")
            os.mkdir(theirs)
            os.chown(theirs, processes.NOBODY_UID, processes.NOBODY_UID)
            root = os.path.join(theirs, "sub", "glfw")
            relative = os.path.relpath(libdir, os.path.dirname(os.path.dirname(
                os.path.dirname(libdir))))
            shutil.copytree(os.path.dirname(os.path.dirname(os.path.dirname(libdir))), root,
                            symlinks=True)
            os.chmod(root, 0o700)
            planted = os.path.join(workdir, "libglfw.so.3")
            source = os.path.join(workdir, "planted.c")
            with open(source, "w") as file:
                file.write(PLANTED_GLFW)
            processes.run(["cc", "-shared", "-fPIC", "-o", planted, source], 120, check=True)
            log = os.path.join(workdir, "log")
            paused = os.path.join(workdir, "paused")
            program = programs.program_path(programs.built_programs()[0])
            run = start_marked_session(os.urandom(8).hex(), "weston", [], [program],
                                       stderr=subprocess.STDOUT, env_changes={
                                           "WAYLAND_SESSION_GLFW_DIR": root,
                                           "PLANTED_LOG": log,
                                           "HARNESS_PAUSE_AT": "waiting for weston",
                                           "HARNESS_PAUSE_FILE": paused})
            try:
                processes.wait_until(lambda: run.poll() is not None or os.path.exists(paused),
                                     SESSION_TIMEOUT, 0.05)
                if os.path.exists(paused):
                    swapped = processes.run(
                        [*processes.AS_NOBODY, "sh", "-c", 'mv "$0/sub" "$0/away" && '
                         'mkdir -p "$0/sub/glfw/$1" && cp "$2" "$0/sub/glfw/$1/"', theirs,
                         relative, planted], 30, capture_output=True, text=True)
                    self.assertEqual(swapped.returncode, 0, swapped.stderr)
                    with open(paused) as file:
                        os.kill(int(file.read()), signal.SIGUSR1)
                stdout, _ = run.communicate(timeout=SESSION_TIMEOUT)
            finally:
                processes.stop(run)
            if os.path.exists(log):
                with open(log) as file:
                    self.fail("another user's library was loaded, as %s:\n%s"
                              % (file.read(), stdout))
            self.assertEqual(run.returncode, results.SKIPPED, stdout)
            self.assertIn("no GLFW with a Wayland backend: %s is a folder that another user "
                          "could swap (theirs, or one that others may write without the sticky "
                          "bit): no GLFW is loaded from below it" % theirs, stdout)
            self.assertFalse(os.path.exists(paused), "the session went on")


# The harness's clients of D-Bus, Wayland and the key server, each with a peer that breaks its
# protocol (argv[1] names the case): it prints "ok", or the exception that the client raised and
# its message. The peer keeps its end open, so that no hang-up ends the client's wait.
BAD_PEER = r"""
import os, shutil, socket, struct, sys, tempfile, threading
from harness import dbus_client, key_server, processes, wayland_client

folder = tempfile.mkdtemp()
path = os.path.join(folder, "socket")
kept = []


def peer(answer):
    # In a process of its own, so that what it sends on and on is there whenever the client
    # looks; it ends with this one, as the pipe to it closes.
    server = socket.socket(socket.AF_UNIX)
    server.bind(path)
    server.listen()
    read_end, write_end = os.pipe()
    if os.fork():
        os.close(read_end)
        server.close()
        kept.append(write_end)
        return

    def run():
        while True:
            connection, _ = server.accept()
            kept.append(connection)
            try:
                answer(connection)
            except OSError:
                pass
    os.close(write_end)
    threading.Thread(target=run, daemon=True).start()
    os.read(read_end, 1)
    os._exit(0)


def sends(data):
    return lambda connection: connection.sendall(data)


def floods(data):
    def answer(connection):
        while True:
            connection.sendall(data)
    return answer


def bus_reply(signature, body):
    message = dbus_client.Writer()
    message.data += struct.pack("<cBBBII", b"l", dbus_client.METHOD_RETURN, 0, 1, len(body), 7)
    message.write("a(yv)", [(dbus_client.REPLY_SERIAL, dbus_client.Variant("u", 1)),
                            (dbus_client.SIGNATURE, dbus_client.Variant("g", signature))])
    message.pad(8)
    return b"OK 0123456789abcdef\r\n" + bytes(message.data) + body


def bus(answer):
    peer(answer)
    dbus_client.Connection("unix:path=" + path, timeout=2)


def wayland(answer):
    peer(answer)
    os.environ["WAYLAND_DISPLAY"] = path
    wayland_client.Connection(timeout=2)


def listening():
    # The server's socket takes clients once it listens, after it appears.
    client = socket.socket(socket.AF_UNIX)
    try:
        client.connect(path)
        return True
    except OSError:
        return False
    finally:
        client.close()


def key_server_alone(first):
    threading.Thread(target=key_server.serve, args=(lambda *key: None, path),
                     daemon=True).start()
    assert processes.wait_until(listening, processes.HANG_TIMEOUT), "the key server never listened"
    os.environ["KEY_SERVER"] = path
    first()
    key_server.send((key_server.KEY_ESC, 1), (key_server.KEY_ESC, 0))


def connected(line):
    client = socket.socket(socket.AF_UNIX)
    client.connect(path)
    kept.append(client)
    if line:
        client.sendall(line)
        answer = client.recv(4096)
        assert answer.startswith(b"error: "), answer


def key_server_that_floods():
    peer(floods(b"d"))
    os.environ["KEY_SERVER"] = path
    key_server.ANSWER_WITHIN = 2
    key_server.send((key_server.KEY_ESC, 1))


GLOBAL = (struct.pack("<II", 2, 28 << 16) + struct.pack("<II", 1, 5) + b"wl_x\0\0\0\0"
          + struct.pack("<I", 1))
CASES = {
    "bus: an array of empty structs": lambda: bus(sends(bus_reply(
        "a()", struct.pack("<I", 8) + bytes(12)))),
    "bus: an answer to AUTH without a line end": lambda: bus(floods(b"O")),
    "bus: an unknown type": lambda: bus(sends(bus_reply("z", b""))),
    "bus: a string not UTF-8": lambda: bus(sends(bus_reply(
        "s", struct.pack("<I", 2) + b"\xff\xfe\0"))),
    "bus: variants nested 5000 deep": lambda: bus(sends(bus_reply(
        "v", b"\x01v\0" * 5000 + b"\x01y\0\x07"))),
    "wayland: an event of size 0": lambda: wayland(sends(struct.pack("<II", 99, 0))),
    "wayland: a short error event": lambda: wayland(sends(
        struct.pack("<II", 1, 12 << 16) + struct.pack("<I", 5))),
    "wayland: events without end": lambda: wayland(floods(GLOBAL * 1000)),
    "key server: a client that sends nothing": lambda: key_server_alone(
        lambda: connected(b"")),
    "key server: a line of no key events": lambda: key_server_alone(
        lambda: connected(b"x y\n")),
    "key server: an answer without a line end": key_server_that_floods,
}
try:
    CASES[sys.argv[1]]()
    print("ok")
except Exception as error:
    print("%s.%s: %s" % (type(error).__module__, type(error).__name__, error))
finally:
    shutil.rmtree(folder)
"""


class BadPeers(unittest.TestCase):
    def test_a_peer_that_breaks_the_protocol_is_one_clear_error_by_the_deadline(self):
        # Each client gives up by its deadline (2 s here), or once what came can be no answer,
        # with an error that says what came; a key server serves the next client whatever the last
        # sent. (case, the line printed, a pattern)
        malformed_bus = r"harness\.dbus_client\.Error: a malformed message from the bus: "
        cases = [("bus: an array of empty structs",
                  malformed_bus + r"an empty struct in the signature 'a\(\)'"),
                 ("bus: an answer to AUTH without a line end",
                  r"harness\.dbus_client\.Error: the bus's answer to AUTH is no line: b'O+'"),
                 ("bus: an unknown type",
                  malformed_bus + r"no complete type at 'z' of the signature 'z'"),
                 ("bus: a string not UTF-8",
                  malformed_bus + r"a string that is not UTF-8: b'\\xff\\xfe'"),
                 ("bus: variants nested 5000 deep",
                  malformed_bus + r"values nested deeper than 64"),
                 ("wayland: an event of size 0",
                  r"harness\.wayland_client\.Error: a malformed event from the compositor: "
                  r"object 99, size 0"),
                 ("wayland: a short error event",
                  r"harness\.wayland_client\.Error: a malformed event from the compositor: "
                  r"object 1, opcode 0: .*"),
                 ("wayland: events without end",
                  r"harness\.wayland_client\.Error: the compositor did not answer within 2 s"),
                 ("key server: a client that sends nothing", r"ok"),
                 ("key server: a line of no key events", r"ok"),
                 ("key server: an answer without a line end",
                  r"builtins\.AssertionError: the key server answered b'd+'")]
        for case, pattern in cases:
            with self.subTest(case=case):
                try:
                    done = processes.run([sys.executable, "-c", BAD_PEER, case], 30,
                                         capture_output=True, text=True,
                                         cwd=source_tree.TESTS_DIR)
                except subprocess.TimeoutExpired:
                    self.fail("the client still waited after 30 s")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertRegex(done.stdout, "^" + pattern + "\n$")


class Compositors(unittest.TestCase):
    def test_ready_once_it_accepts_connections(self):
        with tempfile.TemporaryDirectory() as workdir:
            path = os.path.join(workdir, "wayland-slow")
            log = os.path.join(workdir, "log")
            open(log, "w").close()
            server = processes.start([sys.executable, "-c", SLOW_SERVER, path])
            try:
                session.wait_for(lambda: session.accepts(path), server, "the slow server", log)
                self.assertTrue(os.path.exists(path))
                # Connected at once, with no refusal.
                with socket.socket(socket.AF_UNIX) as client:
                    client.connect(path)
            finally:
                processes.stop(server)

    def test_a_session_stopped_during_its_setup_leaves_nothing(self):
        # Signalled at a point of the set-up that the session waits at (processes.pause_point),
        # before its command runs: while the compositor starts, with servers started before it
        # (weston's Xvfb, sway's none, KWin's bus), and once mutter's XWayland has said where it
        # is, before the key server starts. The session ends with the signal's status: it took
        # the signal, and did not end for another reason.
        cases = [("weston", [], "waiting for weston", signal.SIGINT),
                 ("sway", [], "waiting for sway", signal.SIGHUP),
                 ("kwin", ["--xwayland"], "waiting for KWin", signal.SIGTERM),
                 ("mutter", ["--xwayland"], "mutter ready", signal.SIGINT)]
        for compositor, options, point, number in cases:
            with self.subTest(compositor=compositor, point=point, signal=number.name), \
                    tempfile.TemporaryDirectory() as workdir:
                token = os.urandom(8).hex()
                paused = os.path.join(workdir, "paused")
                run = start_marked_session(token, compositor, options, ["sleep", "60"],
                                           stderr=subprocess.STDOUT, env_changes={
                                               "HARNESS_PAUSE_AT": point,
                                               "HARNESS_PAUSE_FILE": paused})
                try:
                    processes.wait_until(lambda: run.poll() is not None
                                         or os.path.exists(paused), SESSION_TIMEOUT, 0.05)
                    started = {**marked(token), **processes.descendants(run.pid)}
                    running = list(started.values())
                    if run.poll() is None:
                        os.killpg(run.pid, number)
                    stdout, _ = run.communicate(timeout=SESSION_TIMEOUT)
                finally:
                    processes.stop(run)
                if run.returncode == results.SKIPPED:
                    self.skipTest(stdout.strip())
                self.assertTrue(os.path.exists(paused), "the session never came to %r:\n%s"
                                % (point, stdout))
                self.assertEqual(run.returncode, 128 + number, stdout)
                self.assertNotIn(["sleep", "60"], running)
                folders = set(RUNTIME_FOLDER.findall(" ".join(map(" ".join, running))))
                self.assertTrue(folders, "no runtime folder named in %s" % running)
                left = left_of(token, started)
                kept = sorted(filter(os.path.lexists, folders))
                for folder in kept:
                    shutil.rmtree(folder, ignore_errors=True)
                self.assertEqual(left, {}, "left running")
                self.assertEqual(kept, [], "left in /tmp")

    def test_an_xwayland_session_leaves_nothing_once_it_ends(self):
        # Neither the compositor's client that reports its XWayland, nor the lock file of that
        # XWayland's display (which another X server may have taken since, while it runs).
        for compositor in ("kwin", "mutter"):
            with self.subTest(compositor=compositor):
                token = os.urandom(8).hex()
                # What the session says of a failure with the rest, its display the last line.
                run = start_marked_session(token, compositor, ["--xwayland"],
                                           ["sh", "-c", 'echo "$DISPLAY"'],
                                           stderr=subprocess.STDOUT)
                try:
                    stdout, _ = run.communicate(timeout=SESSION_TIMEOUT)
                finally:
                    processes.stop(run)
                if run.returncode == results.SKIPPED:
                    self.skipTest(stdout.strip())
                self.assertEqual(run.returncode, 0, stdout)
                self.assertEqual(left_of(token), {})
                lock = "/tmp/.X%s-lock" % stdout.split()[-1].lstrip(":")
                try:
                    with open(lock) as file:
                        owner = int(file.read())
                except FileNotFoundError:
                    owner = None
                self.assertFalse(owner and not processes.running(owner),
                                 "%s is left, of process %s, which has ended" % (lock, owner))


# What another user (nobody, as daemons on many machines run) tries on a sway session: to take
# its display's place, connect to its display and IPC, read its log. Each printed: done, or
# refused.
SWAY_ATTEMPTS = r"""
import os, socket
def connect(path):
    with socket.socket(socket.AF_UNIX) as client:
        client.connect(path)
def read(path):
    open(path, "rb").close()
def rename(path):
    os.rename(path, path + ".away")
    os.rename(path + ".away", path)
log = os.path.join(os.environ["XDG_RUNTIME_DIR"], "sway.log")
for name, attempt, path in [("rename the display", rename, os.environ["WAYLAND_DISPLAY"]),
                            ("connect to the display", connect, os.environ["WAYLAND_DISPLAY"]),
                            ("connect to the IPC", connect, os.environ["SWAYSOCK"]),
                            ("read the log", read, log)]:
    try:
        attempt(path)
        print(name, "done", sep=": ")
    except PermissionError:
        print(name, "refused", sep=": ")
"""


class SwayAsAnotherUser(unittest.TestCase):
    def test_no_other_user_reaches_the_session(self):
        # Run as root, sway runs as a user of its own, which no other process runs as: another
        # user, even one that daemons run as, reaches none of its session.
        if os.geteuid() != 0:
            self.skipTest("sway runs as another user only for root")
        if not shutil.which("sway"):
            self.skipTest("sway is not installed here")
        token = os.urandom(8).hex()
        # The attempts as nobody, then the owner of sway's folder, which is its user.
        run = start_marked_session(token, "sway", [], [
            "sh", "-c", '"$@" && stat -c %u "$(dirname "$WAYLAND_DISPLAY")"', "attempts",
            *processes.AS_NOBODY, sys.executable, "-c", SWAY_ATTEMPTS], stderr=subprocess.STDOUT)
        try:
            stdout, _ = run.communicate(timeout=SESSION_TIMEOUT)
        finally:
            processes.stop(run)
        self.assertEqual(run.returncode, 0, stdout)
        lines = stdout.splitlines()
        self.assertEqual(lines[1:-1], ["rename the display: refused",
                                       "connect to the display: refused",
                                       "connect to the IPC: refused", "read the log: refused"])
        uid = int(lines[-1])
        self.assertNotIn(uid, [user.pw_uid for user in pwd.getpwall()])
        self.assertEqual(left_of(token), {})

    def test_sways_user_can_write_nothing_that_root_opens(self):
        if os.geteuid() != 0:
            self.skipTest("sway runs as another user only for root")
        if not shutil.which("sway"):
            self.skipTest("sway is not installed here")
        runtime_dir = tempfile.mkdtemp(prefix="wayland-session-", dir="/tmp")
        try:
            started = []
            try:
                settings = sway.start(runtime_dir, 1, started)
                # sway's user owns sway's folder alone.
                uid = os.stat(os.path.dirname(settings["WAYLAND_DISPLAY"])).st_uid
                self.assertNotIn(uid, (0, processes.NOBODY_UID))
                # The clients' runtime folder and the log, which root writes, are root's, and
                # sway's user cannot put a link of its own beside them.
                for path in (runtime_dir, os.path.join(runtime_dir, "sway.log")):
                    info = os.lstat(path)
                    self.assertEqual((info.st_uid, info.st_mode & 0o022), (0, 0), path)
                link = os.path.join(runtime_dir, "sway.log.new")
                done = processes.run(["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid,
                                      "--clear-groups", "ln", "-s", "/etc/shadow", link], 30,
                                     capture_output=True)
                self.assertNotEqual(done.returncode, 0)
                self.assertFalse(os.path.lexists(link))
                # The clients reach sway's sockets, in sway's own folder, by their whole paths.
                for name in ("WAYLAND_DISPLAY", "SWAYSOCK"):
                    path = settings[name]
                    self.assertTrue(os.path.isabs(path) and session.accepts(path), path)
                    self.assertEqual(os.stat(os.path.dirname(path)).st_uid, uid)
                env = processes.merged_env(os.environ, {"XDG_RUNTIME_DIR": runtime_dir,
                                                        **settings})
                self.assertIn("sway version", sway.swaymsg("-t", "get_version", "-p", env=env))
            finally:
                processes.stop_all(started)
        finally:
            shutil.rmtree(runtime_dir, ignore_errors=True)


class SwayStop(unittest.TestCase):
    def test_sway_ends_when_asked_as_soon_as_it_is_ready(self):
        # Before any client: sway 1.7 takes SIGTERM then, and goes on. Asked as the session
        # asks it, it ends by itself, and is not killed once the stop has waited in vain.
        if not shutil.which("sway"):
            self.skipTest("sway is not installed here")
        runtime_dir = tempfile.mkdtemp(prefix="wayland-session-", dir="/tmp")
        started = []
        try:
            sway.start(runtime_dir, 1, started)
            processes.stop(started[0])
            self.assertEqual(started[0].returncode, 0)
        finally:
            processes.stop_all(started)
            shutil.rmtree(runtime_dir, ignore_errors=True)


class X11Sockets(unittest.TestCase):
    def test_only_roots_sticky_folder_is_taken(self):
        if os.geteuid() != 0:
            self.skipTest("folders of root's and another user's need root")
        with tempfile.TemporaryDirectory() as workdir:
            good = os.path.join(workdir, "good")
            os.mkdir(good)
            os.chmod(good, 0o1777)
            path = os.path.join(workdir, "X11-unix")

            def check(uid=0):
                with mock.patch.object(session, "X11_SOCKETS", path), \
                        mock.patch.object(session.os, "geteuid", return_value=uid):
                    session.check_x11_sockets()

            # Missing, it is made as it should be, by root alone; then it is taken.
            with self.assertRaises(session.Unavailable):
                check(uid=1000)
            self.assertFalse(os.path.lexists(path))
            check()
            info = os.lstat(path)
            self.assertEqual((stat.S_ISDIR(info.st_mode), info.st_uid, info.st_mode & 0o7777),
                             (True, 0, 0o1777))
            check()
            os.rmdir(path)

            # Each wrong one is refused.
            def folder(mode, owner=0):
                os.mkdir(path)
                os.chmod(path, mode)
                os.chown(path, owner, -1)

            for name, make in [("a link to a good one", lambda: os.symlink(good, path)),
                               ("another user's", lambda: folder(0o1777, processes.NOBODY_UID)),
                               ("not sticky", lambda: folder(0o777)),
                               ("a file", lambda: open(path, "w").close())]:
                with self.subTest(wrong=name):
                    make()
                    try:
                        with self.assertRaises(session.Unavailable):
                            check()
                    finally:
                        if os.path.isdir(path) and not os.path.islink(path):
                            os.rmdir(path)
                        else:
                            os.unlink(path)


    def test_another_users_folder_is_one_verdict_on_every_compositor(self):
        # /tmp/.X11-unix made first by another user, in a mount namespace of the test's own
        # (the machine's own is every X server's): each compositor that runs XWayland skips its
        # session, with the same line, and starts nothing.
        if os.geteuid() != 0:
            self.skipTest("a mount namespace of the test's own takes root")
        unshare = shutil.which("unshare")
        tried = processes.run([unshare or "unshare", "--mount", "true"], 60, capture_output=True,
                              text=True) if unshare else None
        if not tried or tried.returncode != 0:
            self.skipTest("a mount namespace of the test's own cannot be made here")
        names = [name for name, module in compositors.modules().items()
                 if any(kind == "xwayland" for kind, _ in module.COMPOSITOR.runs)]
        verdicts = {}
        for name in names:
            with self.subTest(compositor=name):
                done = processes.run(
                    [unshare, "--mount", "--propagation", "private", "sh", "-c",
                     'mount -t tmpfs -o mode=1777,uid=%d tmpfs /tmp/.X11-unix && exec "$@"'
                     % processes.NOBODY_UID, "in-namespace", sys.executable, "-m",
                     "harness.wayland_session", "--compositor", name, "--xwayland", "true"],
                    SESSION_TIMEOUT, capture_output=True, text=True, cwd=source_tree.TESTS_DIR)
                self.assertEqual(done.returncode, results.SKIPPED, done.stdout + done.stderr)
                verdicts[name] = done.stdout.splitlines()[-1]
        self.assertEqual(set(verdicts.values()), {
            "wayland_session: skipped: /tmp/.X11-unix is not a folder of root's of mode 1777, "
            "which XWayland needs"}, verdicts)


class XAuthorization(unittest.TestCase):
    def test_only_the_session_reaches_its_display(self):
        if os.geteuid() != 0:
            self.skipTest("connecting as another user needs root")
        with xvfb_session.xvfb_session() as changes:
            number = changes["DISPLAY"].lstrip(":")
            with open(changes["XAUTHORITY"], "rb") as file:
                cookie = file.read()[-16:]

            def setup(cookie, user):
                done = processes.run([*user, sys.executable, "-c", X_SETUP, number, cookie.hex(),
                                      changes["XAUTHORITY"]], 30, capture_output=True)
                self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
                return done.stdout.decode().split()

            # Another user is refused at either socket, and cannot read the cookie; given it,
            # that user is let in: the sockets are open to all, and the cookie alone guards.
            # (Debian 12's Xvfb was once seen without its socket file, beside the compositors'
            # sessions; the abstract socket is always there.)
            refused, let_in = (setup(given, processes.AS_NOBODY)
                               for given in (b"", cookie))
            self.assertIn(refused, [["0", "0", "unreadable"], ["0", "no-file", "unreadable"]])
            self.assertIn(let_in, [["1", "1", "unreadable"], ["1", "no-file", "unreadable"]])
            # What runs in the session, with its settings, is let in.
            done = processes.run(["xdotool", "getdisplaygeometry"], 30, capture_output=True,
                                 env=processes.merged_env(os.environ, changes))
            self.assertEqual((done.returncode, done.stdout), (0, b"1280 1024\n"), done.stderr)


if __name__ == "__main__":
    unittest.main()
