#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "report_html_kinds.hpp"

namespace zel {

// The narrowest a mark of a failure is drawn, so that no failure is lost at any run count or
// page width.
inline constexpr double FAILURE_MARK_WIDTH = 6;

// Consecutive runs of one kind (an index of RUN_KINDS): a strip's runs in time order are a list
// of them, so planned runs that left no report cost nothing however many were planned.
struct RunStretch {
  std::size_t kind = PASS_KIND;
  std::uint64_t runs = 0;
};

// One mark of a strip: a run, or a bin of consecutive runs when there are more runs than the
// strip is wide.
struct StripMark {
  double x = 0, width = 0;
  std::uint64_t first = 0, last = 0;  // the runs it stands for, counted from 0
  std::array<std::uint64_t, RUN_KINDS.size()> counts{};
  std::size_t kind = PASS_KIND;  // the first failure kind among them, else a pass
};

// The marks of `runs` on a strip `width` units wide: at most a mark per unit, a failure at
// least FAILURE_MARK_WIDTH wide and inside the strip; passes first, so that a failure is drawn
// over them and never under.
std::vector<StripMark> strip_marks(std::span<const RunStretch> runs, double width);

// `kind` added to the end of `runs`.
void append_run(std::vector<RunStretch>& runs, std::size_t kind, std::uint64_t count = 1);

}  // namespace zel
