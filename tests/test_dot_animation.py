"""dot_animation as shipped: its frames at scripted animation times, checked pixel by pixel."""

import unittest

import harness

ORIGIN = 500.0  # the timer reading that fixes the time origin
START_DELAY = harness.START_DELAYS["dot_animation"]
WHITE = (255, 255, 255)
CYAN = (0, 255, 255)
MAGENTA = (255, 0, 255)


def reading(anim_time):
    return ORIGIN + START_DELAY + anim_time


def settled_point(n):
    """The centre and colour of the point at step n from 355 on, when it is magenta for good."""
    m = n % 90
    return (400 + 4 * m, 300 + 3 * m), MAGENTA


# Step, centre of the point in pixels from the lower left, colour (levels of 255): the table
# of the dot's motion and colour. None is a time during the start delay.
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
    (10000, *settled_point(10000)),
]


def point_problems(frame, centre, colour):
    """How the frame differs from a 4 x 4 point of the colour at centre on black: exact for
    pure colours, one level for shades."""
    cx, cy = centre
    cells = {(x, y) for x in range(cx - 2, cx + 2) for y in range(cy - 2, cy + 2)}
    problems = []
    for x, y in sorted(cells):
        got = frame.pixel(x, y)
        if not harness.colour_matches(got, colour):
            problems.append("point pixel (%d, %d) is %s, expected %s" % (x, y, got, colour))
    # Everything else black: blank out the point and compare with an all-black frame.
    rest = bytearray(frame.data)
    for x, y in cells:
        start = (frame.height - 1 - y) * frame.stride + 3 * x
        rest[start:start + 3] = b"\0\0\0"
    if any(rest):
        first = next(i for i, b in enumerate(rest) if b) // 3
        problems.append("pixel (%d, %d) is not black" % (
            first % frame.width, frame.height - 1 - first // frame.width))
    return problems


def run_at(anim_times, **probe):
    times = [ORIGIN] + [reading(t) for t in anim_times]
    return harness.run("dot_animation", times=times, close_after=len(anim_times), capture=True,
                       **probe)


class DotFrames(unittest.TestCase):
    def test_table_of_steps(self):
        result = run_at([harness.step_time(n) for n, _, _ in TABLE])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr, "")  # MESA_DEBUG reports no invalid call either
        self.assertEqual(len(result.frames), len(TABLE))
        harness.assert_session_renderer(self, result)
        for (n, centre, colour), frame in zip(TABLE, result.frames):
            with self.subTest(step=n):
                self.assertEqual((frame.width, frame.height), (harness.WIDTH, harness.HEIGHT))
                self.assertEqual(point_problems(frame, centre, colour), [])

    def test_fade_loses_one_red_level_per_step(self):
        steps = list(range(0, 256, 15)) + [254]
        result = run_at([harness.step_time(n) for n in steps])
        for n, frame in zip(steps, result.frames):
            with self.subTest(step=n):
                m = n % 90
                self.assertEqual(frame.pixel(400 + 4 * m, 300 + 3 * m), (255 - n, 255, 255))

    def test_start_delay_shows_white_at_the_centre(self):
        # From the very first frame (the origin reading itself, time -1.0) up to exactly 0.0.
        anim_times = [-1.0, -0.75, -0.5, -1.0 / 120, -1e-6, 0.0, 1.0 / 60 - 1e-4]
        result = run_at(anim_times)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.uniform_values()[0], harness.float_bits(-1.0))
        self.assertEqual(len(result.frames), len(anim_times))
        for t, frame in zip(anim_times, result.frames):
            with self.subTest(anim_time=t):
                self.assertEqual(point_problems(frame, (400, 300), WHITE), [])

    def test_first_move_comes_with_step_1(self):
        result = run_at([1.0 / 60 + 1e-4])
        self.assertEqual(point_problems(result.frames[0], (404, 303), (254, 255, 255)), [])

    def test_picture_depends_on_the_time_alone(self):
        n = 300
        direct = run_at([harness.step_time(n)])
        gradual = run_at([harness.step_time(n) * k / 50 for k in range(1, 51)])
        self.assertEqual(len(gradual.frames), 50)
        self.assertEqual(direct.frames[0].data, gradual.frames[-1].data)
        # Step 300: 30 steps along the diagonal, 45 steps into the blend.
        self.assertEqual(point_problems(direct.frames[0], (520, 390), (115, 140, 255)), [])


if __name__ == "__main__":
    unittest.main()
