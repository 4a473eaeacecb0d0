"""The README's two commands. scripts/run.sh, in the tree it builds (build/run): it builds
everything there, so that the README's install can follow it, and runs any program that
add_demo() built there, sweep_line by default; where no display can be reached, and after a
start that found none, it says what to do. Both commands' usage, which builds nothing. And the
build trees that the commands, the benchmark's and the pictures' too, build in for the compiler
that CXX names. A test that runs the shipped programs by name is left out where DEMO_PROGRAMS
leaves them out."""

import fcntl
import os
import random
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

import scenes
from harness import probe, processes, programs, session, source_tree

SCRIPTS = os.path.join(source_tree.SOURCE_DIR, "scripts")
RUN = os.path.join(SCRIPTS, "run.sh")
RUN_TREE = source_tree.run_tree()
RUN_TREE_NAME = os.path.relpath(RUN_TREE, source_tree.SOURCE_DIR)


# The run command's first run builds its tree, which every test here runs from: with a name that
# is no program there (example_scene is built with the tests only), so that it runs nothing.
FIRST_RUN_OF_NO_PROGRAM = []


def setUpModule():
    FIRST_RUN_OF_NO_PROGRAM.append(processes.run([RUN, "example_scene"], 600,
                                                 stdin=subprocess.DEVNULL, capture_output=True,
                                                 text=True))


class RunCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.unknown = FIRST_RUN_OF_NO_PROGRAM[0]

    def run_tree_programs(self):
        """The programs that add_demo() lists in build/run: the shipped ones among them, no scene
        of the tests'."""
        with open(os.path.join(RUN_TREE, "programs.txt")) as file:
            names = file.read().split()
        self.assertLessEqual({"sweep_line", "dot_animation"}, set(names))
        self.assertNotIn("example_scene", names)
        return names

    def test_unknown_program_lists_the_programs_built(self):
        self.assertEqual(self.unknown.returncode, 2, self.unknown.stderr)
        names = self.run_tree_programs()
        self.assertEqual(self.unknown.stderr.splitlines()[-1 - len(names):], [
            RUN + ": no program example_scene in %s; the programs built there:" % RUN_TREE_NAME,
            *("    " + name for name in names)])
        # A name is a whole line of the list, not lines of its own, nor a part of one.
        for name in ["sweep_line\ndot_animation", "", "sweep", "sweep_line "]:
            with self.subTest(name=name):
                done = processes.run([RUN, name], 600, stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stderr.splitlines()[-len(names):],
                                 ["    " + name for name in names])

    def test_install_follows(self):
        with tempfile.TemporaryDirectory() as prefix:
            done = processes.run(["cmake", "--install", RUN_TREE, "--prefix", prefix], 60,
                                 capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(os.listdir(os.path.join(prefix, "bin"))),
                             sorted(self.run_tree_programs()))

    def test_runs_the_program_named_or_sweep_line(self):
        # The probe, preloaded into every process of the command, ends the program after one
        # frame at animation step 100; only the program calls GLFW. Its frame must be the
        # one the tests' build of the same program draws.
        programs.require("sweep_line", "dot_animation")
        for args, program in [([], "sweep_line"), (["dot_animation"], "dot_animation")]:
            with self.subTest(args=args):
                settings = {"times": scenes.BY_NAME[program].step_times(scenes.ORIGIN, [100]),
                            "close_after": 1, "capture": True}
                result = probe.run(command=[RUN, *args], timeout=600, **settings)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(len(result.frames), 1)
                self.assertEqual(result.frames[0].data,
                                 probe.run(program, **settings).frames[0].data)

    def test_only_a_start_without_display_is_followed_by_advice(self):
        # The program's own message and status, then, after glfwInit failed alone, one line of
        # the command's own, which points to a section of the README. Where no display can be
        # reached at all, that line alone, with the same status, and no program started. The
        # session's WAYLAND_DISPLAY names a socket that is not there.
        programs.require("dot_animation")
        advice = (RUN + ': no display reachable (DISPLAY="%s"): run it in a desktop session, or '
                  'headless as README.md shows under "Running headless"')
        none = {"DISPLAY": None, "WAYLAND_DISPLAY": None}
        unreachable = session.UNREACHABLE_X_DISPLAY
        with tempfile.TemporaryDirectory() as empty, tempfile.TemporaryDirectory() as runtime_dir:
            # libwayland's default socket, which refuses connections.
            with socket.socket(socket.AF_UNIX) as listener:
                listener.bind(os.path.join(runtime_dir, "wayland-0"))
            cases = [({"DISPLAY": None}, ["glfwInit failed", advice % ""]),
                     ({"DISPLAY": unreachable}, ["glfwInit failed", advice % unreachable]),
                     ({**none, "XDG_RUNTIME_DIR": None}, [advice % ""]),
                     ({"DISPLAY": "", "WAYLAND_DISPLAY": "", "XDG_RUNTIME_DIR": None},
                      [advice % ""]),
                     ({**none, "XDG_RUNTIME_DIR": empty}, [advice % ""]),
                     ({**none, "XDG_RUNTIME_DIR": runtime_dir}, ["glfwInit failed", advice % ""]),
                     ({"MESA_GL_VERSION_OVERRIDE": "3.2"}, ["glfwCreateWindow failed"])]
            for settings, stderr in cases:
                with self.subTest(settings=settings):
                    done = processes.run([RUN, "dot_animation"], 600, stdin=subprocess.DEVNULL,
                                         env=processes.merged_env(os.environ, settings),
                                         capture_output=True, text=True)
                    self.assertEqual((done.returncode, done.stderr.splitlines()), (1, stderr))
        with open(os.path.join(source_tree.SOURCE_DIR, "README.md")) as file:
            headings = [line for line in file.read().splitlines() if line.startswith("## ")]
        self.assertIn("## Running headless", headings)


