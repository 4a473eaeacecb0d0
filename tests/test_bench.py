"""The benchmark command in its smallest configuration, so that it cannot rot unnoticed: every
program runs to its end and gets positive figures in both tables."""

import os
import re
import subprocess
import sys
import unittest

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench", "bench.py")
NUMBER = re.compile(r"\d+(?:\.\d+)?")

# The start of each row that must be there, and how many figures it holds: a median and its
# two quartiles per column.
ROWS = [
    ("clear loop  ", 12),
    ("quad loop  ", 12),
    ("sweep_line  ", 12),
    ("dot_animation  ", 12),
    ("sweep_line / quad loop  ", 9),
    ("dot_animation / clear loop  ", 9),
    ("dot_animation / quad loop  ", 9),
    ("sweep_line / clear loop  ", 9),
    ("quad loop / clear loop  ", 9),
    ("clear loop with / without probe, whole run  ", 6),
]


class TinyBenchmark(unittest.TestCase):
    def test_every_program_gets_positive_figures(self):
        # MESA_DEBUG makes an invalid OpenGL call of a reference loop show on its stderr,
        # which the benchmark refuses.
        done = subprocess.run([sys.executable, BENCH, "--rounds", "1", "--frames", "20"],
                              env=dict(os.environ, MESA_DEBUG="1"), capture_output=True,
                              text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        lines = done.stdout.splitlines()
        self.assertRegex(lines[0], r"^machine: .+, \d+ cores")
        self.assertRegex(lines[1], r"^renderer: llvmpipe .*, OpenGL \d\.\d \(Core Profile\)")
        for start, count in ROWS:
            with self.subTest(row=start.strip()):
                rows = [line for line in lines if line.startswith(start)]
                self.assertEqual(len(rows), 1, done.stdout)
                figures = [float(n) for n in NUMBER.findall(rows[0][len(start):])]
                self.assertEqual(len(figures), count, rows[0])
                self.assertTrue(all(f > 0 for f in figures), rows[0])
        self.assertRegex(lines[-1], r"^targets \(\* median ratio <= 1\.10\): (all met|missed: )")


if __name__ == "__main__":
    unittest.main()
