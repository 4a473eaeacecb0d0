#!/bin/sh
# Makes the build tree DIR of the commands inside this source tree, or says why it cannot and
# fails: a source tree that is read-only (a read-only mount, or another user's clone) cannot
# hold its build trees. With --name, prints the name of the commands' tree for KIND (run, test,
# sanitize, bench) and the compiler that CXX names, and makes nothing.
# Usage: build_dir.sh DIR | --name KIND
set -eu
cd "$(dirname "$0")/.."
if [ "$1" = --name ]; then
    # A build tree keeps the compiler it was first configured with, so each compiler command has
    # its own: build/KIND, or build/KIND-NAME, NAME made of CXX's words joined by _, a command by
    # its file name (clang++ for /usr/bin/clang++, ccache_g++, g++_-O2), and any character that a
    # shell or CMake would take apart as _.
    name=""
    set -f
    # shellcheck disable=SC2086 # CXX may carry a launcher and flags, as CMake allows
    for word in ${CXX:-}; do
        case $word in
        -*) ;;
        *) word=${word##*/} ;;
        esac
        name=${name:+${name}_}$word
    done
    name=$(printf '%s' "$name" | tr -c 'A-Za-z0-9._+-' _)
    echo "build/$2${name:+-$name}"
    exit 0
fi
if ! mkdir -p "$1" 2>/dev/null || ! [ -w "$1" ]; then
    echo "$(basename "$0"): cannot write $1 in $(pwd): the commands build inside the source" \
        "tree, so clone it where you can write, or make $1 writable" >&2
    exit 1
fi
