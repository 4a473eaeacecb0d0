"""A root file system made into a machine of its own, and taken apart again with care: what is
mounted in it and what runs in it are found from the kernel's own lists, everything comes off
in the reverse order, and the root is deleted only when nothing is mounted in it any more."""

import collections
import os
import re
import shutil
import signal
import subprocess
import time

# In mount order; they come off in the reverse order.
BINDS = ["/proc", "/sys", "/dev", "/dev/pts", "/dev/shm"]
ROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def make_machine(root):
    """Binds the machine's /proc, /sys and /dev into the root and gives it this machine's name
    servers; returns what failed, or None."""
    # Private: a bind of a shared mount (as systemd makes them) would join its peer group, and
    # /dev/pts and /dev/shm mounted in the root's /dev would then be mounted over the machine's.
    for source in BINDS:
        os.makedirs(root + source, exist_ok=True)
        done = subprocess.run(["mount", "--bind", "--make-private", source, root + source],
                              capture_output=True, text=True)
        if done.returncode != 0:
            return "mounting %s FAILED: %s" % (source, done.stderr.strip())
    # Replaced, not written through: it may be a link that points out of the root.
    resolv_conf = root + "/etc/resolv.conf"
    if os.path.lexists(resolv_conf):
        os.remove(resolv_conf)
    shutil.copy("/etc/resolv.conf", resolv_conf)
    return None


def command_in(root, script):
    """The command line that runs a shell script in the root, as root, with an empty
    environment."""
    return ["env", "-i", "HOME=/root", "PATH=" + ROOT_PATH, "chroot", root, "/bin/bash", "-c",
            script]


def take_apart(root):
    """Ends what still runs in the root and unmounts everything in it; returns (notes on what
    was done, what is still mounted)."""
    notes = []
    left = end_processes_in(root)
    if left:
        notes.append("ended what still ran in the root: " + ", ".join(left))
    still_mounted = unmount_all(root, notes)
    return notes, still_mounted


def mounts_under(root, mountinfo="/proc/self/mountinfo"):
    """The mount points at or under root, in the order of mountinfo, which is the order they
    were mounted in."""
    root = os.path.realpath(root)
    points = []
    with open(mountinfo) as file:
        for line in file:
            # The fifth field, with spaces and other special characters as octal escapes.
            point = re.sub(r"\\([0-7]{3})", lambda escape: chr(int(escape.group(1), 8)),
                           line.split()[4])
            if point == root or point.startswith(root + "/"):
                points.append(point)
    return points


def remove_root(root, mountinfo="/proc/self/mountinfo"):
    """Deletes the root unless anything is mounted in it; returns whether it is gone. rm does
    not cross into another file system either, should a mount come in meanwhile."""
    if not os.path.lexists(root):
        return True
    if mounts_under(root, mountinfo):
        return False
    subprocess.run(["rm", "-rf", "--one-file-system", "--", root])
    return not os.path.lexists(root)


def processes_in(root):
    """The processes whose root directory is root."""
    root = os.path.realpath(root)
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/root" % pid) == root:
                found.append(int(pid))
        except OSError:
            pass
    return found


def end_processes_in(root):
    """Ends what still runs in the root, which would keep its mounts busy; returns their names,
    with their numbers."""
    names = collections.Counter()
    for pid in processes_in(root):
        try:
            with open("/proc/%d/comm" % pid) as file:
                names[file.read().strip()] += 1
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    deadline = time.monotonic() + 10
    while processes_in(root) and time.monotonic() < deadline:
        time.sleep(0.2)
    for pid in processes_in(root):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return ["%s (%d)" % name_count if name_count[1] > 1 else name_count[0]
            for name_count in sorted(names.items())]


def unmount_all(root, notes):
    """Unmounts everything mounted in the root, the last mounted first, and only what will not
    come off so recursively and lazily; returns what is still mounted."""
    for attempt in range(3):
        if attempt:
            time.sleep(1)
        failures = []
        for point in reversed(mounts_under(root)):
            done = subprocess.run(["umount", point], capture_output=True, text=True)
            if done.returncode != 0:
                failures.append(done.stderr.strip())
        if not mounts_under(root):
            return []
    notes += failures
    for point in reversed(mounts_under(root)):
        if (subprocess.run(["umount", point], capture_output=True).returncode != 0
                and subprocess.run(["umount", "--recursive", "--lazy", point]).returncode == 0):
            notes.append("unmounted %s only lazily (umount --recursive --lazy)" % point)
    return mounts_under(root)
