"""What each program is and what it must show: the one table of scenes that the behaviour tests
loop over.

A program that add_demo() builds but this table lacks is still run by every test that needs no
picture of it (start-up failures, closed streams, Escape and close requests, memcheck, the
benchmark). To have its frames checked pixel by pixel too, in every test that pictures programs
(frames on three renderers and on Wayland, HiDPI, resizes, long runs, call sequences, the
picture command), give it a row in SCENES below: a Scene, with

- name, title, start_delay, period_steps, repeats_from_step: as its main.cpp sets them;
- model(part, step, viewport): how a frame differs from the picture that the program must show
  at an animation step, as a list of problems (strings; empty when it shows the picture).
  Write it from what the picture must be, never from the shader code. part is the lower-left
  part of a frame that lies in the viewport (viewport = (width, height) in framebuffer pixels;
  part is smaller where the window is), an images.Image:
    part.width, part.height     its size in pixels;
    part.pixel(x, y)            the (red, green, blue) levels, 0 to 255, of the pixel x from
                                the left and y from the bottom, as OpenGL counts them;
    part.row(y)                 row y from the bottom, as bytes, three a pixel;
    part.data                   all its bytes, top row first.
  Steps count from animation time 0, STEPS_PER_SECOND a second; they are negative in the start
  delay. A model scales with the viewport: on a HiDPI screen it is twice the window's size, and
  the scale, the framebuffer pixels a window unit, is viewport[0] / WINDOW[0]. A model and the
  functions of its own that it needs go above SCENES, after the other scenes' models. Helpers: harness.checks.colour_matches(got, want) (exact for 0 and 255, else within one
  level, as drivers round either way) and harness.checks.lit_pixels(part) (the pixels that are
  not black);
- steps: steps that show what the picture does, in an order worth drawing them in. Every test
  that pictures the program draws these; the frames test draws every step besides, from the
  start delay to the end of the second period (all_steps()), so that a fault at a step not
  listed is found too, and named by its step, and checks that the second period shows the
  first period's pictures again, as period_steps says;
- small_window_step: a step whose picture has something to see in the lower-left 600 x 400
  pixels, all a shrunk window shows of it;
- context_calls, geometry_calls, teardown_calls: the OpenGL calls of its set_up_context,
  set_up_geometry and tear_down_geometry, in the words of harness.gl_trace (call, Name); and
  draw, its draw mode and vertex count, for the call-sequence test.
A picture may hold for many steps (a bar that moves every 30 steps): no test takes two steps to
look different unless the model says so.
"""

import dataclasses
import functools
import math
import struct
import typing
from fractions import Fraction

from harness import checks, programs
from harness.gl_trace import Name, call

# The framework's facts, the same for every program: its window, in window units; its clock,
# counted in animation steps; and the black of its clear.
WINDOW = (800, 600)
STEPS_PER_SECOND = 60
# A timer reading for a time origin; only differences count.
ORIGIN = 1000.0
# How many steps a picture that never repeats is drawn for in full, from the start delay.
STEPS_OF_A_PICTURE_THAT_NEVER_REPEATS = 3600

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
GREEN = (0, 255, 0)
CYAN = (0, 255, 255)
MAGENTA = (255, 0, 255)

VERTEX_ARRAY = Name("vertex array")
BUFFER = Name("buffer")
PROGRAM = Name("program")


def step_time(n):
    """The animation time in the middle of step n, clear of the rounding at step boundaries."""
    return (n + 0.5) / STEPS_PER_SECOND


