#!/usr/bin/env python3
"""zel report's figures against a computation of their own over the same files: a folder of
campaigns with passes, check failures, errors, refusals, a never-fired fault, an interrupted
campaign and a dead worker. Counts by result and status, reset min/median/p99/max by nearest
rank, failure groups and their order, JUnit and Prometheus totals, and missing runs.
Usage: report_reference_test.py ZEL"""
import json
import math
import os
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
from collections import Counter, defaultdict
from pathlib import Path

from prometheus_client.parser import text_string_to_metric_families
from lab_support import check, children, failures, fixtures, reports

zel = sys.argv[1]
# Its run ends at the attach request, before any TDI instruction: the fault never fires.
NEVER_FIRES = ["--fault", "sim3:ioctl-fails=attach", "--fault", "sim3:tdi-stuck"]





def campaign(folder, inputs, *options, stop=None):
    """One campaign into `folder`; `stop` a signal sent, once a few reports are there, to the
    command (SIGINT) or to its first worker (SIGKILL)."""
    command = [zel, "run", *options, "--report-dir", str(folder), *inputs]
    if stop is None:
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return
    before = len(reports(folder))
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while len(reports(folder)) < before + 3:
        time.sleep(0.02)
    os.kill(process.pid if stop == signal.SIGINT else children(process.pid)[0], stop)
    process.wait(timeout=300)


def nearest_rank(values, fraction):
    ordered = sorted(values)
    return ordered[max(math.ceil(fraction * len(ordered)), 1) - 1]


def error_line(report):
    if "error" in report:
        return report["error"]["debug"]
    if "check_failure" in report:
        return report["check_failure"]["report"].split("\n")[0]
    if report["result"] == "refused":
        return "refused: " + report["refusals"][0]
    return report["result"]


def reference(folder):
    """The figures, computed here from the files alone."""
    runs = [json.loads(path.read_text()) for path in sorted(reports(folder))]
    campaigns = [json.loads(path.read_text()) for path in folder.glob("*.campaign.json")]

    def key(run):
        inputs = ",".join(item.get("sha256", item["path"]) for item in run["inputs"])
        return (run["host"], run["device"]["identity"], bool(run["faults"]), inputs,
                run.get("campaign", ""))

    rows = defaultdict(list)
    for run in runs:
        rows[key(run)].append(run)
    siblings = Counter(k[:3] for k in rows)
    inputs_of = defaultdict(set)
    for k in rows:
        inputs_of[k[:3]].add(k[3])

    def label(k):
        text = f"{k[0]} {k[1]}"
        if siblings[k[:3]] > 1:
            text += (" [inputs " + ",".join(d[:8] for d in k[3].split(",")) + "]"
                     if len(inputs_of[k[:3]]) > 1 else f" [campaign {k[4]}]")
        return text + (" (faults injected)" if k[2] else "")

    devices, by_error, by_word, by_warning = [], {}, {}, {}

    def group(groups, what, device):
        entry = groups.setdefault(what, {"what": what, "runs": 0, "devices": []})
        entry["runs"] += 1
        if device not in entry["devices"]:
            entry["devices"].append(device)

    for k in sorted(rows):
        ordered = sorted(rows[k], key=lambda run: (run["started_at"], run["sequence"]))
        resets = [run["reset"]["duration_ns"] for run in ordered if run["reset"]]
        results = Counter(run["result"] for run in ordered)
        devices.append({
            "host": k[0], "device": k[1], "runs": len(ordered), "passes": results["pass"],
            "failures": {r: n for r, n in sorted(results.items()) if r != "pass"},
            "reset_ns": None if not resets else {
                "min": min(resets), "median": nearest_rank(resets, 0.5),
                "p99": nearest_rank(resets, 0.99), "max": max(resets)}})
        for run in ordered:
            for warning in run["warnings"]:
                group(by_warning, warning, label(k))
            if run["result"] == "pass":
                continue
            group(by_error, error_line(run), label(k))
            for word in run.get("check_failure", {}).get("words", []):
                group(by_word, f"tile {word['tile']} address {word['address']}", label(k))

    def ordered_groups(groups):
        return sorted(groups.values(), key=lambda g: (-g["runs"], g["what"]))

    found = Counter((run.get("campaign", ""), run["device"]["identity"]) for run in runs)
    missing, unsound = 0, 0
    for planned in campaigns:
        workers = {worker["device"]: worker for worker in planned.get("workers", [])}
        lost = 0
        for device in planned["devices"]:
            worker = workers.get(device["identity"])
            expected = (worker["runs_done"] if worker and worker["ended"] == "completed"
                        else planned["repeat"])
            lost += max(expected - found[(planned["campaign"], device["identity"])], 0)
        missing += lost
        dead = [w for w in workers.values() if w["ended"] in ("died", "not started")]
        unsound += planned["status"] != "completed" or lost > 0 or bool(dead)
    results = Counter(run["result"] for run in runs)
    return {
        "runs": len(runs), "results": results, "devices": devices,
        "failures_by_error": ordered_groups(by_error), "failures_by_word": ordered_groups(by_word),
        "warnings": ordered_groups(by_warning), "runs_missing": missing,
        "campaigns": len(campaigns), "unsound": unsound,
        "junit": {"tests": len(runs) + len(campaigns), "failures": results["check-failed"],
                  "errors": results["error"] + results["refused"] + unsound},
    }


