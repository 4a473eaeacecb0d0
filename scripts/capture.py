#!/usr/bin/env python3
"""Makes pictures of a program from its real frames: a PNG of one animation step or a looping
GIF of several, optionally cropped and scaled (with ImageMagick and gifsicle).

Any program that add_demo() builds in the build tree can be pictured. In build/test, the
default tree, the program and the probe are built first where they are missing; a tree given
(--build, or DEMO_BUILD_DIR as the tests set it) is the caller's, and never built here. The
program runs as in the tests (tests/glfw_probe.py): with the probe library of
tests/glfw_probe.cpp from the same build tree preloaded to script its clock and to capture each
frame before the swap, on a private Xvfb display with Mesa's software renderer, which
tests/xvfb_session.py starts for this command unless it runs in one already. Each frame is
drawn at the middle of its animation step, steps counted from animation time 0 at 60 a second;
negative steps fall in the start delay, which a first run of one frame measures. The same
options give the same bytes. scripts/capture.sh makes the README's pictures with it.
"""

import argparse
import importlib
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import build_tree  # noqa: E402
import glfw_probe  # noqa: E402
import session_env  # noqa: E402
import xvfb_session  # noqa: E402

# Debian's ImageMagick by full path: another `convert` may come first on PATH.
CONVERT = "/usr/bin/convert"
MOGRIFY = "/usr/bin/mogrify"
GIFSICLE = "gifsicle"
ORIGIN = 1000.0  # the first timer reading; only differences count


def steps_argument(text):
    """Steps like '1250', or ranges FIRST:END:EVERY (END excluded), separated by commas."""
    steps = []
    for part in text.split(","):
        try:
            bounds = [int(value) for value in part.split(":")]
        except ValueError:
            bounds = []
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


def stop_unless_ended_well(program, returncode, stderr, frames, wanted):
    """Ends the command with the program's report unless the program ended well with all the
    frames wanted of it."""
    if returncode != 0 or stderr or frames != wanted:
        sys.exit("capture: %s ended with status %d after %d of %d frames\n%s" % (
            program, returncode, frames, wanted, stderr))


def start_delay(program):
    """Seconds from the first timer reading, the time origin, to animation time 0: a frame drawn
    at that reading gets the delay's negative for its animation time."""
    result = glfw_probe.run(program, times=[ORIGIN, ORIGIN], close_after=1)
    times = result.uniform_floats()
    stop_unless_ended_well(program, result.returncode, result.stderr, len(times), 1)
    return -times[0]


def capture_frames(program, steps, workdir):
    """Runs the program for one frame per step; returns the frame files in step order."""
    start = ORIGIN + start_delay(program)
    times = [ORIGIN] + [start + glfw_probe.step_time(n) for n in steps]
    env = glfw_probe.program_env(
        glfw_probe.probe_env(workdir, times=times, close_after=len(steps), capture=True))
    done = subprocess.run([build_tree.program_path(program)], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=600)
    frames = sorted(name for name in os.listdir(workdir) if name.endswith(".ppm"))
    stop_unless_ended_well(program, done.returncode, done.stderr.decode(), len(frames),
                           len(steps))
    return [os.path.join(workdir, name) for name in frames]


def frame_options(crop, scale, nearest):
    """ImageMagick options that cut out and scale what a picture shows of a frame."""
    options = ["-crop", crop, "+repage"] if crop else []
    if scale:
        options += ["-sample" if nearest else "-scale", scale]
    return options


def write_png(frame, output, options):
    # 8-bit RGB whatever the colours; -strip leaves out the time stamps, so a rerun gives the
    # same bytes.
    subprocess.run([CONVERT, frame, *options, "-strip", "PNG24:" + output], check=True)


def write_gif(frames, output, options, delay, workdir):
    # ImageMagick holds a whole sequence in memory, at 8 bytes a pixel, and is slow to optimise
    # one: it makes each frame a GIF on its own (the colours stay exact up to 256 a frame), then
    # gifsicle joins them one at a time, keeping of each frame only what differs from the last
    # (and none of ImageMagick's private notes).
    gif_dir = os.path.join(workdir, "gif")
    os.mkdir(gif_dir)
    subprocess.run([MOGRIFY, "-path", gif_dir, "-format", "gif", *options, "+dither",
                    "-colors", "256", *frames], check=True)
    gifs = sorted(os.path.join(gif_dir, name) for name in os.listdir(gif_dir))
    subprocess.run([GIFSICLE, "--no-app-extensions", "--delay", str(delay),
                    "--loopcount=forever", "-O3", *gifs, "-o", output], check=True)


