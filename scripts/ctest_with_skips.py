#!/usr/bin/env python3
"""Runs CTest in the current folder with the arguments given, then names each test that it
skipped and why: CTest's console says only "Skipped". The reason is the first line of the test's
output (in Testing/Temporary/LastTest.log) that speaks of a skip, else its first line. Exits with
CTest's status.

Usage: ctest_with_skips.py [CTEST ARGUMENT...]
"""

import os
import re
import signal
import subprocess
import sys
import tempfile

# Lines of CTest's console, such as "12/31 Test #7: format ....***Skipped   0.05 sec".
RESULT = re.compile(r"^\s*\d+/(\d+) Test\s+#\d+: (.+?)(?: \.+)?\s*(?:\*\*\*)?(\w+)\s+[\d.]+ sec")
# "skip" or "skipped" as a word, not as part of a name such as test_skipping.
SKIP_WORD = re.compile(r"\bskip(ped)?\b", re.IGNORECASE)


def outputs(log):
    """The output of each test in a LastTest.log, by test name, as lists of lines."""
    found, name, lines = {}, None, None
    for line in log.splitlines():
        test = re.match(r"^\d+/\d+ Test: (.*)$", line)
        if test:
            name, lines = test.group(1), None
        elif name and line == "Output:":
            lines = []
        elif lines is not None and line == "<end of output>":
            found[name] = [text for text in lines if text.strip()]
            name, lines = None, None
        elif lines is not None and (lines or not re.fullmatch(r"-+", line)):  # after a rule
            lines.append(line)
    return found


def skipped_tests(console):
    """The tests that the console's result lines call skipped. A failed test's output, which
    the console shows, may hold another CTest's result lines: only those counted out of this
    run's total are its own."""
    results = [m for m in map(RESULT.match, console) if m]
    total = results[0].group(1) if results else None
    names = [m.group(2) for m in results if m.group(1) == total and m.group(3) == "Skipped"]
    return list(dict.fromkeys(names))


def reason(lines):
    for line in lines:
        word = SKIP_WORD.search(line)
        if word:
            # unittest's "test_name (module.Class.test_name) ... skipped 'why'" from "skipped".
            return line[word.start():] if " ... " in line[:word.start()] else line
    return lines[0] if lines else "(it printed nothing)"


def main():
    with tempfile.TemporaryDirectory() as workdir:
        console = os.path.join(workdir, "console.log")
        ctest = subprocess.Popen(["ctest", *sys.argv[1:], "--output-log", console])
        # Ctrl-C reaches CTest too, which ends its run; the skips so far are still named.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        status = ctest.wait()
        skipped = []
        if os.path.exists(console):
            with open(console, errors="replace") as file:
                skipped = skipped_tests(file)
    if skipped:
        with open(os.path.join("Testing", "Temporary", "LastTest.log"), errors="replace") as file:
            found = outputs(file.read())
        print("\nSkipped, and why:")
        for name in skipped:
            print("    %s: %s" % (name, reason(found.get(name, []))))
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
