#!/usr/bin/env python3
"""Runs CTest in the current folder with the arguments given, then names each test that it
skipped and why (tests/harness/results.py): CTest's console says only "Skipped". Exits with
CTest's status.

Usage: ctest_with_skips.py [CTEST ARGUMENT...]
"""

import os
import signal
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
# The reader of a CTest run is the tests' own (tests/harness, loaded as its __init__.py says).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests"))
from harness import processes, results  # noqa: E402


def main():
    # CTest leaves its tests running when it alone is signalled, so it runs in a process group of
    # its own, and the signals that end this command (Ctrl-C, an IDE's stop button, a hang-up)
    # go to that whole group. They are taken here before CTest starts, so that CTest starts
    # with them at their defaults, even where this command was started with one ignored (as a
    # shell starts a command in the background), and CTest then ends on them too; one that
    # comes while CTest starts is passed on once it has. Its console passes through here as it
    # comes, and is kept: CTest writes its own log only once it ends, and the report follows a
    # stopped run too.
    ctest = None
    pending = []

    def forward(signum, _frame):
        if ctest:
            os.killpg(ctest.pid, signum)
        else:
            pending.append(signum)
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, forward)
    # Popen, not processes.start: the signal that came is passed on as it is (forward), not a stop.
    ctest = subprocess.Popen(["ctest", *sys.argv[1:]], stdout=subprocess.PIPE,
                             process_group=0)
    for signum in pending:
        os.killpg(ctest.pid, signum)
    lines = []
    for line in ctest.stdout:
        sys.stdout.buffer.write(line)
        sys.stdout.buffer.flush()
        lines.append(line)
    status = ctest.wait()
    console = b"".join(lines).decode(errors="replace")
    report = results.summary(console, results.read_log(results.LAST_TEST_LOG))
    if report:
        skipped = report["skipped_tests"]
    else:
        listing = processes.run(["ctest", "-N"], processes.HANG_TIMEOUT, stdout=subprocess.PIPE,
                                text=True).stdout
        skipped = results.skipped_before_a_stop(
            console, results.read_log(results.RUNNING_TEST_LOG),
            results.listed_tests(listing))
    if skipped:
        print("\nSkipped, and why:")
        for name, reason in skipped:
            print("    %s: %s" % (name, reason))
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
