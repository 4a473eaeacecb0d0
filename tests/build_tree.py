"""Where the tests find what they run: one build tree, DEMO_BUILD_DIR (which CTest sets), or
else build/test of this source tree, where scripts/test.sh builds."""

import os
import subprocess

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


def glfw_library(program):
    """The path of the GLFW library that a program loads, as the dynamic loader finds it for
    it (its RUNPATH and LD_LIBRARY_PATH included); None if it finds none."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    listing = subprocess.run([program_path(program)], env={**env, "LD_TRACE_LOADED_OBJECTS": "1"},
                             capture_output=True, text=True, check=True).stdout
    # Lines such as "libglfw.so.3 => /usr/lib/x86_64-linux-gnu/libglfw.so.3 (0x...)".
    for line in listing.splitlines():
        name, _, found = line.strip().partition(" => ")
        if name.startswith("libglfw.so") and found.startswith("/"):
            return found.split(" (")[0]
    return None
