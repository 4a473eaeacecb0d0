#!/usr/bin/env python3
"""Runs the README's test command on fresh Debian machines. For each release named, it makes a
new minbase root with debootstrap, from the Debian archive of this machine's own apt sources,
clones this repository's committed main into it, and runs scripts/test.sh there, then
scripts/test.sh --sanitize, as root with an empty environment and no display, as a new user of
that machine would: the test command installs what it needs itself. It prints each run's CTest
summary, its skipped tests with their reasons, and the times; the full logs go to
build/fresh_root/logs/SUITE/. The roots are made in build/fresh_root/ and deleted afterwards,
unless --keep, but never while anything is mounted in them.

Usage: fresh_root.py [--keep] [--only plain|sanitize] [--branch BRANCH] [RELEASE...]
RELEASE: 12 or bookworm, 13 or trixie; both when none is named. Run as root, with debootstrap.
"""

import argparse
import collections
import fcntl
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__

RELEASES = {"12": "bookworm", "13": "trixie"}
NUMBERS = {suite: number for number, suite in RELEASES.items()}
RUNS = {"plain": ("scripts/test.sh", "build/test"),
        "sanitize": ("scripts/test.sh --sanitize", "build/sanitize")}
# In mount order; they come off in the reverse order.
BINDS = ["/proc", "/sys", "/dev", "/dev/pts", "/dev/shm"]
ROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
CLONE = "/root/project"
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
LAST_TEST_LOG = "Testing/Temporary/LastTest.log"


class Interrupted(Exception):
    """A signal that ends the command, after the cleanup."""


def on_signal(number, frame):
    raise Interrupted(number)


def suite_argument(text):
    suite = RELEASES.get(text, text)
    if suite not in NUMBERS:
        raise argparse.ArgumentTypeError("not a release of these: 12, bookworm, 13, trixie")
    return suite


def deb822_stanzas(text):
    """The stanzas of a deb822 file as dicts of lower-case field names to values, continuation
    lines joined to their field; comment lines do not end a stanza."""
    stanzas = [{}]
    name = None
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        if not line.strip():
            if stanzas[-1]:
                stanzas.append({})
        elif line[0] in " \t" and name in stanzas[-1]:
            stanzas[-1][name] += " " + line.strip()
        elif ":" in line:
            name, value = line.split(":", 1)
            name = name.strip().lower()
            stanzas[-1][name] = value.strip()
    return [stanza for stanza in stanzas if stanza]


def is_release_suite(suite):
    """Whether the suite is a release's own (bookworm, stable), not its -updates, -security or
    -backports: the security archive holds no release to make a root of."""
    return "-" not in suite and "/" not in suite


ONE_LINE = re.compile(r"^\s*deb\s+(?:\[[^\]]*\]\s+)?(\S+)\s+(\S+)")


def debian_mirror(etc_apt="/etc/apt"):
    """The URI of the first Debian archive entry in the apt sources, in the order apt reads
    them (sources.list, then sources.list.d/ by name), of either format; None if none is
    there."""
    parts = glob.glob(os.path.join(etc_apt, "sources.list.d", "*.list"))
    parts += glob.glob(os.path.join(etc_apt, "sources.list.d", "*.sources"))
    for path in [os.path.join(etc_apt, "sources.list")] + sorted(parts, key=os.path.basename):
        try:
            with open(path) as file:
                text = file.read()
        except FileNotFoundError:
            continue
        if path.endswith(".sources"):
            for stanza in deb822_stanzas(text):
                if ("deb" in stanza.get("types", "").split()
                        and stanza.get("enabled", "yes").lower() != "no"
                        and any(map(is_release_suite, stanza.get("suites", "").split()))
                        and stanza.get("uris", "").split()):
                    return stanza["uris"].split()[0]
        else:
            for line in text.splitlines():
                entry = ONE_LINE.match(line)
                if entry and is_release_suite(entry.group(2)):
                    return entry.group(1)
    return None


def mounts_under(root, mountinfo="/proc/self/mountinfo"):
    """The mount points at or under root, in the order of mountinfo, which is the order they
    were mounted in."""
    root = os.path.realpath(root)
    points = []
    with open(mountinfo) as file:
        for line in file:
            # The fifth field, with spaces and other special characters as octal escapes.
            point = re.sub(r"\\([0-7]{3})", lambda escape: chr(int(escape.group(1), 8)),
                           line.split()[4])
            if point == root or point.startswith(root + "/"):
                points.append(point)
    return points


def remove_root(root, mountinfo="/proc/self/mountinfo"):
    """Deletes the root unless anything is mounted in it; returns whether it is gone. rm does
    not cross into another file system either, should a mount come in meanwhile."""
    if not os.path.lexists(root):
        return True
    if mounts_under(root, mountinfo):
        return False
    subprocess.run(["rm", "-rf", "--one-file-system", "--", root])
    return not os.path.lexists(root)


def processes_in(root):
    """The processes whose root directory is root."""
    root = os.path.realpath(root)
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/root" % pid) == root:
                found.append(int(pid))
        except OSError:
            pass
    return found


