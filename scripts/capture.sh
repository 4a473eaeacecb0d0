#!/bin/sh
# Makes the README's pictures in docs/ from real frames of the programs (scripts/capture.py),
# built as for the tests and run on a private Xvfb display with Mesa's software renderer.
set -eu
cd "$(dirname "$0")/.."

# The test command's tree, of the compiler that CXX names.
build=$(scripts/build_dir.sh --name test)
scripts/install_deps.sh test
scripts/build_dir.sh --build "$build" -DWARNINGS_AS_ERRORS=ON \
    --target sweep_line dot_animation glfw_probe
export DEMO_BUILD_DIR="$PWD/$build"
mkdir -p docs
scripts/capture.py sweep_line 1250 docs/sweep_line.png
scripts/capture.py --scale 320x240 --nearest --delay 10 sweep_line 0:2000:50 docs/sweep_line.gif
scripts/capture.py dot_animation 305 docs/dot_animation.png
scripts/capture.py --crop 100x75+490+157 --scale 400% --nearest dot_animation 305 \
    docs/dot_animation_detail.png
scripts/capture.py --crop 384x288+384+24 --scale 200% --nearest \
    -- dot_animation -60:450:3 docs/dot_animation.gif
ls -l docs
