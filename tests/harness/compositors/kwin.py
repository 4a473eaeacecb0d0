"""KDE Plasma's compositor, KWin, on a virtual output, with a session bus of its own: kscreen-doctor
sets the output's scale, as Plasma's display settings do (it needs Qt's Wayland platform, which
Debian 12 and 13 package apart), KWin's fake input device types (held by harness.key_server),
and KWin scripts, loaded through D-Bus, find the windows, read their titles and ask them to
close. The scripts report back to the tests' own connection to the bus (harness.dbus_client)."""

import json
import os
import shlex
import shutil
import subprocess
import tempfile

from harness import dbus_client, key_server, processes, session, wayland_client
from harness import compositors
from harness.compositors import Compositor

SOCKET = "wayland-session"
SCRIPTING = ("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting")
# The fake input protocol's requests (KWin's fake-input.xml), version 4 for keys.
FAKE_INPUT = "org_kde_kwin_fake_input"
AUTHENTICATE = 0
KEYBOARD_KEY = 10

PACKAGES = """
kwin_wayland kwin-wayland kwin-wayland kwin kwin6 kwin
kscreen-doctor libkscreen-bin,qt6-wayland|libkf5screen-bin,qtwayland5 libkscreen kscreen libkscreen-tools libkscreen
Xwayland xwayland xorg-x11-server-Xwayland xorg-xwayland xwayland xwayland
dbus-daemon dbus-daemon dbus-daemon dbus dbus-1-daemon dbus
"""


def kwin_command(runtime_dir):
    """kwin_wayland, or a copy of it where its file capability (cap_sys_nice in KWin 6,
    cap_sys_resource in 5) is not in this process's bounding set, which makes the kernel refuse
    to run the file itself. The copy keeps the name, by which KWin finds its platform plugin."""
    kwin = shutil.which("kwin_wayland")
    try:
        processes.run([kwin, "--version"], 60, capture_output=True, stdin=subprocess.DEVNULL)
        return kwin
    except PermissionError:
        copy = os.path.join(runtime_dir, "bin", "kwin_wayland")
        os.makedirs(os.path.dirname(copy))
        shutil.copy(kwin, copy)
        return copy


