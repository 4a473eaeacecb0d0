"""What each program is and what it must show: the one table of scenes that the behaviour tests
loop over.

For each program: its window title, its start delay, how its picture repeats, what its scene adds
to the framework's OpenGL calls, and its picture model, problems(), which lists how a captured
frame differs from the picture that the program must show at an animation step. A program that
add_demo() builds but this table lacks is still run by every test that needs no picture (start-up
failures, Escape and close requests, memcheck).

To add a program's row: its facts as its main.cpp sets them, a model() written from what the
picture must be (never from its shader code), steps that show what the picture does, and the
calls its set-up, draw and teardown make.
"""

import struct

import checks
import glfw_probe

# Every program's window, in window units.
WINDOW = (800, 600)

GREEN = (0, 255, 0)
WHITE = (255, 255, 255)


class Name:
    """An OpenGL object name or location in a call: the value first seen, and the same value
    every time after."""

    def __init__(self, what):
        self.what = what

    def __repr__(self):
        return "<%s>" % self.what


def call(function, /, returns=None, **args):
    """An expected OpenGL call: arguments in the order of apitrace's dump; numbers compare by
    value, texts (enumerants, NULL, quoted strings) exactly, bytes with the data uploaded."""
    return function, list(args.items()), returns


VERTEX_ARRAY = Name("vertex array")
BUFFER = Name("buffer")
PROGRAM = Name("program")


class Scene:
    """One row of the table. model(part, step, viewport) gives the differences of part, the
    lower-left part of a frame that lies in the viewport (width, height in framebuffer pixels;
    part is smaller where the window is), from the picture of the step."""

    def __init__(self, name, title, start_delay, period_steps, repeats_from_step, model, steps,
                 small_window_step, context_calls, geometry_calls, draw, teardown_calls):
        self.name = name
        self.title = title
        self.start_delay = start_delay
        # The picture repeats every period_steps steps from repeats_from_step on (0: never).
        self.period_steps = period_steps
        self.repeats_from_step = repeats_from_step
        self.model = model
        # Steps that show what the picture does, in an order worth drawing them in.
        self.steps = steps
        # A step whose picture has something to see in the lower-left 600 x 400 pixels, all a
        # shrunk window shows of it.
        self.small_window_step = small_window_step
        # The calls of its context set-up, geometry set-up and teardown; its draw's mode and
        # vertex count.
        self.context_calls = context_calls
        self.geometry_calls = geometry_calls
        self.draw = draw
        self.teardown_calls = teardown_calls

    def problems(self, frame, step, scale=1, viewport=None):
        """How the frame differs from the picture of the step drawn at a framebuffer scale (pixels
        per window unit) in a viewport at the lower left, by default the window's at that scale;
        everything outside the viewport must be the black of the clear. The first five."""
        width, height = viewport or (scale * WINDOW[0], scale * WINDOW[1])
        part = frame.lower_left(min(frame.width, width), min(frame.height, height))
        problems = self.model(part, step, (width, height))
        return (problems + checks.outside_problems(frame, part.width, part.height))[:5]

    def reading(self, origin, anim_time):
        """The timer reading that gives anim_time when the time origin was read at origin."""
        return origin + self.start_delay + anim_time

    def step_times(self, origin, steps):
        """The timer readings of a run that draws one frame at the middle of each step: first
        the one that becomes the time origin, then one a frame."""
        return [origin] + [self.reading(origin, glfw_probe.step_time(n)) for n in steps]


def sweep_colour(step, column, width):
    """The colour of a column of a viewport so many pixels wide at a step, in double precision:
    green within 0.004 of the line's place, red fading with the distance to its left, black to
    its right."""
    sweep_x = -1.0 + (step % 2000) * 0.001
    px = -1.0 + (2 * column + 1) / width
    if abs(px - sweep_x) <= 0.004:
        return GREEN
    if px < sweep_x:
        return (round(255 * (1.0 - (sweep_x - px) / 2.0)), 0, 0)
    return checks.BLACK


def sweep_model(part, step, viewport):
    """Each column one colour from bottom to top."""
    problems = []
    bottom = part.row(0)
    rows = [y for y in range(1, part.height) if part.row(y) != bottom]
    if rows:
        problems.append("row %d differs from the bottom row" % rows[0])
    for x in range(part.width):
        got, want = part.pixel(x, 0), sweep_colour(step, x, viewport[0])
        if not checks.colour_matches(got, want):
            problems.append("column %d is %s, expected %s" % (x, got, want))
    return problems


def dot_place(step, viewport):
    """The pixel the point is centred on: the centre until step 0, then (m, m) hundredths of the
    viewport's half sizes up the diagonal from it, m = step mod 90."""
    m = step % 90 if step >= 0 else 0
    (x, x_rest), (y, y_rest) = (divmod(size * (100 + m), 200) for size in viewport)
    assert x_rest == y_rest == 0, "the point falls between pixels in %s" % (viewport,)
    return x, y


