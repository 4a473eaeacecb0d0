#!/bin/sh
# Builds everything in build/run, so that `cmake --install build/run` can follow, and runs one
# of the programs built there in a window. Usage: run.sh [PROGRAM], sweep_line by default.
set -eu
cd "$(dirname "$0")/.."

if [ $# -gt 1 ]; then
    echo "usage: $0 [PROGRAM]" >&2
    exit 2
fi
program=${1:-sweep_line}

scripts/install_deps.sh run
cmake -S . -B build/run -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/run --parallel
# add_demo() lists the programs, one a line; nothing else there is run.
if ! grep -qxF -- "$program" build/run/programs.txt; then
    echo "$0: no program $program in build/run; the programs built there:" >&2
    sed 's/^/    /' build/run/programs.txt >&2
    exit 2
fi
exec "build/run/$program"
