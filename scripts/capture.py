#!/usr/bin/env python3
"""Makes pictures of a program from its real frames: a PNG of one animation step or a looping
GIF of several, optionally cropped and scaled (with ImageMagick and gifsicle).

Any program that add_demo() builds in the build tree can be pictured. In the test command's tree
(build/test, or that of the compiler that CXX names, as scripts/build_dir.sh names it), the
default tree, the program and the probe are built first wherever they are out of date; a tree
given (--build, or DEMO_BUILD_DIR as the tests set it) is the caller's, and never built here:
where they are out of date there, a line says so. The program runs as in the tests, with the
tests' harness (tests/harness): with the probe library (tests/preload/glfw_probe.cpp) of the
same build tree preloaded to script its clock and to capture each frame before the swap, on a
private Xvfb display with Mesa's software renderer, which it starts unless it runs in one
already; or, with --session, natively on Wayland in a private compositor of its own
(harness.wayland_session), which reaches nothing of the user's desktop, its screen at
--screen-scale: the frames are then those of the window on that screen, drawn into buffers of
the window's size times their scale, and the scripted frames start at the first drawn at that
size. Each frame is drawn at the middle of its animation step, steps counted from animation
time 0 at 60 a second; negative steps fall in the start delay, which a first run of one frame
measures. The same options give the same bytes. scripts/capture.sh makes the README's pictures
with it.
"""

import argparse
import contextlib
import fcntl
import io
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The tests' harness (tests/harness, loaded as its __init__.py says) and table of scenes,
# imported where they are first needed: the harness takes the build tree from DEMO_BUILD_DIR as
# it loads, which main() sets first. processes alone, which reads no build tree, is imported at
# once: it runs every command.
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
from harness import processes  # noqa: E402

# Debian's ImageMagick by full path: another `convert` may come first on PATH.
CONVERT = "/usr/bin/convert"
MOGRIFY = "/usr/bin/mogrify"
GIFSICLE = "gifsicle"
# The largest picture made, a side: well within what ImageMagick's default limits allow.
LARGEST_SIDE = 10000
# The largest step either way: the timer readings are doubles, whose spacing at the time of
# step 10^15 (530,000 years) is a fifth of a step; beyond, a step would not be drawn exactly.
LARGEST_STEP = 10 ** 15
# A GIF keeps each frame's delay in 16 bits.
LONGEST_DELAY = 65535
# The screen scales of --session, those that the tests run the compositors at; weston's output
# takes a whole one alone here (its --scale).
SCREEN_SCALES = (1.0, 1.25, 1.5, 2.0)
WHOLE_SCREEN_SCALES = tuple(scale for scale in SCREEN_SCALES if scale == int(scale))
WHOLE_SCALES_ONLY = ("weston",)
# The tests' probe, which every picture needs beside the program.
PROBE_TARGET = "glfw_probe"


class Parser(argparse.ArgumentParser):
    """Says what is wrong with the arguments in one line, and ends with status 2."""

    def error(self, message):
        self.exit(2, "%s: error: %s\n" % (self.prog, message))


def steps_argument(text):
    """Steps like '1250', or ranges FIRST:END:EVERY (END excluded), separated by commas."""
    steps = []
    for part in text.split(","):
        try:
            bounds = [int(value) for value in part.split(":")]
        except ValueError:
            bounds = []
        if any(abs(n) > LARGEST_STEP for n in bounds[:2]):
            raise argparse.ArgumentTypeError(
                "%r goes beyond %d either way, past which a step cannot be drawn exactly"
                % (part, LARGEST_STEP))
        if len(bounds) == 1:
            steps += bounds
        elif len(bounds) == 3 and bounds[2] > 0:
            steps += range(*bounds)
        else:
            raise argparse.ArgumentTypeError(
                "%r is no step N nor range FIRST:END:EVERY with EVERY above 0" % part)
    if not steps:
        raise argparse.ArgumentTypeError("the steps %r hold no step" % text)
    return steps


