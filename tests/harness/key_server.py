"""A compositor's keyboard for the whole of a session: the tests' keys for mutter and KWin, whose
ways to type (a remote desktop session, a fake input device) last only as long as the
connection that made them. Started with the compositor, it makes the seat's keyboard and pointer
exist before any program starts, as a desktop's do (GLFW 3.3 crashes on a pointer that a seat
gains later), and then sends the keys that each client asks for.

Command line: python3 -m harness.key_server COMPOSITOR SOCKET
serves clients at the Unix socket SOCKET. A client sends one line of key events, "CODE STATE"
pairs (Linux input codes; state 1 pressed, 0 released), and reads "done" once the compositor has
taken them all: send() below.
"""

import os
import socket
import sys

from harness import compositors, processes

# Linux's input codes (linux/input-event-codes.h).
KEY_ESC = 1
KEY_LEFTSHIFT = 42
KEY_LEFTALT = 56
KEY_F4 = 62


def read_line(connection):
    """What came on the connection up to its first line break, or up to its end."""
    line = b""
    while not line.endswith(b"\n"):
        chunk = connection.recv(4096)
        if not chunk:
            break
        line += chunk
    return line


def send(*events):
    """Sends the key events, (code, pressed) each, to the session's key server (KEY_SERVER)
    and returns once the compositor has taken them."""
    with socket.socket(socket.AF_UNIX) as client:
        client.settimeout(30)
        client.connect(os.environ["KEY_SERVER"])
        client.sendall((" ".join("%d %d" % (code, pressed) for code, pressed in events)
                        + "\n").encode())
        answer = read_line(client)
    if answer != b"done\n":
        raise AssertionError("the key server answered %r" % answer)


def tap_escape():
    send((KEY_ESC, 1), (KEY_ESC, 0))


def hold_escape():
    send((KEY_ESC, 1))
    return lambda: send((KEY_ESC, 0))


def serve(keyboard, path):
    """Sends each client's keys through keyboard(code, pressed), which returns once the
    compositor has taken the key."""
    with socket.socket(socket.AF_UNIX) as server:
        server.bind(path)
        server.listen()
        while True:
            client, _ = server.accept()
            with client:
                line = read_line(client)
                if not line.endswith(b"\n"):
                    continue  # a check that the server takes clients, as the session makes
                numbers = [int(word) for word in line.split()]
                for code, pressed in zip(numbers[::2], numbers[1::2]):
                    keyboard(code, bool(pressed))
                try:
                    client.sendall(b"done\n")
                except BrokenPipeError:
                    pass


if __name__ == "__main__":
    processes.end_on_signals()
    compositor, socket_path = sys.argv[1:]
    serve(compositors.by_name(compositor).open_keyboard(), socket_path)
