#include <algorithm>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "markup.hpp"
#include "report_html_plot.hpp"

// The fleet at a glance: every device's reset times on one axis, a row each, so a slow board
// stands apart from the others.
namespace zel {
namespace {

constexpr double ROW_HEIGHT = 28, TOP = 6;
constexpr double OUTLIER_RADIUS = 3.5;

// Reset times outside [low, high] are apart from the fleet's: more than one and a half times
// the spread of its middle half beyond it.
struct Fence {
  double low = 0, high = 0;
  bool outside(double ns) const { return ns < low || ns > high; }
};

Fence fleet_fence(const Summary& summary) {
  std::vector<std::uint64_t> times;
  for (const DeviceSummary& device : summary.devices) {
    for (const RunRecord* run : device.in_order) {
      if (run->reset_ns) times.push_back(*run->reset_ns);
    }
  }
  std::ranges::sort(times);
  const auto first = static_cast<double>(nearest_rank(times, 0.25));
  const auto third = static_cast<double>(nearest_rank(times, 0.75));
  // Boards alike (or a simulated fleet) have no spread: a fiftieth of the median stands for it,
  // so a time a hair off the others is not called apart.
  const double spread = std::max(third - first, static_cast<double>(nearest_rank(times, 0.5)) / 50);
  return {first - 1.5 * spread, third + 1.5 * spread};
}

void write_row(const DeviceSummary& device, const Axis& axis, const Fence& fence, double top,
               std::ostream& out) {
  const std::string label = markup_text(device.label());
  if (!device.reset) {
    out << fmt::format("<text x=\"{}\" y=\"{}\">{}: no reset completed</text>\n", PLOT_LEFT,
                       top + 10, label);
    return;
  }
  const ResetTimes& times = *device.reset;
  const bool apart = fence.outside(static_cast<double>(times.median));
  const double y = top + 19;
  out << fmt::format("<g class=\"fleet-row{}\"><text x=\"{}\" y=\"{}\">{}{}</text>",
                     apart ? " apart" : "", PLOT_LEFT, top + 9, label,
                     apart ? ": apart from the fleet" : "");
  out << fmt::format(
      "<line class=\"range\" x1=\"{0:.1f}\" y1=\"{2}\" x2=\"{1:.1f}\" y2=\"{2}\"/>"
      "<line class=\"p99\" x1=\"{3:.1f}\" y1=\"{4}\" x2=\"{3:.1f}\" y2=\"{5}\"/>"
      "<circle class=\"median\" cx=\"{6:.1f}\" cy=\"{2}\" r=\"4\"><title>median {7}, "
      "p99 {8}</title></circle>",
      plot_x(axis, times.min), plot_x(axis, times.max), y, plot_x(axis, times.p99), y - 5, y + 5,
      plot_x(axis, times.median), markup_text(axis.label(times.median)),
      markup_text(axis.label(times.p99)));
  // A mark per place, however many runs fall on it: a page stays small at any run count.
  std::set<long> marked;
  for (const RunRecord* run : device.in_order) {
    if (!run->reset_ns || !fence.outside(static_cast<double>(*run->reset_ns))) continue;
    const double x = plot_x(axis, static_cast<double>(*run->reset_ns));
    if (!marked.insert(std::lround(x)).second) continue;
    out << fmt::format(
        "<circle class=\"outlier\" cx=\"{:.1f}\" cy=\"{}\" r=\"{}\"><title>run {} {}</title>"
        "</circle>",
        x, y, OUTLIER_RADIUS, run->sequence, markup_text(axis.label(*run->reset_ns)));
  }
  out << "</g>\n";
}

}  // namespace

void write_fleet_plot(const Summary& summary, const Axis& axis, std::ostream& out) {
  const double rows_end = TOP + ROW_HEIGHT * static_cast<double>(summary.devices.size());
  open_plot("fleet", rows_end + 24, "every device's reset times on one axis", out);
  const Fence fence = fleet_fence(summary);
  for (std::size_t i = 0; i < summary.devices.size(); ++i) {
    write_row(summary.devices[i], axis, fence, TOP + ROW_HEIGHT * static_cast<double>(i), out);
  }
  write_time_axis(axis, rows_end + 2, out);
  out << "</svg>\n";
}

}  // namespace zel