def end_processes_in(root):
    """Ends what still runs in the root, which would keep its mounts busy; returns their names,
    with their numbers."""
    names = collections.Counter()
    for pid in processes_in(root):
        try:
            with open("/proc/%d/comm" % pid) as file:
                names[file.read().strip()] += 1
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    deadline = time.monotonic() + 10
    while processes_in(root) and time.monotonic() < deadline:
        time.sleep(0.2)
    for pid in processes_in(root):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return ["%s (%d)" % name_count if name_count[1] > 1 else name_count[0]
            for name_count in sorted(names.items())]


def unmount_all(root, notes):
    """Unmounts everything mounted in the root, the last mounted first, and only what will not
    come off so recursively and lazily; returns what is still mounted."""
    for attempt in range(3):
        if attempt:
            time.sleep(1)
        failures = []
        for point in reversed(mounts_under(root)):
            done = subprocess.run(["umount", point], capture_output=True, text=True)
            if done.returncode != 0:
                failures.append(done.stderr.strip())
        if not mounts_under(root):
            return []
    notes += failures
    for point in reversed(mounts_under(root)):
        if (subprocess.run(["umount", point], capture_output=True).returncode != 0
                and subprocess.run(["umount", "--recursive", "--lazy", point]).returncode == 0):
            notes.append("unmounted %s only lazily (umount --recursive --lazy)" % point)
    return mounts_under(root)


def run_logged(command, log_path):
    """Runs the command in a session of its own, its output and errors appended to the log;
    returns its exit status and the seconds it took. On an interrupt its whole process group is
    ended first."""
    start = time.monotonic()
    with open(log_path, "ab") as log:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        try:
            status = process.wait()
        except BaseException:
            for number in [signal.SIGTERM, signal.SIGKILL]:
                try:
                    os.killpg(process.pid, number)
                    process.wait(timeout=10)
                    break
                except (ProcessLookupError, subprocess.TimeoutExpired):
                    pass
            raise
    return status, time.monotonic() - start


def test_outputs(last_test_log):
    """Each test's output in CTest's LastTest.log, by test name."""
    pattern = r"^\d+/\d+ Test: (\S+)\n.*?^Output:\n-+\n(.*?)^<end of output>$"
    return dict(re.findall(pattern, last_test_log, re.M | re.S))


def skip_reason(output):
    """Why a test skipped, from its output: unittest's "skipped 'REASON'" and "skipped: REASON"
    lines, else the output's first line."""
    reasons = []
    for reason in re.findall(r"\bskipped(?::|\s+')\s*(.*?)'?\s*$", output, re.M):
        if reason not in reasons:
            reasons.append(reason)
    if reasons:
        return "; ".join(reasons)
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    return lines[0] if lines else "(nothing in its output)"


def ctest_summary(console, last_test_log=""):
    """CTest's summary from its console output: passed, failed and total, the tests failed and
    skipped as (name, what), and the tests' time in seconds; None where CTest gave no summary.
    A skip's "what" is its reason, found in the test's output in LastTest.log."""
    totals = list(re.finditer(r"^\d+% tests passed, (\d+) tests? failed out of (\d+)$",
                              console, re.M))
    if not totals:
        return None
    failed, total = map(int, totals[-1].groups())
    # The lists follow the totals; a test's own output, above them, may hold another CTest's.
    console = console[totals[-1].start():]
    listed = {}
    for heading, key in [("did not run", "skipped"), ("FAILED", "failed")]:
        block = re.search(r"^The following tests %s:\n((?:\s+\d+ - .*\n?)*)" % heading,
                          console, re.M)
        listed[key] = re.findall(r"^\s+\d+ - (\S+) \((.*)\)$", block.group(1) if block else "",
                                 re.M)
    outputs = test_outputs(last_test_log)
    skipped = [(name, skip_reason(outputs.get(name, ""))) for name, why in listed["skipped"]
               if why == "Skipped"]
    test_time = re.search(r"^Total Test time \(real\) =\s*([\d.]+) sec", console, re.M)
    # CTest counts a skip as passed.
    return {"passed": total - failed - len(skipped), "failed": failed, "total": total,
            "failed_tests": listed["failed"], "skipped_tests": skipped,
            "test_seconds": float(test_time.group(1)) if test_time else None}


def duration(seconds):
    return "%dm%02ds" % divmod(round(seconds), 60)


def last_lines(path, count=15):
    with open(path, errors="replace") as file:
        return file.read().splitlines()[-count:]


