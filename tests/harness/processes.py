"""Running the commands of the tests: their environments, and an end to everything a command
started when it takes too long or the test is interrupted."""

import os
import signal
import subprocess


def merged_env(base, changes):
    """The environment base with changes made, where a value of None removes the variable."""
    env = dict(base)
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def change_environ(changes):
    """Makes the changes to this process's own environment, which what it starts inherits."""
    env = merged_env(os.environ, changes)
    os.environ.clear()
    os.environ.update(env)


def start(command, **options):
    """Starts a command in a process group of its own (subprocess.Popen's options), so that
    stop() ends whatever it started too."""
    return subprocess.Popen(command, start_new_session=True, **options)


def kill_group(process):
    """Kills the command's whole process group, and waits for the command."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def stop(process, timeout=10):
    """Asks the command's process group to end (SIGTERM), and kills it if it has not ended
    within the timeout."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=timeout)
    except ProcessLookupError:
        process.wait()
    except subprocess.TimeoutExpired:
        kill_group(process)


def run(command, timeout, capture_output=False, check=False, **options):
    """subprocess.run for the tests: the command runs in a process group of its own, which is
    killed whole on a timeout (subprocess.TimeoutExpired is then raised) or any other exception,
    so that nothing it started outlives the test."""
    if capture_output:
        options.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process = start(command, **options)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except BaseException:
        kill_group(process)
        raise
    if check and process.returncode != 0:
        raise subprocess.CalledProcessError(process.returncode, command, stdout, stderr)
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)
