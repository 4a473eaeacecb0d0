"""Every program of the table of scenes after long runs, from days to a century, with the timer
read near its start and far from it. A float carries the animation time to a step only for about
three days, so past the first hour the framework hands the shaders the time less whole periods
of the animation: every frame must still show the picture of its true step, worked out exactly
from the double difference of the readings, and within the first hour the time must reach the
shaders as it is.
"""

import math
import unittest
from fractions import Fraction

import scenes
from harness import checks, probe

DAY = 86400.0
YEAR = 365.25 * DAY
HOUR = 3600.0  # up to here the shaders get the time as it is
HOUR_STEP = int(HOUR * scenes.STEPS_PER_SECOND)
YEAR_STEP = int(YEAR * scenes.STEPS_PER_SECOND)
# A reading soon after GLFW started, and one a year later: far enough that float readings would
# lose whole seconds, and irregular, so that differences of readings carry a fraction.
ORIGINS = (2.5, 30000000.3)
# Run times at which a float clock skips steps (from 2^18 s) and then draws in wrong places;
# seconds past the round figures, so that the steps fall at varied places in the periods.
LONG_RUNS = [("3.5 days", 3.5 * DAY + 17.3), ("10 days", 10 * DAY + 11.9),
             ("1 year", YEAR + 21.25), ("10 years", 10 * YEAR + 14.7),
             ("100 years", 100 * YEAR + 25.1)]
# Times of the first hour, up to just below its end and the end itself, whose uniform values
# are compared bit for bit; not mid-step, so their pictures are left to the other tests.
FIRST_HOUR = [0.0, 0.1, 1.0, 12.5, 33.3, 600.3, 1800.05, 3599.9, 3599.99, 3599.9999,
              3599.999999, 3600.0]


def first_period_step(scene, n):
    """The step of the first period from repeats_from_step that shows the picture of step n."""
    return scene.repeats_from_step + (n - scene.repeats_from_step) % scene.period_steps


def edges_after(scene, step):
    """The first steps after step at which the picture starts over (whole periods) and at which
    the shaders' time goes back by a period (repeats_from_step plus whole periods); for a scene
    that repeats from step 0 these are one step."""
    edges = set()
    for offset in (0, scene.repeats_from_step):
        edges.add(step + 1 + (offset - step - 1) % scene.period_steps)
    return sorted(edges)


def time_range(scene):
    """The animation times, in seconds, that the shaders get past the first hour."""
    return (scene.repeats_from_step / scenes.STEPS_PER_SECOND,
            (scene.repeats_from_step + scene.period_steps) / scenes.STEPS_PER_SECOND)


def merged_pair(seconds):
    """The first step from seconds on whose middle and that of the next step a float clock
    rounds to the same time, so that it would show both as one picture."""
    n = int(seconds * scenes.STEPS_PER_SECOND)
    float32, step_time = probe.float32, scenes.step_time
    while float32(step_time(n)) != float32(step_time(n + 1)):
        n += 1
    return n


def pictured_steps(scene):
    """(what the case is, step) for the frames compared with the pictures of their steps."""
    steps = []
    for name, seconds in LONG_RUNS:
        n = merged_pair(seconds)
        steps += [(name, n), (name, n + 1)]
    steps += [("end of the first hour", HOUR_STEP - 1), ("end of the first hour", HOUR_STEP)]
    for name, base in (("after the first hour", HOUR_STEP), ("after a year", YEAR_STEP)):
        for edge in edges_after(scene, base):
            steps += [("edge " + name, edge - 1), ("edge " + name, edge)]
    # The same pictures in the first period, which the later frames must repeat.
    firsts = sorted({first_period_step(scene, n) for _, n in steps})
    return steps + [("first period", n) for n in firsts]


class Case:
    """One frame of a run: the timer reading, the program's double difference from its time
    origin and, for a pictured frame, the step of that difference in exact arithmetic, whose
    picture the frame must show (None: the uniform alone is checked)."""

    def __init__(self, origin, delay, anim_time, name, pictured):
        self.start = origin + delay
        self.reading = self.start + anim_time
        self.elapsed = self.reading - self.start
        self.name = name
        self.step = (math.floor(Fraction(self.elapsed) * scenes.STEPS_PER_SECOND) if pictured
                     else None)


