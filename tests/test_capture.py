"""scripts/capture.py, the maker of the README's pictures: its PNGs and GIFs decoded here and
compared with the frames that the programs give at the same animation steps, for every program
of the table of scenes; its frames on a compositor's scaled screen, compared with the table's
pictures at that scale; how it finds what it runs, and builds it again once its sources have
changed, or says that it is out of date in a tree of the caller's; and its refusals."""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import scenes
from harness import build_tree, probe, processes, programs, source_tree, wayland_session
from harness.images import read_gif, read_png
from harness.session import Unavailable
from scenes import BLACK, MAGENTA

CAPTURE = os.path.join(source_tree.SOURCE_DIR, "scripts", "capture.py")
capture_script = source_tree.source_module("scripts/capture.py")

# Screens of compositors, each with the size of its frames where GLFW takes a fractional scale
# (3.4 and later) and where it takes the next whole scale instead (3.3): mutter and KWin give a
# window its scale before its first frame (to GLFW 3.4 and later), sway a few frames after, and
# KWin and mutter offer fractional scales.
SCREENS = [
    ("mutter", 2, (1600, 1200), (1600, 1200)),
    ("sway", 2, (1600, 1200), (1600, 1200)),
    ("kwin", 1.25, (1000, 750), (1600, 1200)),
]


def capture(args, output, env=None, cwd=None):
    """Runs the capture tool with args and the output file; returns the finished process."""
    return processes.run([sys.executable, CAPTURE, *args, output], 300, env=env, cwd=cwd,
                         capture_output=True, text=True)


