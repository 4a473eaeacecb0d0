#!/bin/sh
# Installs what is missing for building (run) or for building and testing (test), judged by the
# tools themselves, so that the check holds on any distribution. Where there is apt-get, it
# installs the Debian packages that bring what is missing (with sudo when not root); elsewhere it
# prints what is missing and the install command of the distribution that os-release names, and
# fails. Nothing is installed when all is there.
# Usage: install_deps.sh run|test|sanitize|package|web|web-test
# (package: for building and for making the Debian package, scripts/package.sh; web: for building
# the programs' web pages with emscripten and serving them, scripts/web.sh; web-test: web, and a
# headless Chromium for the web's tests, scripts/test.sh --web)
# A call that finds nothing missing keeps what its costly checks found, and a later call in the
# same state answers them from that (see "The answers kept" below). INSTALL_DEPS_OS_RELEASE names
# another os-release file, and INSTALL_DEPS_CACHE another folder for the answers (for the tests).
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)

# What is checked, and the package that brings it, a column a distribution, headed by its
# os-release ID (a distribution that is LIKE one takes its column), the install command first.
# apt-get installs the Debian ones; the others are named in the message. Those of Fedora, Arch,
# openSUSE and Alpine come from their package indexes and were not tried. A comma joins two
# words of an entry.
#   c++17         the C++ compiler that CMake picks ($CXX, else c++, g++, clang++) builds C++17;
#                 c++17-clang where $CXX names clang
#   sanitizers    that compiler links a program with AddressSanitizer and UBSan (mode sanitize);
#                 sanitizers-clang for clang, whose runtime comes apart from it
#   make, ninja   the build tool of CMake's generator (Ninja when CMAKE_GENERATOR says so)
#   glfw-3.3      find_package(glfw3 3.3), gtest: find_package(GTest), xlib: Xlib's header and
#                 library, glad-2: the glad 2 generator (cmake/find_glad.cmake), all as CMake
#                 finds them, in cmake/find_deps
#   swrast        Mesa's software OpenGL driver, swrast_dri.so, where Mesa looks for it
#   imagemagick   /usr/bin/convert and /usr/bin/mogrify, which scripts/capture.py runs
#   lavapipe      Mesa's Vulkan software driver (lvp_icd*.json), which zink runs on
#   locales       glibc's source of the Turkish locale, which the tests make a locale of
#                 (localedef) to run the commands where [a-z] and the case of i differ from C
#   emscripten    its commands emcc and emcmake (mode web); its package brings the clang, Node
#                 and binaryen that they run
#   headless-chromium  a Chromium that runs headless, by a name that tests/harness/browser.py
#                 looks for (mode web-test): Debian's headless shell, without the desktop that
#                 its recommends bring, as the compositors come
#   others        the command of that name (dpkg-shlibdeps and file for CPack's Debian package,
#                 lintian, desktop-file-validate and appstreamcli for the tests of it)
# The Wayland compositors' rows follow, from their modules (below).
packages="
# check       debian               fedora                arch              opensuse              alpine
install       apt-get,install      dnf,install           pacman,-S,--needed zypper,install       apk,add
c++17         g++                  gcc-c++               gcc               gcc-c++               g++
c++17-clang   clang                clang                 clang             clang                 clang
sanitizers    g++                  libasan,libubsan      gcc               libasan8,libubsan1    gcc
sanitizers-clang libclang-rt-dev    compiler-rt           compiler-rt       clang                 compiler-rt
make          make                 make                  make              make                  make
ninja         ninja-build          ninja-build           ninja             ninja                 samurai
cmake-3.16    cmake                cmake                 cmake             cmake                 cmake
glfw-3.3      libglfw3-dev         glfw-devel            glfw              libglfw-devel         glfw-dev
glad-2        python3-glad         glad2                 glad              python3-glad2         py3-glad
python3       python3              python3               python            python3               python3
clang-format  clang-format         clang-tools-extra     clang             clang-tools           clang-extra-tools
gtest         libgtest-dev         gtest-devel           gtest             gtest                 gtest-dev
xlib          libx11-dev           libX11-devel          libx11            libX11-devel          libx11-dev
Xvfb          xvfb                 xorg-x11-server-Xvfb  xorg-server-xvfb  xorg-x11-server-Xvfb  xvfb
xdotool       xdotool              xdotool               xdotool           xdotool               xdotool
swrast        libgl1-mesa-dri      mesa-dri-drivers      mesa              Mesa-dri              mesa-dri-gallium
apitrace      apitrace             apitrace              apitrace          apitrace              apitrace
valgrind      valgrind             valgrind              valgrind          valgrind              valgrind
imagemagick   imagemagick          ImageMagick           imagemagick       ImageMagick           imagemagick
gifsicle      gifsicle             gifsicle              gifsicle          gifsicle              gifsicle
setpriv       util-linux           util-linux            util-linux        util-linux            setpriv
lavapipe      mesa-vulkan-drivers  mesa-vulkan-drivers   vulkan-swrast     libvulkan_lvp         mesa-vulkan-swrast
locales       locales              glibc-locale-source   glibc             glibc-i18ndata        musl-locales
dpkg-shlibdeps dpkg-dev            dpkg-dev              dpkg              dpkg                  dpkg-dev
file          file                 file                  file              file                  file
lintian       lintian              lintian               lintian           lintian               lintian
desktop-file-validate desktop-file-utils desktop-file-utils desktop-file-utils desktop-file-utils desktop-file-utils
appstreamcli  appstream            appstream             appstream         AppStream             appstream
emscripten    emscripten           emscripten            emscripten        emscripten            emscripten
headless-chromium chromium-headless-shell chromium       chromium          chromium              chromium
"

