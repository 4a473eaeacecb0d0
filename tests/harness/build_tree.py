"""Where the tests find what they run: one build tree, DEMO_BUILD_DIR (which CTest sets), or
else build/test of this source tree, where scripts/test.sh builds; and the GLFW that its
programs load."""

import importlib.util
import os
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TESTS_DIR = os.path.join(SOURCE_DIR, "tests")
DEFAULT_BUILD_DIR = os.path.join(SOURCE_DIR, "build", "test")
BUILD_DIR = os.environ.get("DEMO_BUILD_DIR") or DEFAULT_BUILD_DIR


def path(*parts):
    """A file of the build tree, such as path("tests", "helpers", "send_close")."""
    return os.path.join(BUILD_DIR, *parts)


# The tests' own libraries and programs, as tests/CMakeLists.txt builds them.
PROBE = path("tests", "preload", "libglfw_probe.so")
KEEP_LOADED = path("tests", "preload", "libkeep_loaded.so")
GLX_REDIRECT = path("tests", "preload", "libglx_redirect.so")
ACCEPT_LOG = path("tests", "preload", "libaccept_log.so")
SEND_CLOSE = path("tests", "helpers", "send_close")
OPEN_LIBRARY = path("tests", "helpers", "open_library")
LEAKY_SCENE = path("tests", "programs", "leaky_scene")


def commands_tree(kind, source_dir=SOURCE_DIR, env=None):
    """The build tree that the commands of a source tree use for kind (run, test, sanitize,
    bench) with the compiler that CXX names, as scripts/build_dir.sh names it."""
    done = subprocess.run([os.path.join(source_dir, "scripts", "build_dir.sh"), "--name", kind],
                          env=env, capture_output=True, text=True, check=True, timeout=60)
    return os.path.join(source_dir, done.stdout.rstrip("\n"))


def run_tree(source_dir=SOURCE_DIR):
    """The build tree of the run command (scripts/run.sh) in a source tree."""
    return commands_tree("run", source_dir)


def program_path(name):
    """Every program that add_demo() builds lies at the top of the build tree; an absolute
    path is a program elsewhere (such as leaky_scene)."""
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


def selected(name):
    """Whether the tests take a program: every one, unless DEMO_PROGRAMS names the ones to take,
    separated by spaces (the test of adding a program has its copy of the tree test the program
    it adds alone, which the tests of this tree leave out)."""
    names = os.environ.get("DEMO_PROGRAMS")
    return names is None or name in names.split()


def tested_programs():
    """The programs built that the tests take, in the order of add_demo()."""
    return [name for name in built_programs() if selected(name)]


# How a test of programs that DEMO_PROGRAMS leaves out says so: left out on purpose, as ctest -E
# leaves tests out, it is no skip of the kind that a machine forces (harness.run_tests).
LEFT_OUT = "DEMO_PROGRAMS leaves out "


def require(*programs):
    """Leaves a test of these programs by name out where the tests do not take them."""
    left_out = [name for name in programs if not selected(name)]
    if left_out:
        raise unittest.SkipTest(LEFT_OUT + ", ".join(left_out))


def loaded_libraries(program):
    """The libraries that a program needs, by name, with the path the dynamic loader finds for
    each (its RUNPATH and LD_LIBRARY_PATH included; None where it finds none)."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    listing = subprocess.run([program_path(program)], env={**env, "LD_TRACE_LOADED_OBJECTS": "1"},
                             capture_output=True, text=True, check=True, timeout=60).stdout
    # Lines such as "libglfw.so.3 => /usr/lib/x86_64-linux-gnu/libglfw.so.3 (0x...)".
    libraries = {}
    for line in listing.splitlines():
        name, arrow, found = line.strip().partition(" => ")
        if arrow:
            libraries[name] = found.split(" (")[0] if found.startswith("/") else None
    return libraries


def glfw_library(program):
    """The path of the GLFW library that a program loads; None if the loader finds none."""
    return next((path for name, path in loaded_libraries(program).items()
                 if name.startswith("libglfw.so")), None)


# From GLFW 3.4's glfw3.h.
GLFW_PLATFORM_WAYLAND = 0x00060003

# Run in a process of its own for each library asked, as two builds of GLFW share one soname.
# GLFW 3.4 tells whether it has a platform; a 3.3 library is built for one, which its version
# string names after the number.
ASK_GLFW = """
import ctypes, sys
glfw = ctypes.CDLL(sys.argv[1])
numbers = [ctypes.c_int() for _ in range(3)]
glfw.glfwGetVersion(*(ctypes.byref(n) for n in numbers))
glfw.glfwGetVersionString.restype = ctypes.c_char_p
text = glfw.glfwGetVersionString().decode()
if hasattr(glfw, "glfwPlatformSupported"):
    wayland = glfw.glfwPlatformSupported(%d) == 1
else:
    wayland = text.split()[1:2] == ["Wayland"]
print(*(n.value for n in numbers), int(wayland), text)
""" % GLFW_PLATFORM_WAYLAND


class Glfw:
    """What a GLFW library says of itself: version, a (major, minor, revision) tuple; text, its
    version string; wayland, whether it has a Wayland backend; and its path."""

    def __init__(self, library):
        done = subprocess.run([sys.executable, "-c", ASK_GLFW, library], capture_output=True,
                              text=True, timeout=60)
        if done.returncode != 0:
            raise RuntimeError("%s cannot be loaded:\n%s" % (library, done.stderr))
        major, minor, revision, wayland, self.text = done.stdout.strip().split(" ", 4)
        self.version = (int(major), int(minor), int(revision))
        self.wayland = wayland == "1"
        self.path = library


def programs_glfw(program=None):
    """The GLFW that a program of the build tree loads (the first one built by default)."""
    program = program or next(iter(built_programs()), None)
    if not program:
        raise RuntimeError("no program is built in %s" % BUILD_DIR)
    library = glfw_library(program)
    if not library:
        raise RuntimeError("the dynamic loader finds no GLFW for %s" % program)
    return Glfw(library)


def copy_source_tree(top):
    """The source tree copied to top, as a newcomer has it (.clang-format included), without the
    repository, build trees and caches."""
    def ignore(directory, names):
        return [n for n in names if n in (".git", "__pycache__")
                or (directory == SOURCE_DIR and n.startswith("build"))]
    shutil.copytree(SOURCE_DIR, top, ignore=ignore)


def source_module(relative_path):
    """A Python file of the source tree that is no module of the tests' (such as
    maintainer/apt_sources.py), loaded as a module named after the file."""
    name = os.path.splitext(os.path.basename(relative_path))[0]
    located = importlib.util.spec_from_file_location(name, os.path.join(SOURCE_DIR, relative_path))
    module = importlib.util.module_from_spec(located)
    located.loader.exec_module(module)
    return module
