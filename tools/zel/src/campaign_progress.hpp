#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <vector>

#include "campaign_worker.hpp"

namespace zel {

// How often progress is said when standard error is no terminal, unless ZEL_PROGRESS_INTERVAL
// gives another number of seconds.
inline constexpr std::chrono::seconds HEARTBEAT_INTERVAL{60};

// ZEL_PROGRESS_INTERVAL's seconds (a positive number, fractions allowed) or HEARTBEAT_INTERVAL.
std::chrono::nanoseconds heartbeat_interval(const char* setting);

// A campaign's progress on standard error. On a terminal: the devices and the totals redrawn in
// place, fitted to the terminal's size (progress_lines) and redrawn every second for the
// elapsed time. Otherwise: a device's line when its runs are over, and every heartbeat a line
// per device still running and the totals, so a long campaign is never silent.
class Progress {
 public:
  Progress(std::vector<Worker>& workers, const CampaignOptions& options, std::ostream& err);

  // A worker reported a run, or ended.
  void update(const Worker& changed, bool finished);
  // How long the campaign may wait for its workers before tick() has something to say.
  std::chrono::milliseconds until_due() const;
  // Redraws, or says the heartbeat, when it is due.
  void tick();

 private:
  std::chrono::nanoseconds elapsed() const;
  void draw();

  std::vector<Worker>& workers_;
  const CampaignOptions& options_;
  std::ostream& err_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point due_;
  std::chrono::nanoseconds interval_;
  std::size_t drawn_ = 0;  // lines drawn last time, each one row of the terminal
};

}  // namespace zel
