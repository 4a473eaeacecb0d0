"""A D-Bus client of the tests' own, on the bus of a session (mutter's and KWin's APIs): method
calls with their replies, and method calls that others make to it. Written from freedesktop.org's
documents of the D-Bus protocol, so that the tests need neither the Python bindings of a
distribution (which only its own interpreter can import) nor a command line tool: what a
compositor gives a connection (a remote desktop session, say) lasts as long as the connection
does, which one process of a command line tool cannot hold.

Values: basic types as Python's ints, floats, bools and strs; structs as tuples; arrays as lists;
dicts as dicts; a variant as Variant(signature, value) to send, and as its value when received.
"""

import collections
import os
import re
import struct
import time

from harness.socket_client import SocketClient

Variant = collections.namedtuple("Variant", "signature value")

METHOD_CALL, METHOD_RETURN, ERROR, SIGNAL = 1, 2, 3, 4
# Header fields: their codes and signatures.
PATH, INTERFACE, MEMBER, ERROR_NAME, REPLY_SERIAL, DESTINATION, SENDER, SIGNATURE = range(1, 9)
FIELD_SIGNATURES = {PATH: "o", INTERFACE: "s", MEMBER: "s", ERROR_NAME: "s", REPLY_SERIAL: "u",
                    DESTINATION: "s", SENDER: "s", SIGNATURE: "g"}
FIXED = {"y": "B", "b": "I", "n": "h", "q": "H", "i": "i", "u": "I", "x": "q", "t": "Q",
         "d": "d", "h": "I"}
ALIGNMENT = {"y": 1, "g": 1, "v": 1, "n": 2, "q": 2, "b": 4, "i": 4, "u": 4, "s": 4, "o": 4,
             "a": 4, "h": 4, "x": 8, "t": 8, "d": 8, "(": 8, "{": 8}


class Error(Exception):
    """A D-Bus error reply: its name and message."""


def split_types(signature):
    """The complete types of a signature, in order."""
    types = []
    i = 0
    while i < len(signature):
        end = type_end(signature, i)
        types.append(signature[i:end])
        i = end
    return types


def type_end(signature, i):
    """The index just past the complete type that starts at i."""
    if signature[i] == "a":
        return type_end(signature, i + 1)
    if signature[i] in "({":
        closing = ")" if signature[i] == "(" else "}"
        depth = 0
        for j in range(i, len(signature)):
            depth += signature[j] == signature[i]
            depth -= signature[j] == closing
            if depth == 0:
                return j + 1
        raise ValueError("unbalanced signature " + signature)
    return i + 1


class Writer:
    def __init__(self):
        self.data = bytearray()

    def pad(self, alignment):
        self.data += bytes(-len(self.data) % alignment)

    def write(self, signature, value):
        code = signature[0]
        self.pad(ALIGNMENT[code])
        if code in FIXED:
            self.data += struct.pack("<" + FIXED[code], value)
        elif code in "so":
            text = value.encode()
            self.data += struct.pack("<I", len(text)) + text + b"\0"
        elif code == "g":
            self.data += bytes([len(value)]) + value.encode() + b"\0"
        elif code == "v":
            self.write("g", value.signature)
            self.write(value.signature, value.value)
        elif code == "(":
            for item_type, item in zip(split_types(signature[1:-1]), value):
                self.write(item_type, item)
        elif code == "a":
            element = signature[1:]
            length_at = len(self.data)
            self.data += bytes(4)
            self.pad(ALIGNMENT[element[0]])
            start = len(self.data)
            if element[0] == "{":
                key_type, value_type = split_types(element[1:-1])
                for key, item in value.items():
                    self.pad(8)
                    self.write(key_type, key)
                    self.write(value_type, item)
            else:
                for item in value:
                    self.write(element, item)
            struct.pack_into("<I", self.data, length_at, len(self.data) - start)
        else:
            raise ValueError("cannot write type " + signature)


class Reader:
    def __init__(self, data, offset=0):
        self.data = data
        self.offset = offset

    def pad(self, alignment):
        self.offset += -self.offset % alignment

    def read(self, signature):
        code = signature[0]
        self.pad(ALIGNMENT[code])
        if code in FIXED:
            (value,) = struct.unpack_from("<" + FIXED[code], self.data, self.offset)
            self.offset += struct.calcsize(FIXED[code])
            return bool(value) if code == "b" else value
        if code in "sog":
            if code == "g":
                length = self.data[self.offset]
                self.offset += 1
            else:
                (length,) = struct.unpack_from("<I", self.data, self.offset)
                self.offset += 4
            text = self.data[self.offset:self.offset + length].decode()
            self.offset += length + 1
            return text
        if code == "v":
            return self.read(self.read("g"))
        if code == "(":
            return tuple(self.read(item_type) for item_type in split_types(signature[1:-1]))
        if code == "a":
            (length,) = struct.unpack_from("<I", self.data, self.offset)
            self.offset += 4
            element = signature[1:]
            self.pad(ALIGNMENT[element[0]])
            end = self.offset + length
            if element[0] == "{":
                key_type, value_type = split_types(element[1:-1])
                items = {}
                while self.offset < end:
                    self.pad(8)
                    key = self.read(key_type)
                    items[key] = self.read(value_type)
                return items
            items = []
            while self.offset < end:
                items.append(self.read(element))
            return items
        raise ValueError("cannot read type " + signature)


