#!/usr/bin/env python3
"""Checks that the C++ sources of the source tree follow .clang-format: every C++ file in it but
those of build trees (build* at the top, as .gitignore has it, or any folder holding
CMakeCache.txt) and hidden folders, so that the folder of a new program is checked with no list
to extend. With the clang-format major version the style
was written with only: other versions lay out the same file differently, and their verdict
would be a false failure. Those skip, saying why (status 77).

Usage: check_format.py CLANG_FORMAT SOURCE_DIR
"""

import os
import re
import subprocess
import sys

STYLE_VERSION = 14
SKIPPED = 77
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


def main():
    clang_format, top = sys.argv[1], sys.argv[2]
    version = subprocess.run([clang_format, "--version"], capture_output=True, text=True,
                             check=True).stdout
    major = re.search(r"version (\d+)\.", version)
    if not major or int(major.group(1)) != STYLE_VERSION:
        print("skipped: the style is that of clang-format %d; this is %s"
              % (STYLE_VERSION, version.strip()))
        sys.exit(SKIPPED)
    sys.exit(subprocess.call([clang_format, "--dry-run", "--Werror", *sources(top)]))


if __name__ == "__main__":
    main()
