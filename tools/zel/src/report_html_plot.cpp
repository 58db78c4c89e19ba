/*
 * Pieces shared by the page's plots. shared_time_axis finds one time axis that spans every
 * device's completed resets. plot_x maps a time onto the 800-unit-wide viewBox, open_plot starts
 * each svg, and the two axis writers draw a line plus a tick and a label per step. Callers open a
 * plot, draw into it, then close the svg themselves.
 */
#include "report_html_plot.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "markup.hpp"

namespace zel {

std::optional<Axis> shared_time_axis(const Summary& summary) {
  std::optional<std::uint64_t> fastest, slowest;
  for (const DeviceSummary& device : summary.devices) {
    if (!device.reset) continue;
    // The value_or seeds, UINT64_MAX and 0, make the first device with a reset set both ends.
    fastest = std::min(fastest.value_or(UINT64_MAX), device.reset->min);
    slowest = std::max(slowest.value_or(0), device.reset->max);
  }
  // fastest and slowest are always set together, so testing one is enough.
  if (!fastest) return std::nullopt;
  return time_axis(*fastest, *slowest);
}

// A time at the axis's middle lands at 56 + 0.5 * 720 = 416.
double plot_x(const Axis& axis, double ns) { return PLOT_LEFT + axis.at(ns) * PLOT_WIDTH; }

void open_plot(const char* css_class, double height, const std::string& title, std::ostream& out) {
  out << fmt::format(
      "<svg class=\"{0}\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {1} {2}\" "
      "width=\"{1}\" height=\"{2}\" role=\"img\">\n<title>{3}</title>\n",
      css_class, CHART_WIDTH, height, title);
}

void write_time_axis(const Axis& axis, double y, std::ostream& out) {
  out << fmt::format("<g class=\"time-axis\"><line x1=\"{0}\" y1=\"{2}\" x2=\"{1}\" y2=\"{2}\"/>",
                     PLOT_LEFT, PLOT_LEFT + PLOT_WIDTH, y);
  for (const double tick : axis.ticks()) {
    const double x = plot_x(axis, tick);
    out << fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\"/>"
        "<text x=\"{0:.1f}\" y=\"{3}\" text-anchor=\"middle\">{4}</text>",
        x, y, y + 4, y + 15, markup_text(axis.label(tick)));
  }
  out << "</g>\n";
}

void write_count_axis(const Axis& axis, double bottom, double height, std::ostream& out) {
  out << fmt::format("<g class=\"count-axis\"><line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\"/>",
                     PLOT_LEFT, bottom, bottom - height);
  for (const double tick : axis.ticks()) {
    // Count ticks rise from bottom. Each tick is printed as fmt's default form of a double, so
    // 40.0 shows as "40".
    const double y = bottom - axis.at(tick) * height;
    out << fmt::format(
        "<line x1=\"{0}\" y1=\"{2:.1f}\" x2=\"{1}\" y2=\"{2:.1f}\"/>"
        "<text x=\"{3}\" y=\"{4:.1f}\" text-anchor=\"end\">{5}</text>",
        PLOT_LEFT - 4, PLOT_LEFT, y, PLOT_LEFT - 6, y + 4, tick);
  }
  out << "</g>\n";
}

}  // namespace zel
