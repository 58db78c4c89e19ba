#!/usr/bin/env python3
"""Campaigns as a lab crowds and stops them: two campaigns started together on one host never
lose a report; SIGTERM to the command or to one of its workers ends the campaign within one
run, with its summary and its scratch folder removed; a worker killed outright makes the
campaign an error; and the campaign file of each of these ends validates against its schema.
Usage: campaign_test.py ZEL CAMPAIGN_SCHEMA"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import jsonschema
from lab_support import check, children, failures, fixtures, reports

zel, schema_path = sys.argv[1], sys.argv[2]
schema = json.loads(Path(schema_path).read_text())
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)




def campaign_file(folder):
    """The folder's one campaign file, checked against the schema."""
    files = list(folder.glob("*.campaign.json"))
    check(len(files) == 1, f"one campaign file in {folder}: {files}")
    document = json.loads(files[0].read_text())
    for error in validator.iter_errors(document):
        check(False, f"{files[0].name}: {error.json_path}: {error.message}")
    return document



def start(folder, repeat, inputs, **options):
    return subprocess.Popen([zel, "run", "--sim-devices", "2", "--repeat", str(repeat),
                             "--report-dir", str(folder), *inputs],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **options)


def wait_for_reports(folder, count):
    while len(reports(folder)) < count:
        time.sleep(0.02)
    return len(reports(folder))


with tempfile.TemporaryDirectory() as directory:
    folder = Path(directory)
    inputs = fixtures(zel, directory, tiles=128)

    # Two campaigns of one host and the same device names, started together 40 times, into
    # one folder: every report of every campaign is there, whole.
    shared = folder / "shared"
    for trial in range(40):
        pair = [subprocess.Popen([zel, "run", "--sim-devices", "1", "--repeat", "2", "--host",
                                  "lab", "--report-dir", str(shared), *inputs],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for _ in range(2)]
        check(all(process.wait() == 0 for process in pair), f"trial {trial} passed")
    kept = reports(shared)
    check(len(kept) == 160, f"160 reports of 80 campaigns kept: {len(kept)}")
    check(len({json.loads(path.read_text())["campaign"] for path in kept}) == 80,
          "the reports name 80 campaigns")

    # SIGTERM to the command, then to one worker: each ends the campaign within one run.
    for target in ("command", "worker"):
        stopped = folder / f"stopped-{target}"
        campaign = start(stopped, 100000, inputs)
        before = wait_for_reports(stopped, 4)
        os.kill(campaign.pid if target == "command" else children(campaign.pid)[0],
                signal.SIGTERM)
        out, err = campaign.communicate(timeout=300)
        after = len(reports(stopped))
        check(campaign.returncode == 1, f"{target}: an interrupted campaign ends with 1")
        check(after <= before + 2 * 2, f"{target}: within one run of each worker: {before}, {after}")
        document = campaign_file(stopped)
        check(document["status"] == "interrupted" and document["signal"] == "SIGTERM",
              f"{target}: the campaign file says interrupted by SIGTERM")
        check(document["runs_done"] == after, f"{target}: every run done left its report")
        check(all(worker["ended"] == "interrupted" for worker in document["workers"]),
              f"{target}: both workers stopped between runs")
        check(f"campaign {document['campaign']}: interrupted, {after} of 200000 runs (SIGTERM)"
              in out, f"{target}: the summary says so: {out}")
        check(f"{after} runs on 2 devices" in out, f"{target}: the summary of what ran: {out}")
        check("left no report" not in err, f"{target}: no run left without its report: {err}")

    # Without --report-dir the reports go to a scratch folder, removed however the campaign ends.
    scratch = folder / "tmp"
    scratch.mkdir()
    campaign = subprocess.Popen([zel, "run", "--sim-devices", "2", "--repeat", "100000", *inputs],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env={**os.environ, "TMPDIR": str(scratch)})
    while not list(scratch.glob("zel-run-*/*_000002.json")):
        time.sleep(0.02)
    campaign.send_signal(signal.SIGINT)
    out, _ = campaign.communicate(timeout=300)
    check("interrupted" in out and "(SIGINT)" in out, f"Ctrl-C: the summary says so: {out}")
    check(not any(scratch.iterdir()), "the scratch folder is removed")

    # A worker killed outright: the campaign is an error, naming it; its missing runs shown.
    killed = folder / "killed"
    campaign = start(killed, 40, inputs)
    wait_for_reports(killed, 2)
    victim = children(campaign.pid)[0]
    os.kill(victim, signal.SIGKILL)
    out, err = campaign.communicate(timeout=300)
    document = campaign_file(killed)
    check(campaign.returncode == 1, "a campaign with a dead worker ends with 1")
    died = [worker for worker in document["workers"] if worker["ended"] == "died"]
    check(document["status"] == "error" and document["result"] == "fail" and len(died) == 1 and
          died[0]["signal"] == "SIGKILL", f"the campaign file names the dead worker: {document}")
    check(document["runs_done"] < 80, "runs done fall short of those planned")

sys.exit(1 if failures else 0)
