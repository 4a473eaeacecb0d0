#!/bin/sh
# Installs what is missing for building (run) or for building and testing (test), judged by the
# tools themselves, so that the check holds on any distribution. Where there is apt-get, it
# installs the Debian packages that bring what is missing (with sudo when not root); elsewhere it
# prints what is missing and the install command of the distribution that os-release names, and
# fails. Nothing is installed when all is there. Usage: install_deps.sh run|test|sanitize|package
# (package: for building and for making the Debian package, scripts/package.sh)
# INSTALL_DEPS_OS_RELEASE names another os-release file (for the tests).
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
# Whether the compiler that CMake takes is clang, whose packages differ: $CXX's command, which
# may come with flags and a folder.
compiler=${CXX:-c++}
compiler=${compiler%% *}
case ${compiler##*/} in
clang*) compiler="-clang" ;;
*) compiler="" ;;
esac
# The checks that cmake_finds answers come after the compiler, the build tool and CMake it needs.
run_checks="c++17$compiler $build_tool cmake-3.16 glfw-3.3 glad-2 setpriv"
package_checks="dpkg-shlibdeps file"
test_checks="$run_checks $package_checks lintian desktop-file-validate appstreamcli python3 clang-format gtest xlib Xvfb xdotool swrast apitrace valgrind
    imagemagick gifsicle lavapipe locales $compositor_checks"
mode=${1:-}
case $mode in
run) checks=$run_checks ;;
package) checks="$run_checks $package_checks" ;;
test) checks=$test_checks ;;
sanitize) checks="$test_checks sanitizers$compiler" ;;
*)
    echo "usage: $0 run|test|sanitize|package" >&2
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
tmp=$(mktemp -d) || cannot_check "no scratch folder (mktemp -d failed)"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM
# Measured, the checks write under 1 MB there (cmake/find_deps' build tree, a sanitized program);
# 16 MB leaves room.
free=$(df -Pk "$tmp" 2>/dev/null | awk 'NR == 2 { print $4 }') || free=""
[ -z "$free" ] || [ "$free" -ge 16384 ] ||
    cannot_check "only $free kB are free in $tmp, where it takes 16 MB"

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

# The compiler command that CMake takes: $CXX, else the first of c++, g++ and clang++.
compiler_command() {
    echo "${CXX:-$(first_command c++ g++ clang++)}"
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
    [ "$compiler" != -clang ] || shared=-shared-libsan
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
        case " $missing " in
        *" c++17"*) cmake_cxx=$(first_command c++ g++ clang++) ;;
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
    case $1 in
    c++17 | c++17-clang) have_cxx17 ;;
    sanitizers | sanitizers-clang) have_sanitizers ;;
    make) [ -n "$(first_command gmake make)" ] ;;
    ninja) [ -n "$(first_command ninja-build ninja samu)" ] ;;
    cmake-3.16) have_cmake ;;
    glfw-3.3 | glad-2 | gtest | xlib) cmake_finds "$1" ;;
    swrast) in_directories swrast_dri.so "$dri_directories" ;;
    imagemagick) [ -x /usr/bin/convert ] && [ -x /usr/bin/mogrify ] ;;
    lavapipe) in_directories 'vulkan/icd.d/lvp_icd*.json' "$data_directories" ;;
    locales) [ -f "${I18NPATH:-/usr/share/i18n}/locales/tr_TR" ] ;;
    *) [ -n "$(first_command "$1")" ] ;;
    esac
}

# The scratch folder, and the compiler where there is one, are tried first: a compiler that is
# there builds an empty program, unless the machine itself stops it.
echo 'int main() { return 0; }' >"$tmp/empty.cpp" || cannot_check "writing in $tmp failed"
cxx=$(compiler_command)
if [ -n "$cxx" ] && command -v "${cxx%% *}" >/dev/null 2>&1; then
    # shellcheck disable=SC2086 # $CXX may carry flags, as CMake allows
    $cxx "$tmp/empty.cpp" -o "$tmp/empty" ||
        cannot_check "$cxx could not build an empty program in $tmp (above)"
fi

missing=""
for check in $checks; do
    have "$check" || missing="$missing $check"
done
[ -z "$missing" ] && exit 0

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

# Prints the missing checks that are the compositors' (1), or those that are not (0).
missing_of() {
    for check in $missing; do
        case " $compositor_checks " in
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
