"""A program added as the README's "Adding a program" says, in a copy of the source tree: one new
scene file, pulse_square/main.cpp, and its add_demo() line after the others in the top
CMakeLists.txt, nothing else. Then the run command runs it, the install installs it, the picture
command pictures it, and the tests that run programs pass with it among them, though none of
them was told of it: a test that types the list of programs again fails here."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import build_tree
import checks
import glfw_probe
from image_files import read_png

NAME = "pulse_square"
ORIGIN = 100.0
STEP = 30

# A grey square on the middle half of the window, its brightness rising over each second; laid
# out as .clang-format wants, since the format check covers the new folder too.
SCENE_SOURCE = r'''// A grey square in the middle of the window, its brightness rising over each second.

#include "demo.h"

namespace {

constexpr char vertex_source[] = R"(
#version 330 core
const vec2 corners[4] = vec2[4](vec2(-0.5, -0.5), vec2(0.5, -0.5), vec2(-0.5, 0.5),
                                vec2(0.5, 0.5));

void main()
{
    gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);
}
)";

constexpr char fragment_source[] = R"(
#version 330 core
uniform float u_anim_time;
out vec4 frag_color;

void main()
{
    float level = mod(floor(u_anim_time * 60.0), 60.0) / 59.0;
    frag_color = vec4(level, level, level, 1.0);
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
    scene.title = "Pulse Square";
    scene.set_up_context = nullptr;
    scene.vertex_source = vertex_source;
    scene.fragment_source = fragment_source;
    scene.set_up_geometry = create_vertex_array;
    scene.start_delay = 0.0;
    scene.period_steps = 60;
    scene.repeats_from_step = 0;
    scene.draw_mode = GL_TRIANGLE_STRIP;
    scene.vertex_count = 4;
    scene.tear_down = delete_vertex_array;
    return run_demo(scene);
}
'''
GREY = round(255 * (STEP % 60) / 59)
# The tests that run no program, and this one.
NOT_RUN = ["add_program", "builder", "fresh_root", "install_deps"]


def copy_of_the_tree(top):
    """The source tree as a newcomer has it (.clang-format included), without the repository,
    build trees and caches."""
    def ignore(directory, names):
        return [n for n in names if n in (".git", "__pycache__")
                or (directory == build_tree.SOURCE_DIR and n.startswith("build"))]
    shutil.copytree(build_tree.SOURCE_DIR, top, ignore=ignore)


def add_the_program(top):
    """What the README says: the scene file, and the add_demo() line after the others."""
    os.mkdir(os.path.join(top, NAME))
    with open(os.path.join(top, NAME, "main.cpp"), "w") as file:
        file.write(SCENE_SOURCE)
    path = os.path.join(top, "CMakeLists.txt")
    with open(path) as file:
        lines = file.read().splitlines(keepends=True)
    last = max(i for i, line in enumerate(lines) if line.startswith("add_demo("))
    lines.insert(last + 1, "add_demo(%s)\n" % NAME)
    with open(path, "w") as file:
        file.writelines(lines)


def square_problems(frame_size, pixel):
    """How a frame, given by its size and pixel(x, y) from the lower left, differs from the
    grey square of STEP on black."""
    width, height = frame_size
    problems = []
    for x, y in [(200, 150), (400, 300), (599, 449)]:
        if not checks.colour_matches(pixel(x, y), (GREY,) * 3):
            problems.append("(%d, %d) is %s, not grey %d" % (x, y, pixel(x, y), GREY))
    for x, y in [(0, 0), (199, 300), (600, 300), (400, 450), (width - 1, height - 1)]:
        if pixel(x, y) != checks.BLACK:
            problems.append("(%d, %d) is %s, not black" % (x, y, pixel(x, y)))
    return problems


def newcomer_env(extra=None):
    """The environment of a newcomer's commands in the copy: this run's, without the build tree
    that CTest gave it, so that the commands take the copy's own."""
    env = glfw_probe.program_env(extra, mesa_debug=False)
    env.pop("DEMO_BUILD_DIR", None)
    return env


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, env=newcomer_env(), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=1800)


class AddProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="add-program-")
        cls.top = os.path.join(cls.workdir, "src")
        copy_of_the_tree(cls.top)
        add_the_program(cls.top)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def test_1_run_command_runs_it_and_the_install_installs_it(self):
        probe = {"times": [ORIGIN, ORIGIN + glfw_probe.step_time(STEP)], "close_after": 1,
                 "capture": True}
        with tempfile.TemporaryDirectory() as workdir:
            done = subprocess.run([os.path.join(self.top, "scripts", "run.sh"), NAME],
                                  env=newcomer_env(glfw_probe.probe_env(workdir, **probe)),
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=1800)
            result = glfw_probe.collect(workdir, done.returncode, done.stdout, done.stderr)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        frame = checks.frames_of(self, result, 1)[0]
        self.assertEqual(square_problems((frame.width, frame.height), frame.pixel), [])

        run_tree = os.path.join(self.top, "build", "run")
        with open(os.path.join(run_tree, "programs.txt")) as file:
            built = file.read().split()
        self.assertIn(NAME, built)
        prefix = os.path.join(self.workdir, "prefix")
        done = run(["cmake", "--install", run_tree, "--prefix", prefix], self.top)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(prefix, "bin"))), sorted(built))

    def test_2_picture_command_pictures_it_and_the_tests_pass(self):
        build = os.path.join(self.top, "build", "test")
        for command in (["cmake", "-S", self.top, "-B", build, "-DWARNINGS_AS_ERRORS=ON"],
                        ["cmake", "--build", build, "--parallel"]):
            done = run(command, self.top)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        shot = os.path.join(self.workdir, "shot.png")
        done = run([sys.executable, os.path.join(self.top, "scripts", "capture.py"), NAME,
                    str(STEP), shot], self.top)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        _, size, rgb = read_png(shot)

        def pixel(x, y):
            at = 3 * ((size[1] - 1 - y) * size[0] + x)
            return tuple(rgb[at:at + 3])
        self.assertEqual(square_problems(size, pixel), [])

        done = run(["ctest", "--output-on-failure", "--parallel", str(os.cpu_count()),
                    "-E", "^(%s)$" % "|".join(NOT_RUN)], build)
        self.assertEqual(done.returncode, 0, done.stdout[-20000:])


if __name__ == "__main__":
    unittest.main()
