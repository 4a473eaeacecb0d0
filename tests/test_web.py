"""Every program as a web page, the web's build of the same sources (WebAssembly and WebGL 2), in
Debian's headless Chromium (harness.browser), each frame drawn at a step's time that the test
sets and read back in the task that drew it. The programs of the table of scenes: every step of
the first two periods at a device pixel ratio of 1, against their picture models, as the frames
test checks the desktop's; their listed steps at ratios of 2, 1.25 and 1.5, and with the ratio
changed while they run; the first frame, at the time origin. Every page built: Escape ends it
with status 0; a shader that does not compile gives the builder's messages, as the browser's
compiler logs it, and the program draws on; a browser without WebGL 2 gives the start-up failure's
message and status 1, and the page says what the browser lacks. Faults planted in the tests' own
scenes fail the check that finds each, naming their steps: a colour wrong at steps that no row
lists, a wave a step late in the second period, a ring that leaves the scale out. And first, the
driver itself, on a page of the tests' own.

The pages are those of the web tree of the build tree (programs.WEB_TREE), which scripts/test.sh
builds where emscripten is installed, or of the folder that DEMO_PAGES_DIR names; where the tree
or the browser is missing, the tests skip and say so."""

import contextlib
import json
import os
import re
import subprocess
import sys
import unittest

import scenes
from harness import browser, checks, images, processes, programs, results, source_tree

INSTALL = "scripts/test.sh --web installs them"
# The driver's own WebGL 2 page (tests/web/fixture.html), and the buffer sizes it has at device
# pixel ratios.
FIXTURE_DIR = os.path.join(source_tree.TESTS_DIR, "web")
FIXTURE_SIZES = [(1, (800, 600)), (2, (1600, 1200)), (1.25, (1000, 750))]
# The ratios of device pixels to CSS pixels that the listed steps are drawn at: a HiDPI screen,
# and the fractional ratios of a zoomed page or a scaled desktop.
RATIOS = [2, 1.25, 1.5]
# The ratios of a run's frames, one after the other, while the run goes on: each frame must be
# the picture of its step at its own size.
CHANGING_RATIOS = [1, 2, 1, 1.25, 1.5, 1]

# How a browser lacks WebGL 2, and the flags that make it so.
WITHOUT_WEBGL2 = [("WebGL 1 alone", ["--disable-webgl2"]), ("no WebGL", ["--disable-3d-apis"])]
START_UP_FAILURE = [("error", "glfwCreateWindow failed")]

ESCAPE = ("Escape", "Escape", 27)

# The faults planted in the tests' own scenes (tests/programs/CMakeLists.txt): the fault, the scene
# it is planted in and the check that must find it; the tests that fail there with their
# subtests' parameters, a failure each, and the start of each failure's message as a pattern. A
# colour wrong at steps that no row lists, in both periods; a wave that starts again a step late,
# right through the first period; a ring drawn in framebuffer pixels that leaves the scale out,
# right at a ratio of 1 alone.
PLANTED = [
    ("wrong_colour", "example_scene", "test_web.EveryStep",
     [("test_every_step_of_two_periods_shows_its_picture", "program='example_scene'")],
     re.escape("32 of steps -30 to 511 are wrong, at steps 208 to 223, 464 to 479; the first:\n"
               "  step 208: pixel (0, 0) is (255, 0, 0), expected (221, 0, 34)")),
    ("late_period", "ring_scene", "test_web.EveryStep",
     [("test_every_step_of_two_periods_shows_its_picture", "program='ring_scene'")],
     re.escape("149 of steps 0 to 299 are wrong, at steps 151 to 299; the first:\n"
               "  step 151: pixel")),
    ("unscaled", "ring_scene", "test_web.Ratios",
     [("test_listed_steps_at_each_ratio", "program='ring_scene', ratio=%s" % ratio)
      for ratio in RATIOS] + [("test_ratio_changed_while_it_runs", "program='ring_scene'")],
     r"\d+ of (its 6 listed steps|6 frames) are wrong, at steps [0-9, to]+; the first:\n"
     r"  step \d+: frame \d+, \d+ x \d+: pixel"),
]
# unittest's line of a test that failed or erred, with its subtest's parameters:
# "FAIL: test_x (module.Class.test_x) (name='value', ...)".
FAILED = re.compile(r"^(?:FAIL|ERROR): (\w+) \(\S+\)(?: \((.*)\))?$", re.M)

