"""The GLFW library that the programs of the build tree load, and what it says of itself."""

import os
import sys

from harness import build_tree, processes, programs


def loaded_libraries(program):
    """The libraries that a program needs, by name, with the path the dynamic loader finds for
    each (its RUNPATH and LD_LIBRARY_PATH included; None where it finds none)."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    listing = processes.run([programs.program_path(program)], 60, capture_output=True,
                            check=True, env={**env, "LD_TRACE_LOADED_OBJECTS": "1"},
                            text=True).stdout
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
        done = processes.run([sys.executable, "-c", ASK_GLFW, library], 60, capture_output=True,
                             text=True)
        if done.returncode != 0:
            raise RuntimeError("%s cannot be loaded:\n%s" % (library, done.stderr))
        major, minor, revision, wayland, self.text = done.stdout.strip().split(" ", 4)
        self.version = (int(major), int(minor), int(revision))
        self.wayland = wayland == "1"
        self.path = library


def programs_glfw(program=None):
    """The GLFW that a program of the build tree loads (the first one built by default)."""
    program = program or next(iter(programs.built_programs()), None)
    if not program:
        raise RuntimeError("no program is built in %s" % build_tree.BUILD_DIR)
    library = glfw_library(program)
    if not library:
        raise RuntimeError("the dynamic loader finds no GLFW for %s" % program)
    return Glfw(library)
