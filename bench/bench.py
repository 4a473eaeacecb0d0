#!/usr/bin/env python3
"""Measures every program built against the leanest loop that draws its own picture.

A program's scene loop (bench/NAME_scene_loop) is its own main.cpp linked with the run_demo of
bench/scene_loop.cpp: the same window, context state, shaders and geometry, the animation time
set once, and a frame of nothing but clear, draw, swap and poll. The targets are set on the
ratios of each program to its scene loop. Two loops of bench_reference (bench/reference_loop.cpp)
give the scale: "clear loop" only clears and swaps, "quad loop" also draws sweep_line's quad with
a constant colour. Every program runs unmodified for a fixed number of frames, ended by the GLFW
probe's PROBE_CLOSE_AFTER; rounds are interleaved and medians of the rounds are reported, so slow
drifts of a shared machine hit all programs alike.

It runs on a private Xvfb display with Mesa's software renderer, its own unless it runs in one
already, as the tests' runs do (tests/harness/xvfb_session.py): bench/bench.py [--frames N]
[--rounds R], as scripts/bench.sh runs it. It measures every program that add_demo() built in
the build tree DEMO_BUILD_DIR, or those of them that DEMO_PROGRAMS names, as in the tests (see
tests/harness/programs.py).
"""

import argparse
import os
import signal
import statistics
import sys
import tempfile
import threading
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
# The tests' harness (tests/harness, loaded as its __init__.py says): the same modules where
# the tests load this file.
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
from harness import build_tree, probe, processes, programs, xvfb_session  # noqa: E402

BUILD_DIR = build_tree.BUILD_DIR
REFERENCE = os.path.join(BUILD_DIR, "bench", "bench_reference")
CLEAR = "clear loop"
QUAD = "quad loop"
NO_PROBE = "clear loop, no probe"
# The per-frame and start-up figures that are compared, with their column headings.
METRICS = [("frame", "frame time"), ("cpu", "CPU/frame"), ("startup", "start-up")]
TARGET = 1.10


def scene_loop_path(name):
    """Where add_demo() builds the scene loop of program name."""
    return os.path.join(BUILD_DIR, "bench", name + "_scene_loop")


def scene_loop(name):
    """The label of the scene loop of program name."""
    return name + " scene loop"


def commands(names):
    """(label, command) of everything that a round runs with the probe, in its order."""
    runs = [(CLEAR, [REFERENCE, "clear"]), (QUAD, [REFERENCE, "quad"])]
    for name in names:
        runs += [(name, [programs.program_path(name)]),
                 (scene_loop(name), [scene_loop_path(name)])]
    return runs


def ratios(names):
    """(program, reference, the metrics whose median ratio must stay within TARGET): each program
    against its scene loop, then each scene loop against the two loops of the scale."""
    rows = [(name, scene_loop(name), ("frame", "cpu", "startup")) for name in names]
    rows += [(scene_loop(name), reference, ()) for name in names for reference in (CLEAR, QUAD)]
    rows.append((QUAD, CLEAR, ()))
    return rows


def run_once(command, frames, with_probe=True, extra_env=None):
    """Runs command to its end; returns its figures and its stderr."""
    with tempfile.TemporaryDirectory() as workdir:
        changes = dict(extra_env or {})
        if with_probe:
            changes.update(probe.settings_env(workdir, close_after=frames, log=False,
                                              stamps=True))
        else:
            # The reference loop's own limit: the same frames without any preloaded code.
            command = command + [str(frames)]
        env = processes.merged_env(os.environ, changes)
        err_path = os.path.join(workdir, "stderr")
        with open(os.devnull, "r+") as null, open(err_path, "w") as err:
            started = time.monotonic()
            process = processes.start(command, env=env, stdin=null, stdout=null, stderr=err)
        # os.wait4, not processes.run, for the run's own resource use; its group is ended whole.
        watchdog = threading.Timer(60 + frames / 50, os.killpg, (process.pid, signal.SIGKILL))
        watchdog.start()
        try:
            _, status, usage = os.wait4(process.pid, 0)
            ended = time.monotonic()
            process.returncode = os.waitstatus_to_exitcode(status)
        finally:
            watchdog.cancel()
            if process.returncode is None:
                processes.stop(process)
        with open(err_path) as file:
            stderr = file.read()
        if process.returncode != 0:
            sys.exit("bench: %s ended with status %d: %s"
                     % (" ".join(command), process.returncode, stderr))
        figures = {
            "wall": ended - started,
            "cpu_total": usage.ru_utime + usage.ru_stime,
            "rss": usage.ru_maxrss / 1024,
        }
        if with_probe:
            stamps = {}
            with open(os.path.join(workdir, "stamps")) as file:
                for line in file:
                    event, at, cpu = line.split()
                    stamps[event] = (float(at), float(cpu))
            (first_at, first_cpu), (closed_at, closed_cpu) = stamps["first_swap"], stamps["closed"]
            # From the first swap's return to the loop's end: frames - 1 whole frames.
            figures["startup"] = (first_at - started) * 1e3
            figures["frame"] = (closed_at - first_at) * 1e3 / (frames - 1)
            figures["cpu"] = (closed_cpu - first_cpu) * 1e3 / (frames - 1)
            figures["fps"] = 1e3 / figures["frame"]
        return figures, stderr