# Each compositor that the tests run in has its rows in its module (PACKAGES, between a line
# 'PACKAGES = """' and the next '"""'), read here as text; they are commands all. A Debian
# entry may be a|b: the first that the release has (Debian 12's libkf5screen-bin and Qt 5's
# Wayland platform, where 13 has libkscreen-bin and Qt 6's). A compositor's recommends are the
# rest of a desktop, which the tests do not run: they are left out.
compositor_packages=$(awk '/^PACKAGES = """/ { inside = 1; next } /^"""/ { inside = 0 }
    inside && !seen[$1]++' "$source_dir"/tests/harness/compositors/*.py)
compositor_checks=$(echo "$compositor_packages" | awk '{ print $1 }' | tr '\n' ' ')
packages="$packages$compositor_packages
"

case ${CMAKE_GENERATOR:-} in
Ninja*) build_tool="ninja" ;;
*) build_tool="make" ;;
esac
# Where Mesa looks for its DRI drivers (Debian, Fedora and openSUSE, Arch, Alpine), and the Vulkan
# loader for drivers' manifests, under vulkan/icd.d.
dri_directories='/usr/lib/*/dri:/usr/lib64/dri:/usr/lib/dri:/usr/lib/xorg/modules/dri'
dri_directories=${LIBGL_DRIVERS_PATH:-$dri_directories}
data_directories=${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
# The suffix of the compiler's checks: -clang where the compiler that CMake takes is clang,
# whose packages differ. $CXX's command may come with flags and a folder.
cxx_command=${CXX:-c++}
cxx_command=${cxx_command%% *}
case ${cxx_command##*/} in
clang*) compiler_suffix=-clang ;;
*) compiler_suffix="" ;;
esac
# The checks that cmake_finds answers come after the compiler, the build tool and CMake it needs.
run_checks="c++17$compiler_suffix $build_tool cmake-3.16 glfw-3.3 glad-2 setpriv"
package_checks="dpkg-shlibdeps file"
# The web's pages are served with Python's own server.
web_checks="$build_tool cmake-3.16 emscripten python3"
test_checks="$run_checks $package_checks lintian desktop-file-validate appstreamcli python3 clang-format gtest xlib Xvfb xdotool swrast apitrace valgrind
    imagemagick gifsicle lavapipe locales $compositor_checks"
