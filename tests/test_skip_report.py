"""The one reader of a CTest run (harness.results), as the test command's report of skips
(scripts/ctest_with_skips.py) and the fresh-root command's summary use it, on a real CTest run of
a small project whose tests pass, fail, time out and skip in the ways the project's do: a
unittest module whose test skips, run by harness.run_tests as every test is; a session that
cannot be had; a skip with no output; a passing test that speaks of skips; and a failing one
with the console of a CTest of its own in its output, as the test of adding a program has."""

import os
import signal
import subprocess
import sys
import tempfile
import unittest

from harness import processes, results, source_tree

PROJECT = """cmake_minimum_required(VERSION 3.16)
project(skips NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo fine")
add_test(NAME traced COMMAND "{python}" -m harness.run_tests --session none skipping
         WORKING_DIRECTORY "{top}")
set_tests_properties(traced PROPERTIES ENVIRONMENT "PYTHONPATH={tests}")
add_test(NAME session COMMAND "{python}" -c "from harness import results
results.say_skipped('weston session', 'no apt-get here')
exit(results.SKIPPED)")
set_tests_properties(session PROPERTIES ENVIRONMENT "PYTHONPATH={tests}")
add_test(NAME silent COMMAND sh -c "exit {skipped}")
set_tests_properties(traced session silent PROPERTIES SKIP_RETURN_CODE {skipped})
add_test(NAME mentions COMMAND sh -c "echo 'skipped: not this one'")
add_test(NAME fails COMMAND sh -c "printf '%s\\\\n' 'AssertionError: 1 != 2' \\
    'Test project /elsewhere/build' '1/3 Test  #2: inner ....***Skipped   0.01 sec' \\
    '50% tests passed, 1 tests failed out of 2' '' 'The following tests FAILED:' \\
    '          1 - inner (Failed)'; exit 1")
add_test(NAME hangs COMMAND sh -c "sleep 30")
set_tests_properties(hangs PROPERTIES TIMEOUT 1)
"""
SKIPPING_MODULE = """import unittest


class Trace(unittest.TestCase):
    def test_runs(self):
        pass

    def test_trace(self):
        raise unittest.SkipTest("nothing recorded: GLFW 3.4.0")

    def test_quoted(self):
        # unittest quotes a reason that holds an apostrophe with double quotes.
        raise unittest.SkipTest("the programs' own GLFW")
"""
SKIPPED = [("session", "no apt-get here"), ("silent", "(it printed nothing)"),
           ("traced", "the programs' own GLFW; nothing recorded: GLFW 3.4.0")]


# A test that runs until it is ended, beside one that has skipped.
STOPPED_PROJECT = """cmake_minimum_required(VERSION 3.16)
project(stopped NONE)
enable_testing()
add_test(NAME silent COMMAND sh -c "exit {skipped}")
set_tests_properties(silent PROPERTIES SKIP_RETURN_CODE {skipped})
add_test(NAME sleeps COMMAND sh -c "echo $$ >'{top}/pid'; exec sleep 300")
add_test(NAME after COMMAND sh -c ": >'{top}/after'")
"""


class SkipReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "CMakeLists.txt"), "w") as file:
                file.write(PROJECT.format(python=sys.executable, top=top,
                                          tests=source_tree.TESTS_DIR, skipped=results.SKIPPED))
            with open(os.path.join(top, "skipping.py"), "w") as file:
                file.write(SKIPPING_MODULE)
            build = cls.build = os.path.join(top, "build")
            processes.run(["cmake", "-S", top, "-B", build], 60, capture_output=True, check=True)
            cls.plain = processes.run(["ctest", "--output-on-failure", "--parallel", "4"], 120,
                                      cwd=build, capture_output=True, text=True)
            with open(os.path.join(build, results.LAST_TEST_LOG)) as file:
                cls.last_test_log = file.read()
            cls.reported = processes.run(
                [os.path.join(source_tree.SOURCE_DIR, "scripts", "ctest_with_skips.py"),
                 "--output-on-failure", "--parallel", "4"], 120, cwd=build,
                capture_output=True, text=True)

    def test_the_test_command_names_each_skip_with_its_reason(self):
        self.assertNotEqual(self.plain.returncode, 0)
        self.assertEqual(self.reported.returncode, self.plain.returncode)
        # CTest's own console first, then the report.
        console, report = self.reported.stdout.split("\nSkipped, and why:\n")
        self.assertIn("2 tests failed out of 7", console)
        self.assertEqual(sorted(report.splitlines()),
                         ["    %s: %s" % skip for skip in SKIPPED])

    def test_summary_of_the_run(self):
        # Install and build output come first, as in the fresh-root command's log.
        console = "Installing: cmake\n-- Configuring done\n" + self.plain.stdout
        summary = results.summary(console, self.last_test_log)
        self.assertEqual((summary["passed"], summary["failed"], summary["total"]), (2, 2, 7))
        self.assertEqual(sorted(summary["failed_tests"]),
                         [("fails", "Failed"), ("hangs", "Timeout")])
        self.assertEqual(sorted(summary["skipped_tests"]), SKIPPED)
        self.assertGreater(summary["test_seconds"], 0.9)
        # Where its tests' outputs lie; the fresh-root command finds them there.
        self.assertEqual(results.project_dir(console), self.build)

    def test_stopping_the_command_ends_the_tests_and_still_reports(self):
        # As an IDE's stop button does: SIGTERM to the command alone, not to its group; and
        # SIGINT to it alone where it was started with SIGINT ignored, as a shell starts a
        # command in the background. No test follows the one under way.
        ignoring_sigint = ["sh", "-c", 'trap "" INT; exec "$@"', "sh"]
        for number, start in [(signal.SIGTERM, []), (signal.SIGINT, ignoring_sigint)]:
            with self.subTest(signal=number.name, ignored=bool(start)), \
                    tempfile.TemporaryDirectory() as top:
                with open(os.path.join(top, "CMakeLists.txt"), "w") as file:
                    file.write(STOPPED_PROJECT.format(top=top, skipped=results.SKIPPED))
                build = os.path.join(top, "build")
                processes.run(["cmake", "-S", top, "-B", build], 60, capture_output=True,
                              check=True)
                pid_file = os.path.join(top, "pid")
                command = processes.start(
                    [*start, os.path.join(source_tree.SOURCE_DIR, "scripts",
                                          "ctest_with_skips.py"), "--parallel", "1"], cwd=build, stdout=subprocess.PIPE, text=True)
                try:
                    # One test at a time, in their order: the skip has ended when sleeps starts.
                    processes.wait_until(lambda: os.path.exists(pid_file)
                                         and os.path.getsize(pid_file), processes.HANG_TIMEOUT,
                                         0.05)
                    with open(pid_file) as file:
                        test_pid = int(file.read())
                    os.kill(command.pid, number)
                    output = command.communicate(timeout=processes.HANG_TIMEOUT)[0]
                    self.assertEqual(command.returncode, 128 + number)
                    processes.wait_until(lambda: not processes.running(test_pid),
                                         processes.HANG_TIMEOUT, 0.05)
                    self.assertFalse(processes.running(test_pid), "the test runs on")
                    self.assertFalse(os.path.exists(os.path.join(top, "after")),
                                     "a test followed")
                    # Its reason where CTest has logged it by then, as some versions do.
                    self.assertRegex(output, r"\nSkipped, and why:\n    silent: \((it printed "
                                     r"nothing|stopped before CTest logged its output)\)\n$")
                finally:
                    processes.stop(command)

    def test_no_summary_where_ctest_did_not_run(self):
        console = ("Installing: g++ cmake\nCMake Error at CMakeLists.txt:1 "
                   "(cmake_minimum_required):\n  CMake 3.16 or higher is required.\n")
        self.assertIsNone(results.summary(console))


if __name__ == "__main__":
    unittest.main()
