#!/bin/sh
# Builds the programs, their scene loops and the benchmark's reference loops, then measures them
# on a private Xvfb display with Mesa's software renderer. Arguments go to bench/bench.py:
# --frames N, --rounds R. With CXX (and CC) set, with that compiler in a tree of its own, such as
# build/bench-clang++.
set -eu
cd "$(dirname "$0")/.."

# Asked for its usage, it says it before it installs or builds anything.
for arg; do
    case $arg in -h | --help) exec python3 bench/bench.py --help ;; esac
done

build=$(scripts/build_dir.sh --name bench)
# The probe that ends the runs is built with the tests.
scripts/install_deps.sh test
scripts/build_dir.sh --build "$build" -DCMAKE_BUILD_TYPE=Release --target benchmark glfw_probe
DEMO_BUILD_DIR="$PWD/$build" exec python3 bench/bench.py "$@"
