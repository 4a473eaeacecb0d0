"""Both programs as shipped, their window resized while they run: the picture keeps the
800 x 600 viewport that the context got when it was first made current, counted from the
lower-left corner, and the rest of a larger window is the black of the clear."""

import subprocess
import unittest

import harness
import test_dot_animation as dot
import test_sweep_line as sweep

SWEEP_STEP = 750
DOT_STEP = 30  # the point at (520, 390), inside a 600 x 400 window too

# Program, clock readings (the last one repeats, so every frame after the first shows the same
# animation step), and the differences of the viewport's part of a frame from that step.
CASES = [
    ("sweep_line", [sweep.ORIGIN, sweep.ORIGIN + harness.step_time(SWEEP_STEP)],
     lambda part: sweep.mismatches(part, SWEEP_STEP)[:5]),
    ("dot_animation", [dot.ORIGIN, dot.reading(harness.step_time(DOT_STEP))],
     lambda part: dot.point_problems(part, (520, 390), (255 - DOT_STEP, 255, 255))),
]

# The window's sizes in turn: as created, grown, shrunk below the viewport.
SIZES = [(harness.WIDTH, harness.HEIGHT), (1000, 800), (600, 400)]


def resize(width, height):
    def act(window):
        # --sync returns once the X server has resized the window; no window manager is
        # involved. GLFW asks the server for the size that the probe captures, and Mesa sizes
        # the back buffer anew after each swap: of the three frames that run_interactive waits
        # for before the next act, the last two at least are drawn at the new size.
        subprocess.run(["xdotool", "windowsize", "--sync", window, str(width), str(height)],
                       check=True)
    return act


def close(window):
    subprocess.run([harness.SEND_CLOSE, window], check=True)


def outside_problems(frame, width, height):
    """The pixels outside the lower-left width x height part that are not black."""
    problems = []
    for y in range(frame.height):
        rest = frame.row(y)[3 * width:] if y < height else frame.row(y)
        if any(rest):
            first = next(i for i, b in enumerate(rest) if b) // 3
            x = first + (width if y < height else 0)
            problems.append("pixel (%d, %d) is %s, not black" % (x, y, frame.pixel(x, y)))
    return problems[:5]


class Resize(unittest.TestCase):
    def test_picture_keeps_the_first_viewport(self):
        for program, times, picture_problems in CASES:
            with self.subTest(program=program):
                acts = [resize(w, h) for w, h in SIZES[1:]] + [close]
                result = harness.run_interactive(program, *acts, times=times, capture=True)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, "")  # MESA_DEBUG reports no invalid call
                sizes = [(f.width, f.height) for f in result.frames]
                runs = [s for i, s in enumerate(sizes) if i == 0 or sizes[i - 1] != s]
                self.assertEqual(runs, SIZES)
                for width, height in SIZES:
                    # The last frame of each size, drawn well after the resize.
                    self.assertGreaterEqual(sizes.count((width, height)), 2)
                    frame = result.frames[len(sizes) - 1 - sizes[::-1].index((width, height))]
                    with self.subTest(size=(width, height)):
                        part = (min(width, harness.WIDTH), min(height, harness.HEIGHT))
                        self.assertEqual(picture_problems(frame.lower_left(*part)), [])
                        self.assertEqual(outside_problems(frame, *part), [])


if __name__ == "__main__":
    unittest.main()
