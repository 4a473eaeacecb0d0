"""Running the commands of the tests: their environments, the libraries they preload, the
cores they may use, and an end to everything a command started when it takes too long or the
test is interrupted."""

import atexit
import contextlib
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time

# The dynamic loader splits LD_PRELOAD at spaces and colons, and LD_LIBRARY_PATH at colons.
LOADER_SEPARATORS = " :"
# The links that loader_path() made, by the path they stand for, in a folder of their own, and
# the lock that threads starting programs at once (memcheck's) take to make them one at a time.
LINKS = {}
LINKS_LOCK = threading.Lock()


def merged_env(base, changes):
    """The environment base with changes made, where a value of None removes the variable."""
    env = dict(base)
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def cores():
    """The cores this process may run on (its affinity, as nproc counts them): a machine's own,
    or fewer under taskset or a container's limit."""
    return len(os.sched_getaffinity(0))


def loader_path(path):
    """A path to give the dynamic loader (LD_PRELOAD, LD_LIBRARY_PATH) for path. One that holds
    a space or a colon, as a checkout in "My Projects" does, would be split; it is given through
    a link to it in a folder of this process's own, made once and removed at exit: in TMPDIR,
    which goes with the command of the harness that this process runs in (as_command), or under
    /tmp where TMPDIR's own path would be split."""
    if not any(c in path for c in LOADER_SEPARATORS):
        return path
    with LINKS_LOCK:
        return linked(path)


def linked(path):
    """The link to path in loader_path()'s folder, made where there is none yet."""
    if not LINKS:
        parent = tempfile.gettempdir()
        if any(c in parent for c in LOADER_SEPARATORS):
            parent = "/tmp"
        folder = tempfile.mkdtemp(prefix="loader-paths-", dir=parent)
        atexit.register(shutil.rmtree, folder, True)
        LINKS[None] = folder
    if path not in LINKS:
        LINKS[path] = os.path.join(LINKS[None], str(len(LINKS)), os.path.basename(path))
        os.mkdir(os.path.dirname(LINKS[path]))
        os.symlink(path, LINKS[path])
    return LINKS[path]


def preload(libraries):
    """LD_PRELOAD's value for these libraries, in their order, whatever their paths hold."""
    return " ".join(loader_path(library) for library in libraries)


def locale_changes(folder, name="tr_TR.UTF-8"):
    """The changes to an environment that choose a locale for everything (LC_ALL), made in
    folder from glibc's sources (localedef), which scripts/install_deps.sh test installs: by
    default Turkish, where [a-z] holds no i and the capital of i is not I."""
    language, charset = name.split(".")
    run(["localedef", "-i", language, "-f", charset, os.path.join(folder, name)], 120,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert os.path.isdir(os.path.join(folder, name)), "localedef made no locale " + name
    return {"LOCPATH": folder, "LC_ALL": name}


def change_environ(changes):
    """Makes the changes to this process's own environment, which what it starts inherits."""
    env = merged_env(os.environ, changes)
    os.environ.clear()
    os.environ.update(env)


# Every command started here that has not been seen to end, in the order started: whatever a
# command of the harness leaves running is stopped on its way out (stop_started). Threads that
# start commands at once (memcheck's) take the lock to change it.
STARTED = []
STARTED_LOCK = threading.Lock()
# The signal that asked this process to end, once one has (end_on_signals); what to do first
# when one comes; and, while a command is being started, the signal that came meanwhile.
SIGNALLED = {"by": None, "hooks": [], "held": False, "pending": None}
# The temporary folder of the command of the harness that this process runs (as_command).
COMMAND_FOLDER = []


def end_on_signals(hook=None):
    """Turns SIGTERM, SIGHUP and SIGINT into SystemExit(128 + the signal), raised where this
    process runs, so that its cleanups run and what it started in process groups of their own is
    stopped on the way out; KeyboardInterrupt would pass by the cleanups of unittest's tests,
    and the other two run none. hook(number), if given, is called first. From the first signal
    on, start() starts nothing. A signal that comes while a command is being started is raised
    once the command is in STARTED, so that it cannot be left out of the stop."""
    if hook:
        SIGNALLED["hooks"].append(hook)

    def leave(number, _frame):
        SIGNALLED["by"] = SIGNALLED["by"] or number
        for each in SIGNALLED["hooks"]:
            each(number)
        if SIGNALLED["held"]:
            SIGNALLED["pending"] = number
            return
        raise SystemExit(128 + number)
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, leave)