@dataclasses.dataclass(eq=False)
class Scene:
    """One row of the table (see above)."""

    name: str
    title: str
    start_delay: float
    period_steps: int
    repeats_from_step: int
    model: typing.Callable
    steps: list
    small_window_step: int
    context_calls: list
    geometry_calls: list
    draw: tuple
    teardown_calls: list

    @property
    def start_delay_steps(self):
        """The steps of the start delay, which come before step 0."""
        return round(self.start_delay * STEPS_PER_SECOND)

    def all_steps(self):
        """Every step from the start of the delay to the end of the second period: for a picture
        that repeats, every picture the program shows, and each again a period later."""
        end = (self.repeats_from_step + 2 * self.period_steps if self.period_steps
               else STEPS_OF_A_PICTURE_THAT_NEVER_REPEATS)
        return range(-self.start_delay_steps, end)

    def repeat_problems(self, frame, step):
        """How a frame of a step past the first period differs from the picture of the step a
        period earlier, which a picture that repeats as its row says shows again. Long runs take
        whole periods off the time, so a picture that does not repeat so would show up there."""
        if not self.period_steps or step < self.repeats_from_step + self.period_steps:
            return []
        earlier = step - self.period_steps
        return ["not the picture of step %d, a period earlier: %s" % (earlier, problem)
                for problem in self.problems(frame, earlier)]

    def problems(self, frame, step, scale=1, viewport=None):
        """How the frame differs from the picture of the step drawn at a framebuffer scale (pixels
        per window unit, 1.25 say) in a viewport at the lower left, by default the window's at
        that scale; everything outside the viewport must be the black of the clear. The first
        five."""
        width, height = viewport or (round(scale * WINDOW[0]), round(scale * WINDOW[1]))
        part = frame.lower_left(min(frame.width, width), min(frame.height, height))
        problems = self.model(part, step, (width, height))
        return (problems + checks.outside_problems(frame, part.width, part.height))[:5]

    def reading(self, origin, anim_time):
        """The timer reading that gives anim_time when the time origin was read at origin."""
        return origin + self.start_delay + anim_time

    def step_times(self, origin, steps):
        """The timer readings of a run that draws one frame at the middle of each step: first
        the one that becomes the time origin, then one a frame."""
        return [origin] + [self.reading(origin, step_time(n)) for n in steps]


def sweep_colours(step, column, width):
    """The colours a column of a viewport so many pixels wide may have at a step: green where its
    centre lies within 0.004 of the line's place, red fading with the distance to its left,
    black to its right. Worked out exactly, in whole numbers: the centre lies at
    -1 + (2 column + 1) / width, the line at -1 + (step mod 2000) / 1000, so their difference is
    offset / (1000 width). Where the centre lies 0.004 from the line to the last digit (columns
    of a viewport 1000 pixels wide do at odd steps), the shaders' single precision may put it on
    either side, so both colours are right."""
    offset = 1000 * (2 * column + 1) - width * (step % 2000)
    beside = (round(255 * (1 + offset / (2000 * width))), 0, 0) if offset < 0 else BLACK
    half_width = 4 * width  # 0.004, in the same units
    if abs(offset) == half_width:
        return [GREEN, beside]
    return [GREEN] if abs(offset) < half_width else [beside]


@functools.lru_cache(maxsize=4096)
def sweep_first_colours(step, columns, width):
    """The bytes of a row of so many columns of a viewport so many pixels wide, each column in
    the first colour it may have at the step; kept for the steps of a period, which every
    picture of the sweep is."""
    return b"".join(bytes(sweep_colours(step, x, width)[0]) for x in range(columns))


def sweep_model(part, step, viewport):
    """Each column one colour from bottom to top, but for one whose colour a last bit decides
    (sweep_undecided), which may change row by row. A bottom row of the first colours that the
    columns may have passes at once; any other is looked at column by column, where a shade
    may be a level off and a column may have either of two colours."""
    problems = []
    bottom = part.row(0)
    if part.data != bottom * part.height:
        problems += sweep_row_problems(part, step, viewport)
    if bottom == sweep_first_colours(step % 2000, part.width, viewport[0]):
        return problems
    for x in range(part.width):
        got, wanted = part.pixel(x, 0), sweep_colours(step, x, viewport[0])
        if not any(checks.colour_matches(got, want) for want in wanted):
            problems.append("column %d is %s, expected %s" % (
                x, got, " or ".join(str(want) for want in wanted)))
    return problems


def sweep_undecided(step, column, width):
    """Whether the colour of a column is decided only by the last bit of the place that is
    interpolated for its centre: where the centre lies on the line's edge (sweep_colours), or its
    shade lies half-way between two levels. A rasteriser may interpolate the place so that its
    last bit changes from row to row (SwiftShader, the headless browser's, does at a device pixel
    ratio of 1.25, where Mesa's does not), so such a column may change colour part-way up."""
    offset = 1000 * (2 * column + 1) - width * (step % 2000)
    shade = Fraction(255 * (2000 * width + offset), 2000 * width)
    return abs(offset) == 4 * width or (offset < 0 and shade.denominator == 2)


