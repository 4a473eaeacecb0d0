"""This machine's apt sources, read as apt reads them: the Debian archive that the fresh roots
are made from; and the apt settings that a root made from it needs as this machine does."""

import glob
import os
import re

# The archive a machine reaches may be a frozen snapshot, as this workplace's is: the Release
# files of a suite that moves (testing's carry Valid-Until) have expired there, and apt refuses
# them unless told, as the machine's own apt is. So these settings go with the archive into a
# root made from it; a live archive needs none of them, and a machine without them gives none.
CARRIED_SETTINGS = ["Acquire::Check-Valid-Until", "Acquire::Check-Date"]


def carried_settings(dump):
    """The lines of `apt-config dump` that set what CARRIED_SETTINGS names, as apt.conf lines."""
    return [line for line in dump.splitlines() if line.split(" ", 1)[0] in CARRIED_SETTINGS]


def deb822_stanzas(text):
    """The stanzas of a deb822 file as dicts of lower-case field names to values, continuation
    lines joined to their field; comment lines do not end a stanza."""
    stanzas = [{}]
    name = None
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        if not line.strip():
            if stanzas[-1]:
                stanzas.append({})
        elif line[0] in " \t" and name in stanzas[-1]:
            stanzas[-1][name] += " " + line.strip()
        elif ":" in line:
            name, value = line.split(":", 1)
            name = name.strip().lower()
            stanzas[-1][name] = value.strip()
    return [stanza for stanza in stanzas if stanza]


def is_release_suite(suite):
    """Whether the suite is a release's own (bookworm, stable), not its -updates, -security or
    -backports: the security archive holds no release to make a root of."""
    return "-" not in suite and "/" not in suite


ONE_LINE = re.compile(r"^\s*deb\s+(?:\[[^\]]*\]\s+)?(\S+)\s+(\S+)")


def debian_mirror(etc_apt="/etc/apt"):
    """The URI of the first Debian archive entry in the apt sources, in the order apt reads
    them (sources.list, then sources.list.d/ by name), of either format; None if none is
    there."""
    parts = glob.glob(os.path.join(etc_apt, "sources.list.d", "*.list"))
    parts += glob.glob(os.path.join(etc_apt, "sources.list.d", "*.sources"))
    for path in [os.path.join(etc_apt, "sources.list")] + sorted(parts, key=os.path.basename):
        try:
            with open(path) as file:
                text = file.read()
        except FileNotFoundError:
            continue
        if path.endswith(".sources"):
            for stanza in deb822_stanzas(text):
                if ("deb" in stanza.get("types", "").split()
                        and stanza.get("enabled", "yes").lower() != "no"
                        and any(map(is_release_suite, stanza.get("suites", "").split()))
                        and stanza.get("uris", "").split()):
                    return stanza["uris"].split()[0]
        else:
            for line in text.splitlines():
                entry = ONE_LINE.match(line)
                if entry and is_release_suite(entry.group(2)):
                    return entry.group(1)
    return None
