"""The build tree that the tests run: DEMO_BUILD_DIR (which CTest sets), or else build/test of
this source tree, where scripts/test.sh builds; the tests' own libraries and programs in it; and
the trees that the commands of a source tree build."""

import os

from harness import processes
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


def commands_tree(kind, source_dir=SOURCE_DIR, env=None):
    """The build tree that the commands of a source tree use for kind (run, test, sanitize,
    bench) with the compiler that CXX names, as scripts/build_dir.sh names it."""
    done = processes.run([os.path.join(source_dir, "scripts", "build_dir.sh"), "--name", kind], 60,
                         capture_output=True, check=True, env=env, text=True)
    return os.path.join(source_dir, done.stdout.rstrip("\n"))


def run_tree(source_dir=SOURCE_DIR):
    """The build tree of the run command (scripts/run.sh) in a source tree."""
    return commands_tree("run", source_dir)
