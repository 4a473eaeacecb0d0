"""Every program of the table of scenes, as built: its frames at scripted animation times,
checked pixel by pixel against its picture model, at the steps its row lists and at every step
of its first two periods, and the time it passes to its shaders."""

import unittest

import scenes
from harness import checks, probe

# Frames a run draws when every step is drawn: enough to keep each run's frames on disk small.
FRAMES_A_RUN = 100


class Frames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runs = {scene.name: probe.run(scene.name, close_after=len(scene.steps), capture=True,
                                          times=scene.step_times(scenes.ORIGIN, scene.steps))
                    for scene in scenes.tested()}

    def test_runs_cleanly(self):
        for scene in scenes.tested():
            with self.subTest(program=scene.name):
                checks.assert_clean_run(self, self.runs[scene.name], frames=len(scene.steps))

    def test_frames_show_their_steps(self):
        for scene in scenes.tested():
            frames = checks.frames_of(self, self.runs[scene.name], len(scene.steps))
            with self.subTest(program=scene.name):
                self.assertEqual({(f.width, f.height) for f in frames}, {scenes.WINDOW})
                wrong = [(n, problems) for n, frame in zip(scene.steps, frames)
                         for problems in [scene.problems(frame, n)] if problems]
                checks.assert_pictures(self, wrong, "its %d listed steps" % len(frames))


class EveryStep(unittest.TestCase):
    def test_every_step_of_two_periods_shows_its_picture(self):
        # The steps a row lists are chosen to show what the picture does; a fault at any other
        # step must be found too, and a picture that does not repeat as the row says. In runs of
        # FRAMES_A_RUN frames, each checked as it comes.
        for scene in scenes.tested():
            with self.subTest(program=scene.name):
                steps = list(scene.all_steps())
                wrong = []
                for start in range(0, len(steps), FRAMES_A_RUN):
                    chunk = steps[start:start + FRAMES_A_RUN]
                    result = probe.run(scene.name, close_after=len(chunk), capture=True,
                                       times=scene.step_times(scenes.ORIGIN, chunk))
                    checks.assert_clean_run(self, result, frames=len(chunk))
                    for n, frame in zip(chunk, result.frames):
                        problems = scene.problems(frame, n) or scene.repeat_problems(frame, n)
                        if problems:
                            wrong.append((n, problems))
                checks.assert_pictures(self, wrong, "steps %d to %d" % (steps[0], steps[-1]))


class Time(unittest.TestCase):
    def test_first_frame_starts_the_start_delay_before_time_0(self):
        # Drawn at the time origin's own reading.
        origin = scenes.ORIGIN
        for scene in scenes.tested():
            with self.subTest(program=scene.name):
                result = probe.run(scene.name, times=[origin, origin], close_after=1,
                                   capture=True)
                self.assertEqual(result.uniform_values(),
                                 [probe.float_bits(origin - scene.reading(origin, 0.0))])
                frame = checks.frames_of(self, result, 1)[0]
                self.assertEqual(scene.problems(frame, -scene.start_delay_steps), [])

    def test_picture_depends_on_the_time_alone(self):
        # The same time reached in one frame and in forty gives the same bytes.
        origin = scenes.ORIGIN
        for scene in scenes.tested():
            with self.subTest(program=scene.name):
                n = scene.steps[len(scene.steps) // 2]
                t = scenes.step_time(n)
                direct = probe.run(scene.name, close_after=1, capture=True,
                                   times=[origin, scene.reading(origin, t)])
                gradual_times = [scene.reading(origin, t * k / 40) for k in range(1, 41)]
                gradual = probe.run(scene.name, close_after=40, capture=True,
                                    times=[origin] + gradual_times)
                last = checks.frames_of(self, gradual, 40)[-1]
                self.assertEqual(checks.frames_of(self, direct, 1)[0].data, last.data)
                self.assertEqual(scene.problems(last, n), [])


if __name__ == "__main__":
    unittest.main()
