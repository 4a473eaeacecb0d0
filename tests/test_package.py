"""The Debian package, made here as scripts/package.sh makes it (CPack, packaging/package.cmake),
from the build tree under test, with the programs that add_demo() has it install (installed.txt,
harness.programs.installed_programs), each with or without a menu entry: its control fields, its
Depends as dpkg-shlibdeps reads them from the programs, lintian's verdict, the files it holds, its
desktop entries and metainfo as their validators and the desktops read them, and the programs'
icons, which must be the frames that the picture command makes of the programs now (of those that
the tests take: Icons, which needs no package). Installing, starting and removing it is
test_installed_package's, on fresh machines."""

import configparser
import glob
import os
import re
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import scenes
from harness import build_tree, processes, programs, results, source_tree

PACKAGE = "gl-demos"
# The sizes of the icons in the hicolor theme (packaging/desktop.cmake).
ICON_SIZES = [16, 32, 48, 64, 128, 256]


def installed_files(installed):
    """The files that an install holds under its prefix, sorted, for the programs it holds, as
    programs.installed_programs() gives them: each program and its manual page; with a menu entry
    its desktop entry, metainfo and icons; and Debian's copyright and changelog of the package."""
    doc = "share/doc/" + PACKAGE
    files = [doc + "/changelog.gz", doc + "/copyright"]
    for name, entry in installed.items():
        files += ["bin/" + name, "share/man/man1/%s.1.gz" % name]
        if entry:
            files += ["share/applications/%s.desktop" % entry.app_id,
                      "share/metainfo/%s.metainfo.xml" % entry.app_id]
            files += [icon_file(entry.app_id, size) for size in ICON_SIZES]
    return sorted(files)


def icon_file(app_id, size):
    """The icon of an application id at a size, under the install's prefix."""
    return "share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, app_id)


def committed_icon(program, size):
    """The icon of a program at a size as the source tree holds it."""
    return os.path.join(source_tree.SOURCE_DIR, "packaging", "icons", program,
                        "%dx%d.png" % (size, size))


def cache_value(name):
    """A value of the build tree's CMake cache."""
    with open(build_tree.path("CMakeCache.txt")) as file:
        for line in file:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    raise KeyError(name)


def rgb(path):
    """A PNG's size, as "WxH", and pixels as ImageMagick reads them, whatever its encoding: from
    the PPM it makes of it, whose header gives the size."""
    done = processes.run(["/usr/bin/convert", path, "-depth", "8", "ppm:-"], 60,
                         capture_output=True, check=True, env=dict(os.environ, LC_ALL="C"))
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", done.stdout)
    return "%sx%s" % (header[1].decode(), header[2].decode()), done.stdout[header.end():]