class ClosedStreams(unittest.TestCase):
    def test_a_stream_closed_by_the_caller_is_closed_for_the_program(self):
        # The program's status is the command's, whichever stream is closed: a frame drawn and
        # 0, or 1 where no display can be reached, whose message has nowhere to go.
        program = "dot_animation"
        programs.require(program)
        settings = {"times": scenes.BY_NAME[program].step_times(scenes.ORIGIN, [100]),
                    "close_after": 1, "capture": True}
        for closed in ["<&-", ">&-", "2>&-", "<&- >&- 2>&-"]:
            for env, status, frames in [({}, 0, 1),
                                        ({"DISPLAY": session.UNREACHABLE_X_DISPLAY}, 1, 0)]:
                with self.subTest(closed=closed, env=env):
                    result = probe.run(command=["sh", "-c", 'exec "$@" ' + closed, "sh", RUN,
                                                program], env=env, timeout=600, **settings)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertEqual(len(result.frames), frames)
                    if "2>&-" in closed:
                        self.assertEqual(result.stderr, "")


def program_of(command):
    """The pid of the process that the command started from build/run, once it runs."""
    program = os.path.realpath(os.path.join(RUN_TREE, "sweep_line"))
    for pid in processes.all_pids():
        stat = processes.process_stat(pid)
        try:
            if stat and stat[2] == command.pid and os.readlink("/proc/%d/exe" % pid) == program:
                return pid
        except OSError:
            pass
    return None


