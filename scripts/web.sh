#!/bin/sh
# Builds every program of the tree as a web page, with emscripten for WebAssembly and WebGL 2, in
# build/web, and serves the pages on 127.0.0.1, printing their address; with --out DIR, writes
# them into DIR for any static host instead, and serves nothing.
set -eu

usage="usage: $0 [--port PORT | --out DIR]
Builds every program as a web page (WebAssembly and WebGL 2) in build/web and serves the pages on
this machine alone, at http://127.0.0.1:8000/ (or PORT; where 8000 is taken, another, which it
prints): open the address in a browser. With --out DIR, writes the pages into DIR instead, for
any static web server to publish: index.html, and NAME.html, NAME.js and NAME.wasm for each
program."
port=""
out=""
while [ $# -gt 0 ]; do
    case $1 in
    --port | --out)
        if [ $# -lt 2 ] || [ -z "$2" ]; then
            echo "$usage" >&2
            exit 2
        fi
        if [ "$1" = --port ]; then
            case $2 in
            *[!0123456789]*)
                echo "$usage" >&2
                exit 2
                ;;
            esac
            port=$2
        else
            out=$2
        fi
        shift
        ;;
    -h | --help)
        echo "$usage"
        exit 0
        ;;
    *)
        echo "$usage" >&2
        exit 2
        ;;
    esac
    shift
done
if [ -n "$port" ] && [ -n "$out" ]; then
    echo "$usage" >&2
    exit 2
fi
# DIR is the caller's, from the folder where it was called.
case $out in
'' | /*) ;;
*) out=$(pwd)/$out ;;
esac
cd "$(dirname "$0")/.."

build=build/web
scripts/install_deps.sh web
scripts/build_dir.sh --build-with emcmake "$build" \
    "-DBUILD_TESTING=OFF -DWARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=Release"

# Writes the pages of the programs that the build lists into the folder $1.
write_pages() {
    mkdir -p "$1"
    cp "$build/index.html" "$1/"
    while IFS= read -r program; do
        cp "$build/$program.html" "$build/$program.js" "$build/$program.wasm" "$1/"
    done <"$build/programs.txt"
}

if [ -n "$out" ]; then
    write_pages "$out"
    echo "Wrote the pages into $out: index.html and, for each program, NAME.html, NAME.js and" \
        "NAME.wasm ($(paste -s -d ' ' "$build/programs.txt"))"
    exit 0
fi
# The pages alone are served, not the build tree around them.
rm -rf "$build/site"
write_pages "$build/site"
exec python3 scripts/serve_pages.py ${port:+--port "$port"} "$build/site"
