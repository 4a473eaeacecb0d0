"""Every program of the table of scenes, its window resized while it runs, in the session's
window system (X11 under xvfb_session.py, sway under wayland_session.py): the picture keeps the
viewport that the context got when it was first made current, in window units, counted from the
lower-left corner, and the rest of a larger window is the black of the clear. On an output
scaled by WAYLAND_SESSION_SCALE the viewport is that many pixels a window unit: the picture
scales with the framebuffer and does not stretch with the window."""

import os
import unittest

import scenes
from harness import checks, probe, window_system

# The window's sizes in turn, in window units: as created, grown, shrunk below the viewport.
SIZES = [scenes.WINDOW, (1000, 800), (600, 400)]


class Resize(unittest.TestCase):
    def test_picture_keeps_the_first_viewport(self):
        scale = int(os.environ.get("WAYLAND_SESSION_SCALE", "1"))
        scaled = [(scale * w, scale * h) for w, h in SIZES]
        viewport = scaled[0]
        for scene in scenes.tested():
            with self.subTest(program=scene.name):
                # The last reading repeats, so every frame after the first shows the same step.
                n = scene.small_window_step
                times = scene.step_times(scenes.ORIGIN, [n])
                acts = [window_system.resize(w, h) for w, h in SIZES[1:]] + [window_system.close]
                result = probe.run_interactive(
                    scene.name, *acts, find_window=window_system.find_window, times=times,
                    capture=True, first_size=viewport)
                checks.assert_clean_run(self, result)
                sizes = [(f.width, f.height) for f in result.frames]
                runs = [s for i, s in enumerate(sizes) if i == 0 or sizes[i - 1] != s]
                # On a scaled output the first frames may come before the framebuffer has grown.
                if scale != 1 and runs[0] == SIZES[0]:
                    runs = runs[1:]
                self.assertEqual(runs, scaled)
                for size in scaled:
                    # The last frame of each size: of the three frames drawn before the next
                    # act, the last two at least come after the window system resized.
                    self.assertGreaterEqual(sizes.count(size), 2)
                    frame = result.frames[len(sizes) - 1 - sizes[::-1].index(size)]
                    with self.subTest(size=size):
                        self.assertEqual(scene.problems(frame, n, viewport=viewport), [])


if __name__ == "__main__":
    unittest.main()