class Signals(unittest.TestCase):
    """What ends the run command, sent to it alone (as a service manager, an IDE's stop button
    or a timeout sends it), ends its program too, at once, and the command with the status of
    that signal; a command killed outright leaves no program behind."""

    def test_what_ends_the_command_ends_its_program(self):
        programs.require("sweep_line")
        for number, status in [(signal.SIGTERM, 143), (signal.SIGHUP, 129),
                               (signal.SIGINT, 130), (signal.SIGKILL, -signal.SIGKILL)]:
            with self.subTest(signal=signal.Signals(number).name):
                with tempfile.TemporaryDirectory() as workdir:
                    env = probe.run_env(workdir, mesa_debug=False)
                    command = processes.start([RUN], env=env, stdin=subprocess.DEVNULL,
                                              stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
                    try:
                        processes.wait_until(lambda: probe.logged_swaps(workdir), 600, 0.05)
                        program = program_of(command)
                        self.assertTrue(program, "no program started")
                        os.kill(command.pid, number)
                        self.assertEqual(command.wait(timeout=processes.HANG_TIMEOUT), status)
                        processes.wait_until(lambda: not processes.running(program),
                                             processes.HANG_TIMEOUT, 0.05)
                        self.assertFalse(processes.running(program), "the program runs on")
                    finally:
                        processes.kill_group(command)


class ReadOnlyTree(unittest.TestCase):
    def test_a_tree_that_cannot_be_written_is_said_to_be(self):
        # A copy of the source tree that the command's user cannot write: root's, for another
        # user, or one made read-only for a user who is not root.
        # That user has a temporary folder of its own.
        with tempfile.TemporaryDirectory() as workdir, tempfile.TemporaryDirectory() as tmpdir:
            top = os.path.join(workdir, "src")
            source_tree.copy_source_tree(top)
            user = []
            for directory, _, files in os.walk(workdir):
                os.chmod(directory, 0o555)
                for name in files:
                    path = os.path.join(directory, name)
                    os.chmod(path, os.stat(path).st_mode & 0o555)
            if os.geteuid() == 0:
                user = processes.AS_NOBODY
                os.chown(tmpdir, processes.NOBODY_UID, processes.NOBODY_UID)
            try:
                done = processes.run([*user, os.path.join(top, "scripts", "run.sh")], 600,
                                     env=processes.merged_env(os.environ, {"TMPDIR": tmpdir}),
                                     stdin=subprocess.DEVNULL, capture_output=True, text=True)
            finally:
                for directory, _, _ in os.walk(workdir):
                    os.chmod(directory, 0o755)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stderr.splitlines(), [
            "build_dir.sh: cannot write %s in %s: the commands build inside the source tree, so "
            "clone it where you can write, or make %s writable"
            % (RUN_TREE_NAME, top, RUN_TREE_NAME)])


def readme_block(heading):
    """The first command block (its indented lines) under a heading of README.md."""
    with open(os.path.join(source_tree.SOURCE_DIR, "README.md")) as file:
        text = file.read()
    section = text[text.index("\n## %s\n" % heading):]
    lines = section.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("    "))
    end = next(i for i in range(start, len(lines)) if not lines[i].startswith("    "))
    return "\n".join(line[4:] for line in lines[start:end])


def free_display():
    """A display number that no X server of this machine has, as Xvfb's lock files tell: one
    of many, at random, so that two test runs side by side do not pick the same."""
    while True:
        n = random.randrange(1000, 30000)
        if not any(os.path.exists(path % n) for path in ("/tmp/.X%d-lock", "/tmp/.X11-unix/X%d")):
            return n


