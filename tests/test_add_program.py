"""A program added as the README's "Adding a program" says, in a copy of the source tree at a
path with spaces and an accent: one new scene file, climbing_bar/main.cpp, its add_demo() line
after the others in the top CMakeLists.txt, and its row in the copy's tests/scenes.py, nothing
else. Its picture holds for 30 steps at a time. Then the run command runs it, the install
installs it, the picture command pictures it, and the tests that run programs pass on it, though
none of them was told of it: a test that types the list of programs again, or takes a picture to
change at every step, fails here. And a fault planted at steps that its row does not list fails
them.

The copy's tests take the new program alone (DEMO_PROGRAMS): this tree's own run has tested the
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
from harness import build_tree, checks, probe, processes
from harness.images import read_png

NAME = "climbing_bar"

# A full-width yellow bar a tenth of the window high, one bar height higher every 30 steps, back
# at the bottom after 300; laid out as .clang-format wants, since the format check covers the
# new folder too. BAND_COLOUR is where a fault is planted.
SCENE_SOURCE = r'''// A yellow bar across the window that climbs one bar height every 30 steps, and
// starts again at the bottom after ten.

#include "demo.h"

namespace {

// One triangle whose corners lie at (-1, -1), (3, -1) and (-1, 3) covers the whole viewport.
constexpr char vertex_source[] = R"(
#version 330 core
const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
out float v_y;

void main()
{
    v_y = corners[gl_VertexID].y;
    gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);
}
)";

constexpr char fragment_source[] = R"(
#version 330 core
in float v_y;
uniform float u_anim_time;
out vec4 frag_color;

void main()
{
    float bar = mod(floor(floor(u_anim_time * 60.0) / 30.0), 10.0);
    float band = floor((v_y + 1.0) * 5.0);
    frag_color = band == bar ? BAND_COLOUR : vec4(0.0, 0.0, 0.0, 1.0);
}
)";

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
    scene.title = "Climbing Bar";
    scene.set_up_context = nullptr;
    scene.vertex_source = vertex_source;
    scene.fragment_source = fragment_source;
    scene.set_up_geometry = create_vertex_array;
    scene.start_delay = 0.0;
    scene.period_steps = 300;
    scene.repeats_from_step = 0;
    scene.draw_mode = GL_TRIANGLES;
    scene.vertex_count = 3;
    scene.tear_down_geometry = delete_vertex_array;
    return run_demo(scene);
}
'''
YELLOW = "vec4(1.0, 1.0, 0.0, 1.0)"
# Steps 210 to 239, the bar's eighth place, none of which the row lists: red there.
FAULT = "(bar == 7.0 ? vec4(1.0, 0.0, 0.0, 1.0) : %s)" % YELLOW

# Its row, written from what the picture must be, as the docstring of scenes.py asks.
ROW = '''
def climbing_bar_model(part, step, viewport):
    """A yellow bar across the viewport, a tenth of its height, at the bottom at step 0 and one
    bar height higher every 30 steps, back at the bottom every 300; black elsewhere."""
    height = viewport[1] // 10
    bottom = height * (step // 30 % 10)
    problems = []
    for y in range(part.height):
        want = (255, 255, 0) if bottom <= y < bottom + height else BLACK
        if part.row(y) != bytes(want) * part.width:
            problems.append("row %d is not %s" % (y, want))
    return problems


SCENES.append(Scene(
    name="climbing_bar", title="Climbing Bar", start_delay=0.0, period_steps=300,
    repeats_from_step=0, model=climbing_bar_model,
    # The bottom; the last step there and the first one up; halfway; the top; the wrap.
    steps=[0, 29, 30, 150, 299, 300],
    small_window_step=0,
    context_calls=[],
    geometry_calls=CREATE_EMPTY_VERTEX_ARRAY,
    draw=("GL_TRIANGLES", 3),
    teardown_calls=DELETE_VERTEX_ARRAY,
))
BY_NAME[SCENES[-1].name] = SCENES[-1]
'''
STEP = 150
# The tests that run no program, and this one.
NOT_RUN = ["add_program", "builder", "fresh_root", "harness", "install_deps", "skip_report"]


def write_scene(top, colour):
    with open(os.path.join(top, NAME, "main.cpp"), "w") as file:
        file.write(SCENE_SOURCE.replace("BAND_COLOUR", colour))


def add_the_program(top):
    """What the README says: the scene file, the add_demo() line after the others, and its row
    at the end of the table of scenes."""
    os.mkdir(os.path.join(top, NAME))
    write_scene(top, YELLOW)
    path = os.path.join(top, "CMakeLists.txt")
    with open(path) as file:
        lines = file.read().splitlines(keepends=True)
    last = max(i for i, line in enumerate(lines) if line.startswith("add_demo("))
    lines.insert(last + 1, "add_demo(%s)\n" % NAME)
    with open(path, "w") as file:
        file.writelines(lines)
    with open(os.path.join(top, "tests", "scenes.py"), "a") as file:
        file.write("\n" + ROW)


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
        cls.build = os.path.join(cls.top, "build", "test")
        build_tree.copy_source_tree(cls.top)
        add_the_program(cls.top)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def test_1_run_command_runs_it_and_the_install_installs_it(self):
        run_command = os.path.join(self.top, "scripts", "run.sh")
        done = run([run_command, "--help"], self.top)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("the programs:\nsweep_line, dot_animation, %s)" % NAME, done.stdout)
        result = probe.run(command=[run_command, NAME],
                           base_env=newcomer_env(), mesa_debug=False, timeout=1800,
                           times=[scenes.ORIGIN, scenes.ORIGIN + scenes.step_time(STEP)],
                           close_after=1, capture=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        frame = checks.frames_of(self, result, 1)[0]
        self.assertEqual(bar_problems(frame), [])

        run_tree = build_tree.run_tree(self.top)
        with open(os.path.join(run_tree, "programs.txt")) as file:
            built = file.read().split()
        self.assertIn(NAME, built)
        prefix = os.path.join(self.workdir, "prefix")
        done = run(["cmake", "--install", run_tree, "--prefix", prefix], self.top)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(prefix, "bin"))), sorted(built))

    def test_2_picture_command_pictures_it_and_the_tests_pass(self):
        self.build_copy()
        shot = os.path.join(self.workdir, "shot.png")
        done = run([sys.executable, os.path.join(self.top, "scripts", "capture.py"), NAME,
                    str(STEP), shot], self.top)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(bar_problems(read_png(shot)[1]), [])

        done = self.ctest("-E", "^(%s)$" % "|".join(NOT_RUN))
        self.assertEqual(done.returncode, 0, done.stdout[-20000:])
        self.assertNotIn("Skipped", done.stdout)
        # Nothing fetched: the copy's sessions took this tree's GLFW for Wayland, if any.
        self.assertFalse(os.path.exists(os.path.join(self.build, "glfw-wayland")))

    def test_3_a_fault_at_steps_the_row_does_not_list_fails_the_tests(self):
        write_scene(self.top, FAULT)
        self.build_copy()
        done = self.ctest("-R", "^frames$")
        self.assertNotEqual(done.returncode, 0, done.stdout[-20000:])
        # Named by its step: the first wrong one.
        self.assertIn("(210, ['row 420 is not (255, 255, 0)'", done.stdout)

    def build_copy(self):
        for command in (["cmake", "-S", self.top, "-B", self.build, "-DWARNINGS_AS_ERRORS=ON"],
                        ["cmake", "--build", self.build, "--parallel", str(processes.cores())]):
            done = run(command, self.top)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def ctest(self, *args):
        env = processes.merged_env(newcomer_env(), {
            "DEMO_PROGRAMS": NAME,
            "WAYLAND_SESSION_GLFW_DIR": (os.environ.get("WAYLAND_SESSION_GLFW_DIR")
                                         or build_tree.path("glfw-wayland"))})
        return run(["ctest", "--output-on-failure", "--parallel", str(processes.cores()), *args],
                   self.build, env)


if __name__ == "__main__":
    unittest.main()
