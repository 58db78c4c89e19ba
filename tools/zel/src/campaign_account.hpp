#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "campaign_file.hpp"

namespace zel {

struct RunRecord;

// Runs a campaign planned on one device that left no report, and why.
struct MissingRuns {
  std::string device;
  std::uint64_t runs = 0;
  // "interrupted (SIGINT)", "died (SIGKILL)", "running", "not reported"; what came from the
  // campaign file quoted where it is not plain.
  std::string why;
};

// Reports of one device that name a campaign but are none of the runs it planned, and why:
// "a device it did not plan", "run numbers outside 1-100", "a run reported again".
using UnplannedRuns = MissingRuns;

// One campaign's plan held against the reports found of it.
struct CampaignAccount {
  Campaign campaign;
  std::uint64_t reported = 0;  // its planned runs whose reports were read, each once
  std::uint64_t missing = 0;   // planned runs without a report
  std::vector<MissingRuns> missing_by_device;
  std::uint64_t unplanned = 0;  // reports naming it that it did not plan
  std::vector<UnplannedRuns> unplanned_by_device;
  std::vector<WorkerEnd> dead;  // workers that died or never started

  // Ended as planned: completed, every planned run reported, nothing else, no worker lost.
  bool sound() const;
  // "20261213T050312Z-3f9a2c1b on lab7: interrupted, 68 of 600 runs (SIGINT), 532 missing"
  std::string line() const;
};

// Reports naming a campaign whose file was not read, though other campaigns' were: its plan
// was lost on the way, so what is missing of it cannot be told.
struct CampaignWithoutFile {
  std::string id;
  std::uint64_t runs = 0;
};

struct CampaignTotals {
  std::vector<CampaignAccount> campaigns;  // by start, then id
  std::uint64_t missing = 0;               // runs planned but not reported
  std::uint64_t not_completed = 0;         // campaigns interrupted, in error, skipped, running
  std::uint64_t dead_workers = 0;
  std::uint64_t failed_hosts = 0;  // of a fleet: hosts whose part failed before their runs
  // Runs of no campaign file read: single runs, reports of older zel, or a campaign whose
  // file was not among those read.
  std::uint64_t unplanned = 0;
  std::vector<CampaignWithoutFile> without_file;  // by id
  // Reports that name a campaign but that no campaign read planned: its accounts' unplanned
  // runs, and the runs of campaigns without their file.
  std::uint64_t not_in_plan = 0;

  bool sound() const {
    return missing == 0 && not_completed == 0 && dead_workers == 0 && not_in_plan == 0;
  }
};

// The campaigns as their files planned them, held against the runs read.
CampaignTotals account_campaigns(std::span<const Campaign> campaigns,
                                 std::span<const RunRecord> runs);

// The campaigns, each in a line with its missing runs by device and its lost workers, then
// the runs of no campaign; nothing when there is neither.
void print_campaigns(const CampaignTotals& totals, std::ostream& out);

}  // namespace zel
