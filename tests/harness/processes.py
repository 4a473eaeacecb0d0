"""Running the commands of the tests: their environments, the libraries they preload, the
cores they may use, and an end to everything a command started when it takes too long or the
test is interrupted."""

import atexit
import os
import shutil
import signal
import subprocess
import tempfile
import time

# The dynamic loader splits LD_PRELOAD at spaces and colons, and LD_LIBRARY_PATH at colons.
LOADER_SEPARATORS = " :"
# The links that loader_path() made, by the path they stand for, in a folder of their own.
LINKS = {}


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
    a link to it in a folder of this process's own under /tmp, made once and removed at exit."""
    if not any(c in path for c in LOADER_SEPARATORS):
        return path
    if not LINKS:
        folder = tempfile.mkdtemp(prefix="loader-paths-", dir="/tmp")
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


def end_on_signals():
    """Turns SIGTERM and SIGHUP, which end a process without its cleanup, into SystemExit, so
    that what it started in process groups of their own is stopped on the way out."""
    def leave(number, _frame):
        raise SystemExit(128 + number)
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, leave)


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


def running(pid):
    """Whether the process runs, a zombie (ended, not yet waited for) counting as ended."""
    stat = process_stat(pid)
    return stat is not None and stat[1] != "Z"


def wait_until(condition, seconds, interval=0.01):
    """Asks condition() until it holds or the seconds have passed; returns its last answer."""
    deadline = time.monotonic() + seconds
    while True:
        answer = condition()
        if answer or time.monotonic() >= deadline:
            return answer
        time.sleep(interval)


def start(command, alone_first=False, **options):
    """Starts a command in a process group of its own (subprocess.Popen's options), so that
    stop() ends whatever it started too. alone_first is for a server that ends what it started
    itself: stop() asks it alone first, as the group's SIGTERM would end its children under it
    (mutter's XWayland, whose loss mutter takes for a failure, leaving its lock file behind)."""
    process = subprocess.Popen(command, start_new_session=True, **options)
    process.alone_first = alone_first
    return process


def kill_group(process):
    """Kills the command's whole process group, and waits for the command."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def stop(process, timeout=10):
    """Asks the command's process group to end (SIGTERM), and kills it if it has not ended
    within the timeout; one started alone_first is asked alone first, for the timeout."""
    if getattr(process, "alone_first", False):
        process.terminate()
        try:
            process.wait(timeout=timeout)
            return
        except subprocess.TimeoutExpired:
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
