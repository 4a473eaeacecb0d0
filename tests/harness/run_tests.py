"""Runs unittest modules (or their classes, MODULE.CLASS) for CTest, in a session: the way every
test of tests/CMakeLists.txt runs but the builder's, a GoogleTest program that
harness.xvfb_session runs on a display of its own.

Command line: python3 -m harness.run_tests [--session none|xvfb|COMPOSITOR] [--driver DRIVER]
              [--scale S] [--xwayland] MODULE...
in tests/, with the session's changes made to its own environment, so that every program the
tests start runs in it. xvfb (the default) takes --driver; a compositor of harness.compositors
(wayland_session) takes --scale and --xwayland.

It ends with 0 when every test passed, 1 when any failed, and results.SKIPPED, which CTest
counts as a skip, when the session cannot be had here or a test was skipped and none failed;
each skip says why on a line of its own, which the test command's report of skips shows. A test
of a program that DEMO_PROGRAMS leaves out (programs.require) is left out, not skipped.
"""

import argparse
import contextlib
import sys
import unittest

from harness import (compositors, processes, results, session, wayland_session,
                     xvfb_session)


def enter(args):
    """The session that the arguments name."""
    if args.session == "none":
        return contextlib.nullcontext({})
    if args.session == "xvfb":
        return xvfb_session.xvfb_session(args.driver)
    return wayland_session.wayland_session(args.session, args.scale, args.xwayland)


class Result(unittest.TextTestResult):
    """unittest's result, which looks at the session once a test or a subtest has failed: one
    whose display server has stopped answering (a compositor that hangs, its XWayland with it)
    ends the run there, as a signal does, and says so in one line, rather than have every test
    that follows wait out its time limits."""

    # Whether there is a session to look at, and why it stopped answering, once it has.
    watched = False
    lost = None

    def addError(self, test, err):
        super().addError(test, err)
        self.look_at_the_session()

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.look_at_the_session()

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self.look_at_the_session()

    def look_at_the_session(self):
        if self.shouldStop or not Result.watched:
            return
        Result.lost = session.not_answering()
        if Result.lost:
            self.failfast = True
            self.stop()


class Runner(unittest.TextTestRunner):
    """unittest's runner, stopped by the signals that end this command (processes.as_command
    turns them into SystemExit where the test runs): the test under way ends at once, a subtest
    too, as its failure would under failfast (unittest takes any other exception of a subtest
    for that subtest's alone, and goes on to the next), its cleanups and the classes' teardowns
    still run, and no test follows."""

    result = None
    resultclass = Result

    def _makeResult(self):
        Runner.result = super()._makeResult()
        return Runner.result


def stop_tests(_number):
    """What a signal that ends this command does first: no test follows the one under way, nor
    any subtest of it."""
    if Runner.result:
        Runner.result.failfast = True
        Runner.result.stop()


def run(modules):
    """Runs the modules' tests; returns the exit status."""
    result = unittest.main(module=None, argv=["run_tests", "-v", *modules], exit=False,
                           testRunner=Runner).result
    if processes.stopped_by():
        return 128 + processes.stopped_by()
    if Result.lost:
        print("run_tests: the session stopped answering, so no test followed: %s" % Result.lost,
              file=sys.stderr, flush=True)
        return 1
    if not result.wasSuccessful():
        return 1
    # unittest has said why of each skip, on the test's line.
    if any(not results.is_passing_skip(reason) for _, reason in result.skipped):
        return results.SKIPPED
    return 0


def main():
    parser = argparse.ArgumentParser(prog="python3 -m harness.run_tests",
                                     description=__doc__.split("\n\n")[0])
    parser.add_argument("--session", choices=["none", "xvfb", *compositors.names()],
                        default="xvfb")
    parser.add_argument("--driver", choices=session.DRIVERS, default="llvmpipe")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--xwayland", action="store_true")
    parser.add_argument("modules", metavar="MODULE", nargs="+")
    args = parser.parse_args()
    with processes.as_command(stop_tests):
        try:
            with enter(args) as changes:
                processes.change_environ(changes)
                Result.watched = args.session != "none"
                status = run(args.modules)
        except session.Unavailable as reason:
            results.say_skipped("%s session" % args.session, reason)
            status = results.SKIPPED
    sys.exit(status)


if __name__ == "__main__":
    main()
