"""Where the tests find what they run: one build tree, DEMO_BUILD_DIR (which CTest sets), or
else build/test of this source tree, where scripts/test.sh builds."""

import os

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_BUILD_DIR = os.path.join(SOURCE_DIR, "build", "test")
BUILD_DIR = os.environ.get("DEMO_BUILD_DIR") or DEFAULT_BUILD_DIR


def path(*parts):
    """A file of the build tree, such as path("tests", "send_close")."""
    return os.path.join(BUILD_DIR, *parts)


def program_path(name):
    """Every program that add_demo() builds lies at the top of the build tree; an absolute
    path is a program elsewhere (such as a test's own in tests/)."""
    return path(name)


def listed_programs():
    """The programs of the build tree, built or not, in the order of add_demo(), which lists them
    in programs.txt there at configure time; none before the tree is configured."""
    try:
        with open(path("programs.txt")) as file:
            return file.read().split()
    except FileNotFoundError:
        return []


def built_programs():
    """The programs built in the build tree, in the order of add_demo()."""
    return [name for name in listed_programs() if os.access(program_path(name), os.X_OK)]
