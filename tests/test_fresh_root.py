"""scripts/fresh_root.py's own logic, without making a root: the Debian mirror it reads from apt
sources of both formats, the guard that never deletes a root with anything mounted in it (on
made-up mountinfo files), and the summary it reads from a real CTest run of tests that pass,
fail, time out and skip in the ways the project's tests do.
"""

import importlib.machinery
import os
import shutil
import subprocess
import tempfile
import textwrap
import types
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# A script, not a module on the path: loaded from its file.
loader = importlib.machinery.SourceFileLoader(
    "fresh_root", os.path.join(SOURCE_DIR, "scripts", "fresh_root.py"))
fresh_root = types.ModuleType(loader.name)
loader.exec_module(fresh_root)

ARCHIVE = "http://archive.example/debian"
SECURITY_STANZA = """\
Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
"""
ARCHIVE_STANZA = """\
Types: deb
# a comment inside the stanza
URIs: %s
  http://second.example/debian
Suites: bookworm bookworm-updates
Components: main
""" % ARCHIVE


def temporary_dir(test):
    path = tempfile.mkdtemp(prefix="fresh_root_")
    test.addCleanup(shutil.rmtree, path)
    return path


class Mirror(unittest.TestCase):
    def test_first_debian_archive_entry_in_apt_reading_order(self):
        cases = [
            ("deb822, after the security archive",
             {"sources.list.d/debian.sources": SECURITY_STANZA + "\n" + ARCHIVE_STANZA}, ARCHIVE),
            ("deb822, disabled and source-only entries passed over",
             {"sources.list.d/debian.sources": "Enabled: no\n" + ARCHIVE_STANZA.replace(
                 ARCHIVE, "http://off.example/debian") + "\n"
              + "Types: deb-src\nURIs: http://src.example/debian\nSuites: bookworm\n\n"
              + ARCHIVE_STANZA}, ARCHIVE),
            ("one line, with options, after comments and the security line",
             {"sources.list": "# deb http://old.example/debian bookworm main\n"
              "deb http://security.example/debian-security bookworm-security main\n"
              "deb-src %s bookworm main\n"
              "deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] %s bookworm main\n"
              % ("http://src.example/debian", ARCHIVE)}, ARCHIVE),
            ("sources.list before sources.list.d",
             {"sources.list": "deb %s bookworm main\n" % ARCHIVE,
              "sources.list.d/a.sources": ARCHIVE_STANZA.replace(ARCHIVE, "http://d.example")},
             ARCHIVE),
            ("sources.list.d by name, of both formats",
             {"sources.list.d/b.sources": ARCHIVE_STANZA.replace(ARCHIVE, "http://b.example"),
              "sources.list.d/a.list": "deb %s trixie main\n" % ARCHIVE,
              "sources.list.d/c.list.disabled": "deb http://c.example bookworm main\n"},
             ARCHIVE),
            ("no Debian archive, only its security archive",
             {"sources.list.d/debian.sources": SECURITY_STANZA}, None),
            ("no sources at all", {}, None),
        ]
        for name, files, mirror in cases:
            with self.subTest(name):
                etc_apt = temporary_dir(self)
                os.makedirs(os.path.join(etc_apt, "sources.list.d"))
                for path, text in files.items():
                    with open(os.path.join(etc_apt, path), "w") as file:
                        file.write(text)
                self.assertEqual(fresh_root.debian_mirror(etc_apt), mirror)


def mountinfo_line(point, source="/", fstype="devtmpfs"):
    escaped = point.replace("\\", "\\134").replace(" ", "\\040")
    return "46 28 0:6 %s %s rw,relatime shared:2 - %s %s rw\n" % (source, escaped, fstype, fstype)