def crop_argument(text):
    """A rectangle WxH+X+Y of the window, X and Y from the upper left: (W, H, X, Y)."""
    match = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", text)
    if not match or not all(int(n) for n in match.groups()[:2]):
        raise argparse.ArgumentTypeError("%r is no rectangle WxH+X+Y with W and H above 0" % text)
    return tuple(int(n) for n in match.groups())


def scaled_size(scale, width, height):
    """The size of a picture of width x height scaled by P% or to WxH (the largest that keeps
    its proportions); None if scale is neither, above 0."""
    percent = re.fullmatch(r"(\d+(?:\.\d+)?)%", scale)
    box = re.fullmatch(r"(\d+)x(\d+)", scale)
    if percent and float(percent.group(1)) > 0:
        factor = float(percent.group(1)) / 100
        return round(width * factor), round(height * factor)
    if box and int(box.group(1)) and int(box.group(2)):
        most_width, most_height = int(box.group(1)), int(box.group(2))
        return (min(most_width, round(width * most_height / height)),
                min(most_height, round(height * most_width / width)))
    return None


def scale_argument(text):
    if not scaled_size(text, 1, 1):
        raise argparse.ArgumentTypeError("%r is no scale P%% nor WxH above 0" % text)
    return text


def screen_scale_argument(text):
    try:
        scale = float(text)
    except ValueError:
        scale = None
    if scale not in SCREEN_SCALES:
        raise argparse.ArgumentTypeError("%r is no screen scale of %s" % (text, scale_list()))
    return scale


def scale_list(scales=SCREEN_SCALES):
    """The scales as the usage names them: '1, 1.25, 1.5 or 2'."""
    names = ["%g" % scale for scale in scales]
    return ", ".join(names[:-1]) + " or " + names[-1] if len(names) > 1 else names[0]


def check_screen(parser, args):
    """Ends the command unless the screen scale, if any, is one that the session offers."""
    if args.screen_scale is None:
        args.screen_scale = 1.0
    elif not args.session:
        parser.error("--screen-scale needs --session: without one, the frames are drawn in a "
                     "private Xvfb at 100 %")
    if args.session in WHOLE_SCALES_ONLY and args.screen_scale not in WHOLE_SCREEN_SCALES:
        parser.error("%s takes whole screen scales alone here: --screen-scale %s"
                     % (args.session, scale_list(WHOLE_SCREEN_SCALES)))


def delay_argument(text):
    try:
        delay = int(text)
    except ValueError:
        delay = 0
    if not 1 <= delay <= LONGEST_DELAY:
        raise argparse.ArgumentTypeError("%r is no delay from 1 to %d" % (text, LONGEST_DELAY))
    return delay


def check_output(parser, output):
    """Ends the command unless the output is a picture file in a folder that can be written."""
    if not output.endswith((".png", ".gif")):
        parser.error("the output must end in .png or .gif")
    if os.path.isdir(output):
        parser.error("the output %s is a folder" % output)
    folder = os.path.dirname(os.path.abspath(output))
    if not os.path.isdir(folder):
        parser.error("no folder %s for the output" % folder)
    if not os.access(folder, os.W_OK | os.X_OK):
        parser.error("the folder %s cannot be written" % folder)


def check_picture(parser, args, window):
    """Ends the command unless the crop lies in the window and the scaled picture is not too
    large."""
    width, height = window
    if args.crop:
        crop_width, crop_height, x, y = args.crop
        if x + crop_width > width or y + crop_height > height:
            parser.error("the crop %dx%d+%d+%d reaches beyond the %dx%d window"
                         % (*args.crop, width, height))
        width, height = crop_width, crop_height
    if args.scale:
        scaled = scaled_size(args.scale, width, height)
        if max(scaled) > LARGEST_SIDE or min(scaled) < 1:
            parser.error("scaled, the picture would be %dx%d: more than %d pixels a side, or "
                         "none" % (*scaled, LARGEST_SIDE))