def run_report(name, status, seconds, log_path, summary):
    """The report lines of one run of the test command."""
    command = RUNS[name][0]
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
    whether all went well. Leaves the root mounted, for the caller to clean up."""
    root_log = os.path.join(logs, "root.log")
    print("%s: making the root (log %s)" % (suite, root_log), flush=True)
    status, seconds = run_logged(["debootstrap", "--variant=minbase", suite, root, mirror],
                                 root_log)
    if status != 0:
        report.append("root: debootstrap FAILED (status %d) after %s; log %s"
                      % (status, duration(seconds), root_log))
        report += ["  " + line for line in last_lines(root_log)]
        return False
    report.append("root: debootstrap --variant=minbase in %s; log %s"
                  % (duration(seconds), root_log))
    # Private: a bind of a shared mount (as systemd makes them) would join its peer group, and
    # /dev/pts and /dev/shm mounted in the root's /dev would then be mounted over the machine's.
    for source in BINDS:
        os.makedirs(root + source, exist_ok=True)
        done = subprocess.run(["mount", "--bind", "--make-private", source, root + source],
                              capture_output=True, text=True)
        if done.returncode != 0:
            report.append("root: mounting %s FAILED: %s" % (source, done.stderr.strip()))
            return False
    # Replaced, not written through: it may be a link that points out of the root.
    resolv_conf = root + "/etc/resolv.conf"
    if os.path.lexists(resolv_conf):
        os.remove(resolv_conf)
    shutil.copy("/etc/resolv.conf", resolv_conf)
    status, seconds = run_logged(["git", "clone", "--quiet", "--no-hardlinks", "--branch",
                                  options.branch, repo, root + CLONE], root_log)
    if status != 0:
        report.append("root: git clone FAILED (status %d); log %s" % (status, root_log))
        return False
    ok = True
    for name in [options.only] if options.only else list(RUNS):
        command, build_dir = RUNS[name]
        log_path = os.path.join(logs, name + ".log")
        print("%s: %s (log %s)" % (suite, command, log_path), flush=True)
        status, seconds = run_logged(
            ["env", "-i", "HOME=/root", "PATH=" + ROOT_PATH, "chroot", root, "/bin/bash", "-c",
             "cd %s && %s" % (CLONE, command)], log_path)
        ok = ok and status == 0
        last_test_log = os.path.join(root + CLONE, build_dir, LAST_TEST_LOG)
        tests_text = ""
        if os.path.exists(last_test_log):
            shutil.copy(last_test_log, os.path.join(logs, name + ".LastTest.log"))
            with open(last_test_log, errors="replace") as file:
                tests_text = file.read()
        with open(log_path, errors="replace") as file:
            summary = ctest_summary(file.read(), tests_text)
        report += run_report(name, status, seconds, log_path, summary)
    return ok


def clean_up(root, keep, report):
    """Ends what still runs in the root, unmounts everything in it and deletes it unless kept;
    returns whether nothing is left mounted. Signals wait until it is done."""
    for number in SIGNALS:
        signal.signal(number, signal.SIG_IGN)
    left = end_processes_in(root)
    if left:
        report.append("ended what still ran in the root: " + ", ".join(left))
    notes = []
    still_mounted = unmount_all(root, notes)
    report += notes
    if still_mounted:
        report.append("STILL MOUNTED, so the root is left at %s: %s"
                      % (root, ", ".join(still_mounted)))
    elif keep:
        report.append("root kept at %s" % root)
    elif remove_root(root):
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
    report.append("Debian %s (%s)" % (NUMBERS[suite], suite))
    if not remove_root(root):
        report.append("an earlier root is still there with mounts in it, left alone: "
                      + ", ".join(mounts_under(root)))
        return False
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(logs)
    try:
        ok = run_in_root(suite, root, options, repo, mirror, logs, report)
    finally:
        cleaned = clean_up(root, options.keep, report)
    return ok and cleaned


def main():
    parser = argparse.ArgumentParser(
        description="Runs scripts/test.sh and scripts/test.sh --sanitize of this repository's "
        "committed main in fresh Debian roots made with debootstrap.")
    parser.add_argument("releases", metavar="RELEASE", nargs="*", type=suite_argument,
                        help="12 or bookworm, 13 or trixie (default: both)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the roots, unmounted, in build/fresh_root/")
    parser.add_argument("--only", choices=list(RUNS),
                        help="run only this one of the two test commands")
    parser.add_argument("--branch", default="main", help="the branch to clone (default: main)")
    options = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("fresh_root.py: run it as root, as in: sudo %s; it mounts and chroots"
                 % " ".join(sys.argv))
    if not shutil.which("debootstrap"):
        sys.exit("fresh_root.py: debootstrap is missing; install it: apt-get install debootstrap")
    mirror = debian_mirror()
    if not mirror:
        sys.exit("fresh_root.py: no Debian archive in this machine's apt sources "
                 "(/etc/apt/sources.list, /etc/apt/sources.list.d/) to make the roots from")
    script_dir = os.path.dirname(os.path.abspath(__file__))
    found = subprocess.run(["git", "-C", script_dir, "rev-parse", "--show-toplevel"],
                           capture_output=True, text=True)
    if found.returncode != 0:
        sys.exit("fresh_root.py: %s is not in a git checkout (git is needed)" % script_dir)
    repo = found.stdout.strip()
    commit = subprocess.run(["git", "-C", repo, "log", "-1", "--format=%h %s",
                             "refs/heads/" + options.branch, "--"], capture_output=True, text=True)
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
        for suite in dict.fromkeys(options.releases or NUMBERS):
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
