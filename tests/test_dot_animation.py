"""dot_animation's picture in figures worked out by hand, independently of its picture model in
scenes.py: the table of the point's places and colours, the fade, the start delay."""

import unittest

import scenes
from harness import checks, probe, programs
from scenes import CYAN, MAGENTA, WHITE

SCENE = scenes.BY_NAME["dot_animation"]

# Step, centre of the point in pixels from the lower left, colour (levels of 255).
TABLE = [
    (0, (400, 300), WHITE),
    (1, (404, 303), (254, 255, 255)),
    (45, (580, 435), (210, 255, 255)),
    (89, (756, 567), (166, 255, 255)),  # the farthest place
    (90, (400, 300), (165, 255, 255)),  # back at the centre
    (254, (696, 522), (1, 255, 255)),
    (255, (700, 525), CYAN),
    (256, (704, 528), (3, 252, 255)),
    (305, (540, 405), (128, 128, 255)),
    (354, (736, 552), (252, 3, 255)),
    (355, (740, 555), MAGENTA),
    (360, (400, 300), MAGENTA),
    (449, (756, 567), MAGENTA),
    (10000, (400 + 4 * 10, 300 + 3 * 10), MAGENTA),  # 10000 = 111 * 90 + 10
]


def point_cells(centre):
    """The 4 x 4 pixels of a point centred on a pixel, from the lower left, bottom row first."""
    cx, cy = centre
    return [(x, y) for y in range(cy - 2, cy + 2) for x in range(cx - 2, cx + 2)]


def point_problems(frame, centre, colour):
    """How the frame differs from a 4 x 4 point of the colour at centre on black."""
    cells = point_cells(centre)
    problems = ["pixel %s is %s, expected %s" % (cell, frame.pixel(*cell), colour)
                for cell in cells if not checks.colour_matches(frame.pixel(*cell), colour)]
    lit = checks.lit_pixels(frame)
    if lit != cells:
        problems.append("lit: %s" % lit[:20])
    return problems


def run_at(anim_times):
    times = [scenes.ORIGIN] + [SCENE.reading(scenes.ORIGIN, t) for t in anim_times]
    return probe.run("dot_animation", times=times, close_after=len(anim_times), capture=True)


class DotFigures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        programs.require("dot_animation")

    def test_table_of_steps(self):
        result = run_at([scenes.step_time(n) for n, _, _ in TABLE])
        checks.assert_clean_run(self, result, frames=len(TABLE))
        for (n, centre, colour), frame in zip(TABLE, result.frames):
            with self.subTest(step=n):
                self.assertEqual(point_problems(frame, centre, colour), [])

    def test_fade_loses_one_red_level_per_step(self):
        steps = list(range(0, 256, 15)) + [254]
        result = run_at([scenes.step_time(n) for n in steps])
        for n, frame in zip(steps, checks.checked_frames(self, result, len(steps))):
            with self.subTest(step=n):
                m = n % 90
                self.assertEqual(frame.pixel(400 + 4 * m, 300 + 3 * m), (255 - n, 255, 255))

    def test_start_delay_shows_white_at_the_centre(self):
        # From the very first frame (the origin reading itself, time -1.0) up to exactly 0.0.
        anim_times = [-1.0, -0.75, -0.5, -1.0 / 120, -1e-6, 0.0,
                      1.0 / scenes.STEPS_PER_SECOND - 1e-4]
        result = run_at(anim_times)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.uniform_values()[0], probe.float_bits(-1.0))
        for t, frame in zip(anim_times, checks.checked_frames(self, result, len(anim_times))):
            with self.subTest(anim_time=t):
                self.assertEqual(point_problems(frame, (400, 300), WHITE), [])

    def test_first_move_comes_with_step_1(self):
        result = run_at([1.0 / scenes.STEPS_PER_SECOND + 1e-4, scenes.step_time(300)])
        first, later = checks.checked_frames(self, result, 2)
        self.assertEqual(point_problems(first, (404, 303), (254, 255, 255)), [])
        # Step 300: 30 steps along the diagonal, 45 steps into the blend.
        self.assertEqual(point_problems(later, (520, 390), (115, 140, 255)), [])


if __name__ == "__main__":
    unittest.main()
