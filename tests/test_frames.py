"""Every program of the table of scenes, as built: its frames at scripted animation times,
checked pixel by pixel against its picture model, and the time it passes to its shaders."""

import unittest

import checks
import glfw_probe
import scenes

ORIGIN = 1000.0  # any timer reading; only differences count


class Frames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runs = {scene.name: glfw_probe.run(scene.name, close_after=len(scene.steps),
                                               capture=True,
                                               times=scene.step_times(ORIGIN, scene.steps))
                    for scene in scenes.SCENES}

    def test_runs_cleanly(self):
        for scene in scenes.SCENES:
            with self.subTest(program=scene.name):
                checks.assert_clean_run(self, self.runs[scene.name], frames=len(scene.steps))

    def test_frames_show_their_steps(self):
        for scene in scenes.SCENES:
            frames = checks.frames_of(self, self.runs[scene.name], len(scene.steps))
            for n, frame in zip(scene.steps, frames):
                with self.subTest(program=scene.name, step=n):
                    self.assertEqual((frame.width, frame.height), scenes.WINDOW)
                    self.assertEqual(scene.problems(frame, n), [])


class Time(unittest.TestCase):
    def test_first_frame_starts_the_start_delay_before_time_0(self):
        # Drawn at the time origin's own reading.
        for scene in scenes.SCENES:
            with self.subTest(program=scene.name):
                result = glfw_probe.run(scene.name, times=[ORIGIN, ORIGIN], close_after=1,
                                        capture=True)
                self.assertEqual(result.uniform_values(),
                                 [glfw_probe.float_bits(ORIGIN - scene.reading(ORIGIN, 0.0))])
                frame = checks.frames_of(self, result, 1)[0]
                self.assertEqual(scene.problems(frame, -round(scene.start_delay * 60)), [])

    def test_uniform_gets_the_double_difference_rounded_once(self):
        # So far from the origin that float readings would lose whole seconds.
        origin = 30000000.3
        for scene in scenes.SCENES:
            with self.subTest(program=scene.name):
                readings = [scene.reading(origin, t) for t in (0.0, 0.1, 1.0, 12.5, 33.3)]
                result = glfw_probe.run(scene.name, times=[origin] + readings,
                                        close_after=len(readings))
                self.assertEqual(result.returncode, 0)
                start = origin + scene.start_delay
                expected = [glfw_probe.float_bits(r - start) for r in readings]
                naive = [glfw_probe.float_bits(glfw_probe.float32(r) - glfw_probe.float32(start))
                         for r in readings]
                self.assertNotEqual(expected, naive)  # the case tells the two computations apart
                self.assertEqual(result.uniform_values(), expected)

    def test_picture_depends_on_the_time_alone(self):
        # The same time reached in one frame and in forty gives the same bytes.
        for scene in scenes.SCENES:
            with self.subTest(program=scene.name):
                n = scene.steps[len(scene.steps) // 2]
                t = glfw_probe.step_time(n)
                direct = glfw_probe.run(scene.name, close_after=1, capture=True,
                                        times=[ORIGIN, scene.reading(ORIGIN, t)])
                gradual_times = [scene.reading(ORIGIN, t * k / 40) for k in range(1, 41)]
                gradual = glfw_probe.run(scene.name, close_after=40, capture=True,
                                         times=[ORIGIN] + gradual_times)
                last = checks.frames_of(self, gradual, 40)[-1]
                self.assertEqual(checks.frames_of(self, direct, 1)[0].data, last.data)
                self.assertEqual(scene.problems(last, n), [])


if __name__ == "__main__":
    unittest.main()
