#!/bin/sh
# Builds the programs, their scene loops and the benchmark's reference loops, then measures them
# on a private Xvfb display with Mesa's software renderer. Arguments go to bench/bench.py:
# --frames N, --rounds R.
set -eu
cd "$(dirname "$0")/.."

# The probe that ends the runs is built with the tests.
scripts/install_deps.sh test
scripts/build_dir.sh build/bench
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench --parallel "$(nproc)" --target benchmark glfw_probe
DEMO_BUILD_DIR="$PWD/build/bench" exec python3 bench/bench.py "$@"
