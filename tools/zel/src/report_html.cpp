/*
 * Writes the self-contained HTML page for `zel report` from a Summary and the reports read.
 * write_html streams the page in a fixed order. It starts with the head and style, then one style
 * rule per run kind, which also closes the head. The verdict, totals, facts, device table, failure
 * and warning groups, campaigns and plots follow, and the reports that could not be read come
 * last. The planned runs each device lacks are worked out once, one list of stretches per device
 * in summary.devices order, and that same list feeds the table's missing column and each device's
 * strip. Text taken from reports is passed through markup_text before it reaches the page.
 */
#include <span>
#include <vector>

#include <fmt/format.h>

#include "markup.hpp"
#include "report_formats.hpp"
#include "report_html_facts.hpp"
#include "report_html_plot.hpp"
#include "report_html_verdict.hpp"
#include "reset_memory/duration_form.hpp"

namespace zel {
namespace {

// Loads nothing from anywhere: no script, no image, no font, not even from the page's folder.
// Wide tables scroll in their own box and plots scale to the page, so a phone shows it all.
constexpr const char* HEAD = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>zel runs</title>
<style>
body { font-family: sans-serif; margin: 1em; color: #222; max-width: 1100px; }
.verdict { padding: 0.6em 1em; margin-bottom: 1em; color: #fff; font-size: 1.1em; }
.verdict strong { font-size: 1.4em; margin-right: 0.5em; }
.verdict.pass { background: #2e7d32; }
.verdict.fail { background: #c62828; }
.verdict.incomplete { background: #f9a825; color: #222; }
#facts { display: grid; grid-template-columns: max-content 1fr; gap: 0.2em 1em; }
#facts dt { font-weight: bold; }
#facts dd { margin: 0; overflow-wrap: anywhere; }
#facts ul { margin: 0; padding-left: 1.2em; }
.scroll { overflow-x: auto; max-width: 100%; margin-bottom: 1.5em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 0.25em 0.6em; text-align: right; white-space: nowrap; }
th:first-child, td:first-child, table.failures td { text-align: left; }
tr.row-pass td:first-child { border-left: 6px solid #2e7d32; }
tr.row-fail { background: #fdecea; }
tr.row-fail td:first-child { border-left: 6px solid #c62828; }
tr.row-incomplete { background: #fff8e1; }
tr.row-incomplete td:first-child { border-left: 6px solid #f9a825; }
td.none { background: #c62828; color: #fff; font-weight: bold; }
.legend span { display: inline-block; padding: 0 0.5em; margin: 0 0.4em 0.4em 0; color: #fff; }
svg { display: block; width: 100%; max-width: 800px; height: auto; margin-bottom: 1.5em;
      border: 1px solid #ddd; }
svg text { font-size: 11px; fill: #333; }
svg line { stroke: #666; }
svg .bin { fill: #4a7bd0; }
svg .median { fill: #1f4e9c; }
svg .range { stroke: #1f4e9c; stroke-width: 2; }
svg .outlier { fill: none; stroke: #d81b60; stroke-width: 1.5; }
svg .apart text { fill: #d81b60; font-weight: bold; }
@media (max-width: 600px) { #facts { grid-template-columns: 1fr; } }
)";

// A class per kind of run: its colour in the tables, and its swatch in the legend.
void write_kind_styles(std::ostream& out) {
  // Each kind gets a "td.k-<name>" rule for table cells and a ".legend .k-<name>" swatch, so every
  // class kind_cell or write_legend emits has a style.
  for (const RunKind& kind : RUN_KINDS) {
    out << fmt::format(
        "td.k-{0} {{ color: {1}; font-weight: bold; }}\n.legend .k-{0} {{ background: {1}; }}\n",
        kind.name, kind.colour);
  }
  // This closes the style and head that HEAD opened, so write_kind_styles must come right after
  // HEAD and before anything of the body.
  out << "</style>\n</head>\n<body>\n";
}

std::string duration(std::uint64_t ns) {
  // Nanoseconds are formatted by duration_form and then escaped, since the form is text placed
  // into a cell.
  return markup_text(reset_memory::duration_form(std::chrono::nanoseconds(ns)));
}

// The planned runs of a device's campaign that left no report, as the end of its strip.
std::vector<RunStretch> missing_runs(const Summary& summary, const DeviceSummary& device) {
  std::vector<RunStretch> missing;
  // Injected devices never show missing runs, whatever the campaigns record.
  if (device.injected) return missing;
  for (const CampaignAccount& account : summary.campaigns.campaigns) {
    // A campaign is matched by both id and host, so the same id on two hosts stays apart.
    if (account.campaign.id != device.campaign || account.campaign.host != device.host) continue;
    for (const MissingRuns& runs : account.missing_by_device) {
      // Each matching device entry becomes a stretch whose kind follows from why the runs went
      // missing.
      if (runs.device == device.device) append_run(missing, kind_of_missing(runs.why), runs.runs);
    }
  }
  return missing;
}

const char* row_status(const DeviceSummary& device, std::uint64_t missing) {
  // Any run that did not pass marks the row failed, whatever is missing. For example, 10 runs with
  // 9 passes gives row-fail, while 10 runs, 10 passes and 2 missing gives row-incomplete.
  if (device.passes != device.runs) return "row-fail";
  return missing != 0 ? "row-incomplete" : "row-pass";
}

// A count of runs of `kind`, in the kind's colour when there are any.
std::string kind_cell(std::size_t kind, std::uint64_t count) {
  // A zero count gets no class, so it stays in the plain colour.
  return fmt::format("<td{}>{}</td>",
                     count != 0 ? fmt::format(" class=\"k-{}\"", RUN_KINDS[kind].name) : "", count);
}

// missing must be indexed like summary.devices, since missing[i] is read as device i's stretches.
void write_table(const Summary& summary, std::span<const std::vector<RunStretch>> missing,
                 std::ostream& out) {
  out << "<div class=\"scroll\">\n<table id=\"devices\">\n<thead><tr><th>device</th><th>runs</th>"
         "<th>passed</th><th>error</th><th>check failed</th><th>refused</th><th>missing</th>"
         "<th>reset min</th><th>median</th><th>p99</th><th>max</th></tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < summary.devices.size(); ++i) {
    const DeviceSummary& device = summary.devices[i];
    std::uint64_t lost = 0;
    // lost totals the runs across all of this device's stretches, whatever their kinds.
    for (const RunStretch& stretch : missing[i]) lost += stretch.runs;
    // No pass at all is the first thing to see in a row.
    out << fmt::format("<tr class=\"device {}\"><td>{}</td><td>{}</td><td{}>{}</td>",
                       row_status(device, lost), markup_text(device.label()), device.runs,
                       device.passes == 0 ? " class=\"none\"" : "", device.passes);
    // This skips the first entry of RUN_RESULTS. The error, check failed and refused header
    // columns must follow the order of the remaining entries.
    for (const std::string_view result : std::span(RUN_RESULTS).subspan(1)) {
      out << kind_cell(kind_of_result(result), device.count(result));
    }
    // The cell takes the colour of the first stretch's kind. When there are no stretches the count
    // is 0, so PASS_KIND only fills the argument and no class is written.
    out << kind_cell(missing[i].empty() ? PASS_KIND : missing[i].front().kind, lost);
    // A device without reset times shows a dash in each of the four reset columns, keeping the row
    // aligned with the header.
    if (device.reset) {
      out << fmt::format("<td>{}</td><td>{}</td><td>{}</td><td>{}</td>",
                         duration(device.reset->min), duration(device.reset->median),
                         duration(device.reset->p99), duration(device.reset->max));
    } else {
      out << "<td>-</td><td>-</td><td>-</td><td>-</td>";
    }
    out << "</tr>\n";
  }
  out << "</tbody>\n</table>\n</div>\n";
}

void write_legend(std::ostream& out) {
  out << "<p class=\"legend\">";
  for (const RunKind& kind : RUN_KINDS) {
    out << fmt::format("<span class=\"k-{}\">{}</span>", kind.name, kind.label);
  }
  out << "</p>\n";
}

void write_groups(const char* title, const char* heading, const std::vector<FailureGroup>& groups,
                  std::ostream& out) {
  // An empty group list writes nothing, not even the heading.
  if (groups.empty()) return;
  out << fmt::format(
      "<h2>{}</h2>\n<div class=\"scroll\">\n<table class=\"failures\">\n<thead><tr><th>{}</th>"
      "<th>runs</th><th>devices</th></tr></thead>\n<tbody>\n",
      title, heading);
  for (const FailureGroup& group : groups) {
    std::string devices;
    for (const std::string& device : group.devices) {
      // Device names are escaped one by one and joined with ", ".
      devices += (devices.empty() ? "" : ", ") + markup_text(device);
    }
    out << fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td></tr>\n", markup_text(group.what),
                       counted(group.runs, "run"), devices);
  }
  out << "</tbody>\n</table>\n</div>\n";
}

// A campaign per row, those that did not end as planned marked.
void write_campaigns(const CampaignTotals& totals, std::ostream& out) {
  // The section is left out when there are no campaign accounts and no unplanned runs.
  if (totals.campaigns.empty() && totals.unplanned == 0) return;
  out << "<h2>Campaigns</h2>\n<div class=\"scroll\">\n<table class=\"failures\" id=\"campaigns\">\n"
         "<thead><tr><th>campaign</th><th>runs missing</th></tr></thead>\n<tbody>\n";
  for (const CampaignAccount& account : totals.campaigns) {
    std::string missing;
    // Runs missing and runs unplanned are joined into one cell, each entry as "device: N runs
    // missing (why)" or "... unplanned (why)".
    for (const auto& [devices, what] : {std::pair{&account.missing_by_device, "missing"},
                                        std::pair{&account.unplanned_by_device, "unplanned"}}) {
      for (const MissingRuns& device : *devices) {
        missing +=
            fmt::format("{}{}: {} {} ({})", missing.empty() ? "" : ", ", markup_text(device.device),
                        counted(device.runs, "run"), what, markup_text(device.why));
      }
    }
    // A campaign that is not sound is marked incomplete, like a device row with missing runs.
    out << fmt::format("<tr class=\"{}\"><td>{}</td><td>{}</td></tr>\n",
                       account.sound() ? "row-pass" : "row-incomplete", markup_text(account.line()),
                       missing);
  }
  // These are campaigns named by reports whose campaign file was not read, so their runs can only
  // be counted as unplanned.
  for (const CampaignWithoutFile& campaign : totals.without_file) {
    out << fmt::format(
        "<tr class=\"row-incomplete\"><td>campaign {}: {} unplanned</td><td>its campaign file "
        "was not read</td></tr>\n",
        markup_text(campaign.id), counted(campaign.runs, "run"));
  }
  if (totals.unplanned != 0) {
    out << fmt::format(
        "<tr><td>{} unplanned</td><td>reports naming no campaign file read</td></tr>\n",
        counted(totals.unplanned, "run"));
  }
  out << "</tbody>\n</table>\n</div>\n";
}

void write_plots(const Summary& summary, std::span<const std::vector<RunStretch>> missing,
                 std::ostream& out) {
  // Without a shared axis the fleet plot is left out, and each device chart gets a null axis.
  const std::optional<Axis> axis = shared_time_axis(summary);
  if (axis) {
    out << "<h2>Reset times across the fleet</h2>\n";
    write_fleet_plot(summary, *axis, out);
  }
  out << "<h2>Reset times and runs, by device</h2>\n";
  write_legend(out);
  for (std::size_t i = 0; i < summary.devices.size(); ++i) {
    write_device_chart(summary.devices[i], axis ? &*axis : nullptr, missing[i], out);
  }
}

}  // namespace

void write_html(const Summary& summary, const ReadReports& read, std::ostream& out) {
  out << HEAD;
  write_kind_styles(out);
  // This is computed once here so the table and the plots read the same stretches for each device.
  std::vector<std::vector<RunStretch>> missing;
  for (const DeviceSummary& device : summary.devices) {
    missing.push_back(missing_runs(summary, device));
  }
  out << "<h1>zel runs</h1>\n";
  write_verdict(summary, read, out);
  out << fmt::format("<p id=\"totals\">{}.</p>\n", markup_text(totals_line(summary)));
  write_facts(summary, out);
  write_table(summary, missing, out);
  write_groups("Failures by error", "error", summary.by_error, out);
  write_groups("Failures by tile and address", "tile and address", summary.by_word, out);
  write_groups("Warnings", "warning", summary.by_warning, out);
  write_campaigns(summary.campaigns, out);
  write_plots(summary, missing, out);
  // The unreadable list appears only when some report failed, each entry giving its escaped path
  // and reason.
  if (!read.unreadable.empty()) {
    out << "<h2>Reports that could not be read</h2>\n<ul id=\"unreadable\">\n";
    for (const UnreadableReport& report : read.unreadable) {
      out << fmt::format("<li>{}: {}</li>\n", markup_text(report.path), markup_text(report.reason));
    }
    out << "</ul>\n";
  }
  out << "</body>\n</html>\n";
}

}  // namespace zel
