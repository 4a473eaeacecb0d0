"""A headless Chromium driven through the DevTools protocol over a pipe (--remote-debugging-pipe:
JSON messages, each ended by a null byte, read from its fd 3 and written to its fd 4), and pages
opened in it with their clock and animation frames the test's own (page_clock.js): a frame drawn
at a set time and read back in the task that drew it, which is exact where the browser's own
frames and virtual time are not. The pages are served as any static host serves them, from a
folder, on the loopback.

The browser is Debian's chromium-headless-shell, or chromium (chromium-browser elsewhere) with
--headless, as PATH finds them, or the one that DEMO_BROWSER names. It draws WebGL with SwiftShader, the same on every
machine."""

import base64
import contextlib
import functools
import http.server
import io
import json
import os
import shutil
import subprocess
import tempfile
import threading

from harness import probe, processes, source_tree

# The browsers tried, in order, and the flags each takes to run headless.
BROWSERS = [("chromium-headless-shell", []), ("chromium", ["--headless"]),
            ("chromium-browser", ["--headless"])]
# WebGL drawn by SwiftShader through ANGLE, whatever GPU the machine has; no connection made but
# the pages' (a closed network refuses the others, many at a time), and no profile but a new one.
FLAGS = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-default-apps", "--disable-extensions", "--mute-audio"]
CLOCK_SCRIPT = os.path.join(source_tree.TESTS_DIR, "harness", "page_clock.js")


class Unavailable(Exception):
    """No browser here to run."""


class ProtocolError(Exception):
    """The browser answered a call with an error, or went away."""


def executable():
    """The browser's command line (its path and the flags it needs to run headless); Unavailable
    where there is none."""
    named = os.environ.get("DEMO_BROWSER")
    if named:
        found = shutil.which(named)
        if not found:
            raise Unavailable("DEMO_BROWSER names %s, which is not there" % named)
        return [found] + (["--headless"] if "headless-shell" not in found else [])
    for name, flags in BROWSERS:
        found = shutil.which(name)
        if found:
            return [found, *flags]
    raise Unavailable("no headless Chromium on PATH (%s)" % ", ".join(n for n, _ in BROWSERS))


