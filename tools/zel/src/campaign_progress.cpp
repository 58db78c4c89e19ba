#include "campaign_progress.hpp"

#include <fmt/format.h>

#include "report_summary.hpp"

namespace zel {
namespace {

std::string progress_line(const Worker& worker, const CampaignOptions& options) {
  return fmt::format("{}: {} of {} runs, {} passed{}", shown(worker.name), worker.done,
                     options.repeat, worker.passed,
                     worker.done == worker.passed ? "" : ", some did not");
}

}  // namespace

void Progress::update(const Worker& changed, bool finished) {
  if (!options_.progress_in_place) {
    if (finished) err_ << progress_line(changed, options_) << '\n';
    return;
  }
  if (drawn_) err_ << fmt::format("\x1b[{}A", workers_.size());
  for (const Worker& worker : workers_)
    err_ << "\r\x1b[K" << progress_line(worker, options_) << '\n';
  err_ << std::flush;
  drawn_ = true;
}

}  // namespace zel