# A page script that makes one stage of every shader program fail to compile, and keeps each
# stage's text as it was given, so that the test can compile the same texts itself.
FAILING_STAGE = """
(() => {
    const failing = %s;
    const given = WebGL2RenderingContext.prototype.shaderSource;
    window.test_shader_source = given;
    window.test_shaders = [];
    WebGL2RenderingContext.prototype.shaderSource = function (shader, text) {
        const stage = this.getShaderParameter(shader, this.SHADER_TYPE);
        text += stage === this[failing] ? "\\n#error planted by the test\\n" : "";
        window.test_shaders.push([stage, text]);
        given.call(this, shader, text);
    };
})();
"""
# The logs of compiling the texts kept, and of linking them, in a context of the test's own.
LOGS = """
(() => {
    const gl = document.createElement("canvas").getContext("webgl2");
    const program = gl.createProgram();
    const compiled = window.test_shaders.map(([stage, text]) => {
        const shader = gl.createShader(stage);
        window.test_shader_source.call(gl, shader, text);
        gl.compileShader(shader);
        gl.attachShader(program, shader);
        const ok = gl.getShaderParameter(shader, gl.COMPILE_STATUS);
        return ok ? null : gl.getShaderInfoLog(shader);
    });
    gl.linkProgram(program);
    const linked = gl.getProgramParameter(program, gl.LINK_STATUS);
    return {compiled: compiled, linked: linked ? null : gl.getProgramInfoLog(program)};
})()
"""
# The builder's messages (common/shader_program.cpp), each log cut to its buffer.
COMPILE_MESSAGE = "Shader compile error:\n%s\n"
LINK_MESSAGE = "Program link error:\n%s\n"
LOG_BUFFER = 512


def c_string(log):
    """A log as the builder reads it, a C string in its buffer: cut to the buffer, and at the
    first null character (Chromium 150's logs end with one)."""
    return log[:LOG_BUFFER - 1].split("\0", 1)[0]


def setUpModule():
    missing = []
    try:
        browser.executable()
    except browser.Unavailable as reason:
        missing.append(str(reason))
    if not os.path.exists(os.path.join(programs.WEB_TREE, "programs.txt")):
        missing.append("no web pages in %s, which the test command builds where emscripten is "
                       "installed" % programs.WEB_TREE)
    if missing:
        raise unittest.SkipTest("%s: %s" % ("; ".join(missing), INSTALL))


def fixture_picture(level, size):
    """The fixture's frame at a level, 0 to 255: grey of that level, with a white square of 10 x
    10 pixels at the bottom, level pixels from the left edge."""
    width, height = size
    grey, white = bytes([level] * 3), bytes([255] * 3)
    square_row = grey * level + white * 10 + grey * (width - level - 10)
    return images.Image(width, height, grey * width * (height - 10) + square_row * 10)


def reading(scene, n):
    """The page's clock at the middle of step n: its time origin is read at 0."""
    return scene.reading(0.0, scenes.step_time(n))


def every_page():
    """Every program whose page the web tree built, that the tests take."""
    names = programs.tested_pages()
    assert names, "no pages listed in " + os.path.join(programs.WEB_TREE, "programs.txt")
    return names