def stop_unless_ended_well(program, result, wanted, held=0):
    """Ends the command with the program's report unless the program ended well with all the
    frames wanted of it, after the frames held."""
    frames = len(result.events("swap")) - held
    if result.returncode != 0 or result.stderr or frames != wanted:
        sys.exit("capture: %s ended with status %d after %d of %d frames\n%s" % (
            program, result.returncode, frames, wanted, result.stderr))


def start_delay(program, origin, env):
    """Seconds from the first timer reading, the time origin, to animation time 0: a frame drawn
    at that reading gets the delay's negative for its animation time."""
    from harness import probe
    result = probe.run(program, times=[origin, origin], close_after=1, base_env=env)
    stop_unless_ended_well(program, result, 1)
    return -result.uniform_floats()[0]


def capture_frames(program, steps, workdir, env, size):
    """Runs the program in the environment env (None: this process's) for one frame per step,
    from its first frame drawn into a buffer of size on; writes each frame as it comes, as a PPM
    file in workdir for ImageMagick, and returns the paths of the steps' frames in step order."""
    import scenes
    from harness import images, probe

    def write(index, frame):
        path = os.path.join(workdir, "frame_%06d.ppm" % index)
        images.write_ppm(frame, path)
        return path

    start = scenes.ORIGIN + start_delay(program, scenes.ORIGIN, env)
    times = [scenes.ORIGIN] + [start + scenes.step_time(n) for n in steps]
    try:
        result, held = probe.run_held(program, size, times=times, close_after=len(steps),
                                      capture=write, timeout=600, base_env=env)
    except probe.NeverSized as failure:
        sys.exit("capture: %s" % failure)
    stop_unless_ended_well(program, result, len(steps), held)
    return result.frames[held:]


@contextlib.contextmanager
def frames_session(args):
    """The environment that the program draws its frames in (None: this process's own): a
    private Xvfb's, unless this process runs in one already (xvfb_session.for_this_process), or,
    with --session, a private compositor's with its screen at --screen-scale. Ends the command
    where that session cannot be had here."""
    from harness import wayland_session, xvfb_session
    from harness.session import Unavailable
    if not args.session:
        with xvfb_session.for_this_process():
            yield None
        return
    with contextlib.ExitStack() as stack:
        # The session's line on the GLFW that it runs is for the tests' logs: standard output
        # stays empty.
        stack.enter_context(contextlib.redirect_stdout(io.StringIO()))
        try:
            changes = stack.enter_context(
                wayland_session.wayland_session(args.session, args.screen_scale))
        except Unavailable as reason:
            sys.exit("capture: no %s session here: %s" % (args.session, reason))
        yield processes.merged_env(os.environ, changes)


def say_if_not_at_screen_scale(args, size):
    """Says in a line why the frames are larger than the window at the screen scale, where they
    are: drawn into buffers of the next whole scale."""
    import scenes
    wanted = tuple(round(args.screen_scale * side) for side in scenes.WINDOW)
    if size != wanted:
        print("capture: at %g the window draws into buffers of the next whole scale, %g "
              "(%d x %d), which %s shrinks on the screen: a fractional scale needs GLFW 3.4 or "
              "later and a compositor that offers one" % (
                  args.screen_scale, size[0] / scenes.WINDOW[0], *size, args.session),
              file=sys.stderr)


def frame_options(crop, scale, nearest):
    """ImageMagick options that cut out and scale what a picture shows of a frame."""
    options = ["-crop", "%dx%d+%d+%d" % crop, "+repage"] if crop else []
    if scale:
        options += ["-sample" if nearest else "-scale", scale]
    return options


def run_image_tool(command):
    """Runs a command of ImageMagick or gifsicle; ends the command with what it said if it
    fails. In the C locale: ImageMagick compares format names without regard to case in the
    user's, where the Turkish dotted capital I makes 'gif' no format it knows."""
    done = processes.run(command, None, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True, env=dict(os.environ, LC_ALL="C"))
    if done.returncode != 0:
        sys.exit("capture: %s failed: %s" % (os.path.basename(command[0]),
                                             done.stderr.strip() or "status %d" % done.returncode))


