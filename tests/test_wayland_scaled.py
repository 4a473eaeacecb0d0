"""Every program of the table of scenes natively on Wayland, on an output with a scale above 1
(a HiDPI screen at 200 %, or a fractional 125 % or 150 %), in wayland_session: the picture fills
the framebuffer, whose size is the window's times the scale of the buffers that the window gets
(WAYLAND_SESSION_BUFFER_SCALE: the output's own where the compositor and GLFW take fractional
scales, else the next whole one). The window may learn its scale before its first frame (mutter,
KWin) or a few frames after (weston, sway), and the buffer drawn into may grow a frame or more
after GLFW reports the new size (common/scaled_viewport.h tells why): each frame is captured at
the size of the buffer it was drawn into, and must be the picture of its step at that size. The
clip-space figures hold and the pixel figures scale; the point stays 4 x 4 framebuffer pixels."""

import os
import unittest

import scenes
from harness import checks, probe, programs, wayland_session


# Independently of the models, where the sweep line at step 750 (x = -0.25) and the point at
# step 45 (0.45, 0.45) lie in each scaled framebuffer: the line's green columns, and the first
# columns and rows that the point's 4 x 4 pixels may start at (at 150 % its centre falls half-way
# between two rows, 652.5, and either square is right).
FIGURES = {
    (1600, 1200): (range(597, 603), [(1158, 868)]),
    (1000, 750): (range(373, 377), [(723, 542)]),
    (1200, 900): (range(448, 452), [(868, 650), (868, 651)]),
}


def run_steps(scene, scaled):
    """Runs the program through its steps once its buffer has the scaled size; returns the Run
    and each frame's step. The frames before it (the first, or the second to the fourth, here,
    or later on a busy machine, where the compositor is slow to say the window is on the scaled
    output, and GLFW 3.5 leaves out swaps) are held at the first step (the probe's hold_size)."""
    result, held = probe.run_held(scene.name, scaled,
                                  times=scene.step_times(scenes.ORIGIN, scene.steps),
                                  close_after=len(scene.steps), capture=True)
    return result, [scene.steps[0]] * held + scene.steps


class ScaledOutput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        assert float(os.environ.get("WAYLAND_SESSION_SCALE", "1")) > 1, \
            "run in wayland_session on a scaled output"
        # The framebuffer's size once the window is on the scaled output.
        cls.scaled = wayland_session.buffer_size(scenes.WINDOW)
        cls.runs = {scene.name: run_steps(scene, cls.scaled) for scene in scenes.tested()}

    def test_framebuffer_grows_to_the_scaled_size_and_stays(self):
        for scene in scenes.tested():
            result, shown = self.runs[scene.name]
            with self.subTest(program=scene.name):
                checks.assert_clean_run(self, result, frames=len(shown))
                sizes = [(f.width, f.height) for f in result.frames]
                grown = len(shown) - len(scene.steps)
                swaps = "the swaps:\n" + "\n".join(
                    " ".join(swap) for swap in result.events("swap"))
                # The frames held until the buffer grew, then every step at the scaled size.
                self.assertEqual(sizes, [scenes.WINDOW] * grown
                                 + [self.scaled] * len(scene.steps), swaps)
                origin = scenes.ORIGIN + scene.start_delay
                self.assertEqual(result.uniform_values()[grown:], [
                    probe.float_bits(scene.reading(scenes.ORIGIN, scenes.step_time(n)) - origin)
                    for n in scene.steps])

    def test_every_frame_shows_its_step_at_its_size(self):
        # Frames drawn before the framebuffer grew show the unscaled picture.
        for scene in scenes.tested():
            result, shown = self.runs[scene.name]
            frames = checks.checked_frames(self, result, len(shown))
            with self.subTest(program=scene.name):
                checks.assert_pictures(self, checks.wrong_at_their_size(scene, shown, frames),
                                       "%d frames" % len(frames))

    def test_pixel_figures_scale(self):
        programs.require("sweep_line", "dot_animation")
        if self.scaled not in FIGURES:
            self.skipTest("no figures for a framebuffer of %d x %d" % self.scaled)
        columns, corners = FIGURES[self.scaled]
        sweep = self.last_scaled("sweep_line", 750)
        self.assertEqual([x for x in range(sweep.width) if sweep.pixel(x, 0) == scenes.GREEN],
                         list(columns))
        self.assertEqual(sweep.pixel(columns[0] - 1, 0), (254, 0, 0))
        dot = self.last_scaled("dot_animation", 45)
        self.assertIn(checks.lit_pixels(dot),
                      [[(x, y) for y in range(row, row + 4) for x in range(column, column + 4)]
                       for column, row in corners])

    def last_scaled(self, program, n):
        result, shown = self.runs[program]
        captured = checks.checked_frames(self, result, len(shown))
        frames = [f for s, f in zip(shown, captured) if s == n]
        self.assertEqual((frames[-1].width, frames[-1].height), self.scaled)
        return frames[-1]


class StartupFailure(unittest.TestCase):
    def test_no_such_compositor_socket(self):
        for program in programs.tested_programs():
            with self.subTest(program=program):
                result = probe.run(program, env={"WAYLAND_DISPLAY": "wayland-nonexistent"},
                                   mesa_debug=False)
                self.assertEqual(result.stderr, "glfwInit failed\n")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.log, [])


if __name__ == "__main__":
    unittest.main()
