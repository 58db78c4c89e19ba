#!/usr/bin/env python3
"""The fleet playbook end to end with Debian's ansible-core, on an inventory of local hosts
(ansible_connection=local) with simulated devices, run from a folder of its own with relative
paths as a user gives them. The first play has every way a host can go wrong: one installs the
zel-tools package cut from the build, one fails its runs, one has inputs of its own, one has no
device node, one cannot start its runs, one cannot be reached; a campaign of an earlier play lies in the results. The
second play drops a host, keeps the unreachable one, and asks for no failure of the play.
Usage: fleet_test.py ZEL BUILD_DIR"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import jsonschema

zel, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
playbook = Path(__file__).resolve().parent.parent / "zel-fleet.yml"
campaign_schema = json.loads(
    (playbook.parent.parent.parent / "doc" / "zel-campaign.schema.json").read_text())
DEVICES, REPEAT = 2, 2
LOCAL = "ansible_connection=local ansible_python_interpreter=/usr/bin/python3"
HOSTS = {
    # Installs the package into a scratch dpkg root (the apt-get of the test's PATH) and runs
    # the zel it installed; its package is its own.
    "lab-a": f"{LOCAL} zel_install=true zel_packages_dir=packages"
             " zel_command={folder}/root/usr/bin/zel ansible_become=false"
             " zel_package=other-inputs/idle.package",
    "lab-b": f"{LOCAL} zel_run_options='[\"--fault\", \"sim1:word-survives-reset\"]'",
    "lab-c": f"{LOCAL} zel_inputs_dir=other-inputs",
    "lab-nodev": f"{LOCAL} zel_sim_devices=0",
    "lab-nostart": f"{LOCAL} zel_run_options='[\"--tiles\", \"many\"]'",
    "lab-gone": "ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=1",
}
RUNNING = ["lab-a", "lab-b", "lab-c"]
INPUT_FILES = ("configuration.zelcfg", "idle.package", "bootloader.elf")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}")


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def play(folder, hosts, **variables):
    inventory = folder / "inventory.ini"
    inventory.write_text(
        "[zel_hosts]\n" + "".join(f"{host} {HOSTS[host].format(folder=folder)}\n" for host in hosts) +
        f"[zel_hosts:vars]\nzel_install=false\nzel_command={zel}\nzel_sim_devices={DEVICES}\n"
        f"zel_repeat={REPEAT}\nzel_work_dir={folder / 'work'}\n")
    variables = {"zel_controller_command": zel, "zel_results_dir": "results", **variables}
    environment = dict(os.environ, ANSIBLE_LOCAL_TEMP=str(folder / "ansible-local"),
                       ANSIBLE_REMOTE_TEMP=str(folder / "ansible-remote"),
                       ANSIBLE_NOCOLOR="1", ANSIBLE_RETRY_FILES_ENABLED="0",
                       ANSIBLE_HOST_KEY_CHECKING="0",
                       PATH=f"{folder / 'bin'}:{os.environ['PATH']}", ZEL_TEST_ROOT=str(folder / "root"))
    played = subprocess.run(["ansible-playbook", "-i", str(inventory), str(playbook),
                             "-e", json.dumps(variables)], cwd=folder,
                            capture_output=True, text=True, env=environment, timeout=600)
    recap = {match[1]: int(match[2]) for match in
             re.finditer(r"^(\S+)\s+:.* failed=(\d+)", played.stdout, re.MULTILINE)}
    return played, recap


def report(campaign, *options):
    done = subprocess.run([zel, "report", *options, str(campaign / "reports")],
                          capture_output=True, text=True)
    return done.returncode, done.stdout


def report_json(campaign):
    status, out = report(campaign, "--json")
    return status, json.loads(out)


def reports_of(campaign, host):
    texts = (path.read_text() for path in (campaign / "reports" / host).glob("*.json"))
    return [report for report in map(json.loads, texts) if "inputs" in report]


def play_counted(campaign, runs):
    """What the play's own aggregation wrote counts this campaign's runs and no other's."""
    junit = ElementTree.parse(campaign / "junit.xml").getroot()
    # A case per run; the suite of campaign files' cases (one per host's zel run) aside.
    cases = sum(len(suite.findall("testcase")) for suite in junit.findall("testsuite")
                if suite.get("name") != "campaigns")
    check(cases == runs, f"the play's JUnit file counts {cases}")
    for output in ("junit.xml", "zel.prom", "report.html"):
        check("lab-old" not in (campaign / output).read_text(), f"{output} has no earlier report")