def sweep_row_problems(part, step, viewport):
    """The first row that differs from the bottom row in a column whose colour is decided, or
    in one whose colour is not (sweep_undecided) with a colour that it may not have. Each row
    that differs is looked at once: a frame holds few such rows, each for many rows in a run."""
    bottom = part.row(0)
    first_rows = {}
    for y in range(1, part.height):
        first_rows.setdefault(part.row(y), y)
    for row, y in sorted(first_rows.items(), key=lambda row_y: row_y[1]):
        for x in range(part.width):
            got = tuple(row[3 * x:3 * x + 3])
            if got == tuple(bottom[3 * x:3 * x + 3]):
                continue
            if not sweep_undecided(step, x, viewport[0]) or not any(
                    checks.colour_matches(got, want)
                    for want in sweep_colours(step, x, viewport[0])):
                return ["row %d differs from the bottom row at column %d: %s" % (y, x, got)]
    return []


def dot_spans(step, viewport):
    """The first column and the first row of each 4 x 4 square of pixels the point may cover:
    those whose centres lie in the 4-pixel square around the point's place, the centre until step
    0 and then (m, m) hundredths of the viewport's half sizes up the diagonal from it,
    m = step mod 90. Where a place falls half-way between pixels, the square's edges run through
    pixel centres, and either of the two squares is right."""
    m = step % 90 if step >= 0 else 0
    spans = []
    for size in viewport:
        place = Fraction(size * (100 + m), 200)
        if place.denominator == 2:
            spans.append([math.floor(place) - 2, math.floor(place) - 1])
        else:
            spans.append([round(place) - 2])
    return [(x, y) for x in spans[0] for y in spans[1]]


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
    colour = dot_colour(step)
    squares = [[(x, y) for y in range(row, row + 4) for x in range(column, column + 4)
                if x < part.width and y < part.height]
               for column, row in dot_spans(step, viewport)]
    lit = checks.lit_pixels(part)
    # The square that the lit pixels fall in, of those the point may cover.
    cells = next((square for square in squares if set(lit) <= set(square)), squares[0])
    problems = ["point pixel %s is %s, expected %s" % (cell, part.pixel(*cell), colour)
                for cell in cells if not checks.colour_matches(part.pixel(*cell), colour)]
    stray = [cell for cell in lit if cell not in cells]
    return problems + ["pixel %s is %s, not black" % (cell, part.pixel(*cell))
                       for cell in stray[:5]]


