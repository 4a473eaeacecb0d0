"""A root file system made into a machine of its own: its commands enter it as their own /, and
it is taken apart again with care: what is mounted in it and what runs in it are found from the
kernel's own lists, everything comes off in the reverse order, and the root is deleted only when
nothing is mounted in it any more."""

import collections
import os
import re
import shutil
import signal

from harness import processes

ROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

# How a command enters the root as a machine's own /, not as a chroot: desktop libraries start
# sandboxes (bubblewrap), which fail where / is no mount point. In a mount namespace of its own,
# the root is bound onto itself with the machine's /sys and /dev and a /proc of the command's own
# process namespace, made the namespace's / with pivot_root, and the machine's / let go. All of
# it ends with the namespaces, when the command does: nothing is mounted on the machine, and
# nothing that the command started outlives it.
ENTER = """root=$1
mount --rbind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
cd "$root"
mkdir -p .oldroot
pivot_root . .oldroot
umount -l /.oldroot
shift
exec chroot . "$@"
"""


def prepare(root, apt_settings):
    """Gives the root this machine's name servers and the apt settings given (apt.conf lines)."""
    # Replaced, not written through: it may be a link that points out of the root.
    resolv_conf = root + "/etc/resolv.conf"
    if os.path.lexists(resolv_conf):
        os.remove(resolv_conf)
    shutil.copy("/etc/resolv.conf", resolv_conf)
    if apt_settings:
        with open(root + "/etc/apt/apt.conf.d/99machine", "w") as file:
            file.write("".join(line + "\n" for line in apt_settings))


def command_in(root, script, env=()):
    """The command line that runs a shell script in the root, entered as its own /, as root,
    with an empty environment but for env ("NAME=value" each)."""
    return ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child",
            "--", "/bin/sh", "-ec", ENTER, "enter", root,
            "/usr/bin/env", "-i", "HOME=/root", "PATH=" + ROOT_PATH, *env,
            "/bin/bash", "-c", script]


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
    processes.run(["rm", "-rf", "--one-file-system", "--", root], None)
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
    processes.wait_until(lambda: not processes_in(root), 10)
    for pid in processes_in(root):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    # Their mounts are let go only once they are gone.
    processes.wait_until(lambda: not processes_in(root), processes.HANG_TIMEOUT)
    return ["%s (%d)" % name_count if name_count[1] > 1 else name_count[0]
            for name_count in sorted(names.items())]


def umount(options, point):
    """Runs umount with the options on a mount point; returns its exit status and what it
    said."""
    done = processes.run(["umount", *options, point], processes.HANG_TIMEOUT,
                         capture_output=True, text=True)
    return done.returncode, done.stderr.strip()


def unmount_all(root, notes):
    """Unmounts everything mounted in the root, the last mounted first, and only what will not
    come off so recursively and lazily; returns what is still mounted. Nothing that ran in the
    root holds a mount by then (end_processes_in waits until they are gone)."""
    for point in reversed(mounts_under(root)):
        status, said = umount([], point)
        if status != 0:
            notes.append(said or "umount %s: status %d" % (point, status))
            if umount(["--recursive", "--lazy"], point)[0] == 0:
                notes.append("unmounted %s only lazily (umount --recursive --lazy)" % point)
    return mounts_under(root)
