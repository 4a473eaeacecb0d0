"""What the tests' own clients of a server's Unix socket share (dbus_client, wayland_client):
the connection, and what comes from it read into a buffer with a time limit."""

import select
import socket
import time


class SocketClient:
    def __init__(self, path, timeout):
        self.timeout = timeout
        self.socket = socket.socket(socket.AF_UNIX)
        self.socket.connect(path)
        self.buffer = b""

    def close(self):
        self.socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def deadline(self):
        """The time by which an answer asked for now must have come."""
        return time.monotonic() + self.timeout

    def receive_more(self, deadline):
        """Adds what has come to the buffer, waiting until the deadline at most; returns whether
        anything came, and never once the deadline has passed, so that a server that sends on
        and on ends the wait all the same. A server that hangs up raises ConnectionError."""
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        ready, _, _ = select.select([self.socket], [], [], remaining)
        if not ready:
            return False
        chunk = self.socket.recv(65536)
        if not chunk:
            raise ConnectionError("the server hung up")
        self.buffer += chunk
        return True
