#!/usr/bin/env python3
"""The HTML page of zel report in a real browser: headless Chromium loads it from its file at a
desktop's and a phone's width. Pages of a few simulated runs, of a 2,000-run soak with three
failures, of a fleet with one slow board and of a campaign cut short: the verdict, the row
colours, every failure drawn in its strip, the slow board apart on the shared axis, no column
cut off on a phone, a console with no message at all (the page loads nothing and runs nothing,
so any message is a fault), and screenshots kept as artifacts.
Usage: html_report_test.py ZEL ARTIFACT_DIR"""
import json
import subprocess
import sys
import tempfile
from html.parser import HTMLParser
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from lab_support import check, failures  # noqa: E402

zel, artifacts = sys.argv[1], Path(sys.argv[2]) / "page"
WIDTHS = (1280, 390)
PASS_COLOUR = "#2e7d32"
STRIP_RIGHT = 56 + 720  # the strip's end in the plot's units
LEAST_FAILURE_MARK = 6


def chromium(page, profile, *arguments):
    """Loads `page`; its standard output and the console messages Chromium logged."""
    done = subprocess.run(
        ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         f"--user-data-dir={profile}", "--enable-logging=stderr", "--v=0", *arguments,
         page.as_uri()], capture_output=True, text=True, timeout=180)
    console = [line for line in done.stderr.splitlines() if ":CONSOLE" in line]
    return done.stdout, console


class Elements(HTMLParser):
    """What the checks read of a page: device rows, charts, strip marks in drawing order,
    fleet rows, and the verdict's text."""

    def __init__(self):
        super().__init__()
        self.rows = []         # the classes of each device row
        self.charts = []       # per device chart, its strip marks: (kind, x, width, fill)
        self.fleet_rows = []   # (classes, median x)
        self.time_labels = []  # per plot, the labels of its time axis
        self.verdict = ""
        self.stack = []

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        classes = (attributes.get("class") or "").split()
        self.stack.append((tag, classes))
        if tag == "tr" and "device" in classes:
            self.rows.append(classes)
        elif tag == "svg" and "device-chart" in classes:
            self.charts.append([])
        elif tag == "rect" and "run" in classes:
            kind = next(c[2:] for c in classes if c.startswith("k-"))
            self.charts[-1].append((kind, float(attributes["x"]), float(attributes["width"]),
                                    attributes["fill"]))
        elif tag == "g" and "fleet-row" in classes:
            self.fleet_rows.append([classes, None])
        elif tag == "circle" and "median" in classes:
            self.fleet_rows[-1][1] = float(attributes["cx"])
        elif tag == "g" and "time-axis" in classes:
            self.time_labels.append([])

    def handle_endtag(self, tag):
        while self.stack and self.stack.pop()[0] != tag:
            pass

    def handle_data(self, data):
        if any(tag == "section" for tag, _ in self.stack):
            self.verdict += data
        if self.stack and self.stack[-1][0] == "text" and \
                any("time-axis" in classes for _, classes in self.stack):
            self.time_labels[-1].append(data)


def parsed(dom):
    elements = Elements()
    elements.feed(dom)
    return elements


# Run in a test-only page around the pages under test, never in them: each page in a frame of
# one of the widths, its DOM as the browser built it and where its boxes lie once laid out.
GEOMETRY = """<!DOCTYPE html><html><head><meta charset="utf-8">
<style>body { margin: 0 } iframe { border: 0; height: 4000px; display: block }</style></head>
<body>FRAMES<pre id="geometry"></pre><script>
window.addEventListener("load", () => {
  const right = e => e.getBoundingClientRect().right;
  const measure = frame => {
    const w = frame.contentWindow, d = frame.contentDocument;
    return {
      page: frame.dataset.page,
      dom: d.documentElement.outerHTML,
      width: w.innerWidth,
      scrolled: d.documentElement.scrollWidth,
      tables: [...d.querySelectorAll("table")].map(table => {
        const box = table.parentElement, heads = [...table.querySelectorAll("th")];
        const last = heads[heads.length - 1];
        return {scrolls: w.getComputedStyle(box).overflowX, box: right(box),
                reach: box.scrollWidth, last: last.offsetLeft + last.offsetWidth};
      }),
      plots: [...d.querySelectorAll("svg")].map(svg => ({
        right: right(svg),
        marks: Math.max(0, ...[...svg.querySelectorAll("rect.run")].map(right))})),
      verdict: w.getComputedStyle(d.getElementById("verdict")).backgroundColor,
      rows: [...d.querySelectorAll("tr.device")].map(
        row => w.getComputedStyle(row.cells[0]).borderLeftColor),
    };
  };
  document.getElementById("geometry").textContent =
    JSON.stringify([...document.querySelectorAll("iframe")].map(measure));
});
</script></body></html>"""