class HeadlessRecipe(unittest.TestCase):
    """README's "Running headless", run as it stands in a shell with no display and no runtime
    folder, as over ssh, on a display number of its own: the program runs on the recipe's Xvfb,
    with nothing on standard error; and where that number is taken, it runs on no other."""

    def setUp(self):
        programs.require("dot_animation")

    def run_recipe(self, display):
        # The recipe's display number, and the run command's build tree of this compiler.
        recipe = readme_block("Running headless")
        self.assertIn("build/run/dot_animation", recipe)
        recipe = recipe.replace(":5", ":%d" % display).replace("build/run/",
                                                               shlex.quote(RUN_TREE + "/"))
        with tempfile.TemporaryDirectory() as workdir:
            # Where the recipe writes, in the source tree, which the run command made.
            os.mkdir(os.path.join(workdir, "build"))
            # Nor the session's X cookie, which the recipe's clients would hand any server.
            env = processes.merged_env(os.environ, {"DISPLAY": None, "XDG_RUNTIME_DIR": None,
                                                    "WAYLAND_DISPLAY": None, "XAUTHORITY": None,
                                                    "XDG_SESSION_TYPE": None})
            done = processes.run(["sh", "-c", recipe], 120, cwd=workdir, env=env,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True)
            shot = os.path.exists(os.path.join(workdir, "build", "shot.png"))
            with open(os.path.join(workdir, "build", "xvfb.log")) as file:
                xvfb_log = file.read()
        return done, shot, xvfb_log

    def test_the_recipe_runs_the_program_on_its_own_display(self):
        done, shot, _ = self.run_recipe(free_display())
        self.assertEqual((done.stdout, done.stderr), ("0\n", ""))
        self.assertTrue(shot)

    def test_a_display_taken_already_gets_no_window(self):
        display = free_display()
        # Behind a cookie that nothing here holds, as every X server of the tests: no other user
        # of the machine reaches it.
        with tempfile.TemporaryDirectory() as auth_dir:
            taken = processes.start(["Xvfb", ":%d" % display,
                                     "-auth", session.write_xauthority(auth_dir),
                                     "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                # Taken once it takes clients.
                self.assertTrue(processes.wait_until(lambda: session.accepts(
                    "/tmp/.X11-unix/X%d" % display), 30), "Xvfb :%d did not start" % display)
                done, shot, xvfb_log = self.run_recipe(display)
                self.assertIn("glfwInit failed", done.stderr)
                self.assertEqual(done.stdout, "1\n")
                self.assertFalse(shot)
                self.assertIn("Server is already active for display %d" % display, xvfb_log)
            finally:
                processes.stop(taken)


class Usage(unittest.TestCase):
    def test_usage_builds_nothing(self):
        # Copies of the commands, alone in a folder: a build there would fail at once, and leave
        # a build folder.
        with tempfile.TemporaryDirectory() as top:
            os.mkdir(os.path.join(top, "scripts"))
            for name in ("run.sh", "test.sh"):
                shutil.copy(os.path.join(SCRIPTS, name), os.path.join(top, "scripts"))
            for name, args, status in [("run.sh", ["--help"], 0), ("run.sh", ["-h"], 0),
                                       ("test.sh", ["--help"], 0), ("test.sh", ["-h"], 0),
                                       ("run.sh", ["--sanitize"], 2),
                                       ("run.sh", ["sweep_line", "x"], 2),
                                       ("test.sh", ["--sanitise"], 2),
                                       ("test.sh", ["--program"], 2),
                                       ("test.sh", ["--program", "my scene"], 2),
                                       ("test.sh", ["--program", "--sanitize"], 2),
                                       ("test.sh", ["--sanitize", "--web"], 2),
                                       ("test.sh", ["frames", "^.*"], 2),
                                       ("test.sh", ["Frames"], 2)]:
                with self.subTest(command=name, args=args):
                    command = os.path.join(top, "scripts", name)
                    done = processes.run([command, *args], 60, stdin=subprocess.DEVNULL,
                                         capture_output=True, text=True)
                    self.assertEqual(done.returncode, status, done.stderr)
                    # The usage on standard output when asked for, else on standard error.
                    usage, other = (done.stdout, done.stderr) if status == 0 else (
                        done.stderr, done.stdout)
                    self.assertTrue(usage.startswith("usage: %s " % command), usage)
                    self.assertEqual(other, "")
            self.assertEqual(os.listdir(top), ["scripts"])
            # The benchmark's, which bench.py gives, with the harness it loads.
            shutil.copy(os.path.join(SCRIPTS, "bench.sh"), os.path.join(top, "scripts"))
            for name in ("bench", "tests"):
                os.symlink(os.path.join(source_tree.SOURCE_DIR, name), os.path.join(top, name))
            done = processes.run([os.path.join(top, "scripts", "bench.sh"), "--help"], 60,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True)
            self.assertEqual((done.returncode, done.stderr), (0, ""))
            self.assertTrue(done.stdout.startswith("usage: bench.py "), done.stdout)
            self.assertEqual(sorted(os.listdir(top)), ["bench", "scripts", "tests"])


class Locale(unittest.TestCase):
    def test_the_usage_lists_the_programs_in_any_locale(self):
        # Turkish, where the range [a-z] holds no i.
        with tempfile.TemporaryDirectory() as locales:
            env = processes.merged_env(os.environ, processes.locale_changes(locales))
            done = processes.run([RUN, "--help"], 60, env=env, stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("the programs:\nsweep_line, dot_animation", done.stdout)


def copy_with_cmake(workdir, script):
    """A copy of the source tree in workdir, and a PATH on which cmake is the shell script
    given: (the copy's top, that PATH)."""
    top = os.path.join(workdir, "src")
    source_tree.copy_source_tree(top)
    fake_bin = os.path.join(workdir, "bin")
    os.mkdir(fake_bin)
    with open(os.path.join(fake_bin, "cmake"), "w") as file:
        file.write("#!/bin/sh\n" + script)
    os.chmod(os.path.join(fake_bin, "cmake"), 0o755)
    return top, fake_bin + os.pathsep + os.environ["PATH"]


class CompilerTrees(unittest.TestCase):
    """A build tree keeps the compiler it was first made with, so the commands build in one of
    each compiler's, named by scripts/build_dir.sh: one folder, whatever CXX holds."""

    def test_the_tree_of_each_compiler(self):
        # (kind, CXX, tree): the names that README.md gives, then those of CXX with a launcher
        # or flags.
        cases = [("run", None, "build/run"), ("test", None, "build/test"),
                 ("test", "", "build/test"), ("bench", None, "build/bench"),
                 ("run", "clang++", "build/run-clang++"),
                 ("test", "clang++", "build/test-clang++"),
                 ("sanitize", "clang++", "build/sanitize-clang++"),
                 ("test", "/usr/bin/clang++-16", "build/test-clang++-16"),
                 ("run", "ccache g++", "build/run-ccache_g++"),
                 ("run", "/usr/bin/ccache /usr/bin/g++", "build/run-ccache_g++"),
                 ("bench", "g++ -O2", "build/bench-g++_-O2"),
                 ("run", "g++  -O2 -I/opt/glfw/include", "build/run-g++_-O2_-I_opt_glfw_include")]
        for kind, cxx, tree in cases:
            with self.subTest(kind=kind, cxx=cxx):
                env = processes.merged_env(os.environ, {"CXX": cxx})
                self.assertEqual(source_tree.commands_tree(kind, env=env),
                                 os.path.join(source_tree.SOURCE_DIR, tree))

    def test_each_command_builds_in_the_tree_of_cxx(self):
        # In a copy of the source tree, with a CXX that carries a flag, and a CMake that
        # configures but builds nothing: each command builds in the tree of that compiler,
        # and what runs after the build looks for the programs there. (command, its kind of
        # tree, status, the end of a line of standard error, with the tree)
        with tempfile.TemporaryDirectory() as workdir:
            log = os.path.join(workdir, "builds.log")
            top, path = copy_with_cmake(
                workdir, '[ "$1" = --build ] || exec %s "$@"\necho "$2" >>"%s"\n'
                % (shutil.which("cmake"), log))
            env = processes.merged_env(os.environ, {
                "CXX": (os.environ.get("CXX") or "c++") + " -O2", "PATH": path,
                "DEMO_BUILD_DIR": None})
            cases = [("run.sh", "run", 2, "no program example_scene in %s; the programs built "
                      "there:"),
                     ("bench.sh", "bench", 1, "bench: no program built in %s"),
                     ("capture.sh", "test", 2, "no program sweep_line built in %s; build it with: "
                      "cmake --build %s --target sweep_line glfw_probe")]
            for command, kind, status, last_line in cases:
                with self.subTest(command=command):
                    tree = source_tree.commands_tree(kind, top, env)
                    self.assertEqual(len(os.path.relpath(tree, top).split(os.sep)), 2, tree)
                    done = processes.run([os.path.join(top, "scripts", command),
                                          *(["example_scene"] if command == "run.sh" else [])],
                                         600, env=env, stdin=subprocess.DEVNULL,
                                         capture_output=True, text=True)
                    self.assertEqual(done.returncode, status, done.stderr)
                    lines = done.stderr.splitlines()
                    name = os.path.relpath(tree, top) if command == "run.sh" else tree
                    expected = last_line.replace("%s", name)
                    self.assertTrue(any(line.endswith(expected) for line in lines), done.stderr)
                    with open(log) as file:
                        self.assertEqual(file.read().splitlines()[-1],
                                         os.path.relpath(tree, top))


class BusyTree(unittest.TestCase):
    def test_two_commands_at_once_build_one_after_the_other(self):
        # In a copy of the source tree, as an IDE and a terminal do on a fresh tree: each
        # configures and builds while the other waits. A CMake that logs each call's start and
        # end in the run command's tree, slowly, and builds nothing.
        with tempfile.TemporaryDirectory() as workdir:
            log = os.path.join(workdir, "cmake.log")
            top, path = copy_with_cmake(
                workdir, 'case "$*" in *build/run*) ;; *) exec %s "$@" ;; esac\n'
                'echo "$LABEL start" >>"%s"\nsleep 0.5\n'
                '[ "$1" = --build ] || %s "$@" || exit\necho "$LABEL end" >>"%s"\n'
                % (shutil.which("cmake"), log, shutil.which("cmake"), log))
            commands = []
            for label in ("a", "b"):
                env = processes.merged_env(os.environ, {"LABEL": label, "PATH": path,
                                                        "DEMO_BUILD_DIR": None})
                commands.append(processes.start(
                    [os.path.join(top, "scripts", "run.sh"), "example_scene"], env=env,
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    text=True))
            try:
                done = [command.communicate(timeout=600) for command in commands]
            finally:
                for command in commands:
                    processes.stop(command)
            # Both find the tree they built, without the program asked for.
            for command, (_, stderr) in zip(commands, done):
                self.assertEqual(command.returncode, 2, stderr)
                self.assertIn("no program example_scene in", stderr)
            with open(log) as file:
                events = file.read().split()[0::2]
            # Each command's configure and build together, the one before the other.
            self.assertEqual(len(events), 8, events)
            self.assertIn(events, [["a"] * 4 + ["b"] * 4, ["b"] * 4 + ["a"] * 4])

    def test_a_wait_for_another_build_is_said_on_a_terminal_alone(self):
        # While another command holds the tree's lock, a command waits; it says so where a user
        # watches it, on a terminal, and writes nothing of it where a caller reads its
        # messages, as the commands that run the build read those of run.sh. A CMake that
        # builds nothing. (where standard error goes, whether the wait is said)
        waiting = "build_dir.sh: waiting for another command that builds in %s\n"
        for where, said in (("a terminal", True), ("a pipe", False)):
            with self.subTest(stderr=where), tempfile.TemporaryDirectory() as workdir:
                fake_bin = os.path.join(workdir, "bin")
                os.mkdir(fake_bin)
                os.symlink(shutil.which("true"), os.path.join(fake_bin, "cmake"))
                path = fake_bin + os.pathsep + os.environ["PATH"]
                tree = os.path.join(workdir, "tree")
                os.mkdir(tree)
                terminal = os.openpty() if said else None
                with open(os.path.join(tree, ".lock"), "w") as lock:
                    fcntl.flock(lock, fcntl.LOCK_EX)
                    command = processes.start(
                        [os.path.join(SCRIPTS, "build_dir.sh"), "--build", tree, ""],
                        env=processes.merged_env(os.environ, {"PATH": path}),
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=terminal[1] if said else subprocess.PIPE)
                    try:
                        self.assertTrue(processes.wait_until(
                            lambda: waits_for(lock) or command.poll() is not None,
                            processes.HANG_TIMEOUT), "it never waited")
                        self.assertIsNone(command.poll(), "it went on while the tree was locked")
                        if said:
                            os.close(terminal[1])
                            self.assertEqual(os.read(terminal[0], 4096).decode(),
                                             (waiting % tree).replace("\n", "\r\n"))
                    finally:
                        fcntl.flock(lock, fcntl.LOCK_UN)
                        stdout, stderr = command.communicate(timeout=processes.HANG_TIMEOUT)
                        if said:
                            os.close(terminal[0])
                self.assertEqual(command.returncode, 0)
                self.assertEqual(stderr, None if said else b"")

    def test_the_programs_are_read_once_another_configure_is_done(self):
        # Another command configures the tree, which writes programs.txt anew, a line at a time:
        # a command that asks whether a program is built there reads it once that is done.
        with tempfile.TemporaryDirectory() as workdir:
            tree = os.path.join(workdir, "tree")
            os.mkdir(tree)
            listed = os.path.join(tree, "programs.txt")
            with open(os.path.join(tree, ".lock"), "w") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                open(listed, "w").close()
                command = processes.start(
                    [os.path.join(SCRIPTS, "build_dir.sh"), "--listed", "run.sh", tree,
                     "my_scene"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, text=True)
                try:
                    processes.wait_until(lambda: waits_for(lock) or command.poll() is not None,
                                         processes.HANG_TIMEOUT)
                    with open(listed, "w") as file:
                        file.write("sweep_line\nmy_scene\n")
                finally:
                    fcntl.flock(lock, fcntl.LOCK_UN)
                    _, stderr = command.communicate(timeout=processes.HANG_TIMEOUT)
            self.assertEqual((command.returncode, stderr), (0, ""))


def waits_for(lock):
    """Whether a process waits for the flock of the open file lock, as /proc/locks lists the
    locks that processes wait for ("->") with the inode of each."""
    info = os.fstat(lock.fileno())
    inode = "%02x:%02x:%d" % (os.major(info.st_dev), os.minor(info.st_dev), info.st_ino)
    with open("/proc/locks") as file:
        return any(line.split()[1] == "->" and line.split()[6] == inode for line in file)


if __name__ == "__main__":
    unittest.main()
