#pragma once

#include <ostream>
#include <span>

#include "report_reading.hpp"
#include "report_summary.hpp"

// The formats `zel report` writes besides its table: each from the same summary.
namespace zel {

// One object: the totals, every device with its counts and reset times, the failure groups
// and the reports that could not be read.
void write_json(const Summary& summary, const ReadReports& read, std::ostream& out);

// JUnit XML as CI systems read it: a test suite per device (host and identity), a test case per
// run named by its sequence alone ("run 0001", the same in every build), a failure (check
// failed) or an error (an error, a refusal) with the error line and the check report; when a
// run started and whether its time is the simulated device's virtual one are properties. A
// report that could not be read is an error case of a suite of its own. Well-formed for any
// input: what XML cannot hold is written escaped.
void write_junit(const Summary& summary, std::span<const UnreadableReport> unreadable,
                 std::ostream& out);

// The Prometheus text format for a node exporter's textfile collector: gauges of the runs by
// device, campaign and result, a histogram of reset times with fixed buckets (every device has
// its series), when each device last ran, and what the runs were made with (zel_info).
void write_prometheus(const Summary& summary, std::ostream& out);

// One self-contained HTML page that loads nothing: the verdict, where the runs come from, the
// table, the failure tables, every device's reset times on one axis, and per device one SVG
// drawn here with a histogram of reset times on that axis and a strip of its runs in time order.
void write_html(const Summary& summary, const ReadReports& read, std::ostream& out);

}  // namespace zel