class Browser:
    """A browser of its own, with a new profile, for a with block; its flags added to FLAGS.
    call() sends a command and waits for its answer; events are kept, by session, for
    wait_for()."""

    def __init__(self, flags=()):
        self.flags = list(flags)

    def __enter__(self):
        self.profile = tempfile.TemporaryDirectory(prefix="browser-")
        self.log = tempfile.TemporaryFile()
        command = [*executable(), *FLAGS, *self.flags, "--remote-debugging-pipe",
                   "--user-data-dir=" + self.profile.name, "about:blank"]
        # Chromium will not start as root inside its sandbox; a user keeps it.
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        # The commands go to its fd 3 and the answers come from its fd 4: here its stdin and
        # stdout, moved there.
        self.process = processes.start(
            ["sh", "-c", 'exec "$@" 3<&0 4>&1 </dev/null >&2', "sh", *command],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log)
        self.next_id = 0
        self.answers = {}
        self.events = []
        self.gone = None
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        return self

    def __exit__(self, *exception):
        try:
            processes.stop(self.process)
        finally:
            self.reader.join()
            self.process.stdin.close()
            self.process.stdout.close()
            self.log.close()
            self.profile.cleanup()

    def read(self):
        buffered = b""
        try:
            while True:
                chunk = self.process.stdout.read1(1 << 16)
                if not chunk:
                    break
                buffered += chunk
                *messages, buffered = buffered.split(b"\0")
                with self.changed:
                    for message in map(json.loads, messages):
                        if "id" in message:
                            self.answers[message["id"]] = message
                        else:
                            self.events.append(message)
                    self.changed.notify_all()
        finally:
            with self.changed:
                self.gone = "the browser ended (status %s); its log:\n%s" % (
                    self.process.poll(), self.stderr())
                self.changed.notify_all()

    def stderr(self):
        """What the browser has written to its standard error so far."""
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def wait_for(self, condition, timeout=processes.HANG_TIMEOUT):
        """Waits until condition() gives an answer, which it returns: called at once and after
        each message; ProtocolError once the browser has gone, or after the timeout."""
        with self.changed:
            answer = self.changed.wait_for(lambda: condition() or self.gone, timeout)
            if not answer or answer is self.gone:
                raise ProtocolError(self.gone or "no answer within %d s" % timeout)
            return answer

    def call(self, method, session=None, **params):
        """Sends a command (to a page's session, where given) and returns its result."""
        with self.changed:
            self.next_id += 1
            number = self.next_id
        message = {"id": number, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        try:
            self.process.stdin.write(json.dumps(message).encode() + b"\0")
            self.process.stdin.flush()
        except BrokenPipeError:
            pass
        answer = self.wait_for(lambda: self.answers.pop(number, None))
        if "error" in answer:
            raise ProtocolError("%s: %s" % (method, answer["error"]))
        return answer["result"]

    def session_events(self, session, method):
        """The params of the events of one method that a page's session has had so far."""
        with self.changed:
            return [event["params"] for event in self.events
                    if event.get("sessionId") == session and event["method"] == method]

    @contextlib.contextmanager
    def page(self, url, scale=1, script=""):
        """A new page of scale device pixels a CSS pixel, with the clock script and then script
        evaluated before its own, loaded from url; closed after the block."""
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        try:
            session = self.call("Target.attachToTarget", targetId=target,
                                flatten=True)["sessionId"]
            page = Page(self, session)
            for domain in ("Page", "Runtime"):
                self.call(domain + ".enable", session)
            with open(CLOCK_SCRIPT) as file:
                self.call("Page.addScriptToEvaluateOnNewDocument", session,
                          source=file.read() + script)
            page.set_scale(scale)
            self.call("Page.navigate", session, url=url)
            page.evaluate("test_page.ready()")
            yield page
        finally:
            self.call("Target.closeTarget", targetId=target)


class Page:
    """A page opened in a Browser (Browser.page)."""

    def __init__(self, browser, session):
        self.browser = browser
        self.session = session

    def call(self, method, **params):
        return self.browser.call(method, self.session, **params)

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page, a promise's once it settles."""
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise ProtocolError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def set_scale(self, scale):
        """Device pixels a CSS pixel (devicePixelRatio), as a HiDPI screen has them."""
        self.call("Emulation.setDeviceMetricsOverride", width=1024, height=768,
                  deviceScaleFactor=scale, mobile=False)

    def draw(self, seconds):
        """The frame that the page draws when its clock reads seconds, as images.Image; None
        where it drew none."""
        frame = self.evaluate("test_page.draw(%r)" % (1000 * seconds))
        if frame is None:
            return None
        data = frame["header"].encode() + base64.b64decode(frame["rows"])
        return next(probe.read_frames(io.BytesIO(data)))

    def press(self, key, code, key_code):
        """A key pressed and released, as the keyboard sends it."""
        for kind in ("rawKeyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", type=kind, key=key, code=code,
                      windowsVirtualKeyCode=key_code, nativeVirtualKeyCode=key_code)

    def console(self):
        """The page's console lines so far, as (type, text): log, error, warning..."""
        return [(event["type"], " ".join(str(arg.get("value", arg.get("description", "")))
                                         for arg in event["args"]))
                for event in self.browser.session_events(self.session,
                                                         "Runtime.consoleAPICalled")]

    def exceptions(self):
        """The page's uncaught exceptions so far, as text."""
        return [event["exceptionDetails"].get("exception", {}).get("description")
                or event["exceptionDetails"]["text"]
                for event in self.browser.session_events(self.session,
                                                         "Runtime.exceptionThrown")]


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    """A static host's answers, logged nowhere; wasm as application/wasm, as WebAssembly's
    streaming compile wants it."""

    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def log_message(self, *args):
        pass


@contextlib.contextmanager
def served(folder):
    """Serves the folder's files on the loopback, as a static host does, for a with block;
    yields the address of the folder."""
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietHandler, directory=folder))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "http://127.0.0.1:%d/" % server.server_address[1]
    finally:
        server.shutdown()
        server.server_close()
        thread.join()
