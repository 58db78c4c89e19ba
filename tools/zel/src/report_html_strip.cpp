#include "report_html_strip.hpp"

#include <algorithm>

namespace zel {
namespace {

// Walks the stretches once, handing out the counts of consecutive ranges of runs.
class Counter {
 public:
  explicit Counter(std::span<const RunStretch> runs) : runs_(runs) {}

  // The next `count` runs, counted into `mark`.
  void take(std::uint64_t count, StripMark& mark) {
    while (count != 0) {
      const RunStretch& stretch = runs_[at_];
      const std::uint64_t taken = std::min(count, stretch.runs - used_);
      mark.counts[stretch.kind] += taken;
      count -= taken;
      used_ += taken;
      if (used_ == stretch.runs) {
        ++at_;
        used_ = 0;
      }
    }
  }

 private:
  std::span<const RunStretch> runs_;
  std::size_t at_ = 0;
  std::uint64_t used_ = 0;
};

std::size_t first_failure(const StripMark& mark) {
  const auto failed = std::find_if(mark.counts.begin() + 1, mark.counts.end(),
                                   [](std::uint64_t count) { return count != 0; });
  return failed == mark.counts.end() ? PASS_KIND
                                     : static_cast<std::size_t>(failed - mark.counts.begin());
}

// A failure narrower than its least width is widened about its middle, kept on the strip.
void widen(StripMark& mark, double width) {
  if (mark.kind == PASS_KIND || mark.width >= FAILURE_MARK_WIDTH) return;
  const double middle = mark.x + mark.width / 2;
  mark.width = FAILURE_MARK_WIDTH;
  mark.x = std::clamp(middle - FAILURE_MARK_WIDTH / 2, 0.0, width - FAILURE_MARK_WIDTH);
}

}  // namespace

void append_run(std::vector<RunStretch>& runs, std::size_t kind, std::uint64_t count) {
  if (count == 0) return;
  if (!runs.empty() && runs.back().kind == kind) {
    runs.back().runs += count;
  } else {
    runs.push_back({kind, count});
  }
}

std::vector<StripMark> strip_marks(std::span<const RunStretch> runs, double width) {
  std::uint64_t total = 0;
  for (const RunStretch& stretch : runs) total += stretch.runs;
  const auto count = std::min<std::uint64_t>(total, static_cast<std::uint64_t>(width));
  std::vector<StripMark> marks;
  marks.reserve(count);
  Counter counter(runs);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Bins of as equal a number of runs as can be, every run in exactly one; in floating point,
    // as a campaign file may plan any number of runs.
    const auto edge = [&](std::uint64_t bin) {
      return static_cast<std::uint64_t>(static_cast<double>(total) * static_cast<double>(bin) /
                                        static_cast<double>(count));
    };
    StripMark mark{.x = width * static_cast<double>(i) / static_cast<double>(count),
                   .width = width / static_cast<double>(count),
                   .first = edge(i),
                   .last = (i + 1 == count ? total : edge(i + 1)) - 1};
    counter.take(mark.last + 1 - mark.first, mark);
    mark.kind = first_failure(mark);
    widen(mark, width);
    marks.push_back(mark);
  }
  std::ranges::stable_partition(marks,
                                [](const StripMark& mark) { return mark.kind == PASS_KIND; });
  return marks;
}

}  // namespace zel