def checked_run(command, frames, with_probe=True):
    figures, stderr = run_once(command, frames, with_probe)
    if stderr:
        sys.exit("bench: %s wrote to stderr: %s" % (" ".join(command), stderr))
    return figures


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as file:
        for line in file:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    threads = os.environ.get("LP_NUM_THREADS", "default")
    return "%s, %d cores (llvmpipe threads: %s)" % (model, processes.cores(), threads)


def renderer():
    _, stderr = run_once([REFERENCE, "clear"], 1, with_probe=False,
                         extra_env={"BENCH_PRINT_RENDERER": "1"})
    return ", OpenGL ".join(stderr.splitlines())


def spread(values, form):
    """The median and, in brackets, the lower and upper quartiles."""
    low = high = values[0]
    if len(values) > 1:
        low, _, high = statistics.quantiles(values, n=4, method="inclusive")
    return "%s [%s..%s]" % (form % statistics.median(values), form % low, form % high)


def table(rows):
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    return "\n".join("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
                     for row in rows)


def report(names, runs, frames, rounds, load_before):
    print("machine: " + machine())
    print("renderer: " + renderer())
    print("run: %d interleaved rounds of %d frames; medians [quartiles] of the rounds"
          % (rounds, frames))
    # How much other work shared the machine, for the reader to judge the run by.
    print("load average (1 min): %.1f before the run, %.1f after"
          % (load_before, os.getloadavg()[0]))
    print()
    rows = [("program", "frames/s", "CPU ms/frame", "start-up ms", "peak RSS MiB")]
    for name, _ in commands(names):
        figures = runs[name]
        rows.append((name, spread([f["fps"] for f in figures], "%.0f"),
                     spread([f["cpu"] for f in figures], "%.3f"),
                     spread([f["startup"] for f in figures], "%.1f"),
                     spread([f["rss"] for f in figures], "%.1f")))
    print(table(rows))
    print()

    # Ratios are taken within a round, between runs made seconds apart.
    def in_rounds(program, reference, metric):
        return [p[metric] / r[metric] for p, r in zip(runs[program], runs[reference])]

    missed = []
    rows = [("ratio in a round (* target)", *(heading for _, heading in METRICS))]
    for program, reference, targets in ratios(names):
        cells = []
        for metric, heading in METRICS:
            values = in_rounds(program, reference, metric)
            cells.append(spread(values, "%.2f") + ("*" if metric in targets else ""))
            if metric in targets and statistics.median(values) > TARGET:
                missed.append("%s / %s %s" % (program, reference, heading))
        rows.append(("%s / %s" % (program, reference), *cells))
    rows.append(("%s with / without probe, whole run" % CLEAR,
                 spread(in_rounds(CLEAR, NO_PROBE, "wall"), "%.2f"),
                 spread(in_rounds(CLEAR, NO_PROBE, "cpu_total"), "%.2f"), ""))
    print(table(rows))
    print()
    print("targets (* median ratio <= %.2f): %s"
          % (TARGET, "missed: " + "; ".join(missed) if missed else "all met"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=600, help="frames per run (>= 2)")
    parser.add_argument("--rounds", type=int, default=25, help="interleaved rounds")
    args = parser.parse_args()
    if args.frames < 2 or args.rounds < 1:
        parser.error("needs --frames >= 2 and --rounds >= 1")
    names = programs.tested_programs()
    if not names:
        sys.exit("bench: no program built in %s" % BUILD_DIR)
    for name, command in commands(names):
        if not os.access(command[0], os.X_OK):
            sys.exit("bench: no %s built at %s" % (name, command[0]))
    if not os.path.exists(build_tree.PROBE):
        sys.exit("bench: no probe built at %s" % build_tree.PROBE)

    processes.end_on_signals()
    with xvfb_session.for_this_process():
        measure(names, args.frames, args.rounds)


def measure(names, frames, rounds):
    load_before = os.getloadavg()[0]
    # One untimed pass first, so no program pays for a cold page cache.
    for _, command in commands(names):
        checked_run(command, 2)
    runs = {name: [] for name, _ in commands(names)}
    runs[NO_PROBE] = []
    for _ in range(rounds):
        for name, command in commands(names):
            runs[name].append(checked_run(command, frames))
        runs[NO_PROBE].append(checked_run([REFERENCE, "clear"], frames, with_probe=False))
    report(names, runs, frames, rounds, load_before)


if __name__ == "__main__":
    main()
