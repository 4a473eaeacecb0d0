"""example_scene, a scene of the tests' own built on the framework as any new program is: its
frames at scripted animation times, checked pixel by pixel."""

import unittest

import harness

ORIGIN = 300.0  # the timer reading that fixes the time origin
# The scene's own; kept out of the harness, so that the capture test can check that
# scripts/capture.py measures it.
START_DELAY = 0.5
GREEN = (0, 255, 0)


def colour(step):
    """What the whole window shows at an animation step from 0 on: blue to red, every 256."""
    level = step % 256
    return (level, 0, 255 - level)


# Animation times and the colour that every pixel must have then.
TABLE = [
    (-START_DELAY, GREEN),  # the first frame, drawn at the origin reading
    (-1e-6, GREEN),
    (0.0, colour(0)),
    (harness.step_time(1), colour(1)),
    (harness.step_time(128), colour(128)),
    (harness.step_time(255), (255, 0, 0)),
    (harness.step_time(256), (0, 0, 255)),  # and again
    (harness.step_time(1000), colour(1000)),
    # Past the first hour the framework takes whole periods of 256 steps off the time.
    (7200.0 + harness.step_time(77), colour(7200 * 60 + 77)),
]


def frame_problems(frame, want):
    """How the frame differs from one colour all over: exact for pure colours, one level for
    shades, and then every pixel alike."""
    got = frame.pixel(0, 0)
    if not harness.colour_matches(got, want):
        return ["pixel (0, 0) is %s, expected %s" % (got, want)]
    if frame.data != bytes(got) * (frame.width * frame.height):
        odd = next(i for i in range(0, len(frame.data), 3) if frame.data[i:i + 3] != bytes(got))
        return ["pixel %d from the upper left is %s, not %s" % (
            odd // 3, tuple(frame.data[odd:odd + 3]), got)]
    return []


class ExampleFrames(unittest.TestCase):
    def test_table_of_times(self):
        times = [ORIGIN] + [ORIGIN + START_DELAY + t for t, _ in TABLE]
        result = harness.run("example_scene", times=times, close_after=len(TABLE), capture=True)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr, "")  # MESA_DEBUG reports no invalid call either
        self.assertEqual(result.uniform_values()[0], harness.float_bits(-START_DELAY))
        self.assertEqual(len(result.frames), len(TABLE))
        for (t, want), frame in zip(TABLE, result.frames):
            with self.subTest(anim_time=t):
                self.assertEqual((frame.width, frame.height), (harness.WIDTH, harness.HEIGHT))
                self.assertEqual(frame_problems(frame, want), [])


if __name__ == "__main__":
    unittest.main()