class Driver(unittest.TestCase):
    """The browser driver and its clock script, on the fixture's page (FIXTURE_DIR), a WebGL 2
    page as the programs' are, whose level is the 60ths of a second since its first frame."""

    def test_each_frame_shows_the_time_set_and_is_read_back_whole(self):
        # Levels 0, 5 and 60, then 300 steps on, mod 256; each drawn as the clock says, not as
        # the real time has passed.
        seconds = [(10.0, 0), (10 + 5.5 / 60, 5), (11 + 0.5 / 60, 60), (15 + 0.5 / 60, 44)]
        with browser.served(FIXTURE_DIR) as url, browser.Browser() as driven:
            for ratio, size in FIXTURE_SIZES:
                with self.subTest(ratio=ratio), driven.page(url + "fixture.html", ratio) as page:
                    for at, level in seconds:
                        frame = page.draw(at)
                        self.assertEqual((frame.width, frame.height), size)
                        self.assertTrue(frame.data == fixture_picture(level, size).data,
                                        "not the picture of level %d at %s s" % (level, at))
                    self.assertEqual(page.console(),
                                     [("log", "level %d" % level) for _, level in seconds])
                    self.assertEqual(page.exceptions(), [])

    def test_escape_reaches_the_page_and_its_exit_status_is_read(self):
        with browser.served(FIXTURE_DIR) as url, browser.Browser() as driven, \
                driven.page(url + "fixture.html") as page:
            page.draw(0.0)
            page.press(*ESCAPE)
            self.assertIsNone(page.evaluate("test_page.exit_status()"))
            page.draw(0.5)
            self.assertEqual(page.evaluate("test_page.exit_status()"), 0)
            self.assertFalse(page.evaluate("test_page.waiting()"))
            self.assertEqual(page.console(), [("log", "level 0"), ("log", "bye")])

    def test_what_an_animation_frame_throws_is_reported_and_the_others_run(self):
        with browser.served(FIXTURE_DIR) as url, browser.Browser() as driven, \
                driven.page(url + "fixture.html") as page:
            page.evaluate("requestAnimationFrame(() => { throw new Error('thrown by the test'); })")
            frame = page.draw(0.0)
            self.assertTrue(frame.data == fixture_picture(0, scenes.WINDOW).data)
            (thrown,) = page.exceptions()
            self.assertTrue(thrown.startswith("Error: thrown by the test"), thrown)


    def test_a_page_that_fails_before_its_first_frame_is_not_waited_for(self):
        # As one whose WebAssembly fails to load: its error is reported, and it draws nothing.
        failing = "data:text/html,<script>Promise.reject(new Error('failed by the test'))</script>"
        with browser.Browser() as driven, driven.page(failing) as page:
            self.assertIsNone(page.draw(0.0))
            (thrown,) = page.exceptions()
            self.assertTrue(thrown.startswith("Error: failed by the test"), thrown)


class PageTest(unittest.TestCase):
    """A browser for the class's tests, with the pages served."""

    flags = []

    @classmethod
    def setUpClass(cls):
        cls.resources = contextlib.ExitStack()
        try:
            cls.url = cls.resources.enter_context(browser.served(programs.PAGES_DIR))
            cls.browser = cls.resources.enter_context(browser.Browser(cls.flags))
        except BaseException:
            cls.resources.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.resources.close()

    def page(self, name, ratio=1, script=""):
        return self.browser.page(self.url + name + ".html", ratio, script)

    def assert_clean_page(self, page):
        """Nothing on the console and no exception: the page's standard streams stayed empty."""
        self.assertEqual((page.console(), page.exceptions()), ([], []))

    def draw(self, page, seconds):
        """The frame the page draws at seconds, which it must draw."""
        frame = page.draw(seconds)
        self.assertIsNotNone(frame, "no frame drawn at %s s: %s" % (
            seconds, page.console() + page.exceptions()))
        return frame


class EveryStep(PageTest):
    def test_every_step_of_two_periods_shows_its_picture(self):
        for scene in scenes.tested():
            with self.subTest(program=scene.name), self.page(scene.name) as page:
                steps = list(scene.all_steps())
                wrong = []
                for n in steps:
                    frame = self.draw(page, reading(scene, n))
                    problems = scene.problems(frame, n) or scene.repeat_problems(frame, n)
                    if problems:
                        wrong.append((n, problems))
                self.assert_clean_page(page)
                checks.assert_pictures(self, wrong, "steps %d to %d" % (steps[0], steps[-1]))


class Ratios(PageTest):
    def test_listed_steps_at_each_ratio(self):
        for ratio in RATIOS:
            size = tuple(round(ratio * side) for side in scenes.WINDOW)
            for scene in scenes.tested():
                with self.subTest(program=scene.name, ratio=ratio), \
                        self.page(scene.name, ratio) as page:
                    frames = [self.draw(page, reading(scene, n)) for n in scene.steps]
                    self.assertEqual({(f.width, f.height) for f in frames}, {size})
                    checks.assert_pictures(self, checks.wrong_at_their_size(
                        scene, scene.steps, frames), "its %d listed steps" % len(frames))
                    self.assert_clean_page(page)

    def test_ratio_changed_while_it_runs(self):
        # Each frame at the size of the ratio set before it, the first after a change too.
        for scene in scenes.tested():
            with self.subTest(program=scene.name), self.page(scene.name) as page:
                sizes, frames = [], []
                for i, n in enumerate(scene.steps):
                    ratio = CHANGING_RATIOS[i % len(CHANGING_RATIOS)]
                    page.set_scale(ratio)
                    sizes.append(tuple(round(ratio * side) for side in scenes.WINDOW))
                    frames.append(self.draw(page, reading(scene, n)))
                self.assertEqual([(f.width, f.height) for f in frames], sizes)
                checks.assert_pictures(self, checks.wrong_at_their_size(
                    scene, scene.steps, frames), "%d frames" % len(frames))
                self.assert_clean_page(page)

    def test_first_frame_starts_the_start_delay_before_time_0(self):
        # Drawn at the time origin's own reading.
        for scene in scenes.tested():
            with self.subTest(program=scene.name), self.page(scene.name) as page:
                frame = self.draw(page, 0.0)
                self.assertEqual(scene.problems(frame, -scene.start_delay_steps), [])


