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
import signal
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


class Runner(unittest.TextTestRunner):
    """unittest's runner, stopped by the signals that end this command: the test under way ends
    at once (the signal becomes SystemExit there, and what it started is stopped), no test
    follows, and the classes' teardowns still run. The status is then the signal's."""

    stopped_by = None
    result = None

    def _makeResult(self):
        self.result = super()._makeResult()
        return self.result

    def run(self, test):
        def stop(number, _frame):
            Runner.stopped_by = number
            if self.result:
                self.result.stop()
            raise SystemExit(128 + number)
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            signal.signal(number, stop)
        return super().run(test)


def run(modules):
    """Runs the modules' tests; returns the exit status."""
    result = unittest.main(module=None, argv=["run_tests", "-v", *modules], exit=False,
                           testRunner=Runner).result
    if Runner.stopped_by:
        return 128 + Runner.stopped_by
    if not result.wasSuccessful():
        return 1
    # unittest has said why of each skip, on the test's line.
    if any(not results.is_left_out(reason) for _, reason in result.skipped):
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
    processes.end_on_signals()
    try:
        with enter(args) as changes:
            processes.change_environ(changes)
            status = run(args.modules)
    except session.Unavailable as reason:
        results.say_skipped("%s session" % args.session, reason)
        status = results.SKIPPED
    sys.exit(status)


if __name__ == "__main__":
    main()
