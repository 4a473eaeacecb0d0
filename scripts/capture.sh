#!/bin/sh
# Makes the icons of the programs with a menu entry, and the screenshot that their metainfo names,
# from real frames of the programs (scripts/capture.py), built as for the tests and run on a
# private Xvfb display with Mesa's software renderer, each as its add_demo() line says: the icons
# in packaging/icons/NAME/, and the screenshot, the whole window at the icons' step, as
# docs/NAME.png. With no NAME, those of every program with a menu entry, and then the README's
# other pictures in docs/. capture.sh icons DIR makes only the icons, into DIR/NAME/, as the tests
# do. A build tree given in DEMO_BUILD_DIR (the tests') is the caller's, and not built.
# Usage: capture.sh [NAME...] | icons DIR [NAME...]
set -eu
usage="usage: $0 [NAME...] | icons DIR [NAME...]"
icons=packaging/icons
docs=yes
if [ "${1:-}" = icons ]; then
    if [ $# -lt 2 ]; then
        echo "$usage" >&2
        exit 2
    fi
    icons=$(realpath -m "$2")
    docs=no
    shift 2
fi
case ${1:-} in
-*)
    echo "$usage" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."

given=yes
if [ -z "${DEMO_BUILD_DIR:-}" ]; then
    # The test command's tree, of the compiler that CXX names, configured so that it lists its
    # programs, with the probe.
    given=no
    build=$(scripts/build_dir.sh --name test)
    scripts/install_deps.sh test
    scripts/build_dir.sh --build "$build" -DWARNINGS_AS_ERRORS=ON --target glfw_probe
    DEMO_BUILD_DIR="$PWD/$build"
    export DEMO_BUILD_DIR
fi
# One line a program that the install holds, NAME APP_ID ICON_STEP ICON_CROP SCALING TITLE for
# one with a menu entry (packaging/desktop.cmake), NAME alone for the others.
installed=$DEMO_BUILD_DIR/installed.txt
menu_entries=$(sed -n 's/^\([^ ]*\) .*/\1/p' "$installed" | paste -s -d ' ' -)
for name in "$@"; do
    case " $menu_entries " in
    *" $name "*) ;;
    *)
        echo "$0: no program $name with a menu entry in $DEMO_BUILD_DIR: its add_demo() line" \
            "gives it one (README.md, \"Adding a program\")" >&2
        exit 2
        ;;
    esac
done
names=${*:-$menu_entries}
if [ $given = no ] && [ -n "$names" ]; then
    # shellcheck disable=SC2086 # a target a word
    scripts/build_dir.sh --build "$build" -DWARNINGS_AS_ERRORS=ON --target $names
fi

# Each icon is the square of the frame at each size of the hicolor theme that
# packaging/desktop.cmake installs.
sizes=$(sed -n 's/^set(DEMO_ICON_SIZES \(.*\))$/\1/p' packaging/desktop.cmake)
while read -r name _ step crop scaling _ <&3; do
    case " $names " in
    *" $name "*) ;;
    *) continue ;;
    esac
    nearest=""
    [ "$scaling" = average ] || nearest=--nearest
    mkdir -p "$icons/$name"
    for size in $sizes; do
        # shellcheck disable=SC2086 # --nearest or no word
        scripts/capture.py --crop "$crop" --scale "${size}x$size" $nearest -- "$name" "$step" \
            "$icons/$name/${size}x$size.png"
    done
    if [ $docs = yes ]; then
        mkdir -p docs
        scripts/capture.py -- "$name" "$step" "docs/$name.png"
        echo "$name: its icons in $icons/$name/, its screenshot docs/$name.png"
    fi
done 3<"$installed"
if [ $docs = yes ] && [ $# -eq 0 ]; then
    scripts/capture.py --scale 320x240 --nearest --delay 10 sweep_line 0:2000:50 \
        docs/sweep_line.gif
    scripts/capture.py --crop 100x75+490+157 --scale 400% --nearest dot_animation 305 \
        docs/dot_animation_detail.png
    scripts/capture.py --crop 384x288+384+24 --scale 200% --nearest \
        -- dot_animation -60:450:3 docs/dot_animation.gif
    ls -l docs
fi