Message = collections.namedtuple("Message", "kind serial fields body")


class Connection(SocketClient):
    """A connection to the bus at a D-Bus address (unix:path=... or unix:abstract=...), as
    DBUS_SESSION_BUS_ADDRESS gives it by default."""

    def __init__(self, address=None, timeout=30):
        super().__init__(socket_path(address or os.environ["DBUS_SESSION_BUS_ADDRESS"]), timeout)
        self.serial = 0
        self.pending = []
        self.socket.sendall(b"\0AUTH EXTERNAL %s\r\n" % str(os.getuid()).encode().hex().encode())
        answer = self.read_line()
        if not answer.startswith(b"OK "):
            raise Error("the bus refused the connection: %r" % answer)
        self.socket.sendall(b"BEGIN\r\n")
        self.name = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "Hello")[0]

    def read_line(self):
        deadline = self.deadline()
        while b"\r\n" not in self.buffer:
            if not self.receive_more(deadline):
                raise Error("no answer from the bus")
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def send(self, kind, fields, signature="", args=()):
        """Sends a message with the header fields given ({code: value}); returns its serial."""
        self.serial += 1
        body = Writer()
        for arg_type, arg in zip(split_types(signature), args):
            body.write(arg_type, arg)
        if signature:
            fields = dict(fields)
            fields[SIGNATURE] = signature
        header = Writer()
        header.data += struct.pack("<cBBBII", b"l", kind, 0, 1, len(body.data), self.serial)
        header.write("a(yv)", [(code, Variant(FIELD_SIGNATURES[code], value))
                               for code, value in fields.items()])
        header.pad(8)
        self.socket.sendall(bytes(header.data + body.data))
        return self.serial

    def receive(self, deadline):
        """The next message from the bus; None if none has come by the deadline."""
        while True:
            if len(self.buffer) >= 16:
                body_length, _, fields_length = struct.unpack_from("<III", self.buffer, 4)
                header_length = 16 + fields_length + (-fields_length % 8)
                if len(self.buffer) >= header_length + body_length:
                    break
            if not self.receive_more(deadline):
                return None
        reader = Reader(self.buffer)
        kind, serial = self.buffer[1], struct.unpack_from("<I", self.buffer, 8)[0]
        reader.offset = 12
        fields = dict(reader.read("a(yv)"))
        reader.pad(8)
        body = tuple(reader.read(t) for t in split_types(fields.get(SIGNATURE, "")))
        self.buffer = self.buffer[header_length + body_length:]
        return Message(kind, serial, fields, body)

    def call(self, destination, path, interface, member, signature="", *args):
        """Calls a method and returns its reply's values, a tuple; raises Error on an error
        reply. Other messages that come meanwhile are kept for calls_to()."""
        serial = self.send(METHOD_CALL, {PATH: path, INTERFACE: interface, MEMBER: member,
                                         DESTINATION: destination}, signature, args)
        deadline = self.deadline()
        while True:
            message = self.receive(deadline)
            if message is None:
                raise Error("no reply to %s.%s within %d s" % (interface, member, self.timeout))
            if message.fields.get(REPLY_SERIAL) != serial:
                self.pending.append(message)
            elif message.kind == ERROR:
                raise Error("%s: %s" % (message.fields.get(ERROR_NAME),
                                        message.body[0] if message.body else ""))
            else:
                return message.body

    def calls_to(self, member, seconds):
        """The arguments of each call of member made to this connection within the seconds
        given, or until one has come; answered with an empty reply."""
        deadline = time.monotonic() + seconds
        calls = []
        while not calls:
            message = self.pending.pop(0) if self.pending else self.receive(deadline)
            if message is None:
                break
            if message.kind == METHOD_CALL and message.fields.get(MEMBER) == member:
                calls.append(message.body)
                self.send(METHOD_RETURN, {REPLY_SERIAL: message.serial,
                                          DESTINATION: message.fields.get(SENDER)})
        return calls


def socket_path(address):
    """The socket of the first unix address in a D-Bus address."""
    for part in address.split(";"):
        transport, _, options = part.partition(":")
        values = dict(option.split("=", 1) for option in options.split(",") if "=" in option)
        if transport == "unix" and "path" in values:
            return unescape(values["path"])
        if transport == "unix" and "abstract" in values:
            return "\0" + unescape(values["abstract"])
    raise Error("no unix socket in the D-Bus address " + address)


def unescape(text):
    """A value of a D-Bus address, its %XX escapes undone."""
    return re.sub(r"%([0-9A-Fa-f]{2})", lambda escape: chr(int(escape.group(1), 16)), text)
