#!/bin/sh
# The build trees of the commands inside this source tree, named and made one way.
# build_dir.sh --name KIND prints the name of the tree for KIND (run, test, sanitize, bench) and
# the compiler that CXX names, and makes nothing. build_dir.sh DIR makes DIR, or says why it
# cannot and fails: a source tree that is read-only (a read-only mount, or another user's clone)
# cannot hold its build trees. build_dir.sh --build DIR OPTIONS [BUILD ARGUMENT...] makes it,
# configures it with the CMake options and builds it on every core, while no other command does
# so in the same tree: two at once (an IDE's and a terminal's) wait for each other, which one
# says on a terminal.
# build_dir.sh --build-with COMMAND DIR OPTIONS [BUILD ARGUMENT...] does the same, configuring with
# COMMAND cmake (emcmake cmake, for the web).
# build_dir.sh --listed COMMAND DIR PROGRAM fails with status 2 unless add_demo() listed PROGRAM
# in DIR, saying so for COMMAND with the programs built there.
# Usage: build_dir.sh --name KIND | DIR | --build DIR "CMAKE OPTION..." [BUILD ARGUMENT...] |
#        --build-with COMMAND DIR "CMAKE OPTION..." [BUILD ARGUMENT...] | --listed COMMAND DIR PROGRAM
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
if [ "$1" = --listed ]; then
    # programs.txt holds the programs one a line; the name must be one of those lines, whole. A
    # configure writes it anew, a line at a time: it is read while no other command configures
    # the tree (the lock of --build below, shared), where this user may take the lock.
    if (: >>"$3/.lock") 2>/dev/null; then
        exec 9>>"$3/.lock"
        flock -s 9
    fi
    while IFS= read -r listed; do
        [ "$listed" != "$4" ] || exit 0
    done <"$3/programs.txt"
    echo "$2: no program $4 in $3; the programs built there:" >&2
    sed 's/^/    /' "$3/programs.txt" >&2
    exit 2
fi
build=no
configure_with=""
if [ "$1" = --build ]; then
    build=yes
    shift
elif [ "$1" = --build-with ]; then
    build=yes
    configure_with=$2
    shift 2
fi
dir=$1
shift
if ! mkdir -p "$dir" 2>/dev/null || ! [ -w "$dir" ]; then
    echo "$(basename "$0"): cannot write $dir in $(pwd): the commands build inside the source" \
        "tree, so clone it where you can write, or make $dir writable" >&2
    exit 1
fi
[ $build = yes ] || exit 0
# The lock is the file's, and ends with this command. scripts/capture.py takes the same one.
exec 9>"$dir/.lock"
if ! flock -n 9; then
    # Said where a user watches, and not where a caller reads the command's messages (a script
    # that runs run.sh, say), where it would be one line more of a command that only waits.
    [ ! -t 2 ] || echo "$(basename "$0"): waiting for another command that builds in $dir" >&2
    flock 9
fi
# Emscripten builds the system libraries that its cache lacks on first use, and keeps them there:
# Debian 12 and 13 ship them all, Debian 14 builds them (30 MB). Where the system's cache lacks
# them, they go in the build tree (EM_CACHE, for the configure and the build), not in a folder of
# the system's or the home folder.
if [ "$configure_with" = emcmake ] && [ -z "${EM_CACHE:-}" ] &&
    ! [ -d "$(em-config CACHE 2>/dev/null)/sysroot/lib/wasm32-emscripten" ]; then
    EM_CACHE="$(cd "$dir" && pwd)/emscripten_cache"
    export EM_CACHE
fi
# The options are words such as -DNAME=VALUE, one argument.
set -f
# shellcheck disable=SC2086 # the options are meant to split into words, the command is one or none
$configure_with cmake -S . -B "$dir" $1 >/dev/null
set +f
shift
cmake --build "$dir" --parallel "$(nproc)" "$@"
