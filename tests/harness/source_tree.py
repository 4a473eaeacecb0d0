"""The source tree that the tests are part of: where it is, a newcomer's copy of it, and its
Python files that are no modules of the tests' (scripts, the benchmark, the maintainer's)."""

import importlib.util
import os
import shutil

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TESTS_DIR = os.path.join(SOURCE_DIR, "tests")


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
