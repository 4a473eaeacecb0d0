"""The Debian package on a machine that had none of the project's packages: what installing it
pulled in, its programs started from PATH and those with a menu entry from their desktop entries,
drawing their pictures (a program without a row in the table of scenes its first frame, unseen),
and its removal, which leaves none of its files. Run by the fresh-root command
(maintainer/fresh_root.py) as root in a fresh root of a release, once the package of that release
was installed there with apt-get:

    DEMO_PACKAGE=PACKAGE.deb DEMO_PULLED=FILE DEMO_BUILD_DIR=DIR python3 -m harness.run_tests \\
        test_installed_package

DEMO_PULLED lists the packages that installing it added, one a line; DIR holds the probe
(tests/preload/libglfw_probe.so) built for the release, and what the package holds of each
program: installed.txt of the build tree that made it (harness.programs.installed_programs). Each
class installs the package where it is not, so that either runs alone.
"""

import os
import re
import subprocess
import tempfile
import unittest

import scenes
from harness import checks, probe, processes, programs
from test_package import PACKAGE

INSTALLED = programs.installed_programs()
# What a machine that runs the programs does not need: compilers, headers, build tools, and the
# tests' own tools. (From Debian 13 on GLFW recommends libdecor's GTK plugin, which brings GTK and
# on 14 Python too: what a desktop has installed already.)
NOT_NEEDED = re.compile(r"(-dev$|^g\+\+|^gcc|^clang|^cpp|^cmake|^make$|^ninja|^xvfb$|"
                        r"^lintian$|^dpkg-dev$|^imagemagick)")


def apt_get(*arguments):
    processes.run(["apt-get", "-y", "-qq", *arguments], 600, check=True,
                  env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
                  stdout=subprocess.DEVNULL)


def installed():
    done = processes.run(["dpkg-query", "-W", "-f", "${Status}", PACKAGE], 60,
                         capture_output=True, text=True)
    return done.stdout == "install ok installed"


def install():
    if not installed():
        apt_get("install", os.path.abspath(os.environ["DEMO_PACKAGE"]))


def ended(program):
    """Whether no process of the program runs. The one that gio started is left to this
    machine's first process, which may never wait for it: a zombie counts as ended."""
    return not any(stat and stat[0] == program[:15] and stat[1] != "Z"
                   for stat in map(processes.process_stat, processes.all_pids()))


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        install()

    def test_installing_pulled_in_only_what_it_needs(self):
        with open(os.environ["DEMO_PULLED"]) as file:
            pulled = file.read().split()
        self.assertIn(PACKAGE, pulled)
        # GLFW and, through it, an OpenGL driver: the programs draw with these alone.
        self.assertIn("libglfw3", pulled)
        self.assertIn("libgl1-mesa-dri", pulled)
        self.assertEqual([name for name in pulled if NOT_NEEDED.search(name)], [])

    def assert_draws(self, program, run):
        """Has run(env) start the program with the probe's settings in env; checks the frames:
        of a program with a row, the first, middle and last steps that the frames test draws."""
        scene = scenes.BY_NAME.get(program)
        if scene:
            drawn = scene.all_steps()
            steps = [drawn[0], drawn[len(drawn) // 2], drawn[-1]]
            times = scene.step_times(scenes.ORIGIN, steps)
        else:
            steps, times = [None], [scenes.ORIGIN]
        with tempfile.TemporaryDirectory() as workdir:
            env = probe.run_env(workdir, times=times, close_after=len(steps), capture=True)
            with probe.received_frames(workdir, True) as received:
                status, stderr = run(env)
            result = probe.collect(workdir, status, b"", stderr, received)
        frames = checks.checked_frames(self, result, len(steps))
        if scene:
            wrong = [(step, problems) for step, frame in zip(steps, frames)
                     for problems in [scene.problems(frame, step)] if problems]
            checks.assert_pictures(self, wrong, "%d frames" % len(steps))

    def test_starts_from_path_and_draws(self):
        for program in INSTALLED:
            with self.subTest(program=program):
                def run(env):
                    done = processes.run([program], 120, capture_output=True, env=env,
                                         stdin=subprocess.DEVNULL)
                    return done.returncode, done.stderr
                self.assert_draws(program, run)

    def test_starts_from_its_desktop_entry_and_draws(self):
        # gio launches it as a desktop's menu does, and returns at once: the program ends by
        # itself after its frames.
        for program, menu_entry in INSTALLED.items():
            if not menu_entry:
                continue
            with self.subTest(program=program):
                entry = "/usr/share/applications/%s.desktop" % menu_entry.app_id

                def run(env):
                    done = processes.run(["gio", "launch", entry], 60, capture_output=True,
                                         env=env, stdin=subprocess.DEVNULL)
                    self.assertEqual(done.returncode, 0, done.stderr.decode())
                    self.assertTrue(processes.wait_until(lambda: ended(program), 120),
                                    "%s, launched from %s, still runs" % (program, entry))
                    return 0, done.stderr
                self.assert_draws(program, run)


class Removed(unittest.TestCase):
    def test_removal_leaves_none_of_its_files(self):
        install()
        listed = processes.run(["dpkg-query", "-L", PACKAGE], 60, capture_output=True,
                               check=True, text=True).stdout.split("\n")
        files = [path for path in listed if os.path.isfile(path) or os.path.islink(path)]
        self.assertEqual(sorted(path for path in files if path.startswith("/usr/bin/")),
                         ["/usr/bin/" + program for program in sorted(INSTALLED)])
        apt_get("remove", PACKAGE)
        self.assertFalse(installed())
        self.assertEqual([path for path in files if os.path.lexists(path)], [])
        # Nor a folder that only it had made.
        others = set(processes.run(["dpkg-query", "-S", "/usr/share/icons/hicolor"], 60,
                                   capture_output=True, text=True).stdout.split())
        self.assertNotIn(PACKAGE + ":", others)


if __name__ == "__main__":
    unittest.main()
