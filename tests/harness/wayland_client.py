"""A Wayland client of the tests' own, enough to bind a compositor's global and send it requests
(KWin's fake input, for real keys): written from the Wayland wire protocol, so that the tests
build no client of a protocol's generated code and need no library for it.

Requests are sent as (object, opcode, arguments), the arguments typed by a format of one letter
each, as the protocol's XML has them: i int, u uint, s string, n new_id (of a known interface).
"""

import os
import struct

from harness.socket_client import SocketClient

DISPLAY = 1
# wl_display's requests and events, wl_registry's, wl_callback's.
DISPLAY_SYNC, DISPLAY_GET_REGISTRY = 0, 1
DISPLAY_ERROR = 0
REGISTRY_BIND = 0
REGISTRY_GLOBAL = 0
CALLBACK_DONE = 0


class Error(Exception):
    """The compositor reported a protocol error, or did not answer."""


def pack(format, args):
    data = b""
    for kind, value in zip(format, args):
        if kind == "i":
            data += struct.pack("<i", value)
        elif kind in "un":
            data += struct.pack("<I", value)
        elif kind == "s":
            text = value.encode() + b"\0"
            data += struct.pack("<I", len(text)) + text + bytes(-len(text) % 4)
        else:
            raise ValueError("cannot send argument type " + kind)
    return data


def unpack_string(data, offset):
    """The string at offset of an event's body, and the offset past it; struct.error where it
    runs past the body, UnicodeDecodeError where it is not UTF-8."""
    (length,) = struct.unpack_from("<I", data, offset)
    end = offset + 4 + length
    if length == 0 or end > len(data) or data[end - 1] != 0:
        raise struct.error("a string of %d bytes in a body of %d" % (length, len(data)))
    return data[offset + 4:end - 1].decode(), end + (-length % 4)


class Connection(SocketClient):
    """A connection to the compositor at WAYLAND_DISPLAY in XDG_RUNTIME_DIR, and its globals."""

    def __init__(self, timeout=30):
        display = os.environ["WAYLAND_DISPLAY"]
        super().__init__(display if display.startswith("/") else os.path.join(
            os.environ["XDG_RUNTIME_DIR"], display), timeout)
        self.next_id = 2
        self.globals = {}
        self.registry = self.new_id()
        self.request(DISPLAY, DISPLAY_GET_REGISTRY, "n", self.registry)
        self.roundtrip()

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def request(self, object_id, opcode, format="", *args):
        body = pack(format, args)
        self.socket.sendall(struct.pack("<II", object_id, (8 + len(body)) << 16 | opcode) + body)

    def bind(self, interface, version):
        """Binds the compositor's global of that interface, at the version given; returns the
        new object's id."""
        if interface not in self.globals:
            raise Error("the compositor offers no %s; it offers %s"
                        % (interface, ", ".join(sorted(self.globals))))
        name, offered = self.globals[interface]
        if offered < version:
            raise Error("the compositor offers %s at version %d, not %d"
                        % (interface, offered, version))
        object_id = self.new_id()
        self.request(self.registry, REGISTRY_BIND, "usun", name, interface, version, object_id)
        return object_id

    def roundtrip(self):
        """Waits until the compositor has handled every request sent so far."""
        callback = self.new_id()
        self.request(DISPLAY, DISPLAY_SYNC, "n", callback)
        deadline = self.deadline()
        while True:
            object_id, opcode, body = self.event(deadline)
            if object_id == callback and opcode == CALLBACK_DONE:
                return
            try:
                if object_id == DISPLAY and opcode == DISPLAY_ERROR:
                    culprit, code = struct.unpack_from("<II", body)
                    message = unpack_string(body, 8)[0]
                    raise Error("protocol error %d on object %d: %s" % (code, culprit, message))
                if object_id == self.registry and opcode == REGISTRY_GLOBAL:
                    (name,) = struct.unpack_from("<I", body)
                    interface, offset = unpack_string(body, 4)
                    (version,) = struct.unpack_from("<I", body, offset)
                    self.globals[interface] = (name, version)
            except (struct.error, UnicodeDecodeError) as error:
                raise Error("a malformed event from the compositor: object %d, opcode %d: %s"
                            % (object_id, opcode, error)) from None

    def event(self, deadline):
        """The next event, (object, opcode, body), once it has come whole; Error where none has
        by the deadline, or one is of a size that no event has."""
        while True:
            if len(self.buffer) >= 8:
                object_id, size_opcode = struct.unpack_from("<II", self.buffer)
                size = size_opcode >> 16
                if size < 8 or size % 4:
                    raise Error("a malformed event from the compositor: object %d, size %d"
                                % (object_id, size))
                if len(self.buffer) >= size:
                    break
            if not self.receive_more(deadline):
                raise Error("the compositor did not answer within %d s" % self.timeout)
        body, self.buffer = self.buffer[8:size], self.buffer[size:]
        return object_id, size_opcode & 0xFFFF, body