def difference(path, other):
    """How the picture at path differs from the one at other, pixel for pixel, in words; empty
    where it does not."""
    (size, data), (other_size, other_data) = rgb(path), rgb(other)
    if size != other_size:
        return "is %s, not %s" % (size, other_size)
    if data == other_data:
        return ""
    pixels = [(data[i:i + 3], other_data[i:i + 3]) for i in range(0, len(data), 3)]
    wrong = [i for i, (one, another) in enumerate(pixels) if one != another]
    width = int(size.split("x")[0])
    first = wrong[0]
    return "differs at %d of its %d pixels, the first at (%d, %d) from the upper left: %s, not %s" \
        % (len(wrong), len(pixels), first % width, first // width, tuple(pixels[first][0]),
           tuple(pixels[first][1]))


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
        cls.installed = programs.installed_programs()
        cls.menu_entries = {name: entry for name, entry in cls.installed.items() if entry}
        cls.workdir = tempfile.mkdtemp(prefix="package-")
        cls.deb = make_package(cls.workdir)
        cls.root = os.path.join(cls.workdir, "root")
        processes.run(["dpkg-deb", "-x", cls.deb, cls.root], 60, check=True)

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
            os.path.join(self.root, "usr", "bin", program) for program in self.installed],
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
        # Of every program, with a menu entry or without.
        done = processes.run(["lintian", "--no-tag-display-limit", self.deb], 600,
                             capture_output=True, text=True)
        tags = [line for line in done.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(tags, [], done.stdout + done.stderr)

    def test_the_files_it_holds(self):
        held = processes.run(["dpkg-deb", "-c", self.deb], 60, capture_output=True, check=True,
                             text=True).stdout.splitlines()
        files = sorted(line.split()[-1] for line in held if not line.startswith("d"))
        self.assertEqual(files, ["./usr/" + path for path in installed_files(self.installed)])
        # Owned by root, and no file writable but by its owner.
        for line in held:
            self.assertRegex(line, r"^[-d]rw[-x]r-[-x]r-[-x] root/root ")

    def test_desktop_entries_start_the_programs_with_their_icons(self):
        for program, menu_entry in self.menu_entries.items():
            with self.subTest(program=program):
                app_id = menu_entry.app_id
                path = os.path.join(self.root, "usr/share/applications/%s.desktop" % app_id)
                done = processes.run(["desktop-file-validate", path], 120, capture_output=True,
                                     text=True)
                # Not even a hint.
                self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
                entry = configparser.ConfigParser(interpolation=None)
                entry.optionxform = str
                with open(path, encoding="utf-8") as file:
                    entry.read_file(file)
                entry = entry["Desktop Entry"]
                self.assertEqual((entry["Type"], entry["Exec"], entry["Icon"], entry["Name"]),
                                 ("Application", program, app_id, menu_entry.title))
                # The menu names it as its window is titled, where its row says how.
                if program in scenes.BY_NAME:
                    self.assertEqual(menu_entry.title, scenes.BY_NAME[program].title)
                self.assertTrue(os.access(os.path.join(self.root, "usr/bin", program), os.X_OK))
                for size in ICON_SIZES:
                    icon = os.path.join(self.root, "usr", icon_file(app_id, size))
                    self.assertEqual(rgb(icon)[0], "%dx%d" % (size, size))
                    with open(icon, "rb") as file, open(committed_icon(program, size),
                                                        "rb") as committed:
                        self.assertTrue(file.read() == committed.read(),
                                        "%s is not %s" % (icon, committed.name))

    def test_metainfo_lists_each_program_for_software_centres(self):
        homepage = cache_value("HOMEPAGE_URL")
        for program, menu_entry in self.menu_entries.items():
            with self.subTest(program=program):
                app_id = menu_entry.app_id
                path = os.path.join(self.root, "usr/share/metainfo/%s.metainfo.xml" % app_id)
                done = processes.run(["appstreamcli", "validate", "--no-net", "--pedantic",
                                      path], 120, capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                component = ElementTree.parse(path).getroot()
                self.assertEqual(
                    [component.get("type"), component.findtext("id"), component.findtext("name"),
                     component.findtext("launchable"), component.findtext("provides/binary"),
                     component.find("releases/release").get("version")],
                    ["desktop-application", app_id, menu_entry.title, app_id + ".desktop",
                     program, cache_value("CMAKE_PROJECT_VERSION")])
                # Its screenshot is the tree's picture of the whole window under the home page,
                # where the tree holds one; else it names none.
                screenshot = os.path.join("docs", program + ".png")
                held = os.path.exists(os.path.join(source_tree.SOURCE_DIR, screenshot))
                self.assertEqual([image.text for image in component.iter("image")],
                                 [homepage + screenshot] if held else [])
                if held:
                    self.assertEqual(rgb(os.path.join(source_tree.SOURCE_DIR, screenshot))[0],
                                     "%dx%d" % scenes.WINDOW)


class Icons(unittest.TestCase):
    def test_icons_are_the_frames_the_picture_command_makes_now(self):
        # As committed, so the same as the command makes them from the programs as they draw
        # today: pixel for pixel, whatever ImageMagick's encoding.
        menu_entries = [name for name, entry in programs.installed_programs().items() if entry]
        taken = [name for name in menu_entries if programs.selected(name)]
        if not taken:
            raise unittest.SkipTest(results.passing_skip(menu_entries))
        with tempfile.TemporaryDirectory(prefix="icons-") as made:
            processes.run([os.path.join(source_tree.SOURCE_DIR, "scripts", "capture.sh"),
                           "icons", made, *taken], 600, capture_output=True, check=True)
            for program in taken:
                for size in ICON_SIZES:
                    with self.subTest(program=program, size=size):
                        committed = committed_icon(program, size)
                        wrong = difference(committed, os.path.join(made, program,
                                                                   os.path.basename(committed)))
                        if wrong:
                            self.fail("%s is not the frame that the picture command makes now: "
                                      "it %s; make the icons again with scripts/capture.sh %s"
                                      % (committed, wrong, program))


if __name__ == "__main__":
    unittest.main()
