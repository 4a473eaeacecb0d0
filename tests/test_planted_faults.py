"""The tests that picture programs, run for real on faults planted in scenes of the tests' own:
each a build of the scene with the fault, taken in the scene's place (DEMO_PROGRAMS_DIR; the
builds are tests/programs/CMakeLists.txt's, planted/FAULT/SCENE), must fail the one test there
to find it, whose message names each wrong step once, as ranges. A colour held wrong for steps
that its row does not list fails the frames test's check of every step, in both periods;
a ring whose wave starts again a step late, right through its first period, fails it in its
second alone; a ring drawn in framebuffer pixels that leaves the scale out, right at 100 %,
passes the frames test and fails the compositors' first run of a window on a scaled output."""

import os
import re
import subprocess
import sys
import unittest

from harness import build_tree, compositors, processes, results, source_tree

# The options of the compositors' first run of a window that opens on a scaled output.
FIRST_SCALED = next(options for _, kind, options in compositors.test_runs() if kind == "scaled")
# The frames test's modules that a scene of the tests' own meets (the others take the shipped
# programs by name), but for its check of its own report, which takes example_scene as it is.
FRAMES = ["test_frames.Frames", "test_frames.Time",
          "test_frames.EveryStep.test_every_step_of_two_periods_shows_its_picture"]

# The fault, the scene it is planted in, the session's options and the modules run there; then
# the test that must fail and its subtests' parameters, a failure each, and the start of the
# message of each failure as a pattern (None where all pass).
CASES = [
    ("wrong_colour", "example_scene", [], FRAMES,
     [("test_every_step_of_two_periods_shows_its_picture", "program='example_scene'")],
     re.escape("32 of steps -30 to 511 are wrong, at steps 208 to 223, 464 to 479; the first:\n"
               "  step 208: pixel (0, 0) is (255, 0, 0), expected (221, 0, 34)")),
    ("late_period", "ring_scene", [], FRAMES,
     [("test_every_step_of_two_periods_shows_its_picture", "program='ring_scene'")],
     re.escape("149 of steps 0 to 299 are wrong, at steps 151 to 299; the first:\n"
               "  step 151: pixel")),
    # Far from the time origin, the frames whose steps lie past the first period; each run is
    # named by its program and its origin, and each is checked.
    ("late_period", "ring_scene", [], ["test_long_run"],
     [("test_frames_show_their_true_steps", "program='ring_scene', origin=%s" % origin)
      for origin in ("2.5", "30000000.3")],
     r"\d+ of \d+ pictured frames are wrong, at steps [0-9, to]+; the first:\n"
     r"  step \d+: [\w ]+: pixel"),
    ("unscaled", "ring_scene", [], FRAMES, None, None),
    ("unscaled", "ring_scene", FIRST_SCALED, ["test_wayland_scaled"],
     [("test_every_frame_shows_its_step_at_its_size", "program='ring_scene'")],
     r"\d+ of \d+ frames are wrong, at steps [-0-9, to]+; the first:\n"
     r"  step \d+: frame \d+, \d+ x \d+: pixel"),
]
# unittest's line of a test that failed or erred, with its subtest's parameters:
# "FAIL: test_x (module.Class.test_x) (name='value', ...)".
FAILED = re.compile(r"^(?:FAIL|ERROR): (\w+) \(\S+\)(?: \((.*)\))?$", re.M)


def planted(fault):
    """The folder of a fault's builds, each named as the scene it is planted in."""
    return build_tree.path("tests", "programs", "planted", fault)


def run_tests(fault, scene, options, modules):
    """The harness's runner, as CTest starts it, with the scene's build with the fault in its
    place and taken alone."""
    env = processes.merged_env(os.environ, {"DEMO_PROGRAMS_DIR": planted(fault),
                                            "DEMO_PROGRAMS": scene})
    return processes.run([sys.executable, "-m", "harness.run_tests", *options, *modules], 600,
                         cwd=source_tree.TESTS_DIR, env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True)


class PlantedFaults(unittest.TestCase):
    def test_each_fault_fails_the_test_that_finds_it_with_its_steps(self):
        for fault, scene, options, modules, failing, message in CASES:
            with self.subTest(fault=fault, session=" ".join(options) or "xvfb"):
                self.assertTrue(os.access(os.path.join(planted(fault), scene), os.X_OK),
                                "%s not built in %s" % (scene, planted(fault)))
                done = run_tests(fault, scene, options, modules)
                output = done.stdout + done.stderr
                if done.returncode == results.SKIPPED:
                    self.skipTest(results.skip_reason(output))
                if failing is None:
                    self.assertEqual(done.returncode, 0, output)
                    continue
                self.assertEqual((done.returncode, FAILED.findall(output)), (1, failing),
                                 output)
                self.assertEqual(len(re.findall("AssertionError: " + message, output)),
                                 len(failing), output)


if __name__ == "__main__":
    unittest.main()
