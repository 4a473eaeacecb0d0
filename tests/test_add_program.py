"""Programs added as the README's "Adding a program" says, in a copy of the source tree at a
path with spaces and an accent, that holds a program of the user's own already, without its row
and without a menu entry: pulse_ring. The new one is colour_levels: one scene file, its add_demo()
line after the others in the top CMakeLists.txt, with a menu entry, its icons and screenshot made
by the one command that the README names, and its row at the end of the copy's tests/scenes.py,
nothing else. Then the README's commands take both, though none of them was told of either: the
test command's fast loop checks the new one's frames by its row and says that the user's has
none, a test that needs no picture runs both, and the package test checks every program that
the copy installs, the shipped ones and both of these, remaking each one's icons to compare them
with the new one's frame for frame: with one pixel of one icon changed, it fails on that pixel alone, which
it names, so the one run shows that it passes on all the rest and finds such a fault. The run
command's usage names them and it runs the new one, the install installs both with what each
brings (where the tree holds no screenshot of the new one, its metainfo names none), the package
command packs the same, and the picture command pictures the new one.

What the tests check of such programs' pictures, on every renderer and compositor, and the faults
planted in them that the frames test must find, this tree's own run checks on the scenes of the
tests' own whose sources these programs take: example_scene, whose picture holds for 16 steps,
and ring_scene, drawn in framebuffer pixels (tests/programs; test_planted_faults). So the copy runs
only what a copy alone shows.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import scenes
from harness import checks, images, probe, processes, programs, source_tree
from test_package import installed_files

# The programs' names, where the tree holds no program of the name already (else with a number
# added): the new one, and one of the user's own; and the scenes of the tests' own whose sources
# they take.
NEW = "colour_levels"
RING = "pulse_ring"
NEW_SOURCE = "example_scene"
RING_SOURCE = "ring_scene"
# The new program's row: the picture of the scene whose source it takes.
NEW_ROW = """
SCENES.append(dataclasses.replace(BY_NAME["%s"], name="%s"))
BY_NAME[SCENES[-1].name] = SCENES[-1]
"""
# A step of the new program's ninth level, the picture that the commands make.
STEP = 150
# The new program's menu entry: its window's title, and text that XML and the manual page must
# take as it is; its icons the upper-right square of its window, which reaches two of its edges,
# scaled by averaging.
NEW_MENU_ENTRY = (' TITLE "Example Scene" SUMMARY "Sixteen levels from blue to red & again"'
                  ' DESCRIPTION "The window in one colour: green for ½ s, then <blue> to <red> in'
                  ' 16 levels & again." ICON_STEP %d ICON_CROP 600x600+200+0' % STEP)
# The tests that the test command runs in the copy: the new program's frames, a test that needs no
# picture, which runs both, and the package's, which has both.
COPY_TESTS = ["frames", "lifecycle", "package"]
# The icon of the new program in which a pixel is changed, and the pixel, from the upper left.
CHANGED_ICON = "48x48.png"
CHANGED_PIXEL = (30, 17)


def unused_name(top, name):
    """name, or name_2, name_3 and so on: the first that names no folder of the tree."""
    taken = set(os.listdir(top))
    return next(candidate for candidate in [name] + ["%s_%d" % (name, n) for n in range(2, 100)]
                if candidate not in taken)


def add_program(top, name, scene, words=""):
    """What the README says: the scene file, the tests' scene's source here, and the add_demo()
    line after the others, with the words given."""
    os.mkdir(os.path.join(top, name))
    shutil.copyfile(os.path.join(top, "tests", "programs", scene, "main.cpp"),
                    os.path.join(top, name, "main.cpp"))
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
    lines.insert(last + 1, "add_demo(%s%s)\n" % (name, words))
    with open(path, "w") as file:
        file.writelines(lines)


def newcomer_env():
    """The environment of a newcomer's commands in the copy: this run's, without the settings
    that CTest and the test command gave it, so that the commands take the copy's own build
    trees and programs."""
    return processes.merged_env(os.environ, {"DEMO_BUILD_DIR": None, "DEMO_PROGRAMS": None,
                                             "DEMO_PROGRAMS_DIR": None})


def run(command, cwd):
    return processes.run(command, 1800, cwd=cwd, env=newcomer_env(), stdin=subprocess.DEVNULL,
                         capture_output=True, text=True)


def new_problems(frame):
    """How a frame differs from the new program's picture at STEP."""
    return scenes.BY_NAME[NEW_SOURCE].problems(frame, STEP)


class AddProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="add-program-")
        cls.top = os.path.join(cls.workdir, "a path with spaces", "é", "src")
        source_tree.copy_source_tree(cls.top)
        # The user's own program, without a row, then the new one with its row, and its icons and
        # screenshot, which the install needs: made in the test command's tree, which the
        # picture command builds.
        cls.ring = unused_name(cls.top, RING)
        add_program(cls.top, cls.ring, RING_SOURCE)
        cls.new = unused_name(cls.top, NEW)
        add_program(cls.top, cls.new, NEW_SOURCE, NEW_MENU_ENTRY)
        with open(os.path.join(cls.top, "tests", "scenes.py"), "a") as file:
            file.write(NEW_ROW % (NEW_SOURCE, cls.new))
        cls.made = run([os.path.join(cls.top, "scripts", "capture.sh"), cls.new], cls.top)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.made.returncode, 0, self.made.stderr)

    def test_test_command_tests_them_and_finds_a_pixel_changed_in_an_icon(self):
        # The one command made the new one's icons and its screenshot, the window at the icons'
        # step.
        self.assertEqual(self.made.stdout.splitlines()[-1],
                         "%s: its icons in packaging/icons/%s/, its screenshot docs/%s.png"
                         % (self.new, self.new, self.new))
        self.assertEqual(new_problems(images.read_png(os.path.join(
            self.top, "docs", self.new + ".png"))[1]), [])
        # One pixel of one of its icons changed, to a colour of its own.
        icon = os.path.join(self.top, "packaging", "icons", self.new, CHANGED_ICON)
        with open(icon, "rb") as file:
            made = file.read()
        _, picture = images.read_png(icon)
        x, y = CHANGED_PIXEL
        at = 3 * (y * picture.width + x)
        was = picture.data[at:at + 3]
        now = bytes(255 - level for level in was)
        ppm = os.path.join(self.workdir, "changed.ppm")
        images.write_ppm(images.Image(picture.width, picture.height,
                                      picture.data[:at] + now + picture.data[at + 3:]), ppm)
        # The fast loop of README.md, for both programs: it builds the test command's tree,
        # which the picture command takes.
        test_command = os.path.join(self.top, "scripts", "test.sh")
        try:
            processes.run(["/usr/bin/convert", ppm, "-strip", "PNG24:" + icon], 60, check=True)
            done = run([test_command, "--program", self.new, "--program", self.ring,
                        *COPY_TESTS], self.top)
        finally:
            with open(icon, "wb") as file:
                file.write(made)
        # The package test alone fails, on that pixel alone: the rest of the new one's icons,
        # its desktop entry, metainfo and manual page, and the user's, are as they must be.
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("%% tests passed, 1 tests failed out of %d" % len(COPY_TESTS), done.stdout,
                      done.stdout[-20000:] + done.stderr[-5000:])
        self.assertRegex(done.stdout, r"The following tests FAILED:\n\s*\d+ - package \(Failed\)")
        self.assertIn("%s is not the frame that the picture command makes now: it differs at 1 of "
                      "its %d pixels, the first at (%d, %d) from the upper left: %s, not %s"
                      % (icon, picture.width * picture.height, x, y, tuple(now), tuple(was)),
                      done.stdout)
        self.assertIn("FAILED (failures=1)", done.stdout)
        self.assertNotIn("Skipped", done.stdout)
        # The new program's row is read: only the user's has none.
        self.assertIn('%s: no row in tests/scenes.py for %s, so no test checks its pictures: '
                      'README.md, "Adding a program"' % (test_command, self.ring),
                      done.stderr.splitlines())
        # Run for every program, it says the same of the user's alone: the tests' own programs
        # are none of the user's.
        done = run([test_command, "format"], self.top)
        self.assertEqual(done.returncode, 0, done.stdout[-5000:] + done.stderr[-5000:])
        self.assertEqual([line for line in done.stderr.splitlines() if "no row" in line],
                         ['%s: no row in tests/scenes.py for %s, so no test checks its pictures: '
                          'README.md, "Adding a program"' % (test_command, self.ring)])

        shot = os.path.join(self.workdir, "shot.png")
        done = run([sys.executable, os.path.join(self.top, "scripts", "capture.py"), self.new,
                    str(STEP), shot], self.top)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(new_problems(images.read_png(shot)[1]), [])

    def test_run_command_runs_it_and_the_install_and_the_package_hold_both(self):
        # Without the new one's screenshot, as a user may not keep it: its metainfo names none.
        screenshot = os.path.join(self.top, "docs", self.new + ".png")
        kept = os.path.join(self.workdir, "screenshot.png")
        os.rename(screenshot, kept)
        self.addCleanup(os.rename, kept, screenshot)
        run_command = os.path.join(self.top, "scripts", "run.sh")
        done = run([run_command, "--help"], self.top)
        self.assertEqual(done.returncode, 0, done.stderr)
        usage = " ".join(done.stdout.split())
        result = probe.run(command=[run_command, self.new],
                           base_env=newcomer_env(), mesa_debug=False, timeout=1800,
                           times=scenes.BY_NAME[NEW_SOURCE].step_times(scenes.ORIGIN, [STEP]),
                           close_after=1, capture=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(new_problems(checks.checked_frames(self, result, 1)[0]), [])

        run_tree = source_tree.run_tree(self.top)
        with open(os.path.join(run_tree, "programs.txt")) as file:
            built = file.read().split()
        # Every program of the tree, the user's and the new one last, named by the usage.
        self.assertEqual(built[-2:], [self.ring, self.new])
        self.assertIn("the programs: %s)" % ", ".join(built), usage)
        # What the tree installs, the user's without a menu entry and the new one with its own.
        installed = programs.installed_programs(run_tree)
        self.assertEqual(list(installed), built)
        self.assertEqual((installed[self.ring], installed[self.new].title), (None, "Example Scene"))
        prefix = os.path.join(self.workdir, "prefix")
        done = run(["cmake", "--install", run_tree, "--prefix", prefix], self.top)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.path.relpath(os.path.join(folder, name), prefix)
                                for folder, _, names in os.walk(prefix) for name in names),
                         installed_files(installed))
        metainfo = os.path.join(prefix, "share", "metainfo",
                                installed[self.new].app_id + ".metainfo.xml")
        done = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo], self.top)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual([image.text for image in ElementTree.parse(metainfo).iter("image")],
                         [])

        # The package command, from the same tree; it prints the package's path last.
        done = run([os.path.join(self.top, "scripts", "package.sh")], self.top)
        self.assertEqual(done.returncode, 0, done.stderr)
        held = run(["dpkg-deb", "-c", done.stdout.splitlines()[-1]], self.top)
        self.assertEqual(held.returncode, 0, held.stderr)
        files = [line.split()[-1] for line in held.stdout.splitlines() if not line.startswith("d")]
        self.assertEqual(sorted(files), ["./usr/" + path for path in installed_files(installed)])


if __name__ == "__main__":
    unittest.main()