class Geometry(HTMLParser):
    def __init__(self):
        super().__init__()
        self.inside = False
        self.text = ""

    def handle_starttag(self, tag, attributes):
        self.inside = tag == "pre"

    def handle_endtag(self, tag):
        self.inside = False

    def handle_data(self, data):
        if self.inside:
            self.text += data


def rgb(colour):
    return "rgb({}, {}, {})".format(*(int(colour[i:i + 2], 16) for i in (1, 3, 5)))


def laid_out(pages, profile):
    """Each page at each width: [(page, width, measures)], from the test-only page around them."""
    frames = "".join(f'<iframe data-page="{page.name}" src="{page.name}" style="width: {width}px">'
                     f'</iframe>' for page in pages for width in WIDTHS)
    wrapper = pages[0].with_name("geometry.html")
    wrapper.write_text(GEOMETRY.replace("FRAMES", frames))
    dom, _ = chromium(wrapper, profile, "--allow-file-access-from-files",
                      "--virtual-time-budget=20000", "--window-size=1400,1000", "--dump-dom")
    reader = Geometry()
    reader.feed(dom)
    try:
        return json.loads(reader.text)
    except json.JSONDecodeError:
        check(False, f"no geometry measured: {dom[-400:]}")
        return []


def nothing_cut_off(name, measures, width):
    check(measures["width"] == width, f"{name}: the frame is {width} px wide: {measures['width']}")
    check(measures["scrolled"] <= width,
          f"{name} at {width} px: the page is {measures['scrolled']} wide")
    for table in measures["tables"]:
        check(table["scrolls"] == "auto" and table["box"] <= width and
              table["last"] <= table["reach"], f"{name} at {width} px: a table cut off: {table}")
    for plot in measures["plots"]:
        check(plot["right"] <= width and plot["marks"] <= plot["right"] + 0.5,
              f"{name} at {width} px: a plot or its latest runs cut off: {plot}")


def screenshots(page, profile):
    """The page at both widths, kept as artifacts; its console silent."""
    for width in WIDTHS:
        screenshot = artifacts / f"{page.stem}-{width}.png"
        _, console = chromium(page, profile, f"--screenshot={screenshot}",
                              f"--window-size={width},2400", "--hide-scrollbars")
        check(screenshot.exists() and screenshot.stat().st_size > 0, f"{screenshot.name} taken")
        check(console == [], f"{page.stem}: no console message: {console}")


def coloured(name, measures, verdict, row_status):
    """The verdict's and the rows' colours as the page's style gives them."""
    banner = {"pass": "#2e7d32", "fail": "#c62828", "incomplete": "#f9a825"}[verdict]
    check(measures["verdict"] == rgb(banner), f"{name}: banner {measures['verdict']}")
    edge = {"row-pass": "#2e7d32", "row-fail": "#c62828", "row-incomplete": "#f9a825"}
    check(measures["rows"] == [rgb(edge[status]) for status in row_status],
          f"{name}: row colours {measures['rows']}")


