#!/usr/bin/env python3
"""zel report's Prometheus text as monitoring meets it: served by the node exporter's textfile
collector, scraped over the loopback interface, parsed, and linted by promtool. Skips (77) only
when a consumer is not installed.
Usage: prometheus_consumer_test.py ZEL DOC_PAGE"""
import json
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from collections import Counter
from pathlib import Path

from prometheus_client.parser import text_string_to_metric_families
from lab_support import check, failures, fixtures, reports

zel, doc_page = sys.argv[1], Path(sys.argv[2])
EXPORTER, PROMTOOL = "prometheus-node-exporter", "promtool"
missing = [tool for tool in (EXPORTER, PROMTOOL) if shutil.which(tool) is None]
if missing:
    print(f"skipped: {', '.join(missing)} not installed (scripts/setup-deps test)")
    sys.exit(77)


def documented_buckets():
    """The bucket bounds as the documentation lists them: the histogram must be that one."""
    line = re.search(r"^Buckets \(seconds\): (.*)$", doc_page.read_text(), re.MULTILINE)
    return [float(bound) for bound in line.group(1).replace("`", "").split(", ")]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def scrape(folder):
    """The textfile collector's page, as Prometheus would scrape it."""
    port = free_port()
    exporter = subprocess.Popen(
        [EXPORTER, "--collector.disable-defaults", "--collector.textfile",
         f"--collector.textfile.directory={folder}", f"--web.listen-address=127.0.0.1:{port}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as page:
                    return page.read().decode()
            except OSError:
                if exporter.poll() is not None or time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
    finally:
        exporter.terminate()
        exporter.wait(timeout=30)


def samples(text):
    return [sample for family in text_string_to_metric_families(text)
            for sample in family.samples]


def device_key(labels):
    return (labels["host"], labels["device"], labels["faults_injected"] == "true")


def lint(text, what):
    done = subprocess.run([PROMTOOL, "check", "metrics"], input=text, capture_output=True,
                          text=True)
    check(done.returncode == 0 and not done.stdout.strip() and not done.stderr.strip(),
          f"promtool finds nothing to say of {what}: {done.stdout}{done.stderr}")


with tempfile.TemporaryDirectory() as directory:
    folder = Path(directory)
    inputs = fixtures(zel, directory)
    out = folder / "reports"
    # sim2 never gets to a reset: its node is absent.
    subprocess.run([zel, "run", "--sim-devices", "3", "--repeat", "4", "--report-dir", str(out),
                    "--fault", "sim1:word-survives-reset", "--fault", "sim2:device-absent",
                    *inputs], capture_output=True, check=False)
    collected = folder / "textfile"
    collected.mkdir()
    done = subprocess.run([zel, "report", str(out), "--json", "--prometheus",
                           str(collected / "zel.prom")], capture_output=True, text=True)
    table = json.loads(done.stdout)
    written = (collected / "zel.prom").read_text()
    lint(written, "the file")

    scraped = scrape(collected)
    lint(scraped, "the exporter's page")
    got = samples(scraped)
    errors = [s.value for s in got if s.name == "node_textfile_scrape_error"]
    check(errors == [0], f"the collector read the file without error: {errors}")

    runs = Counter()
    for sample in got:
        if sample.name == "zel_runs":
            runs[device_key(sample.labels), sample.labels["result"]] += sample.value
    for device in table["devices"]:
        key = (device["host"], device["device"], device["faults_injected"])
        check(sum(v for (k, _), v in runs.items() if k == key) == device["runs"],
              f"{key}: the zel_runs gauges add up to the table's runs")
        for result, count in device["failures"].items():
            check(runs[key, result] == count, f"{key} {result}: {runs[key, result]} {count}")

    # The histogram against one computed here from the reports and the documented buckets.
    bounds = documented_buckets()
    resets = {}
    for path in reports(out):
        report = json.loads(path.read_text())
        key = (report["host"], report["device"]["identity"], bool(report["faults"]))
        resets.setdefault(key, [])
        if (report.get("reset") or {}).get("duration_ns") is not None:
            resets[key].append(report["reset"]["duration_ns"] / 1e9)
    check(len(resets) == 3 and any(not times for times in resets.values()),
          f"one device never timed a reset: {resets}")
    buckets = {}
    counts = {}
    for sample in got:
        if sample.name == "zel_reset_duration_seconds_bucket":
            buckets.setdefault(device_key(sample.labels), {})[float(sample.labels["le"])] = \
                sample.value
        elif sample.name == "zel_reset_duration_seconds_count":
            counts[device_key(sample.labels)] = sample.value
    for key, times in resets.items():
        expected = {bound: sum(1 for t in times if t <= bound) for bound in bounds}
        expected[float("inf")] = len(times)
        check(buckets.get(key) == expected, f"{key} histogram: {buckets.get(key)} {expected}")
        check(counts.get(key) == len(times), f"{key} count: {counts.get(key)} {len(times)}")

    info = [s.labels for s in got if s.name == "zel_info"]
    version = subprocess.run([zel, "--version"], capture_output=True, text=True).stdout
    one = json.loads(reports(out)[0].read_text())
    digests = ",".join(i["sha256"] for i in one["inputs"])
    check(len(info) == 1 and info[0]["version"] in version and info[0]["inputs"] == digests
          and info[0]["kernel"] == one["kernel_release"]
          and info[0]["revision"] == one["source_revision"],
          f"zel_info names the version, revision, kernel and inputs: {info}")

sys.exit(1 if failures else 0)