def start(runtime_dir, scale, started, xwayland=False):
    if xwayland:
        session.check_x11_sockets()
    bus_address = session.start_bus(runtime_dir, started)
    env = session.desktop_env(runtime_dir, bus_address,
                              KWIN_WAYLAND_NO_PERMISSION_CHECKS="1")
    os.makedirs(env["HOME"])
    log = os.path.join(runtime_dir, "kwin.log")
    pixels = compositors.desktop_output_pixels(scale)
    xwayland_file = os.path.join(runtime_dir, "xwayland")
    # With XWayland, KWin starts a client that says where it is: a command line of its own,
    # which KWin splits as a shell does.
    with open(log, "w") as output:
        kwin = processes.start(
            [kwin_command(runtime_dir), "--virtual", "--no-lockscreen", "--socket", SOCKET,
             "--width", str(pixels[0]), "--height", str(pixels[1]),
             *(["--xwayland", shlex.join(session.REPORT_XWAYLAND + [xwayland_file])]
               if xwayland else [])],
            env=env, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
        started.append(kwin)
    settings = {"XDG_RUNTIME_DIR": runtime_dir, "WAYLAND_DISPLAY": SOCKET,
                "COMPOSITOR_WAYLAND_DISPLAY": SOCKET, "DBUS_SESSION_BUS_ADDRESS": bus_address}
    settings.update(session.wait_for_desktop(runtime_dir, SOCKET, bus_address,
                                             [SCRIPTING[0]], xwayland and xwayland_file,
                                             kwin, "KWin", log))
    settings.update(session.start_key_server(
        runtime_dir, processes.merged_env(env, {"WAYLAND_DISPLAY": SOCKET}), "kwin",
        started))
    if scale != 1:
        set_scale(scale, settings)
    return settings


def kscreen_doctor(env, *arguments):
    """kscreen-doctor's output, as a client of the session's KWin."""
    done = processes.run(["kscreen-doctor", *arguments], timeout=60, capture_output=True,
                         env=processes.merged_env(os.environ, {
                             **env, "WAYLAND_DISPLAY": env["COMPOSITOR_WAYLAND_DISPLAY"],
                             "QT_QPA_PLATFORM": "wayland", "LC_ALL": "C.UTF-8"}))
    if done.returncode != 0:
        raise AssertionError("kscreen-doctor %s ended with %d:\n%s" % (
            " ".join(arguments), done.returncode, done.stderr.decode(errors="replace")))
    return done.stdout.decode()


def set_scale(scale, env):
    """The output's scale, set with kscreen-doctor as Plasma's display settings do."""
    output = json.loads(kscreen_doctor(env, "-j"))["outputs"][0]["name"]
    kscreen_doctor(env, "output.%s.scale.%s" % (output, scale))
    if not processes.wait_until(
            lambda: json.loads(kscreen_doctor(env, "-j"))["outputs"][0]["scale"] == scale,
            processes.HANG_TIMEOUT, 0.05):
        raise AssertionError("KWin did not take the scale %s" % scale)


def open_keyboard():
    """For harness.key_server: keys of KWin's fake input device, which gives the seat a
    keyboard and a pointer once authenticated."""
    connection = wayland_client.Connection()
    fake_input = connection.bind(FAKE_INPUT, 4)
    connection.request(fake_input, AUTHENTICATE, "ss", "tests", "real keys for the tests")
    connection.roundtrip()

    def keyboard(code, pressed):
        connection.request(fake_input, KEYBOARD_KEY, "uu", code, int(pressed))
        connection.roundtrip()
    return keyboard


# Each window as {pid, id, caption}, reported in one call; KWin 5 lists them with clientList.
LIST_WINDOWS = """
var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
callDBus(%(client)s, "/", "org.demo.Tests", "report", JSON.stringify(windows.map(function (w) {
    return {pid: w.pid, id: w.internalId.toString(), caption: w.caption};
})));
"""
CLOSE_WINDOW = """
var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
windows.forEach(function (w) {
    if (w.internalId.toString() == %(window)s) {
        w.closeWindow();
    }
});
callDBus(%(client)s, "/", "org.demo.Tests", "report", "closed");
"""


def run_script(source, **values):
    """Runs a KWin script, the values put in its source as JSON, and returns what it reported
    (its one call of report)."""
    with dbus_client.Connection() as bus, tempfile.NamedTemporaryFile(
            "w", suffix=".js", dir=os.environ["XDG_RUNTIME_DIR"]) as file:
        file.write(source % {name: json.dumps(value)
                             for name, value in dict(values, client=bus.name).items()})
        file.flush()
        plugin = "tests-%d" % os.getpid()
        bus.call(*SCRIPTING, "loadScript", "ss", file.name, plugin)
        try:
            bus.call(*SCRIPTING, "start")
            report = bus.first_call_to("report", 30)
        finally:
            bus.call(*SCRIPTING, "unloadScript", "s", plugin)
    if report is None:
        raise AssertionError("the KWin script reported nothing")
    return report[0]


def windows():
    return json.loads(run_script(LIST_WINDOWS))


def find_window(process, timeout):
    """KWin's id of the program's window."""
    window = processes.wait_until(
        lambda: next((w["id"] for w in windows() if w["pid"] == process.pid), None), timeout,
        0.05)
    if not window:
        raise AssertionError("no window of process %d in KWin" % process.pid)
    return window


def window_title(window):
    return next(w["caption"] for w in windows() if w["id"] == window)


def close(window):
    """closeWindow(), as the close button of the window's title bar does."""
    run_script(CLOSE_WINDOW, window=window)


tap_escape = key_server.tap_escape
hold_escape = key_server.hold_escape


COMPOSITOR = Compositor(name="kwin", start=start, set_scale=set_scale, packages=PACKAGES,
                        fractional=True,
                        runs=[("frames", 1), ("scaled", 1.25), ("scaled", 1.5), ("scaled", 2),
                              ("input", 2), ("title", 2), ("scale_change", 2),
                              ("xwayland", 1)])
