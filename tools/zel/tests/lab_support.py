"""What the scripted tests of zel's lab outputs share: failures collected as they are seen,
the run reports of a folder, a process's children, and sample inputs written by zel."""

import subprocess
from pathlib import Path

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}")


def reports(folder):
    """The run reports of `folder`, its campaign files left out."""
    return [path for path in folder.glob("*.json") if not path.name.endswith(".campaign.json")]


def children(pid):
    found = []
    for process in Path("/proc").iterdir():
        try:
            if int((process / "stat").read_text().rsplit(")", 1)[1].split()[1]) == pid:
                found.append(int(process.name))
        except (OSError, ValueError, IndexError):
            continue
    return found


def fixtures(zel, directory, tiles=256):
    """Sample inputs of `tiles` tiles written into `directory`: the three paths, in order."""
    subprocess.run([zel, "fixtures", str(directory), "--tiles", str(tiles)], check=True,
                   stdout=subprocess.DEVNULL)
    return [str(Path(directory) / name)
            for name in ("configuration.zelcfg", "idle.package", "bootloader.elf")]