def run_step(command, stdout):
    if subprocess.call(command, stdout=stdout) != 0:
        sys.exit("capture: %s failed" % " ".join(command))


def build(program):
    """Builds the program and the probe in the default build tree, with what the tests need
    installed first, as scripts/capture.sh does. The tree is configured anew, so that a program
    added since is found; a name that is no program there is left to the caller."""
    run_step([os.path.join(build_tree.SOURCE_DIR, "scripts", "install_deps.sh"), "test"],
             sys.stderr)
    run_step(["cmake", "-S", build_tree.SOURCE_DIR, "-B", build_tree.BUILD_DIR,
              "-DWARNINGS_AS_ERRORS=ON"], subprocess.DEVNULL)
    if program in build_tree.listed_programs():
        print("capture: building %s and the probe in %s" % (program, build_tree.BUILD_DIR),
              file=sys.stderr)
        # The build's progress goes to standard error: standard output stays empty.
        run_step(["cmake", "--build", build_tree.BUILD_DIR, "--parallel", "--target", program,
                  "glfw_probe"], sys.stderr)


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog="In build/test, the default tree, what is missing is built first, as "
               "scripts/capture.sh does; a tree given with --build is never built.")
    parser.add_argument("program", help="a program of the build tree")
    parser.add_argument("steps", type=steps_argument,
                        help="animation steps: N or FIRST:END:EVERY (END excluded), "
                             "comma-separated; one for a PNG. Put -- before the program "
                             "when they start with a minus")
    parser.add_argument("output", help="a .png or a .gif file")
    parser.add_argument("--build", metavar="DIR",
                        help="the build tree (default: $DEMO_BUILD_DIR, else build/test of "
                             "this source tree)")
    parser.add_argument("--crop", metavar="WxH+X+Y",
                        help="keep this rectangle of the window, X and Y from the upper left")
    parser.add_argument("--scale", metavar="GEOMETRY",
                        help="scale what is kept, e.g. 50%% or 320x240 (by averaging)")
    parser.add_argument("--nearest", action="store_true",
                        help="scale by repeating or dropping pixels instead of averaging")
    parser.add_argument("--delay", type=int, default=5,
                        help="hundredths of a second per GIF frame (default 5)")
    args = parser.parse_args()
    if not args.output.endswith((".png", ".gif")):
        parser.error("the output must end in .png or .gif")
    if args.output.endswith(".png") and len(args.steps) != 1:
        parser.error("a PNG shows one step")
    if args.build:
        # The build tree is taken from the environment as the modules load.
        os.environ["DEMO_BUILD_DIR"] = os.path.abspath(args.build)
        importlib.reload(build_tree)
        importlib.reload(glfw_probe)
    # A tree given, by --build or by DEMO_BUILD_DIR (the tests'), is the caller's to build.
    ready = args.program in build_tree.built_programs() and os.path.exists(glfw_probe.PROBE)
    if not os.environ.get("DEMO_BUILD_DIR") and not ready:
        build(args.program)
    tree = build_tree.BUILD_DIR
    listed = build_tree.listed_programs()
    if not listed:
        parser.error("no program %s in %s, which is no configured build tree" % (
            args.program, tree))
    if args.program not in listed:
        parser.error("no program %s in %s (its programs: %s)" % (
            args.program, tree, ", ".join(listed)))
    if args.program not in build_tree.built_programs():
        parser.error("no program %s built in %s; build it with: cmake --build %s --target %s "
                     "glfw_probe" % (args.program, tree, tree, args.program))
    if not os.path.exists(glfw_probe.PROBE):
        parser.error("no probe %s, which is built with the tests; build it with: cmake --build "
                     "%s --target glfw_probe" % (glfw_probe.PROBE, tree))
    if not session_env.in_session(os.environ):
        # A display of its own with the tests' renderer: the same pictures on every machine,
        # and no window on the user's screen.
        os.execv(sys.executable, [sys.executable, xvfb_session.__file__, sys.executable,
                                  os.path.abspath(__file__), *sys.argv[1:]])

    with tempfile.TemporaryDirectory() as workdir:
        frames = capture_frames(args.program, args.steps, workdir)
        options = frame_options(args.crop, args.scale, args.nearest)
        if args.output.endswith(".png"):
            write_png(frames[0], args.output, options)
        else:
            write_gif(frames, args.output, options, args.delay, workdir)


if __name__ == "__main__":
    main()
