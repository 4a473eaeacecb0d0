#!/usr/bin/env python3
"""Runs the README's test command on fresh Debian machines. For each release named, it makes a
new minbase root with debootstrap, from the Debian archive of this machine's own apt sources
(with the apt settings that archive needs here, apt_sources.py), clones this repository's
committed main into it, and runs scripts/test.sh there, then scripts/test.sh --sanitize, as root
with an empty environment and no display, in the root entered as its own / (machine_root.py),
as a new user of that machine would: the test command installs what it needs itself. Then it
makes the Debian package there (scripts/package.sh), installs it with apt-get in a copy of the
fresh root as debootstrap left it, and checks it there (tests/test_installed_package.py). Last,
scripts/test.sh --web installs the web's tools and runs the web's tests there. It prints
each run's CTest summary, its skipped tests with their reasons, and the times; the full logs go
to build/fresh_root/logs/SUITE/. The roots are made in build/fresh_root/ and deleted afterwards,
unless --keep, but never while anything is mounted in them.

Usage: fresh_root.py [--keep] [--only plain|sanitize|package|web] [--compiler gcc|clang]
                     [--branch BRANCH] [RELEASE...]
RELEASE: 12 or bookworm, 13 or trixie, 14 or forky, testing; 12, 13 and 14 when none is named.
Run as root, with debootstrap.
"""

import argparse
import fcntl
import glob
import os
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
# The reader of a CTest run, and the running of commands, are the tests' own (tests/harness,
# loaded as its __init__.py says).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests"))
import apt_sources  # noqa: E402
import machine_root  # noqa: E402
from harness import processes, results  # noqa: E402

RELEASES = {"12": "bookworm", "13": "trixie", "14": "forky"}
NUMBERS = {suite: number for number, suite in RELEASES.items()}
NUMBERS["testing"] = "testing"
# debootstrap's scripts, one a suite; a suite newer than the debootstrap has none, and takes the
# generic one of unstable.
DEBOOTSTRAP_SCRIPTS = "/usr/share/debootstrap/scripts"
COMPILERS = {"gcc": [], "clang": ["CC=clang", "CXX=clang++"]}
RUNS = {"plain": "scripts/test.sh", "sanitize": "scripts/test.sh --sanitize",
        # The package, and the tests' probe that the check of the installed package preloads.
        "package": "scripts/package.sh && scripts/install_deps.sh test && scripts/build_dir.sh "
                   "--build \"$(scripts/build_dir.sh --name test)\" -DWARNINGS_AS_ERRORS=ON "
                   "--target glfw_probe",
        # The web's tools, installed after the runs that a newcomer's machine makes without them.
        "web": "scripts/test.sh --web"}
CLONE = "/root/project"
PROBE = "tests/preload/libglfw_probe.so"
INSTALLED = "installed.txt"
# The package installed with apt-get in a copy of the fresh root as debootstrap left it, and
# checked there (tests/test_installed_package.py) with the tools that the check needs, installed
# only after what the package pulled in is written down.
INSTALL_CHECK = """set -e
dpkg-query -W -f '${Package}\\n' | sort >/root/before
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /root/%(deb)s >/dev/null
dpkg-query -W -f '${Package}\\n' | sort | comm -13 /root/before - >/root/pulled
echo "installing /root/%(deb)s pulled in $(wc -l </root/pulled) packages:" $(cat /root/pulled)
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends python3 xvfb \
    xauth libglib2.0-bin >/dev/null
cd %(clone)s/tests
DEMO_PACKAGE=/root/%(deb)s DEMO_PULLED=/root/pulled DEMO_BUILD_DIR=/root/probe \
    python3 -m harness.run_tests test_installed_package
"""
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


class Interrupted(Exception):
    """A signal that ends the command, after the cleanup."""


def on_signal(number, frame):
    raise Interrupted(number)


