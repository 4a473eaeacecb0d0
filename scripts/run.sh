#!/bin/sh
# Builds the programs and runs one of them in a window. Usage: run.sh [sweep_line|dot_animation]
set -eu
cd "$(dirname "$0")/.."

program=${1:-sweep_line}
case "$program" in
sweep_line | dot_animation) ;;
*)
    echo "usage: $0 [sweep_line|dot_animation]" >&2
    exit 2
    ;;
esac

scripts/install_deps.sh run
cmake -S . -B build/run -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/run --parallel --target "$program"
exec "build/run/$program"