mode=${1:-}
case $mode in
run) checks=$run_checks ;;
package) checks="$run_checks $package_checks" ;;
test) checks=$test_checks ;;
sanitize) checks="$test_checks sanitizers$compiler_suffix" ;;
web) checks=$web_checks ;;
web-test) checks="$web_checks headless-chromium" ;;
*)
    echo "usage: $0 run|test|sanitize|package|web|web-test" >&2
    exit 2
    ;;
esac

# A check that cannot run at all (a full disk, no file descriptors left) must not count what it
# looks for as missing, and install what is there: it ends the script, with nothing installed.
# (Standard output becomes standard error for good, which takes no spare descriptor.)
cannot_check() {
    exec >&2
    echo "${0##*/}: cannot check what is installed: $*; nothing was installed"
    exit 1
}

# Measured, the compiler and CMake need 16 descriptors open at once; a limit of 32 leaves room.
# shellcheck disable=SC3045 # dash, bash and busybox's sh all have ulimit -n
descriptors=$(ulimit -n)
[ "$descriptors" = unlimited ] || [ "$descriptors" -ge 32 ] ||
    cannot_check "only $descriptors files may be open at once (ulimit -n), where it takes 32"
# The scratch folder goes at the end.
tmp=""
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

# Prints the first of the commands given that is on PATH.
first_command() {
    for command in "$@"; do
        if command -v "$command" >/dev/null 2>&1; then
            echo "$command"
            return
        fi
    done
}

# Whether a file matching $1 lies in one of the colon-separated directories $2 (globs allowed).
in_directories() {
    (
        IFS=:
        for directory in $2; do
            for file in "$directory"/$1; do
                [ -e "$file" ] && exit 0
            done
        done
        exit 1
    )
}

# The commands that CMake takes for a compiler, and for each build tool, in its order.
compilers="c++ g++ clang++"
make_commands="gmake make"
ninja_commands="ninja-build ninja samu"

# The compiler command that CMake takes: $CXX, else the first of $compilers.
compiler_command() {
    # shellcheck disable=SC2086 # a list of names
    echo "${CXX:-$(first_command $compilers)}"
}

have_cxx17() {
    cxx=$(compiler_command)
    [ -n "$cxx" ] || return 1
    cat >"$tmp/cxx17.cpp" <<'EOF' || cannot_check "writing in $tmp failed"
template <typename... T> constexpr int sum(T... values) { return (values + ... + 0); }
struct pair { int first, second; };
int main() {
    auto [first, second] = pair{1, 2};
    if constexpr (sum(1, 2) == 3) return first + second - 3;
    return 1;
}
EOF
    # shellcheck disable=SC2086 # $CXX may carry flags, as CMake allows
    $cxx -std=c++17 "$tmp/cxx17.cpp" -o "$tmp/cxx17" >/dev/null 2>&1
}

have_sanitizers() {
    cxx=$(compiler_command)
    [ -n "$cxx" ] || return 1
    echo 'int main() { return 0; }' >"$tmp/sanitized.cpp"
    shared=""
    [ "$compiler_suffix" != -clang ] || shared=-shared-libsan
    # shellcheck disable=SC2086 # $CXX may carry flags, as CMake allows
    $cxx -fsanitize=address,undefined $shared "$tmp/sanitized.cpp" -o "$tmp/sanitized" \
        >/dev/null 2>&1
}

have_cmake() {
    version=$(cmake --version 2>/dev/null |
        sed -n 's/^cmake version \([0-9]*\)\.\([0-9]*\).*/\1 \2/p')
    [ -n "$version" ] || return 1
    # shellcheck disable=SC2086 # major and minor
    set -- $version
    [ "$1" -gt 3 ] || { [ "$1" -eq 3 ] && [ "$2" -ge 16 ]; }
}

