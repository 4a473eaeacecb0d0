"""scripts/install_deps.sh on machines made of temporary directories: what it counts as missing,
and what it does about it, with apt-get or with a message; and the project's configure, which
finds the glad 2 generator with the code that the script's check uses (cmake/find_glad.cmake).

A machine's PATH holds only what it is given: the few real commands that the script itself runs,
the real compiler, make and CMake where a check needs them, and small fake scripts for the rest.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import compositors, processes
from harness.source_tree import SOURCE_DIR

SCRIPT = os.path.join(SOURCE_DIR, "scripts", "install_deps.sh")

# What the script runs for its own work.
BASICS = ["dirname", "mktemp", "rm", "cat", "sed", "awk", "tr", "env", "df"]
# The C++17 check compiles and links; the probe is a CMake project; the project also needs cc,
# and gzip for its manual pages and changelog.
TOOLCHAIN = ["cmake", "c++", "cc", "make", "as", "ld", "gzip"]
# Checked by their presence on PATH alone, so fakes stand in for them: the compositors' too.
COMMANDS = ["python3", "clang-format", "Xvfb", "xdotool", "apitrace", "valgrind", "gifsicle",
            "setpriv", "dpkg-shlibdeps", "file", "lintian", "desktop-file-validate",
            "appstreamcli"] + sorted({command for module in compositors.modules().values()
                                      for command in module.COMPOSITOR.commands()})
GLAD = shutil.which("glad")
# The C++ compiler of this machine, which the fake compilers run: g++, or clang++ where c++ is.
CXX = shutil.which("c++")

# glad 0.1's command line: the language is --generator, there is no subcommand, and --help
# anywhere prints the whole help.
GLAD1 = r"""
for arg; do
    case $arg in -h | --help)
        echo "usage: glad [-h] [--profile {core,compatibility}] --out-path OUT [--api API]"
        echo "            --generator {c,c-debug,d,nim,pascal,volt} [--extensions EXTENSIONS]"
        exit 0 ;;
    esac
done
echo "glad: error: the following arguments are required: --out-path, --generator" >&2
exit 2
"""
# Logs each call: the user that ran it through sudo, DEBIAN_FRONTEND and the arguments.
APT_GET = 'printf "%s|%s|%s\\n" "${SUDO_USER:-}" "${DEBIAN_FRONTEND:-}" "$*" >>"$APT_GET_LOG"'
# Knows every package but those that APT_UNKNOWN names.
APT_CACHE = 'case " $APT_UNKNOWN " in *" $2 "*) exit 100 ;; esac'
# Like sudo, it resets the environment.
SUDO = 'exec env -i PATH="$PATH" APT_GET_LOG="$APT_GET_LOG" SUDO_USER=tester "$@"'


# What cmake/find_deps finds on a machine that has everything, with the tests (ON) and without
# (OFF): configured once here, for the tests whose machines differ from that one in what the
# project does not look for (answers_shared). Its answers themselves are checked by the tests that
# configure it on each machine.
FIND_DEPS_ANSWERS = {}


def setUpModule():
    # A glad that never answers costs the configure a wait of 20 s: started first, it waits while
    # the other tests run.
    HangingGlad.start()
    answers = tempfile.mkdtemp(prefix="install_deps_answers_")
    unittest.addModuleCleanup(shutil.rmtree, answers)
    machine = Machine(ModuleCleanups)
    for with_tests in ("ON", "OFF"):
        build = os.path.join(answers, with_tests)
        processes.run(["cmake", "-S", os.path.join(SOURCE_DIR, "cmake", "find_deps"), "-B",
                       build, "-DWITH_TESTS=" + with_tests], 120, capture_output=True,
                      check=True, env=machine.env)
        FIND_DEPS_ANSWERS[with_tests] = os.path.join(build, "missing")


class ModuleCleanups:
    """A machine's folder removed with the module's, not a test's."""

    addCleanup = staticmethod(unittest.addModuleCleanup)


