"""Programs added as the README's "Adding a program" says, in a copy of the source tree at a
path with spaces and an accent, that holds a program of the user's own already: pulse_ring, drawn
from gl_FragCoord in framebuffer pixels, without its row. The new one is climbing_bar: one scene
file, its add_demo() line after the others in the top CMakeLists.txt, and its row in the copy's
tests/scenes.py, nothing else; its picture holds for 30 steps at a time. Then the run command
runs it, the install installs it, the picture command pictures it, and the tests that run
programs pass on both, though none of them was told of either: a test that types the list of
programs again, or takes a picture to change at every step, fails here. Once the user's program
has its row too, faults planted at steps that the rows do not list, and one that shows only
after the first period, fail the frames test, which names each wrong step once.

The copy's tests take these programs alone (DEMO_PROGRAMS): this tree's own run has tested the
others on the same code. They fetch nothing: a GLFW for Wayland that this tree's sessions have
unpacked serves the copy's too.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import scenes
from harness import build_tree, checks, compositors, probe, processes, source_tree
from harness.images import read_png

# The programs' names, where the tree holds no program of the name already (else with a number
# added): the new one, and one of the user's own, drawn in framebuffer pixels.
BAR = "climbing_bar"
RING = "pulse_ring"


def scene_source(comment, title, fragment_source, period_steps):
    """A scene's main.cpp as a newcomer writes one: a triangle over the whole viewport, whose
    fragments get their place in clip space (v_clip), and the fragment shader given; laid out
    as .clang-format wants, since the format check covers the new folders too."""
    return r"""// %s

#include "demo.h"

namespace {

// One triangle whose corners lie at (-1, -1), (3, -1) and (-1, 3) covers the whole viewport.
constexpr char vertex_source[] = R"(
#version 330 core
const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
out vec2 v_clip;

void main()
{
    v_clip = corners[gl_VertexID];
    gl_Position = vec4(v_clip, 0.0, 1.0);
}
)";

constexpr char fragment_source[] = R"(
#version 330 core
in vec2 v_clip;
uniform float u_anim_time;
out vec4 frag_color;
%s)";

void create_vertex_array(scene_objects &objects)
{
    glGenVertexArrays(1, &objects.vertex_array);
}

void delete_vertex_array(const scene_objects &objects)
{
    glDeleteVertexArrays(1, &objects.vertex_array);
}

} // namespace

int main()
{
    demo_scene scene{};
    scene.title = "%s";
    scene.set_up_context = nullptr;
    scene.vertex_source = vertex_source;
    scene.fragment_source = fragment_source;
    scene.set_up_geometry = create_vertex_array;
    scene.start_delay = 0.0;
    scene.period_steps = %d;
    scene.repeats_from_step = 0;
    scene.draw_mode = GL_TRIANGLES;
    scene.vertex_count = 3;
    scene.tear_down_geometry = delete_vertex_array;
    return run_demo(scene);
}
""" % (comment, fragment_source, title, period_steps)


# A full-width yellow bar a tenth of the window high, one bar height higher every 30 steps, back
# at the bottom after 300. BAND_COLOUR is where a fault is planted.
BAR_FRAGMENT = """
void main()
{
    float bar = mod(floor(floor(u_anim_time * 60.0) / 30.0), 10.0);
    float band = floor((v_clip.y + 1.0) * 5.0);
    frag_color = band == bar ? BAND_COLOUR : vec4(0.0, 0.0, 0.0, 1.0);
}
"""
YELLOW = "vec4(1.0, 1.0, 0.0, 1.0)"
# Steps 210 to 239, the bar's eighth place, none of which the row lists: red there.
BAR_FAULT = "(bar == 7.0 ? vec4(1.0, 0.0, 0.0, 1.0) : %s)" % YELLOW

# An orange ring 8 window units wide around the viewport's centre, drawn from gl_FragCoord: its
# radius shrinks from 200 window units by 2 a step to 50 at step 75 and grows back by step 150.
# gl_FragCoord counts framebuffer pixels, so the ring finds how many a window unit is from how
# fast the clip-space place changes from one pixel to the next. PERIOD is where a fault is
# planted; WINDOW_UNIT where the scale is left out.
RING_FRAGMENT = """
void main()
{
    vec2 viewport = 2.0 / vec2(dFdx(v_clip.x), dFdy(v_clip.y));
    float window_unit = WINDOW_UNIT;
    float from_centre = distance(gl_FragCoord.xy, 0.5 * viewport) / window_unit;
    float m = mod(floor(u_anim_time * 60.0), PERIOD);
    float radius = 50.0 + 2.0 * abs(m - 75.0);
    bool lit = abs(from_centre - radius) < 4.0;
    frag_color = lit ? vec4(1.0, 128.0 / 255.0, 0.0, 1.0) : vec4(0.0, 0.0, 0.0, 1.0);
}
"""
RING_WORDS = {"PERIOD": "150.0", "WINDOW_UNIT": "viewport.x / 800.0"}
# The wave that starts again a step late, from step 151 on: every picture of the first period
# is right, and the second period's are not.
RING_PERIOD_FAULT = {"PERIOD": "151.0"}
# gl_FragCoord taken for window units: right at 100 %, not on a scaled output.
RING_SCALE_FAULT = {"WINDOW_UNIT": "1.0"}


def scene_row(name, title, period_steps, steps_comment, steps):
    """The row of the table of scenes, after its picture model NAME_model, of a program that
    scene_source() makes, as a newcomer writes one."""
    return """
