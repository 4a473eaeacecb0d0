"""sweep_line as shipped: its frames at scripted animation times, checked pixel by pixel."""

import unittest

import harness

ORIGIN = 1000.0  # any timer reading; only differences count
GREEN = (0, 255, 0)


def column_centre(i, width):
    return -1.0 + (2 * i + 1) / width


def expected_row(n, width=harness.WIDTH):
    """The colour of each column of a viewport so many pixels wide at step n, worked out in
    double precision."""
    sweep_x = -1.0 + (n % 2000) * 0.001
    row = []
    for i in range(width):
        px = column_centre(i, width)
        if abs(px - sweep_x) <= 0.004:
            row.append(GREEN)
        elif px < sweep_x:
            row.append((round(255 * (1.0 - (sweep_x - px) / 2.0)), 0, 0))
        else:
            row.append(harness.BLACK)
    return row


def mismatches(frame, n, viewport_width=harness.WIDTH):
    """Differences from the expected picture of a viewport so many pixels wide, over the
    columns the frame has: exact for pure colours, one level for shades."""
    problems = []
    bottom = frame.row(0)
    for y in range(1, frame.height):
        if frame.row(y) != bottom:
            problems.append("row %d differs from the bottom row" % y)
            break
    for x, want in enumerate(expected_row(n, viewport_width)[:frame.width]):
        got = frame.pixel(x, 0)
        if not harness.colour_matches(got, want):
            problems.append("column %d is %s, expected %s" % (x, got, want))
    return problems


def green_columns(frame):
    return [x for x in range(frame.width) if frame.pixel(x, 0) == GREEN]


# Steps and what they must show, independently of expected_row(): the green columns, and red
# levels of chosen columns (rounded to the nearest of 255 levels).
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


class SweepFrames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        steps = [n for n, _, _ in STEPS]
        times = [ORIGIN] + [ORIGIN + harness.step_time(n) for n in steps]
        cls.run_result = harness.run("sweep_line", times=times, close_after=len(steps),
                                     capture=True)

    def test_runs_cleanly(self):
        result = self.run_result
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr, "")  # MESA_DEBUG reports no invalid call either
        self.assertEqual(len(result.frames), len(STEPS))
        harness.assert_session_renderer(self, result)

    def test_frames_match_the_animation_steps(self):
        for (n, green, reds), frame in zip(STEPS, self.run_result.frames):
            with self.subTest(step=n):
                self.assertEqual((frame.width, frame.height), (harness.WIDTH, harness.HEIGHT))
                self.assertEqual(mismatches(frame, n)[:5], [])
                self.assertEqual(green_columns(frame), green)
                for x, red in reds.items():
                    self.assertEqual(frame.pixel(x, 0), (red, 0, 0), "column %d" % x)

    def test_trail_fades_by_one_level_per_800th_of_the_width(self):
        frame = self.run_result.frames[[n for n, _, _ in STEPS].index(1999)]
        reds = [frame.pixel(x, 0)[0] for x in range(798)]
        self.assertEqual(reds, sorted(reds))
        self.assertTrue(all(0 <= b - a <= 1 for a, b in zip(reds, reds[1:])))


class SweepTime(unittest.TestCase):
    def test_uniform_gets_the_double_difference_rounded_once(self):
        # So far from the origin that float readings would lose whole seconds.
        origin = 30000000.3
        readings = [origin + d for d in (0.0, 0.1, 1.0, 12.5, 33.3)]
        result = harness.run("sweep_line", times=[origin] + readings,
                             close_after=len(readings))
        self.assertEqual(result.returncode, 0)
        expected = [harness.float_bits(r - origin) for r in readings]
        naive = [harness.float_bits(harness.float32(r) - harness.float32(origin))
                 for r in readings]
        self.assertNotEqual(expected, naive)  # the case tells the two computations apart
        self.assertEqual(result.uniform_values(), expected)

    def test_picture_depends_on_the_time_alone(self):
        n = 1234
        t = harness.step_time(n)
        direct = harness.run("sweep_line", times=[ORIGIN, ORIGIN + t], close_after=1, capture=True)
        gradual_times = [ORIGIN] + [ORIGIN + t * k / 40 for k in range(1, 41)]
        gradual = harness.run("sweep_line", times=gradual_times, close_after=40, capture=True)
        self.assertEqual(len(gradual.frames), 40)
        self.assertEqual(direct.frames[0].data, gradual.frames[-1].data)
        self.assertEqual(mismatches(direct.frames[0], n)[:5], [])


if __name__ == "__main__":
    unittest.main()
