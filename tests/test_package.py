"""The Debian package, made here as scripts/package.sh makes it (CPack, packaging/package.cmake),
from the build tree under test: its control fields, its Depends as dpkg-shlibdeps reads them from
the programs, lintian's verdict, the files it holds, its desktop entries and metainfo as their
validators and the desktops read them, and its icons, which must be the frames that the picture
command makes of the programs now. Installing, starting and removing it is test_installed_package's,
on fresh machines."""

import configparser
import glob
import os
import re
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import scenes
from harness import build_tree, processes, source_tree

PACKAGE = "gl-demos"
# The programs that the package holds with their menu entries, and the sizes of their icons
# (packaging/desktop.cmake). A program of the user's own that add_demo() installs bare comes as
# its binary alone.
PROGRAMS = ["dot_animation", "sweep_line"]
ICON_SIZES = [16, 32, 48, 64, 128, 256]
APP_ID_PREFIX = "org.gldemos"


def cache_value(name):
    """A value of the build tree's CMake cache."""
    with open(build_tree.path("CMakeCache.txt")) as file:
        for line in file:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    raise KeyError(name)


def rgb(path):
    """A PNG's size and pixels as ImageMagick reads them, whatever its encoding."""
    done = processes.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], 60,
                         capture_output=True, check=True, env=dict(os.environ, LC_ALL="C"))
    size = processes.run(["/usr/bin/identify", "-format", "%wx%h", path], 60,
                         capture_output=True, check=True, text=True).stdout
    return size, done.stdout


# The time that scripts/package.sh takes from the commit, here a fixed one.
EPOCH = "1798243200"


