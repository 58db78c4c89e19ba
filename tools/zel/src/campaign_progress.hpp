#pragma once

#include <ostream>
#include <vector>

#include "campaign_worker.hpp"

namespace zel {

// A campaign's progress on standard error: on a terminal, one line per device redrawn in
// place; otherwise a line per device when its runs are over.
class Progress {
 public:
  Progress(std::vector<Worker>& workers, const CampaignOptions& options, std::ostream& err)
      : workers_(workers), options_(options), err_(err) {}

  void update(const Worker& changed, bool finished);

 private:
  std::vector<Worker>& workers_;
  const CampaignOptions& options_;
  std::ostream& err_;
  bool drawn_ = false;
};

}  // namespace zel
