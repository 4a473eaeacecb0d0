#!/usr/bin/env python3
"""Makes pictures of a shipped program from its real frames: a PNG of one animation step or a
looping GIF of several, optionally cropped and scaled (with ImageMagick and gifsicle).

The program runs as in the tests: on the display of tests/xvfb_session.py, with the probe
library of tests/glfw_probe.cpp preloaded to script its clock and to capture each frame before
the swap. Each frame is drawn at the middle of its animation step, steps counted from animation
time 0 at 60 a second; negative steps fall in a start delay. The paths of the programs and of the
probe come from the environment, as for the tests (see tests/harness.py). The same options give
the same bytes.
scripts/capture.sh sets everything up and makes the README's pictures.
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import harness  # noqa: E402

# Debian's ImageMagick by full path: another `convert` may come first on PATH.
CONVERT = "/usr/bin/convert"
MOGRIFY = "/usr/bin/mogrify"
GIFSICLE = "gifsicle"
ORIGIN = 1000.0  # the first timer reading; only differences count


def steps_argument(text):
    """Steps like '1250', or ranges FIRST:END:EVERY (END excluded), separated by commas."""
    steps = []
    for part in text.split(","):
        bounds = [int(value) for value in part.split(":")]
        if len(bounds) == 1:
            steps += bounds
        elif len(bounds) == 3 and bounds[2] > 0:
            steps += range(*bounds)
        else:
            raise ValueError(part)
    if not steps:
        raise ValueError(text)
    return steps


def capture_frames(program, steps, workdir):
    """Runs the program for one frame per step; returns the frame files in step order."""
    start = ORIGIN + harness.START_DELAYS[program]
    times = [ORIGIN] + [start + harness.step_time(n) for n in steps]
    env = harness.program_env(
        harness.probe_env(workdir, times=times, close_after=len(steps), capture=True))
    done = subprocess.run([harness.PROGRAMS[program]], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=600)
    frames = sorted(name for name in os.listdir(workdir) if name.endswith(".ppm"))
    if done.returncode != 0 or done.stderr or len(frames) != len(steps):
        sys.exit("capture: %s ended with status %d after %d of %d frames\n%s" % (
            program, done.returncode, len(frames), len(steps), done.stderr.decode()))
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


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog="Run it on a display with SWEEP_LINE, DOT_ANIMATION and GLFW_PROBE set to the "
               "built programs and probe, as scripts/capture.sh does.")
    parser.add_argument("program", choices=sorted(harness.PROGRAMS))
    parser.add_argument("steps", type=steps_argument,
                        help="animation steps: N or FIRST:END:EVERY (END excluded), "
                             "comma-separated; one for a PNG. Put -- before the program "
                             "when they start with a minus")
    parser.add_argument("output", help="a .png or a .gif file")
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
    if not harness.PROGRAMS[args.program] or not harness.PROBE:
        parser.error("SWEEP_LINE, DOT_ANIMATION or GLFW_PROBE is not set")

    with tempfile.TemporaryDirectory() as workdir:
        frames = capture_frames(args.program, args.steps, workdir)
        options = frame_options(args.crop, args.scale, args.nearest)
        if args.output.endswith(".png"):
            write_png(frames[0], args.output, options)
        else:
            write_gif(frames, args.output, options, args.delay, workdir)


if __name__ == "__main__":
    main()
