"""The Wayland compositors that the tests run the programs in, one module each: adding one is a
module here, and nothing else.

A compositor's module defines COMPOSITOR, a Compositor below, and the functions of the window
system of its windows that harness.window_system names (find_window, window_title and the
others), those that the compositor offers.
wayland_session starts it, install_deps.sh installs its packages (the table PACKAGES, which the
script reads from this folder's files as they are, without Python), and tests/CMakeLists.txt
makes a CTest test of each of its runs, as python3 -m harness.compositors prints them
(__main__.py).
"""

import dataclasses
import importlib
import pkgutil
import typing


@dataclasses.dataclass
class Compositor:
    """How to run one compositor, and what the tests run in it.

    start(runtime_dir, scale, started, xwayland) starts it with its output at that scale (and
    with XWayland where asked), each of its processes put in the list started as soon as it
    starts, and returns the settings it gives what runs in it. The caller stops what is in
    started (processes.stop_all), however the start ends: should it fail, or be interrupted (a
    signal's SystemExit, KeyboardInterrupt), what it started is in the list already.
    set_scale(scale, env) changes the output's scale while it runs, as a user in the display
    settings does, env holding the session's settings, and returns once the compositor has it;
    None where it cannot. packages: its module's PACKAGES, rows of install_deps.sh's table: a
    check, which is a command, and its package on Debian, Fedora, Arch, openSUSE and Alpine.
    runs: (kind, scale) for each CTest test, the kinds as
    tests/CMakeLists.txt defines them. fractional: whether it offers windows a
    fractional scale (wp_fractional_scale_v1), so that a GLFW that takes it draws into a buffer
    of the scaled size, not of the next whole scale.
    """

    name: str
    start: typing.Callable
    set_scale: typing.Optional[typing.Callable]
    packages: str
    runs: list
    fractional: bool = False

    def commands(self):
        """The commands that it needs, as its packages' checks name them."""
        return [row.split()[0] for row in self.packages.strip().splitlines()]


# A desktop's output, in window units: room for the 800 x 600 window and its title bar, and no
# more, as a compositor that draws its whole output each frame (mutter) costs the more, the
# larger it is.
DESKTOP_OUTPUT = (960, 720)


def desktop_output_pixels(scale):
    """The size in pixels of a desktop's output at a scale: whole, and DESKTOP_OUTPUT in window
    units, as mutter offers a scale only where the size in window units is whole."""
    return round(DESKTOP_OUTPUT[0] * scale), round(DESKTOP_OUTPUT[1] * scale)


def modules():
    """The compositors' modules, by name: every module of this package but __main__."""
    return {info.name: importlib.import_module(__name__ + "." + info.name)
            for info in sorted(pkgutil.iter_modules(__path__), key=lambda info: info.name)
            if not info.name.startswith("_")}


def by_name(name):
    """The module of a compositor."""
    return modules()[name]


def names():
    return list(modules())


def test_runs():
    """Each run of each compositor as a CTest test: (name, kind, options of harness.run_tests
    that make its session), the name COMPOSITOR_KIND_PERCENT."""
    runs = []
    for name, module in modules().items():
        for kind, scale in module.COMPOSITOR.runs:
            options = ["--session", name, "--scale", str(scale)]
            runs.append(("%s_%s_%d" % (name, kind, round(scale * 100)), kind,
                         options + (["--xwayland"] if kind == "xwayland" else [])))
    return runs