def example_colour(step):
    """Green through the start delay, then blue to red in 16 levels, each held for 16 steps,
    every 256 steps."""
    if step < 0:
        return GREEN
    level = 17 * (step % 256 // 16)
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


ORANGE = (255, 128, 0)
# How far from the ring's edge, in window units, a pixel's centre may lie and have either colour,
# at the least. A scene that draws in framebuffer pixels finds the window unit from how fast its
# place in clip space changes from one pixel to the next (docs/adding_a_program.md, "Scale"):
# the difference of two places that the rasteriser interpolated in single precision, each off in
# its last bit or two, so that the difference may be off by RING_UNIT_ERROR in clip space
# (SwiftShader, the headless browser's, gives up to 3.7 units of 2^-23 at a device pixel ratio of
# 1.5). Taken from the 2 / width of clip space a pixel, the window unit is off by that times
# width / 2, and a place d window units from the centre by d times that: at 200 % and 196 window
# units from the centre, 0.075 window units, more than RING_EDGE.
RING_EDGE = 0.05
RING_UNIT_ERROR = 4 * 2 ** -23


def ring_edge(distance, viewport):
    """How far from the ring's edge a pixel's centre that lies distance window units from the
    viewport's centre may lie and have either colour."""
    return max(RING_EDGE, distance * RING_UNIT_ERROR * viewport[0] / 2)


def ring_circle(step, viewport):
    """The framebuffer pixels a window unit, and the ring's radius at the step, in window units."""
    return viewport[0] / WINDOW[0], 50 + 2 * abs(step % 150 - 75)


def ring_rows(step, viewport, width, height):
    """The rows of the ring's picture, bottom first, each pixel lit whose centre lies less than 4
    window units from the circle of the step's radius."""
    scale, radius = ring_circle(step, viewport)
    centre_x, centre_y = viewport[0] / 2, viewport[1] / 2
    black = bytes(BLACK) * width
    rows = []
    for y in range(height):
        dy = (y + 0.5 - centre_y) / scale
        outer = (radius + 4) ** 2 - dy * dy
        if outer <= 0:
            rows.append(black)
            continue
        # Where the row crosses the ring, as spans of places from the centre, in window units.
        inner = (radius - 4) ** 2 - dy * dy
        spans = ([(-math.sqrt(outer), -math.sqrt(inner)), (math.sqrt(inner), math.sqrt(outer))]
                 if inner > 0 else [(-math.sqrt(outer), math.sqrt(outer))])
        row = bytearray(black)
        for low, high in spans:
            first = max(0, math.floor(centre_x - 0.5 + scale * low) + 1)
            last = min(width - 1, math.ceil(centre_x - 0.5 + scale * high) - 1)
            if first <= last:
                row[3 * first:3 * last + 3] = bytes(ORANGE) * (last - first + 1)
        rows.append(bytes(row))
    return rows


def ring_model(part, step, viewport):
    """An orange ring 8 window units wide around the viewport's centre, on black: the pixels
    whose centres lie less than 4 window units from the circle whose radius is 200 window units
    at step 0, 50 at step 75 and 200 again at step 150, changing by 2 a step. A pixel whose
    centre lies within ring_edge() of the ring's edge may have either colour. The whole picture
    compared at once, then row by row where it differs, and pixel by pixel in a row that does."""
    rows = ring_rows(step, viewport, part.width, part.height)
    if part.data == b"".join(reversed(rows)):
        return []
    scale, radius = ring_circle(step, viewport)
    problems = []
    for y, want in enumerate(rows):
        got = part.row(y)
        if got == want:
            continue
        for x in range(part.width):
            pixel = tuple(got[3 * x:3 * x + 3])
            if pixel == tuple(want[3 * x:3 * x + 3]):
                continue
            distance = math.hypot(x + 0.5 - viewport[0] / 2, y + 0.5 - viewport[1] / 2) / scale
            edge = abs(distance - radius) - 4
            if abs(edge) < ring_edge(distance, viewport) and any(
                    checks.colour_matches(pixel, colour) for colour in (ORANGE, BLACK)):
                continue
            problems.append("pixel (%d, %d) is %s, its centre %.3f window units %s the ring"
                            % (x, y, pixel, abs(edge), "outside" if edge > 0 else "inside"))
            if len(problems) == 5:
                return problems
    return problems


# The geometry set-up and teardown of a scene that draws from one vertex array without data.
CREATE_EMPTY_VERTEX_ARRAY = [call("glGenVertexArrays", n=1, arrays=VERTEX_ARRAY)]
DELETE_VERTEX_ARRAY = [call("glDeleteVertexArrays", n=1, arrays=VERTEX_ARRAY)]

QUAD = struct.pack("<8f", -1, -1, 1, -1, -1, 1, 1, 1)

SCENES = [
    Scene(
        name="sweep_line", title="Sweep Line", start_delay=0.0, period_steps=2000,
        repeats_from_step=0,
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
        name="dot_animation", title="Dot Animation", start_delay=1.0, period_steps=90,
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
    # A scene of the tests' own (tests/programs/example_scene), built as a new program is.
    Scene(
        name="example_scene", title="Example Scene", start_delay=0.5, period_steps=256,
        repeats_from_step=0, model=example_model,
        # The start delay; the first level, its last step and the next level's first; halfway;
        # the last step; the wrap; a later period.
        steps=[-30, 0, 15, 16, 128, 255, 256, 1000],
        small_window_step=37,
        context_calls=[],
        geometry_calls=CREATE_EMPTY_VERTEX_ARRAY,
        draw=("GL_TRIANGLES", 3),
        teardown_calls=DELETE_VERTEX_ARRAY,
    ),
    # A scene of the tests' own in the place of a newcomer's (tests/programs/ring_scene), drawn
    # in framebuffer pixels.
    Scene(
        name="ring_scene", title="Ring Scene", start_delay=0.0, period_steps=150,
        repeats_from_step=0, model=ring_model,
        # Steps of the first period only, so that a wave that starts again late shows at none:
        # the largest; shrinking; the smallest; growing; the last.
        steps=[0, 1, 37, 75, 76, 149],
        small_window_step=0,
        context_calls=[],
        geometry_calls=CREATE_EMPTY_VERTEX_ARRAY,
        draw=("GL_TRIANGLES", 3),
        teardown_calls=DELETE_VERTEX_ARRAY,
    ),
]

BY_NAME = {scene.name: scene for scene in SCENES}


def tested():
    """The rows of the programs that the tests take (harness.programs.selected), in order."""
    return [scene for scene in SCENES if programs.selected(scene.name)]
