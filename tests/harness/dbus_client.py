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
    """A D-Bus error reply, a bus that does not answer, or a message that breaks the protocol:
    what it is."""


# The basic types' codes. A container nests at most this deep, as the protocol allows (arrays and
# structs 32 each, variants counted too).
BASIC = "ybnqiuxtdhsog"
MAX_DEPTH = 64
# The longest message that the protocol allows (128 MiB), and the longest line of the
# authentication that a bus sends.
MAX_MESSAGE = 1 << 27
MAX_LINE = 16384


def split_types(signature):
    """The complete types of a signature, in order; Error where it is not one."""
    types = []
    i = 0
    while i < len(signature):
        end = type_end(signature, i)
        types.append(signature[i:end])
        i = end
    return types


def type_end(signature, i):
    """The index just past the complete type that starts at i; Error where none does: an unknown
    code, an empty struct, a dict entry outside an array or with a key that is not basic, or a
    container not closed."""
    code = signature[i:i + 1]
    if code == "a" and signature[i + 1:i + 2] == "{":
        key = signature[i + 2:i + 3]
        if not key or key not in BASIC:
            raise Error("a dict entry's key is not of a basic type in the signature %r"
                        % signature)
        end = type_end(signature, i + 3)
        if signature[end:end + 1] != "}":
            raise Error("a dict entry of more than two types in the signature %r" % signature)
        return end + 1
    if code == "a":
        return type_end(signature, i + 1)
    if code == "(":
        end = i + 1
        while signature[end:end + 1] != ")":
            end = type_end(signature, end)
        if end == i + 1:
            raise Error("an empty struct in the signature %r" % signature)
        return end + 1
    if code and code in BASIC + "v":
        return i + 1
    raise Error("no complete type at %r of the signature %r" % (signature[i:], signature))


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
    """Reads values from a message's data, each of which must lie whole within it (Error)."""

    def __init__(self, data, offset=0):
        self.data = data
        self.offset = offset

    def pad(self, alignment):
        self.offset += -self.offset % alignment

    def take(self, length):
        """The next length bytes."""
        if self.offset + length > len(self.data):
            raise Error("a value runs past the end of its message")
        self.offset += length
        return self.data[self.offset - length:self.offset]

    def read(self, signature, depth=0):
        if depth > MAX_DEPTH:
            raise Error("values nested deeper than %d" % MAX_DEPTH)
        code = signature[0]
        self.pad(ALIGNMENT[code])
        if code in FIXED:
            (value,) = struct.unpack("<" + FIXED[code], self.take(struct.calcsize(FIXED[code])))
            return bool(value) if code == "b" else value
        if code in "sog":
            length = self.take(1)[0] if code == "g" else struct.unpack("<I", self.take(4))[0]
            text = self.take(length + 1)
            if text[-1] != 0:
                raise Error("a string without its ending nul")
            try:
                return text[:-1].decode()
            except UnicodeDecodeError:
                raise Error("a string that is not UTF-8: %r" % text[:-1]) from None
        if code == "v":
            inner = self.read("g")
            if len(split_types(inner)) != 1:
                raise Error("a variant of the signature %r, not of one type" % inner)
            return self.read(inner, depth + 1)
        if code == "(":
            return tuple(self.read(item_type, depth + 1)
                         for item_type in split_types(signature[1:-1]))
        (length,) = struct.unpack("<I", self.take(4))
        element = signature[1:]
        self.pad(ALIGNMENT[element[0]])
        end = self.offset + length
        if end > len(self.data):
            raise Error("an array runs past the end of its message")
        if element[0] == "{":
            key_type, value_type = split_types(element[1:-1])
            items = {}
            while self.offset < end:
                self.pad(8)
                key = self.read(key_type, depth + 1)
                items[key] = self.read(value_type, depth + 1)
            return items
        items = []
        while self.offset < end:
            items.append(self.read(element, depth + 1))
        return items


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
            if len(self.buffer) > MAX_LINE:
                raise Error("the bus's answer to AUTH is no line: %r" % self.buffer[:40])
            if not self.receive_more(deadline):
                raise Error("no answer from the bus within %d s" % self.timeout)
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
        """The next message from the bus; None if none has come by the deadline. Error for one
        that breaks the protocol."""
        while True:
            if len(self.buffer) >= 16:
                if self.buffer[:1] != b"l":
                    raise Error("a malformed message from the bus: not little-endian, %r"
                                % self.buffer[:1])
                body_length, _, fields_length = struct.unpack_from("<III", self.buffer, 4)
                header_length = 16 + fields_length + (-fields_length % 8)
                if header_length + body_length > MAX_MESSAGE:
                    raise Error("a malformed message from the bus: of %d bytes"
                                % (header_length + body_length))
                if len(self.buffer) >= header_length + body_length:
                    break
            if not self.receive_more(deadline):
                return None
        message, self.buffer = (self.buffer[:header_length + body_length],
                                self.buffer[header_length + body_length:])
        try:
            reader = Reader(message[:header_length], 12)
            fields = dict(reader.read("a(yv)"))
            reader = Reader(message, header_length)
            signature = fields.get(SIGNATURE, "")
            if not isinstance(signature, str):
                raise Error("a signature field of %r" % (signature,))
            body = tuple(reader.read(t) for t in split_types(signature))
        except (Error, struct.error) as error:
            raise Error("a malformed message from the bus: %s" % error) from None
        return Message(message[1], struct.unpack_from("<I", message, 8)[0], fields, body)

    def call(self, destination, path, interface, member, signature="", *args):
        """Calls a method and returns its reply's values, a tuple; raises Error on an error
        reply. Other messages that come meanwhile are kept for first_call_to()."""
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

    def first_call_to(self, member, seconds):
        """The arguments of the first call of member made to this connection within the seconds
        given, answered with an empty reply; None where none came."""
        deadline = time.monotonic() + seconds
        while True:
            message = self.pending.pop(0) if self.pending else self.receive(deadline)
            if message is None:
                return None
            if message.kind == METHOD_CALL and message.fields.get(MEMBER) == member:
                self.send(METHOD_RETURN, {REPLY_SERIAL: message.serial,
                                          DESTINATION: message.fields.get(SENDER)})
                return message.body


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
