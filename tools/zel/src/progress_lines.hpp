#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "campaign_worker.hpp"

// The texts of a campaign's progress, apart from where and when they are drawn.
namespace zel {

struct TerminalSize {
  std::size_t rows = 24, columns = 80;
};

// How a device's runs stand once its process has ended: "done", "stopped" (by a stop signal),
// "died" (ended before its runs, killed or crashed), "not started"; empty while they go on.
std::string_view device_state(const Worker& worker, const CampaignOptions& options);

// "sim0: 12 of 50 runs, 11 passed, 1 check-failed, died"
std::string device_line(const Worker& worker, const CampaignOptions& options);

// "all: 37 of 400 runs, 35 passed, 2 error, 1m05s, ETA 10m30s": every device's runs, the time
// since the campaign started and, while runs remain, when they should be over at the pace so
// far.
std::string totals_line(std::span<const Worker> workers, const CampaignOptions& options,
                        std::chrono::nanoseconds elapsed);

// "42s", "5m03s", "2h07m"
std::string short_duration(std::chrono::nanoseconds duration);

// What a terminal of `size` shows: a line per device while they fit, a line that counts the
// devices that do not, and the totals last; never more than rows - 1 lines (the cursor's own
// line stays free, so nothing scrolls) nor a line longer than columns - 1 (none wraps).
std::vector<std::string> progress_lines(std::span<const Worker> workers,
                                        const CampaignOptions& options,
                                        std::chrono::nanoseconds elapsed, TerminalSize size);

}  // namespace zel
