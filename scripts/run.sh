#!/bin/sh
# Builds everything in build/run, so that `cmake --install build/run` can follow, and runs one
# of the programs built there in a window.
set -eu
cd "$(dirname "$0")/.."

usage="usage: $0 [PROGRAM]
Builds every program in build/run, then runs PROGRAM (sweep_line by default, or dot_animation) in
a window: it needs a display, as a desktop session has. Without one: README.md, \"Running
headless\"."
case $# in
0) program=sweep_line ;;
1)
    case $1 in
    -h | --help)
        echo "$usage"
        exit 0
        ;;
    -*)
        echo "$usage" >&2
        exit 2
        ;;
    esac
    program=$1
    ;;
*)
    echo "$usage" >&2
    exit 2
    ;;
esac

scripts/install_deps.sh run
cmake -S . -B build/run -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/run --parallel
# add_demo() lists the programs, one a line; nothing else there is run.
if ! grep -qxF -- "$program" build/run/programs.txt; then
    echo "$0: no program $program in build/run; the programs built there:" >&2
    sed 's/^/    /' build/run/programs.txt >&2
    exit 2
fi

# The program's standard error reaches the terminal as it comes, through tee, which keeps a copy:
# a start without a display is then followed by what to do about it.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
mkfifo "$tmp/stderr"
tee "$tmp/stderr.txt" <"$tmp/stderr" >&2 &
status=0
# In a subshell, so that the shell's own standard error is never the pipe: tee may be gone when
# the shell reports a signal that ended the program.
("build/run/$program" 2>"$tmp/stderr") || status=$?
wait
if [ $status -eq 1 ] && [ "$(tail -n 1 "$tmp/stderr.txt")" = "glfwInit failed" ]; then
    echo "$0: no display reachable (DISPLAY=\"${DISPLAY:-}\"): run it in a desktop session, or" \
        "headless as README.md shows under \"Running headless\"" >&2
fi
exit $status
