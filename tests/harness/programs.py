"""The programs of the build tree that the tests take: those that add_demo() built, unless
DEMO_PROGRAMS names the ones to take. Their binaries lie at the top of the build tree, or in the
folder that DEMO_PROGRAMS_DIR names: the test of planted faults puts a program's faulty build in
its place so, for the tests it runs."""

import collections
import os
import unittest

from harness import build_tree, results

PROGRAMS_DIR = os.environ.get("DEMO_PROGRAMS_DIR") or build_tree.BUILD_DIR
# The web's build of the same programs, each a page (NAME.html, with NAME.js and NAME.wasm): the
# web tree inside the build tree, which scripts/test.sh builds where emscripten is installed. The
# pages lie at its top, or in the folder that DEMO_PAGES_DIR names, as DEMO_PROGRAMS_DIR names
# the programs'.
WEB_TREE = build_tree.path("web")
PAGES_DIR = os.environ.get("DEMO_PAGES_DIR") or WEB_TREE


def program_path(name):
    """Every program that add_demo() builds lies at the top of the build tree (or in
    DEMO_PROGRAMS_DIR); an absolute path is a program elsewhere (such as leaky_scene)."""
    return os.path.join(PROGRAMS_DIR, name)


def listed_programs(tree=build_tree.BUILD_DIR):
    """The programs of a build tree, built or not, in the order of add_demo(), which lists them
    in programs.txt there at configure time; none before the tree is configured."""
    try:
        with open(os.path.join(tree, "programs.txt")) as file:
            return file.read().split()
    except FileNotFoundError:
        return []


# What add_demo() says of a program's menu entry: the program's application id, which names its
# desktop entry, icons and metainfo; the animation step and the square of the window (WxW+X+Y,
# from the upper left) that its icons show, scaled by "average" or "nearest"; and its title.
MenuEntry = collections.namedtuple("MenuEntry", "app_id icon_step icon_crop scaling title")


def installed_programs(tree=build_tree.BUILD_DIR):
    """The programs that the install of a build tree holds, in the order of add_demo(), which lists
    them in installed.txt there at configure time (packaging/desktop.cmake): a dict of each name
    to its MenuEntry, or None for a program without one."""
    programs = {}
    with open(os.path.join(tree, "installed.txt"), encoding="utf-8") as file:
        for line in file.read().splitlines():
            name, _, entry = line.partition(" ")
            if entry:
                app_id, step, crop, scaling, title = entry.split(" ", 4)
                programs[name] = MenuEntry(app_id, int(step), crop, scaling, title)
            else:
                programs[name] = None
    return programs


def built_programs():
    """The programs built in the build tree (or found in DEMO_PROGRAMS_DIR), in the order of
    add_demo()."""
    return [name for name in listed_programs() if os.access(program_path(name), os.X_OK)]


def selected(name):
    """Whether the tests take a program: every one, unless DEMO_PROGRAMS names the ones to take,
    separated by spaces (the test of adding a program has its copy of the tree test the program
    it adds alone, which the tests of this tree leave out)."""
    names = os.environ.get("DEMO_PROGRAMS")
    return names is None or name in names.split()


def tested_programs():
    """The programs built that the tests take, in the order of add_demo()."""
    return [name for name in built_programs() if selected(name)]


def tested_pages():
    """The programs whose pages the web tree built, that the tests take, in the order of
    add_demo()."""
    return [name for name in listed_programs(WEB_TREE)
            if os.path.exists(os.path.join(PAGES_DIR, name + ".html")) and selected(name)]


def require(*programs):
    """Leaves a test of these programs by name out where the tests do not take them."""
    left_out = [name for name in programs if not selected(name)]
    if left_out:
        raise unittest.SkipTest(results.passing_skip(left_out))
