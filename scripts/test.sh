#!/bin/sh
# Builds everything with warnings as errors and runs every test. Each test starts a private
# display and uses Mesa's software renderer, so no window reaches the user's screen. After
# CTest, each test it skipped is named with its reason.
set -eu
cd "$(dirname "$0")/.."

usage="usage: $0 [--sanitize]
Builds everything with warnings as errors in build/test and runs every test on a private display:
no window reaches your screen. With --sanitize, in build/sanitize with AddressSanitizer and
UndefinedBehaviorSanitizer, so that the same tests also check memory use and behaviour. With CXX
(and CC) set, as in CC=clang CXX=clang++ $0, with that compiler in a tree of its own:
build/test-clang++ or build/sanitize-clang++."
case "$#:${1:-}" in
0:)
    sanitize=OFF
    mode=test
    ;;
1:--sanitize)
    sanitize=ON
    mode=sanitize
    ;;
1:-h | 1:--help)
    echo "$usage"
    exit 0
    ;;
*)
    echo "$usage" >&2
    exit 2
    ;;
esac

build=$(scripts/build_dir.sh --name $mode)
scripts/install_deps.sh $mode
scripts/build_dir.sh "$build"
cmake -S . -B "$build" -DWARNINGS_AS_ERRORS=ON -DSANITIZE=$sanitize >/dev/null
cmake --build "$build" --parallel "$(nproc)"
scripts=$(pwd)/scripts
cd "$build"
exec "$scripts/ctest_with_skips.py" --output-on-failure --parallel "$(nproc)"
