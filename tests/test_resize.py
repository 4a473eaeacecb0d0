"""Both programs as shipped, their window resized while they run: the picture keeps the
800 x 600 viewport that the context got when it was first made current, counted from the
lower-left corner, and the rest of a larger window is the black of the clear.

check_resizes() is shared with the Wayland tests, where the output is scaled: there the
viewport keeps its first size in window units, so the picture scales with the framebuffer and
does not stretch with the window."""

import subprocess
import unittest

import harness
import test_dot_animation as dot
import test_sweep_line as sweep

SWEEP_STEP = 750
DOT_STEP = 30  # the point at (520, 390), inside a 600 x 400 window too


def sweep_problems(part, scale):
    return sweep.mismatches(part, SWEEP_STEP, viewport_width=scale * harness.WIDTH)[:5]


def dot_problems(part, scale):
    return dot.point_problems(part, (scale * 520, scale * 390), (255 - DOT_STEP, 255, 255))


# Program, clock readings (the last one repeats, so every frame after the first shows the same
# animation step), and the differences of the viewport's part of a frame from that step.
CASES = [
    ("sweep_line", [sweep.ORIGIN, sweep.ORIGIN + harness.step_time(SWEEP_STEP)], sweep_problems),
    ("dot_animation", [dot.ORIGIN, dot.reading(harness.step_time(DOT_STEP))], dot_problems),
]

# The window's sizes in turn, in window units: as created, grown, shrunk below the viewport.
SIZES = [(harness.WIDTH, harness.HEIGHT), (1000, 800), (600, 400)]


def x11_resize(width, height):
    def act(window):
        # --sync returns once the X server has resized the window; no window manager is
        # involved. GLFW asks the server for the size that the probe captures, and Mesa sizes
        # the back buffer anew after each swap: of the three frames that run_interactive waits
        # for before the next act, the last two at least are drawn at the new size.
        subprocess.run(["xdotool", "windowsize", "--sync", window, str(width), str(height)],
                       check=True)
    return act


def x11_close(window):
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


def check_resizes(test, resize, close, scale=1, **interactive):
    """Runs each program through SIZES, resized by resize(width, height) and ended by close,
    and checks the last frame of each size: framebuffer pixels are scale times window units."""
    scaled = [(scale * w, scale * h) for w, h in SIZES]
    viewport = scaled[0]
    for program, times, picture_problems in CASES:
        with test.subTest(program=program):
            acts = [resize(w, h) for w, h in SIZES[1:]] + [close]
            result = harness.run_interactive(program, *acts, times=times, capture=True,
                                             first_size=viewport, **interactive)
            test.assertEqual(result.returncode, 0)
            test.assertEqual(result.stderr, "")  # MESA_DEBUG reports no invalid call
            sizes = [(f.width, f.height) for f in result.frames]
            runs = [s for i, s in enumerate(sizes) if i == 0 or sizes[i - 1] != s]
            # On a scaled output the first frames may come before the framebuffer has grown.
            if scale != 1 and runs[0] == SIZES[0]:
                runs = runs[1:]
            test.assertEqual(runs, scaled)
            for width, height in scaled:
                # The last frame of each size, drawn well after the resize.
                test.assertGreaterEqual(sizes.count((width, height)), 2)
                frame = result.frames[len(sizes) - 1 - sizes[::-1].index((width, height))]
                with test.subTest(size=(width, height)):
                    part = (min(width, viewport[0]), min(height, viewport[1]))
                    test.assertEqual(picture_problems(frame.lower_left(*part), scale), [])
                    test.assertEqual(outside_problems(frame, *part), [])


class Resize(unittest.TestCase):
    def test_picture_keeps_the_first_viewport(self):
        check_resizes(self, x11_resize, x11_close)


if __name__ == "__main__":
    unittest.main()
