/*
 * Writes one device's SVG chart. write_device_chart prints a heading and opens the plot.
 * write_histogram then sorts the device's reset times into bins on the page's shared time axis and
 * draws them as bars over a count axis. write_strip turns the device's reported runs, followed by
 * its planned runs that left no report, into strip marks with tooltips. The layout constants put
 * the histogram above its time axis and the strip below it, and the histogram falls back to a note
 * when the device has no reset or the page has no axis.
 */
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "markup.hpp"
#include "report_html_plot.hpp"
#include "report_html_strip.hpp"

// A device's chart: how its reset times spread on the page's shared axis, and its runs in time
// order.
namespace zel {
namespace {

// Vertical layout in SVG units: bars rise to AXIS_Y = 110, the time-axis labels fill the gap down
// to STRIP_TOP = 138, and CHART_HEIGHT = 176 leaves 18 units under the strip for its "run 1" and
// "run N" labels.
constexpr double HISTOGRAM_TOP = 10, HISTOGRAM_HEIGHT = 100;
constexpr double AXIS_Y = HISTOGRAM_TOP + HISTOGRAM_HEIGHT;
constexpr double STRIP_TOP = AXIS_Y + 28, STRIP_HEIGHT = 20;
constexpr double CHART_HEIGHT = STRIP_TOP + STRIP_HEIGHT + 18;
constexpr std::size_t BINS = 72;
constexpr double LEAST_BAR = 2;  // a bin of one run among thousands is still seen

// Runs with no reset time are skipped; each of the others adds one to the bin its time falls in.
std::vector<std::uint64_t> binned(const DeviceSummary& device, const Axis& axis) {
  std::vector<std::uint64_t> bins(BINS);
  for (const RunRecord* run : device.in_order) {
    if (!run->reset_ns) continue;
    const double at = axis.at(static_cast<double>(*run->reset_ns));
    // at * BINS is truncated, then clamped to the last bin, so a time at axis.high (at == 1) lands
    // in bin 71 rather than one past the end; at == 0.5 gives bin 36.
    ++bins[std::min<std::size_t>(BINS - 1, static_cast<std::size_t>(at * BINS))];
  }
  return bins;
}

void write_histogram(const DeviceSummary& device, const Axis* axis, std::ostream& out) {
  if (!device.reset || axis == nullptr) {
    out << fmt::format("<text x=\"{}\" y=\"{}\">no reset completed</text>\n", PLOT_LEFT + 8,
                       AXIS_Y - 40);
    return;
  }
  const std::vector<std::uint64_t> bins = binned(device, *axis);
  // The fullest bin sets the bars' scale. The vector always has 72 bins, so max_element never
  // returns end. For example, a fullest bin of 37 gets step 10 and an axis of 0 to 40, so that bar
  // is 92.5 units tall.
  const Axis counts = count_axis(*std::ranges::max_element(bins));
  const double bar = PLOT_WIDTH / BINS;
  for (std::size_t i = 0; i < BINS; ++i) {
    if (bins[i] == 0) continue;
    const double height = std::max(LEAST_BAR, counts.at(bins[i]) * HISTOGRAM_HEIGHT);
    // The bin's lower edge in nanoseconds, for its tooltip, e.g. "12 runs from 1.65ms". Each bar
    // is 10 units wide, and it is offset by 0.5 and drawn 1 unit narrower, which leaves a gap
    // between neighbours.
    const double low = axis->low + (axis->high - axis->low) * i / BINS;
    out << fmt::format(
        "<rect class=\"bin\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\">"
        "<title>{} from {}</title></rect>\n",
        PLOT_LEFT + i * bar + 0.5, AXIS_Y - height, bar - 1, height, counted(bins[i], "run"),
        markup_text(axis->label(low)));
  }
  write_count_axis(counts, AXIS_Y, HISTOGRAM_HEIGHT, out);
  write_time_axis(*axis, AXIS_Y, out);
}

// What a mark's tooltip says: a run reported by its number, start and result; otherwise the
// runs it stands for by kind.
std::string mark_title(const DeviceSummary& device, const StripMark& mark) {
  // A one-run mark inside in_order is named from its own report. A one-run mark past in_order is a
  // planned run that left no report, so it falls through to the per-kind counts. Run numbers shown
  // to the reader start from 1.
  if (mark.first == mark.last && mark.first < device.in_order.size()) {
    const RunRecord& run = *device.in_order[mark.first];
    return fmt::format("run {} {} {}", run.sequence, markup_text(run.started_at),
                       markup_text(run.result));
  }
  std::string title = mark.first == mark.last
                          ? fmt::format("run {}:", mark.first + 1)
                          : fmt::format("runs {} to {}:", mark.first + 1, mark.last + 1);
  for (std::size_t kind = 0; kind < RUN_KINDS.size(); ++kind) {
    if (mark.counts[kind] != 0) {
      title += fmt::format(" {} {}", mark.counts[kind], RUN_KINDS[kind].label);
    }
  }
  return title;
}

void write_strip(const DeviceSummary& device, std::span<const RunStretch> missing,
                 std::ostream& out) {
  std::vector<RunStretch> runs;
  // Reported runs go first in time order, then the missing stretches. append_run merges neighbours
  // of the same kind, and total counts both, so the right-hand label names the last planned run.
  for (const RunRecord* run : device.in_order) append_run(runs, kind_of_result(run->result));
  std::uint64_t total = device.in_order.size();
  for (const RunStretch& stretch : missing) {
    append_run(runs, stretch.kind, stretch.runs);
    total += stretch.runs;
  }
  // strip_marks returns passes first, so failure marks come later in the SVG and are painted over
  // them.
  for (const StripMark& mark : strip_marks(runs, PLOT_WIDTH)) {
    out << fmt::format(
        "<rect class=\"run k-{}\" x=\"{:.2f}\" y=\"{}\" width=\"{:.2f}\" height=\"{}\" "
        "fill=\"{}\"><title>{}</title></rect>\n",
        RUN_KINDS[mark.kind].name, PLOT_LEFT + mark.x, STRIP_TOP, mark.width, STRIP_HEIGHT,
        RUN_KINDS[mark.kind].colour, mark_title(device, mark));
  }
  out << fmt::format(
      "<text x=\"{0}\" y=\"{1}\">run 1</text><text x=\"{2}\" y=\"{1}\" text-anchor=\"end\">"
      "run {3}</text>\n",
      PLOT_LEFT, STRIP_TOP + STRIP_HEIGHT + 13, PLOT_LEFT + PLOT_WIDTH, total);
}

}  // namespace

void write_device_chart(const DeviceSummary& device, const Axis* axis,
                        std::span<const RunStretch> missing, std::ostream& out) {
  const std::string label = markup_text(device.label());
  out << fmt::format("<h3>{}</h3>\n", label);
  open_plot("device-chart", CHART_HEIGHT,
            fmt::format("{}: reset times and runs in time order", label), out);
  write_histogram(device, axis, out);
  write_strip(device, missing, out);
  out << "</svg>\n";
}

}  // namespace zel
