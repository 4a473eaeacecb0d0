"""The source tree that the tests are part of: where it is, the build trees that its commands
use, a newcomer's copy of it, and its Python files that are no modules of the tests' (scripts,
the benchmark, the maintainer's). It reads no build tree, so a command may ask it before it
names the tree that the rest of the harness is to take."""

import importlib.util
import os
import shutil

from harness import processes

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TESTS_DIR = os.path.join(SOURCE_DIR, "tests")


def commands_tree(kind, source_dir=SOURCE_DIR, env=None):
    """The build tree that the commands of a source tree use for kind (run, test, sanitize,
    bench) with the compiler that CXX names, as scripts/build_dir.sh names it."""
    done = processes.run([os.path.join(source_dir, "scripts", "build_dir.sh"), "--name", kind], 60,
                         capture_output=True, check=True, env=env, text=True)
    return os.path.join(source_dir, done.stdout.rstrip("\n"))


def run_tree(source_dir=SOURCE_DIR):
    """The build tree of the run command (scripts/run.sh) in a source tree."""
    return commands_tree("run", source_dir)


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
