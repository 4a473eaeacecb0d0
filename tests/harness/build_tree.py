"""The build tree that the tests run: DEMO_BUILD_DIR (which CTest sets), or else build/test of
this source tree, where scripts/test.sh builds with CXX unset (with CXX set, it builds in a tree
of that compiler's, which CTest names); and the tests' own libraries and programs in it."""

import os

from harness.source_tree import SOURCE_DIR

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
