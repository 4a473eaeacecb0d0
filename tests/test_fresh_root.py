"""The fresh-root command's own logic (maintainer/fresh_root.py), without making a root: the Debian
mirror it reads from apt sources of both formats and the apt settings it carries into a root
(maintainer/apt_sources.py), and the guard that never deletes a root with anything mounted in it,
on made-up mountinfo files (maintainer/machine_root.py), and, as root, the taking apart of a
root that processes still run in and hold a mount of. Its summary of a CTest run is
test_skip_report's.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import processes, source_tree

apt_sources = source_tree.source_module("maintainer/apt_sources.py")
machine_root = source_tree.source_module("maintainer/machine_root.py")

ARCHIVE = "http://archive.example/debian"
SECURITY_STANZA = """\
Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
"""
ARCHIVE_STANZA = """\
Types: deb
# a comment inside the stanza
URIs: %s
  http://second.example/debian
Suites: bookworm bookworm-updates
Components: main
""" % ARCHIVE


def temporary_dir(test):
    path = tempfile.mkdtemp(prefix="fresh_root_")
    test.addCleanup(shutil.rmtree, path)
    return path


class Mirror(unittest.TestCase):
    def test_first_debian_archive_entry_in_apt_reading_order(self):
        cases = [
            ("deb822, after the security archive",
             {"sources.list.d/debian.sources": SECURITY_STANZA + "\n" + ARCHIVE_STANZA}, ARCHIVE),
            ("deb822, disabled and source-only entries passed over",
             {"sources.list.d/debian.sources": "Enabled: no\n" + ARCHIVE_STANZA.replace(
                 ARCHIVE, "http://off.example/debian") + "\n"
              + "Types: deb-src\nURIs: http://src.example/debian\nSuites: bookworm\n\n"
              + ARCHIVE_STANZA}, ARCHIVE),
            ("one line, with options, after comments and the security line",
             {"sources.list": "# deb http://old.example/debian bookworm main\n"
              "deb http://security.example/debian-security bookworm-security main\n"
              "deb-src %s bookworm main\n"
              "deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] %s bookworm main\n"
              % ("http://src.example/debian", ARCHIVE)}, ARCHIVE),
            ("sources.list before sources.list.d",
             {"sources.list": "deb %s bookworm main\n" % ARCHIVE,
              "sources.list.d/a.sources": ARCHIVE_STANZA.replace(ARCHIVE, "http://d.example")},
             ARCHIVE),
            ("sources.list.d by name, of both formats",
             {"sources.list.d/b.sources": ARCHIVE_STANZA.replace(ARCHIVE, "http://b.example"),
              "sources.list.d/a.list": "deb %s trixie main\n" % ARCHIVE,
              "sources.list.d/c.list.disabled": "deb http://c.example bookworm main\n"},
             ARCHIVE),
            ("no Debian archive, only its security archive",
             {"sources.list.d/debian.sources": SECURITY_STANZA}, None),
            ("no sources at all", {}, None),
        ]
        for name, files, mirror in cases:
            with self.subTest(name):
                etc_apt = temporary_dir(self)
                os.makedirs(os.path.join(etc_apt, "sources.list.d"))
                for path, text in files.items():
                    with open(os.path.join(etc_apt, path), "w") as file:
                        file.write(text)
                self.assertEqual(apt_sources.debian_mirror(etc_apt), mirror)


class AptSettings(unittest.TestCase):
    def test_only_the_settings_a_snapshot_needs_are_carried(self):
        dump = ('APT "";\nAPT::Architecture "amd64";\nAcquire::Check-Valid-Until "false";\n'
                'Acquire::Check-Valid-Until::Extra "x";\nAcquire::Check-Date "false";\n'
                'Acquire::http::Proxy "http://proxy.example";\n')
        self.assertEqual(apt_sources.carried_settings(dump),
                         ['Acquire::Check-Valid-Until "false";', 'Acquire::Check-Date "false";'])
        self.assertEqual(apt_sources.carried_settings('APT::Architecture "amd64";\n'), [])


def mountinfo_line(point, source="/", fstype="devtmpfs"):
    escaped = point.replace("\\", "\\134").replace(" ", "\\040")
    return "46 28 0:6 %s %s rw,relatime shared:2 - %s %s rw\n" % (source, escaped, fstype, fstype)


class MountGuard(unittest.TestCase):
    def setUp(self):
        self.dir = temporary_dir(self)
        # A space, written octal in mountinfo, and a sibling whose name starts with the root's.
        self.root = os.path.join(self.dir, "fresh root")
        self.sibling = self.root + "2"
        for path in [self.root + "/dev", self.root + "/proc", self.sibling + "/dev"]:
            os.makedirs(path)
        with open(self.root + "/etc-file", "w") as file:
            file.write("kept while mounted")
        self.mountinfo = os.path.join(self.dir, "mountinfo")

    def write_mountinfo(self, points):
        with open(self.mountinfo, "w") as file:
            file.write(mountinfo_line("/"))
            file.writelines(mountinfo_line(point) for point in points)

    def test_mounts_in_the_root_in_mount_order(self):
        points = [self.root + "/proc", self.sibling + "/dev", self.root + "/dev",
                  self.root + "/dev/pts", self.root]
        self.write_mountinfo(points)
        self.assertEqual(machine_root.mounts_under(self.root, self.mountinfo),
                         [self.root + "/proc", self.root + "/dev", self.root + "/dev/pts",
                          self.root])

    def test_a_root_with_anything_mounted_in_it_is_left_whole(self):
        for point in [self.root + "/dev", self.root + "/dev/pts", self.root]:
            with self.subTest(point):
                self.write_mountinfo([point])
                self.assertFalse(machine_root.remove_root(self.root, self.mountinfo))
                with open(self.root + "/etc-file") as file:
                    self.assertEqual(file.read(), "kept while mounted")

    def test_a_root_with_nothing_mounted_in_it_is_deleted(self):
        self.write_mountinfo([self.sibling + "/dev", self.dir])
        self.assertTrue(machine_root.remove_root(self.root, self.mountinfo))
        self.assertFalse(os.path.lexists(self.root))
        self.assertTrue(os.path.isdir(self.sibling + "/dev"))
        self.assertTrue(machine_root.remove_root(self.root, self.mountinfo))


# A process that enters the root given and holds the mount at /held as its folder; on SIGTERM
# it ends, or, told to, runs on.
HOLDER = """import os, signal, sys
if sys.argv[2] == "ignores":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
os.chroot(sys.argv[1])
os.chdir("/held")
print("in", flush=True)
while True:
    signal.pause()
