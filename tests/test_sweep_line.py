"""sweep_line's picture in figures worked out by hand, independently of its picture model in
scenes.py: the green columns and chosen red levels at chosen steps, and the trail's fade."""

import unittest

import scenes
from harness import checks, probe, programs

SCENE = scenes.BY_NAME["sweep_line"]
GREEN = scenes.GREEN

# Steps and what they must show: the green columns, and red levels of chosen columns (rounded to
# the nearest of 255 levels).
STEPS = [
    # step 0: the line's centre on the left edge, only its right half shows, no trail
    (0, [0, 1], {2: 0, 400: 0, 799: 0}),
    # step 5: the line still reaches column 0
    (5, [0, 1, 2, 3], {4: 0}),
    # step 6: the first trail column, red 0.997625
    (6, [1, 2, 3], {0: 254, 4: 0}),
    (7, [1, 2, 3], {0: 254}),
    # mid-sweep at 12.5 s: sweep position -0.25, four columns, brightest red 0.996875
    (750, [298, 299, 300, 301], {297: 254, 0: 160, 302: 0, 799: 0}),
    (1001, [399, 400, 401], {398: 254, 0: 128, 402: 0}),
    # step 1999: +0.999, the line's third column beyond the right edge, red down to 0.001125
    (1999, [798, 799], {797: 254, 399: 127, 0: 0}),
    # the wrap: step 2000 shows the picture of step 0 again, the whole trail gone
    (2000, [0, 1], {2: 0, 799: 0}),
    (2006, [1, 2, 3], {0: 254}),
    # a later sweep repeats the first
    (4750, [298, 299, 300, 301], {297: 254, 0: 160}),
]


class SweepFigures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        programs.require("sweep_line")
        steps = [n for n, _, _ in STEPS]
        cls.run_result = probe.run("sweep_line", times=SCENE.step_times(scenes.ORIGIN, steps),
                                   close_after=len(steps), capture=True)

    def test_columns_at_chosen_steps(self):
        checks.assert_clean_run(self, self.run_result, frames=len(STEPS))
        for (n, green, reds), frame in zip(STEPS, self.run_result.frames):
            with self.subTest(step=n):
                self.assertEqual([x for x in range(frame.width) if frame.pixel(x, 0) == GREEN],
                                 green)
                for x, red in reds.items():
                    self.assertEqual(frame.pixel(x, 0), (red, 0, 0), "column %d" % x)

    def test_trail_fades_by_one_level_per_800th_of_the_width(self):
        frames = checks.checked_frames(self, self.run_result, len(STEPS))
        frame = frames[[n for n, _, _ in STEPS].index(1999)]
        reds = [frame.pixel(x, 0)[0] for x in range(798)]
        self.assertEqual(reds, sorted(reds))
        self.assertTrue(all(0 <= b - a <= 1 for a, b in zip(reds, reds[1:])))


if __name__ == "__main__":
    unittest.main()