def write_png(frame, output, options):
    # 8-bit RGB whatever the colours; -strip leaves out the time stamps, so a rerun gives the
    # same bytes.
    run_image_tool([CONVERT, frame, *options, "-strip", "PNG24:" + output])


def write_gif(frames, output, options, delay, workdir):
    # ImageMagick holds a whole sequence in memory, at 8 bytes a pixel, and is slow to optimise
    # one: it makes each frame a GIF on its own (the colours stay exact up to 256 a frame), then
    # gifsicle joins them one at a time, keeping of each frame only what differs from the last
    # (and none of ImageMagick's private notes).
    gif_dir = os.path.join(workdir, "gif")
    os.mkdir(gif_dir)
    run_image_tool([MOGRIFY, "-path", gif_dir, "-format", "gif", *options, "+dither", "-colors",
                    "256", *frames])
    gifs = sorted(os.path.join(gif_dir, name) for name in os.listdir(gif_dir))
    # gifsicle shows frames that are the same as one, with their delays added up in 16 bits.
    same = longest_run_of_same(gifs)
    if same * delay > LONGEST_DELAY:
        raise Refused("%d frames in a row are the same, which a GIF shows as one frame of %d "
                      "hundredths of a second, more than the %d that it can keep: take a delay "
                      "of %d or less" % (same, same * delay, LONGEST_DELAY, LONGEST_DELAY // same))
    run_image_tool([GIFSICLE, "--no-app-extensions", "--delay", str(delay),
                    "--loopcount=forever", "-O3", *gifs, "-o", output])


class Refused(Exception):
    """A picture that cannot be made as asked, found once its frames are drawn."""


def longest_run_of_same(paths):
    """The most files in a row that hold the same bytes."""
    longest = run = 0
    last = None
    for path in paths:
        with open(path, "rb") as file:
            data = file.read()
        run = run + 1 if data == last else 1
        longest, last = max(longest, run), data
    return longest


def write_whole(output, write):
    """Has write(path) make the output at a new path beside it, and puts it in the output's
    place only once it is made: the output appears whole or not at all, and a file that was
    there before is replaced only by a picture."""
    folder, name = os.path.split(os.path.abspath(output))
    descriptor, path = tempfile.mkstemp(dir=folder, prefix="." + name + ".")
    os.close(descriptor)
    try:
        write(path)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(path, 0o666 & ~umask)
        os.replace(path, output)
    finally:
        if os.path.exists(path):
            os.remove(path)


def run_step(command, stdout):
    if processes.run(command, None, stdout=stdout).returncode != 0:
        sys.exit("capture: %s failed" % " ".join(command))


def build_command(tree, targets):
    """The command that builds the targets in a build tree, on every core."""
    return ["cmake", "--build", tree, "--parallel", str(processes.cores()), "--target", *targets]


@contextlib.contextmanager
def build_lock():
    """The default build tree's lock, as scripts/build_dir.sh --build takes it: no other command
    configures or builds there meanwhile."""
    from harness import build_tree
    with open(os.path.join(build_tree.BUILD_DIR, ".lock"), "w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            # On a terminal alone, as build_dir.sh says it.
            if sys.stderr.isatty():
                print("capture: waiting for another command that builds in %s"
                      % build_tree.BUILD_DIR, file=sys.stderr)
            fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def build(program):
    """Builds the program and the probe in the default build tree wherever they are out of date.
    The first time, with what the tests need installed first, as scripts/capture.sh does, and
    the tree configured anew, so that a program added since is found; a name that is no program
    there is left to the caller. Once both are built, by the build alone, which configures the
    tree again by itself where CMake's files changed, and which takes 0.15 s on two cores where
    nothing did: it says nothing then, and a line where it built anything."""
    from harness import build_tree, programs
    command = build_command(build_tree.BUILD_DIR, [program, PROBE_TARGET])
    outputs = [programs.program_path(program), build_tree.PROBE]
    if program in programs.built_programs() and os.path.exists(build_tree.PROBE):
        built = [os.stat(path).st_mtime_ns for path in outputs]
        with build_lock():
            done = processes.run(command, None, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            sys.exit("%s\ncapture: %s failed" % (done.stdout.rstrip("\n"), " ".join(command)))
        if [os.stat(path).st_mtime_ns for path in outputs] != built:
            print("capture: built %s and the probe again in %s, after a change to their sources"
                  % (program, build_tree.BUILD_DIR), file=sys.stderr)
        return
    run_step([os.path.join(SOURCE_DIR, "scripts", "install_deps.sh"), "test"], sys.stderr)
    run_step([os.path.join(SOURCE_DIR, "scripts", "build_dir.sh"), build_tree.BUILD_DIR],
             sys.stderr)
    with build_lock():
        run_step(["cmake", "-S", SOURCE_DIR, "-B", build_tree.BUILD_DIR,
                  "-DWARNINGS_AS_ERRORS=ON"], subprocess.DEVNULL)
        if program in programs.listed_programs():
            print("capture: building %s and the probe in %s" % (program, build_tree.BUILD_DIR),
                  file=sys.stderr)
            # The build's progress goes to standard error: standard output stays empty.
            run_step(command, sys.stderr)


def out_of_date(tree, targets):
    """Whether building the targets in a build tree would build anything, as a dry run of its
    build tool says: ninja's -n, or make's -n, in which CMake's Makefiles announce each step
    that they would run, and each target that has nothing to do as built (make's dry run does
    not configure the tree again, nor see that it should). False for a tree of another
    generator, or none of CMake's; True where the dry run fails."""
    try:
        with open(os.path.join(tree, "CMakeCache.txt")) as cache:
            settings = dict(line.rstrip("\n").split("=", 1) for line in cache
                            if line.startswith(("CMAKE_GENERATOR:", "CMAKE_MAKE_PROGRAM:")))
    except FileNotFoundError:
        return False
    generator = settings.get("CMAKE_GENERATOR:INTERNAL", "")
    tool = settings.get("CMAKE_MAKE_PROGRAM:FILEPATH")
    if not tool or (generator != "Unix Makefiles" and not generator.startswith("Ninja")):
        return False
    done = processes.run([tool, "-C", tree, "-n", *targets], processes.HANG_TIMEOUT,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        return True
    if generator.startswith("Ninja"):
        return "ninja: no work to do." not in done.stdout.splitlines()
    return any("cmake_echo_color" in line and '"Built target ' not in line
               for line in done.stdout.splitlines())


def check_build_tree(parser, program):
    """Ends the command, saying what to do, unless the build tree has the program and the
    probe."""
    from harness import build_tree, programs
    tree = build_tree.BUILD_DIR
    listed = programs.listed_programs()
    if not listed:
        parser.error("no program %s in %s, which is no configured build tree" % (program, tree))
    if program not in listed:
        parser.error("no program %s in %s (its programs: %s)"
                     % (program, tree, ", ".join(listed)))
    if program not in programs.built_programs():
        parser.error("no program %s built in %s; build it with: cmake --build %s --target %s %s"
                     % (program, tree, tree, program, PROBE_TARGET))
    if not os.path.exists(build_tree.PROBE):
        parser.error("no probe %s, which is built with the tests; build it with: cmake --build "
                     "%s --target %s" % (build_tree.PROBE, tree, PROBE_TARGET))


def main():
    # The compositors' modules read no build tree: they load before DEMO_BUILD_DIR is set.
    from harness import compositors
    parser = Parser(
        description=__doc__.split("\n\n")[0],
        epilog="In the test command's tree, the default, what is out of date is built first, "
               "as scripts/capture.sh does; a tree given with --build is never built, but said "
               "to be out of date where it is.")
    parser.add_argument("program", help="a program of the build tree")
    parser.add_argument("steps", type=steps_argument,
                        help="animation steps: N or FIRST:END:EVERY (END excluded), "
                             "comma-separated; one for a PNG. Put -- before the program "
                             "when they start with a minus")
    parser.add_argument("output", help="a .png or a .gif file")
    parser.add_argument("--build", metavar="DIR",
                        help="the build tree (default: $DEMO_BUILD_DIR, else the test command's tree "
                             "of this source tree: build/test, or that of CXX's compiler)")
    parser.add_argument("--session", metavar="COMPOSITOR", choices=compositors.names(),
                        help="draw the frames natively on Wayland, in a private compositor "
                             "of this command's own: " + ", ".join(compositors.names())
                             + " (default: in a private Xvfb, at 100 %%)")
    parser.add_argument("--screen-scale", metavar="S", type=screen_scale_argument,
                        help="with --session, the scale of its screen: %s (weston: %s, whole "
                             "scales alone); the frames are then the window's 800x600 times the "
                             "scale of its buffers: 1600x1200 at 2, and at 1.25 and 1.5 where "
                             "GLFW (before 3.4) or the compositor takes no fractional scale"
                             % (scale_list(), scale_list(WHOLE_SCREEN_SCALES)))
    parser.add_argument("--crop", metavar="WxH+X+Y", type=crop_argument,
                        help="keep this rectangle of the frame, X and Y from the upper left")
    parser.add_argument("--scale", metavar="GEOMETRY", type=scale_argument,
                        help="scale what is kept, e.g. 50%% or 320x240 (by averaging; the "
                             "largest that keeps the proportions), up to " + str(LARGEST_SIDE)
                             + " pixels a side")
    parser.add_argument("--nearest", action="store_true",
                        help="scale by repeating or dropping pixels instead of averaging")
    parser.add_argument("--delay", type=delay_argument, default=5,
                        help="hundredths of a second per GIF frame, 1 to %d (default 5)"
                             % LONGEST_DELAY)
    args = parser.parse_args()
    check_output(parser, args.output)
    if args.output.endswith(".png") and len(args.steps) != 1:
        parser.error("a PNG shows one step")
    check_screen(parser, args)
    # A tree given, by --build or by DEMO_BUILD_DIR (the tests'), is the caller's to build.
    given = bool(args.build or os.environ.get("DEMO_BUILD_DIR"))
    if args.build:
        # The harness takes the build tree from the environment as it loads.
        os.environ["DEMO_BUILD_DIR"] = os.path.abspath(args.build)
    elif not given:
        from harness import source_tree
        os.environ["DEMO_BUILD_DIR"] = source_tree.commands_tree("test")
    import scenes
    from harness import build_tree, wayland_session
    processes.end_on_signals()
    processes.safe_tmpdir()
    if not given:
        build(args.program)
    check_build_tree(parser, args.program)
    tree = build_tree.BUILD_DIR
    if given and out_of_date(tree, [args.program, PROBE_TARGET]):
        print("capture: %s or the probe in %s is out of date, so the picture is of the last "
              "build; build it with: cmake --build %s --target %s %s"
              % (args.program, tree, tree, args.program, PROBE_TARGET), file=sys.stderr)

    with tempfile.TemporaryDirectory() as workdir:
        with frames_session(args) as env:
            size = wayland_session.buffer_size(scenes.WINDOW, env)
            check_picture(parser, args, size)
            if args.session:
                say_if_not_at_screen_scale(args, size)
            paths = capture_frames(args.program, args.steps, workdir, env, size)
        options = frame_options(args.crop, args.scale, args.nearest)
        try:
            if args.output.endswith(".png"):
                write_whole(args.output, lambda path: write_png(paths[0], path, options))
            else:
                write_whole(args.output,
                            lambda path: write_gif(paths, path, options, args.delay, workdir))
        except Refused as reason:
            parser.error(str(reason))
        except OSError as error:
            # Made a folder, or a place where nothing can be made, while the frames were drawn.
            sys.exit("capture: cannot write %s: %s" % (args.output, error.strerror))


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        # Ctrl-C: what the command started has been stopped on the way out.
        sys.exit(130)