def suite_argument(text):
    suite = RELEASES.get(text, text)
    if suite not in NUMBERS:
        raise argparse.ArgumentTypeError(
            "not a release of these: 12, bookworm, 13, trixie, 14, forky, testing")
    return suite


def run_logged(command, log_path):
    """Runs the command in a session of its own, its output and errors appended to the log;
    returns its exit status and the seconds it took. On an interrupt its whole process group is
    ended first (processes.run)."""
    start = time.monotonic()
    with open(log_path, "ab") as log:
        status = processes.run(command, None, stdin=subprocess.DEVNULL, stdout=log,
                               stderr=subprocess.STDOUT).returncode
    return status, time.monotonic() - start


def duration(seconds):
    return "%dm%02ds" % divmod(round(seconds), 60)


def last_lines(path, count=15):
    with open(path, errors="replace") as file:
        return file.read().splitlines()[-count:]


def run_report(name, status, seconds, log_path, summary):
    """The report lines of one run of the test command."""
    command = RUNS[name]
    result = "passed" if status == 0 else "FAILED (status %d)" % status
    lines = ["%-9s %s: %s in %s (install, build and tests); log %s"
             % (name, command, result, duration(seconds), log_path)]
    if summary is None:
        lines.append("          no CTest summary; the log ends:")
        lines += ["            " + line for line in last_lines(log_path)]
        return lines
    test_time = summary["test_seconds"]
    lines.append("          CTest: %d of %d passed, %d failed, %d skipped%s" % (
        summary["passed"], summary["total"], summary["failed"], len(summary["skipped_tests"]),
        "; tests took %s" % duration(test_time) if test_time is not None else ""))
    for test, what in summary["failed_tests"]:
        lines.append("          failed: %s (%s)" % (test, what))
    for test, reason in summary["skipped_tests"]:
        lines.append("          skipped: %s: %s" % (test, reason))
    return lines


def run_in_root(suite, root, options, repo, mirror, logs, report):
    """Makes the root, clones the branch into it and runs the test commands there; returns
    whether all went well. Leaves the root for the caller to clean up."""
    root_log = os.path.join(logs, "root.log")
    print("%s: making the root (log %s)" % (suite, root_log), flush=True)
    script = os.path.join(DEBOOTSTRAP_SCRIPTS, suite)
    if not os.path.exists(script):
        script = os.path.join(DEBOOTSTRAP_SCRIPTS, "sid")
    status, seconds = run_logged(["debootstrap", "--variant=minbase", suite, root, mirror,
                                  script], root_log)
    if status != 0:
        report.append("root: debootstrap FAILED (status %d) after %s; log %s"
                      % (status, duration(seconds), root_log))
        report += ["  " + line for line in last_lines(root_log)]
        return False
    report.append("root: debootstrap --variant=minbase in %s; log %s"
                  % (duration(seconds), root_log))
    dump = processes.run(["apt-config", "dump"], processes.HANG_TIMEOUT, capture_output=True,
                         text=True).stdout
    settings = apt_sources.carried_settings(dump)
    machine_root.prepare(root, settings)
    if settings:
        report.append("root: apt settings of this machine's: " + " ".join(settings))
    status, seconds = run_logged(["git", "clone", "--quiet", "--no-hardlinks", "--branch",
                                  options.branch, repo, root + CLONE], root_log)
    if status != 0:
        report.append("root: git clone FAILED (status %d); log %s" % (status, root_log))
        return False
    runs = [options.only] if options.only else list(RUNS)
    if "package" in runs:
        # The root as a new user of the release has it, before the tests install anything.
        processes.run(["cp", "-a", root, installed_root(root)], None, check=True)
    ok = True
    for name in runs:
        command = RUNS[name]
        log_path = os.path.join(logs, name + ".log")
        print("%s: %s (log %s)" % (suite, command, log_path), flush=True)
        status, seconds = run_logged(
            machine_root.command_in(root, "cd %s && %s" % (CLONE, command),
                                    COMPILERS[options.compiler]), log_path)
        ok = ok and status == 0
        if name == "package":
            ok = check_package(suite, root, status, seconds, log_path, logs, report) and ok
            continue
        # The build tree, whose name the command takes from the compiler, as CTest named it.
        console = results.read_log(log_path)
        project = results.project_dir(console)
        tests_text = ""
        if project:
            last_test_log = os.path.join(root + project, results.LAST_TEST_LOG)
            tests_text = results.read_log(last_test_log)
            if tests_text:
                shutil.copy(last_test_log, os.path.join(logs, name + ".LastTest.log"))
        summary = results.summary(console, tests_text)
        report += run_report(name, status, seconds, log_path, summary)
    return ok


