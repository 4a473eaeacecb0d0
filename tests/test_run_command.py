"""scripts/run.sh, the README's run command, in the tree it builds (build/run): it builds
everything there, so that the README's install can follow it, and runs any program that
add_demo() built there, sweep_line by default."""

import os
import subprocess
import tempfile
import unittest

import build_tree
import glfw_probe
import scenes

RUN = os.path.join(build_tree.SOURCE_DIR, "scripts", "run.sh")
RUN_TREE = os.path.join(build_tree.SOURCE_DIR, "build", "run")
ORIGIN = 100.0


class RunCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # example_scene is built with the tests only, so it is no program of build/run.
        cls.unknown = subprocess.run([RUN, "example_scene"], stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=600)

    def test_unknown_program_lists_the_programs_built(self):
        self.assertEqual(self.unknown.returncode, 2, self.unknown.stderr)
        self.assertEqual(self.unknown.stderr.splitlines()[-3:], [
            RUN + ": no program example_scene in build/run; the programs built there:",
            "    sweep_line",
            "    dot_animation"])

    def test_install_follows(self):
        with tempfile.TemporaryDirectory() as prefix:
            done = subprocess.run(["cmake", "--install", RUN_TREE, "--prefix", prefix],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(os.listdir(os.path.join(prefix, "bin"))),
                             ["dot_animation", "sweep_line"])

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


if __name__ == "__main__":
    unittest.main()
