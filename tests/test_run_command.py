"""The README's two commands. scripts/run.sh, in the tree it builds (build/run): it builds
everything there, so that the README's install can follow it, and runs any program that
add_demo() built there, sweep_line by default; after a start without a display it says what to
do. And both commands' usage, which builds nothing."""

import os
import shutil
import subprocess
import tempfile
import unittest

import scenes
from harness import build_tree, probe, processes

SCRIPTS = os.path.join(build_tree.SOURCE_DIR, "scripts")
RUN = os.path.join(SCRIPTS, "run.sh")
RUN_TREE = os.path.join(build_tree.SOURCE_DIR, "build", "run")


class RunCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # example_scene is built with the tests only, so it is no program of build/run.
        cls.unknown = processes.run([RUN, "example_scene"], 600, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True)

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
            done = processes.run(["cmake", "--install", RUN_TREE, "--prefix", prefix], 60,
                                 capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(os.listdir(os.path.join(prefix, "bin"))),
                             sorted(self.run_tree_programs()))

    def test_runs_the_program_named_or_sweep_line(self):
        # The probe, preloaded into every process of the command, ends the program after one
        # frame at animation step 100; only the program calls GLFW. Its frame must be the
        # one the tests' build of the same program draws.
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
        # the command's own, which points to a section of the README.
        advice = (RUN + ': no display reachable (DISPLAY="%s"): run it in a desktop session, or '
                  'headless as README.md shows under "Running headless"')
        cases = [({"DISPLAY": None}, ["glfwInit failed", advice % ""]),
                 ({"DISPLAY": ":4242"}, ["glfwInit failed", advice % ":4242"]),
                 ({"MESA_GL_VERSION_OVERRIDE": "3.2"}, ["glfwCreateWindow failed"])]
        for settings, stderr in cases:
            with self.subTest(settings=settings):
                done = processes.run([RUN, "dot_animation"], 600, stdin=subprocess.DEVNULL,
                                     env=processes.merged_env(os.environ, settings),
                                     capture_output=True, text=True)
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
                    done = processes.run([command, *args], 60, stdin=subprocess.DEVNULL,
                                         capture_output=True, text=True)
                    self.assertEqual(done.returncode, status, done.stderr)
                    # The usage on standard output when asked for, else on standard error.
                    usage, other = (done.stdout, done.stderr) if status == 0 else (
                        done.stderr, done.stdout)
                    self.assertTrue(usage.startswith("usage: %s " % command), usage)
                    self.assertEqual(other, "")
            self.assertEqual(os.listdir(top), ["scripts"])


if __name__ == "__main__":
    unittest.main()
