#include "report_html_axis.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace zel {
namespace {

constexpr double TICKS = 5;  // about as many steps as an axis has

struct Unit {
  double ns;
  const char* name;
};

// The unit of the largest time shown, so every label of an axis has the same one.
Unit unit_of(double ns) {
  if (ns >= 1e9) return {1e9, "s"};
  if (ns >= 1e6) return {1e6, "ms"};
  if (ns >= 1e3) return {1e3, "µs"};
  return {1, "ns"};
}

Axis rounded(double low, double high, double step) {
  const double first = std::floor(low / step) * step;
  // An axis always spans a step, even for times that are all the same.
  const double last = std::max(std::ceil(high / step) * step, first + step);
  return {first, last, step};
}

}  // namespace

double round_step(double rough) {
  const double power = std::pow(10.0, std::floor(std::log10(std::max(rough, 1.0))));
  for (const double times : {1.0, 2.0, 5.0}) {
    if (times * power >= rough) return times * power;
  }
  return 10 * power;
}

std::vector<double> Axis::ticks() const {
  std::vector<double> ticks;
  const auto steps = static_cast<std::size_t>(std::llround((high - low) / step));
  for (std::size_t i = 0; i <= steps; ++i) ticks.push_back(low + static_cast<double>(i) * step);
  return ticks;
}

std::string Axis::label(double ns) const {
  const Unit unit = unit_of(high);
  const double places = std::ceil(-std::log10(step / unit.ns));
  return fmt::format("{:.{}f}{}", ns / unit.ns, static_cast<int>(std::max(places, 0.0)), unit.name);
}

Axis time_axis(std::uint64_t fastest, std::uint64_t slowest) {
  // In floating point: a report's times may be anything, and no difference of them may wrap.
  const auto low = static_cast<double>(fastest), high = static_cast<double>(slowest);
  // Times all alike are shown on a tenth of their size, so they stand as one bar, not a band.
  const double span = high > low ? high - low : std::max(high, 10.0) / 10;
  return rounded(low, high, round_step(span / TICKS));
}

Axis count_axis(std::uint64_t most) {
  const auto high = static_cast<double>(std::max<std::uint64_t>(most, 1));
  return rounded(0, high, round_step(high / TICKS));
}

}  // namespace zel
