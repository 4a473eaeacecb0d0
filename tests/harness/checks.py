"""What the behaviour tests check of every run alike: the pixel scans of a frame, a clean run's
exit and streams, and how a run ends. Frames are images.Image; runs are probe.Run."""

import os
import re


def colour_matches(got, want):
    """Exact for black and pure colours; within one level of 255 for computed shades, which
    the driver may round either way."""
    if got == want:
        return True
    tolerance = 0 if all(c in (0, 255) for c in want) else 1
    return all(abs(g - w) <= tolerance for g, w in zip(got, want))


# A byte of a pixel that is not black.
NOT_BLACK = re.compile(rb"[^\0]")


def lit_pixels(frame):
    """The pixels that are not black, as (x, y) from the lower left, the bottom row first."""
    black_row = bytes(3 * frame.width)
    lit = []
    for y in range(frame.height):
        row = frame.row(y)
        if row != black_row:
            lit += sorted({(match.start() // 3, y) for match in NOT_BLACK.finditer(row)})
    return lit


def outside_problems(frame, width, height):
    """The first pixels outside the lower-left width x height part that are not black."""
    problems = []
    if (width, height) == (frame.width, frame.height):
        return problems
    for y in range(frame.height):
        start = width if y < height else 0
        rest = frame.row(y)[3 * start:]
        if any(rest):
            x = start + next(i for i, b in enumerate(rest) if b) // 3
            problems.append("pixel (%d, %d) is %s, not black" % (x, y, frame.pixel(x, y)))
            if len(problems) == 5:
                break
    return problems


def step_ranges(steps):
    """Steps as a short text of ranges, in order: '-3, 97 to 99, 210 to 213'."""
    ranges = []
    for n in sorted(set(steps)):
        if ranges and n == ranges[-1][1] + 1:
            ranges[-1][1] = n
        else:
            ranges.append([n, n])
    return ", ".join(str(a) if a == b else "%d to %d" % (a, b) for a, b in ranges)


# The wrong frames that a picture check describes in full, and the problems it gives of each.
FRAMES_DESCRIBED = 3
PROBLEMS_DESCRIBED = 3


def assert_pictures(test, wrong, drawn):
    """One failure for all the wrong pictures of a check, if any: wrong holds (step, problems) in
    the order drawn, drawn says what was drawn ('steps 0 to 149', '8 frames'). The message
    names every wrong step, as ranges, and the first problems of the first frames."""
    if not wrong:
        return
    lines = ["%d of %s are wrong, at steps %s; the first:" % (
        len(wrong), drawn, step_ranges(n for n, _ in wrong))]
    for n, problems in wrong[:FRAMES_DESCRIBED]:
        lines.append("  step %d: %s" % (n, "; ".join(problems[:PROBLEMS_DESCRIBED])))
    test.fail("\n".join(lines))


def wrong_at_their_size(scene, steps, frames):
    """The frames that do not show their step (a row of the table of scenes) at their own size,
    as assert_pictures takes them, the first problem led by the frame's number and size."""
    wrong = []
    for i, (n, frame) in enumerate(zip(steps, frames)):
        problems = scene.problems(frame, n, viewport=(frame.width, frame.height))
        if problems:
            problems[0] = "frame %d, %d x %d: %s" % (i + 1, frame.width, frame.height,
                                                     problems[0])
            wrong.append((n, problems))
    return wrong


def checked_frames(test, result, count):
    """The run's frames, after asserting that it captured exactly count of them: a check that
    loops over frames must never pass on frames it did not see."""
    test.assertEqual(len(result.frames), count, "frames captured\n" + result.stderr)
    return result.frames


def assert_clean_run(test, result, frames=None):
    """Exit status 0 and nothing on either stream (the runs set MESA_DEBUG, so an invalid OpenGL
    call would show on stderr); given frames, that many captured, drawn by the renderer that
    the session asked for rather than one that a failed driver fell back to."""
    test.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
    if frames is not None:
        checked_frames(test, result, frames)
        renderer = result.renderer()
        if frames:
            test.assertTrue(renderer and renderer.startswith(os.environ["GALLIUM_DRIVER"]),
                            renderer)


def assert_clean_end(test, result):
    """A clean run that left the loop at the first step of a pass, and tore down."""
    assert_clean_run(test, result)
    kinds = result.kinds()
    test.assertEqual(kinds[-3:], ["should_close", "destroy_window", "terminate"])
    test.assertEqual(result.events("should_close")[-1], ["1"])
    test.assertTrue(all(e == ["0"] for e in result.events("should_close")[:-1]))


def assert_escape_end(test, result):
    """The pass that saw Escape cleared, drew and swapped in full; the next one left."""
    assert_clean_end(test, result)
    test.assertEqual(result.kinds()[-8:], [
        "key", "time", "uniform", "swap", "poll",
        "should_close", "destroy_window", "terminate"])
    test.assertEqual(result.events("key")[-1], ["256", "1"])
    test.assertTrue(all(e[1] == "0" for e in result.events("key")[:-1]))


def assert_close_request_end(test, result):
    """The close request came in at a poll: nothing was drawn after it."""
    assert_clean_end(test, result)
    test.assertEqual(result.kinds()[-4], "poll")
    test.assertTrue(all(e[1] == "0" for e in result.events("key")))
