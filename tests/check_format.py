#!/usr/bin/env python3
"""Checks that the C++ sources follow .clang-format, with the clang-format major version the
style was written with: other versions lay out the same file differently, and their verdict
would be a false failure. Those skip, saying why (status 77).

Usage: check_format.py CLANG_FORMAT SOURCE...
"""

import re
import subprocess
import sys

STYLE_VERSION = 14
SKIPPED = 77


def main():
    clang_format, sources = sys.argv[1], sys.argv[2:]
    version = subprocess.run([clang_format, "--version"], capture_output=True, text=True,
                             check=True).stdout
    major = re.search(r"version (\d+)\.", version)
    if not major or int(major.group(1)) != STYLE_VERSION:
        print("skipped: the style is that of clang-format %d; this is %s"
              % (STYLE_VERSION, version.strip()))
        sys.exit(SKIPPED)
    sys.exit(subprocess.call([clang_format, "--dry-run", "--Werror", *sources]))


if __name__ == "__main__":
    main()