class MountGuard(unittest.TestCase):
    def setUp(self):
        self.dir = temporary_dir(self)
        # A space, written octal in mountinfo, and a sibling whose name starts with the root's.
        self.root = os.path.join(self.dir, "fresh root")
        self.sibling = self.root + "2"
        for path in [self.root + "/dev", self.root + "/proc", self.sibling + "/dev"]:
            os.makedirs(path)
        with open(self.root + "/etc-file", "w") as file:
            file.write("kept while mounted")
        self.mountinfo = os.path.join(self.dir, "mountinfo")

    def write_mountinfo(self, points):
        with open(self.mountinfo, "w") as file:
            file.write(mountinfo_line("/"))
            file.writelines(mountinfo_line(point) for point in points)

    def test_mounts_in_the_root_in_mount_order(self):
        points = [self.root + "/proc", self.sibling + "/dev", self.root + "/dev",
                  self.root + "/dev/pts", self.root]
        self.write_mountinfo(points)
        self.assertEqual(fresh_root.mounts_under(self.root, self.mountinfo),
                         [self.root + "/proc", self.root + "/dev", self.root + "/dev/pts",
                          self.root])

    def test_a_root_with_anything_mounted_in_it_is_left_whole(self):
        for point in [self.root + "/dev", self.root + "/dev/pts", self.root]:
            with self.subTest(point):
                self.write_mountinfo([point])
                self.assertFalse(fresh_root.remove_root(self.root, self.mountinfo))
                with open(self.root + "/etc-file") as file:
                    self.assertEqual(file.read(), "kept while mounted")

    def test_a_root_with_nothing_mounted_in_it_is_deleted(self):
        self.write_mountinfo([self.sibling + "/dev", self.dir])
        self.assertTrue(fresh_root.remove_root(self.root, self.mountinfo))
        self.assertFalse(os.path.lexists(self.root))
        self.assertTrue(os.path.isdir(self.sibling + "/dev"))
        self.assertTrue(fresh_root.remove_root(self.root, self.mountinfo))


# Tests as the project's fail and skip: by status 77 with a line of why, by unittest's skip line
# that a skip expression matches, by failing, with another CTest's summary in the output of its
# own, as a test that runs CTest in a copy of the tree prints, and by timing out.
CTEST_PROJECT = """\
cmake_minimum_required(VERSION 3.16)
project(summary NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo fine")
add_test(NAME format COMMAND sh -c "echo 'skipped: the style is of another version'; exit 77")
add_test(NAME session COMMAND sh -c "echo 'session: none to be had here' >&2; exit 77")
add_test(NAME silent COMMAND sh -c "exit 77")
set_tests_properties(format session silent PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME traced
         COMMAND sh -c "for t in a b; do echo \\"test_$t ... skipped 'no call'\\"; done")
set_tests_properties(traced PROPERTIES SKIP_REGULAR_EXPRESSION "skipped 'no call")
add_test(NAME fails COMMAND sh -c "printf '%s\\n' 'AssertionError: 1 != 2' \\
    '50% tests passed, 1 tests failed out of 2' '' 'The following tests FAILED:' \\
    '          1 - inner (Failed)'; exit 1")
add_test(NAME hangs COMMAND sh -c "sleep 30")
set_tests_properties(hangs PROPERTIES TIMEOUT 1)
"""


class Summary(unittest.TestCase):
    def test_summary_of_a_real_ctest_run(self):
        project = temporary_dir(self)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as file:
            file.write(CTEST_PROJECT)
        build = os.path.join(project, "build")
        subprocess.run(["cmake", "-S", project, "-B", build], check=True,
                       capture_output=True)
        # Configure and build output come first, as in scripts/test.sh's log.
        console = "Installing: cmake\n-- Configuring done\n" + subprocess.run(
            ["ctest", "--output-on-failure", "--parallel", "4"], cwd=build,
            capture_output=True, text=True).stdout
        with open(os.path.join(build, fresh_root.LAST_TEST_LOG)) as file:
            last_test_log = file.read()
        summary = fresh_root.ctest_summary(console, last_test_log)
        self.assertEqual((summary["passed"], summary["failed"], summary["total"]), (1, 2, 7))
        self.assertEqual(sorted(summary["failed_tests"]),
                         [("fails", "Failed"), ("hangs", "Timeout")])
        self.assertEqual(sorted(summary["skipped_tests"]), [
            ("format", "the style is of another version"),
            ("session", "session: none to be had here"),
            ("silent", "(nothing in its output)"),
            ("traced", "no call"),
        ])
        self.assertGreater(summary["test_seconds"], 0.9)

    def test_no_summary_where_ctest_did_not_run(self):
        console = textwrap.dedent("""\
            Installing: g++ cmake
            CMake Error at CMakeLists.txt:1 (cmake_minimum_required):
              CMake 3.16 or higher is required.
            """)
        self.assertIsNone(fresh_root.ctest_summary(console))


if __name__ == "__main__":
    unittest.main()
