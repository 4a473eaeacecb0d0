#!/bin/sh
# Makes the Debian package of the programs, with their desktop entries, icons and metainfo
# (packaging/), from the run command's build tree, with CPack's DEB generator; its Depends are
# what dpkg-shlibdeps finds that the programs need on this release. Prints the package's path.
# Its files are dated by SOURCE_DATE_EPOCH, by default the time of the commit checked out, so that
# the same commit makes the same bytes on the same release.
# Usage: scripts/package.sh
set -eu
cd "$(dirname "$0")/.."
if [ $# -ne 0 ]; then
    echo "usage: $0" >&2
    exit 2
fi

build=$(scripts/build_dir.sh --name run)
scripts/install_deps.sh package
scripts/build_dir.sh --build "$build" "-DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release"
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git log -1 --format=%ct 2>/dev/null); then
    export SOURCE_DATE_EPOCH="$epoch"
fi
# In a folder of its own, which holds the latest package only.
rm -rf build/package
cpack --config "$build/CPackConfig.cmake" -B build/package >/dev/null
rm -rf build/package/_CPack_Packages
ls "$PWD"/build/package/*.deb