class Machine:
    """A temporary machine with all that the script checks, where the tests take some of it away."""

    def __init__(self, test, os_release="ID=debian\n", uid=0):
        self.dir = tempfile.mkdtemp(prefix="install_deps_")
        test.addCleanup(shutil.rmtree, self.dir)
        self.bin = self.subdir("bin")
        for name in BASICS + TOOLCHAIN:
            self.link(name)
        for name in COMMANDS:
            self.fake(name)
        self.link("glad", GLAD)
        self.fake("id", "echo %d" % uid)
        self.write("dri/swrast_dri.so")
        self.write("share/vulkan/icd.d/lvp_icd.x86_64.json")
        self.write("i18n/locales/tr_TR")
        self.write("os-release", os_release)
        self.log = os.path.join(self.dir, "apt-get.log")
        self.env = {"PATH": self.bin, "INSTALL_DEPS_OS_RELEASE": self.path("os-release"),
                    "LIBGL_DRIVERS_PATH": self.path("dri"), "XDG_DATA_DIRS": self.path("share"),
                    "I18NPATH": self.path("i18n"),
                    "APT_GET_LOG": self.log}

    def path(self, relative):
        return os.path.join(self.dir, relative)

    def subdir(self, relative):
        os.makedirs(self.path(relative), exist_ok=True)
        return self.path(relative)

    def write(self, relative, text=""):
        os.makedirs(os.path.dirname(self.path(relative)), exist_ok=True)
        with open(self.path(relative), "w") as file:
            file.write(text)

    def link(self, name, target=None, directory="bin"):
        target = target or shutil.which(name)
        assert target, "the test needs %s on this machine" % name
        os.symlink(target, os.path.join(self.subdir(directory), name))

    def fake(self, name, body="exit 0", directory="bin"):
        relative = os.path.join(directory, name)
        self.write(relative, "#!/bin/sh\n" + body + "\n")
        os.chmod(self.path(relative), 0o755)

    def remove(self, *names):
        for name in names:
            os.remove(os.path.join(self.bin, name))

    def answers_shared(self):
        """CMake that answers for cmake/find_deps as it does on a machine with everything: for a
        test of what the project does not look for. (The script runs it with -S, the project,
        -B, its build tree, and -DWITH_TESTS=ON or OFF.)"""
        self.fake("cmake", 'case $2 in */cmake/find_deps)\n'
                  '    mkdir -p "$4" && exec cp "$FIND_DEPS_${5#-DWITH_TESTS=}" "$4/missing" ;;\n'
                  'esac\nexec %s "$@"' % shutil.which("cmake"), "shared")
        self.remove("cmake")
        self.link("cmake", self.path("shared/cmake"))
        self.env.update({"FIND_DEPS_" + key: path for key, path in FIND_DEPS_ANSWERS.items()})
        return self

    def with_apt_get(self):
        self.fake("apt-get", APT_GET)
        self.fake("apt-cache", APT_CACHE)
        self.fake("sudo", SUDO)
        return self

    def run(self, mode="test", **env):
        return processes.run([SCRIPT, mode], 120, capture_output=True,
                             env=dict(self.env, **env), text=True)

    def apt_calls(self):
        """[(through sudo, DEBIAN_FRONTEND, arguments)] of every apt-get call."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as file:
            calls = [line.rstrip("\n").split("|") for line in file]
        return [(user != "", frontend, arguments.split()) for user, frontend, arguments in calls]


def missing(result):
    """The checks that the message names as missing."""
    first = result.stderr.splitlines()[0] if result.stderr else ""
    return set(first.split()[1:]) if first.startswith("Missing:") else set()


class NothingMissing(unittest.TestCase):
    def test_exits_silently_and_installs_nothing(self):
        # With apt-get on Debian, and on a machine with neither apt-get nor dpkg.
        for os_release, apt_get in (("ID=debian\n", True), ("ID=fedora\n", False)):
            for mode in ("run", "test"):
                with self.subTest(os_release=os_release, mode=mode):
                    machine = Machine(self, os_release)
                    if apt_get:
                        machine.with_apt_get()
                    result = machine.run(mode)
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, "", ""))
                    self.assertEqual(machine.apt_calls(), [])


class AptGet(unittest.TestCase):
    def test_installs_exactly_the_packages_of_what_is_missing(self):
        # (mode, uid, commands taken away, Mesa's drivers taken away, packages that apt does
        # not know, packages installed, and the compositors' installed without their
        # recommends)
        cases = [
            ("test", 0, ["xdotool", "gifsicle", "weston"], True, "",
             "xdotool libgl1-mesa-dri gifsicle mesa-vulkan-drivers", "weston"),
            ("test", 1000, ["sway", "wtype"], False, "", "", "sway wtype"),
            # Of a row's choices, the first whose first package the release has: Debian 12's
            # kscreen-doctor comes in libkf5screen-bin, with Qt 5's Wayland platform, though it
            # has Qt 6's too; a row of mutter's and KWin's alike comes once.
            ("test", 0, ["kscreen-doctor", "Xwayland", "mutter"], False, "libkscreen-bin", "",
             "libkf5screen-bin qtwayland5 xwayland mutter"),
            ("test", 0, ["kscreen-doctor", "valgrind"], False, "", "valgrind",
             "libkscreen-bin qt6-wayland"),
            # Only what the tests use is missing.
            ("run", 0, ["xdotool", "gifsicle", "weston"], True, "", None, None),
            # Without make the probe cannot run: what it looks for is installed too.
            ("run", 1000, ["make"], False, "", "make libglfw3-dev python3-glad", ""),
        ]
        for mode, uid, commands, drivers, unknown, packages, compositor_packages in cases:
            with self.subTest(mode=mode, uid=uid, missing=commands, drivers=drivers):
                machine = Machine(self, uid=uid).with_apt_get().answers_shared()
                machine.remove(*commands)
                env = {"LIBGL_DRIVERS_PATH": machine.subdir("no-dri"),
                       "XDG_DATA_DIRS": machine.subdir("no-share")} if drivers else {}
                result = machine.run(mode, APT_UNKNOWN=unknown, **env)
                self.assertEqual(result.returncode, 0, result.stderr)
                if packages is None:
                    self.assertEqual((result.stdout, machine.apt_calls()), ("", []))
                    continue
                self.assertEqual(result.stdout, "Installing: %s\n" % " ".join(
                    filter(None, [packages, compositor_packages])))
                calls = machine.apt_calls()
                installs = ([["install", "-y", "-qq", *packages.split()]] if packages else []) + (
                    [["install", "-y", "-qq", "--no-install-recommends",
                      *compositor_packages.split()]] if compositor_packages else [])
                self.assertEqual([arguments for _, _, arguments in calls],
                                 [["update", "-qq"]] + installs)
                self.assertEqual([through_sudo for through_sudo, _, _ in calls],
                                 [uid != 0] * len(calls))
                self.assertEqual({frontend for _, frontend, _ in calls[1:]}, {"noninteractive"})

    def test_without_root_or_sudo_says_what_to_run_as_root(self):
        # One line, and nothing run: apt-get would only fail.
        machine = Machine(self, uid=1000).with_apt_get().answers_shared()
        machine.remove("sudo", "xdotool", "weston")
        result = machine.run("test")
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertEqual(result.stderr, "install_deps.sh: missing: xdotool weston; installing "
                         "needs root, and this machine has no sudo: as root, run apt-get update "
                         "&& apt-get install xdotool && apt-get install --no-install-recommends "
                         "weston\n")
        self.assertEqual(machine.apt_calls(), [])

    def test_the_compiler_named_and_its_sanitizers(self):
        # A compiler that cannot link a sanitized program lacks its runtime: clang's comes apart
        # from it on Debian. (mode, CXX, what answers to that name: nothing, a compiler without
        # a sanitizer runtime, or one with it, which takes clang's -shared-libsan; packages)
        no_runtime = 'case "$*" in *-fsanitize*) exit 1 ;; esac; exec %s "$@"' % CXX
        runtime = ('for a; do shift; [ "$a" = -shared-libsan ] || set -- "$@" "$a"; done\n'
                   'exec %s "$@"' % CXX)
        cases = [
            ("sanitize", "clang++", no_runtime, "libclang-rt-dev"),
            ("sanitize", None, no_runtime, "g++"),
            ("sanitize", "clang++", runtime, None),
            ("test", "clang++", no_runtime, None),
        ]
        for mode, cxx, compiler, packages in cases:
            with self.subTest(mode=mode, cxx=cxx, compiler=compiler):
                machine = Machine(self).with_apt_get().answers_shared()
                name = cxx or "c++"
                if compiler:
                    if name == "c++":
                        machine.remove(name)
                    machine.fake(name, compiler)
                result = machine.run(mode, **({"CXX": cxx} if cxx else {}))
                self.assertEqual(result.returncode, 0, result.stderr)
                installs = [arguments[3:] for _, _, arguments in machine.apt_calls()
                            if arguments[0] == "install"]
                self.assertEqual(installs, [packages.split()] if packages else [])

    def test_a_compiler_named_but_missing_leaves_the_probe_to_another(self):
        # The probe finds packages, not a compiler: where the one named is missing, another
        # finds the same, and only without any is what it looks for unknown, so installed.
        # (mode, CXX, compilers taken away, packages)
        cases = [
            ("test", "clang++", [], "clang"),
            ("run", "clang++", [], "clang"),
            ("run", "g++ -O2", [], "g++"),
            ("run", "clang++", ["c++"], "clang libglfw3-dev python3-glad"),
        ]
        for mode, cxx, taken_away, packages in cases:
            with self.subTest(mode=mode, cxx=cxx, taken_away=taken_away):
                machine = Machine(self).with_apt_get()
                machine.remove(*taken_away)
                result = machine.run(mode, CXX=cxx)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, "Installing: %s\n" % packages)
                installs = [arguments[3:] for _, _, arguments in machine.apt_calls()
                            if arguments[0] == "install"]
                self.assertEqual(installs, [packages.split()])


class CannotCheck(unittest.TestCase):
    def test_a_machine_that_stops_the_checks_installs_nothing(self):
        # A disk (nearly) full or too few descriptors make checks fail; counted as missing, what
        # they check would be installed again: with a quarter of a megabyte free, the sanitized
        # link is the first to fail. (how the machine is stopped, the mode, the reason given)
        failing_cmake = ('[ "$1" = --version ] && exec %s --version\n'
                         'echo "CMake Error: No space left on device"; exit 1'
                         % shutil.which("cmake"))
        cases = [("descriptors", "test",
                  r"only 16 files may be open at once \(ulimit -n\), where it takes 32"),
                 ("nearly full disk", "sanitize",
                  r"only \d+ kB are free in \S+, where it takes 16 MB"),
                 ("probe", "test", r"the CMake project that looks for the packages "
                                   r"\(cmake/find_deps\) failed \(above\)")]
        for stop, mode, reason in cases:
            with self.subTest(stop=stop):
                machine = Machine(self, uid=1000).with_apt_get()
                command = [SCRIPT, mode]
                if stop == "descriptors":
                    command = ["/bin/sh", "-c", 'ulimit -n 16 && exec "$0" test', SCRIPT]
                elif stop == "nearly full disk":
                    command = self.on_a_nearly_full_disk(machine, SCRIPT, mode)
                else:
                    machine.remove("cmake")
                    machine.fake("cmake", failing_cmake)
                result = processes.run(command, 120, capture_output=True, env=machine.env,
                                       text=True)
                self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
                self.assertRegex(result.stderr.splitlines()[-1],
                                 "^install_deps.sh: cannot check what is installed: " + reason
                                 + "; nothing was installed$")
                self.assertEqual(machine.apt_calls(), [])
                if stop == "probe":
                    self.assertIn("CMake Error: No space left on device", result.stderr)

    def on_a_nearly_full_disk(self, machine, script, mode):
        """The command that runs the script with TMPDIR on a filesystem with a quarter of a
        megabyte free: a small tmpfs of a mount namespace of its own, which takes root."""
        unshare, mount = shutil.which("unshare"), shutil.which("mount")
        if os.geteuid() != 0 or not unshare or not mount:
            self.skipTest("a full filesystem of the test's own takes root, unshare and mount")
        return [unshare, "--mount", "/bin/sh", "-c",
                '"$1" -t tmpfs -o size=628k tmpfs "$2" && '
                '{ /usr/bin/head -c 400k /dev/zero >"$2/fill"; TMPDIR=$2 exec "$0" "$3"; }',
                script, mount, machine.subdir("full"), mode]


class OtherDistributions(unittest.TestCase):
    # Without cmake, what its probe would find is unknown, so that counts as missing too.
    MISSING = "Missing: cmake-3.16 glfw-3.3 glad-2 gtest xlib xdotool\n"

    def test_names_what_is_missing_and_the_install_command(self):
        # (os-release, uid, whether sudo is there, install line, or None for no known
        # distribution)
        cases = [
            ('NAME="Fedora Linux"\nID=fedora\n', 0, False,
             "dnf install cmake glfw-devel glad2 gtest-devel libX11-devel xdotool"),
            ('ID="rocky"\nID_LIKE="rhel centos fedora"\n', 1000, True,
             "sudo dnf install cmake glfw-devel glad2 gtest-devel libX11-devel xdotool"),
            ("ID=arch\n", 0, False, "pacman -S --needed cmake glfw glad gtest libx11 xdotool"),
            ("ID=manjaro\nID_LIKE=arch\n", 0, False,
             "pacman -S --needed cmake glfw glad gtest libx11 xdotool"),
            ('ID="opensuse-tumbleweed"\nID_LIKE="opensuse suse"\n', 0, False,
             "zypper install cmake libglfw-devel python3-glad2 gtest libX11-devel xdotool"),
            ('ID="opensuse-leap"\nID_LIKE="suse opensuse"\n', 1000, True,
             "sudo zypper install cmake libglfw-devel python3-glad2 gtest libX11-devel xdotool"),
            ("ID=alpine\n", 0, False,
             "apk add cmake glfw-dev py3-glad gtest-dev libx11-dev xdotool"),
            # Debian's names, for a Debian without apt-get.
            ("ID=ubuntu\nID_LIKE=debian\n", 0, False,
             "apt-get install cmake libglfw3-dev python3-glad libgtest-dev libx11-dev xdotool"),
            ("ID=gentoo\n", 0, False, None),
            ("", 0, False, None),
        ]
        for os_release, uid, sudo, install in cases:
            with self.subTest(os_release=os_release, uid=uid):
                machine = Machine(self, os_release, uid)
                if sudo:
                    machine.fake("sudo", SUDO)
                machine.remove("cmake", "xdotool")
                result = machine.run()
                how = ("Install them with:\n    %s\n" % install if install else
                       "Install them with your package manager.\n")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", self.MISSING + how))
        # Not root, and no sudo: as root.
        machine = Machine(self, "ID=alpine\n", 1000)
        machine.remove("cmake", "xdotool")
        self.assertEqual(machine.run().stderr, self.MISSING + "Install them as root with:\n"
                         "    apk add cmake glfw-dev py3-glad gtest-dev libx11-dev xdotool\n")

    def test_a_new_distribution_is_one_column_of_the_table(self):
        # Void Linux, given a column of the script's own table (a copy of the script, beside the
        # source tree's tests and cmake), with its install command and, of what is missing here,
        # xdotool's package.
        machine = Machine(self, 'ID="void"\n').answers_shared()
        machine.remove("xdotool")
        top = machine.subdir("tree")
        for name in ("tests", "cmake"):
            os.symlink(os.path.join(SOURCE_DIR, name), os.path.join(top, name))
        with open(SCRIPT) as file:
            lines = file.read().split("\n")
        column = {"# check ": "void", "install ": "xbps-install,-S", "xdotool ": "xdotool-void"}
        lines = [line + " " + column[first] if first else line for line in lines
                 for first in [next((key for key in column if line.startswith(key)), None)]]
        script = os.path.join(machine.subdir("tree/scripts"), "install_deps.sh")
        with open(script, "w") as file:
            file.write("\n".join(lines))
        os.chmod(script, 0o755)
        result = processes.run([script, "test"], 120, capture_output=True, env=machine.env,
                               text=True)
        self.assertEqual((result.returncode, result.stderr), (1, "Missing: xdotool\n"
                         "Install them with:\n    xbps-install -S xdotool-void\n"))

    def test_no_os_release_file(self):
        machine = Machine(self)
        machine.remove("cmake", "xdotool")
        result = machine.run(INSTALL_DEPS_OS_RELEASE=machine.path("none"))
        self.assertEqual((result.returncode, result.stderr),
                         (1, self.MISSING + "Install them with your package manager.\n"))


class Checks(unittest.TestCase):
    """Each check's own logic, on a machine without apt-get that lacks only what a case takes
    away; the answers are read from its message."""

    def assert_check(self, machine, check, present, mode="run", **env):
        result = machine.run(mode, **env)
        self.assertEqual(check not in missing(result), present, result.stderr)
        return result

    def test_cmake_version(self):
        # Only 3.16 and later; a version that passes goes on to the real CMake's probe.
        cases = [("2.8.12", False), ("3.2.3", False), ("3.15.7", False), ("3.16.0", True),
                 ("3.31.6", True), ("4.0.2", True)]
        for version, present in cases:
            with self.subTest(version=version):
                machine = Machine(self, "ID=fedora\n").answers_shared()
                machine.remove("cmake")
                machine.fake("cmake", '[ "$1" = --version ] && echo "cmake version %s" && exit 0\n'
                             'exec %s "$@"' % (version, machine.path("shared/cmake")))
                result = self.assert_check(machine, "cmake-3.16", present)
                # The probe's checks follow: unknown without CMake, found by it here.
                self.assertEqual(result.returncode, 0 if present else 1, result.stderr)
                self.assertEqual("glfw-3.3" in missing(result), not present)

    def test_cxx17_compiler_is_the_one_cmake_picks(self):
        # A compiler from before C++17 rejects the option, as g++ before 5 does.
        old = 'case "$*" in *-std=c++17*) echo "unrecognized option -std=c++17" >&2; exit 1 ;; esac'
        # (case, compilers taken away, compilers added, CXX, found)
        cases = [
            ("c++ on PATH", [], [], None, True),
            ("only clang++", ["c++", "cc"], ["clang++"], None, True),
            ("none", ["c++", "cc"], [], None, False),
            ("$CXX before c++", [], [], "old-c++", False),
            ("$CXX with a flag", ["c++"], ["g++"], "g++ -O1", True),
        ]
        for name, taken_away, added, cxx, present in cases:
            with self.subTest(name):
                machine = Machine(self, "ID=fedora\n")
                machine.remove("cmake", *taken_away)
                for compiler in added:
                    # The name is what is looked for; this machine's compiler answers it.
                    machine.link(compiler, CXX)
                machine.fake("old-c++", old)
                self.assert_check(machine, "c++17", present, **({"CXX": cxx} if cxx else {}))

    def test_build_tool_of_the_generator(self):
        # (CMAKE_GENERATOR, tools on PATH, the check that is missing or None)
        cases = [
            (None, ["make"], None),
            (None, ["ninja"], "make"),
            ("Unix Makefiles", ["gmake"], None),
            ("Ninja", ["ninja"], None),
            ("Ninja Multi-Config", ["ninja-build"], None),
            ("Ninja", ["make"], "ninja"),
        ]
        for generator, tools, absent in cases:
            with self.subTest(generator=generator, tools=tools):
                machine = Machine(self, "ID=fedora\n")
                machine.remove("cmake", "make")
                for tool in tools:
                    machine.fake(tool)
                env = {"CMAKE_GENERATOR": generator} if generator else {}
                result = machine.run("run", **env)
                self.assertEqual(missing(result) & {"make", "ninja"},
                                 {absent} if absent else set(), result.stderr)

    def test_mesa_drivers_where_mesa_and_vulkan_look(self):
        # (check, the variable that lists the directories "a:b", files written, found)
        cases = [
            ("swrast", "LIBGL_DRIVERS_PATH", ["b/swrast_dri.so"], True),
            ("swrast", "LIBGL_DRIVERS_PATH", ["a/kms_swrast_dri.so"], False),
            ("lavapipe", "XDG_DATA_DIRS", ["b/vulkan/icd.d/lvp_icd.x86_64.json"], True),
            ("lavapipe", "XDG_DATA_DIRS", ["a/vulkan/icd.d/lvp_icd.json"], True),
            ("lavapipe", "XDG_DATA_DIRS",
             ["a/vulkan/icd.d/intel_icd.x86_64.json", "b/lvp_icd.x86_64.json"], False),
        ]
        for check, variable, files, present in cases:
            with self.subTest(check=check, files=files):
                machine = Machine(self, "ID=fedora\n")
                machine.remove("cmake")
                for relative in files:
                    machine.write(relative)
                directories = machine.subdir("a") + ":" + machine.subdir("b")
                self.assert_check(machine, check, present, mode="test",
                                  **{variable: directories})

    def test_the_turkish_locale_source_where_localedef_looks(self):
        for files, present in ([], False), (["de_DE"], False), (["de_DE", "tr_TR"], True):
            with self.subTest(files=files):
                machine = Machine(self, "ID=fedora\n")
                machine.remove("cmake")
                folder = machine.subdir("other-i18n/locales")
                for name in files:
                    machine.write(os.path.join(folder, name))
                self.assert_check(machine, "locales", present, mode="test",
                                  I18NPATH=os.path.dirname(folder))

    def test_glad_2_under_either_name(self):
        # glad 0.1 as glad first on PATH. (case, glad 2 linked as bin/glad2, as later/glad, found)
        cases = [
            ("glad 0.1 only", False, False, False),
            ("glad 2 as glad2", True, False, True),
            ("glad 2 as glad later on PATH", False, True, True),
        ]
        for name, as_glad2, later_on_path, present in cases:
            with self.subTest(name):
                machine = Machine(self, "ID=fedora\n")
                machine.remove("glad")
                machine.fake("glad", GLAD1)
                if as_glad2:
                    machine.link("glad2", GLAD)
                if later_on_path:
                    machine.link("glad", GLAD, "later")
                result = self.assert_check(machine, "glad-2", present,
                                           PATH=machine.bin + ":" + machine.subdir("later"))
                self.assertEqual(result.returncode, 0 if present else 1, result.stderr)


class Probe(unittest.TestCase):
    """What the probe finds with CMake: GLFW 3.3, GoogleTest and Xlib, looked for (through a
    toolchain file, as in a cross build) only in a small tree of files whose contents don't
    matter, but for glfw3's version file."""

    GTEST = ["usr/include/gtest/gtest.h", "usr/lib/libgtest.so", "usr/lib/libgtest_main.so"]
    XLIB = ["usr/include/X11/Xlib.h", "usr/lib/libX11.so"]

    @staticmethod
    def glfw(version):
        """glfw3's config files: its version file takes the same major version, at least the
        minor, as GLFW's own does."""
        return {"usr/lib/cmake/glfw3/glfw3Config.cmake": "",
                "usr/lib/cmake/glfw3/glfw3ConfigVersion.cmake":
                    "set(PACKAGE_VERSION %s)\n"
                    "if(PACKAGE_FIND_VERSION_MAJOR EQUAL 3 AND\n"
                    "   NOT PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)\n"
                    "    set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
                    "endif()\n" % version}

    def test_installs_what_cmake_does_not_find(self):
        # (mode, files, packages installed)
        cases = [
            ("test", {}, "libglfw3-dev libgtest-dev libx11-dev"),
            ("run", {}, "libglfw3-dev"),
            ("test", {**self.glfw("3.2.1"), **dict.fromkeys(self.GTEST, ""), self.XLIB[0]: ""},
             "libglfw3-dev libx11-dev"),
            ("test", {**self.glfw("3.3.8"), self.GTEST[0]: "", self.XLIB[1]: ""},
             "libgtest-dev libx11-dev"),
            ("test", {**self.glfw("3.4.0"), **dict.fromkeys(self.GTEST + self.XLIB, "")}, None),
        ]
        for mode, files, packages in cases:
            with self.subTest(mode=mode, files=sorted(files)):
                machine = Machine(self).with_apt_get()
                for relative, text in files.items():
                    machine.write(os.path.join("root", relative), text)
                toolchain = "set(CMAKE_FIND_ROOT_PATH %s)\n" % machine.subdir("root") + "".join(
                    "set(CMAKE_FIND_ROOT_PATH_MODE_%s ONLY)\n" % kind
                    for kind in ("INCLUDE", "LIBRARY", "PACKAGE"))
                machine.write("toolchain.cmake", toolchain)
                result = machine.run(mode, CMAKE_TOOLCHAIN_FILE=machine.path("toolchain.cmake"))
                self.assertEqual(result.returncode, 0, result.stderr)
                installs = [arguments[3:] for _, _, arguments in machine.apt_calls()
                            if arguments[0] == "install"]
                self.assertEqual(installs, [packages.split()] if packages else [])