# cmake/find_deps is configured once, when the first check that it answers comes. It looks for
# packages, which any compiler of this machine finds alike: where the one named is missing
# (CXX=clang++ before clang is installed), it runs with another. Without any compiler, the build
# tool or CMake it cannot, and what it would check counts as missing.
cmake_missing=""
configured=no
cmake_finds() {
    if [ $configured = no ]; then
        configured=yes
        cmake_cxx=$(compiler_command)
        # shellcheck disable=SC2086 # a list of names
        case " $missing " in
        *" c++17"*) cmake_cxx=$(first_command $compilers) ;;
        esac
        case " $missing " in
        *" $build_tool "* | *" cmake-3.16 "*) cmake_cxx="" ;;
        esac
        if [ -z "$cmake_cxx" ]; then
            cmake_missing="glfw-3.3 glad-2 gtest xlib"
        else
            with_tests=ON
            case $mode in run | package) with_tests=OFF ;; esac
            # Its output is kept in memory: a log file would be lost on a full disk.
            if ! output=$(CXX=$cmake_cxx cmake -S "$source_dir/cmake/find_deps" \
                -B "$tmp/find_deps" -DWITH_TESTS=$with_tests 2>&1); then
                [ -z "$output" ] || echo "$output" >&2
                cannot_check "the CMake project that looks for the packages (cmake/find_deps)" \
                    "failed${output:+ (above)}"
            fi
            cmake_missing=$(cat "$tmp/find_deps/missing")
        fi
    fi
    case " $cmake_missing " in
    *" $1 "*) return 1 ;;
    esac
}

have() {
    # shellcheck disable=SC2086 # lists of names
    case $1 in
    c++17 | c++17-clang) [ $kept = yes ] || have_cxx17 ;;
    sanitizers | sanitizers-clang) [ $kept = yes ] || have_sanitizers ;;
    make) [ -n "$(first_command $make_commands)" ] ;;
    ninja) [ -n "$(first_command $ninja_commands)" ] ;;
    cmake-3.16) have_cmake ;;
    glfw-3.3 | glad-2 | gtest | xlib) [ $kept = yes ] || cmake_finds "$1" ;;
    swrast) in_directories swrast_dri.so "$dri_directories" ;;
    imagemagick) [ -x /usr/bin/convert ] && [ -x /usr/bin/mogrify ] ;;
    lavapipe) in_directories 'vulkan/icd.d/lvp_icd*.json' "$data_directories" ;;
    locales) [ -f "${I18NPATH:-/usr/share/i18n}/locales/tr_TR" ] ;;
    emscripten) [ -n "$(first_command emcc)" ] && [ -n "$(first_command emcmake)" ] ;;
    headless-chromium) [ -n "$(first_command chromium-headless-shell chromium chromium-browser)" ] ;;
    *) [ -n "$(first_command "$1")" ] ;;
    esac
}

