#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>

#include "report_html_axis.hpp"
#include "report_html_strip.hpp"
#include "report_summary.hpp"

// What the page's plots share: their width in SVG units, where a time is drawn, the axes.
namespace zel {

inline constexpr double CHART_WIDTH = 800;  // every plot's viewBox is as wide: one scale
inline constexpr double PLOT_LEFT = 56;     // the count axis's labels are left of it
inline constexpr double PLOT_WIDTH = 720;

// The axis of every reset-time plot of the page: from the fastest reset of any device to the
// slowest; none when no reset completed.
std::optional<Axis> shared_time_axis(const Summary& summary);

// The SVG x of a time on `axis`.
double plot_x(const Axis& axis, double ns);

// "<svg ...>" of a plot `height` units high that scales with the page, with its title.
void open_plot(const char* css_class, double height, const std::string& title, std::ostream& out);

// A time axis along y = `y`: its line, a tick and a label at each step.
void write_time_axis(const Axis& axis, double y, std::ostream& out);

// A count axis left of the plot from `bottom` (0) up `height` units to the axis's top.
void write_count_axis(const Axis& axis, double bottom, double height, std::ostream& out);

// A device's reset-time histogram, its count axis and the time axis, then its runs in time
// order with the planned runs that left no report after them.
void write_device_chart(const DeviceSummary& device, const Axis* axis,
                        std::span<const RunStretch> missing, std::ostream& out);

// Every device's reset times on one plot, a row each, with the runs apart from the fleet's
// marked.
void write_fleet_plot(const Summary& summary, const Axis& axis, std::ostream& out);

}  // namespace zel
