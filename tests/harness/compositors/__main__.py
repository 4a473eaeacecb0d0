"""python3 -m harness.compositors runs: one line a run of a compositor, for tests/CMakeLists.txt:
the CTest test's name (COMPOSITOR_KIND_PERCENT), the kind, and the options of harness.run_tests
that make its session."""

import sys

from harness import compositors

if sys.argv[1:] != ["runs"]:
    sys.exit(__doc__)
for name, kind, options in compositors.test_runs():
    print(name, kind, *options)