def configure(machine, path, options=()):
    """The project's configure, without its tests, started in the machine's build folder with the
    folders of PATH given."""
    build = machine.path("build")
    shutil.rmtree(build, ignore_errors=True)
    return processes.start(["cmake", "-S", SOURCE_DIR, "-B", build, "-DBUILD_TESTING=OFF",
                            *options], env={"PATH": ":".join(path)}, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)


class HangingGlad:
    """The configure on a machine whose first glad never answers, which passes it over only after
    a while: started with the module, it waits while the other tests run."""

    @classmethod
    def start(cls):
        cls.machine = Machine(ModuleCleanups)
        cls.machine.remove("glad")
        cls.machine.fake("glad", "exec /bin/sleep 1000", "hangs")
        cls.configure = configure(cls.machine, [cls.machine.path("hangs"), cls.machine.bin])
        unittest.addModuleCleanup(processes.kill_group, cls.configure)


class ConfigureFindsGlad2(unittest.TestCase):
    """The project's configure, without its tests, on a machine whose PATH has the toolchain."""

    def test_glad_0_1_is_passed_over_and_named_when_nothing_else_is_there(self):
        machine = Machine(self)
        machine.remove("glad")
        machine.fake("glad", GLAD1, "fake")
        machine.link("glad2", GLAD, "later")
        glad1, hangs = machine.path("fake/glad"), HangingGlad.machine.path("hangs/glad")
        fake, later = machine.path("fake"), machine.path("later")
        # (case, the configure, the generator used, or None for a failure, and what is named)
        passed_over = [glad1 + ": glad 0.1 (it takes --generator and has no c subcommand)"]
        cases = [
            ("glad 0.1 alone", lambda: configure(machine, [fake, machine.bin]), None,
             passed_over),
            ("glad 0.1, then glad 2 as glad2",
             lambda: configure(machine, [fake, machine.bin, later]),
             machine.path("later/glad2"), []),
            ("GLAD_EXECUTABLE naming glad 0.1",
             lambda: configure(machine, [machine.bin, later], ["-DGLAD_EXECUTABLE=" + glad1]),
             None, passed_over),
            # A command that never answers is passed over after a while, not waited for.
            ("a glad that never answers", lambda: HangingGlad.configure, None,
             [hangs + ": no glad 2 generator (no answer to `c --help` within 20 s)"]),
        ]
        for name, start, used, named in cases:
            with self.subTest(name):
                command = start()
                _, stderr = command.communicate(timeout=120)
                if used:
                    self.assertEqual(command.returncode, 0, stderr)
                    with open(machine.path("build/CMakeCache.txt")) as file:
                        self.assertIn("GLAD_EXECUTABLE:FILEPATH=%s\n" % used, file.readlines())
                    continue
                self.assertNotEqual(command.returncode, 0)
                message = " ".join(stderr.split())
                for expected in ["no glad 2 generator was found", *named,
                                 "Ubuntu 22.04's python3-glad 0.1.30, cannot generate this loader",
                                 "python3-glad on debian", "glad2 on fedora"]:
                    self.assertIn(expected, message)


if __name__ == "__main__":
    unittest.main()
