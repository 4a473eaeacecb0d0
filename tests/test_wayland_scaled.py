"""Both programs natively on Wayland, on an output at scale 2 (a HiDPI screen), under
wayland_session.py: the framebuffer grows to twice the window's size a few frames after
start-up, and from then on the picture fills it. The clip-space figures hold and the pixel
figures double; the point stays 4 x 4 framebuffer pixels."""

import os
import unittest

import harness
import test_dot_animation as dot
import test_sweep_line as sweep

SCALE = 2
WINDOW = (harness.WIDTH, harness.HEIGHT)
SCALED = (SCALE * harness.WIDTH, SCALE * harness.HEIGHT)
# Each step is drawn in turn, ROUNDS times over, so that every one of them is drawn at the
# scaled size, whichever frame the framebuffer grows in.
ROUNDS = 4

SWEEP_STEPS = [0, 6, 750, 1001, 1999]
DOT_STEPS = [n for n, _, _ in dot.TABLE if n < 400]


def sweep_problems(frame, n):
    return sweep.mismatches(frame, n, viewport_width=frame.width)[:5]


def dot_problems(frame, n):
    _, (x, y), colour = next(entry for entry in dot.TABLE if entry[0] == n)
    scale = frame.width // harness.WIDTH
    return dot.point_problems(frame, (scale * x, scale * y), colour)


# Program, the clock reading of animation time 0, its steps, and how a frame differs from the
# picture of a step at the frame's own size.
CASES = [
    ("sweep_line", sweep.ORIGIN, SWEEP_STEPS, sweep_problems),
    ("dot_animation", dot.reading(0.0), DOT_STEPS, dot_problems),
]


def run_steps(program, zero, steps):
    """Runs the program through the steps ROUNDS times; returns the Run and each frame's step."""
    shown = steps * ROUNDS
    times = [zero - harness.START_DELAYS[program]] + [zero + harness.step_time(n) for n in shown]
    return harness.run(program, times=times, close_after=len(shown), capture=True), shown


class ScaledOutput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        assert os.environ.get("WAYLAND_SESSION_SCALE") == str(SCALE), "run under wayland_session"
        cls.runs = {program: run_steps(program, zero, steps)
                    for program, zero, steps, _ in CASES}

    def test_framebuffer_grows_to_the_scaled_size_and_stays(self):
        for program, (result, shown) in self.runs.items():
            with self.subTest(program=program):
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
                sizes = [(f.width, f.height) for f in result.frames]
                self.assertEqual(len(sizes), len(shown))
                grown = sizes.index(SCALED) if SCALED in sizes else len(sizes)
                self.assertEqual(sizes, [WINDOW] * grown + [SCALED] * (len(sizes) - grown))
                # Every step was drawn at the scaled size at least once.
                self.assertLessEqual(set(shown), set(shown[grown:]),
                                     "the framebuffer grew only at frame %d" % (grown + 1))

    def test_every_frame_shows_its_step_at_its_size(self):
        # Frames drawn before the framebuffer grew show the unscaled picture.
        for program, _, _, problems in CASES:
            result, shown = self.runs[program]
            for i, (n, frame) in enumerate(zip(shown, result.frames)):
                with self.subTest(program=program, frame=i + 1, step=n):
                    self.assertEqual(problems(frame, n), [])

    def test_pixel_figures_double(self):
        # Independently of the models: the sweep line at step 750 (x = -0.25) on six of 1600
        # columns, and the point at step 45 (0.45, 0.45) on the 4 x 4 pixels around
        # (1160, 870).
        sweep_frame = self.last_scaled("sweep_line", 750)
        self.assertEqual(sweep.green_columns(sweep_frame), [597, 598, 599, 600, 601, 602])
        self.assertEqual(sweep_frame.pixel(596, 0), (254, 0, 0))
        dot_frame = self.last_scaled("dot_animation", 45)
        self.assertEqual(lit_pixels(dot_frame), [(x, y) for y in range(868, 872) for x in range(1158, 1162)])

    def last_scaled(self, program, n):
        result, shown = self.runs[program]
        frames = [f for s, f in zip(shown, result.frames) if s == n]
        self.assertEqual((frames[-1].width, frames[-1].height), SCALED)
        return frames[-1]


def lit_pixels(frame):
    """The pixels that are not black, from the bottom row up."""
    lit = []
    for y in range(frame.height):
        row = frame.row(y)
        if any(row):
            lit += [(i // 3, y) for i in range(0, len(row), 3) if row[i:i + 3] != b"\0\0\0"]
    return lit


class StartupFailure(unittest.TestCase):
    def test_no_such_compositor_socket(self):
        for program in harness.PROGRAMS:
            with self.subTest(program=program):
                result = harness.run(program, env={"WAYLAND_DISPLAY": "wayland-nonexistent"},
                                     mesa_debug=False)
                self.assertEqual(result.stderr, "glfwInit failed\n")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.log, [])


if __name__ == "__main__":
    unittest.main()