def make_package(workdir):
    """The package of the build tree, made in workdir; its path."""
    processes.run(["cpack", "--config", build_tree.path("CPackConfig.cmake"), "-B", workdir],
                  300, capture_output=True, check=True,
                  env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH))
    return glob.glob(os.path.join(workdir, "*.deb"))[0]


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="package-")
        cls.deb = make_package(cls.workdir)
        cls.root = os.path.join(cls.workdir, "root")
        processes.run(["dpkg-deb", "-x", cls.deb, cls.root], 60, check=True)
        cls.binaries = sorted(os.listdir(os.path.join(cls.root, "usr", "bin")))
        cls.bare = [name for name in cls.binaries if name not in PROGRAMS]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.workdir)

    def field(self, name):
        return processes.run(["dpkg-deb", "-f", self.deb, name], 60, capture_output=True,
                             check=True, text=True).stdout.rstrip("\n")

    def test_control_fields(self):
        architecture = processes.run(["dpkg", "--print-architecture"], 60, capture_output=True,
                                     check=True, text=True).stdout.strip()
        self.assertEqual([self.field(name) for name in ("Package", "Version", "Architecture",
                                                        "Section")],
                         [PACKAGE, cache_value("CMAKE_PROJECT_VERSION"), architecture, "graphics"])
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[a-z]+>$")
        synopsis, *extended = self.field("Description").split("\n")
        self.assertTrue(synopsis and len(synopsis) <= 80, synopsis)
        self.assertGreaterEqual(len(extended), 2)
        self.assertEqual(os.path.basename(self.deb), "%s_%s_%s.deb" % (
            PACKAGE, self.field("Version"), architecture))

    def test_depends_are_what_dpkg_shlibdeps_reads_from_the_programs(self):
        # Read again here from the programs as packaged: the release's own libraries and their
        # versions, GLFW's among them, and nothing written by hand.
        source = os.path.join(self.workdir, "source")
        os.makedirs(os.path.join(source, "debian"))
        with open(os.path.join(source, "debian", "control"), "w") as file:
            file.write("Source: %s\n\nPackage: %s\nArchitecture: any\n" % (PACKAGE, PACKAGE))
        done = processes.run(["dpkg-shlibdeps", "-O"] + [
            os.path.join(self.root, "usr", "bin", program) for program in self.binaries],
            120, capture_output=True, check=True, cwd=source, text=True)
        read = done.stdout.strip().partition("shlibs:Depends=")[2]
        self.assertEqual(self.field("Depends"), read)
        self.assertRegex(read, r"(^|, )libglfw3 \(>= 3\.\d")

    def test_the_same_tree_and_time_make_the_same_bytes(self):
        again = make_package(os.path.join(self.workdir, "again"))
        with open(self.deb, "rb") as first, open(again, "rb") as second:
            self.assertTrue(first.read() == second.read(), "two packages differ")
        held = processes.run(["dpkg-deb", "-c", again], 60, capture_output=True, check=True,
                             env=dict(os.environ, TZ="UTC"), text=True).stdout
        self.assertEqual(set(re.findall(r" (\d{4}-\d\d-\d\d \d\d:\d\d) ", held)),
                         {"2026-12-26 00:00"})

    def test_lintian_finds_no_error_and_no_warning(self):
        done = processes.run(["lintian", "--no-tag-display-limit", self.deb], 600,
                             capture_output=True, text=True)
        tags = [line for line in done.stdout.splitlines() if re.match(r"[EW]: ", line)]
        # Only that a program installed bare has no manual page.
        allowed = ["W: %s: no-manual-page [usr/bin/%s]" % (PACKAGE, name) for name in self.bare]
        self.assertEqual(sorted(tags), allowed, done.stdout + done.stderr)

    def test_the_files_it_holds(self):
        held = processes.run(["dpkg-deb", "-c", self.deb], 60, capture_output=True, check=True,
                             text=True).stdout.splitlines()
        files = sorted(line.split()[-1][1:] for line in held if not line.startswith("d"))
        doc = "/usr/share/doc/" + PACKAGE
        want = [doc + "/changelog.gz", doc + "/copyright"] + ["/usr/bin/" + name
                                                              for name in self.bare]
        for program in PROGRAMS:
            app_id = "%s.%s" % (APP_ID_PREFIX, program)
            want += ["/usr/bin/" + program, "/usr/share/man/man1/%s.1.gz" % program,
                     "/usr/share/applications/%s.desktop" % app_id,
                     "/usr/share/metainfo/%s.metainfo.xml" % app_id]
            want += ["/usr/share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, app_id)
                     for size in ICON_SIZES]
        self.assertEqual(files, sorted(want))
        # Owned by root, and no file writable but by its owner.
        for line in held:
            self.assertRegex(line, r"^[-d]rw[-x]r-[-x]r-[-x] root/root ")

    def test_desktop_entries_start_the_programs_with_their_icons(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                app_id = "%s.%s" % (APP_ID_PREFIX, program)
                path = os.path.join(self.root, "usr/share/applications/%s.desktop" % app_id)
                done = processes.run(["desktop-file-validate", path], 120, capture_output=True,
                                     text=True)
                # Not even a hint.
                self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
                entry = configparser.ConfigParser(interpolation=None)
                entry.optionxform = str
                entry.read(path)
                entry = entry["Desktop Entry"]
                self.assertEqual((entry["Type"], entry["Exec"], entry["Icon"], entry["Name"]),
                                 ("Application", program, app_id,
                                  scenes.BY_NAME[program].title))
                self.assertTrue(os.access(os.path.join(self.root, "usr/bin", program), os.X_OK))
                for size in ICON_SIZES:
                    icon = os.path.join(self.root, "usr/share/icons/hicolor/%dx%d/apps/%s.png"
                                        % (size, size, app_id))
                    self.assertEqual(rgb(icon)[0], "%dx%d" % (size, size))

    def test_metainfo_lists_each_program_for_software_centres(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                app_id = "%s.%s" % (APP_ID_PREFIX, program)
                path = os.path.join(self.root, "usr/share/metainfo/%s.metainfo.xml" % app_id)
                done = processes.run(["appstreamcli", "validate", "--no-net", "--pedantic",
                                      path], 120, capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                component = ElementTree.parse(path).getroot()
                self.assertEqual(
                    [component.get("type"), component.findtext("id"), component.findtext("name"),
                     component.findtext("launchable"), component.findtext("provides/binary"),
                     component.find("releases/release").get("version")],
                    ["desktop-application", app_id, scenes.BY_NAME[program].title,
                     app_id + ".desktop", program, cache_value("CMAKE_PROJECT_VERSION")])

    def test_icons_are_the_frames_the_picture_command_makes_now(self):
        # As committed, so the same as the commands make them from the programs as they draw
        # today: pixel for pixel, whatever ImageMagick's encoding.
        made = os.path.join(self.workdir, "icons")
        processes.run([os.path.join(source_tree.SOURCE_DIR, "scripts", "capture.sh"), "icons",
                       made], 600, capture_output=True, check=True)
        for program in PROGRAMS:
            for size in ICON_SIZES:
                with self.subTest(program=program, size=size):
                    name = "%dx%d.png" % (size, size)
                    committed = os.path.join(source_tree.SOURCE_DIR, "packaging", "icons",
                                             program, name)
                    self.assertTrue(rgb(committed) == rgb(os.path.join(made, program, name)),
                                    "%s differs from the frame the picture command makes now; "
                                    "make the icons again with scripts/capture.sh" % committed)


if __name__ == "__main__":
    unittest.main()
