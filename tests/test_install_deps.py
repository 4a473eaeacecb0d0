"""scripts/install_deps.sh on machines made of temporary directories: what it counts as missing,
and what it does about it, with apt-get or with a message; and the project's configure, which
finds the glad 2 generator with the code that the script's check uses (cmake/find_glad.cmake).

A machine's PATH holds only what it is given: the few real commands that the script itself runs,
the real compiler, make and CMake where a check needs them, and small fake scripts for the rest.
Each machine has a package database and a folder for the answers that the script keeps, both its
own and new: what one call kept, only a later call on the same machine may take.
"""

import concurrent.futures
import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

from harness import compositors, processes
from harness.source_tree import SOURCE_DIR

SCRIPT = os.path.join(SOURCE_DIR, "scripts", "install_deps.sh")

# What the script runs for its own work.
BASICS = ["dirname", "mktemp", "rm", "cat", "sed", "awk", "tr", "env", "df", "ls", "mkdir", "mv",
          "cksum", "sort", "find", "touch"]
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
# dpkg's database of a machine: its packages, as dpkg writes them.
DPKG_STATUS = """Package: libglfw3-dev
Status: install ok installed
Version: 3.3.8-1

Package: xdotool
Status: install ok installed
Version: 1:3.20160805.1-5
"""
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


