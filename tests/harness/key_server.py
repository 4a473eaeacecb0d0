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
import threading
import time

from harness import compositors, processes

# Linux's input codes (linux/input-event-codes.h).
KEY_ESC = 1
KEY_LEFTSHIFT = 42
KEY_LEFTALT = 56
KEY_F4 = 62


# How long a client and the server wait for the other's line: far longer than a compositor takes
# to take keys on a busy machine. And the longest line that either reads.
ANSWER_WITHIN = 30
MAX_LINE = 65536


def read_line(connection, deadline):
    """What came on the connection up to its first line break, up to its end, up to MAX_LINE
    bytes or up to the deadline, whichever comes first."""
    line = b""
    while not line.endswith(b"\n") and len(line) < MAX_LINE:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            break
        connection.settimeout(remaining)
        try:
            chunk = connection.recv(4096)
        except TimeoutError:
            break
        if not chunk:
            break
        line += chunk
    return line


def send(*events):
    """Sends the key events, (code, pressed) each, to the session's key server (KEY_SERVER)
    and returns once the compositor has taken them."""
    with socket.socket(socket.AF_UNIX) as client:
        client.settimeout(ANSWER_WITHIN)
        client.connect(os.environ["KEY_SERVER"])
        client.sendall((" ".join("%d %d" % (code, pressed) for code, pressed in events)
                        + "\n").encode())
        answer = read_line(client, time.monotonic() + ANSWER_WITHIN)
    if answer != b"done\n":
        raise AssertionError("the key server answered %r" % answer[:80])


def tap_escape():
    send((KEY_ESC, 1), (KEY_ESC, 0))


def hold_escape():
    send((KEY_ESC, 1))
    return lambda: send((KEY_ESC, 0))


def key_events(line):
    """The (code, pressed) pairs of a client's line; ValueError where it holds anything else."""
    words = line.split()
    if len(words) % 2 or not all(word.isdigit() for word in words):
        raise ValueError("not pairs of a key code and 0 or 1: %r" % line[:80])
    numbers = [int(word) for word in words]
    if any(pressed > 1 for pressed in numbers[1::2]):
        raise ValueError("a key's state is 0 or 1: %r" % line[:80])
    return [(code, bool(pressed)) for code, pressed in zip(numbers[::2], numbers[1::2])]


def serve(keyboard, path):
    """Sends each client's keys through keyboard(code, pressed), which returns once the
    compositor has taken the key: the clients each in a thread of their own, so that one that
    sends nothing keeps no other waiting, and their keys one client's after another's."""
    lock = threading.Lock()
    with socket.socket(socket.AF_UNIX) as server:
        server.bind(path)
        server.listen()
        while True:
            client, _ = server.accept()
            threading.Thread(target=serve_client, args=(client, keyboard, lock),
                             daemon=True).start()


def serve_client(client, keyboard, lock):
    """Takes a client's line of keys and answers it: "done" once the compositor has taken them,
    or what is wrong with the line."""
    with client:
        line = read_line(client, time.monotonic() + ANSWER_WITHIN)
        if not line.endswith(b"\n"):
            return  # a check that the server takes clients, as the session makes
        try:
            events = key_events(line.decode(errors="replace"))
        except ValueError as error:
            answer = "error: %s\n" % error
        else:
            with lock:
                for code, pressed in events:
                    keyboard(code, pressed)
            answer = "done\n"
        try:
            client.sendall(answer.encode())
        except OSError:
            pass


if __name__ == "__main__":
    processes.end_on_signals()
    compositor, socket_path = sys.argv[1:]
    serve(compositors.by_name(compositor).open_keyboard(), socket_path)
