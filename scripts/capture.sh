#!/bin/sh
# Makes the README's pictures in docs/, and the programs' icons in packaging/icons/, from real
# frames of the programs (scripts/capture.py), built as for the tests and run on a private Xvfb
# display with Mesa's software renderer. capture.sh icons DIR makes only the icons, into DIR, as
# the tests do. A build tree given in DEMO_BUILD_DIR (the tests') is the caller's, and not built.
# Usage: capture.sh [icons DIR]
set -eu
icons=packaging/icons
if [ $# -eq 2 ] && [ "$1" = icons ]; then
    icons=$(realpath -m "$2")
elif [ $# -ne 0 ]; then
    echo "usage: $0 [icons DIR]" >&2
    exit 2
fi
cd "$(dirname "$0")/.."

if [ -z "${DEMO_BUILD_DIR:-}" ]; then
    # The test command's tree, of the compiler that CXX names.
    build=$(scripts/build_dir.sh --name test)
    scripts/install_deps.sh test
    scripts/build_dir.sh --build "$build" -DWARNINGS_AS_ERRORS=ON \
        --target sweep_line dot_animation glfw_probe
    export DEMO_BUILD_DIR="$PWD/$build"
fi
# Each icon is a square of a frame, at each size of the hicolor theme that packaging/desktop.cmake
# installs: the line with its trail and the dark beyond, scaled by averaging, and the dot with
# black around it, grown by whole pixels.
sizes=$(sed -n 's/^set(DEMO_ICON_SIZES \(.*\))$/\1/p' packaging/desktop.cmake)
mkdir -p "$icons/sweep_line" "$icons/dot_animation"
for size in $sizes; do
    scripts/capture.py --crop 300x300+225+150 --scale "${size}x$size" sweep_line 1250 \
        "$icons/sweep_line/${size}x$size.png"
    scripts/capture.py --crop 16x16+532+187 --scale "${size}x$size" --nearest dot_animation 305 \
        "$icons/dot_animation/${size}x$size.png"
done
[ $# -eq 0 ] || exit 0

mkdir -p docs
scripts/capture.py sweep_line 1250 docs/sweep_line.png
scripts/capture.py --scale 320x240 --nearest --delay 10 sweep_line 0:2000:50 docs/sweep_line.gif
scripts/capture.py dot_animation 305 docs/dot_animation.png
scripts/capture.py --crop 100x75+490+157 --scale 400% --nearest dot_animation 305 \
    docs/dot_animation_detail.png
scripts/capture.py --crop 384x288+384+24 --scale 200% --nearest \
    -- dot_animation -60:450:3 docs/dot_animation.gif
ls -l docs "$icons"/*