def bare_env():
    """An environment with nothing set for the tool: no display, no build tree, only the search
    path and, in a sanitized build, what its programs need to run at all."""
    names = ["PATH", "SANITIZER_RUNTIME", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"]
    return {name: os.environ[name] for name in names if name in os.environ}


def real_frames(program, steps):
    """The program's own frames at the middle of the steps, as the tests capture them. The
    capture tool is not told the start delays: it measures them."""
    times = scenes.BY_NAME[program].step_times(scenes.ORIGIN, steps)
    result = probe.run(program, times=times, close_after=len(steps), capture=True)
    assert result.returncode == 0 and len(result.frames) == len(steps), result.stderr
    return result.frames


def cut_out(frame, crop, factor):
    """The RGB bytes of the rectangle crop = (x, y, width, height) of a frame, x and y from the
    upper left, each pixel repeated factor times across and down."""
    x, y, width, height = crop
    rows = []
    for row in range(y, y + height):
        start = row * frame.stride + 3 * x
        line = frame.data[start:start + 3 * width]
        wide = b"".join(line[i:i + 3] * factor for i in range(0, len(line), 3))
        rows += [wide] * factor
    return b"".join(rows)


class Stills(unittest.TestCase):
    def test_png_shows_the_frame_of_the_step(self):
        with tempfile.TemporaryDirectory() as workdir:
            for scene in scenes.tested():
                n = scene.steps[len(scene.steps) // 2]
                with self.subTest(program=scene.name, step=n):
                    output = os.path.join(workdir, "still.png")
                    done = capture([scene.name, str(n)], output)
                    self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
                    chunks, still = read_png(output)
                    # Nothing but the picture: no time stamp that would change the bytes.
                    self.assertEqual(set(chunks), {"IHDR", "IDAT", "IEND"})
                    self.assertEqual((still.width, still.height), scenes.WINDOW)
                    frame = real_frames(scene.name, [n])[0]
                    self.assertEqual(still.data, frame.data)
                    self.assertEqual(scene.problems(frame, n), [])
                    os.remove(output)

    def test_crop_and_enlargement(self):
        # dot_animation just magenta, 85 steps along the diagonal: columns 738 to 741 and rows
        # 553 to 556 from the bottom, 18 to 21 and 13 to 16 of the rectangle (rows 540 to 569),
        # each pixel 4 x 4.
        programs.require("dot_animation")
        with tempfile.TemporaryDirectory() as workdir:
            output = os.path.join(workdir, "crop.png")
            done = capture(["--crop", "40x30+720+30", "--scale", "400%", "--nearest",
                            "dot_animation", "355"], output)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
            _, picture = read_png(output)
        self.assertEqual((picture.width, picture.height), (160, 120))
        self.assertEqual(picture.data,
                         cut_out(real_frames("dot_animation", [355])[0], (720, 30, 40, 30), 4))
        for (x, y), colour in {(72, 67): MAGENTA, (87, 52): MAGENTA, (71, 59): BLACK,
                               (80, 51): BLACK}.items():
            self.assertEqual(picture.pixel(x, y), colour, (x, y))


class ScreenScales(unittest.TestCase):
    def test_frames_on_a_scaled_screen_show_the_picture_at_that_scale(self):
        # Each screen pictures a program of the table, the last rows first: those of a
        # newcomer's programs, such as ring_scene, drawn in framebuffer pixels.
        rows = scenes.tested()[::-1]
        with tempfile.TemporaryDirectory() as workdir:
            for i, (compositor, scale, fractional, whole) in enumerate(SCREENS):
                scene = rows[i % len(rows)]
                n = scene.steps[len(scene.steps) // 2]
                with self.subTest(compositor=compositor, scale=scale, program=scene.name,
                                  step=n):
                    try:
                        _, glfw = wayland_session.available(compositor)
                    except Unavailable as reason:
                        self.skipTest(str(reason))
                    size = fractional if glfw.version >= (3, 4) else whole
                    output = os.path.join(workdir, compositor + ".png")
                    done = capture(["--session", compositor, "--screen-scale", str(scale),
                                    scene.name, str(n)], output)
                    self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)
                    # Frames at the next whole scale are said to be.
                    said = [line.split(",")[0] for line in done.stderr.splitlines()]
                    self.assertEqual(said, [] if size == fractional else [
                        "capture: at %g the window draws into buffers of the next whole scale"
                        % scale])
                    _, still = read_png(output)
                    self.assertEqual((still.width, still.height), size)
                    self.assertEqual(scene.problems(still, n, scale=size[0] / scenes.WINDOW[0]),
                                     [])


class Lookups(unittest.TestCase):
    def test_runs_with_no_environment_set_for_it(self):
        # From another folder, on a display of its own; the build tree given by a path relative
        # to that folder, unless it is the default.
        programs.require("sweep_line")
        with tempfile.TemporaryDirectory() as workdir:
            build = [] if build_tree.BUILD_DIR == build_tree.DEFAULT_BUILD_DIR else [
                "--build", os.path.relpath(build_tree.BUILD_DIR, workdir)]
            done = capture([*build, "sweep_line", "1250"], "still.png", bare_env(), workdir)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
            _, still = read_png(os.path.join(workdir, "still.png"))
        self.assertEqual((still.width, still.height), scenes.WINDOW)
        self.assertEqual(still.data, real_frames("sweep_line", [1250])[0].data)


def program_folder(top, program):
    """The folder of a program's scene in a source tree, which add_demo() builds it from."""
    (source,) = glob.glob(os.path.join(glob.escape(top), "**", program, "main.cpp"),
                          recursive=True)
    return os.path.dirname(source)


class Rebuilds(unittest.TestCase):
    def test_a_program_changed_is_pictured_as_it_is_now(self):
        # In a copy of the source tree, a program of the table takes the sources of another
        # row's, at a step of that row's: the picture command's own tree is built again, and
        # shows the other picture; a tree given is said to be out of date, and shows the old.
        old = scenes.tested()[0]
        new = next(scene for scene in scenes.SCENES if scene.name != old.name)
        n = new.steps[len(new.steps) // 2]
        with tempfile.TemporaryDirectory() as workdir:
            top = os.path.join(workdir, "src")
            source_tree.copy_source_tree(top)
            tree = source_tree.commands_tree("test", top)
            env = processes.merged_env(os.environ, {"DEMO_BUILD_DIR": None,
                                                    "DEMO_PROGRAMS": None,
                                                    "DEMO_PROGRAMS_DIR": None})

            def picture(*args):
                """What the picture command of the copy said, and its picture of the step."""
                output = os.path.join(workdir, "shot.png")
                done = processes.run([sys.executable, os.path.join(top, "scripts", "capture.py"),
                                      *args, old.name, str(n), output], 600, env=env,
                                     capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)
                return done.stderr.splitlines(), read_png(output)[1]

            said, still = picture()
            self.assertIn("capture: building %s and the probe in %s" % (old.name, tree), said)
            self.assertEqual(old.problems(still, n), [])
            folder = program_folder(top, old.name)
            for name in os.listdir(program_folder(top, new.name)):
                shutil.copyfile(os.path.join(program_folder(top, new.name), name),
                                os.path.join(folder, name))
            said, again = picture("--build", tree)
            self.assertEqual(said, ["capture: %s or the probe in %s is out of date, so the "
                                    "picture is of the last build; build it with: cmake --build "
                                    "%s --target %s glfw_probe" % (old.name, tree, tree, old.name)])
            self.assertEqual(again.data, still.data)
            said, still = picture()
            self.assertEqual(said, ["capture: built %s and the probe again in %s, after a "
                                    "change to their sources" % (old.name, tree)])
            self.assertEqual(new.problems(still, n), [])
            self.assertNotEqual(old.problems(still, n), [])

    def test_a_dry_run_of_the_build_tells_a_tree_out_of_date(self):
        # A tree of each generator, built, then with its source changed, then built again.
        with tempfile.TemporaryDirectory() as workdir:
            with open(os.path.join(workdir, "CMakeLists.txt"), "w") as file:
                file.write("cmake_minimum_required(VERSION 3.16)\nproject(dry_run C)\n"
                           "add_executable(app app.c)\n")
            source = os.path.join(workdir, "app.c")
            for generator, tool in (("Unix Makefiles", "make"), ("Ninja", "ninja")):
                with self.subTest(generator=generator):
                    if not shutil.which(tool):
                        self.skipTest("no %s here" % tool)
                    tree = os.path.join(workdir, tool)
                    with open(source, "w") as file:
                        file.write("int main(void) { return 0; }\n")
                    build = ["cmake", "--build", tree]
                    states = []
                    # None: the source changed.
                    for command in (["cmake", "-G", generator, "-S", workdir, "-B", tree], build,
                                    None, build):
                        if command:
                            processes.run(command, 120, capture_output=True, check=True)
                        else:
                            with open(source, "a") as file:
                                file.write("int unused(void) { return 1; }\n")
                        states.append(capture_script.out_of_date(tree, ["app"]))
                    self.assertEqual(states, [True, False, True, False])


class Animations(unittest.TestCase):
    def test_gif_shows_each_step_for_its_delay(self):
        # Steps -60 and 0 look alike (the start delay and the first step): the GIF may show
        # them as one picture for twice the delay.
        programs.require("dot_animation")
        steps = [-60, 0, 45, 90]
        args = ["--crop", "384x288+384+24", "--scale", "200%", "--nearest", "--delay", "5",
                "--", "dot_animation", ",".join(map(str, steps))]
        with tempfile.TemporaryDirectory() as workdir:
            output = os.path.join(workdir, "dot.gif")
            done = capture(args, output)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
            size, loops, frames = read_gif(output)
        self.assertEqual(size, (768, 576))
        self.assertEqual(loops, 0)  # for ever
        shown = []
        for picture, delay in frames:
            self.assertEqual(delay % 5, 0)
            shown += [picture.data] * (delay // 5)
        expected = [cut_out(frame, (384, 24, 384, 288), 2)
                    for frame in real_frames("dot_animation", steps)]
        self.assertEqual(len(shown), len(expected))
        for n, got, want in zip(steps, shown, expected):
            self.assertTrue(got == want, "step %d" % n)

    def test_the_same_gif_in_any_locale(self):
        # Turkish, where the capital of i is no I, which ImageMagick's format names meet.
        programs.require("sweep_line")
        with tempfile.TemporaryDirectory() as workdir:
            env = processes.merged_env(os.environ, processes.locale_changes(workdir))
            outputs = []
            for name, run_env in (("c.gif", None), ("tr.gif", env)):
                outputs.append(os.path.join(workdir, name))
                done = capture(["sweep_line", "0:200:100"], outputs[-1], run_env)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
            with open(outputs[0], "rb") as c, open(outputs[1], "rb") as turkish:
                self.assertTrue(c.read() == turkish.read(), "the GIFs differ")

    def test_scaled_down_gif_keeps_the_colours(self):
        # A late step of the sweep has a trail of over a hundred shades at this width.
        programs.require("sweep_line")
        steps = [750, 1999]
        with tempfile.TemporaryDirectory() as workdir:
            output = os.path.join(workdir, "sweep.gif")
            done = capture(["--scale", "320x240", "--nearest", "--delay", "10", "sweep_line",
                            ",".join(map(str, steps))], output)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
            size, loops, frames = read_gif(output)
        self.assertEqual((size, loops, [delay for _, delay in frames]), ((320, 240), 0, [10, 10]))
        for n, (picture, _), frame in zip(steps, frames, real_frames("sweep_line", steps)):
            with self.subTest(step=n):
                colours = {picture.data[i:i + 3] for i in range(0, len(picture.data), 3)}
                real = {frame.data[i:i + 3] for i in range(0, frame.stride, 3)}
                self.assertLessEqual(colours, real)
                self.assertIn(bytes(scenes.GREEN), colours)
                self.assertEqual(picture.data, picture.row(0) * 240)  # every row alike
        self.assertGreater(len(colours), 100)  # of step 1999


class Reruns(unittest.TestCase):
    def test_same_arguments_give_the_same_bytes(self):
        programs.require("sweep_line", "dot_animation")
        cases = [(["sweep_line", "1999"], "still.png"),
                 (["--", "dot_animation", "-1,100,300"], "dots.gif")]
        with tempfile.TemporaryDirectory() as workdir:
            for args, name in cases:
                with self.subTest(args=args):
                    outputs = [os.path.join(workdir, str(k) + name) for k in range(2)]
                    for output in outputs:
                        self.assertEqual(capture(args, output).returncode, 0)
                    with open(outputs[0], "rb") as first, open(outputs[1], "rb") as second:
                        self.assertEqual(first.read(), second.read())


class Refusals(unittest.TestCase):
    def test_nothing_is_written_when_a_picture_cannot_be_made(self):
        # A tree given is the caller's: what is missing there is named, with the command that
        # builds it, and nothing is built or configured there.
        no_core_context = dict(os.environ, MESA_GL_VERSION_OVERRIDE="3.2")
        with tempfile.TemporaryDirectory() as workdir:
            # A build tree that lists two programs, has one of them and no probe.
            no_probe = os.path.join(workdir, "no_probe")
            os.mkdir(no_probe)
            with open(os.path.join(no_probe, "programs.txt"), "w") as file:
                file.write("sweep_line\ndot_animation\n")
            os.symlink(programs.program_path("sweep_line"), os.path.join(no_probe, "sweep_line"))
            not_configured = os.path.join(workdir, "not_configured")
            os.mkdir(not_configured)
            tree = build_tree.BUILD_DIR
            cases = [
                (["sweep_line", "1,2"], "x.png", None, 2, "a PNG shows one step"),
                (["sweep_line", "1:2"], "x.gif", None, 2,
                 "'1:2' is no step N nor range FIRST:END:EVERY with EVERY above 0"),
                (["sweep_line", "0:10:0"], "x.gif", None, 2, "'0:10:0' is no step N nor range"),
                (["sweep_line", "5:2:1"], "x.gif", None, 2, "the steps '5:2:1' hold no step"),
                (["sweep_line", "1"], "x.jpg", None, 2, "the output must end in .png or .gif"),
                # Where the time of a step would be off by a fifth of a step or more.
                (["sweep_line", "1000000000000001"], "x.png", None, 2,
                 "'1000000000000001' goes beyond 1000000000000000 either way, past which a step "
                 "cannot be drawn exactly"),
                (["--", "sweep_line", "-1000000000000001:0:500000000000000"], "x.gif", None, 2,
                 "goes beyond 1000000000000000 either way"),
                (["sweep_line", "1"], "x.png", no_core_context, 1, "glfwCreateWindow failed"),
                (["sweep_lines", "1"], "x.png", None, 2,
                 "error: no program sweep_lines in %s (its programs: %s)\n" % (
                     tree, ", ".join(programs.listed_programs()))),
                # Not a program, although it lies there and can be entered.
                (["tests", "1"], "x.png", None, 2, "error: no program tests in %s (" % tree),
                (["--build", no_probe, "dot_animation", "1"], "x.png", bare_env(), 2,
                 "error: no program dot_animation built in %s; build it with: cmake --build %s "
                 "--target dot_animation glfw_probe\n" % (no_probe, no_probe)),
                (["--build", no_probe, "sweep_line", "1"], "x.png", bare_env(), 2,
                 "error: no probe %s/tests/preload/libglfw_probe.so, which is built with the "
                 "tests; build it with: cmake --build %s --target glfw_probe\n"
                 % (no_probe, no_probe)),
                (["--build", not_configured, "sweep_line", "1"], "x.png", bare_env(), 2,
                 "error: no program sweep_line in %s, which is no configured build tree"
                 % not_configured),
                (["--session", "weston", "--screen-scale", "1.5", "sweep_line", "1"], "x.png",
                 None, 2, "weston takes whole screen scales alone here: --screen-scale 1 or 2"),
                (["--session", "mutter", "--screen-scale", "3", "sweep_line", "1"], "x.png",
                 None, 2, "'3' is no screen scale of 1, 1.25, 1.5 or 2"),
                (["--screen-scale", "2", "sweep_line", "1"], "x.png", None, 2,
                 "--screen-scale needs --session: without one, the frames are drawn in a "
                 "private Xvfb at 100 %"),
                (["--session", "gnome", "sweep_line", "1"], "x.png", None, 2,
                 "argument --session: invalid choice: 'gnome'"),
                (["--crop", "abc", "sweep_line", "1"], "x.png", None, 2,
                 "'abc' is no rectangle WxH+X+Y with W and H above 0"),
                (["--crop", "0x10+0+0", "sweep_line", "1"], "x.png", None, 2,
                 "'0x10+0+0' is no rectangle WxH+X+Y with W and H above 0"),
                (["--crop", "10x10+900+900", "sweep_line", "1"], "x.png", None, 2,
                 "the crop 10x10+900+900 reaches beyond the 800x600 window"),
                (["--crop", "10x10+791+0", "sweep_line", "1"], "x.png", None, 2,
                 "the crop 10x10+791+0 reaches beyond the 800x600 window"),
                (["--scale", "abc", "sweep_line", "1"], "x.png", None, 2,
                 "'abc' is no scale P% nor WxH above 0"),
                (["--scale", "0%", "sweep_line", "1"], "x.png", None, 2,
                 "'0%' is no scale P% nor WxH above 0"),
                (["--scale", "100000x100000", "sweep_line", "1"], "x.png", None, 2,
                 "scaled, the picture would be 100000x75000: more than 10000 pixels a side"),
                (["--crop", "10x10+0+0", "--scale", "5%", "sweep_line", "1"], "x.png", None, 2,
                 "scaled, the picture would be 0x0"),
                (["--delay", "70000", "sweep_line", "1:3:1"], "x.gif", None, 2,
                 "'70000' is no delay from 1 to 65535"),
                (["--delay", "-5", "sweep_line", "1:3:1"], "x.gif", None, 2,
                 "'-5' is no delay from 1 to 65535"),
                (["sweep_line", "1"], "missing/x.png", None, 2,
                 "no folder %s for the output" % os.path.join(workdir, "missing")),
                # Steps a period apart are one picture, which the GIF shows as one frame of the
                # three delays added up: 900 s, which its 16 bits cannot hold.
                (["--delay", "30000", "sweep_line", "0:6000:2000"], "x.gif", None, 2,
                 "3 frames in a row are the same, which a GIF shows as one frame of 90000 "
                 "hundredths of a second, more than the 65535 that it can keep: take a delay of "
                 "21845 or less"),
            ]
            for args, name, env, status, message in cases:
                with self.subTest(args=args, name=name):
                    output = os.path.join(workdir, name)
                    done = capture(args, output, env)
                    self.assertEqual(done.returncode, status)
                    self.assertIn(message, done.stderr)
                    if status == 2:
                        # One line that says what is wrong, and no traceback.
                        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                    self.assertFalse(os.path.exists(output))
            self.assertEqual(sorted(os.listdir(no_probe)), ["programs.txt", "sweep_line"])
            self.assertEqual(os.listdir(not_configured), [])
            self.assertEqual(sorted(os.listdir(workdir)), ["no_probe", "not_configured"])

    def test_frames_shown_as_one_keep_their_whole_delay(self):
        with tempfile.TemporaryDirectory() as workdir:
            output = os.path.join(workdir, "x.gif")
            done = capture(["--delay", "21845", "sweep_line", "0:6000:2000"], output)
            self.assertEqual(done.returncode, 0, done.stderr)
            _, _, frames = read_gif(output)
            self.assertEqual([delay for _, delay in frames], [65535])

    def test_an_output_that_is_a_folder_is_refused(self):
        with tempfile.TemporaryDirectory() as workdir:
            folder = os.path.join(workdir, "shot.png")
            os.mkdir(folder)
            done = capture(["sweep_line", "1"], folder)
            self.assertEqual(done.returncode, 2)
            self.assertEqual(done.stderr.splitlines()[-1:],
                             ["capture.py: error: the output %s is a folder" % folder])
            self.assertEqual(os.listdir(folder), [])

    def test_ctrl_c_ends_it_quietly(self):
        # As a terminal sends it, to the whole foreground group, while frames are drawn: once
        # the program runs.
        program = programs.program_path("sweep_line")
        with tempfile.TemporaryDirectory() as workdir:
            output = os.path.join(workdir, "long.gif")
            command = processes.start([sys.executable, CAPTURE, "sweep_line", "0:4000:1", output],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                self.assertTrue(processes.wait_until(lambda: any(
                    line[:1] == [program] for line in processes.descendants(command.pid).values()),
                    processes.HANG_TIMEOUT, 0.02), "the program never started")
                os.killpg(command.pid, signal.SIGINT)
                _, stderr = command.communicate(timeout=60)
            finally:
                processes.stop(command)
            self.assertEqual((command.returncode, stderr), (130, ""))
            self.assertEqual(os.listdir(workdir), [])

    def test_usage_on_asking(self):
        done = processes.run([sys.executable, CAPTURE, "--help"], 60, capture_output=True,
                             text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertTrue(done.stdout.startswith("usage: capture.py "), done.stdout)
        self.assertIn("up to 10000 pixels a side", " ".join(done.stdout.split()))

    def test_a_folder_that_cannot_be_written_is_said_to_be(self):
        # Its user's own, without write permission; root writes there all the same, so root
        # runs the command as another user, from a copy that the user can read: the command and
        # the harness, whose compositors its usage names.
        with tempfile.TemporaryDirectory() as workdir:
            os.mkdir(os.path.join(workdir, "scripts"))
            shutil.copy(CAPTURE, os.path.join(workdir, "scripts"))
            shutil.copytree(os.path.join(source_tree.TESTS_DIR, "harness"),
                            os.path.join(workdir, "tests", "harness"),
                            ignore=shutil.ignore_patterns("__pycache__"))
            folder = os.path.join(workdir, "pictures")
            os.mkdir(folder)
            os.chmod(folder, 0o555)
            os.chmod(workdir, 0o755)
            user = processes.AS_NOBODY
            done = processes.run([*(user if os.geteuid() == 0 else []), sys.executable,
                                  os.path.join(workdir, "scripts", "capture.py"), "sweep_line",
                                  "1", os.path.join(folder, "x.png")], 60, capture_output=True,
                                 text=True)
            self.assertEqual((done.returncode, done.stderr.splitlines()),
                             (2, ["capture.py: error: the folder %s cannot be written" % folder]))
            self.assertEqual(os.listdir(folder), [])

    def test_a_picture_that_cannot_be_made_leaves_the_file_there(self):
        # The file of the same name is replaced by a picture only.
        with tempfile.TemporaryDirectory() as workdir:
            output = os.path.join(workdir, "x.png")
            with open(output, "w") as file:
                file.write("mine")
            done = capture(["sweep_line", "1"], output,
                           dict(os.environ, MESA_GL_VERSION_OVERRIDE="3.2"))
            self.assertEqual(done.returncode, 1)
            with open(output) as file:
                self.assertEqual(file.read(), "mine")
            done = capture(["sweep_line", "1"], output)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(read_png(output)[1].data, real_frames("sweep_line", [1])[0].data)
            self.assertEqual(os.listdir(workdir), ["x.png"])
