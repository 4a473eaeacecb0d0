#!/usr/bin/env python3
"""Runs CTest in the current folder with the arguments given, then names each test that it
skipped and why (scripts/ctest_report.py): CTest's console says only "Skipped". Exits with
CTest's status.

Usage: ctest_with_skips.py [CTEST ARGUMENT...]
"""

import os
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
import ctest_report  # noqa: E402


def main():
    with tempfile.TemporaryDirectory() as workdir:
        console = os.path.join(workdir, "console.log")
        ctest = subprocess.Popen(["ctest", *sys.argv[1:], "--output-log", console])
        # Ctrl-C reaches CTest too, which ends its run.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        status = ctest.wait()
        report = ctest_report.summary(ctest_report.read_log(console),
                                      ctest_report.read_log(ctest_report.LAST_TEST_LOG))
    if report and report["skipped_tests"]:
        print("\nSkipped, and why:")
        for name, reason in report["skipped_tests"]:
            print("    %s: %s" % (name, reason))
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
