#!/bin/sh
# Builds everything in build/run, so that `cmake --install build/run` can follow, and runs one
# of the programs built there in a window.
set -eu
cd "$(dirname "$0")/.."

# Standard streams that the caller closed stay closed for the program, which has its own way
# with them; this command's own output then goes nowhere.
# A stream is open where it can be copied; a subshell fails alone.
stdin_open=yes
(exec 9<&0) 2>/dev/null || stdin_open=no
stdout_open=yes
(exec 9>&1) 2>/dev/null || stdout_open=no
[ $stdout_open = yes ] || exec >/dev/null
stderr_open=yes
(exec 9>&2) || stderr_open=no
[ $stderr_open = yes ] || exec 2>/dev/null

# The programs that the top CMakeLists.txt adds, for the usage: that builds nothing.
# (A class, not a range: which letters [a-z] holds depends on the locale.)
programs=$(sed -n 's/^add_demo(\([[:alnum:]_]*\).*/\1/p' CMakeLists.txt 2>/dev/null |
    paste -s -d, - | sed 's/,/, /g')
usage="usage: $0 [PROGRAM]
Builds every program in build/run, then runs PROGRAM (sweep_line by default; the programs:
$programs) in a window: it needs a display, as a desktop session has. Without one:
README.md, \"Running headless\". With CXX (and CC) set, with that compiler in a tree of its own,
such as build/run-clang++."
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

build=$(scripts/build_dir.sh --name run)
scripts/install_deps.sh run
scripts/build_dir.sh --build "$build" "-DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release"
# Only a program that add_demo() lists is run.
scripts/build_dir.sh --listed "$0" "$build" "$program"

no_display() {
    echo "$0: no display reachable (DISPLAY=\"${DISPLAY:-}\"): run it in a desktop session, or" \
        "headless as README.md shows under \"Running headless\"" >&2
}
# With neither variable set, GLFW reaches no X server, and a Wayland compositor only at
# libwayland's default socket, wayland-0 in XDG_RUNTIME_DIR, which GLFW 3.4 tries: without it
# the program could only fail to start, after libwayland's own complaint where that folder is
# unset.
runtime_dir=${XDG_RUNTIME_DIR:-}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] &&
    { [ -z "$runtime_dir" ] || ! [ -S "$runtime_dir/wayland-0" ]; }; then
    no_display
    exit 1
fi

# The program's standard error reaches the terminal as it comes, through tee, which keeps a copy:
# a start without a display is then followed by what to do about it.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ $stderr_open = yes ]; then
    mkfifo "$tmp/stderr"
    tee "$tmp/stderr.txt" <"$tmp/stderr" >&2 &
    tee_pid=$!
    redirects='2>"$tmp/stderr"'
else
    tee_pid=""
    redirects='2>&-'
fi
[ $stdout_open = yes ] || redirects="$redirects >&-"
# The program runs in the background, so that the signals that end this command (SIGTERM from a
# service manager, an IDE or `timeout`, SIGHUP, and SIGINT, which a background program ignores)
# reach it at once: a shell runs its traps only once its foreground command has ended. It keeps
# this command's standard input, and ends with it (setpriv --pdeathsig) should this command be
# killed outright.
if [ $stdin_open = yes ]; then
    exec 3<&0
    redirects="$redirects <&3 3<&-"
else
    redirects="$redirects <&-"
fi
eval 'setpriv --pdeathsig TERM -- "$build/$program"' "$redirects" '&'
program_pid=$!
[ $stdin_open = no ] || exec 3<&-
end() {
    kill -TERM "$program_pid" 2>/dev/null || true
    wait "$program_pid" || true
    [ -z "$tee_pid" ] || wait "$tee_pid" || true
    exit "$1"
}
trap 'end 129' HUP
trap 'end 130' INT
trap 'end 143' TERM
status=0
wait "$program_pid" || status=$?
if [ -n "$tee_pid" ]; then
    wait "$tee_pid"
    if [ $status -eq 1 ] && [ "$(tail -n 1 "$tmp/stderr.txt")" = "glfwInit failed" ]; then
        no_display
    fi
fi
exit $status
