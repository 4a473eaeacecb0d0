"""A program's OpenGL and GLX calls, recorded with apitrace and read back from `apitrace dump`;
and the words in which the tests write the calls they expect (Name, call).

`apitrace trace` starts the program with its tracing wrapper preloaded, put in front of any
LD_PRELOAD already set. So the probe, preloaded the usual way (probe.run), still sees the
program's GLFW calls, and the wrapper every OpenGL call, the glUniform1f that the probe passes on
included. The probe is also loaded into apitrace's own front end, where it stays idle, as that
makes no GLFW call. Frames must not be captured: glReadPixels would be traced as well.

The wrapper takes OpenGL over when the program opens libGL.so.1, which GLFW 3.3 does. GLFW 3.4
opens libGLX.so.0 first, libglvnd's GLX library that libGL.so.1 is built on, and apitrace 11.1
lets that pass (apitrace 13 takes it over by itself); tests/preload/glx_redirect.cpp, preloaded
as well, answers it with libGL.so.1.
Where the trace still holds nothing, see untraced().
"""

import contextlib
import os
import re
import tempfile
import unittest

from harness import build_tree, glfw_library, probe, processes

# `apitrace dump` options that fix the format read here: every call (--verbose also lists the
# entry-point lookups and other calls flagged as noise), one line per call, with argument names,
# and binary data written to files.
DUMP_OPTIONS = ["--verbose", "--color=never", "--call-nos=yes", "--arg-names=yes",
                "--thread-ids=no", "--multiline=no", "--blobs"]

CALL_START = re.compile(r"\s*(\d+)\s+(\w+)\(")
BLOB = re.compile(r'blob\("([^"]+)"\)')


class Name:
    """An OpenGL object name or location in an expected call: the value first seen, and the
    same value every time after."""

    def __init__(self, what):
        self.what = what

    def __repr__(self):
        return "<%s>" % self.what


def call(function, /, returns=None, **args):
    """An expected OpenGL call: arguments in the order of apitrace's dump; numbers compare by
    value, texts (enumerants, NULL, quoted strings) exactly, bytes with the data uploaded."""
    return function, list(args.items()), returns


class Call:
    """One traced call: its number, function name, arguments in order as (name, text) pairs,
    returned value as text (None if there is none), and apitrace's flag, such as "fake"."""

    def __init__(self, number, name, args, result, flag, line):
        self.number = number
        self.name = name
        self.args = args
        self.result = result
        self.flag = flag
        self.line = line

    def arg(self, name):
        return dict(self.args)[name]


class Recording:
    """A recording in the making: wrapper is the command line to put before what is traced;
    calls(), once it has run, the calls recorded (none where apitrace wrote no trace, as it
    writes none until the first call it records)."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.path = os.path.join(workdir, "calls.trace")
        self.wrapper = ["apitrace", "trace", "--api", "gl", "--output", self.path]

    def calls(self):
        if not os.path.exists(self.path):
            return []
        dump = processes.run(["apitrace", "dump", *DUMP_OPTIONS, self.path], 300,
                             capture_output=True, check=True, cwd=self.workdir,
                             text=True).stdout
        return parse(dump, self.workdir)


@contextlib.contextmanager
def recording():
    with tempfile.TemporaryDirectory() as workdir:
        yield Recording(workdir)


def trace(program, **settings):
    """Runs a program under apitrace with the probe (its settings) and returns (Run, calls);
    raises what untraced() gives if nothing was recorded."""
    with recording() as record:
        result = probe.run(program, wrapper=record.wrapper,
                           extra_preload=[build_tree.GLX_REDIRECT], **settings)
        calls = record.calls()
    if not calls:
        raise untraced(program, result, glfw_library.programs_glfw(program).version)
    return result, calls


def untraced(program, result, glfw):
    """Why a run under apitrace recorded no call, as the exception to raise. A skip only if the
    program ran cleanly through its frames on a GLFW newer than 3.3, so that the way this GLFW
    loads OpenGL is left as the cause; a failure otherwise, since GLFW 3.3 opens libGL.so.1, the
    library apitrace takes over. glfw: the version the program ran on."""
    version = "%d.%d.%d" % glfw
    frames = len(result.events("swap"))
    if result.returncode != 0 or frames == 0:
        return AssertionError("%s did not run to its frames under apitrace (status %d, %d frames):"
                              "\n%s" % (program, result.returncode, frames, result.stderr))
    if glfw[:2] <= (3, 3):
        return AssertionError("apitrace recorded no call of %s, though GLFW %s opens libGL.so.1,"
                              " the library it takes over:\n%s"
                              % (program, version, result.stderr))
    return unittest.SkipTest("apitrace recorded no call of %s, though it drew %d frames: GLFW %s"
                             " loads OpenGL by a name that neither apitrace nor"
                             " tests/preload/glx_redirect.cpp knows" % (program, frames, version))


def parse(dump, blob_dir):
    """The calls listed by `apitrace dump`; lines that are not calls (comments on the traced
    process, the empty line after each frame) are skipped. Binary data becomes bytes."""
    calls = []
    for line in dump.splitlines():
        match = CALL_START.match(line)
        if match:
            calls.append(parse_call(line, match, blob_dir))
        elif line.strip() and not line.lstrip().startswith("//"):
            raise ValueError("not a call in the dump: %r" % line)
    return calls


def parse_call(line, match, blob_dir):
    start = match.end()
    end = top_level_index(line, start, ")")
    args = []
    for part in split_top_level(line[start:end]):
        name, _, value = part.partition("=")
        args.append((name.strip(), read_blob(value.strip(), blob_dir)))
    rest = line[end + 1:]
    comment = top_level_index(rest, 0, "//")
    flag = rest[comment + 2:].strip() if comment >= 0 else None
    result = rest[:comment] if comment >= 0 else rest
    result = result.strip()
    if result:
        if not result.startswith("="):
            raise ValueError("unexpected text after the arguments: %r" % line)
        result = result[1:].strip()
    return Call(int(match.group(1)), match.group(2), args, result or None, flag, line)


def read_blob(value, blob_dir):
    match = BLOB.fullmatch(value)
    if not match:
        return value
    with open(os.path.join(blob_dir, match.group(1)), "rb") as file:
        return file.read()


def top_level_index(text, start, token):
    """Where token first occurs in text from start outside strings and brackets; -1 if not."""
    depth = 0
    quoted = False
    i = start
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\":
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif depth == 0 and text.startswith(token, i):
            return i
        elif c in "({[":
            depth += 1
        elif c in ")}]":
            depth -= 1
        i += 1
    if token == ")":
        raise ValueError("unbalanced call: %r" % text)
    return -1


def split_top_level(text):
    """The comma-separated parts of an argument list, commas in strings and brackets kept."""
    parts = []
    while text.strip():
        comma = top_level_index(text, 0, ",")
        if comma < 0:
            parts.append(text)
            break
        parts.append(text[:comma])
        text = text[comma + 1:]
    return parts


def unquote(value):
    """The text of a string argument: "..." or &"...", with C escapes."""
    if value.startswith("&"):
        value = value[1:]
    if not (value.startswith('"') and value.endswith('"')):
        raise ValueError("not a string: %r" % value)
    return value[1:-1].encode("latin-1").decode("unicode_escape")
