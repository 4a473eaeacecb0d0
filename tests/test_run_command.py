"""The README's two commands. scripts/run.sh, in the tree it builds (build/run): it builds
everything there, so that the README's install can follow it, and runs any program that
add_demo() built there, sweep_line by default; after a start without a display it says what to
do. Both commands' usage, which builds nothing. And what scripts/test.sh adds to CTest's run:
each skipped test named with its reason (scripts/ctest_with_skips.py), on a small CTest project
of its own."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import build_tree
import glfw_probe
import scenes

SCRIPTS = os.path.join(build_tree.SOURCE_DIR, "scripts")
RUN = os.path.join(SCRIPTS, "run.sh")
RUN_TREE = os.path.join(build_tree.SOURCE_DIR, "build", "run")
ORIGIN = 100.0


class RunCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # example_scene is built with the tests only, so it is no program of build/run.
        cls.unknown = subprocess.run([RUN, "example_scene"], stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=600)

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
            RUN + ": no program example_scene in build/run; the programs built there:",
            *("    " + name for name in names)])

    def test_install_follows(self):
        with tempfile.TemporaryDirectory() as prefix:
            done = subprocess.run(["cmake", "--install", RUN_TREE, "--prefix", prefix],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(os.listdir(os.path.join(prefix, "bin"))),
                             sorted(self.run_tree_programs()))

    def test_runs_the_program_named_or_sweep_line(self):
        # The probe, preloaded into every process of the command, ends the program after one
        # frame at animation step 100; only the program calls GLFW. Its frame must be the
        # one the tests' build of the same program draws.
        for args, program in [([], "sweep_line"), (["dot_animation"], "dot_animation")]:
            with self.subTest(args=args):
                start = scenes.BY_NAME[program].reading(ORIGIN, 0.0)
                probe = {"times": [ORIGIN, start + glfw_probe.step_time(100)], "close_after": 1,
                         "capture": True}
                with tempfile.TemporaryDirectory() as workdir:
                    done = subprocess.run(
                        [RUN, *args],
                        env=glfw_probe.program_env(glfw_probe.probe_env(workdir, **probe)),
                        stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
                    result = glfw_probe.collect(workdir, done.returncode, done.stdout, done.stderr)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(len(result.frames), 1)
                self.assertEqual(result.frames[0].data,
                                 glfw_probe.run(program, **probe).frames[0].data)

    def test_only_a_start_without_display_is_followed_by_advice(self):
        # The program's own message and status, then, after glfwInit failed alone, one line of
        # the command's own, which points to a section of the README.
        advice = (RUN + ': no display reachable (DISPLAY="%s"): run it in a desktop session, or '
                  'headless as README.md shows under "Running headless"')
        cases = [({"DISPLAY": None}, ["glfwInit failed", advice % ""]),
                 ({"DISPLAY": ":4242"}, ["glfwInit failed", advice % ":4242"]),
                 ({"MESA_GL_VERSION_OVERRIDE": "3.2"}, ["glfwCreateWindow failed"])]
        for settings, stderr in cases:
            with self.subTest(settings=settings):
                done = subprocess.run([RUN, "dot_animation"], stdin=subprocess.DEVNULL,
                                      env=glfw_probe.program_env(settings), capture_output=True,
                                      text=True, timeout=600)
                self.assertEqual((done.returncode, done.stderr.splitlines()), (1, stderr))
        with open(os.path.join(build_tree.SOURCE_DIR, "README.md")) as file:
            headings = [line for line in file.read().splitlines() if line.startswith("## ")]
        self.assertIn("## Running headless", headings)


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
                                       ("test.sh", ["--sanitise"], 2)]:
                with self.subTest(command=name, args=args):
                    command = os.path.join(top, "scripts", name)
                    done = subprocess.run([command, *args], stdin=subprocess.DEVNULL,
                                          capture_output=True, text=True, timeout=60)
                    self.assertEqual(done.returncode, status, done.stderr)
                    # The usage on standard output when asked for, else on standard error.
                    usage, other = (done.stdout, done.stderr) if status == 0 else (
                        done.stderr, done.stdout)
                    self.assertTrue(usage.startswith("usage: %s " % command), usage)
                    self.assertEqual(other, "")
            self.assertEqual(os.listdir(top), ["scripts"])


# A CTest project with the kinds of skip that the tests make: the format check on a clang-format
# other than 14, a session that cannot be had (its reason on standard error, status 77), a
# unittest module whose test skips (SKIP_REGULAR_EXPRESSION); and a skip with no output, a test
# that passes and one that fails, both speaking of skips, the failing one with the console of a
# CTest of its own in its output, as the test of adding a program has.
SKIPS_PROJECT = """cmake_minimum_required(VERSION 3.16)
project(skips NONE)
enable_testing()
add_test(NAME format COMMAND "{python}" "{check_format}" "{top}/clang-format" "{top}")
add_test(NAME session COMMAND sh -c "echo 'wayland_session: no apt-get here' >&2; exit 77")
add_test(NAME traced COMMAND "{python}" -m unittest -v skipping WORKING_DIRECTORY "{top}")
add_test(NAME silent COMMAND sh -c "exit 77")
add_test(NAME passes COMMAND sh -c "echo 'skipped: not this one'")
add_test(NAME fails COMMAND sh -c "echo 'skipped: nor this one'; \\
echo '1/3 Test  #2: inner ....***Skipped   0.01 sec'; exit 1")
set_tests_properties(format session silent PROPERTIES SKIP_RETURN_CODE 77)
set_tests_properties(traced PROPERTIES SKIP_REGULAR_EXPRESSION "skipped 'nothing recorded")
"""
SKIPPING_MODULE = """import unittest


class Trace(unittest.TestCase):
    def test_runs(self):
        pass

    def test_trace(self):
        raise unittest.SkipTest("nothing recorded: GLFW 3.4.0")
"""
FAKE_CLANG_FORMAT = "#!/bin/sh\necho 'Debian clang-format version 19.1.7 (3)'\n"


class SkipReport(unittest.TestCase):
    def test_each_skip_is_named_with_its_reason(self):
        with tempfile.TemporaryDirectory() as top:
            files = {"CMakeLists.txt": SKIPS_PROJECT.format(
                         python=sys.executable, top=top,
                         check_format=os.path.join(build_tree.SOURCE_DIR, "tests",
                                                   "check_format.py")),
                     "skipping.py": SKIPPING_MODULE, "clang-format": FAKE_CLANG_FORMAT}
            for name, text in files.items():
                with open(os.path.join(top, name), "w") as file:
                    file.write(text)
            os.chmod(os.path.join(top, "clang-format"), 0o755)
            build = os.path.join(top, "build")
            subprocess.run(["cmake", "-S", top, "-B", build], capture_output=True, check=True,
                           timeout=60)
            plain = subprocess.run(["ctest", "--output-on-failure"], cwd=build,
                                   capture_output=True, text=True, timeout=60)
            done = subprocess.run([os.path.join(SCRIPTS, "ctest_with_skips.py"),
                                   "--output-on-failure", "--parallel", "4"], cwd=build,
                                  capture_output=True, text=True, timeout=60)
        self.assertNotEqual(plain.returncode, 0)
        self.assertEqual(done.returncode, plain.returncode)
        # CTest's own console first, then the report.
        console, report = done.stdout.split("\nSkipped, and why:\n")
        self.assertIn("1 tests failed out of 6", console)
        self.assertEqual(sorted(report.splitlines()), [
            "    format: skipped: the style is that of clang-format 14; this is Debian "
            "clang-format version 19.1.7 (3)",
            "    session: wayland_session: no apt-get here",
            "    silent: (it printed nothing)",
            "    traced: skipped 'nothing recorded: GLFW 3.4.0'"])


if __name__ == "__main__":
    unittest.main()