SCENES.append(Scene(
    name="%s", title="%s", start_delay=0.0, period_steps=%d,
    repeats_from_step=0, model=%s_model,
    # %s
    steps=%r,
    small_window_step=0,
    context_calls=[],
    geometry_calls=CREATE_EMPTY_VERTEX_ARRAY,
    draw=("GL_TRIANGLES", 3),
    teardown_calls=DELETE_VERTEX_ARRAY,
))
BY_NAME[SCENES[-1].name] = SCENES[-1]
""" % (name, title, period_steps, name, steps_comment, steps)


BAR_ROW = """
def climbing_bar_model(part, step, viewport):
    \"\"\"A yellow bar across the viewport, a tenth of its height, at the bottom at step 0 and one
    bar height higher every 30 steps, back at the bottom every 300; black elsewhere.\"\"\"
    height = viewport[1] // 10
    bottom = height * (step // 30 % 10)
    problems = []
    for y in range(part.height):
        want = (255, 255, 0) if bottom <= y < bottom + height else BLACK
        if part.row(y) != bytes(want) * part.width:
            problems.append("row %d is not %s" % (y, want))
    return problems

""" + scene_row("climbing_bar", "Climbing Bar", 300,
                "The bottom; the last step there and the first one up; halfway; the top; the wrap.",
                [0, 29, 30, 150, 299, 300])

RING_ROW = """
RING_ORANGE = (255, 128, 0)


def pulse_ring_model(part, step, viewport):
    \"\"\"An orange ring 8 window units wide around the viewport's centre, on black: the pixels
    whose centres lie less than 4 window units from the circle whose radius is 200 window units
    at step 0, 50 at step 75 and 200 again at step 150, changing by 2 a step. A pixel whose
    centre lies within 0.05 window units of the ring's edge may have either colour.\"\"\"
    scale = viewport[0] / WINDOW[0]
    radius = 50 + 2 * abs(step % 150 - 75)
    centre_x, centre_y = viewport[0] / 2, viewport[1] / 2
    problems = []
    for y in range(part.height):
        dy = (y + 0.5 - centre_y) / scale
        want = bytearray(bytes(BLACK) * part.width)
        # Where the row crosses the ring, as spans of places from the centre, in window units.
        outer = (radius + 4) ** 2 - dy * dy
        inner = (radius - 4) ** 2 - dy * dy
        if outer > 0:
            spans = [(-math.sqrt(outer), math.sqrt(outer))]
            if inner > 0:
                spans = [(-math.sqrt(outer), -math.sqrt(inner)),
                         (math.sqrt(inner), math.sqrt(outer))]
            for low, high in spans:
                first = max(0, math.floor(centre_x - 0.5 + scale * low) + 1)
                last = min(part.width - 1, math.ceil(centre_x - 0.5 + scale * high) - 1)
                if first <= last:
                    want[3 * first:3 * last + 3] = bytes(RING_ORANGE) * (last - first + 1)
        got = part.row(y)
        if got == want:
            continue
        for x in range(part.width):
            pixel = tuple(got[3 * x:3 * x + 3])
            if pixel == tuple(want[3 * x:3 * x + 3]):
                continue
            edge = abs(math.hypot((x + 0.5 - centre_x) / scale, dy) - radius) - 4
            if abs(edge) < 0.05 and any(checks.colour_matches(pixel, colour)
                                        for colour in (RING_ORANGE, BLACK)):
                continue
            problems.append("pixel (%d, %d) is %s, its centre %.3f window units %s the ring"
                            % (x, y, pixel, abs(edge), "outside" if edge > 0 else "inside"))
            if len(problems) == 5:
                return problems
    return problems

""" + scene_row("pulse_ring", "Pulse Ring", 150,
                "Steps of the first period only: the largest; shrinking; the smallest; growing; "
                "the last.", [0, 1, 37, 75, 76, 149])
STEP = 150
# The table of scenes, in the copy.
SCENES = os.path.join("tests", "scenes.py")
# The tests that run no program, and this one.
NOT_RUN = ["add_program", "builder", "fresh_root", "harness", "install_deps", "skip_report"]


def unused_name(top, name):
    """name, or name_2, name_3 and so on: the first that names no folder of the tree."""
    taken = set(os.listdir(top))
    return next(candidate for candidate in [name] + ["%s_%d" % (name, n) for n in range(2, 100)]
                if candidate not in taken)


def scene_file(name):
    return os.path.join(name, "main.cpp")


def write_bar(top, name, colour):
    with open(os.path.join(top, scene_file(name)), "w") as file:
        file.write(scene_source(
            "A yellow bar across the window that climbs one bar height every 30 steps, and\n"
            "// starts again at the bottom after ten.", "Climbing Bar",
            BAR_FRAGMENT.replace("BAND_COLOUR", colour), 300))


def write_ring(top, name, **fault):
    fragment = RING_FRAGMENT
    for word, value in dict(RING_WORDS, **fault).items():
        fragment = fragment.replace(word, value)
    with open(os.path.join(top, scene_file(name)), "w") as file:
        file.write(scene_source(
            "An orange ring around the middle of the window that shrinks and grows again\n"
            "// every 150 steps.", "Pulse Ring", fragment, 150))


def add_program(top, name, write):
    """What the README says: the scene file, and the add_demo() line after the others."""
    os.mkdir(os.path.join(top, name))
    write(top)
    path = os.path.join(top, "CMakeLists.txt")
    with open(path) as file:
        lines = file.read().splitlines(keepends=True)
    # After the last call, which may go on over several lines.
    last = max(i for i, line in enumerate(lines) if line.startswith("add_demo("))
    depth = 0
    for last, line in enumerate(lines[last:], last):
        depth += line.count("(") - line.count(")")
        if depth == 0:
            break
    lines.insert(last + 1, "add_demo(%s)\n" % name)
    with open(path, "w") as file:
        file.writelines(lines)


def add_row(top, row, name, default_name):
    """A row at the end of the table of scenes, for the program name."""
    with open(os.path.join(top, SCENES), "a") as file:
        file.write("\n" + row.replace(default_name, name))


def write_file(path, text):
    with open(path, "w") as file:
        file.write(text)


def bar_problems(frame):
    """How a frame differs from the bar of STEP, the sixth place: rows 300 to 359, on black."""
    problems = []
    for y in (0, 299, 300, 359, 360, 599):
        want = (255, 255, 0) if 300 <= y < 360 else (0, 0, 0)
        for x in (0, 400, 799):
            if frame.pixel(x, y) != want:
                problems.append("(%d, %d) is %s, not %s" % (x, y, frame.pixel(x, y), want))
    return problems


def newcomer_env():
    """The environment of a newcomer's commands in the copy: this run's, without the build tree
    that CTest gave it, so that the commands take the copy's own."""
    return processes.merged_env(os.environ, {"DEMO_BUILD_DIR": None})


def run(command, cwd, env=None):
    return processes.run(command, 1800, cwd=cwd, env=env or newcomer_env(),
                         stdin=subprocess.DEVNULL, capture_output=True, text=True)


class AddProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="add-program-")
        cls.top = os.path.join(cls.workdir, "a path with spaces", "é", "src")
        source_tree.copy_source_tree(cls.top)
        # The test command's tree there, of the compiler that CXX names, where the picture
        # command looks too.
        cls.build = source_tree.commands_tree("test", cls.top)
        # The user's own program, without a row yet, then the new one with its row.
        cls.ring = unused_name(cls.top, RING)
        add_program(cls.top, cls.ring, lambda top: write_ring(top, cls.ring))
        cls.bar = unused_name(cls.top, BAR)
        add_program(cls.top, cls.bar, lambda top: write_bar(top, cls.bar, YELLOW))
        add_row(cls.top, BAR_ROW, cls.bar, BAR)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def test_run_command_runs_it_and_the_install_installs_it(self):
        run_command = os.path.join(self.top, "scripts", "run.sh")
        done = run([run_command, "--help"], self.top)
        self.assertEqual(done.returncode, 0, done.stderr)
        usage = " ".join(done.stdout.split())
        result = probe.run(command=[run_command, self.bar],
                           base_env=newcomer_env(), mesa_debug=False, timeout=1800,
                           times=[scenes.ORIGIN, scenes.ORIGIN + scenes.step_time(STEP)],
                           close_after=1, capture=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        frame = checks.frames_of(self, result, 1)[0]
        self.assertEqual(bar_problems(frame), [])

        run_tree = source_tree.run_tree(self.top)
        with open(os.path.join(run_tree, "programs.txt")) as file:
            built = file.read().split()
        # Every program of the tree, the user's and the new one last, named by the usage.
        self.assertEqual(built[-2:], [self.ring, self.bar])
        self.assertIn("the programs: %s)" % ", ".join(built), usage)
        prefix = os.path.join(self.workdir, "prefix")
        done = run(["cmake", "--install", run_tree, "--prefix", prefix], self.top)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(prefix, "bin"))), sorted(built))

    def test_picture_command_pictures_it_and_the_tests_pass(self):
        self.build_copy()
        shot = os.path.join(self.workdir, "shot.png")
        done = run([sys.executable, os.path.join(self.top, "scripts", "capture.py"), self.bar,
                    str(STEP), shot], self.top)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(bar_problems(read_png(shot)[1]), [])

        # The new program with its row, and the user's, still without one.
        done = self.ctest([self.bar, self.ring], "-E", "^(%s)$" % "|".join(NOT_RUN))
        self.assertEqual(done.returncode, 0, done.stdout[-20000:])
        self.assertNotIn("Skipped", done.stdout)
        # Nothing fetched: the copy's sessions took this tree's GLFW for Wayland, if any.
        self.assertFalse(os.path.exists(os.path.join(self.build, "glfw-wayland")))

    def test_faults_between_listed_steps_and_after_the_first_period_fail_the_frames(self):
        # The user's program gets its row, which lists steps of the first period only; its
        # frames pass, then fail with the faults planted.
        self.restore_after(SCENES, scene_file(self.bar), scene_file(self.ring))
        add_row(self.top, RING_ROW, self.ring, RING)
        self.build_copy()
        done = self.ctest([self.ring], "-R", "^frames$")
        self.assertEqual(done.returncode, 0, done.stdout[-20000:])

        write_bar(self.top, self.bar, BAR_FAULT)
        write_ring(self.top, self.ring, **RING_PERIOD_FAULT)
        self.build_copy()
        done = self.ctest([self.bar, self.ring], "-R", "^frames$")
        self.assertNotEqual(done.returncode, 0, done.stdout[-20000:])
        # Each wrong step named, once: the bar's in both periods, the ring's in its second.
        self.assertIn("60 of steps 0 to 599 are wrong, at steps 210 to 239, 510 to 539; the "
                      "first:\n  step 210: row 420 is not (255, 255, 0);", done.stdout)
        self.assertIn("149 of steps 0 to 299 are wrong, at steps 151 to 299; the first:\n"
                      "  step 151: pixel", done.stdout)
        self.assertEqual(done.stdout.count("FAIL: test_every_step_of_two_periods"), 2)
        self.assertNotIn("Diff is", done.stdout)

    def test_a_picture_drawn_in_pixels_without_the_scale_fails_on_a_scaled_output(self):
        # Right at 100 %: gl_FragCoord counts window units there. The copy's first run of a
        # window that opens on a scaled output finds it, once the user's program has its row.
        self.restore_after(SCENES, scene_file(self.ring))
        add_row(self.top, RING_ROW, self.ring, RING)
        write_ring(self.top, self.ring, **RING_SCALE_FAULT)
        self.build_copy()
        scaled = next(name for name, kind, _ in compositors.test_runs() if kind == "scaled")
        done = self.ctest([self.ring], "-R", "^(frames|%s)$" % scaled)
        self.assertIn("50% tests passed, 1 tests failed out of 2", done.stdout)
        self.assertRegex(done.stdout, r"\d+ of \d+ frames are wrong, at steps [-0-9, to]+; "
                         r"the first:\n  step \d+: frame \d+, \d+ x \d+: pixel")

    def restore_after(self, *files):
        """The files of the copy given, as they are now, written back once the test ends: each
        test starts from the copy that setUpClass made, which the next build follows."""
        for relative in files:
            path = os.path.join(self.top, relative)
            with open(path) as file:
                self.addCleanup(write_file, path, file.read())

    def build_copy(self):
        for command in (["cmake", "-S", self.top, "-B", self.build, "-DWARNINGS_AS_ERRORS=ON"],
                        ["cmake", "--build", self.build, "--parallel", str(processes.cores())]):
            done = run(command, self.top)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def ctest(self, programs, *args):
        env = processes.merged_env(newcomer_env(), {
            "DEMO_PROGRAMS": " ".join(programs),
            "WAYLAND_SESSION_GLFW_DIR": (os.environ.get("WAYLAND_SESSION_GLFW_DIR")
                                         or build_tree.path("glfw-wayland"))})
        return run(["ctest", "--output-on-failure", "--parallel", str(processes.cores()), *args],
                   self.build, env)


if __name__ == "__main__":
    unittest.main()