# Prints the folder $1 as it lies (no symbolic link in its path) where no one but this user and
# root may rename or replace it or a folder above it: each of those is theirs and writable by no
# one else but where it is sticky (/tmp, where no one may rename what is not theirs); and, unless
# $2 is "shared", where the folder itself is this user's and open to no one else. Fails where
# not. (test -O compares the owner with this process's own user, with no command to run.)
private_folder() {
    (
        CDPATH='' cd "$1" 2>/dev/null || exit 1
        folder=$(pwd -P)
        kind=${2:-private}
        path=$folder
        set -f
        while :; do
            # shellcheck disable=SC2046 # the fields of its line
            set -- $(LC_ALL=C ls -ldn "$path" 2>/dev/null)
            # shellcheck disable=SC3067 # dash, bash, ksh and busybox's sh all have test -O
            [ -O "$path" ] || [ "${3:-}" = 0 ] || exit 1
            if [ "$path" = "$folder" ] && [ "$kind" = private ]; then
                case ${1:-} in drwx------ | drwx------.) ;; *) exit 1 ;; esac
            else
                case ${1:-} in
                d????[!w]??[!w]? | d????[!w]??[!w]?. | d????????[tT] | d????????[tT].) ;;
                *) exit 1 ;;
                esac
            fi
            [ "$path" != / ] || break
            path=${path%/*}
            path=${path:-/}
        done
        printf '%s\n' "$folder"
    )
}

# What the commands make in TMPDIR (this script's scratch folder, the compiler's files, the
# tests' folders) they run or read: in a TMPDIR where another user could rename it away and put
# theirs in its place, that user's code would run (cmake -B takes what a build tree holds). Every
# command runs this script first, so it refuses such a TMPDIR for all of them, before anything.
tmpdir=${TMPDIR:-/tmp}
if ! private_folder "$tmpdir" shared >/dev/null; then
    echo "${0##*/}: TMPDIR $tmpdir is a folder where another user could replace what this" \
        "command makes (it, or a folder above it, is another user's, or others may write in it" \
        "without the sticky bit): set TMPDIR to a folder of your own, or unset it" >&2
    exit 1
fi

# The answers kept. The costly checks (the compiler's, the sanitizers', cmake/find_deps', with
# the scratch folder and the empty program first) take the answer of an earlier call that found
# nothing missing in the same state: the checks and this source tree; the variables that the
# compiler, CMake and glad read; this script and the project's CMake code; the package database;
# each command that they run, as PATH finds it; and (in the answer) each of those commands and
# what CMake found, as they were, which tells of a tool or library installed by hand. The other
# checks look at a command or a file, which costs no more than knowing it again: they run on
# every call.
# Where dpkg keeps no database (DPKG_ADMINDIR, as dpkg takes it), no record of a package removed
# is there to read, and each call checks anew.
dpkg=${DPKG_ADMINDIR:-/var/lib/dpkg}
# Under the source tree's build trees, which the commands own already, and gone with them.
cache=${INSTALL_DEPS_CACHE:-$source_dir/build/install_deps}

costly_state() {
    printf '%s\n' "$source_dir" "$mode: $checks"
    # Besides the compiler's and the loader's, CMake's own (CMAKE_*, INCLUDE and LIB for
    # find_path and find_library, NAME_DIR and NAME_ROOT for each package NAME that
    # cmake/find_deps looks for) and Python's, which glad runs on.
    find_packages=$(awk 'match($0, /find_package\([A-Za-z0-9_]+/) {
        print substr($0, RSTART + 13, RLENGTH - 13) }' "$source_dir/cmake/find_deps/CMakeLists.txt")
    env | awk -v packages="$(echo "$find_packages" | tr '\n' ' ')" '
        BEGIN {
            n = split(packages, names, " ")
            for (i = 1; i <= n; i++) {
                read[names[i] "_DIR"]
                read[names[i] "_ROOT"]
                read[toupper(names[i]) "_ROOT"]
            }
        }
        { name = $0; sub(/=.*/, "", name) }
        name in read || name ~ /^(CMAKE_|GCC_|CCC_|LD_|PYTHON)/ ||
            name ~ /^(PATH|HOME|CC|CXX|CFLAGS|CXXFLAGS|CPPFLAGS|LDFLAGS|CPATH|C_INCLUDE_PATH)$/ ||
            name ~ /^(CPLUS_INCLUDE_PATH|LIBRARY_PATH|COMPILER_PATH|INCLUDE|LIB|MAKEFLAGS)$/' |
        LC_ALL=C sort
    cat "$0" "$source_dir"/cmake/*.cmake "$source_dir"/cmake/find_deps/* | cksum
    # dpkg's journal (updates) holds what it did since it last wrote status.
    printf '%s\n' "$dpkg"
    cat "$dpkg/status" "$dpkg"/updates/* 2>/dev/null | cksum
    # Each word of $CXX but its flags, the compilers, CMake, the build tools and the names of the
    # glad generator (cmake/find_glad.cmake).
    set -f
    # shellcheck disable=SC2086 # lists of names
    set -- ${CXX:-} $compilers cmake $make_commands $ninja_commands glad glad2
    set +f
    for name; do
        case $name in -*) continue ;; esac
        printf 'command %s %s\n' "$name" "$(command -v "$name" || true)"
    done
}

# The answer for the state: the state, then the files that it rests on (the paths given) and
# their identities (inode, mode, links, owner, size and time to the minute, or why there is
# none). The answer file's own time is when the checks began: what changed later is newer.
answer() {
    printf '%s\n' "$state"
    if [ $# -gt 0 ]; then
        printf 'found %s\n' "$@"
        LC_ALL=C TZ=UTC0 ls -lLidn "$@" 2>&1 || true
    fi
    echo end
}

# Whether the answer kept for the state holds: this user's alone, whole, and what it rests on
# still as it was.
answer_holds() (
    folder=$(private_folder "$cache") || exit 1
    file=$folder/$key
    # shellcheck disable=SC3067
    [ -f "$file" ] && [ -O "$file" ] || exit 1
    case $(LC_ALL=C ls -ln "$file") in
    "-rw------- "* | "-rw-------. "*) ;;
    *) exit 1 ;;
    esac
    text=$(cat "$file") || exit 1
    case $text in
    "$state"*) ;;
    *) exit 1 ;;
    esac
    IFS='
'
    set -f
    # shellcheck disable=SC2046 # one a line
    set -- $(printf '%s\n' "${text#"$state"}" | sed -n 's/^found //p')
    [ "$text" = "$(answer "$@")" ] || exit 1
    [ $# -eq 0 ] || { changed=$(find -H "$@" -prune -newer "$file" 2>&1) && [ -z "$changed" ]; }
)

# Keeps the answer for the state, resting on the commands found and the paths in CMake's cache:
# written whole under another name, then renamed, so that no call reads one in part. Those older
# than a week go (each change to the packages leaves one behind).
remember() (
    # The folders above are the build tree's; private_folder checks them all.
    # shellcheck disable=SC2174
    mkdir -p -m 700 "$cache" 2>/dev/null || exit 0
    folder=$(private_folder "$cache") || exit 0
    IFS='
'
    set -f
    # shellcheck disable=SC2046 # one a line
    set -- $(printf '%s\n' "$state" | sed -n 's/^command [^ ]* \(.*\/.*\)/\1/p'
        awk '/^[^:=]+:(FILE)?PATH=\// { sub(/^[^=]*=/, ""); print }' \
            "$tmp/find_deps/CMakeCache.txt" 2>/dev/null)
    for path; do
        shift
        [ ! -e "$path" ] || set -- "$@" "$path"
    done
    new=""
    trap 'rm -f "$new"' EXIT
    trap 'exit 1' HUP INT TERM
    new=$(mktemp "$folder/.new.XXXXXX" 2>/dev/null) || exit 0
    { answer "$@" >"$new" && touch -r "$tmp/empty.cpp" "$new" && mv -f "$new" "$folder/$key"; } \
        2>/dev/null || true
    find "$folder" -type f -mtime +7 -exec rm -f {} + 2>/dev/null || true
)

kept=no
if [ -f "$dpkg/status" ] && state=$(costly_state); then
    key=$(printf '%s\n' "$state" | cksum | tr ' ' -)
    if answer_holds; then kept=yes; fi
else
    state=""
fi

if [ $kept = no ]; then
    tmp=$(mktemp -d) || cannot_check "no scratch folder (mktemp -d failed)"
    # Measured, the checks write under 1 MB there (cmake/find_deps' build tree, a sanitized
    # program); 16 MB leaves room.
    free=$(df -Pk "$tmp" 2>/dev/null | awk 'NR == 2 { print $4 }') || free=""
    [ -z "$free" ] || [ "$free" -ge 16384 ] ||
        cannot_check "only $free kB are free in $tmp, where it takes 16 MB"
    # The scratch folder, and the compiler where there is one, are tried first: a compiler that
    # is there builds an empty program, unless the machine itself stops it.
    echo 'int main() { return 0; }' >"$tmp/empty.cpp" || cannot_check "writing in $tmp failed"
    cxx=$(compiler_command)
    if [ -n "$cxx" ] && command -v "${cxx%% *}" >/dev/null 2>&1; then
        # shellcheck disable=SC2086 # $CXX may carry flags, as CMake allows
        $cxx "$tmp/empty.cpp" -o "$tmp/empty" ||
            cannot_check "$cxx could not build an empty program in $tmp (above)"
    fi
fi

missing=""
for check in $checks; do
    have "$check" || missing="$missing $check"
done
if [ -z "$missing" ]; then
    # Only an answer that nothing is missing is kept: what is missing is looked for again.
    [ -z "$state" ] || [ $kept = yes ] || remember
    exit 0
fi

# Prints the column of the table that the distribution $1 heads; nothing where none does.
column_of() {
    echo "$packages" | awk -v id="$1" '$1 == "#" && $2 == "check" {
        for (i = 3; i <= NF; i++) if ($i == id) print i - 1 }'
}

# Prints the entries of column $1 of the table for the checks that follow, one a line.
package_entries() {
    column=$1
    shift
    for check; do
        echo "$packages" | awk -v check="$check" -v column="$column" '$1 == check { print $column }'
    done
}

# Prints the packages of column $1 of the table for the checks that follow; a comma joins two.
packages_of() {
    package_entries "$@" | tr ',\n' '  ' | sed 's/ $//'
}

# Prints the missing checks whose packages come without their recommends, the rest of a desktop
# (1): the compositors' and the headless browser's; or those that are not (0).
missing_of() {
    for check in $missing; do
        case " $compositor_checks headless-chromium " in
        *" $check "*) [ "$1" = 0 ] || echo "$check" ;;
        *) [ "$1" = 1 ] || echo "$check" ;;
        esac
    done
}

# Prints the Debian packages of the entries on standard input: of an entry a|b|..., the first
# whose first package apt knows, a comma joining two packages in each.
debian_choices() {
    while read -r entry; do
        chosen=${entry%%|*}
        for choice in $(echo "$entry" | tr '|' ' '); do
            if apt-cache show "${choice%%,*}" >/dev/null 2>&1; then
                chosen=$choice
                break
            fi
        done
        echo "$chosen"
    done | tr ',\n' '  ' | sed 's/ $//'
}

# Installing takes root: this user's own, or sudo's. Without either, what to run as root is said.
sudo=""
as_root=yes
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        sudo="sudo"
    else
        as_root=no
    fi
fi
if command -v apt-get >/dev/null 2>&1; then
    debian=$(column_of debian)
    [ $as_root = no ] || $sudo apt-get update -qq
    # shellcheck disable=SC2046 # the lists are meant to split into words
    others=$(package_entries "$debian" $(missing_of 0) | debian_choices)
    # shellcheck disable=SC2046
    compositors=$(package_entries "$debian" $(missing_of 1) | debian_choices)
    if [ $as_root = no ]; then
        run="apt-get update"
        [ -z "$others" ] || run="$run && apt-get install $others"
        [ -z "$compositors" ] || run="$run && apt-get install --no-install-recommends $compositors"
        echo "${0##*/}: missing:$missing; installing needs root, and this machine has" \
            "no sudo: as root, run $run" >&2
        exit 1
    fi
    echo "Installing: $others${others:+${compositors:+ }}$compositors"
    # shellcheck disable=SC2086 # the lists are meant to split into words
    [ -z "$others" ] || $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $others
    # shellcheck disable=SC2086
    [ -z "$compositors" ] || $sudo env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends $compositors
    exit 0
fi

echo "Missing:$missing" >&2
# shellcheck disable=SC1090 # os-release is a list of shell assignments
distributions=$( (. "${INSTALL_DEPS_OS_RELEASE:-/etc/os-release}" && echo "${ID:-} ${ID_LIKE:-}") \
    2>/dev/null || true)
for distribution in $distributions; do
    column=$(column_of "$distribution")
    [ -n "$column" ] || continue
    install=$(packages_of "$column" install)
    [ $as_root = yes ] && echo "Install them with:" >&2 || echo "Install them as root with:" >&2
    # shellcheck disable=SC2086 # the list is meant to split into words
    echo "    ${sudo:+$sudo }$install $(packages_of "$column" $missing)" >&2
    exit 1
done
echo "Install them with your package manager." >&2
exit 1
