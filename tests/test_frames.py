"""Every program of the table of scenes, as built: its frames at scripted animation times,
checked pixel by pixel against its picture model, at the steps its row lists and at every step
of its first two periods, and the time it passes to its shaders."""

import dataclasses
import unittest

import scenes
from harness import checks, probe, programs

# Frames a run draws when every step is drawn: its timer readings, some 20 characters a frame,
# go to the probe in one environment variable, which may hold 128 KiB.
FRAMES_A_RUN = 1000
# The seconds a run of every step may take for each frame beyond the usual timeout: its frames are
# checked as they come, and it waits for the checks.
SECONDS_A_FRAME = 0.25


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
            frames = checks.checked_frames(self, self.runs[scene.name], len(scene.steps))
            with self.subTest(program=scene.name):
                self.assertEqual({(f.width, f.height) for f in frames}, {scenes.WINDOW})
                wrong = [(n, problems) for n, frame in zip(scene.steps, frames)
                         for problems in [scene.problems(frame, n)] if problems]
                checks.assert_pictures(self, wrong, "its %d listed steps" % len(frames))


def step_problems(scene, steps):
    """For a run that draws the steps: a function of a frame's index and image that gives how the
    image differs from its step's picture or, past the first period, from the picture a period
    earlier; nothing for a frame past the steps, which the count of frames shows."""
    def problems(index, frame):
        if index >= len(steps):
            return []
        n = steps[index]
        return scene.problems(frame, n) or scene.repeat_problems(frame, n)
    return problems


def wrong_steps(test, scene, steps, frames_a_run=FRAMES_A_RUN):
    """The steps whose frames do not show their pictures, as assert_pictures takes them: drawn in
    runs of frames_a_run frames, each frame checked as it comes and only what is wrong kept."""
    wrong = []
    for start in range(0, len(steps), frames_a_run):
        chunk = steps[start:start + frames_a_run]
        result = probe.run(scene.name, close_after=len(chunk),
                           capture=step_problems(scene, chunk),
                           times=scene.step_times(scenes.ORIGIN, chunk),
                           timeout=120 + SECONDS_A_FRAME * len(chunk))
        checks.assert_clean_run(test, result, frames=len(chunk))
        wrong += [(n, problems) for n, problems in zip(chunk, result.frames) if problems]
    return wrong


class EveryStep(unittest.TestCase):
    def test_every_step_of_two_periods_shows_its_picture(self):
        # The steps a row lists are chosen to show what the picture does; a fault at any other
        # step must be found too, and a picture that does not repeat as the row says.
        for scene in scenes.tested():
            with self.subTest(program=scene.name):
                steps = list(scene.all_steps())
                checks.assert_pictures(self, wrong_steps(self, scene, steps),
                                       "steps %d to %d" % (steps[0], steps[-1]))

    def test_a_wrong_picture_is_named_by_its_step(self):
        # The tests' own scene, its model made to want the picture of 128 steps later at steps
        # that its row does not list, two of them on either side of the end of a run.
        programs.require("example_scene")
        scene = scenes.BY_NAME["example_scene"]
        planted = [99, 100, 250]

        def model(part, n, viewport):
            return scene.model(part, n + 128 if n in planted else n, viewport)

        wrong = wrong_steps(self, dataclasses.replace(scene, model=model), list(range(300)),
                            frames_a_run=100)
        # Each named with the picture it was taken for.
        self.assertEqual([(n, problems[0].rsplit("expected ", 1)[1]) for n, problems in wrong],
                         [(n, str(scenes.example_colour(n + 128))) for n in planted])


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
                frame = checks.checked_frames(self, result, 1)[0]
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
                last = checks.checked_frames(self, gradual, 40)[-1]
                self.assertEqual(checks.checked_frames(self, direct, 1)[0].data, last.data)
                self.assertEqual(scene.problems(last, n), [])


if __name__ == "__main__":
    unittest.main()
