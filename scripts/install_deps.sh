#!/bin/sh
# Installs the Debian packages that are missing for building (run) or for building and
# testing (test); installs nothing when all are there. Usage: install_deps.sh run|test
set -eu

build_packages="g++ cmake make python3-glad libglfw3-dev"
# Tests: the format checker, the X server and the tools they drive, Mesa's software renderer, the
# tracer, valgrind, and the image tools of scripts/capture.sh, whose pictures are tested too.
test_packages="$build_packages
    clang-format
    python3
    libgtest-dev
    libx11-dev
    xvfb
    xdotool
    libgl1-mesa-dri
    mesa-vulkan-drivers
    weston
    sway
    wtype
    apitrace
    valgrind
    imagemagick
    gifsicle"

case "${1:-}" in
run) packages=$build_packages ;;
test) packages=$test_packages ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

missing=""
for package in $packages; do
    if ! dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
    echo "Missing packages:$missing (install them with your package manager)" >&2
    exit 1
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing:$missing"
$sudo apt-get update -qq
# shellcheck disable=SC2086 # the list is meant to split into words
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
