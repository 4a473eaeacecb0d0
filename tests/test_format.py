"""The C++ sources of the source tree follow .clang-format: every C++ file in it but those of
build trees (build* at the top, as .gitignore has it, or any folder holding CMakeCache.txt) and
hidden folders, so that the folder of a new program is checked with no list to extend.

The style is one that every clang-format from 14 on lays out alike: 14, 15, 16, 17, 18, 19, 21
and 22 gave the same verdict on every file of the tree and on a newcomer's scene. Where versions
differ, in constructs the code does not use (an attribute on a line of its own, a long
declaration with a trailing return type, a semicolon after a function's body), the code keeps
to the form that all of them keep. An older clang-format, which does not know every option the
style names, skips, saying why.

CLANG_FORMAT names the clang-format to run (tests/CMakeLists.txt sets it).
"""

import os
import re
import unittest

from harness import processes, source_tree

OLDEST_VERSION = 14
EXTENSIONS = (".cpp", ".h", ".hpp")


def sources(top):
    """The C++ files under top, in a stable order."""
    found = []
    for directory, folders, files in os.walk(top):
        if "CMakeCache.txt" in files and directory != top:
            folders.clear()
            continue
        folders[:] = sorted(f for f in folders if not f.startswith(".")
                            and not (directory == top and f.startswith("build")))
        found += [os.path.join(directory, f) for f in sorted(files) if f.endswith(EXTENSIONS)]
    return found


class Format(unittest.TestCase):
    def test_sources_follow_the_style(self):
        clang_format = os.environ["CLANG_FORMAT"]
        version = processes.run([clang_format, "--version"], 60, capture_output=True,
                                check=True, text=True).stdout.strip()
        major = re.search(r"version (\d+)\.", version)
        if not major or int(major.group(1)) < OLDEST_VERSION:
            self.skipTest("the style is laid out alike by clang-format %d and later; this is %s"
                          % (OLDEST_VERSION, version))
        files = sources(source_tree.SOURCE_DIR)
        self.assertTrue(files)
        done = processes.run([clang_format, "--dry-run", "--Werror", *files], 300,
                             capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
