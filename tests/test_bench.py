"""The benchmark (bench/bench.py) in its smallest configuration, so that it cannot rot unnoticed:
every program that add_demo() built gets its rows, its scene loop draws the program's own
picture, the targets line follows the medians, and a failing or erring run fails it."""

import glob
import os
import re
import sys
import tempfile
import unittest

import scenes
from harness import checks, probe, processes, source_tree
from harness.build_tree import BUILD_DIR
from harness.programs import program_path, tested_programs

bench = source_tree.source_module("bench/bench.py")
BENCH = os.path.join(source_tree.SOURCE_DIR, "bench", "bench.py")
# A median and its quartiles, "1.02 [0.93..1.17]", starred when it has a target.
SPREAD = re.compile(r"^(\d+(?:\.\d+)?) \[(\d+(?:\.\d+)?)\.\.(\d+(?:\.\d+)?)\](\*?)$")
# Shaders that declare u_anim_time an int, which the float the programs set it to does not fit:
# an invalid OpenGL call in each frame, and nothing else changed.
INT_UNIFORM_SHADERS = {
    "VS": "#version 330 core\nuniform int u_anim_time;\n"
          "void main()\n{\n    gl_Position = vec4(float(u_anim_time), 0.0, 0.0, 1.0);\n}\n",
    "FS": "#version 330 core\nuniform int u_anim_time;\nout vec4 frag_color;\n"
          "void main()\n{\n    frag_color = vec4(float(u_anim_time));\n}\n",
}


def run_bench(env=None, frames=20):
    return processes.run([sys.executable, BENCH, "--rounds", "1", "--frames", str(frames)], 300,
                         env=processes.merged_env(os.environ, {"MESA_DEBUG": "1", **(env or {})}),
                         capture_output=True, text=True)


def tables(stdout):
    """The benchmark's two tables, each as {row label: [cells]}, in the order of their rows."""
    found = []
    for block in stdout.split("\n\n")[1:3]:
        rows = {}
        for line in block.splitlines()[1:]:
            label, *cells = re.split(r"\s{2,}", line.strip())
            rows[label] = cells
        found.append(rows)
    return found


def run_scene_loop(name):
    """The scene loop of program name for two frames, captured by the probe."""
    return probe.run(command=[bench.scene_loop_path(name)], close_after=2, capture=True,
                     timeout=60)


class TinyBenchmark(unittest.TestCase):
    def test_every_program_gets_its_rows_and_the_targets_follow_the_medians(self):
        names = tested_programs()
        self.assertTrue(names, "no program built in " + BUILD_DIR)
        done = run_bench()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        lines = done.stdout.splitlines()
        self.assertRegex(lines[0], r"^machine: .+, \d+ cores")
        self.assertRegex(lines[1], r"^renderer: llvmpipe .*, OpenGL \d\.\d \(Core Profile\)")
        programs, ratios = tables(done.stdout)

        expected = [bench.CLEAR, bench.QUAD]
        for name in names:
            expected += [name, bench.scene_loop(name)]
        self.assertEqual(list(programs), expected)
        same_scene = ["%s / %s" % (name, bench.scene_loop(name)) for name in names]
        self.assertEqual(list(ratios)[:len(names)], same_scene)

        headings = [heading for _, heading in bench.METRICS]
        should_miss = []
        may_miss = []
        for table, width in ((programs, 4), (ratios, 3)):
            for label, cells in table.items():
                with self.subTest(row=label):
                    probe_row = label.endswith("whole run")
                    self.assertEqual(len(cells), 2 if probe_row else width, cells)
                    for heading, cell in zip(headings, cells):
                        spread = SPREAD.match(cell)
                        self.assertTrue(spread, cell)
                        median, low, high = (float(v) for v in spread.group(1, 2, 3))
                        self.assertTrue(0 < low <= median <= high, cell)
                        # The targets are those of each program against its scene loop, on
                        # every figure.
                        self.assertEqual(spread.group(4) == "*", label in same_scene, cell)
                        miss = "%s %s" % (label, heading)
                        if spread.group(4) and median > bench.TARGET:
                            should_miss.append(miss)
                        elif spread.group(4) and spread.group(1) == "%.2f" % bench.TARGET:
                            may_miss.append(miss)  # rounded to the target: either way
        start = "targets (* median ratio <= %.2f): " % bench.TARGET
        self.assertTrue(lines[-1].startswith(start), lines[-1])
        verdict = lines[-1][len(start):]
        missed = verdict[len("missed: "):].split("; ") if verdict != "all met" else []
        self.assertEqual([m for m in missed if m not in may_miss], should_miss, lines[-1])

    def test_each_scene_loop_draws_the_first_picture_of_its_program(self):
        for name in tested_programs():
            with self.subTest(program=name):
                loop = run_scene_loop(name)
                self.assertEqual((loop.returncode, loop.stderr), (0, ""))
                # Every reading of the clock the same: the animation time is minus the start
                # delay in every frame, the time at which the scene loop draws.
                program = probe.run(name, times=[5.0], close_after=2, capture=True)
                self.assertEqual((program.returncode, program.stderr), (0, ""))
                self.assertEqual(len(loop.frames), 2)
                if name in scenes.BY_NAME:
                    # Not two blank frames alike: the picture of the program's first frame.
                    scene = scenes.BY_NAME[name]
                    self.assertEqual(scene.problems(loop.frames[0], -scene.start_delay_steps), [])
                for got, want in zip(loop.frames, checks.checked_frames(self, program, 2)):
                    self.assertEqual((got.width, got.height), (want.width, want.height))
                    self.assertTrue(got.data == want.data, "frames differ")

    def test_a_failing_or_erring_run_fails_the_benchmark(self):
        name = tested_programs()[0]
        with tempfile.TemporaryDirectory() as shaders:
            # Mesa writes the shaders a program builds there, and takes replacements from there.
            dumped = probe.run(name, close_after=1, env={"MESA_SHADER_DUMP_PATH": shaders})
            self.assertEqual(dumped.returncode, 0, dumped.stderr)
            dumps = glob.glob(os.path.join(shaders, "*.glsl"))
            # A skip here would pass for a pass in CTest's count.
            self.assertTrue(dumps, "this Mesa dumps no shaders (MESA_SHADER_DUMP_PATH), so the "
                                   "test cannot replace them to make an invalid call")
            for path in dumps:
                with open(path, "w") as file:
                    file.write(INT_UNIFORM_SHADERS[os.path.basename(path)[:2]])
            # Mesa 22 says "Mesa: User error: GL_INVALID_OPERATION ...", Mesa 25 "Mesa: error:".
            cases = [
                ("an invalid OpenGL call", {"MESA_SHADER_READ_PATH": shaders},
                 re.escape("%s wrote to stderr: Mesa: " % program_path(name))
                 + r"(User )?error: GL_INVALID_OPERATION"),
                ("a start-up that fails", {"PROBE_NULL_PROC": "1"},
                 re.escape("ended with status 1: GLAD init failed")),
            ]
            for case, env, message in cases:
                with self.subTest(case=case):
                    done = run_bench(env, frames=5)
                    self.assertNotEqual(done.returncode, 0, done.stdout)
                    self.assertRegex(done.stderr, message)
                    self.assertNotIn("targets", done.stdout)


if __name__ == "__main__":
    unittest.main()
