"""Every program of the table of scenes, its window resized while it runs, in the session's
window system (X11 under xvfb_session.py, a compositor under wayland_session.py): the picture
keeps the viewport that the context got when it was first made current, in window units, counted
from the lower-left corner, and the rest of a larger window is the black of the clear. On a
scaled output the viewport is WAYLAND_SESSION_BUFFER_SCALE pixels a window unit: the picture
scales with the framebuffer and does not stretch with the window."""

import os
import unittest

import scenes
from harness import checks, probe, window_system

# The window's sizes in turn, in window units: as created, grown, shrunk below the viewport.
SIZES = [scenes.WINDOW, (1000, 800), (600, 400)]


def resize(size, framebuffer):
    """The act of resizing the window to size, in window units; it returns the framebuffer's
    size that follows, so that the next act waits for a frame drawn at that size."""
    act = window_system.resize(*size)

    def resize_and_say(window):
        act(window)
        return framebuffer
    return resize_and_say


class Resize(unittest.TestCase):
    def test_picture_keeps_the_first_viewport(self):
        scale = float(os.environ.get("WAYLAND_SESSION_BUFFER_SCALE", "1"))
        scaled = [(round(scale * w), round(scale * h)) for w, h in SIZES]
        viewport = scaled[0]
        for scene in scenes.tested():
            with self.subTest(program=scene.name):
                # The last reading repeats, so every frame after the first shows the same step.
                n = scene.small_window_step
                times = scene.step_times(scenes.ORIGIN, [n])
                acts = [resize(size, framebuffer)
                        for size, framebuffer in zip(SIZES[1:], scaled[1:])]
                acts.append(window_system.close)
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
                # The last frame of each size, which the next act waited for.
                wrong = [(n, ["%d x %d: %s" % (size + (problems[0],))] + problems[1:])
                         for size in scaled
                         for frame in [result.frames[len(sizes) - 1 - sizes[::-1].index(size)]]
                         for problems in [scene.problems(frame, n, viewport=viewport)]
                         if problems]
                checks.assert_pictures(self, wrong, "the last frames of %d sizes" % len(scaled))


if __name__ == "__main__":
    unittest.main()