def load_tests(loader, tests, pattern):
    """The module's classes, the one that waits for the glad that never answers (HangingGlad)
    last: the others run while it waits."""
    return unittest.TestSuite(sorted(tests, key=lambda suite: any(
        isinstance(test, ConfigureFindsGlad2) for test in suite)))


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
        self.write("dpkg/status", DPKG_STATUS)
        self.log = os.path.join(self.dir, "apt-get.log")
        self.env = {"PATH": self.bin, "INSTALL_DEPS_OS_RELEASE": self.path("os-release"),
                    "LIBGL_DRIVERS_PATH": self.path("dri"), "XDG_DATA_DIRS": self.path("share"),
                    "I18NPATH": self.path("i18n"), "DPKG_ADMINDIR": self.path("dpkg"),
                    "INSTALL_DEPS_CACHE": self.path("state/answers"),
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
                  '    case $5 in *=ON) answer=$FIND_DEPS_ON ;; *) answer=$FIND_DEPS_OFF ;; esac\n'
                  '    mkdir -p "$4" && exec cat "$answer" >"$4/missing" ;;\n'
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

    def logging_probe(self):
        """CMake and a compiler of the machine's own that log each configure and each build
        (calls()): cmake/find_deps answers with the files of answers/, missing (nothing at first)
        and CMakeCache.txt, where it found GLFW installed by hand, under local/; the compiler
        builds whatever it is given, writing nothing. What the costly checks find is the
        test's to say."""
        self.remove("cmake", "c++")
        self.write("answers/missing", "\n")
        self.write("local/lib/cmake/glfw3/glfw3Config.cmake")
        self.write("answers/CMakeCache.txt",
                   "glfw3_DIR:PATH=%s\n" % self.path("local/lib/cmake/glfw3"))
        answers, logs = shlex.quote(self.path("answers")), shlex.quote(self.subdir("logs"))
        self.fake("cmake", '[ "$1" = --version ] && echo "cmake version 3.31.6" && exit 0\n'
                  'echo "$*" >>%s/cmake\n'
                  'mkdir -p "$4" && cat %s/missing >"$4/missing" &&\n'
                  '    exec cat %s/CMakeCache.txt >"$4/CMakeCache.txt"' % (logs, answers, answers))
        self.fake("c++", 'echo "$*" >>%s/c++' % logs)
        return self

    def calls(self, name):
        """How many times the command of logging_probe() has run."""
        if not os.path.exists(self.path("logs/" + name)):
            return 0
        with open(self.path("logs/" + name)) as file:
            return len(file.readlines())

    def source_copy(self, edit=lambda text: text):
        """The script, its text edited, in a copy of the source tree's scripts and cmake folders
        (its tests linked): the path of the copy's script."""
        top = self.subdir("tree")
        shutil.copytree(os.path.join(SOURCE_DIR, "cmake"), os.path.join(top, "cmake"))
        os.symlink(os.path.join(SOURCE_DIR, "tests"), os.path.join(top, "tests"))
        with open(SCRIPT) as file:
            text = edit(file.read())
        script = os.path.join(self.subdir("tree/scripts"), "install_deps.sh")
        with open(script, "w") as file:
            file.write(text)
        os.chmod(script, 0o755)
        return script

    def run(self, mode="test", script=SCRIPT, **env):
        return processes.run([script, mode], 120, capture_output=True,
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
        # A chroot, whose / is no mount point, refuses a namespace its own mounts.
        tried = processes.run([unshare, "--mount", "true"], 60, capture_output=True, text=True)
        if tried.returncode != 0:
            self.skipTest("a full filesystem of the test's own takes a mount namespace, which "
                          "cannot be made here: " + " ".join(tried.stderr.split()))
        return [unshare, "--mount", "/bin/sh", "-c",
                '"$1" -t tmpfs -o size=628k tmpfs "$2" && '
                '{ /usr/bin/head -c 400k /dev/zero >"$2/fill"; TMPDIR=$2 exec "$0" "$3"; }',
                script, mount, machine.subdir("full"), mode]


# mktemp, which lets another user (nobody) make the move MOVE on each folder that it makes, as
# soon as it is made: a user who may write in TMPDIR, where no sticky bit stops them.
SWAPPING_MKTEMP = """made=$(%s "$@") || exit 1
echo "$made" >>"$MKTEMP_LOG"
[ "$1" != -d ] || %s /bin/sh -c "$MOVE" move "$made" >&2 || exit 1
echo "$made"
""" % (shutil.which("mktemp"), " ".join([shutil.which("setpriv") or "setpriv",
                                         *processes.AS_NOBODY[1:]]))


class TmpdirOthersMayWrite(unittest.TestCase):
    def test_is_refused_before_anything_is_made_in_it(self):
        # Another user who may write in TMPDIR renames each folder made there away, and puts in
        # its place: a folder of theirs with a CMake cache that runs a file of theirs (as root,
        # cmake -B would run it), or a link to a folder of root's, which the scratch folder's
        # removal would take with it. (the move, as a shell command on the folder $1)
        if os.geteuid() != 0:
            self.skipTest("another user's move needs root")
        setpriv = shutil.which("setpriv")
        if not setpriv:
            self.skipTest("another user's move needs setpriv")
        planted_cache = ('/bin/mv "$1" "$1.away" && /bin/mkdir -p "$1/find_deps" && '
                         'echo \'file(WRITE "$ENV{RAN}" "ran")\' >"$1/evil.cmake" && '
                         'echo "CMAKE_PROJECT_INCLUDE:FILEPATH=$1/evil.cmake" '
                         '>"$1/find_deps/CMakeCache.txt"')
        cases = [("a folder of theirs with a CMake cache", planted_cache),
                 ("a link to a folder of root's",
                  '/bin/mv "$1" "$1.away" && /bin/ln -s "$VICTIM" "$1"')]
        for name, move in cases:
            with self.subTest(move=name):
                machine = Machine(self)
                machine.remove("mktemp")
                machine.fake("mktemp", SWAPPING_MKTEMP)
                # Theirs to pass through to TMPDIR.
                os.chmod(machine.dir, 0o711)
                tmpdir = machine.subdir("open")
                os.chmod(tmpdir, 0o777)
                victim = machine.subdir("victim")
                os.chmod(victim, 0o700)
                machine.write("victim/kept")
                machine.env.update(TMPDIR=tmpdir, MOVE=move, VICTIM=victim,
                                   MKTEMP_LOG=machine.path("mktemp.log"),
                                   RAN=machine.path("ran"))
                result = machine.run("test")
                self.assertFalse(os.path.exists(machine.path("ran")), "their CMake code ran")
                self.assertEqual(os.listdir(victim), ["kept"], "root's folder was emptied")
                self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
                self.assertEqual(result.stderr, "install_deps.sh: TMPDIR %s is a folder where "
                                 "another user could replace what this command makes (it, or a "
                                 "folder above it, is another user's, or others may write in it "
                                 "without the sticky bit): set TMPDIR to a folder of your own, "
                                 "or unset it\n" % tmpdir)
                self.assertFalse(os.path.exists(machine.path("mktemp.log")), "mktemp ran")
                self.assertEqual(os.listdir(tmpdir), [])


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
        column = {"# check ": "void", "install ": "xbps-install,-S", "xdotool ": "xdotool-void"}

        def with_column(text):
            return "\n".join(
                line + " " + column[first] if first else line for line in text.split("\n")
                for first in [next((key for key in column if line.startswith(key)), None)])
        result = machine.run("test", machine.source_copy(with_column))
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


class KeptAnswers(unittest.TestCase):
    """What the costly checks found, kept by a call that found nothing missing, on machines whose
    CMake and compiler log each call (Machine.logging_probe): a call that configures and builds
    nothing took the answer kept. After the first call, the probe answers that GLFW is missing,
    as it would once GLFW was taken away: a call that says so checked again."""

    def machine(self):
        return Machine(self, "ID=fedora\n").logging_probe()

    def first_and_second(self, machine, change=lambda: {}, mode="test", second_mode=None,
                         script=SCRIPT):
        """Runs the script, then makes the change (which returns the second call's environment)
        and has the probe answer that GLFW is missing, and runs it again: (the second call's
        result, whether it configured or built anything)."""
        first = machine.run(mode, script)
        self.assertEqual((first.returncode, first.stdout, first.stderr), (0, "", ""))
        self.assertEqual(machine.calls("cmake"), 1)
        builds = machine.calls("c++")
        env = change() or {}
        machine.write("answers/missing", "glfw-3.3\n")
        second = machine.run(second_mode or mode, script, **env)
        checked = machine.calls("cmake") > 1 or machine.calls("c++") > builds
        return second, checked

    def test_a_call_in_the_same_state_takes_the_answer_kept(self):
        # The probe's answer is not asked again; what is looked at on each call is, so that a
        # command taken away is missing at once.
        for mode in ("run", "test", "sanitize"):
            with self.subTest(mode=mode):
                machine = self.machine()
                second, checked = self.first_and_second(machine, mode=mode)
                self.assertEqual((second.returncode, second.stderr, checked), (0, "", False))
                machine.remove("setpriv")
                third = machine.run(mode)
                self.assertEqual(missing(third), {"setpriv"})
                self.assertEqual(machine.calls("cmake"), 1)

    def test_a_change_to_what_the_checks_rest_on_has_them_check_again(self):
        # The package database, the environment, the commands that the checks run and what
        # CMake found, installed by hand too (local/, first on PATH, empty at first); the mode;
        # the script and the project's CMake code. (case, the change, the second call's mode)
        def write(relative, text="x"):
            return lambda machine: machine.write(relative, text)

        def replace_compiler(machine):
            # Where it was, with an earlier time, as an install that keeps the files' times
            # does (cp -p, tar, dpkg).
            machine.remove("c++")
            machine.fake("c++", 'echo "$*" >>%s/c++\n: another' % machine.path("logs"))
            os.utime(machine.path("bin/c++"), (0, 0))

        def append(relative):
            def change(machine):
                with open(machine.path(relative), "a") as file:
                    file.write("\n# changed\n")
            return change

        def remove_folder(relative):
            return lambda machine: shutil.rmtree(machine.path(relative))

        cases = [
            ("a package removed", write("dpkg/status", DPKG_STATUS.split("\n\n")[1]), None),
            ("dpkg's journal", write("dpkg/updates/0000"), None),
            ("another folder on PATH",
             lambda machine: {"PATH": machine.env["PATH"] + ":" + machine.subdir("more")}, None),
            ("CXX", lambda machine: machine.link("g++", machine.path("bin/c++")) or {
                "CXX": "g++"}, None),
            ("CMAKE_GENERATOR", lambda machine: machine.fake("ninja") or {
                "CMAKE_GENERATOR": "Ninja"}, None),
            ("CMAKE_PREFIX_PATH", lambda machine: {"CMAKE_PREFIX_PATH": machine.path("local")},
             None),
            ("a root of a package the probe finds", lambda machine: {
                "glfw3_ROOT": machine.path("local")}, None),
            ("LD_LIBRARY_PATH", lambda machine: {"LD_LIBRARY_PATH": machine.path("local")},
             None),
            ("a compiler installed earlier on PATH",
             lambda machine: machine.link("c++", machine.path("bin/c++"), "local"), None),
            ("CMake installed earlier on PATH",
             lambda machine: machine.link("cmake", machine.path("bin/cmake"), "local"), None),
            ("a glad installed earlier on PATH",
             lambda machine: machine.link("glad", GLAD, "local"), None),
            ("the compiler replaced where it is", replace_compiler, None),
            ("GLFW's folder taken away", remove_folder("local/lib/cmake"), None),
            ("a file added to GLFW's folder",
             write("local/lib/cmake/glfw3/glfw3Targets.cmake"), None),
            ("the mode", lambda machine: None, "sanitize"),
            ("the script", append("tree/scripts/install_deps.sh"), None),
            ("cmake/find_deps", append("tree/cmake/find_deps/CMakeLists.txt"), None),
            ("cmake/find_glad.cmake", append("tree/cmake/find_glad.cmake"), None),
            # Nothing changed, the answer kept is taken: the rows' machine is the same.
            ("nothing", lambda machine: None, None),
        ]
        for name, change, second_mode in cases:
            with self.subTest(name):
                machine = self.machine()
                machine.env["PATH"] = machine.subdir("local") + ":" + machine.bin
                second, checked = self.first_and_second(
                    machine, lambda: change(machine), second_mode=second_mode,
                    script=machine.source_copy())
                again = name != "nothing"
                self.assertEqual((missing(second), checked),
                                 ({"glfw-3.3"} if again else set(), again), second.stderr)

    def test_an_answer_that_another_user_could_have_written_is_not_taken(self):
        # Only one in a folder that is this user's, open to no one else, which no other user
        # may swap for theirs, and whole. The folder lies in state/. (case, the change, taken)
        def chmod(relative, mode):
            return lambda machine, answer: os.chmod(machine.path(relative), mode)

        def chown(relative):
            def change(machine, answer):
                if os.geteuid() != 0:
                    self.skipTest("giving a file to another user takes root")
                os.chown(answer if relative is None else machine.path(relative),
                         processes.NOBODY_UID, processes.NOBODY_UID)
            return change

        def rewrite(edit):
            def change(machine, answer):
                with open(answer) as file:
                    text = file.read()
                with open(answer, "w") as file:
                    file.write(edit(text))
            return change

        cases = [
            ("as it was written", lambda machine, answer: None, True),
            ("cut short", rewrite(lambda text: text[:len(text) // 2]), False),
            ("cut short by its last line", rewrite(lambda text: text[:text.rindex("end")]),
             False),
            ("a line changed", rewrite(lambda text: text.replace("\nfound ", "\nfound /x", 1)),
             False),
            ("empty", rewrite(lambda text: ""), False),
            ("the answer writable by its group",
             lambda machine, answer: os.chmod(answer, 0o620), False),
            ("the answer writable by others",
             lambda machine, answer: os.chmod(answer, 0o602), False),
            ("the folder open to its group", chmod("state/answers", 0o770), False),
            ("the folder writable by others", chmod("state/answers", 0o703), False),
            ("a folder above writable by others", chmod("state", 0o777), False),
            ("a folder above writable by others, sticky", chmod("state", 0o1777), True),
            ("the answer another user's", chown(None), False),
            ("the folder another user's", chown("state/answers"), False),
            ("a folder above another user's", chown("state"), False),
        ]
        for name, change, taken in cases:
            with self.subTest(name):
                machine = self.machine()
                result = machine.run()
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                answers = machine.path("state/answers")
                [answer] = [os.path.join(answers, entry) for entry in os.listdir(answers)]
                change(machine, answer)
                machine.write("answers/missing", "glfw-3.3\n")
                result = machine.run()
                self.assertEqual(missing(result), set() if taken else {"glfw-3.3"}, result.stderr)
                self.assertEqual(machine.calls("cmake"), 1 if taken else 2)

    def test_only_an_answer_that_nothing_is_missing_is_kept(self):
        # What was missing is looked for again, though it is there now. (case, what takes it
        # away, which gives what puts it back)
        old_compiler = 'case "$*" in *-std=c++17*) exit 1 ;; esac'

        def missing_probe(machine):
            machine.write("answers/missing", "glfw-3.3\n")
            return lambda: machine.write("answers/missing", "\n")

        def missing_command(machine):
            machine.remove("xdotool")
            return lambda: machine.fake("xdotool")

        def old(machine):
            machine.remove("c++")
            machine.fake("c++", old_compiler)
            return lambda: machine.remove("c++") or machine.fake("c++")

        for name, take_away in [("the probe's", missing_probe), ("a command", missing_command),
                                ("C++17", old)]:
            with self.subTest(name):
                machine = self.machine()
                put_back = take_away(machine)
                self.assertEqual(machine.run().returncode, 1)
                put_back()
                self.assertFalse(os.path.exists(machine.path("state/answers")))
                result = machine.run()
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(machine.calls("cmake"), 2)
                self.assertEqual(len(os.listdir(machine.path("state/answers"))), 1)

    def test_without_a_package_database_each_call_checks(self):
        # No record of a package removed: nothing is kept.
        machine = self.machine()
        os.remove(machine.path("dpkg/status"))
        for calls in (1, 2):
            result = machine.run()
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            self.assertEqual(machine.calls("cmake"), calls)
        self.assertFalse(os.path.exists(machine.path("state")))

    def test_an_answer_is_written_whole_before_it_is_there(self):
        # Under another name, renamed when whole: the first call is held after writing it (at
        # touch, which gives it its time), while a second call runs to its end.
        machine = self.machine()
        held, go = machine.path("logs/held"), machine.path("logs/go")
        machine.remove("touch")
        machine.fake("touch", 'if mkdir %s 2>/dev/null; then\n'
                     '    while [ ! -e %s ]; do %s 0.01; done\n'
                     'fi\nexec %s "$@"' % (held, go, shutil.which("sleep"), shutil.which("touch")))
        first = processes.start([SCRIPT, "test"], env=machine.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(processes.kill_group, first)
        self.assertTrue(processes.wait_until(lambda: os.path.exists(held), 60))
        answers = machine.path("state/answers")
        self.assertEqual(len(os.listdir(answers)), 1)
        # It takes nothing, so configures: what is there is no answer yet.
        second = machine.run()
        self.assertEqual((second.returncode, second.stderr, machine.calls("cmake")), (0, "", 2))
        machine.write("logs/go")
        self.assertEqual(first.communicate(timeout=60), ("", ""))
        self.assertEqual(first.returncode, 0)
        self.assertEqual([name.startswith(".") for name in os.listdir(answers)], [False])
        self.assertEqual(machine.run().returncode, 0)
        self.assertEqual(machine.calls("cmake"), 2)

    def test_calls_at_once_keep_one_whole_answer(self):
        # Each writes its own file and renames it: none fails or reads one in part, and nothing
        # but the answer is left.
        machine = self.machine()
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            results = list(pool.map(lambda _: machine.run(), range(8)))
        self.assertEqual({(r.returncode, r.stdout, r.stderr) for r in results}, {(0, "", "")})
        answers = machine.path("state/answers")
        self.assertEqual([name.startswith(".") for name in os.listdir(answers)], [False])
        configures = machine.calls("cmake")
        self.assertEqual(machine.run().returncode, 0)
        self.assertEqual(machine.calls("cmake"), configures)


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