@contextlib.contextmanager
def signals_held():
    """Holds the signals of end_on_signals back while the block runs, and raises the one that
    came, if any, once it has run. Signals are taken in the main thread alone: another thread's
    block holds nothing back."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    SIGNALLED["held"] = True
    try:
        yield
    finally:
        SIGNALLED["held"] = False
    number, SIGNALLED["pending"] = SIGNALLED["pending"], None
    if number:
        raise SystemExit(128 + number)


def command_folder():
    """The temporary folder of the command of the harness that this process runs, if it runs
    one (as_command): this user's alone, and removed with the command."""
    return COMMAND_FOLDER[-1] if COMMAND_FOLDER else None


def stopped_by():
    """The signal that asked this process to end (end_on_signals), or None."""
    return SIGNALLED["by"]


def pause_point(name):
    """A point of a set-up at which a test may have this process wait, so that the test acts at
    that point and knows it did: where HARNESS_PAUSE_AT names the point, the process writes its
    pid to the file that HARNESS_PAUSE_FILE names, and waits there for a signal. SIGUSR1 has it
    go on; the signals of end_on_signals end it as they would anywhere. Only tests set them."""
    if os.environ.get("HARNESS_PAUSE_AT") != name:
        return
    awaited = {signal.SIGUSR1, signal.SIGTERM, signal.SIGHUP, signal.SIGINT}
    # Blocked from before the pid is told, so that none is lost before the wait.
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, awaited)
    try:
        path = os.environ["HARNESS_PAUSE_FILE"]
        with open(path + ".part", "w") as file:
            file.write(str(os.getpid()))
        os.rename(path + ".part", path)
        number = signal.sigwait(awaited)
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
    if number != signal.SIGUSR1:
        handler = signal.getsignal(number)
        if callable(handler):
            handler(number, None)
        else:
            os.kill(os.getpid(), number)


# The user that a command runs as to be another user of the machine: nobody.
NOBODY_UID = 65534
AS_NOBODY = ["setpriv", "--reuid=%d" % NOBODY_UID, "--regid=%d" % NOBODY_UID, "--clear-groups"]


def all_pids():
    """The pids of the machine's processes, as /proc lists them now."""
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def process_stat(pid):
    """(name, state, parent's pid) of a process, as /proc/PID/stat gives them (the name cut to 15
    characters, as the kernel keeps it); None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as file:
            name, rest = file.read().rsplit(")", 1)
    except OSError:
        return None
    fields = rest.split()
    return name.split("(", 1)[1], fields[0], int(fields[1])


def descendants(parent):
    """{pid: command line} of the processes that parent started, and those they started in
    turn, as they run now."""
    children = {}
    for pid in all_pids():
        stat = process_stat(pid)
        if stat and stat[1] != "Z":
            children.setdefault(stat[2], []).append(pid)
    found = {}
    waiting = list(children.get(parent, []))
    while waiting:
        pid = waiting.pop()
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as file:
                found[pid] = file.read().decode(errors="replace").split("\0")[:-1]
        except OSError:
            continue
        waiting += children.get(pid, [])
    return found


def running(pid):
    """Whether the process runs, a zombie (ended, not yet waited for) counting as ended."""
    stat = process_stat(pid)
    return stat is not None and stat[1] != "Z"


# How long to wait for what takes a second or less on an idle machine (a window to show, a
# program to end once asked, a compositor to take a setting) before counting it as hung: far
# longer than it takes on a machine that is busy three times over.
HANG_TIMEOUT = 120


def wait_until(condition, seconds, interval=0.01):
    """Asks condition() until it holds or the seconds have passed; returns its last answer."""
    deadline = time.monotonic() + seconds
    while True:
        answer = condition()
        if answer or time.monotonic() >= deadline:
            return answer
        time.sleep(interval)


def start(command, ask_to_end=None, **options):
    """Starts a command in a process group of its own (subprocess.Popen's options), so that
    stop() ends whatever it started too. ask_to_end(process), where given, is how stop() asks
    it to end first, rather than by SIGTERM to its whole group: a server that ends what it
    started itself is asked alone (mutter, whose XWayland the group's SIGTERM would end under
    it: mutter takes that for a failure and leaves its lock file behind), and one that does not
    end on SIGTERM through its own protocol (sway 1.7). Once a signal has asked this process to
    end, it starts nothing: it raises SystemExit."""
    if stopped_by():
        raise SystemExit(128 + stopped_by())
    with signals_held():
        process = subprocess.Popen(command, start_new_session=True, **options)
        process.ask_to_end = ask_to_end
        with STARTED_LOCK:
            STARTED[:] = [each for each in STARTED if each.returncode is None] + [process]
    return process


def kill_group(process):
    """Kills the command's whole process group, and waits for the command."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def stop(process, timeout=10):
    """Asks the command to end, as start() was told to or else by SIGTERM to its process group,
    and kills the group if the command has not ended within the timeout."""
    if getattr(process, "ask_to_end", None) and process.poll() is None:
        try:
            process.ask_to_end(process)
            process.wait(timeout=timeout)
            return
        except (OSError, subprocess.TimeoutExpired):
            pass
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=timeout)
    except ProcessLookupError:
        process.wait()
    except subprocess.TimeoutExpired:
        kill_group(process)