def report(folder, device, sequence, result="pass", reset_ns=1652100, host="lab1",
           campaign=None, started=None):
    """A run report as zel run writes it, written straight into `folder`."""
    body = {
        "schema": "zel-run-report/1", "version": "0.7.0", "source_revision": "abc", "host": host,
        "started_at": started or "2026-12-10T{:02}:{:02}:{:02}.000Z".format(
            sequence // 3600 % 24, sequence // 60 % 60, sequence % 60),
        "device": {"kind": "node", "path": device, "identity": device},
        "sequence": sequence,
        "inputs": [{"role": "configuration", "path": "c.zelcfg", "sha256": "1" * 64},
                   {"role": "package", "path": "idle.package", "sha256": "2" * 64},
                   {"role": "bootloader", "path": "b.elf", "sha256": "3" * 64}],
        "faults": [], "phases": [],
        "reset": {"duration_ns": reset_ns}, "result": result,
        "exit_status": {"pass": 0, "check-failed": 2, "refused": 3}.get(result, 1),
    }
    if campaign:
        body["campaign"] = campaign
    if result == "error":
        body["error"] = {"display": "timed out", "debug": "Timeout { what: \"mark\" }"}
    if result == "check-failed":
        body["check_failure"] = {"report": "tile 7 address 0x80000 kept 0x1",
                                 "words": [{"tile": 7, "address": "0x80000"}]}
    name = device.strip("/").replace("/", "-")
    (folder / f"{host}-{name}-{sequence:05}.json").write_text(json.dumps(body))


def page_of(folder, name):
    page = folder.parent / f"{name}.html"
    subprocess.run([zel, "report", str(folder / "reports"), "--html", str(page)],
                   stdout=subprocess.DEVNULL)
    return page


# Each scenario writes its reports into a folder of its own and returns its page, the verdict
# and row colours it must show, and the checks of its DOM.

def simulated_runs(folder):
    """Three simulated devices, one with a word that survives the reset."""
    subprocess.run([zel, "fixtures", str(folder), "--tiles", "64"], check=True,
                   stdout=subprocess.DEVNULL)
    inputs = [str(folder / name) for name in
              ("configuration.zelcfg", "idle.package", "bootloader.elf")]
    subprocess.run([zel, "run", "--sim-devices", "3", "--repeat", "4", "--tiles", "1472",
                    "--report-dir", str(folder / "reports"), "--fault",
                    "sim2:word-survives-reset=0:0x80000", *inputs],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def checks(elements, dom):
        check(len(elements.rows) == 3, f"3 device rows, found {len(elements.rows)}")
        check(len(elements.charts) == 3, f"one SVG per device, found {len(elements.charts)}")
        check("tile 0 address 0x80000" in dom, "the failing word is on the page")
    return page_of(folder, "simulated"), "fail", ["row-pass", "row-pass", "row-fail"], checks


def soak(folder):
    """2,000 runs of one board, three of them failed: each failure its own mark, drawn over the
    passes, at least its least width, its kind's colour, the latest run's inside the strip."""
    reports = folder / "reports"
    reports.mkdir()
    failed = {137: "error", 1024: "check-failed", 2000: "refused"}
    for sequence in range(1, 2001):
        report(reports, "/dev/zel0", sequence, failed.get(sequence, "pass"))

    def checks(elements, _dom):
        check(elements.verdict.startswith("FAIL") and
              "1997 of 2000 runs passed" in elements.verdict, f"soak: verdict {elements.verdict!r}")
        marks = elements.charts[0]
        drawn = [mark for mark in marks if mark[0] != "pass"]
        check([kind for kind, *_ in drawn] == list(failed.values()),
              f"soak: the three failures drawn: {drawn}")
        check(all(kind == "pass" for kind, *_ in marks[:len(marks) - len(drawn)]),
              "soak: every failure drawn after the passes")
        check(all(width >= LEAST_FAILURE_MARK and x + width <= STRIP_RIGHT + 0.01
                  for _, x, width, _ in drawn), f"soak: failures wide enough, on the strip: {drawn}")
        check(len({fill for *_, fill in drawn} | {PASS_COLOUR}) == 4,
              f"soak: a colour per kind: {drawn}")
        check(len(marks) <= 720, f"soak: runs binned, {len(marks)} marks")
    return page_of(folder, "soak"), "fail", ["row-fail"], checks


def fleet(folder):
    """Eight boards of two hosts, one of them slow: on the shared axis it stands apart, and
    every plot has the same time axis."""
    reports = folder / "reports"
    reports.mkdir()
    for board in range(8):
        for sequence in range(1, 51):
            base = 2400000 if board == 5 else 1650000
            report(reports, f"/dev/zel{board % 4}", sequence, host=f"lab{board // 4 + 1}",
                   reset_ns=base + (sequence * 7919 + board * 104729) % 30000)

    def checks(elements, _dom):
        check(elements.verdict.startswith("PASS"), f"fleet: verdict {elements.verdict!r}")
        apart = [i for i, (classes, _) in enumerate(elements.fleet_rows) if "apart" in classes]
        check(apart == [5], f"fleet: only the slow board apart: {apart}")
        medians = [x for _, x in elements.fleet_rows]
        others = [x for i, x in enumerate(medians) if i != 5]
        check(len(medians) == 8 and medians[5] - max(others) > 200,
              f"fleet: the slow board far right of the others: {medians}")
        check(len(elements.time_labels) == 9 and
              all(labels == elements.time_labels[0] for labels in elements.time_labels),
              f"fleet: one time axis for every plot: {elements.time_labels}")
    return page_of(folder, "fleet"), "pass", ["row-pass"] * 8, checks


def cut_short(folder):
    """A campaign of 4 boards x 50 runs stopped after 20 runs each: INCOMPLETE, its rows and
    strips showing the runs it never made."""
    reports = folder / "reports"
    reports.mkdir()
    campaign = "20261210T220501Z-3f9a2c1b"
    devices = [f"/dev/zel{board}" for board in range(4)]
    for device in devices:
        for sequence in range(1, 21):
            report(reports, device, sequence, campaign=campaign)
    (reports / f"{campaign}.campaign.json").write_text(json.dumps({
        "schema": "zel-campaign/1", "campaign": campaign, "host": "lab1", "version": "0.7.0",
        "source_revision": "abc", "kernel_release": "6.1.0",
        "started_at": "2026-12-10T22:05:01.000Z", "command_line": ["zel", "run"],
        "repeat": 50, "until_fail": False, "runs_planned": 200,
        "devices": [{"identity": device, "kind": "node", "path": device} for device in devices],
        "inputs": [], "status": "interrupted", "signal": "SIGINT", "result": "fail",
        "ended_at": "2026-12-10T22:35:01.000Z", "runs_done": 80,
        "workers": [{"device": device, "runs_done": 20, "passed": 20, "ended": "interrupted",
                     "signal": "SIGINT"} for device in devices]}))

    def checks(elements, _dom):
        check(elements.verdict.startswith("INCOMPLETE") and
              "120 runs missing" in elements.verdict, f"cut short: verdict {elements.verdict!r}")
        check(all(chart and chart[-1][0] == "interrupted" for chart in elements.charts),
              "cut short: each strip ends in the runs never made")
    return page_of(folder, "cut-short"), "incomplete", ["row-incomplete"] * 4, checks


with tempfile.TemporaryDirectory() as directory:
    root = Path(directory)
    profile = root / "profile"
    artifacts.mkdir(parents=True, exist_ok=True)
    # The console check must be able to fail: a page that logs an error is caught.
    control = root / "control.html"
    control.write_text("<!DOCTYPE html><html><body><script>console.error('seen')</script>"
                       "</body></html>")
    check(chromium(control, profile, "--dump-dom")[1] != [], "a console error is seen")
    scenarios = []
    for scenario in (simulated_runs, soak, fleet, cut_short):
        folder = root / scenario.__name__
        folder.mkdir()
        scenarios.append(scenario(folder))
    measured = laid_out([page for page, *_ in scenarios], profile)
    for page, verdict, rows, checks in scenarios:
        screenshots(page, profile)
        for width in WIDTHS:
            found = [m for m in measured if m["page"] == page.name and m["width"] == width]
            check(len(found) == 1, f"{page.stem} measured at {width} px")
            for measures in found:
                nothing_cut_off(page.stem, measures, width)
                coloured(page.stem, measures, verdict, rows)
                checks(parsed(measures["dom"]), measures["dom"])

sys.exit(1 if failures else 0)
