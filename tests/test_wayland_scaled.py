"""Every program of the table of scenes natively on Wayland, on an output at scale 2 (a HiDPI
screen), in wayland_session: the framebuffer grows to twice the window's size a few frames after
start-up, and from then on the picture fills it. Each frame is captured at the size of the buffer
it was drawn into, which may grow a frame or more after GLFW reports the new size (GLFW 3.5
leaves out a swap when the compositor is late, and Mesa's software renderer keeps its buffer
until one), and must be the picture of its step at that size. The clip-space figures hold and
the pixel figures double; sweep_line's line is twice as wide, and the point stays 4 x 4
framebuffer pixels."""

import os
import unittest

import scenes
from harness import build_tree, checks, probe

SCALE = 2
SCALED = (SCALE * scenes.WINDOW[0], SCALE * scenes.WINDOW[1])
# Each step is drawn in turn, ROUNDS times over, so that every one of them is drawn at the
# scaled size, whichever frame the buffer grows in: the second to the fourth, here, or later on a
# busy machine, where the compositor is slow to say the window is on the scaled output, and GLFW
# 3.5 leaves out swaps.
ROUNDS = 12


def run_steps(scene):
    """Runs the program through its steps ROUNDS times; returns the Run and each frame's step."""
    shown = scene.steps * ROUNDS
    return probe.run(scene.name, times=scene.step_times(scenes.ORIGIN, shown),
                     close_after=len(shown), capture=True), shown


class ScaledOutput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        assert os.environ.get("WAYLAND_SESSION_SCALE") == str(SCALE), "run in wayland_session"
        cls.runs = {scene.name: run_steps(scene) for scene in scenes.tested()}

    def test_framebuffer_grows_to_the_scaled_size_and_stays(self):
        for scene in scenes.tested():
            result, shown = self.runs[scene.name]
            with self.subTest(program=scene.name):
                checks.assert_clean_run(self, result, frames=len(shown))
                sizes = [(f.width, f.height) for f in result.frames]
                grown = sizes.index(SCALED) if SCALED in sizes else len(sizes)
                self.assertEqual(sizes, [scenes.WINDOW] * grown + [SCALED] * (len(sizes) - grown))
                # Every step was drawn at the scaled size at least once.
                self.assertLessEqual(set(shown), set(shown[grown:]),
                                     "the buffer grew only at frame %d; the swaps:\n%s" % (
                                         grown + 1, "\n".join(" ".join(swap) for swap in
                                                              result.events("swap"))))

    def test_every_frame_shows_its_step_at_its_size(self):
        # Frames drawn before the framebuffer grew show the unscaled picture.
        for scene in scenes.tested():
            result, shown = self.runs[scene.name]
            frames = checks.frames_of(self, result, len(shown))
            for i, (n, frame) in enumerate(zip(shown, frames)):
                with self.subTest(program=scene.name, frame=i + 1, step=n):
                    scale = frame.width // scenes.WINDOW[0]
                    self.assertEqual(scene.problems(frame, n, scale=scale), [])

    def test_pixel_figures_double(self):
        # Independently of the models: the sweep line at step 750 (x = -0.25) on six of 1600
        # columns, and the point at step 45 (0.45, 0.45) on the 4 x 4 pixels around
        # (1160, 870).
        build_tree.require("sweep_line", "dot_animation")
        sweep = self.last_scaled("sweep_line", 750)
        self.assertEqual([x for x in range(sweep.width) if sweep.pixel(x, 0) == scenes.GREEN],
                         [597, 598, 599, 600, 601, 602])
        self.assertEqual(sweep.pixel(596, 0), (254, 0, 0))
        dot = self.last_scaled("dot_animation", 45)
        self.assertEqual(checks.lit_pixels(dot),
                         [(x, y) for y in range(868, 872) for x in range(1158, 1162)])

    def last_scaled(self, program, n):
        result, shown = self.runs[program]
        frames = [f for s, f in zip(shown, checks.frames_of(self, result, len(shown))) if s == n]
        self.assertEqual((frames[-1].width, frames[-1].height), SCALED)
        return frames[-1]


class StartupFailure(unittest.TestCase):
    def test_no_such_compositor_socket(self):
        for program in build_tree.tested_programs():
            with self.subTest(program=program):
                result = probe.run(program, env={"WAYLAND_DISPLAY": "wayland-nonexistent"},
                                   mesa_debug=False)
                self.assertEqual(result.stderr, "glfwInit failed\n")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.log, [])


if __name__ == "__main__":
    unittest.main()
