"""What a test run's results are, written and read in one place: the status with which a test
ends, the line on which it says why it skipped, the left-out tests, whose skip counts as a pass,
and what CTest printed and logged of a run: its summary, and each test that it skipped with the
reason, which CTest's console leaves out (it says only "Skipped"). The harness writes them; the
test command's report of skips (scripts/ctest_with_skips.py), the fresh-root command's summary
(maintainer/fresh_root.py) and tests/CMakeLists.txt (SKIP_RETURN_CODE) read them."""

import os
import re

# The status with which a test or a session that cannot be had here ends: CTest counts it as a
# skip.
SKIPPED = 77
# How a test of programs that DEMO_PROGRAMS leaves out says so: a skip that counts as a pass.
# Left out on purpose, as ctest -E leaves tests out, it is no skip of the kind that a machine
# forces, and ends no run as SKIPPED.
PASSING_SKIP = "DEMO_PROGRAMS leaves out "


def passing_skip(programs):
    """The reason of a skip that counts as a pass: the programs that the test needs are left
    out."""
    return PASSING_SKIP + ", ".join(programs)


def is_passing_skip(reason):
    """Whether a test's reason for its skip is that its programs are left out: a pass."""
    return reason.startswith(PASSING_SKIP)


# A test's own lines that say why it skipped: unittest's "test_x (...) ... skipped 'why'", and
# "NAME: skipped: why" of say_skipped.
SKIP_LINE = re.compile(r"\bskipped(?::|\s+'|\s+\")\s*(.*?)['\"]?\s*$", re.M)


def say_skipped(name, reason):
    """Says on a line of its own why NAME (a test, a session) is skipped, as SKIP_LINE reads it."""
    print("%s: skipped: %s" % (name, reason), flush=True)


# Where CTest logs each test's output, in the build tree it ran in.
LAST_TEST_LOG = os.path.join("Testing", "Temporary", "LastTest.log")
# The same log while CTest runs, left so where it is stopped.
RUNNING_TEST_LOG = LAST_TEST_LOG + ".tmp"
# CTest's first line: "Test project /root/project/build/test", the build tree it ran in.
PROJECT = re.compile(r"^Test project (.+)$", re.M)
# "91% tests passed, 2 tests failed out of 21"
TOTALS = re.compile(r"^\d+% tests passed, (\d+) tests? failed out of (\d+)$", re.M)
# An entry of the lists after the totals: "         19 - format (Skipped)".
LISTED = re.compile(r"^\s+\d+ - (\S+) \((.*)\)$", re.M)
# A test's line as it ends: "3/21 Test  #5: frames ......***Skipped   0.01 sec".
ENDED_SKIPPED = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*\*\*\*Skipped\b", re.M)


def read_log(path):
    """The text of a log file; empty where there is none."""
    try:
        with open(path, errors="replace") as file:
            return file.read()
    except FileNotFoundError:
        return ""


def project_dir(console):
    """The build tree that CTest ran in, from its console output; None where CTest did not run.
    The first such line is the run's own: a failed test's output may show another CTest's."""
    found = PROJECT.search(console)
    return found.group(1).strip() if found else None


def test_outputs(last_test_log):
    """The output of each test in CTest's Testing/Temporary/LastTest.log, by test name."""
    pattern = r"^\d+/\d+ Test: (\S+)\n.*?^Output:\n-+\n(.*?)^<end of output>$"
    return dict(re.findall(pattern, last_test_log, re.M | re.S))


def skip_reason(output):
    """Why a test skipped, from its output: the reasons its skip lines give, else its first
    line."""
    reasons = list(dict.fromkeys(SKIP_LINE.findall(output)))
    if reasons:
        return "; ".join(reasons)
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    return lines[0] if lines else "(it printed nothing)"


def summary(console, last_test_log=""):
    """CTest's summary from its console output: passed, failed and total; the tests failed, as
    (name, what CTest says of them), and skipped, as (name, reason); and the tests' time in
    seconds. None where CTest gave no summary."""
    totals = list(TOTALS.finditer(console))
    if not totals:
        return None
    failed, total = map(int, totals[-1].groups())
    # The lists follow the totals; a test's own output, above them, may hold another CTest's.
    console = console[totals[-1].start():]
    listed = {}
    for heading, key in [("did not run", "skipped"), ("FAILED", "failed")]:
        block = re.search(r"^The following tests %s:\n((?:\s+\d+ - .*\n?)*)" % heading,
                          console, re.M)
        listed[key] = LISTED.findall(block.group(1) if block else "")
    outputs = test_outputs(last_test_log)
    skipped = [(name, skip_reason(outputs.get(name, ""))) for name, why in listed["skipped"]
               if why == "Skipped"]
    test_time = re.search(r"^Total Test time \(real\) =\s*([\d.]+) sec", console, re.M)
    # CTest counts a skip as passed.
    return {"passed": total - failed - len(skipped), "failed": failed, "total": total,
            "failed_tests": listed["failed"], "skipped_tests": skipped,
            "test_seconds": float(test_time.group(1)) if test_time else None}


def skipped_before_a_stop(console, running_test_log, tests):
    """The tests skipped, as (name, reason), of a run that was stopped before its summary: those
    of the run's tests (names) whose ends the console showed, as a test's own output may show
    another CTest's; the reason from its log (RUNNING_TEST_LOG), where CTest logged it."""
    outputs = test_outputs(running_test_log)
    return [(name, skip_reason(outputs[name]) if name in outputs
             else "(stopped before CTest logged its output)")
            for name in dict.fromkeys(ENDED_SKIPPED.findall(console)) if name in tests]


def listed_tests(listing):
    """The names of the tests that ctest -N lists."""
    return re.findall(r"^\s*Test\s+#\d+: (\S+)$", listing, re.M)
