#!/bin/sh
# Builds everything with warnings as errors and runs every test. Each test starts a private
# display and uses Mesa's software renderer, so no window reaches the user's screen. After
# CTest, each test it skipped is named with its reason.
set -eu
cd "$(dirname "$0")/.."

usage="usage: $0 [--sanitize | --web] [--program PROGRAM]... [TEST]...
Builds everything with warnings as errors in build/test and runs every test on a private display:
no window reaches your screen. With --sanitize, in build/sanitize with AddressSanitizer and
UndefinedBehaviorSanitizer, so that the same tests also check memory use and behaviour. With CXX
(and CC) set, as in CC=clang CXX=clang++ $0, with that compiler in a tree of its own:
build/test-clang++ or build/sanitize-clang++.
With --web, installs what the web's tests need too (emscripten and Debian's headless Chromium),
builds the programs' web pages in the build tree's web/ and runs the web's tests alone: they run
in every test command once these are installed, and skip until then, saying so.
With --program, the tests take that program alone (given more than once, those programs); with
TEST, only those tests run (ctest -N in the build tree lists them). A fast loop for a scene:
$0 --program my_scene frames"
sanitize=OFF
mode=test
web=no
programs=""
tests=""
# Names of programs and tests are lower-case words, their letters spelled out here: a range such
# as [a-z] depends on the locale.
name() {
    case $1 in
    '' | *[!abcdefghijklmnopqrstuvwxyz0123456789_]*)
        echo "$usage" >&2
        exit 2
        ;;
    esac
}
while [ $# -gt 0 ]; do
    case $1 in
    --sanitize)
        sanitize=ON
        mode=sanitize
        ;;
    --web)
        web=yes
        ;;
    --program)
        name "${2:-}"
        programs="$programs${programs:+ }$2"
        shift
        ;;
    -h | --help)
        echo "$usage"
        exit 0
        ;;
    -*)
        echo "$usage" >&2
        exit 2
        ;;
    *)
        name "$1"
        tests="$tests${tests:+|}$1"
        ;;
    esac
    shift
done

# The web's tests have no sanitized build.
if [ $web = yes ] && [ $sanitize = ON ]; then
    echo "$usage" >&2
    exit 2
fi

build=$(scripts/build_dir.sh --name $mode)
scripts/install_deps.sh $mode
[ $web = no ] || scripts/install_deps.sh web-test
scripts/build_dir.sh --build "$build" "-DWARNINGS_AS_ERRORS=ON -DSANITIZE=$sanitize"
# The web's pages of the same programs, with the tests' own scenes and their planted faults, in
# the web tree inside the build tree, where the web's tests (web, web_*) take them: built
# wherever emscripten is installed, for a run of those tests.
web_tests=yes
case "|$tests|" in
'||' | *'|web|'* | *'|web_'*) ;;
*) web_tests=no ;;
esac
if [ $sanitize = OFF ] && [ $web_tests = yes ] && command -v emcmake >/dev/null 2>&1; then
    scripts/build_dir.sh --build-with emcmake "$build/web" "-DWARNINGS_AS_ERRORS=ON"
fi
for program in $programs; do
    scripts/build_dir.sh --listed "$0" "$build" "$program"
done
# The pictures of a program without a row in the table of scenes are not checked: said of those
# named, or else of every program of the tree but the tests' own, in tests/programs.
# shellcheck disable=SC2046,SC2086 # a program a word
unlisted=$(cd tests && python3 -B -c 'import os, sys, scenes
print(" ".join(name for name in sys.argv[2:] if name not in scenes.BY_NAME
               and (sys.argv[1] or not os.path.isdir(os.path.join("programs", name)))))' \
    "${programs:+named}" ${programs:-$(cat "../$build/programs.txt")})
[ -z "$unlisted" ] || echo "$0: no row in tests/scenes.py for $unlisted, so no test checks" \
    "its pictures: README.md, \"Adding a program\"" >&2
[ -z "$programs" ] || export DEMO_PROGRAMS="$programs"
scripts=$(pwd)/scripts
cd "$build"
set --
[ -z "$tests" ] || set -- --tests-regex "^($tests)\$"
[ $web = no ] || set -- "$@" --label-regex '^web$'
[ $# -eq 0 ] || set -- "$@" --no-tests=error
exec "$scripts/ctest_with_skips.py" --output-on-failure --parallel "$(nproc)" "$@"
