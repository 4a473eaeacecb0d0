#!/bin/sh
# Builds everything with warnings as errors and runs every test. Each test starts a private
# Xvfb display and uses Mesa's software renderer, so no window reaches the user's screen.
# Usage: test.sh [--sanitize]. With --sanitize the build (in build/sanitize) has AddressSanitizer
# and UndefinedBehaviorSanitizer, so that the same tests also check memory use and behaviour.
set -eu
cd "$(dirname "$0")/.."

case "${1:-}" in
"")
    build=build/test
    sanitize=OFF
    ;;
--sanitize)
    build=build/sanitize
    sanitize=ON
    ;;
*)
    echo "usage: $0 [--sanitize]" >&2
    exit 2
    ;;
esac

scripts/install_deps.sh test
cmake -S . -B "$build" -DWARNINGS_AS_ERRORS=ON -DSANITIZE=$sanitize >/dev/null
cmake --build "$build" --parallel
cd "$build"
ctest --output-on-failure --parallel "$(nproc)"