def installed_root(root):
    """Where the package is installed: a copy of the fresh root beside it."""
    return root + "-installed"


def check_package(suite, root, status, seconds, log_path, logs, report):
    """After the package run in the root: installs the package that it made in the copy of the
    fresh root and checks it there; adds to the report, and returns whether all went well."""
    if status != 0:
        report += run_report("package", status, seconds, log_path, None)
        return False
    debs = glob.glob(root + CLONE + "/build/package/*.deb")
    probes = glob.glob(root + CLONE + "/build/test*/" + PROBE)
    # What the package holds of each program, as the tree that made it lists it.
    lists = glob.glob(root + CLONE + "/build/run*/" + INSTALLED)
    report.append("%-9s %s: made %s in %s; log %s" % (
        "package", RUNS["package"], ", ".join(map(os.path.basename, debs)), duration(seconds),
        log_path))
    if len(debs) != 1 or len(probes) != 1 or len(lists) != 1:
        report.append("          FAILED: not one package, one probe and one list of what it "
                      "holds: %s" % (debs + probes + lists))
        return False
    depends = processes.run(["dpkg-deb", "-f", debs[0], "Depends"], processes.HANG_TIMEOUT,
                            capture_output=True, text=True).stdout.strip()
    report.append("          Depends: " + depends)
    target = installed_root(root)
    deb = os.path.basename(debs[0])
    shutil.copy(debs[0], target + "/root/" + deb)
    os.makedirs(os.path.dirname(target + "/root/probe/" + PROBE))
    shutil.copy(probes[0], target + "/root/probe/" + PROBE)
    shutil.copy(lists[0], target + "/root/probe/" + INSTALLED)
    check_log = os.path.join(logs, "installed.log")
    print("%s: the package installed in a fresh root (log %s)" % (suite, check_log), flush=True)
    status, seconds = run_logged(machine_root.command_in(
        target, INSTALL_CHECK % {"deb": deb, "clone": CLONE}), check_log)
    lines = results.read_log(check_log).splitlines()
    report.append("          installed in a fresh root: %s in %s; log %s" % (
        "passed" if status == 0 else "FAILED (status %d)" % status, duration(seconds),
        check_log))
    report += ["          " + line for line in lines if line.startswith("installing ")]
    if status != 0:
        report += ["            " + line for line in last_lines(check_log)]
    return status == 0


def clean_up(root, keep, report):
    """Takes the root apart (machine_root.take_apart) and deletes it unless kept; returns
    whether nothing is left mounted. Signals wait until it is done."""
    for number in SIGNALS:
        signal.signal(number, signal.SIG_IGN)
    notes, still_mounted = machine_root.take_apart(root)
    report += notes
    if still_mounted:
        report.append("STILL MOUNTED, so the root is left at %s: %s"
                      % (root, ", ".join(still_mounted)))
    elif keep:
        report.append("root kept at %s" % root)
    elif machine_root.remove_root(root):
        report.append("root deleted")
    else:
        report.append("could not delete the root at %s" % root)
    for number in SIGNALS:
        signal.signal(number, on_signal)
    return not still_mounted


