#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// 1, 2 or 5 times a power of ten, the nearest at or above `rough` (at least 1): steps a reader
// can add up in their head.
double round_step(double rough);

// A scale of reset times, in nanoseconds, shared by every plot of a page so that the same time
// is at the same place in each: from a tick at or below the fastest time to one at or above the
// slowest, a few round steps apart.
struct Axis {
  double low = 0, high = 1, step = 1;

  // Where `ns` lies between low (0) and high (1).
  double at(double ns) const { return (ns - low) / (high - low); }
  std::vector<double> ticks() const;
  // A tick's value in the unit of the axis's top, with as many decimals as its steps need:
  // "1.65ms", "500µs", "2s".
  std::string label(double ns) const;
};

Axis time_axis(std::uint64_t fastest, std::uint64_t slowest);

// A count axis from 0 to a round number at or above `most`, with its ticks.
Axis count_axis(std::uint64_t most);

}  // namespace zel
