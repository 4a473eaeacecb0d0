#!/bin/sh
# Makes the build tree DIR of the commands inside this source tree, or says why it cannot and
# fails: a source tree that is read-only (a read-only mount, or another user's clone) cannot
# hold its build trees. Usage: build_dir.sh DIR
set -eu
cd "$(dirname "$0")/.."
if ! mkdir -p "$1" 2>/dev/null || ! [ -w "$1" ]; then
    echo "$(basename "$0"): cannot write $1 in $(pwd): the commands build inside the source" \
        "tree, so clone it where you can write, or make $1 writable" >&2
    exit 1
fi