def failed_hosts_are_shown(campaign, summary):
    """A host that failed is a campaign record of its own, its planned runs all missing and no
    run counted: a line of the table, an error of the JUnit file, a gauge of the Prometheus
    text and a row of the page, with the reason it failed."""
    reasons = {"lab-nodev": "no usable ZEL device", "lab-gone": "cannot be reached",
               "lab-nostart": "zel run ended with status 2: zel run: --tiles"}
    # The host without a node planned no device; the others their simulated ones.
    missing = {"lab-nodev": 0, "lab-gone": DEVICES * REPEAT, "lab-nostart": DEVICES * REPEAT}
    records = {record["host"]: record for record in summary["campaigns"]["campaigns"]
               if record["status"] == "host-failed"}
    check(sorted(records) == sorted(reasons), f"a record of each failed host: {sorted(records)}")
    check(summary["campaigns"]["failed_hosts"] == len(reasons), "the failed hosts are counted")
    _, table = report(campaign)
    check(f"; {len(reasons)} hosts failed" in table.splitlines()[0], f"totals: {table[:200]}")
    junit = ElementTree.parse(campaign / "junit.xml").getroot()
    junit_errors = " ".join(ElementTree.tostring(case, encoding="unicode")
                            for case in junit.iter("testcase") if case.find("error") is not None)
    page = (campaign / "report.html").read_text()
    prometheus = (campaign / "zel.prom").read_text()
    check(f"zel_hosts_failed {len(reasons)}\n" in prometheus, "the failed hosts' gauge")
    for host in reasons:
        for path in (campaign / "reports" / host).glob("*.campaign.json"):
            error = jsonschema.exceptions.best_match(
                jsonschema.Draft202012Validator(campaign_schema).iter_errors(
                    json.loads(path.read_text())))
            check(error is None, f"{path.name} is a campaign file: {error}")
    for host, reason in reasons.items():
        record = records.get(host, {})
        check(reason in record.get("reason", ""), f"{host}: {reason!r} in {record}")
        check(record.get("runs_missing") == missing[host], f"{host}'s runs missing: {record}")
        check(f"on {host}: host-failed" in table and reason in table, f"{host} in the table")
        check(host in junit_errors and reason in junit_errors, f"{host} is a JUnit error")
        check(re.search(f'host="{host}",status="host-failed"', prometheus), f"{host}'s gauges")
        check(host in page and reason in page, f"{host} is on the page")


def first_play(folder):
    played, recap = play(folder, list(HOSTS))
    print(played.stdout[-3000:], played.stderr[-2000:])
    check(played.returncode != 0, "a play with failed hosts and failed runs ends non-zero")
    check(all(recap.get(host) == 1 for host in ("lab-nodev", "lab-gone", "lab-nostart")),
          f"the failed hosts are failed in the recap: {recap}")
    check(all(recap.get(host) == 0 for host in RUNNING), f"the others are not: {recap}")
    check(recap.get("localhost") == 1, "the controller fails on the runs that did not pass")
    campaign = (folder / "results" / "latest").resolve()
    check(campaign.parent == folder / "results" and campaign.name != EARLIER,
          f"the play's results are a new campaign: {campaign}")
    status, summary = report_json(campaign)
    hosts = sorted({device["host"] for device in summary["devices"]})
    check(hosts == sorted(RUNNING), f"the runs of the hosts that ran and no other: {hosts}")
    # Only runs that ran: a failed host adds none.
    check(summary["runs"] == len(RUNNING) * DEVICES * REPEAT, f"runs {summary['runs']}")
    play_counted(campaign, summary["runs"])
    check(status == 1, "zel report says not every run passed")
    failed_hosts_are_shown(campaign, summary)
    # The fixtures of other-inputs differ in their package only.
    for host, inputs in (("lab-a", ["inputs", "other-inputs", "inputs"]),
                         ("lab-b", ["inputs"] * 3), ("lab-c", ["other-inputs"] * 3)):
        expected = tuple(digest(folder / place / name) for place, name in zip(inputs, INPUT_FILES))
        seen = {tuple(item["sha256"] for item in report["inputs"])
                for report in reports_of(campaign, host)}
        check(seen == {expected}, f"{host} ran on {inputs}: {seen}")
    return campaign


def second_play(folder, first):
    """lab-b left the inventory, lab-gone is still unreachable; the play is asked not to fail."""
    played, _ = play(folder, ["lab-a", "lab-c", "lab-gone"], zel_fail_on_findings=False)
    check(played.returncode == 0, f"zel_fail_on_findings=false: status {played.returncode}")
    campaign = (folder / "results" / "latest").resolve()
    check(campaign != first, "the second play is a campaign of its own")
    _, summary = report_json(campaign)
    hosts = sorted({device["host"] for device in summary["devices"]})
    check("lab-b" not in hosts, f"a host that left the inventory is not counted: {hosts}")
    check(summary["runs"] == 2 * DEVICES * REPEAT, f"second play's runs {summary['runs']}")
    check(summary["campaigns"]["failed_hosts"] == 1, "the unreachable host is failed again")


EARLIER = "20200101T000000Z-0000"

with tempfile.TemporaryDirectory() as directory:
    folder = Path(directory)
    for inputs, tiles in (("inputs", "64"), ("other-inputs", "128")):
        subprocess.run([zel, "fixtures", str(folder / inputs), "--tiles", tiles], check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cpack", "--config", f"{build}/CPackConfig.cmake", "-B",
                    str(folder / "packages")], check=True, stdout=subprocess.DEVNULL)
    # apt-get as the test has it: dpkg into a scratch root, which needs no root.
    (folder / "bin").mkdir()
    (folder / "bin" / "apt-get").write_text(
        '#!/bin/sh\n[ "$1 $2" = "install -y" ] || exit 100\nshift 2\n'
        'exec dpkg --root="$ZEL_TEST_ROOT" --force-depends,not-root -i "$@"\n')
    (folder / "bin" / "apt-get").chmod(0o755)
    for part in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
        (folder / "root" / part).mkdir(parents=True)
    (folder / "root" / "var/lib/dpkg/status").touch()
    # A campaign of an earlier play, of a host since gone, marked the latest.
    earlier = folder / "results" / EARLIER / "reports" / "lab-old"
    earlier.mkdir(parents=True)
    (earlier / "earlier.json").write_text(json.dumps({
        "schema": "zel-run-report/1", "host": "lab-old", "result": "error", "exit_status": 1}))
    (folder / "results" / "latest").symlink_to(EARLIER)

    second_play(folder, first_play(folder))
sys.exit(1 if failures else 0)
