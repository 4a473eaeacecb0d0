"""Every program of the table of scenes natively on Wayland, the output's scale changed while it
runs, as a user does in the display settings: from 200 % to 100 % and back. The picture follows
the framebuffer each time, and every frame shows its step at the size of the buffer it was drawn
into: also the frame that GLFW 3.5 may draw into the buffer of the old size after it reports the
new one (docs/troubleshooting.md). Run in wayland_session, at scale 2, on a compositor that can
change it."""

import os
import unittest

import scenes
from harness import checks, compositors, probe, window_system

# The output's scales in turn, the first the session's.
SCALES = [2, 1, 2]


def set_scale(scale):
    """The act of changing the output's scale; it returns the size of the framebuffer that the
    window then gets, which the next act waits for."""
    compositor = compositors.by_name(os.environ["WAYLAND_SESSION_COMPOSITOR"]).COMPOSITOR

    def act(_window):
        compositor.set_scale(scale, os.environ)
        return scale * scenes.WINDOW[0], scale * scenes.WINDOW[1]
    return act


class ScaleChange(unittest.TestCase):
    def test_picture_follows_the_scale_both_ways(self):
        self.assertEqual(float(os.environ.get("WAYLAND_SESSION_SCALE", "1")), SCALES[0],
                         "run at scale %s" % SCALES[0])
        sizes_in_turn = [(scale * scenes.WINDOW[0], scale * scenes.WINDOW[1])
                         for scale in SCALES]
        for scene in scenes.tested():
            with self.subTest(program=scene.name):
                # The last reading repeats, so every frame after the first shows the same step.
                n = scene.small_window_step
                acts = [set_scale(scale) for scale in SCALES[1:]] + [window_system.close]
                result = probe.run_interactive(
                    scene.name, *acts, find_window=window_system.find_window, capture=True,
                    times=scene.step_times(scenes.ORIGIN, [n]), first_size=sizes_in_turn[0])
                checks.assert_clean_run(self, result)
                sizes = [(f.width, f.height) for f in result.frames]
                runs = [s for i, s in enumerate(sizes) if i == 0 or sizes[i - 1] != s]
                # The first frames may come before the window has its first scale.
                if runs[0] == scenes.WINDOW:
                    runs = runs[1:]
                self.assertEqual(runs, sizes_in_turn, "the swaps:\n" + "\n".join(
                    " ".join(swap) for swap in result.events("swap")))
                wrong = checks.wrong_at_their_size(scene, [n] * len(sizes), result.frames)
                checks.assert_pictures(self, wrong, "%d frames" % len(sizes))


if __name__ == "__main__":
    unittest.main()