def stop_all(started):
    """Stops the processes, the last started first: a session's clients before its servers.
    Interrupted (a signal's SystemExit, as when a session's command has ended and the session
    is stopped while it stops what it started), it stops the rest all the same, and then lets
    the exception go on."""
    interrupted = None
    for process in reversed(started):
        try:
            stop(process)
        except BaseException as exception:
            interrupted = interrupted or exception
    if interrupted:
        raise interrupted


def stop_started():
    """Stops every command started here that still runs, the last started first, the signals of
    end_on_signals held back for good: this process is on its way out."""
    SIGNALLED["held"] = True
    with STARTED_LOCK:
        started = STARTED[:]
    for process in reversed(started):
        if process.poll() is None:
            stop(process)


def open_to_pass_through(path):
    """Whether any user may pass through each folder from / down to path."""
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        if path == os.path.dirname(path):
            return True
        path = os.path.dirname(path)


def swappable_folder(path):
    """The first of the folder at path and those above it that a user other than this one and
    root could rename or replace, and so swap what this user has there: one of another user's,
    or one that others may write without the sticky bit (in /tmp, sticky, no one renames what is
    not theirs); None where there is none."""
    path = os.path.realpath(path)
    while True:
        info = os.lstat(path)
        if info.st_uid not in (0, os.geteuid()) or (info.st_mode & (stat.S_IWGRP | stat.S_IWOTH)
                                                    and not info.st_mode & stat.S_ISVTX):
            return path
        if path == os.path.dirname(path):
            return None
        path = os.path.dirname(path)


def safe_tmpdir():
    """TMPDIR, as tempfile takes it; SystemExit, with a line that says why, where another user
    could swap what this process makes there (swappable_folder)."""
    folder = tempfile.gettempdir()
    if swappable_folder(folder):
        raise SystemExit("harness: TMPDIR %s is a folder where another user could replace what "
                         "this command makes (it, or a folder above it, is another user's, or "
                         "others may write in it without the sticky bit): set TMPDIR to a folder"
                         " of your own, or unset it" % folder)
    return folder


@contextlib.contextmanager
def as_command(hook=None):
    """What a command of the harness runs in (run_tests, a session's command line): the signals
    that end it end it through its cleanups (end_on_signals, with hook), and it has a temporary
    folder of its own, the TMPDIR of everything it starts, so that what they leave there goes
    with it: the files that tools such as lintian never remove, the folder of a command killed
    outright, what a class that a signal cut short made before its teardown could run. On the
    way out, however it goes, what it started that still runs is stopped, then the folder is
    removed. Other users may pass through the folder (mode 0711) to one of theirs inside, as
    the tests that run a command as another user need: it lies in the caller's TMPDIR where
    they can pass through that too, and under /tmp where not (a TMPDIR of mode 0700). A TMPDIR
    in which another user could swap the folder for one of theirs (swappable_folder) is refused,
    before anything is made."""
    end_on_signals(hook)
    parent = safe_tmpdir()
    if not open_to_pass_through(parent):
        parent = "/tmp"
    folder = tempfile.mkdtemp(prefix="harness-", dir=parent)
    COMMAND_FOLDER.append(folder)
    try:
        pause_point("command folder made")
        os.chmod(folder, 0o711)
        change_environ({"TMPDIR": folder})
        tempfile.tempdir = folder
        yield folder
    finally:
        try:
            stop_started()
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def run(command, timeout, capture_output=False, check=False, **options):
    """subprocess.run for the tests: the command runs in a process group of its own, which is
    stopped whole on a timeout of that many seconds (subprocess.TimeoutExpired is then raised;
    None for a session's command, which takes as long as it takes) or any other exception, so
    that nothing it started outlives the test: asked to end first, so that a run of the tests
    inside it stops what it started in turn."""
    if capture_output:
        options.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process = start(command, **options)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except BaseException:
        stop(process)
        raise
    if check and process.returncode != 0:
        raise subprocess.CalledProcessError(process.returncode, command, stdout, stderr)
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)