with tempfile.TemporaryDirectory() as directory:
    folder = Path(directory)
    inputs = fixtures(zel, directory)
    out = folder / "reports"
    campaign(out, inputs, "--sim-devices", "4", "--repeat", "5", "--fault",
             "sim1:word-survives-reset", "--fault", "sim2:tdi-stuck", *NEVER_FIRES)
    campaign(out, inputs, "--sim-devices", "1", "--repeat", "3", "--tiles", "128")
    # Stopped at its first failure, as asked: none of its runs is missing.
    campaign(out, inputs, "--sim-devices", "1", "--repeat", "5", "--until-fail", "--fault",
             "word-survives-reset")
    campaign(out, inputs, "--sim-devices", "2", "--repeat", "100000", stop=signal.SIGINT)
    campaign(out, inputs, "--sim-devices", "2", "--repeat", "30", stop=signal.SIGKILL)

    expected = reference(out)
    junit, prometheus = folder / "j.xml", folder / "p.prom"
    done = subprocess.run([zel, "report", str(out), "--json", "--junit", str(junit),
                           "--prometheus", str(prometheus)], capture_output=True, text=True)
    check(done.returncode == 1, "zel report of this folder ends with 1")
    got = json.loads(done.stdout)

    check(got["runs"] == expected["runs"], f"runs: {got['runs']} {expected['runs']}")
    check(got["passes"] == expected["results"]["pass"], "passes")
    check(all(expected["results"][r] > 0 for r in ("pass", "check-failed", "error", "refused")),
          f"the folder holds every result: {expected['results']}")
    for mine, theirs in zip(expected["devices"], got["devices"], strict=False):
        for field in ("host", "device", "runs", "passes", "failures", "reset_ns"):
            check(mine[field] == theirs[field],
                  f"{mine['host']} {mine['device']} {field}: {mine[field]} {theirs[field]}")
    check(len(expected["devices"]) == len(got["devices"]),
          f"device rows: {len(expected['devices'])} {len(got['devices'])}")
    for name in ("failures_by_error", "failures_by_word", "warnings"):
        check(got[name] == expected[name], f"{name}: {got[name]} {expected[name]}")
    check(any(group["what"] == "fault tdi-stuck never fired" for group in got["warnings"]),
          f"the never-fired fault is a warning: {got['warnings']}")
    check(got["campaigns"]["runs_missing"] == expected["runs_missing"] > 0,
          f"missing runs: {got['campaigns']['runs_missing']} {expected['runs_missing']}")
    statuses = sorted(c["status"] for c in got["campaigns"]["campaigns"])
    check(statuses == ["completed"] * 3 + ["error", "interrupted"], f"statuses: {statuses}")

    root = ElementTree.parse(junit).getroot()
    for field in ("tests", "failures", "errors"):
        check(int(root.get(field)) == expected["junit"][field],
              f"JUnit {field}: {root.get(field)} {expected['junit'][field]}")
    totals = Counter()
    for family in text_string_to_metric_families(prometheus.read_text()):
        for sample in family.samples:
            if sample.name == "zel_runs":
                totals[sample.labels["result"]] += sample.value
            if sample.name == "zel_campaign_runs_missing":
                totals["missing"] += sample.value
    for result in ("pass", "check-failed", "error", "refused"):
        check(totals[result] == expected["results"][result], f"Prometheus {result}: {totals}")
    check(totals["missing"] == expected["runs_missing"], f"Prometheus missing: {totals}")

sys.exit(1 if failures else 0)
