"""The sanitized build's leak check, as every test run of that build has it (ASan's
LeakSanitizer at exit, with what the test environment suppresses of the system's libraries):
a leak planted in a scene of the tests' own (leaky_scene, tests/programs/bare_scene built with
PLANT_LEAK) is reported, with the place it was made, and fails the run."""

import os
import unittest

from harness import build_tree, glfw_library, probe, programs


class Runtime(unittest.TestCase):
    def test_the_runtime_preloaded_is_the_one_the_programs_load(self):
        # The one the compiler links (GCC's libasan, or clang's own, shared): another would be a
        # second runtime in the process.
        for program in programs.tested_programs() + [build_tree.LEAKY_SCENE]:
            with self.subTest(program=program):
                found = [os.path.realpath(path) for path in
                         glfw_library.loaded_libraries(program).values() if path]
                self.assertIn(os.path.realpath(probe.SANITIZER_RUNTIME), found)


class PlantedLeak(unittest.TestCase):
    def test_reported_and_failing_the_run(self):
        assert probe.SANITIZER_RUNTIME, "for the sanitized build"
        result = probe.run(build_tree.LEAKY_SCENE, times=[10.0, 10.1, 10.2], close_after=2)
        self.assertEqual(len(result.events("swap")), 2)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("ERROR: LeakSanitizer: detected memory leaks", result.stderr)
        self.assertRegex(result.stderr, r"Direct leak of 48 byte\(s\) in 1 object\(s\)")
        self.assertIn("create_vertex_array", result.stderr)
        # The planted leak is the only one reported.
        self.assertIn("SUMMARY: AddressSanitizer: 48 byte(s) leaked in 1 allocation(s).",
                      result.stderr)


if __name__ == "__main__":
    unittest.main()