def pictured_frames(test, cases, result):
    """The frames of a run by the steps they must show."""
    frames = checks.checked_frames(test, result, len(cases))
    return {c.step: frame for c, frame in zip(cases, frames) if c.step is not None}


def uniforms(test, cases, values):
    """The uniform values of a run, one for each case."""
    test.assertEqual(len(values), len(cases))
    return zip(cases, values)


class LongRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One run for each program and origin, every case a frame of it.
        cls.runs = {}
        for scene in scenes.tested():
            delay = scene.start_delay
            for origin in ORIGINS:
                cases = [Case(origin, delay, scenes.step_time(n), name, True)
                         for name, n in pictured_steps(scene)]
                cases += [Case(origin, delay, t, "first hour", False) for t in FIRST_HOUR]
                result = probe.run(scene.name, close_after=len(cases), capture=True,
                                   times=[origin] + [c.reading for c in cases])
                cls.runs[scene, origin] = cases, result

    def check_each_run(self, check):
        """check(scene, cases, result) for each run, in a subtest of its own: a failure names
        the program and the origin, and the runs after it are checked all the same."""
        for (scene, origin), (cases, result) in self.runs.items():
            with self.subTest(program=scene.name, origin=origin):
                check(scene, cases, result)

    def test_runs_cleanly(self):
        def check(_, cases, result):
            checks.assert_clean_run(self, result, frames=len(cases))
        self.check_each_run(check)

    def test_frames_show_their_true_steps(self):
        def check(scene, cases, result):
            pictured = [(case, frame) for case, frame in
                        zip(cases, checks.checked_frames(self, result, len(cases)))
                        if case.step is not None]
            wrong = [(case.step, ["%s: %s" % (case.name, problems[0])] + problems[1:])
                     for case, frame in pictured
                     for problems in [scene.problems(frame, case.step)] if problems]
            checks.assert_pictures(self, wrong, "%d pictured frames" % len(pictured))
        self.check_each_run(check)

    def test_steps_a_float_clock_merges_stay_apart(self):
        # Where the model tells the two pictures apart: a picture may hold for many steps.
        def check(scene, cases, result):
            frames = pictured_frames(self, cases, result)
            for name, seconds in LONG_RUNS:
                n = merged_pair(seconds)
                with self.subTest(case=name, step=n):
                    if scene.problems(frames[n], n + 1):
                        self.assertTrue(frames[n].data != frames[n + 1].data, "the same picture")
        self.check_each_run(check)

    def test_frames_past_the_hour_repeat_the_first_period_exactly(self):
        # The shaders see the same step count as in the first period, so draw the same bytes.
        def check(scene, cases, result):
            frames = pictured_frames(self, cases, result)
            for case in cases:
                if case.step is not None and case.elapsed > HOUR:
                    with self.subTest(case=case.name, step=case.step):
                        first = first_period_step(scene, case.step)
                        self.assertTrue(frames[case.step].data == frames[first].data,
                                        "not the picture of step %d" % first)
        self.check_each_run(check)

    def test_uniform_in_the_first_hour_is_the_double_difference_rounded_once(self):
        def check(_, cases, result):
            first_hour = [(c, bits) for c, bits in
                          uniforms(self, cases, result.uniform_values()) if c.elapsed <= HOUR]
            expected = [probe.float_bits(c.elapsed) for c, _ in first_hour]
            naive = [probe.float_bits(probe.float32(c.reading) - probe.float32(c.start))
                     for c, _ in first_hour]
            self.assertNotEqual(expected, naive)  # the cases tell the two computations apart
            self.assertEqual([bits for _, bits in first_hour], expected)
        self.check_each_run(check)

    def test_uniform_past_the_hour_stays_in_the_repeating_range(self):
        def check(scene, cases, result):
            low, high = time_range(scene)
            for case, value in uniforms(self, cases, result.uniform_floats()):
                if case.elapsed > HOUR:
                    with self.subTest(case=case.name, elapsed=case.elapsed):
                        self.assertTrue(low <= value < high, value)
        self.check_each_run(check)


if __name__ == "__main__":
    unittest.main()