def dot_colour(step):
    """White until step 0, red fading by a level a step to cyan at 255, then to magenta by
    0.01 a step, magenta from 355 on."""
    if step < 0:
        return WHITE
    if step < 255:
        return (255 - step, 255, 255)
    blend = min((step - 255) * 0.01, 1.0)
    return (round(255 * blend), round(255 * (1.0 - blend)), 255)


def dot_model(part, step, viewport):
    """A point of 4 x 4 framebuffer pixels, whatever the scale, on black."""
    cx, cy = dot_place(step, viewport)
    colour = dot_colour(step)
    cells = [(x, y) for y in range(cy - 2, cy + 2) for x in range(cx - 2, cx + 2)
             if x < part.width and y < part.height]
    problems = ["point pixel %s is %s, expected %s" % (cell, part.pixel(*cell), colour)
                for cell in cells if not checks.colour_matches(part.pixel(*cell), colour)]
    lit = [cell for cell in checks.lit_pixels(part) if cell not in cells]
    return problems + ["pixel %s is %s, not black" % (cell, part.pixel(*cell))
                       for cell in lit[:5]]


def example_colour(step):
    """Green through the start delay, then blue to red by a level a step, every 256 steps."""
    if step < 0:
        return GREEN
    level = step % 256
    return (level, 0, 255 - level)


def example_model(part, step, viewport):
    """The whole viewport in one colour."""
    want = example_colour(step)
    got = part.pixel(0, 0)
    if not checks.colour_matches(got, want):
        return ["pixel (0, 0) is %s, expected %s" % (got, want)]
    if part.data != bytes(got) * (part.width * part.height):
        odd = next(i for i in range(0, len(part.data), 3) if part.data[i:i + 3] != bytes(got))
        return ["pixel %d from the upper left is %s, not %s" % (
            odd // 3, tuple(part.data[odd:odd + 3]), got)]
    return []


# The geometry set-up and teardown of a scene that draws from one vertex array without data.
CREATE_EMPTY_VERTEX_ARRAY = [call("glGenVertexArrays", n=1, arrays=VERTEX_ARRAY)]
DELETE_VERTEX_ARRAY = [call("glDeleteVertexArrays", n=1, arrays=VERTEX_ARRAY)]

QUAD = struct.pack("<8f", -1, -1, 1, -1, -1, 1, 1, 1)

SCENES = [
    Scene(
        "sweep_line", "Sweep Line", start_delay=0.0, period_steps=2000, repeats_from_step=0,
        model=sweep_model,
        # The line's centre on the left edge; still reaching column 0; the first trail column;
        # mid-sweep; the last step; the wrap, the whole trail gone; a later sweep.
        steps=[0, 5, 6, 750, 1001, 1999, 2000, 4750],
        small_window_step=750,
        context_calls=[],
        geometry_calls=[
            call("glGenVertexArrays", n=1, arrays=VERTEX_ARRAY),
            call("glGenBuffers", n=1, buffers=BUFFER),
            call("glBindVertexArray", array=VERTEX_ARRAY),
            call("glBindBuffer", target="GL_ARRAY_BUFFER", buffer=BUFFER),
            call("glBufferData", target="GL_ARRAY_BUFFER", size=32, data=QUAD,
                 usage="GL_STATIC_DRAW"),
            call("glVertexAttribPointer", index=0, size=2, type="GL_FLOAT",
                 normalized="GL_FALSE", stride=8, pointer="NULL"),
            call("glEnableVertexAttribArray", index=0),
            call("glBindVertexArray", array=0),
        ],
        draw=("GL_TRIANGLE_STRIP", 4),
        teardown_calls=[
            call("glDeleteVertexArrays", n=1, arrays=VERTEX_ARRAY),
            call("glDeleteBuffers", n=1, buffers=BUFFER),
        ],
    ),
    Scene(
        "dot_animation", "Dot Animation", start_delay=1.0, period_steps=90,
        repeats_from_step=355, model=dot_model,
        # The start delay; the first steps; the farthest place and the way back; the end of the
        # fade to cyan; the blend to magenta; magenta for good.
        steps=[-60, 0, 1, 45, 89, 90, 254, 255, 256, 305, 354, 355, 360, 449, 10000],
        small_window_step=30,
        context_calls=[call("glEnable", cap="GL_PROGRAM_POINT_SIZE")],
        geometry_calls=CREATE_EMPTY_VERTEX_ARRAY,
        draw=("GL_POINTS", 1),
        teardown_calls=DELETE_VERTEX_ARRAY,
    ),
    # A scene of the tests' own (tests/example_scene), built as a new program is.
    Scene(
        "example_scene", "Example Scene", start_delay=0.5, period_steps=256,
        repeats_from_step=0, model=example_model,
        steps=[-30, 0, 1, 128, 255, 256, 1000],
        small_window_step=37,
        context_calls=[],
        geometry_calls=CREATE_EMPTY_VERTEX_ARRAY,
        draw=("GL_TRIANGLES", 3),
        teardown_calls=DELETE_VERTEX_ARRAY,
    ),
]

BY_NAME = {scene.name: scene for scene in SCENES}
