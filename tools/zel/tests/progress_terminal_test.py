#!/usr/bin/env python3
"""A campaign's progress as a terminal shows it: zel run in a tmux pane of 32 columns, and of 15
rows with more devices than rows, its screen and scrollback captured once it has ended: every
device line and the totals once, in their final state, none stale or repeated. Then without a
terminal: a heartbeat line per running device and the totals at the interval set. Skips (77)
only when tmux is not installed.
Usage: progress_terminal_test.py ZEL"""
import os
import re
import selectors
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from lab_support import check, failures, fixtures

zel = sys.argv[1]
if shutil.which("tmux") is None:
    print("skipped: tmux not installed (scripts/setup-deps test)")
    sys.exit(77)


def in_pane(columns, rows, command):
    """Runs `command` in a detached pane of the size given; its screen and its whole history
    (scrollback and screen) once it has ended. Each pane has a tmux server of its own: one
    killed may still be going away when the next starts."""
    tmux = ["tmux", "-L", f"zel-progress-{os.getpid()}-{columns}x{rows}", "-f", "/dev/null"]
    shell = f"{shlex.join(command)} >/dev/null; echo '[ended]'; exec sleep 600"
    subprocess.run([*tmux, "new-session", "-d", "-s", "p", "-x", str(columns), "-y", str(rows),
                    shell], check=True)
    try:
        deadline = time.monotonic() + 300
        while True:
            screen = subprocess.run([*tmux, "capture-pane", "-p", "-t", "p"], check=True,
                                    capture_output=True, text=True).stdout
            if "[ended]" in screen or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        history = subprocess.run([*tmux, "capture-pane", "-p", "-t", "p", "-S", "-", "-E", "-"],
                                 check=True, capture_output=True, text=True).stdout
        return screen, history
    finally:
        subprocess.run([*tmux, "kill-server"], check=False)


def progress_lines(text):
    return [line for line in text.splitlines() if re.match(r"(sim\d+:|\+ \d+ more:|all: )", line)]


def check_screen(what, screen, history, devices, shown, columns, repeat):
    lines = progress_lines(history)
    check("[ended]" in screen, f"{what}: the campaign ended")
    on_screen = progress_lines(screen)
    check(on_screen and lines[-len(on_screen):] == on_screen,
          f"{what}: the screen ends the history as drawn: {on_screen}")
    expected = [f"sim{i}: {repeat} of {repeat} runs, {repeat} passed, done"[:columns - 1]
                for i in range(shown)]
    if shown < devices:
        expected.append(f"+ {devices - shown} more: 0 running, {devices - shown} ended, "
                        "0 with failures"[:columns - 1])
    check(lines[:-1] == expected, f"{what}: each device once, as it ended: {lines}")
    check(len(lines) > 0 and lines[-1].startswith(
        f"all: {devices * repeat} of {devices * repeat} runs"[:columns - 1]),
          f"{what}: the totals last, once: {lines}")
    check(all(len(line) < columns for line in history.splitlines()[:len(lines)]),
          f"{what}: no line wraps")


with tempfile.TemporaryDirectory() as directory:
    inputs = fixtures(zel, directory, tiles=64)
    narrow = in_pane(32, 40,
                     [zel, "run", "--sim-devices", "4", "--repeat", "3", *inputs])
    check_screen("32 columns", *narrow, devices=4, shown=4, columns=32, repeat=3)
    short = in_pane(80, 15,
                    [zel, "run", "--sim-devices", "24", "--repeat", "2", *inputs])
    check_screen("15 rows", *short, devices=24, shown=12, columns=80, repeat=2)

    # No terminal: a heartbeat at the interval set, then the campaign stopped, each device's
    # line said as its runs ended.
    campaign = subprocess.Popen(
        [zel, "run", "--sim-devices", "2", "--repeat", "1000000", *inputs],
        env={**os.environ, "ZEL_PROGRESS_INTERVAL": "0.5"}, stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE, text=True)
    heard = []
    listening = selectors.DefaultSelector()
    listening.register(campaign.stderr, selectors.EVENT_READ)
    deadline = time.monotonic() + 300
    while not (heard and ", ETA " in heard[-1]) and listening.select(
            max(deadline - time.monotonic(), 0)):
        heard.append(campaign.stderr.readline())
    campaign.send_signal(signal.SIGINT)
    rest = campaign.communicate(timeout=300)[1].splitlines()
    # Heartbeats until one comes after a run has ended: its totals then have an ETA.
    beats = [heard[i:i + 3] for i in range(0, len(heard), 3)]
    check(len(heard) % 3 == 0 and all(
        beat[0].startswith("sim0: ") and beat[1].startswith("sim1: ") and
        re.match(r"all: \d+ of 2000000 runs, \d+ passed, \d+s", beat[2]) for beat in beats)
          and ", ETA " in heard[-1],
          f"heartbeats: a line per running device and the totals: {heard}")
    check(sorted(line.split(":")[0] for line in rest if line.endswith(", stopped")) ==
          ["sim0", "sim1"], f"each device said stopped at the end: {rest}")

sys.exit(1 if failures else 0)
