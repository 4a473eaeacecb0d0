"""Every program built, for a few frames under valgrind's memcheck: no invalid access, no use of
uninitialised memory, nothing definitely lost; and a leak planted in a scene of the tests' own
(leaky_scene, tests/programs/bare_scene built with PLANT_LEAK) is found, whatever
tests/suppressions/memcheck.supp leaves unreported of the system's libraries."""

import concurrent.futures
import os
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from harness import build_tree, probe, processes, programs, source_tree

FRAMES = 3
LEAKY_SCENE = build_tree.LEAKY_SCENE
SUPPRESSIONS = os.path.join(source_tree.TESTS_DIR, "suppressions", "memcheck.supp")
# What lies between a report and the code that caused it: the allocator that valgrind puts in,
# the C and C++ runtimes and the dynamic loader.
RUNTIME_OBJECTS = ("/vgpreload_", "/libc.so", "/libstdc++.so", "/libgcc_s.so", "/ld-linux")


class Error:
    """One memcheck report: its kind, its text and the frames of its stack."""

    def __init__(self, element):
        self.kind = element.findtext("kind")
        self.what = element.findtext("what") or element.findtext("xwhat/text")
        self.frames = [(frame.findtext("obj") or "", frame.findtext("fn") or "???",
                        frame.findtext("file"), frame.findtext("line"))
                       for frame in element.find("stack").iter("frame")]

    def made_in(self, binary):
        """Whether the first frame past the runtimes is in binary."""
        for obj, _, _, _ in self.frames:
            if not any(name in obj for name in RUNTIME_OBJECTS):
                return os.path.realpath(obj) == binary
        return False

    def __str__(self):
        lines = ["%s: %s" % (self.kind, self.what)]
        for obj, function, file, line in self.frames:
            lines.append("    %s (%s)" % (function, "%s:%s" % (file, line) if file else obj))
        return "\n".join(lines)


def memcheck(program):
    """Runs program under memcheck; returns the Run and the errors it reported."""
    with tempfile.TemporaryDirectory() as workdir:
        report = os.path.join(workdir, "memcheck.xml")
        valgrind = [
            "valgrind", "--error-exitcode=99", "--leak-check=full",
            "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
            "--num-callers=40", "--suppressions=" + SUPPRESSIONS,
            # The program's standard error stays its own.
            "--xml=yes", "--xml-file=" + report, "--log-file=" + os.path.join(workdir, "log")]
        # Rasterising on the program's thread: valgrind runs one thread at a time anyway. And
        # llvmpipe's shaders compiled without LLVM's optimisation passes, where a run spent a
        # third of its time: what the programs' own code does is the same.
        # A run takes 10 s or so on a free core, several times that on a small machine busy
        # with the other tests; the timeout only ends a run that hangs.
        result = probe.run(program, wrapper=valgrind,
                           env={"LP_NUM_THREADS": "0", "GALLIVM_PERF": "nopt"},
                           keep_loaded=True, close_after=FRAMES, timeout=900)
        errors = [Error(e) for e in ElementTree.parse(report).getroot().iter("error")]
        return result, errors


class Memcheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Side by side, one a core: most of the time goes into llvmpipe's shader compiler under
        # valgrind, which runs a program's threads one at a time.
        names = programs.tested_programs() + [LEAKY_SCENE]
        with concurrent.futures.ThreadPoolExecutor(max_workers=processes.cores()) as pool:
            cls.results = dict(zip(names, pool.map(memcheck, names)))
        cls.leaky = cls.results.pop(LEAKY_SCENE)

    def test_programs_draw_their_frames_and_end_cleanly(self):
        for program, (result, _) in self.results.items():
            with self.subTest(program=program):
                self.assertEqual(result.stderr, "")
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.events("swap")), FRAMES)
                # Valgrind ends with 99 when it reported an error.
                self.assertEqual(result.returncode, 0)

    def test_no_error_in_the_programs_own_code(self):
        for program, (_, errors) in self.results.items():
            with self.subTest(program=program):
                binary = os.path.realpath(programs.program_path(program))
                own = [error for error in errors if error.made_in(binary)]
                if own:
                    self.fail("\n\n".join(map(str, own)))

    def test_no_error_in_the_libraries_either(self):
        # A new harmless report of the system's libraries belongs in memcheck.supp.
        for program, (_, errors) in self.results.items():
            with self.subTest(program=program):
                if errors:
                    self.fail("\n\n".join(map(str, errors)))

    def test_planted_leak_is_found_and_nothing_else(self):
        result, errors = self.leaky
        self.assertEqual(len(result.events("swap")), FRAMES)
        self.assertEqual(result.returncode, 99)
        self.assertEqual([(e.kind, e.made_in(os.path.realpath(LEAKY_SCENE))) for e in errors],
                         [("Leak_DefinitelyLost", True)], "\n\n".join(map(str, errors)))
        functions = [function for _, function, _, _ in errors[0].frames]
        self.assertTrue(any("create_vertex_array" in f for f in functions), errors[0])


if __name__ == "__main__":
    unittest.main()