def test_release(suite, options, repo, mirror, work_dir, report):
    """Runs the test commands in a fresh root of the suite and cleans up after, adding to the
    report; returns whether everything went well."""
    root = os.path.join(work_dir, suite)
    logs = os.path.join(work_dir, "logs", suite)
    report.append("Debian %s (%s)%s" % (NUMBERS[suite], suite,
                                        ", built with clang" if options.compiler == "clang"
                                        else ""))
    for earlier in (root, installed_root(root)):
        if not machine_root.remove_root(earlier):
            report.append("an earlier root is still there with mounts in it, left alone: "
                          + ", ".join(machine_root.mounts_under(earlier)))
            return False
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(logs)
    try:
        ok = run_in_root(suite, root, options, repo, mirror, logs, report)
    finally:
        cleaned = clean_up(root, options.keep, report)
        if os.path.exists(installed_root(root)):
            cleaned = clean_up(installed_root(root), options.keep, report) and cleaned
    return ok and cleaned


def main():
    parser = argparse.ArgumentParser(
        description="Runs scripts/test.sh and scripts/test.sh --sanitize of this repository's "
        "committed main in fresh Debian roots made with debootstrap, and installs and checks "
        "its Debian package there.")
    parser.add_argument("releases", metavar="RELEASE", nargs="*", type=suite_argument,
                        help="12 or bookworm, 13 or trixie, 14 or forky, testing (default: 12, "
                             "13 and 14)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the roots, unmounted, in build/fresh_root/")
    parser.add_argument("--only", choices=list(RUNS),
                        help="run only this one of the test commands and the package's check")
    parser.add_argument("--compiler", choices=list(COMPILERS), default="gcc",
                        help="the compiler the test commands build with (default: gcc, as a "
                             "fresh machine's c++ is)")
    parser.add_argument("--branch", default="main", help="the branch to clone (default: main)")
    options = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("fresh_root.py: run it as root, as in: sudo %s; it mounts and enters roots"
                 % " ".join(sys.argv))
    if not shutil.which("debootstrap"):
        sys.exit("fresh_root.py: debootstrap is missing; install it: apt-get install debootstrap")
    mirror = apt_sources.debian_mirror()
    if not mirror:
        sys.exit("fresh_root.py: no Debian archive in this machine's apt sources "
                 "(/etc/apt/sources.list, /etc/apt/sources.list.d/) to make the roots from")
    script_dir = os.path.dirname(os.path.abspath(__file__))
    found = processes.run(["git", "-C", script_dir, "rev-parse", "--show-toplevel"],
                          processes.HANG_TIMEOUT, capture_output=True, text=True)
    if found.returncode != 0:
        sys.exit("fresh_root.py: %s is not in a git checkout (git is needed)" % script_dir)
    repo = found.stdout.strip()
    commit = processes.run(["git", "-C", repo, "log", "-1", "--format=%h %s",
                            "refs/heads/" + options.branch, "--"], processes.HANG_TIMEOUT,
                           capture_output=True, text=True)
    if commit.returncode != 0:
        sys.exit("fresh_root.py: no branch %s in %s" % (options.branch, repo))
    work_dir = os.path.join(repo, "build", "fresh_root")
    os.makedirs(work_dir, exist_ok=True)
    lock = open(os.path.join(work_dir, "lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        sys.exit("fresh_root.py: another fresh_root.py is running in %s" % work_dir)
    print("Testing the committed %s, %s" % (options.branch, commit.stdout.strip()), flush=True)

    for number in SIGNALS:
        signal.signal(number, on_signal)
    reports = []
    ok = True
    status = 0
    try:
        for suite in dict.fromkeys(options.releases or RELEASES.values()):
            reports.append([])
            ok = test_release(suite, options, repo, mirror, work_dir, reports[-1]) and ok
    except Interrupted as interrupt:
        number = interrupt.args[0]
        reports[-1].append("INTERRUPTED by %s, so nothing more was run"
                           % signal.Signals(number).name)
        status = 128 + number
    print()
    for report in reports:
        print("\n".join(report) + "\n")
    sys.exit(status or (0 if ok else 1))


if __name__ == "__main__":
    main()