"""


class TakeApart(unittest.TestCase):
    def test_what_runs_in_the_root_is_gone_before_its_mounts_come_off(self):
        # The one that runs on past SIGTERM is killed; either holds the mount until it is gone.
        if os.geteuid() != 0:
            self.skipTest("entering a root and mounting in it needs root")
        root = os.path.join(temporary_dir(self), "root")
        held = os.path.join(root, "held")
        os.makedirs(held)
        if processes.run(["mount", "-t", "tmpfs", "held", held], 60).returncode != 0:
            self.skipTest("no mount here (a container without CAP_SYS_ADMIN)")
        self.addCleanup(processes.run, ["umount", "--lazy", held], 60,
                        stderr=subprocess.DEVNULL)
        holders = []
        for behaviour in ("ends", "ignores"):
            holder = processes.start([sys.executable, "-c", HOLDER, root, behaviour],
                                     stdout=subprocess.PIPE, text=True)
            self.addCleanup(processes.stop, holder)
            self.assertEqual(holder.stdout.readline(), "in\n")
            holders.append(holder)
        notes, still_mounted = machine_root.take_apart(root)
        self.assertEqual(still_mounted, [])
        self.assertEqual(len(notes), 1, notes)
        self.assertRegex(notes[0], r"^ended what still ran in the root: \S+ \(2\)$")
        self.assertEqual([holder.wait(processes.HANG_TIMEOUT) for holder in holders],
                         [-15, -9])
        self.assertTrue(machine_root.remove_root(root))


if __name__ == "__main__":
    unittest.main()
