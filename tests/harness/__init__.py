"""The test harness: what the behaviour tests (tests/test_*.py) run the programs with, and what
scripts/capture.py and bench/bench.py build on. One job a module:

- source_tree, build_tree: where the source tree and the build tree under test are, with the
  tests' own libraries and programs, and the build trees that the commands use;
- programs: the programs of the build tree that the tests take (DEMO_PROGRAMS);
- glfw_library: the GLFW that the programs load, and what it says of itself;
- results: the statuses and skip lines that tests end with, and CTest's report of them;
- processes: running commands (environments, preloads, timeouts that end everything started);
- session, xvfb_session, wayland_session: a private display and renderer to run in;
- compositors: the Wayland compositors that wayland_session runs, a module each;
- run_tests: runs unittest modules in a session, for CTest, ending with a status of results;
- probe: the client of the preloaded probe (tests/preload/glfw_probe.cpp): runs a program
  with a scripted clock, and reads back a Run: exit status, streams, call log and frames;
- images: the one image type, Image, read from the probe's PPM frames and from PNG and GIF;
- checks: what every test checks of a run alike (a clean run, how a run ends, pixel scans);
- window_system: what a user does to a window: resize it, ask it to close, press Escape, in
  the session's window system (x11, or a compositor's), with the keys of key_server where the
  compositor's last as long as a connection;
- dbus_client, wayland_client: the tests' own clients of D-Bus and of a Wayland compositor, on
  the connection of socket_client;
- gl_trace: a program's OpenGL calls, recorded with apitrace, and the words to match them.

What each program must show is not here but in the table of scenes, tests/scenes.py.

The commands outside tests/ (scripts/, bench/, maintainer/) load the harness one way, which
works from any folder: sys.path.insert(0, the tests folder), found from their own file's path
(in the folder above theirs), first on the path so that no other module named harness comes
before it. The tests load those files in turn with source_tree.source_module, and the line
then finds the same harness, already loaded.
"""
