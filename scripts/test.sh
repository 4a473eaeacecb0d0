#!/bin/sh
# Builds everything with warnings as errors and runs every test. Each test starts a private
# Xvfb display and uses Mesa's software renderer, so no window reaches the user's screen.
set -eu
cd "$(dirname "$0")/.."

scripts/install_deps.sh test
cmake -S . -B build/test -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build/test --parallel
cd build/test
ctest --output-on-failure --parallel "$(nproc)"