class Lifecycle(PageTest):
    def test_escape_ends_the_program_with_status_0(self):
        # Pressed and released between two frames; the frame after it is drawn in full, and
        # the one after that ends the program, which asks for no frame more.
        for name in every_page():
            with self.subTest(program=name), self.page(name) as page:
                self.draw(page, 0.0)
                page.press(*ESCAPE)
                self.draw(page, 0.5)
                self.assertIsNone(page.evaluate("test_page.exit_status()"))
                page.draw(1.0)
                self.assertEqual(page.evaluate("test_page.exit_status()"), 0)
                self.assertFalse(page.evaluate("test_page.waiting()"))
                self.assert_clean_page(page)

    def test_a_shader_that_does_not_compile_gives_the_builders_messages(self):
        for name in every_page():
            for stage in ("VERTEX_SHADER", "FRAGMENT_SHADER"):
                script = FAILING_STAGE % json.dumps(stage)
                with self.subTest(program=name, stage=stage), \
                        self.page(name, script=script) as page:
                    logs = page.evaluate(LOGS)
                    self.assertEqual(sum(log is not None for log in logs["compiled"]), 1, logs)
                    messages = "".join(COMPILE_MESSAGE % c_string(log)
                                       for log in logs["compiled"] if log is not None)
                    messages += LINK_MESSAGE % c_string(logs["linked"])
                    self.assertEqual(page.console(), [("error", line)
                                                      for line in messages.split("\n")[:-1]])
                    # It draws on, for as long as it runs, and Escape still ends it.
                    for seconds in (0.0, 0.5):
                        self.draw(page, seconds)
                    page.press(*ESCAPE)
                    self.draw(page, 1.0)
                    page.draw(1.5)
                    self.assertEqual(page.evaluate("test_page.exit_status()"), 0)
                    self.assertEqual(page.exceptions(), [])


class WithoutWebGL2(unittest.TestCase):
    def test_start_up_fails_with_its_message_and_status_1(self):
        with browser.served(programs.PAGES_DIR) as url:
            for lacking, flags in WITHOUT_WEBGL2:
                with browser.Browser(flags) as without:
                    for name in every_page():
                        with self.subTest(program=name, browser=lacking), \
                                without.page(url + name + ".html") as page:
                            self.assertEqual(page.evaluate("test_page.exit_status()"), 1)
                            self.assertEqual((page.console(), page.exceptions()),
                                             (START_UP_FAILURE, []))
                            self.assertFalse(page.evaluate("test_page.waiting()"))
                            # The page says so in words, where a user reads it.
                            self.assertIn("no WebGL 2", page.evaluate("document.body.innerText"))


class PlantedFaults(unittest.TestCase):
    def test_each_fault_fails_the_check_that_finds_it_naming_its_steps(self):
        # Each a build of a scene of the tests' own with a fault planted, in the scene's place,
        # taken alone: the one check that finds it fails, each failure naming its wrong steps.
        for fault, scene, check, failing, message in PLANTED:
            with self.subTest(fault=fault):
                programs.require(scene)
                planted = os.path.join(programs.WEB_TREE, "tests", "programs", "planted", fault)
                self.assertTrue(os.path.exists(os.path.join(planted, scene + ".html")), planted)
                env = processes.merged_env(os.environ, {"DEMO_PAGES_DIR": planted,
                                                        "DEMO_PROGRAMS": scene})
                done = processes.run([sys.executable, "-m", "harness.run_tests", "--session",
                                      "none", check], processes.HANG_TIMEOUT,
                                     cwd=source_tree.TESTS_DIR, env=env,
                                     stdin=subprocess.DEVNULL, capture_output=True, text=True)
                output = done.stdout + done.stderr
                if done.returncode == results.SKIPPED:
                    self.skipTest(results.skip_reason(output))
                self.assertEqual((done.returncode, FAILED.findall(output)), (1, failing), output)
                self.assertEqual(len(re.findall("AssertionError: " + message, output)),
                                 len(failing), output)


if __name__ == "__main__":
    unittest.main()
