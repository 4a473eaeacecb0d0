#!/bin/sh
# Makes the Debian package of the programs, with their desktop entries, icons and metainfo
# (packaging/), from the run command's build tree, with CPack's DEB generator; its Depends are
# what dpkg-shlibdeps finds that the programs need on this release. Prints the package's path.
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
# In a folder of its own, which holds the latest package only.
rm -rf build/package
cpack --config "$build/CPackConfig.cmake" -B build/package >/dev/null
rm -rf build/package/_CPack_Packages
ls "$PWD"/build/package/*.deb
