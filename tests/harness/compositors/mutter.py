"""GNOME's compositor, mutter, headless on a virtual monitor, with a session bus of its own: its
D-Bus APIs set the output's scale (DisplayConfig) and type (a RemoteDesktop session, held by
harness.key_server). mutter alone has no list of windows to read a title or a size from, so
its window system finds a window by its process, and closes it as a user does, with Alt+F4.

Fractional scales need mutter's experimental scale-monitor-framebuffer up to mutter 48; it is
set in the GSettings of the session's own home, a key file."""

import os
import subprocess

from harness import dbus_client, key_server, processes, session
from harness import compositors
from harness.compositors import Compositor

SOCKET = "wayland-session"
DISPLAY_CONFIG = ("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                  "org.gnome.Mutter.DisplayConfig")
REMOTE_DESKTOP = ("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                  "org.gnome.Mutter.RemoteDesktop")
GSETTINGS = "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n"
PACKAGES = """
mutter      mutter      mutter                   mutter        mutter        mutter
Xwayland    xwayland    xorg-x11-server-Xwayland xorg-xwayland xwayland      xwayland
dbus-daemon dbus-daemon dbus-daemon              dbus          dbus-1-daemon dbus
"""


def start(runtime_dir, scale, started, xwayland=False):
    if xwayland:
        session.check_x11_sockets()
    bus_address = session.start_bus(runtime_dir, started)
    env = session.desktop_env(runtime_dir, bus_address, GSETTINGS_BACKEND="keyfile")
    keyfile = os.path.join(env["XDG_CONFIG_HOME"], "glib-2.0", "settings", "keyfile")
    os.makedirs(os.path.dirname(keyfile))
    with open(keyfile, "w") as file:
        file.write(GSETTINGS)
    log = os.path.join(runtime_dir, "mutter.log")
    xwayland_file = os.path.join(runtime_dir, "xwayland")
    # With XWayland, mutter starts a client that says where it is.
    with open(log, "w") as output:
        mutter = processes.start(
            ["mutter", "--headless", "--wayland",
             "--virtual-monitor", "%dx%d" % compositors.desktop_output_pixels(scale),
             "--wayland-display=" + SOCKET,
             *(["--", *session.REPORT_XWAYLAND, xwayland_file] if xwayland
               else ["--no-x11"])],
            env=env, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
            ask_to_end=subprocess.Popen.terminate)
        started.append(mutter)
    settings = {"XDG_RUNTIME_DIR": runtime_dir, "WAYLAND_DISPLAY": SOCKET,
                "DBUS_SESSION_BUS_ADDRESS": bus_address}
    settings.update(session.wait_for_desktop(
        runtime_dir, SOCKET, bus_address, [DISPLAY_CONFIG[0], REMOTE_DESKTOP[0]],
        xwayland and xwayland_file, mutter, "mutter", log))
    settings.update(session.start_key_server(runtime_dir, env, "mutter", started))
    if scale != 1:
        set_scale(scale, settings)
    return settings


def set_scale(scale, env):
    """The output's scale, set through DisplayConfig as the display settings do: the scale of
    those that mutter offers for the monitor's mode that lies nearest (mutter's own are
    rounded so that the size in window units is whole)."""
    with dbus_client.Connection(env["DBUS_SESSION_BUS_ADDRESS"]) as bus:
        serial, monitors, _, _ = bus.call(*DISPLAY_CONFIG, "GetCurrentState")
        connector = monitors[0][0][0]
        mode = next(m for m in monitors[0][1] if m[6].get("is-current"))
        nearest = min(mode[5], key=lambda offered: abs(offered - scale))
        bus.call(*DISPLAY_CONFIG, "ApplyMonitorsConfig", "uua(iiduba(ssa{sv}))a{sv}", serial, 1,
                 [(0, 0, nearest, 0, True, [(connector, mode[0], {})])], {})
        if not processes.wait_until(
                lambda: bus.call(*DISPLAY_CONFIG, "GetCurrentState")[2][0][2] == nearest,
                processes.HANG_TIMEOUT, 0.05):
            raise AssertionError("mutter did not take the scale %s" % nearest)


def open_keyboard():
    """For harness.key_server: a remote desktop session's keys. The seat gains its keyboard and
    pointer at their first events, and the first key is lost: a Shift and a pointer move make
    them exist."""
    bus = dbus_client.Connection()
    (path,) = bus.call(*REMOTE_DESKTOP, "CreateSession")
    remote = (REMOTE_DESKTOP[0], path, "org.gnome.Mutter.RemoteDesktop.Session")
    bus.call(*remote, "Start")

    def keyboard(code, pressed):
        bus.call(*remote, "NotifyKeyboardKeycode", "ub", code, pressed)

    for pressed in (True, False):
        keyboard(key_server.KEY_LEFTSHIFT, pressed)
    bus.call(*remote, "NotifyPointerMotionRelative", "dd", 1.0, 1.0)
    return keyboard


def find_window(process, _timeout):
    """The window is the program's process: mutter gives a new window the focus, which is all
    that the keys need."""
    return str(process.pid)


def close(_window):
    """Alt+F4, mutter's close, to the window that has the focus."""
    key_server.send((key_server.KEY_LEFTALT, 1), (key_server.KEY_F4, 1),
                    (key_server.KEY_F4, 0), (key_server.KEY_LEFTALT, 0))


tap_escape = key_server.tap_escape
hold_escape = key_server.hold_escape

COMPOSITOR = Compositor(name="mutter", start=start, set_scale=set_scale, packages=PACKAGES,
                        fractional=True,
                        runs=[("frames", 1), ("scaled", 1.25), ("scaled", 1.5), ("scaled", 2),
                              ("input", 2), ("scale_change", 2), ("xwayland", 1)])
